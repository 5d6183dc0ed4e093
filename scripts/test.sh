#!/usr/bin/env bash
# Set-up, build and every test: the command CI runs, in timed stages.
#   build, tests          the normal build in build/ and the whole suite
#   tests as a user       as root: the port, protocol, programming, console
#                         and several-ports tests again as an unprivileged
#                         user, whom the kernel refuses what root may do
#   install check         installation, launcher, metainfo, manual pages and
#                         the Debian package (scripts/check-install.sh)
#   windows build         the Windows program and its tests, cross-compiled
#                         with MinGW-w64 into build-windows/
#   windows tests         the Windows tests under Wine, then the Windows
#                         program under Wine against simulated devices
#   windows package       the ZIP and the installer; the installer installs,
#                         runs and uninstalls in a throwaway Wine prefix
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

tests_as_a_user() {
  # Root opens a tty in exclusive mode, reads any device node and joins no
  # group: a fault that only a normal user meets would pass unseen.
  if [ "$(id -u)" -ne 0 ]; then
    echo "already an unprivileged user: the tests above were this stage"
    return 0
  fi
  local home
  home=$(mktemp -d)
  chmod 0777 "$home"
  if ! setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$build/tests/test_serial"; then
    echo "skipped: $build is not reachable by an unprivileged user"
    rm -rf "$home"
    return 0
  fi
  local failed=0 program
  for program in serial protocol programming console gang; do
    echo "-- test_$program as nobody"
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
      env -i PATH="$PATH" HOME="$home" TMPDIR="$home" QT_QPA_PLATFORM=offscreen \
      timeout 600 "$build/tests/test_$program" --gtest_brief=1 || failed=1
  done
  rm -rf "$home"
  return $failed
}

windows_tests() {
  local windows=${KESTOVANE_WINDOWS_DIR:-build-windows}
  ctest --test-dir "$windows" --output-on-failure --timeout 600
  # Here a missing Windows program or Wine is a failure, not a skip.
  KESTOVANE_WINE_REQUIRED=1 KESTOVANE_WINDOWS_EXE="$PWD/$windows/kestovane.exe" \
    timeout 900 "$build/tests/test_wine" --gtest_brief=1
}

stage "build" scripts/build.sh
stage "tests" ctest --test-dir "$build" --output-on-failure -j2 --timeout 300 --label-exclude wine
stage "tests as a user" tests_as_a_user
stage "install check" scripts/check-install.sh
stage "windows build" scripts/build-windows.sh
stage "windows tests" windows_tests
stage "windows package" scripts/package-windows.sh --check
stage "sanitizer build" sanitizer_build
stage "sanitizer tests" sanitizer_tests
if [ "$fuzz_seconds" -gt 0 ]; then
  stage "fuzzing" scripts/fuzz.sh "$sanitize" "$fuzz_seconds"
fi

echo "== timings"
printf '%s\n' "${timings[@]}"
