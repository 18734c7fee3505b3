// The two programs the benchmark measures, Quorvane and the baseline it is measured against,
// the heap allocation counter to preload into them, and valgrind, which counts for it.
#pragma once

#include <string>

namespace bench {

struct Programs {
    std::string quorvane;
    std::string baseline;
    std::string allocationCounter;  // bench/allocation_counter.c, to preload
    std::string valgrind;
};

}  // namespace bench
