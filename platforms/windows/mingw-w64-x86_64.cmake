# Cross-compiles for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-win32).
#
# Libraries built for Windows outside the MinGW sysroot (freeglut, say) are named with
# CMAKE_PREFIX_PATH; each such prefix is searched as a root of its own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVANE_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVANE_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${QUORVANE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVANE_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
# Headers, libraries and package files only from the roots: otherwise the build machine's own
# GL/glut.h and libraries are found. Programs (the compilers' helpers, windres, ...) are the
# build machine's, so they are never searched there.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
