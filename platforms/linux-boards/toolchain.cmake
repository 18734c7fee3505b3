# The boards' toolchain file (the linux-board preset's): Debian's cross compiler for the board
# QUORVANE_BOARD (arm64, armhf, ...), against the board's libraries of a multiarch Debian
# (freeglut3-dev:ARCH and the rest, installed beside the build machine's own in
# /usr/lib/MULTIARCH; the headers are shared by all architectures, in /usr/include), and qemu's
# user mode to run what is built for it. The board's settings are read from
# platforms/linux-BOARD/board.sh, which scripts/linux-board reads too:
#   QUORVANE_BOARD=arm64 cmake --preset linux-board   (or cmake -DQUORVANE_BOARD=arm64 ...)
if(NOT QUORVANE_BOARD OR NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/../linux-${QUORVANE_BOARD}/board.sh)
    message(FATAL_ERROR "QUORVANE_BOARD=\"${QUORVANE_BOARD}\" names no board: the boards are "
                        "the folders platforms/linux-BOARD/ with a board.sh")
endif()
# The try_compile projects that CMake configures to test the compilers read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVANE_BOARD)

# BOARD_ARCH (dpkg's name for the architecture), BOARD_PROCESSOR and BOARD_QEMU, each a plain
# NAME=value line of board.sh.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../linux-${QUORVANE_BOARD}/board.sh board_settings
     REGEX "^BOARD_(ARCH|PROCESSOR|QEMU)=[^ \"']+$")
foreach(setting IN LISTS board_settings)
    string(REGEX MATCH "^BOARD_([A-Z]+)=(.*)$" setting "${setting}")
    set(board_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
# What dpkg-architecture says of the architecture, as scripts/linux-board asks it: the cross
# compiler's prefix (board_GNU_TYPE) and the libraries' folder under /usr/lib (board_MULTIARCH).
foreach(variable GNU_TYPE MULTIARCH)
    execute_process(COMMAND dpkg-architecture -A ${board_ARCH} -q DEB_TARGET_${variable}
                    OUTPUT_VARIABLE board_${variable} OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${board_PROCESSOR})
set(CMAKE_C_COMPILER ${board_GNU_TYPE}-gcc)
set(CMAKE_CXX_COMPILER ${board_GNU_TYPE}-g++)
# Libraries are searched in lib/MULTIARCH under each prefix, never in the build machine's
# lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${board_MULTIARCH})

# What runs the board's programs here: CTest runs the test executables through it, and they
# run the program through it (tests/CMakeLists.txt). qemu finds the board's loader and
# libraries in the multiarch system by itself, so it needs no -L; and it is called by name,
# since a machine without binfmt_misc (a container, a clean root) runs no board binary by itself.
set(CMAKE_CROSSCOMPILING_EMULATOR ${board_QEMU})

# The cross compiler's own C library (/usr/TRIPLET), then the multiarch system, whose board
# files sit under / beside the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${board_GNU_TYPE} /)
# Headers, libraries and package files only from the roots; programs (pkg-config, the
# compilers' helpers, Xvfb for the tests) are the build machine's, so they are never searched
# there.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# FindGLUT asks pkg-config first, and the build machine's pkg-config would name its own
# freeglut. Only the board's .pc files, and those common to all architectures.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${board_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
