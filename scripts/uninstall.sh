#!/usr/bin/env bash
# scripts/uninstall.sh BUILD PREFIX: removes what `cmake --install BUILD --prefix PREFIX`
# puts in place (make uninstall; DESTDIR in front of every path, as for the install). The
# list of files is that of an install of BUILD into a scratch folder, so it is what the
# build installs now; the folders of Quillfern's own (share/quillfern, share/doc/quillfern)
# go too when they are left empty.
set -eu
build=$1 prefix=$2
root=${DESTDIR:-}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$stage"
find . \( -type f -o -type l \) | sed 's|^\.||' | sort | while read -r f; do
    if [ -e "$root$f" ] || [ -L "$root$f" ]; then
        rm -f "$root$f"
        echo "-- Removed: $root$f"
    fi
done
find . -mindepth 1 -type d -path '*/quillfern*' | sed 's|^\.||' | sort -r | while read -r d; do
    rmdir "$root$d" 2>/dev/null || true
done
