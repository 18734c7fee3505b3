# The settings of the i686 board, for scripts/linux-board, which sources it, and for the boards'
# toolchain file (platforms/linux-boards/toolchain.cmake), which reads its plain NAME=value lines.
# shellcheck shell=bash disable=SC2034
BOARD_TITLE="32-bit x86 Linux (i686)"
# dpkg's name for the architecture; the cross compiler's prefix (g++-TRIPLET), which differs
# from the folder of its libraries under /usr/lib; the loader its programs ask for;
# readelf's name for it.
BOARD_ARCH=i386
BOARD_TRIPLET=i686-linux-gnu
BOARD_MULTIARCH=i386-linux-gnu
BOARD_LOADER=/lib/ld-linux.so.2
BOARD_MACHINE="Intel 80386"
# The user-mode emulator that runs its programs here (package qemu-user), and CMake's name for
# its processor. An x86-64 kernel runs them natively too; under qemu they run as on every other
# board.
BOARD_QEMU=qemu-i386
BOARD_PROCESSOR=i686
