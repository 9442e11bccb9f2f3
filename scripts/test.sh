#!/usr/bin/env bash
# Sets up (missing packages, configure, build what is stale) a build with AddressSanitizer
# and UndefinedBehaviorSanitizer in build/asan and runs every test through CTest; then the
# fuzz targets, a minute each, in build/fuzz when clang is there (scripts/fuzz.sh).
# The test build's module is build/asan/lib/liborvandel.so (build/lib/liborvandel.so stays
# the plain build of demo.sh).
set -u
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
dir="$QN_BUILD_ROOT/asan"
# The benchmarks are built too (not run), so that they keep compiling.
qn_setup "$dir" -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON -DQN_BUILD_BENCH=ON || exit 1

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# LeakSanitizer needs ptrace; where it cannot run (some containers), leaks go unchecked.
probe="$(ASAN_OPTIONS=detect_leaks=1 "$dir/bin/qn_com_tests" --gtest_filter='Guid.*' 2>&1)"
if echo "$probe" | grep -q "LeakSanitizer has encountered a fatal error\|LeakSanitizer does not work"; then
    echo "LeakSanitizer cannot run here; testing without leak detection."
    export ASAN_OPTIONS="detect_leaks=0"
else
    export ASAN_OPTIONS="detect_leaks=1"
fi
ctest --test-dir "$dir" --output-on-failure -j "$QN_JOBS"
status=$?
"$QN_ROOT/scripts/fuzz.sh" || status=1
exit $status
