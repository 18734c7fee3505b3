# Cross-compiles for 64-bit ARM Linux (aarch64) with Debian's cross compiler
# (g++-aarch64-linux-gnu), against the arm64 libraries of a multiarch Debian: freeglut3-dev:arm64
# and the OpenGL it depends on, installed beside the build machine's own in
# /usr/lib/aarch64-linux-gnu. The headers are shared by both architectures, in /usr/include.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QUORVANE_ARM64_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${QUORVANE_ARM64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVANE_ARM64_TRIPLET}-g++)
# Libraries are searched in lib/aarch64-linux-gnu under each prefix, never in the build
# machine's lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${QUORVANE_ARM64_TRIPLET})

# The cross compiler's own C library (/usr/aarch64-linux-gnu), then the multiarch system,
# whose arm64 files sit under / beside the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVANE_ARM64_TRIPLET} /)
# Headers, libraries and package files only from the roots; programs (pkg-config, the
# compilers' helpers) are the build machine's, so they are never searched there.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# FindGLUT asks pkg-config first, and the build machine's pkg-config would name the amd64
# freeglut. Only the arm64 .pc files, and those common to all architectures.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QUORVANE_ARM64_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
