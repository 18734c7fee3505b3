# The Windows build and its run under Wine, for scripts/windows. Sourced after
# scripts/common.sh, never run.
# shellcheck shell=bash

# Debian package names. Wine's OpenGL goes to the build machine's libGL, and so to Mesa's
# software renderer, which Wine only recommends.
# shellcheck disable=SC2034  # used by scripts/windows
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-win32 wine wine64 dpkg-dev libgl1 libgl1-mesa-dri)

WINDOWS_TOOLCHAIN=$QUORVANE_ROOT/platforms/windows/mingw-w64-x86_64.cmake
# The windows preset's build, and the folder it installs quorvane.exe and the GLUT DLL into.
WINDOWS_BUILD=$QUORVANE_ROOT/build/windows
WINDOWS_INSTALL=$WINDOWS_BUILD/install
# freeglut for MinGW, built once from its upstream source as Debian's archive holds it; the
# windows preset takes it from install/.
FREEGLUT_DIR=$QUORVANE_ROOT/build/windows-freeglut
# Wine's own Windows installation, made once and reused: a Windows directory tree and a
# registry, about 700 MiB.
export WINEPREFIX=$QUORVANE_ROOT/build/windows-wine
# No Wine debugging noise but the loader's errors (a DLL not found, say); no offer to install
# Mono or Gecko; no menu entries and file associations written into the user's home.
export WINEDEBUG=-all,err+module
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Writes deb-src entries made from the machine's own Debian (or Ubuntu) entries into $1.
write_source_entries() {
    local directory=$1 entry
    for entry in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/ubuntu.sources; do
        if [ -f "$entry" ]; then
            sed 's/^Types: deb$/Types: deb-src/' "$entry" >"$directory/$(basename "$entry")"
            return 0
        fi
    done
    if grep -q '^deb ' /etc/apt/sources.list 2>/dev/null; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$directory/sources.list"
        return 0
    fi
    say "found no Debian package entry in /etc/apt to make a deb-src entry from"
    return 1
}

# Builds freeglut for MinGW into $FREEGLUT_DIR/install, unless an earlier run did. MinGW needs
# only freeglut's upstream source, not Debian's packaging of it: its tarball (the source
# package's .orig.tar.*) is fetched and checked against the size and SHA-256 that the archive's
# signed Sources index gives for it. apt works on a private list of deb-src entries, so the
# machine's own apt configuration and lists are left as they are.
build_freeglut() {
    if [ -f "$FREEGLUT_DIR/built" ]; then
        return 0
    fi
    say "building it once from its upstream source, in ${FREEGLUT_DIR#"$QUORVANE_ROOT"/}/"
    rm -rf "$FREEGLUT_DIR"
    local apt=$FREEGLUT_DIR/apt log=$FREEGLUT_DIR/build.log
    mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial" \
        "$FREEGLUT_DIR/source"
    write_source_entries "$apt/sources"
    local private_apt=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt/sources"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
    logged "$log" apt-get "${private_apt[@]}" update
    local tarball
    tarball=$(fetch_upstream_source "$log" "${private_apt[@]}")
    logged "$log" tar -C "$FREEGLUT_DIR/source" -xf "$tarball"
    local source
    source=$(find "$FREEGLUT_DIR/source" -mindepth 1 -maxdepth 1 -type d -name 'freeglut-*')
    # GL/glut.h, which FindGLUT looks for, is installed only as a replacement for GLUT. CMake 4
    # refuses the cmake_minimum_required of freeglut 3.4 unless told the oldest policies to
    # keep; CMake 3 ignores the setting.
    logged "$log" cmake -S "$source" -B "$FREEGLUT_DIR/build" \
        -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$FREEGLUT_DIR/install" -DFREEGLUT_REPLACE_GLUT=ON \
        -DFREEGLUT_BUILD_DEMOS=OFF -DFREEGLUT_BUILD_STATIC_LIBS=OFF \
        -DCMAKE_POLICY_VERSION_MINIMUM=3.5 --no-warn-unused-cli
    logged "$log" cmake --build "$FREEGLUT_DIR/build"
    logged "$log" cmake --install "$FREEGLUT_DIR/build"
    touch "$FREEGLUT_DIR/built"
}

# Downloads freeglut's upstream tarball into $FREEGLUT_DIR/source and prints its path, once its
# size and SHA-256 are those of the archive's Sources index:
#   fetch_upstream_source LOG APT_OPTION...
# apt-get source --print-uris names each file of the source package as 'URI' NAME SIZE SHA256:HASH.
fetch_upstream_source() {
    local log=$1 line uri name size hash
    shift
    local pattern="^'[^']+' [^ ]+\.orig\.tar\.[a-z0-9]+ [0-9]+ SHA256:[0-9a-f]{64}\$"
    line=$(apt-get "$@" source --print-uris freeglut 2>>"$log" | grep -E "$pattern" |
        tail -n 1) || true
    if [ -z "$line" ]; then
        tail -n 10 "$log" >&2
        say "the archive's Sources index names no upstream tarball of freeglut with a SHA-256"
        return 1
    fi
    read -r uri name size hash <<<"$line"
    uri=${uri//\'/}
    hash=${hash#SHA256:}
    local file=$FREEGLUT_DIR/source/$name
    if ! /usr/lib/apt/apt-helper "$@" download-file "$uri" "$file" "SHA256:$hash" \
        >>"$log" 2>&1; then
        tail -n 5 "$log" >&2
        say "a download failed: freeglut's upstream source $name, from $uri" \
            "($size bytes, SHA-256 $hash by the archive's Sources index)"
        return 1
    fi
    if [ "$(stat -c %s "$file")" != "$size" ] ||
        [ "$(sha256sum "$file" | cut -d' ' -f1)" != "$hash" ]; then
        say "$name is not what the archive's Sources index says of it ($size bytes, SHA-256 $hash)"
        return 1
    fi
    echo "$file"
}

# Builds the windows preset and installs it into an emptied $WINDOWS_INSTALL, so that nothing
# left from an earlier build (a DLL no longer installed, say) can stand in for what this one
# installs. What they say goes to build/windows.log, shown if they fail.
build_windows() {
    local log=$WINDOWS_BUILD.log
    : >"$log"
    logged "$log" cmake --workflow --preset windows
    rm -rf "$WINDOWS_INSTALL"
    logged "$log" cmake --install "$WINDOWS_BUILD" --prefix "$WINDOWS_INSTALL"
    local installed=("$WINDOWS_INSTALL"/bin/*)
    say "installed in ${WINDOWS_INSTALL#"$QUORVANE_ROOT"/}/bin/: ${installed[*]##*/}"
}

# Makes build/package/quorvane-VERSION-windows-x86_64.zip from the windows preset's install with
# CPack, and unpacks it into the emptied folder $WINDOWS_UNPACKED, to be run from there.
WINDOWS_UNPACKED=$WINDOWS_BUILD/unpacked
make_windows_zip() {
    local packages=$QUORVANE_ROOT/build/package work
    mkdir -p "$packages"
    work=$(mktemp -d "$packages/cpack.XXXXXX")
    logged "$work/cpack.log" cpack --config "$WINDOWS_BUILD/CPackConfig.cmake" -B "$work" ||
        return 1
    rm -f "$packages"/quorvane-*-windows-*.zip
    mv "$work"/*.zip "$packages/"
    rm -rf "$work" "$WINDOWS_UNPACKED"
    mkdir -p "$WINDOWS_UNPACKED"
    local zip=("$packages"/quorvane-*-windows-*.zip)
    (cd "$WINDOWS_UNPACKED" && cmake -E tar xf "${zip[0]}")
    say "made ${zip[0]#"$QUORVANE_ROOT"/}, unpacked into ${WINDOWS_UNPACKED#"$QUORVANE_ROOT"/}/"
}

# Makes the Wine prefix, unless an earlier run did. No display: Wine would show its
# "updating the configuration" window on it.
make_wine_prefix() {
    if [ -f "$WINEPREFIX/made" ]; then
        return 0
    fi
    say "making it once, with wineboot, in ${WINEPREFIX#"$QUORVANE_ROOT"/}/"
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    local log=$QUORVANE_ROOT/build/windows-wine.log
    : >"$log"
    logged "$log" env -u DISPLAY wineboot -i
    # wineboot leaves Wine's services running; the prefix is complete once its server is gone.
    logged "$log" wineserver -w
    touch "$WINEPREFIX/made"
}

# Stops every Windows process of the prefix, and the prefix's server, and waits for them. Wine
# starts its services each in a session of its own, so they are reached through their server.
stop_wine() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}

# The DLLs in the system folder of every 64-bit Windows that the zip's programs may import;
# any other DLL they import must be in the zip, beside them.
WINDOWS_SYSTEM_DLLS=(advapi32.dll gdi32.dll kernel32.dll msvcrt.dll opengl32.dll user32.dll
    winmm.dll)

# Checks what the programs in the folder $1 (the unpacked zip's bin/) need, as their headers
# say (the objdump of the MinGW toolchain, which the windows preset's configure found):
# quorvane.exe is a console program, so that its standard output, the trace, goes somewhere;
# each DLL that it or a DLL beside it imports is beside it or one of Windows' own. Says what
# each imports.
check_imports() {
    local bin=$1 objdump file headers dll beside=" "
    objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$WINDOWS_BUILD/CMakeCache.txt")
    # Windows finds a DLL by its name in any letter case.
    for file in "$bin"/*; do
        beside+="$(basename "${file,,}") "
    done
    for file in "$bin"/*.exe "$bin"/*.dll; do
        headers=$("$objdump" -p "$file")
        if [ "${file##*/}" = quorvane.exe ] && ! grep -q '^Subsystem.*(Windows CUI)' <<<"$headers"
        then
            say "quorvane.exe is not a console program: $(grep '^Subsystem' <<<"$headers")"
            return 1
        fi
        local imports=()
        mapfile -t imports < <(sed -n 's/^\tDLL Name: //p' <<<"$headers")
        for dll in "${imports[@]}"; do
            if [[ $beside != *" ${dll,,} "* && " ${WINDOWS_SYSTEM_DLLS[*]} " != *" ${dll,,} "* ]]
            then
                say "${file##*/} imports $dll, which is neither in the zip nor one of Windows' own"
                return 1
            fi
        done
        say "${file##*/} imports ${imports[*]}"
    done
}

# Runs quorvane.exe from the folder $2 under Wine on a private X server, with the desktop
# tools in the folder $1, and checks what it showed and wrote; keeps the first frame, the trace
# and Wine's messages in the folder $3.
check_under_wine() {
    local tools=$1 bin=$2 run=$3
    rm -rf "$run"
    mkdir -p "$run"
    local picture=$run/first-frame.png trace=$run/trace messages=$run/stderr
    # The runner saves the first frame of the top-level window with the program's title, and
    # only if there is one. With no window manager Wine draws no frame around it: that X window
    # is the window's client area, and so the picture must be the size the program asked for.
    if ! "$tools/quorvane-headless" --picture "$picture" --trace "$trace" \
        -- wine "$bin/quorvane.exe" 2>"$messages"; then
        cat "$messages" >&2
        say "no first frame from the program's window under Wine"
        return 1
    fi
    if ! "$tools/quorvane-check-frame" --window-size "$picture"; then
        say "the window's client area under Wine is not the program's first frame: $picture"
        return 1
    fi
    # The C runtime writes standard output in text mode: each line ends with CR LF.
    if ! "$tools/quorvane-check-trace" --crlf "$trace"; then
        say "standard output under Wine is not the program's trace: $trace"
        return 1
    fi
    say "under Wine: the window's client area, its first frame and its trace are the program's"
}
