#!/bin/sh
# Compares the outputs of two builds of quillfern: for each sound device the JSON report,
# the WAV file and frames 1, 500, 2000 and 4000 of the whole show, with the same keys and
# clock as the golden digests. The report must be equal byte for byte; the frames pixel
# for pixel (ImageMagick's compare; their PNG encoding may differ); the WAV samples within
# WAV_TOLERANCE least significant bits (default 1: the host filter's rounding in single
# against double precision; 0 asks for the same samples).
#
#   bench/identity.sh BEFORE_BINARY AFTER_BINARY [DATA_DIR]
#
# BEFORE_BINARY is typically a build of the commit before the change (for instance
# `git worktree add /tmp/before HEAD~1 && make -C /tmp/before build`). Exit status 0 when
# every file is equal, 1 when one differs, 2 on a usage error.
set -u
if [ $# -lt 2 ]; then
    echo "usage: $0 BEFORE_BINARY AFTER_BINARY [DATA_DIR]" >&2
    exit 2
fi
before=$1
after=$2
data=${3:-build/data}
tolerance=${WAV_TOLERANCE:-1}
here=$(dirname "$0")
for b in "$before" "$after"; do
    [ -x "$b" ] || { echo "$0: $b is not an executable" >&2; exit 2; }
done
[ -f "$data/quillf.000" ] || { echo "$0: no data files in $data" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
# device keys, as the golden cases
for c in "none:0.1:4 0.2:y 20:esc 60:esc" "speaker:0.1:1 0.2:n 20:esc 60:esc" \
         "converter:0.1:2 0.2:1 0.3:y 20:esc 60:esc" "card:0.1:3 0.2:n 20:esc 60:esc"; do
    name=${c%%:*}
    keys=${c#*:}
    for side in before after; do
        eval bin=\$$side
        out="$work/$name-$side"
        mkdir -p "$out/frames"
        "$bin" --headless --data "$data" --rtc "1994-12-24 18:00:00" --keys "$keys" \
            --report "$out/report.json" --wav "$out/sound.wav" \
            --frames "$out/frames" --frame-at 1,500,2000,4000 >/dev/null 2>&1
    done
    a="$work/$name-before"
    b="$work/$name-after"
    if cmp -s "$a/report.json" "$b/report.json"; then
        echo "$name report.json: same"
    else
        echo "$name report.json: DIFFERENT"
        status=1
    fi
    if cmp -s "$a/sound.wav" "$b/sound.wav"; then
        echo "$name sound.wav: same"
    elif how=$(python3 "$here/compare_wav.py" "$a/sound.wav" "$b/sound.wav" "$tolerance"); then
        echo "$name sound.wav: within $tolerance LSB ($how)"
    else
        echo "$name sound.wav: DIFFERENT ($how)"
        status=1
    fi
    for n in 000001 000500 002000 004000; do
        f="frames/frame-$n.png"
        if [ ! -f "$a/$f" ] || [ ! -f "$b/$f" ]; then
            echo "$name $f: MISSING"
            status=1
        elif cmp -s "$a/$f" "$b/$f"; then
            echo "$name $f: same"
        elif px=$(compare -metric AE "$a/$f" "$b/$f" null: 2>&1) && [ "$px" = 0 ]; then
            echo "$name $f: same pixels"
        else
            echo "$name $f: DIFFERENT ($px pixels)"
            status=1
        fi
    done
done
exit $status

