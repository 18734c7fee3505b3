# The web page's build, its server and its checks, for scripts/web and scripts/screenshot.
# Sourced after scripts/common.sh, never run, and so on purpose: its steps share the calling
# script's state. The server started in the background is a child of that script's shell
# (common.sh's start_child), which its end stops however the script ends, and on which
# scripts/web waits until Ctrl-C; the package lists are read by both scripts; and a failed step
# is named by common.sh's step line. A script of its own would have to hand all of that back and
# forth.
# shellcheck shell=bash

# Debian package names: what builds, serves and shows the page. Node.js runs Emscripten's
# compiler and the browser tests; python3's stock server serves the page (a stock Debian need
# not have python3, of priority optional; Emscripten depends on it too); npm installs the tests'
# driver. Debian's nodejs comes without npm, which is a package of its own; a Node.js from
# elsewhere (NodeSource's, say) brings its own npm, and Debian's would conflict with it. So npm
# is asked for only where there is no npm command.
WEB_PACKAGES=(emscripten cmake make chromium nodejs python3)
if ! command -v npm >/dev/null 2>&1; then
    WEB_PACKAGES+=(npm)
fi
# What only the check needs: Firefox ESR, Debian's default browser, and the X server it draws
# on, since headless Firefox has no WebGL.
# shellcheck disable=SC2034  # used by scripts/web
WEB_CHECK_PACKAGES=(firefox-esr xvfb)

WEB_DIR=$QUORVANE_ROOT/platforms/web
WEB_BUILD=$QUORVANE_ROOT/build/web
# Where --check builds the page once more, in a copy of the checkout whose path has a space.
WEB_SPACED_COPY="$QUORVANE_ROOT/build/web-spaced/a path with spaces"
# What npm and the builds say, shown where they fail (scripts/web empties it first).
WEB_LOG=$QUORVANE_ROOT/build/web.log

# Debian's Emscripten finds its JavaScript modules only through NODE_PATH when node is not
# Debian's own, and wants Debian's python3 where another one comes first on PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
if [ -z "${EMSDK_PYTHON:-}" ] && [ -x /usr/bin/python3 ]; then
    export EMSDK_PYTHON=/usr/bin/python3
fi

# Stops unless node is 18 or newer (puppeteer-core's engines field asks for 18) and npm is there.
check_node() {
    if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 18 ? 0 : 1)' \
        2>/dev/null || ! command -v npm >/dev/null 2>&1; then
        say "Node.js 18 or newer and npm are needed (Debian: apt-get install nodejs npm)"
        return 1
    fi
}

# Installs the npm packages locked in platforms/web/package-lock.json. npm ci replaces
# node_modules whole, so it runs only when the lock file has changed since, or for a check
# ($1 is "check"), which proves the lock file installs.
install_npm_packages() {
    if [ "$1" = check ] ||
        [ ! "$WEB_DIR/node_modules/.package-lock.json" -nt "$WEB_DIR/package-lock.json" ]; then
        (cd "$WEB_DIR" && logged "$WEB_LOG" npm ci --no-audit --no-fund --loglevel=error)
    fi
}

# Builds the page (build/web/quorvane.html, .js, .wasm) in the checkout at $1.
build_page() {
    (cd "$1" && logged "$WEB_LOG" emcmake cmake --preset web &&
        logged "$WEB_LOG" cmake --build --preset web)
}

# Tests the page's server (serve.test.mjs starts it as start_server does), then serves the page
# and tests it in Chromium and Firefox (page.test.mjs), with the desktop's picture and trace
# checks from build/release/. Firefox draws on the private Xvfb that quorvane-with-x-server
# (built there too) runs the page's tests on, and stops once they have ended.
test_page() {
    (cd "$WEB_DIR" && node --test serve.test.mjs)
    start_server "$WEB_BUILD"
    (cd "$WEB_DIR" && env QUORVANE_TOOLS="$RELEASE_BUILD" QUORVANE_WEB_BUILD="$WEB_BUILD" \
        QUORVANE_WEB_PAGE="$page_address" QUORVANE_WEB_PICTURES="$WEB_BUILD/test-pictures" \
        "$RELEASE_BUILD/quorvane-with-x-server" node --test page.test.mjs)
    stop_server
}

# Copies the checkout's files (those git tracks or would track, as they stand) to
# $WEB_SPACED_COPY and builds the page there; it must be built from page.html.
build_page_in_spaced_copy() {
    rm -rf "$WEB_SPACED_COPY"
    copy_checkout "$WEB_SPACED_COPY"
    build_page "$WEB_SPACED_COPY"
    if ! grep -q 'id="trace-count"' "$WEB_SPACED_COPY/build/web/quorvane.html"; then
        say "the page built in \"$WEB_SPACED_COPY\" is not made from platforms/web/page.html"
        return 1
    fi
}

# The page's files, as emcc writes them side by side: all that is served, and all that hosting
# the page needs.
PAGE_FILES=(quorvane.html quorvane.js quorvane.wasm)

# Serves the page's files from the folder $1 ($WEB_BUILD, say) on 127.0.0.1 only, at a port the
# system picks, with Python's stock static server, in the background; sets server_pid and
# page_address once it listens. The server's folder is one of its own, made for the run in the
# temporary folder and holding copies of the page's files alone, so nothing else of a build
# folder (CMakeCache.txt, Makefiles, pictures), nor what a link leads to, can be asked for. A
# page file that is not a plain file (a link, a FIFO, a folder) is refused before anything
# starts. The kernel sends the server SIGTERM when the script ends, even by SIGKILL (setpriv).
server_pid=
server_folder=
server_said=
page_address=
start_server() {
    local from=$1 file port
    server_folder=$(mktemp -d)
    server_said=$(mktemp)
    for file in "${PAGE_FILES[@]}"; do
        # The copy is checked, not the original alone, which might be swapped meanwhile.
        if [ -L "$from/$file" ] || [ ! -f "$from/$file" ] ||
            ! cp -P "$from/$file" "$server_folder/$file" ||
            [ -L "$server_folder/$file" ] || [ ! -f "$server_folder/$file" ]; then
            say "not serving the page: $from/$file is not a plain file that can be read"
            return 1
        fi
    done
    # -u: unbuffered, so that the line saying where it serves comes as soon as it is printed,
    # which is once the socket listens: from then on a connection waits to be answered.
    start_child --log "$server_said" setpriv --pdeathsig TERM python3 -u -m http.server 0 \
        --bind 127.0.0.1 --directory "$server_folder"
    server_pid=$!
    if ! wait_until --while "$server_pid" 5 grep -q '^Serving HTTP on 127\.0\.0\.1 port ' \
        "$server_said"; then
        say "the server did not start: $(cat "$server_said")"
        return 1
    fi
    port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p' "$server_said")
    page_address=http://127.0.0.1:$port/quorvane.html
}

# Stops the server, if one was started, waits for it and removes its folder.
stop_server() {
    if [ -n "$server_pid" ]; then
        end_process "$server_pid"
        wait_child "$server_pid" 2>/dev/null || true
        server_pid=
    fi
    rm -rf "$server_folder" "$server_said"
    server_folder=
    server_said=
}

# Saves the served page as headless Chromium shows it, as a PNG file: its canvas alone
# (save_screenshot FILE), or the whole page (save_screenshot --page FILE); screenshot.mjs says
# when each is taken.
save_screenshot() {
    local options=()
    if [ "$1" = --page ]; then
        options=(--page)
        shift
    fi
    node "$WEB_DIR/screenshot.mjs" "${options[@]}" "$page_address" "$1"
}

# Waits for the server, which serves until it is stopped. Ctrl-C, a closed terminal or a TERM
# to the group end it with the script (status 130, 129, 143); anything else is said.
wait_for_server() {
    local status=0
    wait_child "$server_pid" || status=$?
    server_pid=
    case $status in
        129 | 130 | 143) ;;
        *) say "the server stopped by itself ($(status_said "$status"))" ;;
    esac
    return "$status"
}
