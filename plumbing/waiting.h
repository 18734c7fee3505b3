// Waiting for something to come true that gives no sign of its own: a window shown, a process
// gone, a file grown.
#pragma once

#include <chrono>
#include <functional>

namespace plumbing {

// Polls `condition` every 10 ms until it holds or `timeout` has passed; returns whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace plumbing
