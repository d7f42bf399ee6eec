#!/usr/bin/env bash
# scripts/check-package.sh BUILD: checks the Debian package that `make package` left in
# BUILD. Its Depends name the shared libraries' packages, it holds the installed tree under
# /usr, and that tree unpacked into a scratch folder runs the show headless from another
# directory: exit status 0 and the show's last words, with no line about missing files.
set -euo pipefail
build=$1
deb=$(ls "$build"/quillfern_*.deb)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "check-package: $deb: $*" >&2
    exit 1
}
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libpng16-16; do
    [[ $depends == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
done
dpkg-deb -x "$deb" "$scratch/root"
for f in bin/quillfern bin/qfasset bin/tunegen share/quillfern/data/quillf.000 \
    share/man/man6/quillfern.6.gz share/applications/quillfern.desktop \
    share/icons/hicolor/48x48/apps/quillfern.png share/doc/quillfern/README.md; do
    [ -f "$scratch/root/usr/$f" ] || fail "no /usr/$f"
done
mkdir "$scratch/elsewhere"
out=$(cd "$scratch/elsewhere" &&
    "$scratch/root/usr/bin/quillfern" --headless --keys 0.1:esc --linger 0 2>"$scratch/err") ||
    fail "the show ended with status $?"
[[ $out == *"Zuz and Zov say bye-bye."* ]] || fail "the show did not say bye-bye: $out"
[ ! -s "$scratch/err" ] || fail "the show said on standard error: $(cat "$scratch/err")"
echo "check-package: $deb: Depends: $depends; the show runs from the unpacked tree"
