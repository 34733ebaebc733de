#!/bin/sh
# Builds and runs every test: a plain build, then one with AddressSanitizer and
# UndefinedBehaviorSanitizer, then the threaded suites under ThreadSanitizer.
# Last, a Release build (-O3) is compiled, since the compiler warns about other
# things at that level and every warning is an error.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=${QV_JOBS:-2}

build() {  # build DIR SANITIZER BUILD-TYPE
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE="$3" -DQV_SANITIZE="$2" >/dev/null
  cmake --build "$1" -j"$jobs"
}

run() {  # run DIR SANITIZER [ctest args...]
  dir=$1; san=$2; shift 2
  build "$dir" "$san" RelWithDebInfo
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== plain build"
run build ""
echo "== address,undefined"
run build-asan "address,undefined"
echo "== thread"
run build-tsan "thread" -L threaded
echo "== release build"
build build-release "" Release

# The service under load through its front-end socket (short form; the long
# form, and the one under valgrind, are tests/load/load.py without --short
# and with --valgrind).
echo "== load"
python3 tests/load/load.py build --short

# qvweb's page in Debian's Chromium against zentsim, the service and qvweb
# from the plain build; screenshots of each main view land in
# build/qvweb-screenshots.
echo "== qvweb browser tests"
(cd tests/web/browser && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
set +e
QV_BUILD="$PWD/build" node --test --test-concurrency=1 tests/web/browser/e2e.test.mjs >build/qvweb-e2e.log 2>&1
e2e_status=$?
set -e
e2e_passed=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' build/qvweb-e2e.log)
e2e_failed=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' build/qvweb-e2e.log)
if [ "$e2e_status" -ne 0 ] || [ -z "$e2e_passed" ]; then
  cat build/qvweb-e2e.log
  e2e_failed=${e2e_failed:-1}
fi
echo "e2e: ${e2e_passed:-0} passed, ${e2e_failed:-0} failed"
[ "$e2e_status" -eq 0 ]
