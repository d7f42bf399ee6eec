#!/usr/bin/env bash
# The page test: builds the native replay helper, serves the web build on a free port of
# 127.0.0.1 and drives the page in headless Chromium (page_test.mjs).
#   tests/web/run.sh NATIVE_BUILD WEB_BUILD
# With QF_WEB_BREAK=draw|canvas|sound|esc|touchrow|address|pause|loading the page is
# first broken on purpose in a copy (its drawing removed, the canvas hidden, the sound
# never connected, ESC sent as another key, no 5 at the port question, bad address values
# passed in silence, no pause for stalled frames, missing data files not named), to show
# that the test fails on such a page: tests/web/broken.sh runs them all,
# each with QF_WEB_EXPECT, the check that must fail on it, after which page_test.mjs stops.
set -eu
native=$(realpath "$1")
web=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if [ -n "${QF_WEB_BREAK:-}" ]; then
    cp -r "$web" "$work/web"
    web="$work/web"
    case "$QF_WEB_BREAK" in
        draw) sed -i 's/^\( *\)g2d\.putImageData(.*$/\1;/' "$web/quillfern.js" ;;
        canvas) sed -i 's|</style>|  #screen { visibility: hidden; }\n</style>|' "$web/index.html" ;;
        sound) sed -i 's/^\( *\)src\.connect(audio\.gain);/\1;/' "$web/quillfern.js" ;;
        esc) sed -i 's/const ESC = 0x01,/const ESC = 0x10,/' "$web/quillfern.js" ;;
        touchrow) sed -i "s/port: \['1', '2', '3', '4', '5', 'ESC'\]/port: ['1', '2', '3', '4', 'ESC']/" "$web/quillfern.js" ;;
        address) sed -i 's/^\( *\)checkAddress();/\1;/' "$web/quillfern.js" ;;
        pause) sed -i "s/^\( *\)pause('stalled');/\1;/" "$web/quillfern.js" ;;
        loading) sed -i 's/^\( *\)fault(why === /\1void (why === /' "$web/quillfern.js" ;;
        *) echo "unknown QF_WEB_BREAK=$QF_WEB_BREAK"; exit 2 ;;
    esac
    if cmp -s "$web/quillfern.js" "$2/quillfern.js" && cmp -s "$web/index.html" "$2/index.html"; then
        echo "QF_WEB_BREAK=$QF_WEB_BREAK changed nothing: the page's code has moved"; exit 2
    fi
fi

c++ -std=c++20 -O2 -Wall -Wextra -I"$root/src" "$here/replay.cc" \
    "$native/libqfhost_options.a" "$native/libqfhost_sound.a" "$native/libqfhost_files.a" \
    "$native/libqfshow.a" "$native/libqfpc.a" -o "$work/replay"
(cd "$here" && [ -d node_modules/playwright-core ] && [ -d node_modules/pngjs ] && [ -d node_modules/axe-core ] || npm ci --no-audit --no-fund)

python3 -u -m http.server --bind 127.0.0.1 --directory "$web" 0 >"$work/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "the web server did not start"; cat "$work/server.log"; exit 1; }
cd "$here"
node page_test.mjs "http://127.0.0.1:$port/" "$work/replay" "$native/data" "$work" "$web"
