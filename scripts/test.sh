#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. Every test starts an
# Xvfb server of its own, so no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)"
