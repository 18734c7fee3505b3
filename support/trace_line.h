// The line that the program writes on its standard output on every idle turn, as the tests,
// the tools and the benchmark expect to read it. The program writes its own copy of the text.
#pragma once

#include <string_view>

namespace support {

inline constexpr std::string_view kTraceLine = "calling idle function\n";

}  // namespace support
