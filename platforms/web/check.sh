# The web page's build, its server and its checks, for scripts/web. Sourced after
# scripts/common.sh, never run.
# shellcheck shell=bash

# Debian package names: what builds, serves and shows the page. Node.js runs Emscripten's
# compiler, the page's server and the browser tests; npm installs the tests' driver. Debian's
# nodejs comes without npm, which is a package of its own; a Node.js from elsewhere
# (NodeSource's, say) brings its own npm, and Debian's would conflict with it. So npm is asked
# for only where there is no npm command.
WEB_PACKAGES=(emscripten cmake make chromium nodejs)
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

# Tests the page's server, then the page in Chromium and Firefox, with the desktop's picture
# and trace checks from build/release/.
test_page() {
    (cd "$WEB_DIR" && env QUORVANE_TOOLS="$RELEASE_BUILD" QUORVANE_WEB_BUILD="$WEB_BUILD" \
        QUORVANE_WEB_PICTURES="$WEB_BUILD/test-pictures" node --test serve.test.mjs page.test.mjs)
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

# Serves build/web/ in the background (serve.mjs), and sets server_pid and page_address once it
# has printed its address.
server_pid=
page_address=
server_said=
start_server() {
    server_said=$(mktemp)
    node "$WEB_DIR/serve.mjs" "$WEB_BUILD" >"$server_said" &
    server_pid=$!
    if ! wait_until --while "$server_pid" 5 grep -q '^serving .* at ' "$server_said"; then
        say "the server did not start"
        return 1
    fi
    page_address=$(sed -n 's/^serving .* at //p' "$server_said")quorvane.html
}

# Stops the server, if one was started, and waits for it.
stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
    if [ -n "$server_said" ]; then
        rm -f "$server_said"
    fi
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
    wait "$server_pid" || status=$?
    server_pid=
    case $status in
        129 | 130 | 143) ;;
        *) say "the server stopped by itself ($(status_said "$status"))" ;;
    esac
    return "$status"
}
