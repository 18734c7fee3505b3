# The 64-bit ARM Linux build and its run under emulation, for scripts/linux-arm64. Sourced
# after scripts/common.sh, not run.
# shellcheck shell=bash

# Debian package names. The arm64 ones come from the machine's own Debian, as a second
# (multiarch) architecture: freeglut3-dev:arm64 brings the arm64 freeglut and OpenGL to link
# with, and libgl1-mesa-dri:arm64 the arm64 Mesa whose llvmpipe draws under emulation.
# qemu-user runs arm64 programs here; x11-utils has xwininfo, and file tells what a binary is.
# shellcheck disable=SC2034  # used by scripts/linux-arm64
ARM64_PACKAGES=(g++-aarch64-linux-gnu qemu-user freeglut3-dev:arm64 libgl1-mesa-dri:arm64
    x11-utils file)

ARM64_BUILD=$QUORVANE_ROOT/build/linux-arm64
ARM64_INSTALL=$ARM64_BUILD/install
ARM64_PROGRAM=$ARM64_INSTALL/bin/quorvane
# What the runs saw and wrote: pictures, traces, messages.
ARM64_RUN=$ARM64_BUILD/run
# How long a run may take to show its window or its first trace line, in seconds: under
# emulation on a loaded machine, several times the second or so it takes at rest.
ARM64_TIMEOUT=60
TRACE_LINE="calling idle function"
# The newest glibc symbol version the program may need: Debian 12's glibc is 2.36.
NEWEST_GLIBC=GLIBC_2.36

# PIDs of what this script started and has not stopped yet, and the private X server's display.
started_pids=()
display_name=

# Adds arm64 as a second dpkg architecture, unless it is one already; ensure_packages then
# updates apt's lists, since arm64 packages are missing.
add_arm64_architecture() {
    if ! command -v dpkg >/dev/null 2>&1; then
        return 0 # ensure_packages says what to install on a system without dpkg
    fi
    if dpkg --print-foreign-architectures | grep -qx arm64; then
        return 0
    fi
    say "adding arm64 as a second architecture: dpkg --add-architecture arm64"
    as_root dpkg --add-architecture arm64
}

# Installs the packages with ensure_packages, saying first what apt may do beyond them.
install_arm64_packages() {
    local package status
    for package in "${ARM64_PACKAGES[@]}"; do
        command -v dpkg-query >/dev/null 2>&1 || break # not Debian: ensure_packages says so
        status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
        if [ "$status" != "install ok installed" ]; then
            say "the arm64 libraries must be the same release as this machine's own: apt may" \
                "upgrade its libc6, Mesa, zlib, xz, zstd and expat to their point release"
            break
        fi
    done
    ensure_packages "${BUILD_PACKAGES[@]}" "${ARM64_PACKAGES[@]}"
}

# Cross-builds the linux-arm64 preset and installs it into an emptied install folder.
cross_build() {
    rm -rf "$ARM64_INSTALL"
    cmake --workflow --preset linux-arm64 >/dev/null
    cmake --install "$ARM64_BUILD" >/dev/null
}

# Checks that the installed program is an aarch64 Linux binary that Debian 12 (and so
# Raspberry Pi OS Bookworm) can load: no glibc newer than NEWEST_GLIBC, and freeglut 3's
# library, which Debian 12 names libglut.so.3.12 (package libglut3.12).
check_binary() {
    local description needed newest
    description=$(file -b "$ARM64_PROGRAM")
    if [[ $description != *"ARM aarch64"* ]]; then
        say "$ARM64_PROGRAM is not an aarch64 binary: $description"
        return 1
    fi
    needed=$(aarch64-linux-gnu-readelf -d "$ARM64_PROGRAM" |
        sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | paste -sd ' ')
    if ! grep -Eqw 'libglut\.so\.3\.[0-9]+' <<<"$needed"; then
        say "the program does not need freeglut 3's libglut.so.3.*; it needs: $needed"
        return 1
    fi
    # The newest of the glibc symbol versions it needs, GLIBC_2.34 say.
    newest=$(aarch64-linux-gnu-readelf -V -W "$ARM64_PROGRAM" | grep -o 'GLIBC_2\.[0-9.]*' |
        sort -uV | tail -n 1)
    if [ -z "$newest" ] || [ "$(printf '%s\n' "$newest" "$NEWEST_GLIBC" | sort -V | tail -n 1)" \
        != "$NEWEST_GLIBC" ]; then
        say "the program needs ${newest:-no versioned glibc}, newer than $NEWEST_GLIBC"
        return 1
    fi
    say "an aarch64 binary; it needs $needed, and glibc up to $newest"
}

# Says how many lines the trace file $1 holds, if each is a whole trace line ended by a
# newline; fails otherwise. An empty trace holds none.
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

# Runs the installed program under qemu-aarch64 through quorvane-headless, with the release
# tools in the folder $1, and checks its first frame and its trace; runs the native program
# the same way and compares the two first frames. (The window's size is checked with its
# place, by check_window_and_sigterm.)
check_first_frame() {
    local tools=$1 picture=$ARM64_RUN/first-frame.png trace=$ARM64_RUN/first-frame.trace
    if ! "$tools/quorvane-headless" --picture "$picture" --trace "$trace" \
        --timeout "$ARM64_TIMEOUT" -- qemu-aarch64 "$ARM64_PROGRAM" >"$ARM64_RUN/headless.out"; then
        say "no first frame from the window \"Quorvane\" under qemu-aarch64"
        return 1
    fi
    local lines
    if ! "$tools/quorvane-check-frame" "$picture" >"$ARM64_RUN/check-frame.out"; then
        say "the first frame under qemu-aarch64 is wrong: $picture"
        return 1
    fi
    lines=$(whole_trace_lines "$trace")
    local native=$ARM64_RUN/first-frame-native.png
    if ! "$tools/quorvane-headless" --picture "$native" --trace "$ARM64_RUN/native.trace" \
        --timeout "$ARM64_TIMEOUT" >"$ARM64_RUN/headless-native.out"; then
        say "no first frame from the native program $tools/quorvane"
        return 1
    fi
    if ! cmp -s "$picture" "$native"; then
        say "the first frame under qemu-aarch64 differs from the native one: $picture, $native"
        return 1
    fi
    say "first frame right, byte-identical to the native one; $lines whole trace lines"
}

# Starts a private X server and sets display_name once it accepts connections: Xvfb writes
# its display number to -displayfd only then.
start_x_server() {
    local number=$ARM64_RUN/display-number deadline=$((SECONDS + 10))
    # Made here: the background command below opens it only when it gets to run.
    : >"$number"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>>"$number" 2>"$ARM64_RUN/xvfb.log" &
    started_pids+=("$!")
    until [ "$(wc -l <"$number")" -gt 0 ]; do # a whole line
        if ! kill -0 "${started_pids[-1]}" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            cat "$ARM64_RUN/xvfb.log" >&2
            say "Xvfb did not report a display number"
            return 1
        fi
        sleep 0.05
    done
    display_name=:$(head -n 1 "$number")
}

# Stops what this script started and still runs, each by its PID, last started first.
stop_started() {
    local i
    for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
        kill "${started_pids[i]}" 2>/dev/null || true
        wait "${started_pids[i]}" 2>/dev/null || true
    done
    started_pids=()
}

# Forgets the PID $1 of something this script started and has since waited for.
forget_started() {
    local pid remaining=()
    for pid in "${started_pids[@]}"; do
        [ "$pid" = "$1" ] || remaining+=("$pid")
    done
    started_pids=("${remaining[@]}")
}

# Runs the installed program under qemu-aarch64 until it ends by itself, or for at most
# ARM64_TIMEOUT seconds (status 124), with env's arguments $@ (DISPLAY=..., -u DISPLAY) and
# every signal as the system's default: this script may have been started with some ignored.
run_until_it_ends() {
    timeout --kill-after=5 "$ARM64_TIMEOUT" \
        env --default-signal "$@" qemu-aarch64 "$ARM64_PROGRAM"
}

# Waits until the program with PID $1 has written to the trace file $2, or fails.
wait_for_trace() {
    local pid=$1 trace=$2 deadline=$((SECONDS + ARM64_TIMEOUT))
    until [ -s "$trace" ]; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            say "the program ended, or wrote no trace line within $ARM64_TIMEOUT s"
            return 1
        fi
        sleep 0.05
    done
}

# Says the window titled "Quorvane" on the private X server as "WIDTHxHEIGHT at (X, Y)", once
# it is viewable: it exists before the first idle turn of the program with PID $1, but the
# server may map it a little later.
window_geometry() {
    local pid=$1 deadline=$((SECONDS + ARM64_TIMEOUT)) geometry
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

# Runs the program on the private X server until its first trace line, then checks where its
# window is, which OpenGL draws it, and that SIGTERM ends it as that signal, with whole lines.
check_window_and_sigterm() {
    local trace=$ARM64_RUN/sigterm.trace messages=$ARM64_RUN/sigterm.stderr
    # Started directly, so that $! is the program itself (qemu runs it in its own process).
    env --default-signal DISPLAY="$display_name" qemu-aarch64 "$ARM64_PROGRAM" \
        >"$trace" 2>"$messages" &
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
    # qemu maps the program's libraries into its own process: among them the arm64 Mesa's
    # driver, which on an X server without a GPU is its software renderer, llvmpipe.
    if ! grep -q ' /usr/lib/aarch64-linux-gnu/dri/' "/proc/$pid/maps"; then
        say "the program has loaded no arm64 Mesa driver from /usr/lib/aarch64-linux-gnu/dri/"
        return 1
    fi
    kill -TERM "$pid"
    local status=0 lines
    wait "$pid" || status=$?
    forget_started "$pid"
    if [ "$status" -ne 143 ] || [ -s "$messages" ]; then
        cat "$messages" >&2
        say "after SIGTERM the program ended with status $status, not 143 (SIGTERM) in silence"
        return 1
    fi
    lines=$(whole_trace_lines "$trace")
    say "window $where, drawn by the arm64 Mesa; SIGTERM: 143 after $lines whole trace lines"
}

# Fails, saying what was seen, unless the run described as $1 ended with the status $2 and
# its messages in the file $4 hold the text $3.
expect_ending() {
    local how=$1 expected=$2 text=$3 messages=$4 status=$5
    if [ "$status" -ne "$expected" ] || ! grep -qF -- "$text" "$messages"; then
        cat "$messages" >&2
        [ "$status" -ne 124 ] || say "$how it was still running after $ARM64_TIMEOUT s"
        say "$how: status $status and the messages above, not $expected and \"$text\""
        return 1
    fi
}

# The other endings: no display, a full disk, and a pipe whose reader leaves.
check_endings() {
    local messages=$ARM64_RUN/ending.stderr status=0
    run_until_it_ends -u DISPLAY >/dev/null 2>"$messages" || status=$?
    expect_ending "with no display" 1 "failed to open display" "$messages" "$status"

    status=0
    run_until_it_ends DISPLAY="$display_name" >/dev/full 2>"$messages" || status=$?
    expect_ending "with the trace to /dev/full" 1 \
        "quorvane: cannot write the trace to standard output: No space left on device" \
        "$messages" "$status"

    # A pipeline's own status is its last command's; PIPESTATUS holds each command's.
    local first=$ARM64_RUN/head.out statuses
    set +o pipefail
    run_until_it_ends DISPLAY="$display_name" 2>"$messages" | head -n 1 >"$first"
    statuses=("${PIPESTATUS[@]}")
    set -o pipefail
    if [ "${statuses[0]}" -ne 141 ] || [ -s "$messages" ] ||
        [ "$(cat "$first")" != "$TRACE_LINE" ]; then
        cat "$messages" >&2
        say "piped into head -n 1: status ${statuses[0]} and the first line \"$(cat "$first")\"," \
            "not 141 (SIGPIPE) in silence after \"$TRACE_LINE\""
        return 1
    fi
    say "no display: 1 and GLUT's message; /dev/full: 1 and the program's message;" \
        "| head -n 1: 141"
}
