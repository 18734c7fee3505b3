// The two programs the benchmark measures, Quorvane and the baseline it is measured against,
// and valgrind, which counts for it.
#pragma once

#include <string>

namespace bench {

struct Programs {
    std::string quorvane;
    std::string baseline;
    std::string valgrind;
};

}  // namespace bench
