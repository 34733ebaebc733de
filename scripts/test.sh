#!/bin/sh
# Builds and runs every test: a plain build, then one with AddressSanitizer and
# UndefinedBehaviorSanitizer, then the threaded suites under ThreadSanitizer.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=${QV_JOBS:-2}

run() {  # run DIR SANITIZER [ctest args...]
  dir=$1; san=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE="$san" >/dev/null
  cmake --build "$dir" -j"$jobs"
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
