# The part of every board's toolchain file that is the same for all: Debian's cross compiler
# for the board (g++-TRIPLET), against the board's libraries of a multiarch Debian:
# freeglut3-dev:ARCH and the OpenGL it depends on, installed beside the build machine's own in
# /usr/lib/MULTIARCH. The headers are shared by all architectures, in /usr/include.
# A board's file sets CMAKE_SYSTEM_PROCESSOR, QUORVANE_BOARD_TRIPLET (the compilers' prefix)
# and QUORVANE_BOARD_MULTIARCH (its libraries' folder), then includes this file.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${QUORVANE_BOARD_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVANE_BOARD_TRIPLET}-g++)
# Libraries are searched in lib/MULTIARCH under each prefix, never in the build machine's
# lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${QUORVANE_BOARD_MULTIARCH})

# The cross compiler's own C library (/usr/TRIPLET), then the multiarch system, whose board
# files sit under / beside the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVANE_BOARD_TRIPLET} /)
# Headers, libraries and package files only from the roots; programs (pkg-config, the
# compilers' helpers) are the build machine's, so they are never searched there.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# FindGLUT asks pkg-config first, and the build machine's pkg-config would name its own
# freeglut. Only the board's .pc files, and those common to all architectures.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QUORVANE_BOARD_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
