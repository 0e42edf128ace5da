#!/usr/bin/env bash
# Installs what is missing, builds, and starts the standalone program.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build.sh -DKORVANEL_TEST_HOOKS=OFF
exec ./build/Korvanel_artefacts/Release/Standalone/Korvanel
