#!/usr/bin/env bash
# Installs what is needed, builds the app on its embedded default and starts it. The default build talks
# to the local demo panel: this script starts the panel first and stops it when the app exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${TERVO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVO_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
port=$(cache_value TERVO_DEMO_PANEL_PORT)
panel_url=$(cache_value TERVO_PANEL_BASE_URL)
if [ "$panel_url" != "http://127.0.0.1:$port" ]; then
    # Built for a deployment's own panel: no demo panel.
    exec "$build/src/tervo" "$@"
fi

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    cat >&2 <<EOF
run.sh: port $port on 127.0.0.1 is already in use, so the demo panel cannot start.
Stop the program that holds it (perhaps a demo panel that is still running), or build for another port:
  cmake -S . -B $build -DTERVO_DEMO_PANEL_PORT=<port> -DTERVO_PANEL_BASE_URL=http://127.0.0.1:<port> \\
        -DTERVO_VERSION_FILE_URL=http://127.0.0.1:<port>/tervo.json
EOF
    exit 1
fi

log="$build/demo-panel.log"
"$build/tools/demo-panel/tervo-demo-panel" --port "$port" >"$log" 2>&1 &
panel_pid=$!
stop_panel() {
    kill "$panel_pid" 2>/dev/null || true
    wait "$panel_pid" 2>/dev/null || true
}
trap stop_panel EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for _ in $(seq 100); do
    grep -q "listening on" "$log" && break
    if ! kill -0 "$panel_pid" 2>/dev/null; then
        cat "$log" >&2
        echo "run.sh: the demo panel did not start (see above)." >&2
        exit 1
    fi
    sleep 0.1
done
if ! grep -q "listening on" "$log"; then
    echo "run.sh: the demo panel did not get ready within 10 seconds; its log is $log." >&2
    exit 1
fi
sed -n 's/^/run.sh: /p' "$log"

helper="$(cache_value CMAKE_INSTALL_PREFIX)/libexec/tervo/tervo-tun-helper"
if ! command -v pkexec >/dev/null || [ ! -x "$helper" ]; then
    echo "run.sh: TUN mode is not available here: it needs pkexec, a polkit agent and the installed" \
         "helper ($helper; see README.md, \"TUN mode on Linux\"). The app says so if TUN mode is asked for." >&2
fi

"$build/src/tervo" "$@"
