#!/usr/bin/env bash
# Soak run: the whole show on the D/A converter for three virtual hours (the scroll text
# wraps about ten times, the dialogue about eight), then checks the report: the show
# ended normally, picture and sound kept to the virtual clock, and the peak memory.
# Usage: scripts/soak.sh [BUILD_DIR]  (build/asan for the sanitizer build)
set -euo pipefail
build=${1:-build}
data=$(cd "$(dirname "$0")/.." && pwd)/build/data
report=$(mktemp)
log=$(mktemp)
/usr/bin/time -v "$build/quillfern" --headless --data "$data" \
    --keys "0.1:2 0.2:1 0.3:y 3000:esc 10790:esc" --max-seconds 11000 \
    --wav /dev/null --report "$report" >/dev/null 2>"$log"
grep -E "Maximum resident|Elapsed" "$log"
if grep -q "ERROR: AddressSanitizer\|runtime error" "$log"; then
    echo "soak: sanitizer reports"; exit 1
fi
python3 - "$report" <<'PY'
import json, sys
j = json.load(open(sys.argv[1]))
fps = j["frames"] / j["virtual_seconds"]
print(f"soak: status {j['exit_status']}, {j['virtual_seconds']:.1f} virtual s, {j['frames']} frames, {fps:.4f} frames per virtual second")
ok = j["program_ended"] and j["exit_status"] == 0 and abs(fps - 70.0863) < 0.001
ok = ok and j["machine"]["vectors_at_power_on"]["08h"] == j["machine"]["vectors_at_power_off"]["08h"]
sys.exit(0 if ok else 1)
PY
