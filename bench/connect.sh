#!/usr/bin/env bash
# Connect time in proxy mode against the demo panel's working node, and the resident size with the engine
# running: bench/connect.sh BUILD_DIR [ROUNDS]. BUILD_DIR is a build with -DTERVO_BUILD_TESTS=ON and
# -DTERVO_BUILD_BENCH=ON. Runs in a network namespace of its own (the engine's port 1080 and the node's
# traffic stay there) with a temporary HOME, as the tests do.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: connect.sh BUILD_DIR [ROUNDS]}" && pwd)
# The figures are the last three lines; the app's and the engine's own logging is left out.
export QT_LOGGING_RULES="*.debug=false"
exec bash "$here/tests/isolated.sh" --netns "$build/bench/tervo_bench_connect" "$build" "$here" "${2:-11}"
