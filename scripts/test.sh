#!/usr/bin/env bash
# Set-up, build and every test: the command CI runs, in timed stages.
#   build, tests          the normal build in build/ and the whole suite
#   install check         installation, launcher, metainfo, manual pages and
#                         the Debian package (scripts/check-install.sh)
#   sanitizer build,      the same suite built with clang under AddressSanitizer
#   sanitizer tests       and UndefinedBehaviorSanitizer in build-sanitize/,
#                         with the fuzz targets' seed corpora replayed
#   fuzzing               every fuzz target for a short bounded time
# KESTOVANE_FUZZ_SECONDS sets the time per fuzz target (default 15; 0 skips).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${KESTOVANE_BUILD_DIR:-build}
sanitize=${KESTOVANE_SANITIZE_DIR:-build-sanitize}
fuzz_seconds=${KESTOVANE_FUZZ_SECONDS:-15}
export QT_QPA_PLATFORM=offscreen

timings=()
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  timings+=("$(printf '%-17s %4d s' "$name" $((SECONDS - start)))")
}

sanitizer_build() {
  if [ ! -f "$sanitize/build.ninja" ]; then
    cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ \
      -DKESTOVANE_SANITIZE=ON -DKESTOVANE_FUZZ=ON >/dev/null
  fi
  cmake --build "$sanitize" -j2
}

sanitizer_tests() {
  # Any report ends the test that caused it. Leaks are looked for too.
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$sanitize" --output-on-failure -j2 --timeout 600
}

stage "build" scripts/build.sh
stage "tests" ctest --test-dir "$build" --output-on-failure -j2 --timeout 300
stage "install check" scripts/check-install.sh
stage "sanitizer build" sanitizer_build
stage "sanitizer tests" sanitizer_tests
if [ "$fuzz_seconds" -gt 0 ]; then
  stage "fuzzing" scripts/fuzz.sh "$sanitize" "$fuzz_seconds"
fi

echo "== timings"
printf '%s\n' "${timings[@]}"
