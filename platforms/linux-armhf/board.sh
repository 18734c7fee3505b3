# The settings of the armhf board, for scripts/linux-board, which sources it, and for the boards'
# toolchain file (platforms/linux-boards/toolchain.cmake), which reads its plain NAME=value lines.
# Both ask dpkg-architecture for what follows from BOARD_ARCH: the cross compiler's prefix
# (g++-TRIPLET) and the folder of its libraries under /usr/lib.
# shellcheck shell=bash disable=SC2034
BOARD_TITLE="32-bit ARM Linux, hardware floating point (armhf)"
# dpkg's name for the architecture; the loader its programs ask for, which is that of the
# hard-float ABI; readelf's name for it.
BOARD_ARCH=armhf
BOARD_LOADER=/lib/ld-linux-armhf.so.3
BOARD_MACHINE=ARM
# The user-mode emulator that runs its programs here (package qemu-user), and CMake's name for
# its processor (ARMv7).
BOARD_QEMU=qemu-arm
BOARD_PROCESSOR=armv7l
