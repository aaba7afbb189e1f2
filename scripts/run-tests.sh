#!/bin/sh
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test, one process per test (ctest). Then runs each engine test executable
# once more with all its tests in one process, twice over in shuffled order,
# so that no test depends on another's leftovers. Last, builds the engine
# tests with ThreadSanitizer in a second tree and runs them there.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
sh scripts/install-deps.sh
cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCONVERTER_SANITIZE=ON
cmake --build build-tests
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
(cd build-tests && ctest --output-on-failure -j"$(nproc)")

# The engine's test executables: tests/FF*_test.cpp, FrameHook, MyUtils, UnicodeProtocol.
ENGINE_TESTS=$(ls tests | sed -n 's/^\(FF.*_test\|FrameHook_test\|MyUtils_test\|UnicodeProtocol_test\)\.cpp$/\1/p')

passed=0
failed=0
RUNNER=""
# run BUILD_TREE NAME [ARGS...]: one engine test executable (behind $RUNNER),
# counted.
run() {
  tree=$1
  name=$2
  shift 2
  echo "==> $tree/tests/$name $*"
  if CONVERTER_TEST_BUILD_DIR="$ROOT/$tree" $RUNNER "$ROOT/$tree/tests/$name" "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $tree/tests/$name $*"
    failed=$((failed + 1))
  fi
}

for name in $ENGINE_TESTS; do
  run build-tests "$name" --gtest_repeat=2 --gtest_shuffle
done

# ThreadSanitizer: the engine tests only. tests/tsan.supp holds the one kind
# of report it cannot avoid (Qt's own posting of a queued call); any other
# race makes the executable fail.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCONVERTER_TSAN=ON -DCONVERTER_BUILD_BENCH=OFF
# shellcheck disable=SC2086
cmake --build build-tsan --target $ENGINE_TESTS
export TSAN_OPTIONS="suppressions=$ROOT/tests/tsan.supp:halt_on_error=0:second_deadlock_stack=1"
# ThreadSanitizer's shadow memory wants a fixed address layout; kernels with
# much mmap randomness refuse it otherwise.
if setarch "$(uname -m)" -R true 2>/dev/null; then RUNNER="setarch $(uname -m) -R"; fi
for name in $ENGINE_TESTS; do
  run build-tsan "$name" --gtest_repeat=2 --gtest_shuffle
done

echo "engine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
