# Clean Debian 12 roots for scripts/clean-debian: the base root that debootstrap makes, a root
# made from it for one run, a command run inside a root, and stopping what runs inside one.
# Sourced, not run.
# shellcheck shell=bash

# What a newcomer's stock Debian 12 has before they start: the minimal base, and the three
# packages that fetching the project and running its scripts as a user take.
CLEAN_ROOT_SUITE=bookworm
CLEAN_ROOT_INCLUDE=git,ca-certificates,sudo
# This machine's apt source, which the roots use too: nothing about a mirror is written here.
HOST_APT_SOURCES=/etc/apt/sources.list.d/debian.sources

# Prints the URI and the keyring (Signed-By) of the first deb stanza in HOST_APT_SOURCES that
# serves CLEAN_ROOT_SUITE, on one line.
host_apt_source() {
    awk -v suite="$CLEAN_ROOT_SUITE" '
        function stanza_end() {
            if (!found && types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ")) {
                split(uris, uri, " ")
                print uri[1], keyring
                found = 1
            }
            types = uris = suites = keyring = ""
        }
        /^[ \t]*$/ { stanza_end(); next }
        /^#/ { next }
        /^Types:/ { types = $0; sub(/^Types:[ \t]*/, "", types) }
        /^URIs:/ { uris = $0; sub(/^URIs:[ \t]*/, "", uris) }
        /^Suites:/ { suites = $0; sub(/^Suites:[ \t]*/, "", suites) }
        /^Signed-By:/ { keyring = $0; sub(/^Signed-By:[ \t]*/, "", keyring) }
        END { stanza_end() }
    ' "$HOST_APT_SOURCES"
}

# Makes the base root with debootstrap (two attempts, since a download can fail) and packs it as
# the tarball TARBALL:  make_base_root TARBALL MIRROR KEYRING SCRATCH LOG
# debootstrap mounts /proc and /sys inside the root it makes: it runs in a mount namespace of
# its own, so that those mounts end with it whatever happens.
make_base_root() {
    local tarball=$1 mirror=$2 keyring=$3 scratch=$4 log=$5 attempt
    for attempt in 1 2; do
        rm -rf "$scratch"
        mkdir -p "$scratch"
        echo "debootstrap, attempt $attempt" >>"$log"
        if unshare --mount --propagation private \
            debootstrap --variant=minbase --include="$CLEAN_ROOT_INCLUDE" --keyring="$keyring" \
            "$CLEAN_ROOT_SUITE" "$scratch" "$mirror" >>"$log" 2>&1; then
            # The packages debootstrap fetched are installed already: not worth keeping.
            rm -f "$scratch"/var/cache/apt/archives/*.deb
            # Another run may be packing the same base root: each packs its own, and the last
            # one's replaces the other's whole.
            tar --numeric-owner -C "$scratch" -cf "$tarball.$$.partial" . &&
                mv "$tarball.$$.partial" "$tarball"
            local status=$?
            rm -rf "$scratch"
            return "$status"
        fi
    done
    return 1
}

# Unpacks the base root at ROOT and gives it this machine's apt source, CA bundle and npm
# settings, a host name it can resolve, a user with passwordless sudo (USER, unless root), and
# a fresh clone of the checkout CHECKOUT at its HEAD in the user's home, as $CLONE_FOLDER:
#   prepare_root TARBALL ROOT USER CHECKOUT
# Where the clone goes in the user's home: a path with a space in it, as many users' have, so
# that every script and build step is shown to work there.
CLONE_FOLDER="my projects/quorvane"

prepare_root() {
    local tarball=$1 root=$2 user=$3 checkout=$4 home
    mkdir -p "$root"
    tar --numeric-owner -C "$root" -xf "$tarball"

    # debootstrap's own sources.list would name the mirror a second time.
    rm -f "$root/etc/apt/sources.list"
    cp "$HOST_APT_SOURCES" "$root/etc/apt/sources.list.d/"
    {
        echo 'Acquire::Retries "5";'
        # Whatever this machine says about the age of the archive's Release files holds inside.
        apt-config dump | grep -E '^Acquire::Check-(Valid-Until|Date) ' || true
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
    git clone --quiet --no-hardlinks --no-checkout "$checkout" "$root$home/$CLONE_FOLDER"
    git -C "$root$home/$CLONE_FOLDER" checkout --quiet --detach \
        "$(git -C "$checkout" rev-parse HEAD)"
    chroot "$root" chown -R "$user:" "$home/$(dirname "$CLONE_FOLDER")"
}

# Runs the shell command COMMAND in ROOT as USER, from the clone in the user's home, with a
# login's plain environment and no display:  in_root ROOT USER COMMAND
# The root gets /proc, /sys, /dev (its own, with /dev/pts and /dev/shm) and /tmp in a mount
# namespace that ends with the command, so no mount outlives it or shows outside.
in_root() {
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare --mount --propagation private bash -c 'source "$0" && enter_root "$@"' \
        "${BASH_SOURCE[0]}" "$@"
}

# in_root's second half, inside the mount namespace.
enter_root() {
    local root=$1 user=$2 command=$3 home=/home/$2 path=/usr/local/bin:/usr/bin:/bin
    if [ "$user" = root ]; then
        home=/root
        path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    fi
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
    exec chroot "$root" runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
        SHELL=/bin/bash PATH="$path" bash -c "cd ~/'$CLONE_FOLDER' && $command" </dev/null
}

# Prints the number of packages installed in ROOT.
count_packages() {
    # shellcheck disable=SC2016 # dpkg-query's own field syntax
    chroot "$1" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii'
}

# Stops every process whose root directory is one of ROOT... (found through /proc/PID/root),
# by its PID: SIGTERM, then SIGKILL to those still there after five seconds.
stop_root_processes() {
    local signal pid root pids alive
    for signal in TERM KILL; do
        pids=()
        for pid in /proc/[0-9]*; do
            for root in "$@"; do
                if [ -d "$root" ] && [ "$pid/root" -ef "$root" ]; then
                    pids+=("${pid#/proc/}")
                fi
            done
        done
        [ ${#pids[@]} -eq 0 ] && return 0
        kill -s "$signal" "${pids[@]}" 2>/dev/null || true
        for _ in $(seq 50); do
            alive=0
            for pid in "${pids[@]}"; do
                [ -e "/proc/$pid" ] && alive=1
            done
            [ "$alive" -eq 0 ] && return 0
            sleep 0.1
        done
    done
}
