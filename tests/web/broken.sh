#!/usr/bin/env bash
# The page test must fail on a broken page: runs tests/web/run.sh on four copies of the
# page, each broken in one way a visitor would notice, and fails when any of them passes.
#   tests/web/broken.sh NATIVE_BUILD WEB_BUILD
set -u
here=$(cd "$(dirname "$0")" && pwd)
bad=0
for b in draw canvas sound esc; do
    log=$(mktemp)
    QF_WEB_BREAK=$b "$here/run.sh" "$1" "$2" >"$log" 2>&1
    rc=$?
    failed=$(grep '^FAIL' "$log" | sed 's/^FAIL */    /')
    if [ $rc -ne 0 ] && [ $rc -ne 2 ]; then
        echo "broken page ($b): the test fails, as it must:"
        if [ -n "$failed" ]; then echo "$failed"; else tail -5 "$log"; fi
    else
        echo "broken page ($b): the test did not fail as it must (status $rc)"
        tail -20 "$log"
        bad=1
    fi
    rm -f "$log"
done
exit $bad
