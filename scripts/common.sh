# Shared by the scripts beside it: where the project is, and installing what it needs.
# Sourced, not run.
# shellcheck shell=bash

QUORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export QUORVANE_ROOT
# Builds and test runs use every core, unless the caller's environment says how many jobs.
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$CMAKE_BUILD_PARALLEL_LEVEL}
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

# Debian and Ubuntu package names.
BUILD_PACKAGES=(cmake make g++ freeglut3-dev libgl-dev libx11-dev libpng-dev libgl1-mesa-dri xvfb)
# clang leaves its sanitizer runtime (libclang-rt-14-dev) a mere recommendation, and the
# sanitizers name code through llvm-symbolizer (llvm-14). The desktop tests run the program under
# openbox, and under mutter as a Wayland session with XWayland and a D-Bus of its own, under
# sway, and under labwc where the release has it (Debian 13 does, 12 not). node checks the
# JavaScript's syntax.
TEST_PACKAGES=(libgtest-dev openbox mutter xwayland dbus sway ?labwc clang libclang-rt-14-dev
    llvm-14 clang-tidy clang-format shellcheck nodejs)
# scripts/clean-debian: making a clean Debian root.
CLEAN_ROOT_PACKAGES=(debootstrap)
export BUILD_PACKAGES TEST_PACKAGES CLEAN_ROOT_PACKAGES

# The `release` preset's folder: the program, its tools and the benchmark, optimised.
RELEASE_BUILD=$QUORVANE_ROOT/build/release
export RELEASE_BUILD

say() { echo "quorvane: $*" >&2; }

# If the arguments ask for help (--help or -h, before any --), prints the calling script's
# opening comment, which is its usage, and exits 0 before anything is changed:
#   handle_help "$@"
handle_help() {
    local argument
    for argument in "$@"; do
        case $argument in
            --) return 0 ;;
            --help | -h)
                sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
                exit 0
                ;;
        esac
    done
}

# A script that works in steps names each with `step`, and ends through `end_steps` on EXIT:
#   trap 'end_steps $?' EXIT
# so that a failure ends with one line naming the step that failed.
current_step=
step() {
    current_step=$1
    say "$1"
}
end_steps() {
    local status=$1
    if [ "$status" -ne 0 ] && [ -n "$current_step" ]; then
        say "failed: $current_step"
    fi
    exit "$status"
}

# Builds the `release` preset, quietly unless it fails.
build_release() {
    cmake --workflow --preset release >/dev/null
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

# Installs those of the named packages that are missing, with apt-get and without recommended
# packages: as root directly, otherwise through sudo. apt's output goes to a log shown only if
# it fails; downloads are retried, and the dpkg lock of another install is waited for. On a
# system without apt, names what to install and stops.
ensure_packages() {
    local missing=() package
    if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
        say "this is not a Debian or Ubuntu system, so nothing is installed for you."
        say "install these (or your system's equivalents) and build by hand, as README.md shows:"
        say "  $*"
        exit 1
    fi
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
        say "missing packages, and no sudo to install them with: ${missing[*]}"
        exit 1
    fi
    local apt=(as_root env DEBIAN_FRONTEND=noninteractive apt-get -o Acquire::Retries=3
        -o DPkg::Lock::Timeout=600) log count
    log=$(mktemp)
    say "missing: ${missing[*]}; reading the package lists"
    if "${apt[@]}" update >"$log" 2>&1; then
        # apt's simulation: "Inst NAME (VERSION ...)" for each package new to the system.
        count=$("${apt[@]}" install -s --no-install-recommends "${missing[@]}" 2>/dev/null |
            grep -cE '^Inst [^ ]+ \(' || true)
        local takes="a minute or so"
        [ "${count:-0}" -gt 250 ] && takes="a few minutes"
        say "installing ${count:-those} packages with what they need: $takes"
        if "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
            rm -f "$log"
            return 0
        fi
    fi
    tail -n 20 "$log" >&2
    if grep -qE "$DOWNLOAD_FAILURES" "$log"; then
        say "a download failed (apt's last lines are above): try again in a while"
    fi
    rm -f "$log"
    say "could not install: ${missing[*]}"
    exit 1
}
