#!/usr/bin/env bash
# Soak run: the whole show on the D/A converter for three virtual hours (the scroll text
# wraps about ten times, the dialogue about eight), then checks the report: the show
# ended normally, picture and sound kept to the virtual clock, the machine as found
# (every reported vector, the PIC masks, the timer's divisor and port 61h's speaker
# bits as at power-on), and the peak memory against a limit that it prints.
# Usage: scripts/soak.sh [BUILD_DIR]  (build/asan for the sanitizer build)
#   SOAK_MAX_RSS_MB  the peak memory allowed (default 64, or 1024 for a sanitizer build)
set -euo pipefail
build=${1:-build}
data=$(cd "$(dirname "$0")/.." && pwd)/build/data
sanitized=0
grep -q "QF_SANITIZE:BOOL=ON" "$build/CMakeCache.txt" 2>/dev/null && sanitized=1
limit_mb=${SOAK_MAX_RSS_MB:-$([ $sanitized = 1 ] && echo 1024 || echo 64)}
report=$(mktemp)
log=$(mktemp)
trap 'rm -f "$report" "$log"' EXIT
status=0
/usr/bin/time -v "$build/quillfern" --headless --data "$data" --rtc "1994-12-24 18:00:00" \
    --keys "0.1:2 0.2:1 0.3:y 3000:esc 10790:esc" --max-seconds 11000 \
    --wav /dev/null --report "$report" >/dev/null 2>"$log" || status=$?
grep -E "Maximum resident|Elapsed" "$log"
if grep -q "ERROR: AddressSanitizer\|runtime error" "$log"; then
    echo "soak: sanitizer reports"; exit 1
fi
if [ "$status" != 0 ]; then
    echo "soak: quillfern ended with status $status"; cat "$log"; exit 1
fi
peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
python3 - "$report" "$peak_kb" "$limit_mb" <<'PY'
import json, sys
j = json.load(open(sys.argv[1]))
peak_kb, limit_mb = int(sys.argv[2]), int(sys.argv[3])
m = j["machine"]
problems = []
fps = j["frames"] / j["virtual_seconds"]
print(f"soak: status {j['exit_status']}, {j['virtual_seconds']:.1f} virtual s, {j['frames']} frames, "
      f"{fps:.4f} frames per virtual second")
if not (j["program_ended"] and j["exit_status"] == 0):
    problems.append("the show did not end by itself with status 0")
if abs(fps - 70.0863) >= 0.001:
    problems.append(f"{fps:.4f} frames per virtual second, not 70.0863")
before, after = m["vectors_at_power_on"], m["vectors_at_power_off"]
for v in sorted(set(before) | set(after)):
    if before.get(v) != after.get(v):
        problems.append(f"vector {v}: {before.get(v)} at power-on, {after.get(v)} at power-off")
print(f"soak: {len(before)} vectors as at power-on: {' '.join(sorted(before))}")
# Fields of the power-on state, where the report has them; else the BIOS's own values.
masks_on = m.get("pic_masks_at_power_on")
if masks_on is not None and masks_on != m["pic_masks"]:
    problems.append(f"PIC masks {m['pic_masks']} at power-off, {masks_on} at power-on")
print(f"soak: PIC masks {m['pic_masks']}" + (" as at power-on" if masks_on is not None else ""))
divisor_on = m.get("pit_channel0_divisor_at_power_on", 65536)
if m["pit_channel0_divisor"] != divisor_on:
    problems.append(f"timer divisor {m['pit_channel0_divisor']}, {divisor_on} at power-on")
print(f"soak: timer divisor {m['pit_channel0_divisor']}")
port61 = int(m["port_61h"].rstrip("h"), 16)
port61_on = m.get("port_61h_at_power_on")
if port61_on is not None:
    if port61 & 3 != int(port61_on.rstrip("h"), 16) & 3:
        problems.append(f"port 61h {m['port_61h']}, {port61_on} at power-on")
elif port61 & 3:
    problems.append(f"port 61h {m['port_61h']}: the speaker's gate or data left on")
print(f"soak: port 61h {m['port_61h']}")
print(f"soak: peak memory {peak_kb / 1024:.1f} MB, limit {limit_mb} MB")
if peak_kb > limit_mb * 1024:
    problems.append(f"peak memory {peak_kb / 1024:.1f} MB over the limit of {limit_mb} MB")
for p in problems:
    print("soak: " + p)
sys.exit(1 if problems else 0)
PY
