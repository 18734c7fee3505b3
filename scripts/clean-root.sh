# Clean Debian roots for scripts/clean-debian: a root made from a base root for one run, a
# command run inside a root, a root's steps run one after another, and stopping what runs inside
# a root. Sourced, not run.
# shellcheck shell=bash

# This machine's apt source, which the roots use too: nothing about a mirror is written here.
HOST_APT_SOURCES=/etc/apt/sources.list.d/debian.sources

# Unpacks the base root at ROOT and gives it the apt source SOURCES (this machine's,
# HOST_APT_SOURCES, if none is named), this machine's CA bundle and npm settings, a host name it
# can resolve, a user with passwordless sudo (USER, unless root), and a fresh clone of the
# checkout CHECKOUT at its HEAD in the user's home, as $CLONE_FOLDER:
#   prepare_root TARBALL ROOT USER CHECKOUT [SOURCES]
# Called inside `if` or before `||`, where bash ignores set -e, it would go on past a failed
# command: run it as a command of its own (run_root does).
# Where the clone goes in the user's home: a path with a space in it, as many users' have, so
# that every script and build step is shown to work there.
CLONE_FOLDER="my projects/quorvane"

prepare_root() {
    local tarball=$1 root=$2 user=$3 checkout=$4 sources=${5:-$HOST_APT_SOURCES} home
    mkdir -p "$root"
    tar --numeric-owner -C "$root" -xf "$tarball"

    # mmdebstrap's own sources.list would name the mirror a second time.
    rm -f "$root/etc/apt/sources.list"
    cp "$sources" "$root/etc/apt/sources.list.d/debian.sources"
    {
        echo 'Acquire::Retries "5";'
        release_age_settings
    } >"$root/etc/apt/apt.conf.d/80clean-root"

    # sudo looks its own host name up; the root shares this machine's.
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
        "$(uname -n)" >"$root/etc/hosts"

    # The registries answer inside as outside: the same CA bundle and npm settings.
    if [ -f /etc/ssl/certs/ca-certificates.crt ]; then
        cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
    fi
    if command -v npm >/dev/null 2>&1; then
        local cafile registry
        cafile=$(npm config get cafile)
        registry=$(npm config get registry)
        {
            if [ -f "$cafile" ]; then
                mkdir -p "$root$(dirname "$cafile")"
                [ "$cafile" -ef /etc/ssl/certs/ca-certificates.crt ] ||
                    cp "$cafile" "$root$cafile"
                echo "cafile=$cafile"
            fi
            echo "registry=$registry"
            echo "fetch-retries=5"
        } >"$root/etc/npmrc"
    fi

    if [ "$user" = root ]; then
        home=/root
    else
        home=/home/$user
        chroot "$root" useradd --create-home --shell /bin/bash "$user"
        echo "$user ALL=(ALL) NOPASSWD:ALL" >"$root/etc/sudoers.d/$user"
        chmod 440 "$root/etc/sudoers.d/$user"
    fi
    mkdir -p "$root$home/$(dirname "$CLONE_FOLDER")"
    clone_checkout "$checkout" "$root$home/$CLONE_FOLDER"
    chown -R "$(awk -F: -v user="$user" '$1 == user { print $3 ":" $4 }' "$root/etc/passwd")" \
        "$root$home/$(dirname "$CLONE_FOLDER")"
}

# Prints what this machine's apt says about the age of the archive's Release files
# (Acquire::Check-Valid-Until, Acquire::Check-Date), as lines of apt.conf: whatever it says holds
# in the roots, and for the apt that makes their base roots, too.
release_age_settings() {
    apt-config dump | grep -E '^Acquire::Check-(Valid-Until|Date) ' || true
}

# Clones the checkout CHECKOUT at its HEAD into the new folder CLONE:  clone_checkout CHECKOUT CLONE
# git refuses, as root, a repository that another user owns ("dubious ownership"), as a user's
# checkout run with sudo is. This one is the checkout whose scripts root is running already:
# git is told it is safe, through a configuration of its own for this clone alone (a -c option
# would not reach the git that serves the clone).
clone_checkout() {
    local checkout=$1 clone=$2 config status=0
    config=$(mktemp)
    printf '[safe]\n\tdirectory = *\n' >"$config"
    GIT_CONFIG_GLOBAL=$config git clone --quiet --no-hardlinks --no-checkout "$checkout" "$clone" &&
        git -C "$clone" checkout --quiet --detach \
            "$(GIT_CONFIG_GLOBAL=$config git -C "$checkout" rev-parse HEAD)" || status=$?
    rm -f "$config"
    return "$status"
}

# Runs the shell command COMMAND in ROOT as USER, from the clone in the user's home, with a
# login's plain environment and no display, and this shell's CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL (how many build and test jobs; unset, the scripts inside use every
# core):  in_root ROOT USER COMMAND
# The root gets /proc, /sys, /dev (its own, with /dev/pts and /dev/shm) and /tmp in a mount
# namespace that ends with the command, so no mount outlives it or shows outside, and a network
# of its own (with_own_network), so that its X servers' sockets meet no others.
in_root() {
    # shellcheck disable=SC2016 # expanded by the inner shell
    with_own_network unshare --mount --propagation private bash -c \
        'source "$0" && enter_root "$@"' "${BASH_SOURCE[0]}" "$@"
}

# Runs COMMAND in a network namespace of its own, and so with abstract sockets of its own: the
# X servers it starts bind @/tmp/.X11-unix/XN there, and never take a display number from this
# machine's, or another root's, nor lose one to them. Its loopback is up; slirp4netns links it
# to the network outside (the archive's mirror, npm's registry), but not to this machine's
# loopback. COMMAND starts once the link is up, and slirp4netns ends with it. The status is
# COMMAND's, or 1 if no link could be made (slirp4netns's words are shown):
#   with_own_network COMMAND...
# It all happens in a mount namespace that ends with COMMAND, with a /proc of the PID namespace
# it runs in (a job's, start_job, numbers its processes otherwise than this machine's /proc), and
# a /dev/shm of its own, a tmpfs that holds the file the network namespace is mounted on and
# slirp4netns's FIFO, so that not even a SIGKILL leaves them behind. COMMAND sees both. Not a /tmp
# of its own: the checkout, and so this script, may be under /tmp, and a root's steps enter a
# /dev of the root's own.
with_own_network() {
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare --mount --propagation private bash -c \
        'source "${0%/*}/common.sh" && source "$0" && own_network "$@"' "${BASH_SOURCE[0]}" "$@"
}

# with_own_network's second half, inside the mount namespace.
own_network() {
    local link=/dev/shm/network status=0 slirp
    # unshare and slirp4netns find a namespace through /proc/PID: a /proc of this PID namespace.
    if ! mount -t proc proc /proc || ! mount -t tmpfs -o mode=0755 network /dev/shm ||
        ! mkdir "$link" || ! mkfifo "$link/up" || ! touch "$link/net" ||
        ! unshare --net="$link/net" ip link set lo up; then
        say "no network namespace for the root"
        return 1
    fi
    # slirp4netns writes to its ready descriptor, the FIFO, once it has configured the link; the
    # FIFO's end with no word means that it failed.
    slirp4netns --configure --mtu=65520 --disable-host-loopback --netns-type=path \
        --ready-fd=3 "$link/net" tap0 3>"$link/up" >"$link/log" 2>&1 &
    slirp=$!
    if read -r -n 1 _ <"$link/up"; then
        nsenter --net="$link/net" "$@" || status=$?
    else
        say "no network link for the root: $(tail -n 5 "$link/log")"
        status=1
    fi
    kill "$slirp" 2>/dev/null || true
    wait "$slirp" 2>/dev/null || true
    return "$status"
}

# in_root's second half, inside the mount namespace.
enter_root() {
    local root=$1 user=$2 command=$3 home=/home/$2 path=/usr/local/bin:/usr/bin:/bin
    if [ "$user" = root ]; then
        home=/root
        path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    fi
    # The root is made the mount namespace's own below (pivot_root), not a chroot: in a chroot
    # the kernel refuses a user namespace to a user, without which quorvane-headless makes no
    # PID namespace for its command and falls back to a subreaper, which promises less.
    mount --bind "$root" "$root"
    # A /dev of the root's own, not this machine's: nothing inside can remove or replace a
    # device of the machine's.
    mount -t tmpfs -o mode=0755,nosuid dev "$root/dev"
    mknod -m 666 "$root/dev/null" c 1 3
    mknod -m 666 "$root/dev/zero" c 1 5
    mknod -m 666 "$root/dev/full" c 1 7
    mknod -m 666 "$root/dev/random" c 1 8
    mknod -m 666 "$root/dev/urandom" c 1 9
    mknod -m 666 "$root/dev/tty" c 5 0
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s /proc/self/fd/0 "$root/dev/stdin"
    ln -s /proc/self/fd/1 "$root/dev/stdout"
    ln -s /proc/self/fd/2 "$root/dev/stderr"
    mkdir "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    mount -t proc proc "$root/proc"
    mount -t sysfs -o ro sysfs "$root/sys"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    local jobs=() variable
    for variable in CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL; do
        [ -z "${!variable:-}" ] || jobs+=("$variable=${!variable}")
    done
    cd "$root" || return 1
    pivot_root . .
    umount --lazy .
    exec runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
        SHELL=/bin/bash PATH="$path" "${jobs[@]}" bash -c "cd ~/'$CLONE_FOLDER' && $command" \
        </dev/null
}

# Makes ROOT from TARBALL for USER with the apt source SOURCES (prepare_root), then runs the
# steps STEP... in it one after another (in_root), each whether the last passed or not, so that
# a run shows all that passes; fails if any failed. Writes one line per step, "making the root"
# first, to the file RESULTS, and each step's output to LOGS-STEP.log (step_log); says each
# step's end with the name LABEL:
#   run_root LABEL ROOT USER TARBALL SOURCES RESULTS LOGS STEP...
# A line of RESULTS:  STEP<TAB>STATUS<TAB>SECONDS<TAB>PACKAGES INSTALLED
run_root() {
    local label=$1 root=$2 user=$3 tarball=$4 sources=$5 results=$6 logs=$7 command log before
    local started=$SECONDS status=0 failed=0
    shift 7
    log=$(step_log "$logs" "making the root")
    # shellcheck disable=SC2016 # expanded by the inner shell
    bash -euo pipefail -c 'source "$0"; prepare_root "$@"' "${BASH_SOURCE[0]}" \
        "$tarball" "$root" "$user" "$QUORVANE_ROOT" "$sources" >"$log" 2>&1 || status=$?
    printf '%s\t%s\t%s\t%s\n' "making the root" "$status" "$((SECONDS - started))" 0 >>"$results"
    if [ "$status" -ne 0 ]; then
        say "$label: making the root FAILED (its log: $log)"
        return 1
    fi
    for command in "$@"; do
        log=$(step_log "$logs" "$command")
        before=$(count_packages "$root")
        started=$SECONDS
        status=0
        in_root "$root" "$user" "$command" >"$log" 2>&1 || status=$?
        printf '%s\t%s\t%s\t%s\n' "$command" "$status" "$((SECONDS - started))" \
            "$(($(count_packages "$root") - before))" >>"$results"
        say "$label: $command $([ "$status" -eq 0 ] && echo passed || echo FAILED)" \
            "after $((SECONDS - started)) s"
        [ "$status" -eq 0 ] || failed=1
    done
    return "$failed"
}

# The log of the step STEP (a command, or "making the root") of the root whose logs are LOGS-*:
#   step_log LOGS STEP
step_log() {
    echo "$1-${2//[^a-z0-9]/-}.log"
}

# Starts COMMAND... in the background, in a PID namespace of its own, and leaves its process ID
# in $!. The kernel ends every process in a PID namespace when its first one ends; that one
# ends with unshare (--kill-child), and unshare with this shell (setpriv --pdeathsig): so nothing
# that COMMAND starts, in a root or not, outlives this shell, even when SIGKILL ends it. Each job
# is a process group of its own, which a Ctrl-C at the terminal does not reach: this shell
# stops its jobs itself (stop_jobs).
start_job() {
    set -m
    setpriv --pdeathsig KILL unshare --pid --fork --kill-child "$@" </dev/null &
    set +m
}

# Stops the jobs PID... (start_job) and waits until nothing of them is left: SIGKILL to each
# one's unshare, whose end ends the first process of the job's PID namespace (--kill-child), and
# with it every other there. unshare ends at once, the first process only once the kernel has
# ended all the others: those are waited for (STOP_GRACE seconds at most; ended, one may stay a
# zombie until this machine's init reaps it).
stop_jobs() {
    local job first firsts=()
    for job in "$@"; do
        first=
        read -r first _ <"/proc/$job/task/$job/children" 2>/dev/null || true
        [ -z "$first" ] || firsts+=("$first")
        kill -s KILL "$job" 2>/dev/null || true
    done
    for job in "$@"; do
        wait "$job" 2>/dev/null || true
    done
    for first in "${firsts[@]}"; do
        wait_until "$STOP_GRACE" ended_or_zombie "$first" ||
            say "the processes of a job are still ending (the first of them: $first)"
    done
}
# Whether the process PID has ended, as a zombie or reaped:  ended_or_zombie PID
ended_or_zombie() {
    local stat
    read -r stat <"/proc/$1/stat" 2>/dev/null || return 0
    [[ ${stat##*) } == Z* ]]
}

# Prints the number of packages installed in ROOT.
count_packages() {
    # shellcheck disable=SC2016 # dpkg-query's own field syntax
    chroot "$1" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii'
}

# Stops every process whose root directory is one of ROOT... (found through /proc/PID/root),
# by its PID (end_process): what a run that ended without its jobs' namespaces left there.
stop_root_processes() {
    local pid root pids=()
    for pid in /proc/[0-9]*; do
        for root in "$@"; do
            if [ -d "$root" ] && [ "$pid/root" -ef "$root" ]; then
                pids+=("${pid#/proc/}")
            fi
        done
    done
    [ ${#pids[@]} -eq 0 ] || end_process "${pids[@]}"
}
