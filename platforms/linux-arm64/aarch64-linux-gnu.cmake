# Cross-compiles for 64-bit ARM Linux (aarch64) with Debian's aarch64-linux-gnu GCC, against
# the arm64 libraries of a multiarch Debian (platforms/linux-boards/gnu-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUORVANE_BOARD_TRIPLET aarch64-linux-gnu)
set(QUORVANE_BOARD_MULTIARCH aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/../linux-boards/gnu-cross.cmake)
