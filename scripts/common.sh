# Shared by the scripts beside it: where the project is, and installing what it needs.
# Sourced, not run.

QUORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# Debian and Ubuntu package names.
BUILD_PACKAGES=(cmake make g++ freeglut3-dev libgl-dev libx11-dev libpng-dev libgl1-mesa-dri)
TEST_PACKAGES=(libgtest-dev xvfb clang clang-tidy clang-format)

say() { echo "quorvane: $*" >&2; }

# Installs those of the named packages that are missing, with apt-get: as root directly,
# otherwise through sudo. On a system without apt, names what to install and stops. A first
# argument --no-install-recommends leaves out what the packages only recommend.
ensure_packages() {
    local missing=() package apt_options=(-y -qq)
    if [ "${1:-}" = --no-install-recommends ]; then
        apt_options+=("$1")
        shift
    fi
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
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            say "missing packages, and no sudo to install them with: ${missing[*]}"
            exit 1
        fi
        sudo=(sudo)
    fi
    say "installing ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install "${apt_options[@]}" "${missing[@]}" >/dev/null
}

# Configures and builds the tree in $1 with the CMake options that follow.
build_in() {
    local directory=$1
    shift
    cmake -S "$QUORVANE_ROOT" -B "$directory" "$@" >/dev/null
    cmake --build "$directory" --parallel "$JOBS"
}
