#!/usr/bin/env bash
# Runs every benchmark of a build folder: bench/run.sh build/bench
set -euo pipefail
build=${1:-build/bench}
echo "== server"
"$build/bench/bench_server"
echo "== progress events"
"$build/bench/bench_window"
echo "== download job"
"$build/bench/bench_job"
echo "== a saved MP4's index"
"$build/bench/bench_index"
echo "== the engine cap"
"$build/bench/bench_queue"
echo "== the program"
"$build/bench/bench_program"
echo "== hostile clients"
"$build/bench/bench_hostile"
echo "== over a delaying link (root and vde2; several minutes)"
"$(dirname "$0")/link.sh" "$build"
