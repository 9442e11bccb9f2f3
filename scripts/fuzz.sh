#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and its sanitizers in build/fuzz and runs
# them all at once, each for QN_FUZZ_SECONDS (60), from seeds taken from the demo: the
# drawing file it saves, its script and its UI-configuration file (and, for the registry
# target, the module's registration scripts and type-library text). The corpora grow in
# build/fuzz/corpus from run to run. A finding fails the run: its input is kept in
# build/fuzz/findings, its report in build/fuzz/logs. A finding that fuzz/known_findings.txt
# lists (found before and not mended yet) is reported as known and does not.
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
targets=(drawing storage script uiconfig registry clipboard)
for t in "${targets[@]}"; do mkdir -p "$dir/corpus/$t"; done
rm -rf "$dir/findings"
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
# The clipboard target: a DXF "Contents" and the demo's drawing as a native storage.
{ printf '\0'; cat "$QN_ROOT/fuzz/seeds/clipboard.dxf"; } >"$dir/corpus/clipboard/clipboard.dxf"
{ printf '\1'; cat "$demo/demo.nqf"; } >"$dir/corpus/clipboard/demo.nqf"

# What fuzz/known_findings.txt says of the fault a report shows; empty when it is new.
known_fault() {
    local pattern what
    while IFS=$'\t' read -r pattern what; do
        case "$pattern" in '' | '#'*) continue ;; esac
        if grep -Eq -- "$pattern" "$1"; then
            echo "$what"
            return
        fi
    done <"$QN_ROOT/fuzz/known_findings.txt"
}

# Runs one target for its time: a stop on a known fault starts it again for the time
# left. Fails on a finding that is not known.
fuzz_target() {
    local t="$1" left="$secs" log="$dir/logs/$1.log" start what
    : >"$log"
    : >"$dir/logs/$t.known"
    while [ "$left" -gt 0 ]; do
        start=$SECONDS
        # One allocation of more than 1 GB is a finding of its own, reported where it is made.
        if "$dir/bin/qn_${t}_fuzz" -max_total_time="$left" -timeout=60 -rss_limit_mb=4096 -malloc_limit_mb=1024 \
            -detect_leaks="$leaks" -print_final_stats=1 -artifact_prefix="$dir/findings/$t-" "$dir/corpus/$t" \
            >"$log.part" 2>&1; then
            cat "$log.part" >>"$log"
            return 0
        fi
        cat "$log.part" >>"$log"
        what="$(known_fault "$log.part")"
        [ -z "$what" ] && return 1
        echo "$what" >>"$dir/logs/$t.known"
        left=$((left - (SECONDS - start)))
    done
}

echo "Fuzzing ${targets[*]} for ${secs} s each, all at once."
pids=()
for t in "${targets[@]}"; do
    fuzz_target "$t" &
    pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    log="$dir/logs/$t.log"
    ok=1
    wait "${pids[$i]}" || ok=0
    runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{ n += $NF } END { print n + 0 }')"
    knowns="$(sort -u "$dir/logs/$t.known" | sed 's/^/      known, not mended yet: /')"
    if [ "$ok" = 1 ]; then
        echo "  qn_${t}_fuzz: ${runs:-0} runs, no new finding"
        [ -n "$knowns" ] && echo "$knowns"
    else
        status=1
        echo "  qn_${t}_fuzz: a finding (report: $log; input: $dir/findings/$t-*):"
        grep -v '^    #\|^INFO:\|^#[0-9]' "$log.part" | tail -25 | sed 's/^/    /'
    fi
done
exit $status
