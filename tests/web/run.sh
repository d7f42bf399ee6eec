#!/usr/bin/env bash
# The page test: builds the native replay helper, serves the web build on a free port of
# 127.0.0.1 and drives the page in headless Chromium (page_test.mjs).
#   tests/web/run.sh NATIVE_BUILD WEB_BUILD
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

c++ -std=c++20 -O2 -Wall -Wextra -I"$root/src" "$here/replay.cc" \
    "$native/libqfhost.a" "$native/libqfshow.a" "$native/libqfpc.a" $(pkg-config --libs soxr) -o "$work/replay"
(cd "$here" && [ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund)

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
node page_test.mjs "http://127.0.0.1:$port/" "$work/replay" "$native/data" "$work" ${QF_SCREENSHOT:+"$QF_SCREENSHOT"}
