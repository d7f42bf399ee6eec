#!/usr/bin/env bash
# Runs each fuzz target for SECONDS seconds on a corpus seeded from the generated seeds
# and the kept regression inputs. The loaders' inputs open with their targets' two set-up
# bytes (free memory, a failing open, a short read: fuzz/harness.h) and are seeded from
# the default data files too, which get FFh 00h, the most memory and whole reads. The
# parsers' inputs are a key script and a command line (fuzz/key_script_harness.h,
# fuzz/options_harness.h). A crash or a broken invariant stops with the input in
# FUZZ_BUILD/artifacts/<harness>/.
#   scripts/fuzz.sh FUZZ_BUILD DATA_DIR SECONDS
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# absolute: the option parser's target runs in a folder of its own, and a crash there
# writes its input with this prefix
build="$(cd "$1" && pwd)" data=$2 seconds=$3
"$build/fuzz/fuzz_seeds" "$build/seeds"
declare -A files=([picture]="quillf.001 quillf.004" [font]="quillf.002 quillf.003" [module]="quillf.000")
declare -A max_len=([picture]=70000 [font]=20000 [module]=80000 [key_script]=4096 [options]=4096)
for h in picture font module key_script options; do
    corpus="$build/corpus/$h" artifacts="$build/artifacts/$h/"
    mkdir -p "$corpus" "$artifacts" "$root/fuzz/regressions/$h"
    for f in ${files[$h]:-}; do
        [ -f "$data/$f" ] && { printf '\xff\x00'; cat "$data/$f"; } > "$corpus/default-$f"
    done
    echo "fuzz_$h: $seconds s"
    "$build/fuzz/fuzz_$h" -max_total_time="$seconds" -max_len="${max_len[$h]}" -timeout=60 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts" \
        "$corpus" "$build/seeds/$h" "$root/fuzz/regressions/$h"
done
