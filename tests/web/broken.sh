#!/usr/bin/env bash
# The page test must fail on a broken page: runs tests/web/run.sh on eight copies of the
# page, each broken in one way a visitor would notice, and fails when any of them passes
# or fails only on checks other than the one its break is there to trip.
#   tests/web/broken.sh NATIVE_BUILD WEB_BUILD
# Each break is NAME:PART:CHECK, NAME a QF_WEB_BREAK of run.sh, PART the part of the page
# test that holds the check, and CHECK the beginning of the text of the check that must
# fail on it. The page test runs that part only (QF_WEB_PARTS), is told CHECK
# (QF_WEB_EXPECT) and stops after it, so the checks around it do not wait out their
# timeouts on a broken page.
set -u
here=$(cd "$(dirname "$0")" && pwd)
breaks=(
    'draw:1:the screen shows the native frame'
    'canvas:1:the screen shows the native frame'
    'sound:1:the tune plays into the destination'
    'esc:1:the show ends after ESC in the scroller and ESC in the dialogue'
    "touchrow:2:the port question's keys"
    'address:3:the address names its bad value'
    'pause:1:stalled animation frames pause the machine and the sound'
    'loading:3b:a missing or web-page data file is named'
)
bad=0
for entry in "${breaks[@]}"; do
    b=${entry%%:*}
    rest=${entry#*:}
    section=${rest%%:*}
    expect=${rest#*:}
    log=$(mktemp)
    QF_WEB_BREAK=$b QF_WEB_PARTS=$section QF_WEB_EXPECT=$expect "$here/run.sh" "$1" "$2" >"$log" 2>&1
    rc=$?
    failed=$(grep '^FAIL' "$log" | sed 's/^FAIL */    /')
    hit=0
    while IFS= read -r line; do
        [[ "$line" == "FAIL $expect"* ]] && hit=1
    done <"$log"
    if [ $rc -ne 0 ] && [ $rc -ne 2 ] && [ $hit -eq 1 ]; then
        echo "broken page ($b): the test fails on its check, as it must:"
        echo "$failed"
    else
        if [ $rc -eq 0 ] || [ $rc -eq 2 ]; then
            echo "broken page ($b): the test did not fail as it must (status $rc)"
        else
            echo "broken page ($b): the test failed, but not on \"$expect\" (status $rc)"
        fi
        tail -20 "$log"
        bad=1
    fi
    rm -f "$log"
done
exit $bad
