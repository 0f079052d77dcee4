#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, in parallel: scripts/fuzz.sh BUILD_DIR SECONDS
# A crash, a hang, a sanitizer report or a broken invariant fails the run; the input that did it is kept
# in BUILD_DIR/fuzz-findings.
set -uo pipefail
build=$1
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
findings=$build/fuzz-findings
mkdir -p "$findings"
pids=()
names=()
works=()
# The scratch corpora go when the run ends; what a target found is kept in $findings.
trap 'rm -rf "${works[@]}"' EXIT
for target in receive state progress_lines percent mp4; do
    work=$(mktemp -d)
    works+=("$work")
    cp "$root/fuzz/corpus/$target/"* "$work/"
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/$target-" -print_final_stats=1 "$work" \
        >"$build/fuzz-$target.log" 2>&1 &
    pids+=($!)
    names+=("$target")
done
failed=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        echo "fuzz ${names[$i]}: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-${names[$i]}.log" | grep -o '[0-9]*$') runs in ${seconds} s)"
    else
        echo "fuzz ${names[$i]}: FAILED, see $build/fuzz-${names[$i]}.log"
        tail -40 "$build/fuzz-${names[$i]}.log"
        failed=1
    fi
done
exit $failed
