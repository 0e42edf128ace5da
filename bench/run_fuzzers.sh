#!/usr/bin/env bash
# Long coverage-guided fuzzing runs of the libFuzzer targets of the sanitizer
# build, one after another, each until it has tried RUNS inputs (10 million by
# default), in libFuzzer's fork mode with JOBS worker processes (2 by default)
# that go on after a crash, so that crashes are counted rather than ending the
# run. Builds ./build-asan first (scripts/sanitize.sh) when a target is
# missing. For each target it prints the inputs tried, the time, the crashes,
# out-of-memory stops and timeouts, the coverage reached (edges covered, out
# of the edges instrumented in the program's own code and the library code it
# inlines) and the corpus size. MAX_SECONDS=s ends each target's run after s
# seconds if it has not tried RUNS inputs by then.
#   [JOBS=n] [MAX_SECONDS=s] bench/run_fuzzers.sh [RUNS] [TARGET...]    targets: state_block page_event preset_file json_reader
# Findings and each target's corpus stay in build-asan/fuzz-long/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-10000000}"
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(state_block page_event preset_file json_reader)

export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/fuzz/third-party-ub.supp"
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/third-party-leaks.supp:print_suppressions=0"

for target in "${targets[@]}"; do
    if [ ! -x "build-asan/tests/fuzz/korvanel_fuzz_$target" ]; then
        SANITIZE_BUILD_ONLY=1 ./scripts/sanitize.sh
        break
    fi
done

max_len() { case "$1" in json_reader) echo 16384 ;; *) echo 65536 ;; esac; }

for target in "${targets[@]}"; do
    work="build-asan/fuzz-long/$target"
    mkdir -p "$work/corpus" "$work/findings" "$work/home"
    log="$work/run.log"
    started=$(date +%s)

    status=0
    (cd "$work" && HOME="$PWD/home" "../../tests/fuzz/korvanel_fuzz_$target" \
        -fork="${JOBS:-2}" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
        -runs="$runs" ${MAX_SECONDS:+-max_total_time="$MAX_SECONDS"} -max_len="$(max_len "$target")" -timeout=60 \
        -artifact_prefix="$PWD/findings/" corpus "../../../tests/fuzz/seeds/$target") > "$log" 2>&1 || status=$?

    seconds=$(( $(date +%s) - started ))
    instrumented=$(sed -n 's/.*Loaded [0-9]* modules *(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -1)
    # Fork mode's progress lines: "#N: cov: C ft: F corp: K exec/s E oom/timeout/crash: O/T/X time: S job: J ..."
    last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1)
    executed=$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<< "$last")
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$last")
    corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<< "$last")
    stops=$(sed -n 's/.* oom\/timeout\/crash: \([0-9]*\/[0-9]*\/[0-9]*\).*/\1/p' <<< "$last")
    findings=$(find "$work/findings" -type f | wc -l)

    line="$target: ${executed:-?} inputs in ${seconds}s, oom/timeout/crash ${stops:-?} (${findings} inputs saved, exit ${status}), coverage ${cov:-?} of ${instrumented:-?} edges, ${ft:-?} features, corpus ${corp:-?}"
    echo "$line"
done
