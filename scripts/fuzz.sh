#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and its sanitizers in build/fuzz and runs
# them all at once, each for QN_FUZZ_SECONDS (60), from seeds taken from the demo: the
# drawing file it saves, its script and its UI-configuration file (and, for the registry
# target, the module's registration scripts and type-library text). The corpora grow in
# build/fuzz/corpus from run to run. A finding fails the run: its input is kept in
# build/fuzz/findings, its report in build/fuzz/logs.
#
# Without clang the run is skipped, saying so; QN_FUZZ_SECONDS=0 skips it too.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

secs="${QN_FUZZ_SECONDS:-60}"
if [ "$secs" = 0 ]; then
    echo "Fuzzing skipped (QN_FUZZ_SECONDS=0)."
    exit 0
fi
cc="$(command -v clang-14 || command -v clang || true)"
cxx="$(command -v clang++-14 || command -v clang++ || true)"
if [ -z "$cc" ] || [ -z "$cxx" ]; then
    echo "clang is not installed: fuzzing skipped."
    exit 0
fi

dir="$QN_BUILD_ROOT/fuzz"
CC="$cc" CXX="$cxx" qn_setup "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_SANITIZE=ON -DQN_BUILD_FUZZ=ON \
    -DQN_BUILD_TESTS=OFF || exit 1

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="print_suppressions=0"
# LeakSanitizer needs ptrace; where it cannot run, the fuzzers run without it.
leaks=1
probe="$(printf 'x' | ASAN_OPTIONS=detect_leaks=1 "$dir/bin/qn_registry_fuzz" -runs=1 2>&1)"
if echo "$probe" | grep -q "LeakSanitizer has encountered a fatal error\|LeakSanitizer does not work"; then
    echo "LeakSanitizer cannot run here; fuzzing without leak detection."
    leaks=0
fi

# Seeds: what the demo plays and writes.
seeds="$dir/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
if ! (cd "$seeds" && ASAN_OPTIONS=detect_leaks=0 "$dir/bin/qnhost" >"$seeds/demo.log" 2>&1); then
    echo "The demo did not play in the fuzz build:"
    tail -20 "$seeds/demo.log"
    exit 1
fi
demo="$seeds/qnhost-demo"
targets=(drawing storage script uiconfig registry)
for t in "${targets[@]}"; do mkdir -p "$dir/corpus/$t"; done
mkdir -p "$dir/findings" "$dir/logs"
cp "$demo/demo.nqf" "$dir/corpus/drawing/demo.nqf"
cp "$demo/demo.nqf" "$dir/corpus/storage/demo.nqf"
cp "$QN_ROOT/host/demo/demo.qns" "$dir/corpus/script/demo.qns"
# The UI-configuration and registry targets read their first byte as a choice of reader.
{ printf '\0'; cat "$demo/ui.uic"; } >"$dir/corpus/uiconfig/demo.uic"
for f in "$QN_ROOT"/resources/registry/*.rgs; do
    { printf '\1'; cat "$f"; } >"$dir/corpus/registry/$(basename "$f")"
done
{ printf '\2'; cat "$QN_ROOT/resources/OrvandelLib.tlb.txt"; } >"$dir/corpus/registry/typelib.txt"

echo "Fuzzing ${targets[*]} for ${secs} s each, all at once."
pids=()
for t in "${targets[@]}"; do
    "$dir/bin/qn_${t}_fuzz" -max_total_time="$secs" -timeout=60 -rss_limit_mb=4096 -detect_leaks="$leaks" \
        -print_final_stats=1 -artifact_prefix="$dir/findings/$t-" "$dir/corpus/$t" >"$dir/logs/$t.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    if wait "${pids[$i]}"; then
        echo "  qn_${t}_fuzz: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/logs/$t.log" | grep -o '[0-9]*$') runs, no finding"
    else
        status=1
        echo "  qn_${t}_fuzz: a finding (report: $dir/logs/$t.log; input: $dir/findings/$t-*):"
        grep -v '^    #\|^INFO:\|^#[0-9]' "$dir/logs/$t.log" | tail -25 | sed 's/^/    /'
    fi
done
exit $status
