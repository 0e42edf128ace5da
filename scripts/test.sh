#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native unit tests,
# the VST3 host test, the page tests in headless Chromium, the export tests with
# the real encoder and the end-to-end runs of the standalone program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build.sh

if [ -f tests/page/package-lock.json ]; then
    (cd tests/page && npm ci --no-audit --no-fund)
fi

jobs=$(nproc 2>/dev/null || echo 2)
cd build
ctest --output-on-failure -j "$jobs" --timeout 900
