#!/bin/sh
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test, one process per test (ctest). Then runs each engine test executable
# once more with all its tests in one process, twice over in shuffled order,
# so that no test depends on another's leftovers. Then runs the tests of the
# buffers handed to the libraries on a plain build under a guard-page
# allocator. Last, builds the engine tests with ThreadSanitizer in a second
# tree and runs them there.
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

# The libraries are not instrumented, so the sanitizers cannot see a library
# reading or writing past a buffer we handed it. The tests of those buffers
# run once more on a plain build under a guard-page allocator (Electric
# Fence), where such an access ends the process. EF_ALIGNMENT=64 puts each
# block's end on the guard page up to the libraries' own alignment, so Qt's
# and the libraries' aligned reads within a block stay quiet. Four shards at
# once: every allocation costs a page mapping there.
cmake -S . -B build-guard -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVERTER_BUILD_BENCH=OFF
cmake --build build-guard --target FFUtils_buffers_test
GUARD_SHARDS=4
shard=0
while [ "$shard" -lt "$GUARD_SHARDS" ]; do
  (GTEST_TOTAL_SHARDS=$GUARD_SHARDS GTEST_SHARD_INDEX=$shard LD_PRELOAD=libefence.so.0.0 EF_ALIGNMENT=64 \
     CONVERTER_TEST_BUILD_DIR="$ROOT/build-guard" "$ROOT/build-guard/tests/FFUtils_buffers_test" \
     >"$ROOT/build-guard/shard-$shard.log" 2>&1; echo $? >"$ROOT/build-guard/shard-$shard.rc") &
  shard=$((shard + 1))
done
wait
shard=0
while [ "$shard" -lt "$GUARD_SHARDS" ]; do
  echo "==> build-guard/tests/FFUtils_buffers_test under Electric Fence, shard $shard"
  cat "$ROOT/build-guard/shard-$shard.log"
  if [ "$(cat "$ROOT/build-guard/shard-$shard.rc")" = 0 ]; then
    passed=$((passed + 1))
  else
    echo "FAILED: build-guard/tests/FFUtils_buffers_test shard $shard (a fault ends it without a line of its own)"
    failed=$((failed + 1))
  fi
  shard=$((shard + 1))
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
