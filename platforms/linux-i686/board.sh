# The settings of the i686 board, for scripts/linux-board, which sources it, and for the boards'
# toolchain file (platforms/linux-boards/toolchain.cmake), which reads its plain NAME=value lines.
# Both ask dpkg-architecture for what follows from BOARD_ARCH: the cross compiler's prefix
# (g++-TRIPLET) and the folder of its libraries under /usr/lib.
# shellcheck shell=bash disable=SC2034
BOARD_TITLE="32-bit x86 Linux (i686)"
# dpkg's name for the architecture (whose cross compiler's prefix, i686-linux-gnu, differs from
# the folder of its libraries, i386-linux-gnu); the loader its programs ask for; readelf's name
# for it.
BOARD_ARCH=i386
BOARD_LOADER=/lib/ld-linux.so.2
BOARD_MACHINE="Intel 80386"
# The user-mode emulator that runs its programs here (package qemu-user), and CMake's name for
# its processor. An x86-64 kernel runs them natively too; under qemu they run as on every other
# board.
BOARD_QEMU=qemu-i386
BOARD_PROCESSOR=i686
