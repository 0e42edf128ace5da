#!/usr/bin/env bash
# Builds the sanitizer tree ./build-asan (clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, no LTO, and the libFuzzer targets) and runs in it
# the native unit tests, the VST3 host test and short runs of every fuzz target.
# Any finding stops the program that made it and fails its test.
# With SANITIZE_BUILD_ONLY=1 it only builds; SANITIZE_JOBS=n sets the parallel
# jobs (the number of cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
jobs="${SANITIZE_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# The same options for the build (which runs none of the sanitized programs
# but may in future) and the tests.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/fuzz/third-party-ub.supp"
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/third-party-leaks.supp:print_suppressions=0"

cmake -S . -B build-asan -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DKORVANEL_SANITIZE=ON -DKORVANEL_BUILD_BENCHMARKS=OFF -DKORVANEL_TEST_HOOKS=ON

cmake --build build-asan -j "$jobs" --target \
    korvanel_tests korvanel_host_test korvanel_state_fuzz korvanel_webview_placed \
    korvanel_fuzz_state_block korvanel_fuzz_page_event korvanel_fuzz_preset_file korvanel_fuzz_json_reader

[ "${SANITIZE_BUILD_ONLY:-0}" = 1 ] && exit 0

cd build-asan
ctest --output-on-failure -j "$jobs" --timeout 900 -L 'cpp|host|fuzz'
