# Cross-compiles for 64-bit RISC-V Linux (riscv64) with Debian's riscv64-linux-gnu GCC, against
# the riscv64 libraries of a multiarch Debian (platforms/linux-boards/gnu-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(QUORVANE_BOARD_TRIPLET riscv64-linux-gnu)
set(QUORVANE_BOARD_MULTIARCH riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/../linux-boards/gnu-cross.cmake)
