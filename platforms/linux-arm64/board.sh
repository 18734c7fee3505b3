# The settings of the arm64 board, for scripts/linux-board, which sources it, and for the boards'
# toolchain file (platforms/linux-boards/toolchain.cmake), which reads its plain NAME=value lines.
# Both ask dpkg-architecture for what follows from BOARD_ARCH: the cross compiler's prefix
# (g++-TRIPLET) and the folder of its libraries under /usr/lib.
# shellcheck shell=bash disable=SC2034
BOARD_TITLE="64-bit ARM Linux (aarch64)"
# dpkg's name for the architecture; the loader its programs ask for; readelf's name for it.
BOARD_ARCH=arm64
BOARD_LOADER=/lib/ld-linux-aarch64.so.1
BOARD_MACHINE=AArch64
# The user-mode emulator that runs its programs here (package qemu-user), and CMake's name for
# its processor.
BOARD_QEMU=qemu-aarch64
BOARD_PROCESSOR=aarch64
