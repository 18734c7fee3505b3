# Cross-compiles for 32-bit ARM Linux with hardware floating point (armhf: ARMv7) with
# Debian's arm-linux-gnueabihf GCC, against the armhf libraries of a multiarch Debian
# (platforms/linux-boards/gnu-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QUORVANE_BOARD_TRIPLET arm-linux-gnueabihf)
set(QUORVANE_BOARD_MULTIARCH arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/../linux-boards/gnu-cross.cmake)
