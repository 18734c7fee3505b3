# The base roots of scripts/clean-debian: which Debian release an archive suite names, the
# minimal root that mmdebstrap makes of it, the cache that keeps it packed for a week, and what
# a killed run leaves behind. Sourced, not run.
# shellcheck shell=bash

# What a newcomer's stock Debian has before they start: the minimal base, and the three
# packages that fetching the project and running its scripts as a user take.
CLEAN_ROOT_INCLUDE=git,ca-certificates,sudo
# Where each run makes its roots, in a folder of its own named $CLEAN_ROOT_WORK.XXXXXX, which
# holds a file `lock` locked for as long as the run lives.
CLEAN_ROOT_WORK=/var/tmp/quorvane-clean-debian

# Prints the URI, the keyring (Signed-By) and the suite of the first deb stanza in
# HOST_APT_SOURCES (clean-root.sh) that serves a release itself (a suite such as bookworm or stable, not
# bookworm-updates or bookworm-security), on one line.
host_apt_source() {
    awk '
        function stanza_end(   n, suite, i) {
            if (!found && types ~ /(^| )deb( |$)/ && keyring != "") {
                n = split(suites, suite, " ")
                for (i = 1; i <= n && !found; i++) {
                    if (suite[i] !~ /-/) {
                        split(uris, uri, " ")
                        print uri[1], keyring, suite[i]
                        found = 1
                    }
                }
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

# Prints the codename and the version of the release that the suite SUITE (stable, testing,
# trixie ...) names in the archive at MIRROR, from its InRelease file, once gpgv has checked its
# signature against KEYRING (testing has no version: it prints "testing"). Returns 75 if the
# download failed, 1 for any other failure:  release_of SUITE MIRROR KEYRING
release_of() {
    local suite=$1 mirror=$2 keyring=$3 signed output text codename version
    if [[ ! $suite =~ ^[a-z][a-z0-9-]*$ ]]; then
        say "no such release: $suite (a suite or codename, such as stable, testing or trixie)"
        return 1
    fi
    signed=$(mktemp)
    if ! output=$(/usr/lib/apt/apt-helper download-file "$mirror/dists/$suite/InRelease" \
        "$signed" 2>&1); then
        rm -f "$signed"
        if [[ $output == *"404"* ]]; then
            say "the archive at $mirror has no suite $suite"
            return 1
        fi
        say "a download failed: $mirror/dists/$suite/InRelease: $(tail -n 1 <<<"$output")"
        return 75
    fi
    # Only the signed text counts: gpgv prints it, and nothing around it.
    if ! text=$(gpgv --keyring "$keyring" --output - "$signed" 2>/dev/null); then
        rm -f "$signed"
        say "the archive's InRelease for $suite has no good signature by a key in $keyring"
        return 1
    fi
    rm -f "$signed"
    codename=$(sed -n 's/^Codename: *//p' <<<"$text")
    version=$(sed -n 's/^Version: *//p' <<<"$text")
    if [[ ! $codename =~ ^[a-z][a-z0-9]*$ ]]; then
        say "the archive's InRelease for $suite names no codename"
        return 1
    fi
    echo "$codename" "${version:-$(sed -n 's/^Suite: *//p' <<<"$text")}"
}

# Prints the apt source of the release CODENAME: HOST_APT_SOURCES with every suite of the
# machine's own release HOST_SUITE (HOST_SUITE, HOST_SUITE-updates, HOST_SUITE-security) made
# the same suite of CODENAME:  release_sources HOST_SUITE CODENAME
release_sources() {
    awk -v from="$1" -v to="$2" '
        /^Suites:/ {
            line = "Suites:"
            for (i = 2; i <= NF; i++) {
                suite = $i
                if (suite == from || index(suite, from "-") == 1) {
                    suite = to substr(suite, length(from) + 1)
                }
                line = line " " suite
            }
            print line
            next
        }
        { print }
    ' "$HOST_APT_SOURCES"
}

# Makes the base root of the release CODENAME with mmdebstrap and packs it as TARBALL, with its
# checksum beside it, TARBALL.sha256; each is written whole under a partial name with ID (the
# running scripts/clean-debian's process ID) in it, TARBALL.ID.partial, and then renamed, so that
# a pack stopped half-way leaves no file under the cache's names, and another run packing the same
# root replaces each file whole:
#   make_base_root TARBALL CODENAME MIRROR KEYRING SCRATCH LOG ID
# apt, run by mmdebstrap, fetches the archive at MIRROR, retrying a failed download, and takes
# it only if its InRelease has a good signature by a key in KEYRING: signed-by names the one
# keyring apt may use, and check/signed-by is skipped, since it would add the keyring that
# mmdebstrap guesses from the suite's name. mmdebstrap works in a mount and a PID namespace of
# its own, on a root in the folder SCRATCH that it removes when it ends (and that a killed run's
# leftovers take with them). The hook merges /usr as debootstrap, and so the Debian installer,
# merges it; the package lists are kept, as a stock Debian has them. mmdebstrap's apt reads none
# of this machine's apt.conf: it is given what the machine says about the age of Release files
# (release_age_settings, clean-root.sh), which the base root does not keep (prepare_root gives
# each root the machine's settings of the day).
make_base_root() {
    local tarball=$1 codename=$2 mirror=$3 keyring=$4 scratch=$5 log=$6 id=$7 settings
    mkdir -p "$scratch"
    mapfile -t settings < <(release_age_settings)
    # shellcheck disable=SC2016 # expanded by mmdebstrap's hook shell
    TMPDIR=$scratch mmdebstrap --mode=unshare --variant=minbase --include="$CLEAN_ROOT_INCLUDE" \
        --hook-dir=/usr/share/mmdebstrap/hooks/maybe-merged-usr "${settings[@]/#/--aptopt=}" \
        --customize-hook='rm -f "$1/etc/apt/apt.conf.d/99mmdebstrap"' \
        --skip=check/signed-by,cleanup/apt/lists --format=tar "$codename" "$tarball.$id.partial" \
        "deb [signed-by=$keyring] $mirror $codename main" >>"$log" 2>&1 &&
        sha256sum <"$tarball.$id.partial" | cut -d' ' -f1 >"$tarball.sha256.$id.partial" &&
        mv "$tarball.sha256.$id.partial" "$tarball.sha256" &&
        mv "$tarball.$id.partial" "$tarball"
}

# Succeeds if the cached TARBALL is there and reads whole (its checksum is the one written
# beside it when it was packed); says so where one is there but not whole:
#   usable_base_root TARBALL
usable_base_root() {
    local tarball=$1
    [ -f "$tarball" ] || return 1
    if [ ! -f "$tarball.sha256" ]; then
        say "the cached base root $tarball has no checksum beside it: making it anew"
    elif [ "$(sha256sum <"$tarball" | cut -d' ' -f1)" != "$(cat "$tarball.sha256")" ]; then
        say "the cached base root $tarball cannot be read whole (its checksum differs):" \
            "making it anew"
    else
        return 0
    fi
    rm -f "$tarball" "$tarball.sha256"
    return 1
}

# Removes the folder FOLDER of a run, its lock last: a removal that is itself stopped leaves a
# folder that the next run still knows for a dead run's:  remove_work_folder FOLDER
remove_work_folder() {
    find "$1" -mindepth 1 -maxdepth 1 ! -name lock -exec rm -rf {} +
    rm -rf "$1"
}

# Removes what killed runs of scripts/clean-debian left: their roots in $CLEAN_ROOT_WORK.*
# (once no run holds the folder's lock, after stopping any process still inside), and partial
# files in the cache CACHE whose run has ended, each with a line saying so. A folder in which
# something is still mounted, or that has no lock, is left in place, with a line saying how to
# remove it:  remove_leftovers CACHE
remove_leftovers() {
    local cache=$1 folder partial id
    for folder in "$CLEAN_ROOT_WORK".*; do
        [ -d "$folder" ] || continue
        if [ ! -e "$folder/lock" ]; then
            # Being made this very moment, or left by a scripts/clean-debian without locks.
            [ -n "$(find "$folder" -maxdepth 0 -mmin +60)" ] &&
                say "left in place: $folder, which no run has locked; once no" \
                    "scripts/clean-debian runs, remove it with: sudo rm -rf $folder"
            continue
        fi
        flock --nonblock "$folder/lock" true 2>/dev/null || continue
        say "removing $folder ($(du -sh "$folder" 2>/dev/null | cut -f1)), left by a" \
            "scripts/clean-debian that ended without removing it"
        stop_root_processes "$folder"/*/
        if grep -qF " $folder/" /proc/self/mountinfo; then
            say "something is still mounted under $folder: left in place; unmount it" \
                "(grep $folder /proc/self/mountinfo), then: sudo rm -rf $folder"
            continue
        fi
        remove_work_folder "$folder"
    done
    for partial in "$cache"/*.partial; do
        [ -f "$partial" ] || continue
        id=${partial%.partial}
        id=${id##*.}
        # The run that writes a partial file lives while its packing does.
        if [[ $id =~ ^[0-9]+$ ]] && ! kill -0 "$id" 2>/dev/null; then
            say "removing $partial, half-packed by a scripts/clean-debian that was killed"
            rm -f "$partial"
        fi
    done
}
