# The steps of scripts/package: the checks it makes of a built Debian package, each with
# Debian's own tools, each saying on standard error what it found and failing if the package
# falls short; and, for --check, the machine-wide lock, the install, and the purge that undoes
# it however the script ends. Sourced after common.sh, not run.
# shellcheck shell=bash

# The packages that own the libraries the ELF file FILE needs (its NEEDED entries, found as the
# dynamic linker finds them), one a line, sorted; a library no package owns is said, and fails:
#   library_packages FILE
library_packages() {
    local soname path package status=0
    while read -r soname; do
        # ldconfig is in sbin, which a user's PATH may lack; its cache anyone may read.
        path=$(PATH=$PATH:/usr/sbin:/sbin ldconfig -p |
            awk -v name="$soname" '$1 == name { print $NF; exit }')
        if [ -z "$path" ]; then
            say "$1 needs $soname, which the dynamic linker does not find"
            status=1
            continue
        fi
        # With /usr merged, dpkg may know /usr/lib/X as /lib/X, or the other way round.
        package=$(dpkg-query -S "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path" \
            2>/dev/null | sed -n '1s/:.*//p')
        if [ -z "$package" ]; then
            say "$1 needs $soname ($path), which no package owns"
            status=1
            continue
        fi
        echo "${package%%,*}"
    done < <(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    return "$status"
}

# Whether the package DEB depends on the package of every library its /usr/bin/quorvane links,
# as dpkg-shlibdeps (${shlibs:Depends}) makes it do: a package made without its computed
# dependencies installs where the libraries happen to be there already, and breaks elsewhere.
#   check_depends DEB
check_depends() {
    local deb=$1 unpacked depends owners package missing=()
    unpacked=$(mktemp -d)
    dpkg-deb -x "$deb" "$unpacked"
    owners=$(library_packages "$unpacked/usr/bin/quorvane") || owners=
    rm -rf "$unpacked"
    if [ -z "$owners" ]; then
        say "${deb##*/}: could not find the packages of what usr/bin/quorvane links"
        return 1
    fi
    # Each alternative of each dependency, as a name alone.
    depends=" $(dpkg-deb -f "$deb" Depends | sed -E 's/\([^)]*\)//g; s/:[a-z0-9]+//g; s/[,|]/ /g') "
    while read -r package; do
        [[ $depends == *" $package "* ]] || missing+=("$package")
    done <<<"$owners"
    if [ ${#missing[@]} -ne 0 ]; then
        say "${deb##*/} does not depend on ${missing[*]}, whose libraries usr/bin/quorvane" \
            "links (its Depends: \"$(dpkg-deb -f "$deb" Depends)\")"
        return 1
    fi
}

# Whether the package DEB's /usr/bin/quorvane has every hardening feature hardening-check looks
# for: PIE, stack protector, fortified functions, read-only relocations, immediate binding, and
# the processor's control flow protection where it can be had. x86's (the IBT and SHSTK note)
# a program gets only where every object linked into it has the note: Debian 12's and 13's
# crti.o have none, so no program there has it (/usr/bin/ls neither), and the line is not asked
# for there. Branch protection (Debian 13's hardening-check) is AArch64's, not asked for
# elsewhere. Stack clash protection it reports as "unknown" for a program with no large stack
# frame, which is no failure.
#   check_hardening DEB
check_hardening() {
    local deb=$1 unpacked options=() status=0 help
    if ! readelf -n "$(g++ -print-file-name=crti.o)" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'
    then
        options+=(--nocfprotection)
        say "hardening-check: control flow protection not asked for: this C library's crti.o" \
            "has no IBT and SHSTK note, and so no program linked with it can have one"
    fi
    # Read whole: hardening-check --help ends with status 1.
    help=$(hardening-check --help 2>&1 || true)
    if [ "$(dpkg-architecture -qDEB_HOST_ARCH)" != arm64 ] &&
        grep -q -- --nobranchprotection <<<"$help"; then
        options+=(--nobranchprotection)
        say "hardening-check: branch protection not asked for: it is AArch64's"
    fi
    unpacked=$(mktemp -d)
    dpkg-deb -x "$deb" "$unpacked"
    hardening-check "${options[@]}" "$unpacked/usr/bin/quorvane" >&2 || status=$?
    rm -rf "$unpacked"
    if [ "$status" -ne 0 ]; then
        say "${deb##*/}: hardening-check found a feature missing in usr/bin/quorvane"
        return 1
    fi
}

# Whether lintian, with every tag shown (-I -E --pedantic), finds in the packages that CHANGES
# lists no error, no warning, no hardening tag and no unneeded section; what it says is shown:
#   check_lintian CHANGES
check_lintian() {
    local said status=0 temporary
    # lintian leaves the databases it reads the ELF files into (mldbm-elf-*) in TMPDIR: one of
    # its own, among the scratch files that scripts/package removes however it ends.
    temporary=$(mktemp -d)
    scratch+=("$temporary")
    said=$(TMPDIR=$temporary lintian -I -E --pedantic --fail-on error,warning "$1" 2>&1) ||
        status=$?
    said=$(grep -v 'running with root privileges' <<<"$said" || true)
    [ -z "$said" ] || echo "$said" >&2
    if [ "$status" -ne 0 ]; then
        say "lintian found errors or warnings in the packages of ${1##*/}"
        return 1
    fi
    if grep -qE ' (hardening-[a-z-]+|binary-has-unneeded-section)( |$)' <<<"$said"; then
        say "lintian found a hardening feature missing or an unneeded section"
        return 1
    fi
}

# Where apt's and dpkg's output goes (scripts/package sets its log; /dev/null until then).
LOG=${LOG:-/dev/null}
# Commands run as root, directly or through sudo (commands, not the function as_root:
# run_interruptibly runs each as a process of its own); apt-get among them.
root=()
[ "$(id -u)" -eq 0 ] || root=(sudo)
apt_get=("${root[@]}" "${APT_GET[@]}")

# Takes the lock LOCK (a file or folder that is there already) for as long as the script runs,
# waiting at most SECONDS for another holder to let it go, and saying so while it waits; fails
# with a line of its own if the time runs out. flock runs as a command of its own, so that a
# signal ends the wait at once; the lock stays with this shell, which holds the same open file.
#   hold_machine_lock LOCK SECONDS WHO
# (WHO: what holds such a lock, for the lines said.)
hold_machine_lock() {
    local lock=$1 seconds=$2 who=$3
    exec {held_lock}<"$lock"
    flock --nonblock "$held_lock" && return 0
    say "$who holds $lock: waiting for it to end (at most $seconds s)"
    if ! run_interruptibly flock --timeout "$seconds" "$held_lock"; then
        say "$who did not end in $seconds s: try again when it has"
        return 1
    fi
}

# Whether dpkg knows nothing of quorvane (package_state), not even a half install or its
# configuration left behind.
package_absent() {
    local state
    state=$(package_state quorvane)
    [ -z "$state" ] || ! grep -qv ' not-installed$' <<<"$state"
}

# Installs the package DEB with apt-get, as the check's own: from the moment it starts, the
# script's end purges it (purge_what_we_installed, which the caller gives to at_exit). A signal
# ends the install at once, as in ensure_packages.
installed_by_us=0
install_package() {
    installed_by_us=1
    if ! run_interruptibly --log "$LOG" "${apt_get[@]}" install -y --no-install-recommends "$1"
    then
        tail -n 20 "$LOG" >&2
        say "apt-get could not install ${1##*/}"
        return 1
    fi
}

# Runs dpkg as root with the arguments given, its output appended to the log and left in
# dpkg_said. While another dpkg holds the database's lock (the one the stopped apt-get started,
# still ending), it tries again every second, for at most two minutes.
dpkg_said=
dpkg_when_unlocked() {
    local tries
    for tries in $(seq 120); do
        if dpkg_said=$("${root[@]}" dpkg "$@" 2>&1); then
            echo "$dpkg_said" >>"$LOG"
            return 0
        fi
        echo "$dpkg_said" >>"$LOG"
        grep -q 'lock' <<<"$dpkg_said" && [ "$tries" -lt 120 ] || return 1
        sleep 1
    done
}

# Purges the package install_package installed, if it did: first dpkg --configure -a finishes
# what dpkg left half done where the install was stopped in the middle (waiting for the dpkg
# still ending, if there is one). A package dpkg was stopped unpacking is one dpkg wants
# reinstalled before anything else, which apt-get will not purge: dpkg purges that one itself,
# told to. Run by at_exit however the script ends, and by the check itself; its words go to
# standard error, apt's and dpkg's to the log.
purge_what_we_installed() {
    [ "$installed_by_us" -eq 1 ] || return 0
    say "purging the quorvane package this check installed"
    if ! dpkg_when_unlocked --configure -a; then
        say "dpkg --configure -a failed: $(tail -n 1 <<<"$dpkg_said")"
    elif [ -n "$dpkg_said" ]; then
        say "dpkg had been stopped half-way: dpkg --configure -a finished its work"
    fi
    if ! "${apt_get[@]}" purge -y quorvane >>"$LOG" 2>&1; then
        say "apt-get could not purge it (dpkg's state: $(package_state quorvane)): purging it" \
            "with dpkg --purge --force-remove-reinstreq, as a package dpkg was stopped unpacking" \
            "needs"
        if ! dpkg_when_unlocked --purge --force-remove-reinstreq quorvane; then
            tail -n 20 "$LOG" >&2
            say "could not purge it: sudo dpkg --purge --force-remove-reinstreq quorvane"
            return 1
        fi
    fi
    installed_by_us=0
    say "purged it: dpkg's state of quorvane is now \"$(package_state quorvane)\""
}
