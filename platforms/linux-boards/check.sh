# The checks of one board's build under emulation, for scripts/linux-board: what the binary
# is and needs, its first frame, its window and how it ends. Sourced after scripts/common.sh
# and the board's settings (platforms/linux-BOARD/board.sh), not run.
# shellcheck shell=bash

# How long a run may take to show its window or its first trace line, in seconds: under
# emulation on a loaded machine, several times the second or so it takes at rest.
RUN_TIMEOUT=60
TRACE_LINE="calling idle function"

# Which Debian releases a binary runs on follows from the freeglut it needs and the newest
# glibc symbol it needs. One line per release: its name, its glibc, and the names its freeglut
# 3.4 library (package libglut3.12) has in /usr/lib/MULTIARCH, under which the loader finds the
# library a binary names. Debian 12's library is libglut.so.3.12 (its SONAME, which a binary
# built there needs); Debian 13's SONAME is libglut.so.3, a link to the file libglut.so.3.12.
GLUT_RELEASES="Debian_12 2.36 libglut.so.3.12 libglut.so.3.12.0
Debian_13 2.41 libglut.so.3 libglut.so.3.12"

# PIDs of what this board's check started and has not stopped yet, and its X server's display.
started_pids=()
display_name=

# Stops what this check started and still runs, each by its PID, last started first.
stop_started() {
    local i
    for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
        kill "${started_pids[i]}" 2>/dev/null || true
        wait "${started_pids[i]}" 2>/dev/null || true
    done
    started_pids=()
}

# Forgets the PID $1 of something this check started and has since waited for.
forget_started() {
    local pid remaining=()
    for pid in "${started_pids[@]}"; do
        [ "$pid" = "$1" ] || remaining+=("$pid")
    done
    started_pids=("${remaining[@]}")
}

# Runs the command $@ in the background and waits for it, returning its status: a signal to
# this check is then acted on at once, and stop_started ends the command.
run_started() {
    "$@" &
    local pid=$! status=0
    started_pids+=("$pid")
    wait "$pid" || status=$?
    forget_started "$pid"
    return "$status"
}

# Cross-builds the board's preset and installs it into an emptied install folder.
cross_build() {
    rm -rf "$BOARD_INSTALL"
    cmake --workflow --preset "linux-$BOARD" >/dev/null
    cmake --install "$BOARD_BUILD" >/dev/null
}

# Checks that the installed program is a binary for the board, and says which Debian releases
# can load it (GLUT_RELEASES). This machine's own line there is tested against its files: the
# names of the board's freeglut library and the version of the board's glibc.
check_binary() {
    local readelf=$BOARD_TRIPLET-readelf machine loader needed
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
    local soname newest names glibc here
    soname=$(grep -Eo 'libglut\.so\.[0-9.]+' <<<"$needed" || true)
    # The newest of the glibc symbol versions it needs, 2.34 say.
    newest=$("$readelf" -V -W "$BOARD_PROGRAM" | grep -o 'GLIBC_2\.[0-9.]*' | sort -uV |
        tail -n 1 | sed 's/^GLIBC_//')
    names=$(cd "/usr/lib/$BOARD_MULTIARCH" && printf '%s\n' libglut.so.* | sort | paste -sd ' ')
    glibc=$(dpkg-query -W -f='${Version}' "libc6:$BOARD_ARCH" | grep -Eo '^[0-9]+\.[0-9]+')
    here=$(awk -v glibc="$glibc" -v names="$names" \
        '{ line = $3; for (i = 4; i <= NF; i++) line = line " " $i }
        $2 == glibc && line == names { print $1 }' <<<"$GLUT_RELEASES")
    if [ -z "$here" ]; then
        say "this machine's $BOARD_ARCH freeglut ($names) and glibc ($glibc) are those of no" \
            "release that GLUT_RELEASES names: it and the boards' READMEs must follow"
        return 1
    fi
    local runs_on
    runs_on=$(awk -v soname="$soname" -v newest="$newest" '
        function older(a, b,  x, y) { # a <= b, for versions as 2.34
            split(a, x, "."); split(b, y, ".")
            return x[1] < y[1] || (x[1] == y[1] && x[2] <= y[2])
        }
        { for (i = 3; i <= NF; i++) if ($i == soname && older(newest, $2)) print $1 }
    ' <<<"$GLUT_RELEASES" | tr _ ' ' | paste -sd ',' | sed 's/,/, /g')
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

# Whole trace lines: says how many lines the trace file $1 holds, if each is a whole trace
# line ended by a newline; fails otherwise. An empty trace holds none.
whole_trace_lines() {
    local trace=$1 lines others
    lines=$(wc -l <"$trace")
    others=$(grep -c -v -x "$TRACE_LINE" "$trace" || true)
    if [ "$others" -ne 0 ] ||
        { [ -s "$trace" ] && [ "$(tail -c 1 "$trace" | od -An -tx1)" != " 0a" ]; }; then
        say "$trace: of its $lines lines, $others are not \"$TRACE_LINE\", or its last is cut"
        return 1
    fi
    echo "$lines"
}

# Runs the installed program under qemu through quorvane-headless, with the release tools in
# the folder $1, and checks its first frame and its trace; compares the frame with the native
# program's first frame, whose pixels are in the PPM file $2. That compare is shown first to
# refuse the native frame shifted by a pixel. (The window's size is checked with its place, by
# check_window_and_sigterm.)
check_first_frame() {
    local tools=$1 native=$2 picture=$BOARD_RUN/first-frame.png trace=$BOARD_RUN/first-frame.trace
    shifted_by_a_pixel "$native" >"$BOARD_RUN/native-shifted.ppm"
    if same_pixels <(pnmtopng "$BOARD_RUN/native-shifted.ppm") "$native"; then
        say "the compare of frames did not tell the native frame shifted by a pixel from itself"
        return 1
    fi
    if ! run_started "$tools/quorvane-headless" --picture "$picture" --trace "$trace" \
        --timeout "$RUN_TIMEOUT" -- "$BOARD_QEMU" "$BOARD_PROGRAM" >"$BOARD_RUN/headless.out"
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
    local lines
    lines=$(whole_trace_lines "$trace")
    say "first frame right, pixel for pixel the native one; $lines whole trace lines"
}

# Starts a private X server and sets display_name once it accepts connections: Xvfb writes
# its display number to -displayfd only then.
start_x_server() {
    local number=$BOARD_RUN/display-number deadline=$((SECONDS + 10))
    # Made here: the background command below opens it only when it gets to run.
    : >"$number"
    # -noreset: the checks connect one program after another, and a server that resets when its
    # last client leaves can refuse the next one while it does.
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>>"$number" \
        2>"$BOARD_RUN/xvfb.log" &
    started_pids+=("$!")
    until [ "$(wc -l <"$number")" -gt 0 ]; do # a whole line
        if ! kill -0 "${started_pids[-1]}" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            cat "$BOARD_RUN/xvfb.log" >&2
            say "Xvfb did not report a display number"
            return 1
        fi
        sleep 0.05
    done
    display_name=:$(head -n 1 "$number")
}

# Waits until the program with PID $1 has written to the trace file $2, or fails.
wait_for_trace() {
    local pid=$1 trace=$2 deadline=$((SECONDS + RUN_TIMEOUT))
    until [ -s "$trace" ]; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            say "the program ended, or wrote no trace line within $RUN_TIMEOUT s"
            return 1
        fi
        sleep 0.05
    done
}

# Says the window titled "Quorvane" on the private X server as "WIDTHxHEIGHT at (X, Y)", once
# it is viewable: it exists before the first idle turn of the program with PID $1, but the
# server may map it a little later.
window_geometry() {
    local pid=$1 deadline=$((SECONDS + RUN_TIMEOUT)) geometry
    until geometry=$(xwininfo -display "$display_name" -name Quorvane 2>&1) &&
        grep -q 'Map State: IsViewable' <<<"$geometry"; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            say "no viewable window \"Quorvane\" on $display_name: $geometry"
            return 1
        fi
        sleep 0.05
    done
    awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /Width:/ { w = $NF } /Height:/ { h = $NF }
        END { printf "%sx%s at (%s, %s)\n", w, h, x, y }' <<<"$geometry"
}

# Runs the installed program under qemu until it ends by itself, or for at most RUN_TIMEOUT
# seconds (status 124), drawn by Mesa's renderer $1 (llvmpipe or softpipe), with env's
# arguments after it (DISPLAY=..., -u DISPLAY) and every signal as the system's default: this
# script may have been started with some ignored. Run by run_started, as a job of its own that
# it replaces by timeout, so that the PID run_started knows is timeout's.
exec_until_it_ends() {
    local renderer=$1
    shift
    exec timeout --kill-after=5 "$RUN_TIMEOUT" env --default-signal "$@" \
        GALLIUM_DRIVER="$renderer" "$BOARD_QEMU" "$BOARD_PROGRAM"
}

# Runs the program drawn by Mesa's renderer $1 on the private X server until its first trace
# line, then checks where its window is, that the board's Mesa and that renderer draw it, and
# that SIGTERM ends it as that signal, with whole lines.
check_window_and_sigterm() {
    local renderer=$1 trace=$BOARD_RUN/sigterm-$1.trace messages=$BOARD_RUN/sigterm-$1.stderr
    # Started directly, so that $! is the program itself (qemu runs it in its own process).
    env --default-signal GALLIUM_DRIVER="$renderer" DISPLAY="$display_name" \
        "$BOARD_QEMU" "$BOARD_PROGRAM" >"$trace" 2>"$messages" &
    local pid=$!
    started_pids+=("$pid")
    if ! wait_for_trace "$pid" "$trace"; then
        cat "$messages" >&2
        return 1
    fi
    local where
    where=$(window_geometry "$pid")
    if [ "$where" != "640x480 at (10, 10)" ]; then
        say "the window is $where, not 640x480 at (10, 10)"
        return 1
    fi
    # qemu maps the program's libraries into its own process: among them the board's Mesa
    # driver, under dri/ in Mesa 22 (Debian 12), in libgallium-VERSION.so in Mesa 25 (13).
    local lib=/usr/lib/$BOARD_MULTIARCH
    if ! grep -qE " ($lib/dri/|$lib/libgallium-)" "/proc/$pid/maps"; then
        say "the program has loaded no $BOARD_ARCH Mesa driver from $lib/dri/ or" \
            "$lib/libgallium-*.so"
        return 1
    fi
    # And the renderer asked for: llvmpipe draws in threads named llvmpipe-N, softpipe in none.
    local threads
    threads=$(cat "/proc/$pid/task/"*/comm 2>/dev/null | grep -c '^llvmpipe-' || true)
    if { [ "$renderer" = llvmpipe ] && [ "$threads" -eq 0 ]; } ||
        { [ "$renderer" = softpipe ] && [ "$threads" -ne 0 ]; }; then
        say "$renderer was asked for, and the program runs $threads llvmpipe threads"
        return 1
    fi
    kill -TERM "$pid"
    local status=0 lines
    wait "$pid" || status=$?
    forget_started "$pid"
    if [ "$status" -ne 143 ] || [ -s "$messages" ]; then
        cat "$messages" >&2
        say "$renderer: after SIGTERM the program ended with status $status, not 143 (SIGTERM)" \
            "in silence"
        return 1
    fi
    lines=$(whole_trace_lines "$trace")
    say "$renderer: window $where, drawn by the $BOARD_ARCH Mesa's $renderer; SIGTERM: 143" \
        "after $lines whole trace lines"
}

# Fails, saying what was seen, unless the run described as $1 ended with the status $2 and
# its messages in the file $4 hold the text $3.
expect_ending() {
    local how=$1 expected=$2 text=$3 messages=$4 status=$5
    if [ "$status" -ne "$expected" ] || ! grep -qF -- "$text" "$messages"; then
        cat "$messages" >&2
        [ "$status" -ne 124 ] || say "$how it was still running after $RUN_TIMEOUT s"
        say "$how: status $status and the messages above, not $expected and \"$text\""
        return 1
    fi
}

# The other endings, drawn by Mesa's renderer $1: no display, a full disk, and a pipe whose
# reader leaves. Where the board's settings say that under llvmpipe the program's exit ends
# otherwise (BOARD_LLVMPIPE_EXIT), the full disk's ending is reported, not failed on.
check_endings() {
    local renderer=$1 messages=$BOARD_RUN/ending-$1.stderr status=0 full_disk
    run_started exec_until_it_ends "$renderer" -u DISPLAY >/dev/null 2>"$messages" || status=$?
    expect_ending "$renderer, with no display" 1 "failed to open display" "$messages" "$status"

    status=0
    run_started exec_until_it_ends "$renderer" DISPLAY="$display_name" >/dev/full \
        2>"$messages" || status=$?
    local text="quorvane: cannot write the trace to standard output: No space left on device"
    full_disk="/dev/full: 1 and the program's message"
    if [ "$renderer" = llvmpipe ] && [ -n "${BOARD_LLVMPIPE_EXIT:-}" ] &&
        [ "$status" -eq "$BOARD_LLVMPIPE_EXIT" ]; then
        expect_ending "$renderer, with the trace to /dev/full" "$status" "$text" "$messages" \
            "$status"
        full_disk="/dev/full: $status after the program's message, a crash in llvmpipe's"
        full_disk+=" teardown at exit (platforms/linux-$BOARD/README.md; softpipe ends with 1)"
    else
        expect_ending "$renderer, with the trace to /dev/full" 1 "$text" "$messages" "$status"
    fi

    # The program writes into head; qemu ends when head has left and a write fails.
    local first=$BOARD_RUN/head-$1.out
    status=0
    run_started exec_until_it_ends "$renderer" DISPLAY="$display_name" 2>"$messages" \
        > >(head -n 1 >"$first") || status=$?
    if [ "$status" -ne 141 ] || [ -s "$messages" ] || [ "$(cat "$first")" != "$TRACE_LINE" ]; then
        cat "$messages" >&2
        say "$renderer: piped into head -n 1: status $status and the first line" \
            "\"$(cat "$first")\", not 141 (SIGPIPE) in silence after \"$TRACE_LINE\""
        return 1
    fi
    say "$renderer: no display: 1 and GLUT's message; $full_disk; | head -n 1: 141"
}

# Every check of the board whose settings are loaded, with the release tools in the folder $1
# and the native first frame's pixels in the PPM file $2.
check_board() {
    local tools=$1 native=$2 renderer
    step "$BOARD: cross-building the linux-$BOARD preset in build/linux-$BOARD/"
    cross_build

    step "$BOARD: checking what build/linux-$BOARD/install/bin/quorvane is for and needs"
    check_binary

    rm -rf "$BOARD_RUN"
    mkdir -p "$BOARD_RUN"
    step "$BOARD: showing its first frame under $BOARD_QEMU with quorvane-headless"
    check_first_frame "$tools" "$native"

    step "$BOARD: starting a private X server"
    start_x_server

    for renderer in llvmpipe softpipe; do
        step "$BOARD: checking its window and SIGTERM on $display_name, drawn by $renderer"
        check_window_and_sigterm "$renderer"

        step "$BOARD: checking the endings: no display, a full disk, a closed pipe; $renderer"
        check_endings "$renderer"
    done
    say "$BOARD: passed its checks under $BOARD_QEMU"
}
