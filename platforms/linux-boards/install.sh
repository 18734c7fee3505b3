# What scripts/linux-board installs for the boards, and asking before it changes the machine:
# apt's simulation, in a folder of its own, of adding the boards' architectures and installing
# their packages; then, once allowed, the real thing. Sourced by scripts/linux-board after
# scripts/common.sh, not run (scripts/linux-board says why).
# shellcheck shell=bash

# Debian package names. Each board's come from the machine's own Debian, as a second
# (multiarch) architecture: freeglut3-dev:ARCH brings the board's freeglut and OpenGL to link
# with, libgl1-mesa-dri:ARCH the board's Mesa, whose software renderers draw under emulation;
# libgtest-dev:ARCH, libx11-dev:ARCH and libpng-dev:ARCH what the board's build of the tests
# and of what they share needs. Sets board_packages to those of the board whose settings are
# loaded.
board_packages=()
set_board_packages() {
    board_packages=("g++-$BOARD_TRIPLET" "freeglut3-dev:$BOARD_ARCH" "libgl1-mesa-dri:$BOARD_ARCH"
        "libgtest-dev:$BOARD_ARCH" "libx11-dev:$BOARD_ARCH" "libpng-dev:$BOARD_ARCH")
}
# For every board: qemu-user runs their programs here; netpbm turns the first frames into plain
# pixels to compare.
BOARDS_COMMON_PACKAGES=(qemu-user netpbm)

# Runs apt-get or apt-cache ($1) for the simulation: its package lists and cache in the folder
# $plan, for this machine's architectures and those in plan_architectures. apt's own sandbox
# user could not write there, so apt fetches as the caller.
plan=
plan_architectures=()
planning_apt() {
    local tool=$1 options=(-o "Dir::State::Lists=$plan/lists" -o "Dir::Cache=$plan/cache"
        -o "APT::Sandbox::User=$(id -un)" -o "APT::Architectures::=$(dpkg --print-architecture)")
    local architecture
    for architecture in "${plan_architectures[@]}"; do
        options+=(-o "APT::Architectures::=$architecture")
    done
    shift
    "$tool" -q "${options[@]}" "$@"
}

# Prints those of the packages $@ that are not installed.
missing_packages() {
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'
        then
            echo "$package"
        fi
    done
}

# Reads the package lists of this machine's architectures and of the boards' into the
# private folder $plan, starting from the machine's own lists: nothing of the machine's changes.
read_planned_lists() {
    mapfile -t plan_architectures < <(dpkg --print-foreign-architectures)
    plan_architectures+=("$@")
    mkdir -p "$plan/lists/partial" "$plan/cache"
    find /var/lib/apt/lists -maxdepth 1 -type f -name '*_*' -exec cp -t "$plan/lists" {} +
    if ! planning_apt apt-get update >"$plan/update.log" 2>&1; then
        tail -n 20 "$plan/update.log" >&2
        say "could not read the package lists (apt's last lines are above)"
        return 1
    fi
}

# Says whether this machine's archive offers the board's packages, for a board whose
# settings are loaded.
board_offered() {
    local package
    set_board_packages
    for package in "${board_packages[@]}"; do
        planning_apt apt-cache policy "$package" 2>/dev/null | sed -n 's/^ *Candidate: //p' |
            grep -qv '(none)' || return 1
    done
}


# Says, from the simulation $1, what installing would do beyond adding the architectures
# $2 (a list, maybe empty), and whether that needs asking: it does if it adds an
# architecture, upgrades or removes an installed package. Prints "ask" or "go".
describe_changes() {
    local simulation=$1 architectures=$2 added upgraded removed
    added=$(sed -n 's/^Inst \([^ ]*\) (.*/\1/p' <<<"$simulation")
    upgraded=$(sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\] (\([^ ]*\) .*/\1 \2 -> \3/p' \
        <<<"$simulation")
    removed=$(sed -n 's/^Remv \([^ ]*\).*/\1/p' <<<"$simulation")
    if [ -z "$architectures" ] && [ -z "$upgraded" ] && [ -z "$removed" ]; then
        echo go
        return 0
    fi
    say "this changes the machine (platforms/linux-boards/README.md tells how to undo it):"
    [ -z "$architectures" ] || say "- dpkg --add-architecture for: $architectures"
    if [ -n "$added" ]; then
        say "- apt installs $(wc -l <<<"$added") new packages:"
        fmt -w 96 <<<"$(paste -sd ' ' <<<"$added")" | sed 's/^/    /' >&2
    fi
    if [ -n "$upgraded" ]; then
        say "- apt upgrades $(wc -l <<<"$upgraded") installed packages, to the version of" \
            "the boards' packages that share their files:"
        # shellcheck disable=SC2001 # indents each line
        sed 's/^/    /' <<<"$upgraded" >&2
    fi
    if [ -n "$removed" ]; then
        say "- apt removes $(wc -l <<<"$removed") installed packages:"
        fmt -w 96 <<<"$(paste -sd ' ' <<<"$removed")" | sed 's/^/    /' >&2
    fi
    echo ask
}

# Asks whether to go ahead with the changes said above: CI=true says yes unasked, as CI and
# the clean roots set it; otherwise only a yes typed on the terminal does. Ends the script with
# status 1, having changed nothing, on anything else.
# shellcheck disable=SC2034 # current_step is end_steps's (scripts/common.sh): none failed
agree_to_changes() {
    local answer=
    if [ "${CI:-}" = true ]; then
        say "CI=true: going ahead"
        return 0
    fi
    if [ ! -t 0 ]; then
        current_step=
        say "no terminal to ask on, and CI is not true: nothing was changed. Run it on a" \
            "terminal to be asked, or with CI=true to go ahead unasked."
        exit 1
    fi
    read -r -p "quorvane: go ahead? [y/N] " answer || true
    case $answer in
        y | Y | yes | Yes) ;;
        *)
            current_step=
            say "nothing was changed"
            exit 1
            ;;
    esac
}

# Installs, once for all, what the boards $@ need, asking first where that changes more than
# new packages. Sets offered_boards to those whose packages this machine's archive offers,
# and says why each other one cannot run here. The private lists go in the folder $plan.
offered_boards=()
install_for_boards() {
    local board wanted=("${BUILD_PACKAGES[@]}" "${BOARDS_COMMON_PACKAGES[@]}") missing=()
    local architectures=() known architecture
    offered_boards=()
    command -v apt-get >/dev/null 2>&1 || ensure_packages "${wanted[@]}" # says what, and ends
    # The boards' settings ask dpkg-architecture (load_board), of dpkg-dev (in build-essential).
    command -v dpkg-architecture >/dev/null 2>&1 || ensure_packages dpkg-dev
    known=" $(dpkg --print-architecture) $(dpkg --print-foreign-architectures | paste -sd ' ') "
    for board in "$@"; do
        load_board "$board"
        [[ $known == *" $BOARD_ARCH "* ]] || architectures+=("$BOARD_ARCH")
        set_board_packages
        mapfile -t -O "${#missing[@]}" missing < <(missing_packages "${board_packages[@]}")
    done
    mapfile -t -O "${#missing[@]}" missing < <(missing_packages "${wanted[@]}")
    if [ ${#missing[@]} -eq 0 ] && [ ${#architectures[@]} -eq 0 ]; then
        offered_boards=("$@")
        return 0
    fi

    say "asking apt what the boards need (in a folder of its own: nothing changes yet)"
    read_planned_lists "${architectures[@]}"
    architectures=()
    for board in "$@"; do
        load_board "$board"
        if ! board_offered; then
            say "$board cannot be checked on this machine:" \
                "${BOARD_MISSING:-its archive offers not all of ${board_packages[*]}}"
            continue
        fi
        offered_boards+=("$board")
        [[ $known == *" $BOARD_ARCH "* ]] || architectures+=("$BOARD_ARCH")
        wanted+=("${board_packages[@]}")
    done
    mapfile -t missing < <(missing_packages "${wanted[@]}")
    [ ${#missing[@]} -ne 0 ] || return 0

    local simulation
    if ! simulation=$(planning_apt apt-get -s install --no-install-recommends "${missing[@]}" 2>&1); then
        tail -n 20 <<<"$simulation" >&2
        say "apt cannot install them: ${missing[*]}"
        return 1
    fi
    simulation=$(grep -E '^(Inst|Remv) ' <<<"$simulation" || true)
    if [ "$(describe_changes "$simulation" "${architectures[*]}")" = ask ]; then
        agree_to_changes
    fi
    for architecture in "${architectures[@]}"; do
        say "adding $architecture as a second architecture: dpkg --add-architecture $architecture"
        as_root dpkg --add-architecture "$architecture"
    done
    ensure_packages "${wanted[@]}"
}
