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
