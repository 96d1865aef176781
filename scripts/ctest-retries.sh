#!/usr/bin/env bash
# Names the cases of a CTest run (its output as written by `ctest -O LOG`)
# that failed their first run and passed their second, so a case that only
# passes on the retry is seen rather than hidden by it. Cases that failed both
# runs are CTest's own failures and fail the run there.
set -euo pipefail
log=$1

# "S <number> <name>" for each start, "R <number> <status>" for each result;
# names are taken from the start lines since they may hold blanks and dots.
retried=$(sed -nE \
    -e 's/^ *Start +([0-9]+): (.*)$/S \1 \2/p' \
    -e 's/^ *([0-9]+\/[0-9]+ +)?Test +#([0-9]+): .*(\*\*\*([A-Za-z]+)[^*]*|(Passed)) +[0-9.]+ sec$/R \2 \4\5/p' \
    "$log" |
    awk '$1 == "S" { name = $0; sub(/^S [0-9]+ /, "", name); sub(/  # GetParam\(\).*/, "", name)
                     names[$2] = name; next }
         $3 != "Passed" && $3 != "Skipped" && !($2 in first) { first[$2] = $3; next }
         $3 == "Passed" && ($2 in first) { print "   " names[$2] " (first run: " first[$2] ")" }')

if [ -n "$retried" ]; then
    echo "== passed only on the second run (flaky, look into them):"
    echo "$retried"
else
    echo "== no case needed a second run"
fi
