# The settings of the armhf board for scripts/linux-board (platforms/linux-boards/ uses them).
# Sourced, not run.
# shellcheck shell=bash disable=SC2034
BOARD_TITLE="32-bit ARM Linux, hardware floating point (armhf)"
# dpkg's name for the architecture; the cross compiler's prefix (g++-TRIPLET); the folder
# of its libraries under /usr/lib; the loader its programs ask for, which is that of the
# hard-float ABI; readelf's name for it.
BOARD_ARCH=armhf
BOARD_TRIPLET=arm-linux-gnueabihf
BOARD_MULTIARCH=arm-linux-gnueabihf
BOARD_LOADER=/lib/ld-linux-armhf.so.3
BOARD_MACHINE=ARM
# The user-mode emulator that runs its programs here (package qemu-user).
BOARD_QEMU=qemu-arm
