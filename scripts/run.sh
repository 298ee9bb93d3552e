#!/usr/bin/env bash
# Installs what is missing, builds, and starts the viewer. The tests are left out of the
# build: what they need is installed only by scripts/setup.sh --test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DBUILD_TESTING=OFF
exec "${BUILD_DIR:-build}/morvella" "$@"
