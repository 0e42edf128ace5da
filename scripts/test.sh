#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native unit tests,
# the VST3 host test, the page tests in headless Chromium, the export tests with
# the real encoder, the end-to-end runs of the standalone program under Xvfb,
# and the sanitizer build's unit tests, host test and fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
# The test build lets end-to-end runs answer the file dialogs from a file.
# CI leaves the benchmarks out of the build to stay within its time budget;
# a local run builds them too, so they keep compiling.
benchmarks=ON
[ "${CI:-}" = true ] && benchmarks=OFF
./scripts/build.sh -DKORVANEL_TEST_HOOKS=ON -DKORVANEL_BUILD_BENCHMARKS=$benchmarks

if [ -f tests/page/package-lock.json ]; then
    (cd tests/page && npm ci --no-audit --no-fund)
fi

built_at=$SECONDS

# The native unit tests, the host test and the fuzz targets once more, built
# with AddressSanitizer and UndefinedBehaviorSanitizer in ./build-asan.
./scripts/sanitize.sh
sanitized_at=$SECONDS

jobs=$(nproc 2>/dev/null || echo 2)

# Tests that start an X server, a browser or the web view take "gui" slots:
# half the cores, at least two, so that they never starve each other while
# the cheap tests fill the remaining cores. Tests that bring busy loops of
# their own also take the one "load" slot, so that two of them never run at
# once.
gui_slots=$(( jobs / 2 > 2 ? jobs / 2 : 2 ))
mkdir -p build/test-home
cat > build/test-home/ctest-resources.json <<JSON
{ "version": { "major": 1, "minor": 0 },
  "local": [ { "gui": [ $(seq -s ', ' -f '{ "id": "%g", "slots": 1 }' 0 $((gui_slots - 1))) ],
               "load": [ { "id": "0", "slots": 1 } ] } ] }
JSON

cd build
status=0
ctest --output-on-failure -j "$jobs" --timeout 900 --resource-spec-file test-home/ctest-resources.json \
    | tee test-home/ctest-output.log || status=$?

# The budget: the ten slowest tests of this run. Every stage reads all of its
# input (no `head`, whose early exit would end `sort` with SIGPIPE and, under
# pipefail, the script with status 141 after a green run), and the listing
# never changes the status of the run.
echo
echo "Ten slowest tests:"
sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' test-home/ctest-output.log \
    | sort -rn | awk 'NR <= 10 { printf "  %8.1f s  %s\n", $1, $2 }' || true
echo "Time: $built_at s to build, $(( sanitized_at - built_at )) s for the sanitizer build and its tests," \
     "$(( SECONDS - sanitized_at )) s for the tests"
exit "$status"
