# Cross-compiles for 32-bit x86 Linux (i686) with Debian's i686-linux-gnu GCC, against the i386
# libraries of a multiarch Debian, whose folder is i386-linux-gnu
# (platforms/linux-boards/gnu-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUORVANE_BOARD_TRIPLET i686-linux-gnu)
set(QUORVANE_BOARD_MULTIARCH i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/../linux-boards/gnu-cross.cmake)
