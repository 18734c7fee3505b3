# The checks of one board's build under emulation, for scripts/linux-board: what the binary
# is and needs, its first frame beside the native one, and the project's own tests of the
# program and its handlers, cross-built for the board and run under qemu by CTest, drawn by
# llvmpipe and by softpipe. Sourced after scripts/common.sh and the board's settings
# (platforms/linux-BOARD/board.sh), not run.
# shellcheck shell=bash

# Which Debian releases a binary runs on follows from the freeglut it needs and the newest
# glibc symbol it needs. One line per release: its name, its glibc, and the names its freeglut
# 3.4 library (package libglut3.12) has in /usr/lib/MULTIARCH, under which the loader finds the
# library a binary names. Debian 12's library is libglut.so.3.12 (its SONAME, which a binary
# built there needs); Debian 13's SONAME is libglut.so.3, a link to the file libglut.so.3.12.
# A table, not a question to this machine: which releases load a binary built here depends on
# the other releases' glibc and freeglut files, which only a machine of that release has. Each
# line is tested on its own release (check_binary), as CI checks the boards on oldstable and
# stable (today 12 and 13). A release without its line (a new stable) is judged by the line
# its own files give, which the check prints, so that adding it here only adds what is said of
# the releases it builds for.
GLUT_RELEASES="Debian_12 2.36 libglut.so.3.12 libglut.so.3.12.0
Debian_13 2.41 libglut.so.3 libglut.so.3.12"

# Prints this machine's release as GLUT_RELEASES names one: Debian_VERSION, or Debian_CODENAME
# where /etc/os-release gives no version (testing).
this_release() (
    # shellcheck source=/dev/null
    . /etc/os-release
    echo "Debian_${VERSION_ID:-${VERSION_CODENAME:-}}"
)

# Cross-builds the program and the tests that run under qemu, with the linux-board preset.
# A build folder that another toolchain file configured, as an older checkout's board presets
# did, keeps including that file (CMakeFiles/VERSION/CMakeSystem.cmake says which): CMake reads
# a toolchain file only when it configures a folder first. Such a folder is configured afresh.
# The build runs in a process group of its own (run_interruptibly --group): a signal to this check
# ends it at once, with its compilers.
cross_build() {
    local fresh=() toolchain=$QUORVANE_ROOT/platforms/linux-boards/toolchain.cmake system
    for system in "$BOARD_BUILD"/CMakeFiles/*/CMakeSystem.cmake; do
        if [ -f "$system" ] && ! grep -qxF "include(\"$toolchain\")" "$system"; then
            fresh=(--fresh)
        fi
    done
    run_interruptibly --group env QUORVANE_BOARD="$BOARD" cmake --workflow --preset linux-board \
        "${fresh[@]}" >/dev/null
}

# Finds which line of GLUT_RELEASES is this machine's, by the board's files under the folder
# $1 that stands for / (check_binary's root): the names of its freeglut library and the version
# of its glibc. Sets check_binary's here (Debian_13, say) and releases (GLUT_RELEASES, and this
# machine's own line where the table has none: a release newer than the table, which is said).
find_release_here() {
    local names glibc
    names=$(cd "$1/usr/lib/$BOARD_MULTIARCH" && printf '%s\n' libglut.so.* | sort | paste -sd ' ')
    glibc=$(dpkg-query -W -f='${Version}' "libc6:$BOARD_ARCH" | grep -Eo '^[0-9]+\.[0-9]+')
    here=$(awk -v glibc="$glibc" -v names="$names" \
        '{ line = $3; for (i = 4; i <= NF; i++) line = line " " $i }
        $2 == glibc && line == names { print $1 }' <<<"$GLUT_RELEASES")
    releases=$GLUT_RELEASES
    if [ -z "$here" ]; then
        here=$(this_release)
        releases+=$'\n'"$here $glibc $names"
        say "this machine's $BOARD_ARCH freeglut ($names) and glibc ($glibc) are those of no" \
            "release that GLUT_RELEASES names (platforms/linux-boards/check.sh), so its own" \
            "line, \"$here $glibc $names\", judges the program; add it there and its row to the" \
            "boards' README to say so of the binaries built here"
    fi
}

# Checks that the built program (the one the tests run) is a binary for the board, that each
# library it needs is the board's, and says which Debian releases can load it (GLUT_RELEASES).
# This machine's own line there is tested against its files (find_release_here): the names of
# the board's freeglut library and the board's glibc version. The board's libraries are those
# multiarch installs under the machine's own /; QUORVANE_BOARD_LIBRARY_ROOT, a folder that
# stands for / there, lets the scripts' tests see the steps after this one on a machine without
# the board's packages.
check_binary() {
    local readelf=$BOARD_TRIPLET-readelf machine loader needed
    local root=${QUORVANE_BOARD_LIBRARY_ROOT:-}
    machine=$("$readelf" -h "$BOARD_PROGRAM" | sed -n 's/^ *Machine: *//p')
    loader=$("$readelf" -l "$BOARD_PROGRAM" |
        sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
    if [ "$machine" != "$BOARD_MACHINE" ] || [ "$loader" != "$BOARD_LOADER" ]; then
        say "$BOARD_PROGRAM is for \"$machine\" with the loader \"$loader\", not for" \
            "\"$BOARD_MACHINE\" with $BOARD_LOADER"
        return 1
    fi
    needed=$("$readelf" -d "$BOARD_PROGRAM" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' |
        paste -sd ' ')
    # Each library it needs is the board's: in the board's folder, under /usr/lib or, where /
    # and /usr are not merged, /lib.
    local library
    for library in $needed; do
        if [ ! -e "$root/usr/lib/$BOARD_MULTIARCH/$library" ] &&
            [ ! -e "$root/lib/$BOARD_MULTIARCH/$library" ]; then
            say "the program needs $library, which is not in $root/usr/lib/$BOARD_MULTIARCH/"
            return 1
        fi
    done
    local soname newest here releases runs_on
    soname=$(grep -Eo 'libglut\.so\.[0-9.]+' <<<"$needed" || true)
    # The newest of the glibc symbol versions it needs, 2.34 say.
    newest=$("$readelf" -V -W "$BOARD_PROGRAM" | grep -o 'GLIBC_2\.[0-9.]*' | sort -uV |
        tail -n 1 | sed 's/^GLIBC_//')
    find_release_here "$root"
    runs_on=$(awk -v soname="$soname" -v newest="$newest" '
        function older(a, b,  x, y) { # a <= b, for versions as 2.34
            split(a, x, "."); split(b, y, ".")
            return x[1] < y[1] || (x[1] == y[1] && x[2] <= y[2])
        }
        { for (i = 3; i <= NF; i++) if ($i == soname && older(newest, $2)) print $1 }
    ' <<<"$releases" | tr _ ' ' | paste -sd ',' | sed 's/,/, /g')
    if [[ " ${runs_on//, / } " != *" ${here//_/ } "* ]]; then
        say "the program needs $needed and glibc ${newest:-(none)}: not even ${here//_/ }," \
            "where it was built, can load it"
        return 1
    fi
    say "a binary for $BOARD_MACHINE and $BOARD_LOADER, built on ${here//_/ }; it needs $needed" \
        "and glibc up to $newest, so it runs on $runs_on"
}

# Prints the pixels of the PNG file $1, plain: netpbm's PPM, a short header and then RGB.
frame_pixels() {
    pngtopam "$1"
}

# Says whether the PNG file $1 has, pixel for pixel, the pixels of the PPM file $2.
same_pixels() {
    cmp -s <(frame_pixels "$1") "$2"
}

# Prints the native first frame's pixels shifted by one pixel (to the left, each row's first
# pixel ending the row above, a white one the last row): a frame any byte compare refuses.
shifted_by_a_pixel() {
    local pixels=$1 header
    header=$(head -n 3 "$pixels" | wc -c) # "P6", the size, the largest value
    head -c "$header" "$pixels"
    tail -c "+$((header + 4))" "$pixels"
    printf '\377\377\377'
}

# Runs the board's program under qemu through quorvane-headless, with the release tools in the
# folder $1, and checks its first frame; compares it with the native program's first frame,
# whose pixels are in the PPM file $2. That compare is shown first to refuse the native frame
# shifted by a pixel. The tests judge a frame on its own, within a pixel of the projection; this
# compare holds the board's frame to the native one exactly. (The tests judge its trace.)
check_first_frame() {
    local tools=$1 native=$2 picture=$BOARD_RUN/first-frame.png trace=$BOARD_RUN/first-frame.trace
    shifted_by_a_pixel "$native" >"$BOARD_RUN/native-shifted.ppm"
    if same_pixels <(pnmtopng "$BOARD_RUN/native-shifted.ppm") "$native"; then
        say "the compare of frames did not tell the native frame shifted by a pixel from itself"
        return 1
    fi
    if ! run_interruptibly "$tools/quorvane-headless" --picture "$picture" --trace "$trace" \
        -- "$BOARD_QEMU" "$BOARD_PROGRAM" >"$BOARD_RUN/headless.out"
    then
        say "no first frame from the window \"Quorvane\" under $BOARD_QEMU"
        return 1
    fi
    if ! "$tools/quorvane-check-frame" "$picture" >"$BOARD_RUN/check-frame.out"; then
        say "the first frame under $BOARD_QEMU is wrong: $picture"
        return 1
    fi
    if ! same_pixels "$picture" "$native"; then
        say "the first frame under $BOARD_QEMU differs from the native one: $picture"
        return 1
    fi
    say "first frame right, pixel for pixel the native one"
}

# Runs the board's tests (those labelled board) under qemu with CTest, drawn by Mesa's renderer
# $1 (the test preset linux-board-$1), CTest's output in the board's run folder.
check_tests() {
    local renderer=$1 log=$BOARD_RUN/tests-$1.log summary
    crashed_at_exit=0
    if ! run_interruptibly --group env QUORVANE_BOARD="$BOARD" ctest \
        --preset "linux-board-$renderer" >"$log" 2>&1; then
        if ! failed_only_by_crashing_at_exit "$renderer"; then
            sed -n '/^The following tests FAILED:/,$p' "$log" >&2
            say "$renderer: the board's tests failed under $BOARD_QEMU (their output:" \
                "build/linux-$BOARD/run/tests-$renderer.log)"
            return 1
        fi
    fi
    summary=$(grep -Eo 'tests failed out of [0-9]+' "$log" | grep -Eo '[0-9]+$')
    if [ "$crashed_at_exit" -eq 0 ]; then
        say "$renderer: the board's $summary tests passed under $BOARD_QEMU"
    else
        say "$renderer: of the board's $summary tests under $BOARD_QEMU," \
            "$((summary - crashed_at_exit)) passed and $crashed_at_exit failed only by the" \
            "program dying of SIGSEGV (139) in place of its status 1, after its message: a" \
            "crash in llvmpipe's teardown at exit (platforms/linux-$BOARD/README.md)"
    fi
}

# Where the board's settings name the tests that see the program crash at exit under llvmpipe
# (BOARD_LLVMPIPE_EXIT_TESTS) and the renderer $1 is llvmpipe, says whether CTest's last run
# failed only there, and only so: run again one at a time (alone, none misses its deadline on a
# loaded machine), every failed assertion must be the program's status being death by SIGSEGV.
# Sets crashed_at_exit to how many failed so.
crashed_at_exit=0
failed_only_by_crashing_at_exit() {
    local failed=$BOARD_BUILD/Testing/Temporary/LastTestsFailed.log
    local again=$BOARD_RUN/tests-$1-again.log expected=${BOARD_LLVMPIPE_EXIT_TESTS:-}
    local failures crashes
    [ "$1" = llvmpipe ] && [ -n "$expected" ] && [ -s "$failed" ] || return 1
    ! cut -d: -f2- "$failed" | grep -qvE "$expected" || return 1
    run_interruptibly --group env QUORVANE_BOARD="$BOARD" ctest --preset "linux-board-$1" \
        --rerun-failed --parallel 1 >"$again" 2>&1 || true
    failures=$(grep -c ': Failure$' "$again" || true)
    crashes=$(grep -c 'Actual: false (ended with signal 11 (Segmentation fault))$' "$again" || true)
    if [ "$failures" -ne "$crashes" ]; then
        cat "$again" >&2
        return 1
    fi
    crashed_at_exit=$crashes
}

# Every check of the board whose settings are loaded, with the release tools in the folder $1
# and the native first frame's pixels in the PPM file $2.
check_board() {
    local tools=$1 native=$2 renderer
    step "$BOARD: cross-building the program and its tests in build/linux-$BOARD/ (linux-board)"
    cross_build

    step "$BOARD: checking what build/linux-$BOARD/quorvane is for and needs"
    check_binary

    rm -rf "$BOARD_RUN"
    mkdir -p "$BOARD_RUN"
    step "$BOARD: showing its first frame under $BOARD_QEMU with quorvane-headless"
    check_first_frame "$tools" "$native"

    for renderer in llvmpipe softpipe; do
        step "$BOARD: running its tests under $BOARD_QEMU, drawn by $renderer"
        check_tests "$renderer"
    done
    say "$BOARD: passed its checks under $BOARD_QEMU"
}
