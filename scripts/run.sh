#!/usr/bin/env bash
# Installs what is needed, builds the app on its embedded default and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${TERVO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVO_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"
exec "$build/src/tervo" "$@"
