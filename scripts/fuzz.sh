#!/usr/bin/env bash
# Runs every fuzz target of a build folder configured with KESTOVANE_FUZZ
# (scripts/test.sh makes build-sanitize/) for SECONDS each, two at a time,
# starting from the seed corpora in fuzz/corpus. New inputs go to a scratch
# folder, not into the tree; a crash leaves its input in BUILD/fuzz-artifacts.
#   scripts/fuzz.sh [BUILD] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-sanitize}
seconds=${2:-15}
artifacts="$build/fuzz-artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"

run_one() {
  local name=$1 build=$2 seconds=$3 artifacts=$4 scratch=$5
  mkdir -p "$scratch/$name"
  if "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/$name-" -print_final_stats=1 \
      "$scratch/$name" "fuzz/corpus/$name" >"$scratch/$name.log" 2>&1; then
    echo "fuzz_$name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$name.log" | grep -o '[0-9]*$') inputs, nothing found"
  else
    echo "fuzz_$name FAILED:"
    tail -n 40 "$scratch/$name.log"
    return 1
  fi
}
export -f run_one

ls fuzz/corpus | xargs -P 2 -I{} bash -c 'run_one "$@"' _ {} "$build" "$seconds" "$artifacts" "$scratch"
