# The settings of the riscv64 board, for scripts/linux-board, which sources it, and for the boards'
# toolchain file (platforms/linux-boards/toolchain.cmake), which reads its plain NAME=value lines.
# Both ask dpkg-architecture for what follows from BOARD_ARCH: the cross compiler's prefix
# (g++-TRIPLET) and the folder of its libraries under /usr/lib.
# shellcheck shell=bash disable=SC2034
BOARD_TITLE="64-bit RISC-V Linux (riscv64)"
# dpkg's name for the architecture; the loader its programs ask for (the lp64d ABI: doubles in
# floating-point registers); readelf's name for it.
BOARD_ARCH=riscv64
BOARD_LOADER=/lib/ld-linux-riscv64-lp64d.so.1
BOARD_MACHINE=RISC-V
# The user-mode emulator that runs its programs here (package qemu-user), and CMake's name for
# its processor.
BOARD_QEMU=qemu-riscv64
BOARD_PROCESSOR=riscv64
# Said when this machine's archive has no riscv64 libraries.
BOARD_MISSING="Debian 12 has no riscv64 libraries (a Debian architecture since Debian 13)"
# Under qemu-riscv64 with llvmpipe, the program dies of SIGSEGV (139) in Mesa's teardown when it
# ends through exit after its trace could not be written (README.md). The tests that see that, a
# regular expression of their CTest names: under llvmpipe the check reports them failing so,
# rather than failing on it; under softpipe they must pass.
BOARD_LLVMPIPE_EXIT_TESTS='^(ProgramTest\.ShowsTheFactsTheToolsAndTestsHoldOfIt|Sinks/TraceCannotBeWritten\.)'
