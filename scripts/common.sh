# Shared by the scripts beside it: where the project is, how a script ends (its traps and
# cleanups), quiet steps, waiting, and installing what it needs. Sourced, not run.
# shellcheck shell=bash

QUORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export QUORVANE_ROOT
# Builds and test runs use every core, unless the caller's environment says how many jobs.
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$CMAKE_BUILD_PARALLEL_LEVEL}
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

# The packages the scripts install, Debian and Ubuntu names. The one list of what the project
# needs is debian/control's Build-Depends (build_depends below reads it); here is only what no
# Debian field says.

# The packages debian/control's Build-Depends names, one a line, for a build with the build
# profiles named active (none, or such as nocheck): an entry restricted to profiles that do not
# hold (<!nocheck> under nocheck, say) is left out. debhelper-compat is given as debhelper, the
# package that provides it. Entries are single names: the list uses no alternatives.
#   build_depends [PROFILE...]
build_depends() {
    awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
        on && /^#/ { next }
        on && /^[ \t]/ { print; next }
        { on = 0 }' "$QUORVANE_ROOT/debian/control" | tr '\n' ' ' | tr ',' '\n' |
        awk -v active=" $* " '
        # Whether the restriction formula (the terms inside one <...>) holds.
        function holds(formula,    terms, count, i, term, wanted) {
            count = split(formula, terms, " ")
            for (i = 1; i <= count; i++) {
                term = terms[i]
                wanted = term !~ /^!/
                sub(/^!/, "", term)
                if ((index(active, " " term " ") > 0) != wanted) return 0
            }
            return 1
        }
        NF {
            name = $1
            if (name == "debhelper-compat") name = "debhelper"
            rest = $0
            restricted = 0
            included = 0
            while (match(rest, /<[^>]*>/)) {
                restricted = 1
                if (holds(substr(rest, RSTART + 1, RLENGTH - 2))) included = 1
                rest = substr(rest, RSTART + RLENGTH)
            }
            if (!restricted || included) print name
        }'
}

# What builds the program, its tools and the benchmark, and runs the program on Xvfb: the
# Build-Depends of the profile pkg.quorvane.run, and build-essential (make, g++ and dpkg-dev),
# which Build-Depends never names and every Debian build assumes; but not debhelper, which only
# the Debian package's build needs.
mapfile -t BUILD_PACKAGES < <(build_depends pkg.quorvane.run | grep -vx debhelper)
BUILD_PACKAGES=(build-essential "${BUILD_PACKAGES[@]}")
# What the tests need beyond that: the rest of Build-Depends (debhelper, and the <!nocheck>
# packages), and the tools of
# scripts/test's own checks, which are no build's dependencies. clang leaves its sanitizer
# runtime (libclang-rt-dev) a mere recommendation, and the sanitizers name code through
# llvm-symbolizer (llvm). These unversioned names follow the release's own LLVM, whichever that
# is (14 on Debian 12, 19 on Debian 13). labwc, a desktop the tests run the program under where
# the release has it (Debian 13 does, 12 not), is optional, which Build-Depends cannot say.
# node checks the JavaScript's syntax. Test tools that are no build dependency go here.
mapfile -t TEST_PACKAGES < <(build_depends | grep -vxF "${BUILD_PACKAGES[@]/#/-e}")
TEST_PACKAGES+=(?labwc clang libclang-rt-dev llvm clang-tidy clang-format shellcheck nodejs)
# scripts/clean-debian: making a clean Debian root, and giving each its own network (a network
# namespace linked out by slirp4netns, its loopback brought up by ip).
CLEAN_ROOT_PACKAGES=(mmdebstrap slirp4netns iproute2)
# scripts/package: besides the Build-Depends of a build without its tests (nocheck), lintian,
# which judges the package, and devscripts' hardening-check; --check runs debian/tests with
# autopkgtest.
PACKAGE_PACKAGES=(lintian devscripts)
PACKAGE_CHECK_PACKAGES=(autopkgtest)
export BUILD_PACKAGES TEST_PACKAGES CLEAN_ROOT_PACKAGES PACKAGE_PACKAGES PACKAGE_CHECK_PACKAGES

# apt-get as every script runs it: without questions, and waiting up to ten minutes for the
# dpkg lock of another install (unattended-upgrades, another check) rather than failing at once.
APT_GET=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)

# The `release` preset's folder: the program, its tools and the benchmark, optimised.
RELEASE_BUILD=$QUORVANE_ROOT/build/release
export RELEASE_BUILD
# How long a wait for the program's first frame lasts, in seconds, for the page's checks in a
# browser: the runner's own wait, read from where it is set and said why (tools/CMakeLists.txt;
# a test's partial checkout may lack it).
QUORVANE_FIRST_FRAME_SECONDS=$(sed -n 's/^set(QUORVANE_FIRST_FRAME_SECONDS \([0-9]*\))$/\1/p' \
    "$QUORVANE_ROOT/tools/CMakeLists.txt" 2>/dev/null || true)
export QUORVANE_FIRST_FRAME_SECONDS
# The lock that scripts/NAME holds while it runs (hold_lock), so that a second run in the
# checkout waits or is refused:  script_lock NAME
script_lock() {
    echo "$QUORVANE_ROOT/build/$1.lock"
}
# scripts/test's; the tests that start scripts/test read it from here.
TEST_LOCK=$(script_lock test)
export TEST_LOCK

say() { echo "quorvane: $*" >&2; }

# If the arguments ask for help (--help or -h, before any --), prints the calling script's
# opening comment, which is its usage, and exits 0 before anything is changed:
#   handle_help "$@"
handle_help() {
    if asks_for_help "$@"; then
        print_usage
        exit 0
    fi
}
asks_for_help() {
    local argument
    for argument in "$@"; do
        case $argument in
            --) return 1 ;;
            --help | -h) return 0 ;;
        esac
    done
    return 1
}
print_usage() {
    sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
}

# Ends the script with status 2, saying on standard error what is wrong with its arguments,
# and its usage:  usage_error "unknown argument: $1"
usage_error() {
    say "$1"
    print_usage >&2
    exit 2
}

# A script that works in steps names each with `step`, so that a failure ends with one line
# naming the step that failed (end_steps, which the EXIT trap below calls).
current_step=
step() {
    current_step=$1
    say "$1"
}
# What a failed step ends the script with: 1, or a status of the script's own that its usage
# names and that it adds here (scripts/clean-debian's 75). Any other status a tool failed the
# step with (npm's 217, apt-get's 100, make's 2) becomes 1; a signal's (130, 143, 129) stays.
FAILED_STEP_STATUSES=(1)
end_steps() {
    local status=$1
    if [ "$status" -ne 0 ] && [ -n "$current_step" ]; then
        say "failed: $current_step"
        if [ -z "$ending_signal" ] && [[ " ${FAILED_STEP_STATUSES[*]} " != *" $status "* ]]; then
            status=1
        fi
    fi
    exit "$status"
}

# How every script that sources this file ends. Sourcing it sets the traps (trap_endings): on
# EXIT, however the script ends, its children still running are stopped (stop_children), the
# commands given to at_exit run, the latest first (one that fails is said, and the rest still
# run), and then end_steps. SIGINT, SIGTERM and SIGHUP end the
# script with 130, 143 and 129, as a shell reports a death by them, and the failed step's line
# says how it was stopped. bash acts on them once the command in the foreground has returned (a
# terminal's Ctrl-C reaches that command too), or at once while it waits for a child
# (wait_child, run_interruptibly).
# A subshell started with & has none of these traps, as bash resets them: a function started
# so calls trap_endings to end the same way, with cleanups and children of its own. Not
# ( COMMANDS ) &: in that subshell bash keeps SIGINT ignored, trap_endings or not, and Ctrl-C
# does not end it.
ENDING_SIGNALS=(INT TERM HUP)
exit_cleanups=()
# The signal that is ending the script (INT, TERM or HUP), for a cleanup that passes it on.
ending_signal=
trap_endings() {
    local signal
    exit_cleanups=()
    children=()
    trap 'end_script $?' EXIT
    for signal in "${ENDING_SIGNALS[@]}"; do
        # shellcheck disable=SC2064 # the signal's name is fixed now, once
        trap "ended_by $signal" "$signal"
    done
}
# Adds a cleanup: a shell command (a function and its arguments, say) that runs when the script
# ends, however it ends:  at_exit 'stop_server'
at_exit() {
    exit_cleanups+=("$1")
}
end_script() {
    # A second Ctrl-C does not cut the cleanups short.
    trap '' "${ENDING_SIGNALS[@]}"
    local status=$1 index
    stop_children
    for ((index = ${#exit_cleanups[@]} - 1; index >= 0; index--)); do
        eval "${exit_cleanups[index]}" || say "could not clean up: ${exit_cleanups[index]}"
    done
    end_steps "$status"
}
ended_by() {
    # Nor does a second signal that comes before they start: its trap, run inside this one, would
    # exit with no cleanup at all (a job's Ctrl-C and its script's SIGTERM come so, together).
    trap '' "${ENDING_SIGNALS[@]}"
    ending_signal=$1
    if [ -n "$current_step" ]; then
        if [ "$1" = INT ]; then
            current_step+=" (interrupted)"
        else
            current_step+=" (stopped by SIG$1)"
        fi
    fi
    exit $((128 + $(kill -l "$1")))
}
trap_endings

# The children a script waits for (start_child), last started last: the script's end passes the
# signal that ends it on to each, latest first, and stops them (stop_children).
children=()
# How long, in seconds, a child told to end may take before SIGKILL ends it (end_process).
STOP_GRACE=10

# Runs COMMAND and waits for it, as bash would in the foreground, but so that a signal ends the
# script at once, not only once COMMAND has ended (bash acts on a signal during `wait` at once):
# the script's end then passes the signal on to COMMAND and waits for it before the cleanups run
# (stop_children). The options and COMMAND are start_child's; the status is COMMAND's:
#   run_interruptibly [--group] [--log LOG] COMMAND...
# (The redirections are COMMAND's alone: on the call they would hold for the cleanups too.)
run_interruptibly() {
    start_child "$@"
    wait_child "$!"
}
# Starts COMMAND (a command, or a function of the script's) in the background, leaving its PID in
# $! and among the children. It reads the script's standard input, or with --log reads nothing
# and has its output appended to the file LOG. It runs in the script's process group, where a
# terminal's Ctrl-C reaches it too and it may read the terminal; with --group, in a process group
# of its own that it leads, which the script's end stops whole, with all it started:
#   start_child [--group] [--log LOG] COMMAND...
# (A function that must not hold a descriptor closes it itself: closed on the call, it would
# stay open in the function's subshell, where bash keeps a copy to restore it from.)
start_child() {
    local group=0 monitor=$-
    if [ "$1" = --group ]; then
        group=1
        shift
    fi
    # Job control (set -m) gives each command started with & a process group of its own.
    [ "$group" -eq 0 ] || set -m
    if [ "$1" = --log ]; then
        local log=$2
        shift 2
        exec_interruptible "$@" </dev/null >>"$log" 2>&1 &
    else
        exec_interruptible "$@" <&0 &
    fi
    [[ $monitor == *m* ]] || set +m
    # A group's leader is written -PGID, as kill takes it.
    if [ "$group" -eq 1 ]; then
        children+=("-$!")
    else
        children+=("$!")
    fi
}
# Becomes COMMAND, in the subshell that & starts: there bash ignores SIGINT and SIGQUIT, as for
# any command a script starts with & outside job control, and this one must get Ctrl-C. A
# function runs in the subshell, which ends with its status:  exec_interruptible COMMAND...
exec_interruptible() {
    trap - INT QUIT
    if declare -F "$1" >/dev/null; then
        "$@"
        exit
    fi
    exec "$@"
}
# Waits for the child PID (start_child) to end, and forgets it; the status is its own.
wait_child() {
    local status=0 child kept=()
    wait "$1" || status=$?
    for child in "${children[@]}"; do
        [ "${child#-}" = "$1" ] || kept+=("$child")
    done
    children=("${kept[@]}")
    return "$status"
}
# Passes the signal that ends the script (TERM if none does) on to each child that still runs,
# latest first, and waits for it (end_process). Called by the script's end, before its cleanups.
stop_children() {
    local index
    [ ${#children[@]} -ne 0 ] || return 0
    if [ -n "$ending_signal" ]; then
        say "interrupted (SIG$ending_signal): passing it on, and waiting for what runs to end"
    fi
    for ((index = ${#children[@]} - 1; index >= 0; index--)); do
        end_process --signal "${ending_signal:-TERM}" "${children[index]}"
        wait "${children[index]#-}" 2>/dev/null || true
    done
    children=()
}
# Ends the processes named, each a PID or a process group written -PGID: sends them SIGNAL (TERM
# if none is named), and SIGKILL to those that still live STOP_GRACE seconds later. Returns once
# they have ended or SIGKILL is sent, at once if none lived:
#   end_process [--signal SIGNAL] PID|-PGID...
end_process() {
    local signal=TERM
    if [ "$1" = --signal ]; then
        signal=$2
        shift 2
    fi
    kill -s "$signal" -- "$@" 2>/dev/null || true
    wait_until "$STOP_GRACE" gone "$@" || kill -s KILL -- "$@" 2>/dev/null || true
}

# Runs a long step quietly: COMMAND's output and errors are appended to the file LOG. If it
# fails, LOG's last 40 lines are shown and where the whole of it is; the status is COMMAND's:
#   logged LOG COMMAND...
# A function given as COMMAND runs without set -e, as any function run in a condition does.
logged() {
    local log=$1 status=0
    shift
    "$@" >>"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log" >&2
        say "$1 failed ($(status_said "$status"));" \
            "the last lines of ${log#"$QUORVANE_ROOT"/} are above"
    fi
    return "$status"
}

# How an exit status reads: "status 1", or "status 143 (SIGTERM)" for a death by a signal.
status_said() {
    local name
    if [ "$1" -gt 128 ] && name=$(kill -l "$1" 2>/dev/null); then
        echo "status $1 (SIG$name)"
    else
        echo "status $1"
    fi
}

# Tries COMMAND every 50 ms until it succeeds, for at most SECONDS (whole seconds); with
# --while PID, only while the process PID (or, written -PGID, a process of the group PGID)
# lives, and once more after it ended, for what it left. Status 0 once COMMAND succeeded, 1 if
# the time ran out or the process ended first:
#   wait_until [--while PID] SECONDS COMMAND...
wait_until() {
    local pid=
    if [ "$1" = --while ]; then
        pid=$2
        shift 2
    fi
    local deadline=$(($(microseconds) + $1 * 1000000))
    shift
    until "$@"; do
        if [ -n "$pid" ] && gone "$pid"; then
            "$@"
            return
        fi
        [ "$(microseconds)" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}
# Whether no process has any of the PIDs given (or none is left in a group PGID, written -PGID).
# bash itself reaps a child of its own that has ended, so no zombie of it stays behind:
#   gone PID|-PGID...
gone() {
    local target
    for target in "$@"; do
        ! kill -0 -- "$target" 2>/dev/null || return 1
    done
}
# A count and what it counts, singular for one: "1 package", "3 packages":  counted COUNT NOUN
counted() {
    if [ "$1" -eq 1 ]; then
        echo "1 $2"
    else
        echo "$1 $2s"
    fi
}
# The time in microseconds since 1970, whatever the locale writes as a decimal point.
microseconds() {
    echo "${EPOCHREALTIME//[!0-9]/}"
}

# Holds the calling script's lock (script_lock) until the script ends: a second run of it in this
# checkout, which would build over the first one's files while it runs, waits for the first to
# end, saying so (a step: Ctrl-C ends the wait), or ends at once with status 1, saying why. The
# lock's descriptor is then lock_descriptor, for a script to close in what it starts that must
# not hold the lock:  hold_lock --or-wait|--or-refuse
lock_descriptor=
hold_lock() {
    local script lock was=$current_step
    script=$(basename "$0")
    lock=$(script_lock "$script")
    writable_folder "$(dirname "$lock")"
    exec {lock_descriptor}>>"$lock"
    if flock --nonblock "$lock_descriptor"; then
        return 0
    fi
    if [ "$1" = --or-refuse ]; then
        say "another scripts/$script is running in this checkout; try again when it has ended"
        exit 1
    fi
    step "waiting for the scripts/$script already running in this checkout to end"
    run_interruptibly flock "$lock_descriptor"
    current_step=$was
}

# Makes the folder $1 (and those above it) where it is not there yet, or, where this user may
# not write in it or in the folder it would be made in, says which folder that is and ends the
# script with status 1, before a tool fails there with words of its own.
writable_folder() {
    local folder=$1
    while [ ! -e "$folder" ]; do
        folder=$(dirname "$folder")
    done
    if [ ! -d "$folder" ] || [ ! -w "$folder" ] || [ ! -x "$folder" ]; then
        say "$(id -un) may not write in $folder/, and scripts/$(basename "$0") writes what it" \
            "builds in ${1#"$QUORVANE_ROOT"/}/ of the checkout: run it as a user who may (the" \
            "checkout's owner), or in a copy of the checkout of your own"
        exit 1
    fi
    mkdir -p "$1"
}

# Builds the `release` preset, quietly unless it fails (its log: build/release.log).
build_release() {
    local log=$QUORVANE_ROOT/build/release.log
    writable_folder "$QUORVANE_ROOT/build"
    writable_folder "$RELEASE_BUILD"
    : >"$log"
    (cd "$QUORVANE_ROOT" && logged "$log" cmake --workflow --preset release)
}

# Copies the checkout's files, those git tracks or would track, as they stand in the work tree,
# into the folder DEST (made if missing): a source tree without build/ or anything else git
# ignores:  copy_checkout DEST
copy_checkout() {
    mkdir -p "$1"
    (cd "$QUORVANE_ROOT" && git ls-files -z -co --exclude-standard |
        tar --null -T - --ignore-failed-read -cf -) | tar -xf - -C "$1"
}

# Runs a command as root: directly, or through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        say "not root, and no sudo to run: $*"
        return 1
    fi
}

# What apt, npm and these scripts print when a download fails (an extended regular expression):
# a failure to tell apart from one of the project's own.
DOWNLOAD_FAILURES='a download failed|Failed to fetch|Unable to fetch|Temporary failure resolving'
DOWNLOAD_FAILURES+='|Could not resolve|Connection timed out|Hash Sum mismatch'
DOWNLOAD_FAILURES+='|E(CONNRESET|TIMEDOUT|AI_AGAIN|NOTFOUND|CONNREFUSED)'

# While packages are installed, SIGINT, SIGTERM and SIGHUP end the script at once, as they do
# at any moment, though apt-get catches them and goes on: each of apt's commands runs through
# run_interruptibly. The signal is passed on to apt-get, which lets dpkg end the package it is
# at (and may finish the install meanwhile); then stop_install, a cleanup, removes the folder
# $interrupted_cleanup names and says so.
interrupted_cleanup=
stop_install() {
    [ -n "$interrupted_cleanup" ] || return 0
    rm -rf "$interrupted_cleanup"
    interrupted_cleanup=
    [ -z "$ending_signal" ] ||
        say "interrupted (SIG$ending_signal) while installing packages: stopped, and nothing" \
            "more is started"
}

# dpkg's state of the package named $1, in dpkg-query's words, one line for each architecture
# dpkg knows it in: "install ok installed"; "unknown ok not-installed" or nothing at all where it
# is not installed; others ("install ok half-configured", "install reinstreq half-installed",
# "deinstall ok config-files", ...) half installed, half removed, or its configuration left.
package_state() {
    dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null || true
}
# Whether the package named $1 is installed, and whole (in some architecture).
installed() {
    [[ $'\n'$(package_state "$1")$'\n' == *$'\n''install ok installed'$'\n'* ]]
}

# Whether the package lists, as they are, offer a package named $1 to install. apt-cache's
# answer is read whole before it is searched: grep -q on a pipe would stop reading at the
# candidate line, and apt-cache, still writing its version table, would end with SIGPIPE,
# which pipefail takes for "not offered".
offered() {
    local policy
    policy=$(apt-cache policy "$1" 2>/dev/null) || return 1
    grep -q '^ *Candidate: [^(]' <<<"$policy"
}

# Finishes an install that was interrupted (dpkg killed while it unpacked or configured): dpkg
# configures what it had unpacked, and apt-get installs what those packages still lack. dpkg
# has no lock timeout of its own: while another install holds the lock, it is tried again.
finish_interrupted_install() {
    local apt=("$@") tries
    say "an earlier install was interrupted: finishing it (dpkg --configure -a, apt-get -f install)"
    for tries in $(seq 120); do
        if run_interruptibly --log "$install_log" "${root[@]}" dpkg --configure -a; then
            break
        fi
        if ! tail -n 3 "$install_log" | grep -q 'lock'; then
            return 1
        fi
        [ "$tries" -eq 120 ] && return 1
        run_interruptibly --log "$install_log" sleep 5
    done
    run_interruptibly --log "$install_log" "${apt[@]}" install -y -f --no-install-recommends
}

# Installs those of the named packages that are missing, with apt-get and without recommended
# packages: as root directly, otherwise through sudo. A name written ?NAME is optional: installed
# where the archive offers it, otherwise skipped with a line saying so. apt's output goes to a
# log shown only if it fails; downloads are retried, the dpkg lock of another install is
# waited for, and an install that an earlier run left interrupted is finished first. Ctrl-C at
# any moment ends the script with status 130. On a system without apt,
# names what to install and stops.
ensure_packages() {
    local missing=() optional=() package
    if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
        say "this is not a Debian or Ubuntu system, so nothing is installed for you."
        say "install these (or your system's equivalents) and build by hand, as docs/building.md shows:"
        say "  ${*#\?}"
        exit 1
    fi
    for package in "$@"; do
        if [[ $package == \?* ]]; then
            installed "${package#\?}" || optional+=("${package#\?}")
        elif ! installed "$package"; then
            missing+=("$package")
        fi
    done
    # Optional packages alone do not update the lists: those the lists offer are installed.
    [ ${#missing[@]} -eq 0 ] && offered_only optional
    if [ ${#missing[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ]; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
        say "missing packages, and no sudo to install them with: ${missing[*]} ${optional[*]}"
        exit 1
    fi
    # Commands, not the function as_root: run_interruptibly runs each as a process of its own.
    local root=()
    [ "$(id -u)" -eq 0 ] || root=(sudo)
    local apt=("${root[@]}" "${APT_GET[@]}" -o Acquire::Retries=3)
    # apt's output, and its simulation's.
    install_files=$(mktemp -d)
    install_log=$install_files/log
    interrupted_cleanup=$install_files
    # Once more for each install: after the first, it finds nothing to do.
    at_exit stop_install
    local wanted=("${missing[@]}" "${optional[@]}")
    say "missing: ${wanted[*]}; reading the package lists"
    if run_interruptibly --log "$install_log" "${apt[@]}" update; then
        offered_only optional
        missing+=("${optional[@]}")
        if [ ${#missing[@]} -eq 0 ] || install_missing "${apt[@]}"; then
            rm -rf "$install_files"
            interrupted_cleanup=
            return 0
        fi
    fi
    tail -n 20 "$install_log" >&2
    if grep -qE "$DOWNLOAD_FAILURES" "$install_log"; then
        say "a download failed (apt's last lines are above): try again in a while"
    fi
    rm -rf "$install_files"
    interrupted_cleanup=
    say "could not install: ${missing[*]}"
    exit 1
}

# Leaves in the array named $1 only the packages that the package lists offer, and says which
# of the others are skipped.
offered_only() {
    local -n names=$1
    local kept=() name
    for name in "${names[@]}"; do
        if offered "$name"; then
            kept+=("$name")
        else
            say "skipping $name: this system's package archive does not offer it"
        fi
    done
    names=("${kept[@]}")
}

# What apt says when dpkg was interrupted: packages unpacked whose dependencies are not, or a
# journal of changes dpkg did not finish (an extended regular expression).
INTERRUPTED_INSTALL='dpkg was interrupted|Unmet dependencies|--fix-broken'

# ensure_packages' install of the packages in its `missing`, with the apt-get command line given:
# apt's simulation, then the install itself. An install that an earlier run left interrupted is
# finished first where dpkg --audit shows one, or once apt's simulation or install fails for
# it, and then tried again. Their output goes to $install_log.
install_missing() {
    local apt=("$@") finished=0
    # dpkg reads its database only with its lock, and so only as root.
    if [ -n "$("${root[@]}" dpkg --audit 2>/dev/null)" ]; then
        finish_interrupted_install "${apt[@]}" || return 1
        finished=1
    fi
    until simulate_and_install "${apt[@]}"; do
        if [ "$finished" -eq 1 ] || ! grep -qE "$INTERRUPTED_INSTALL" "$install_log"; then
            return 1
        fi
        finish_interrupted_install "${apt[@]}" || return 1
        finished=1
    done
}

# Says how many packages apt's simulation would install (those named and what they need that
# the system lacks), and installs them.
simulate_and_install() {
    local apt=("$@") simulation=$install_files/simulation count
    : >"$simulation"
    if ! run_interruptibly --log "$simulation" "${apt[@]}" install -s --no-install-recommends \
        "${missing[@]}"; then
        cat "$simulation" >>"$install_log"
        return 1
    fi
    # apt's simulation: "Inst NAME (VERSION ...)" for each package new to the system.
    count=$(grep -cE '^Inst [^ ]+ \(' "$simulation" || true)
    local takes="a minute or so"
    [ "$count" -gt 250 ] && takes="a few minutes"
    if [ "$count" -gt 0 ]; then
        say "installing $(counted "$count" "new package"): $takes"
    else
        say "installing ${missing[*]} (no new package beyond them)"
    fi
    run_interruptibly --log "$install_log" "${apt[@]}" install -y --no-install-recommends \
        "${missing[@]}"
}
