#!/usr/bin/env bash
# Installs what is needed, builds the app on its embedded default and starts it. The default build talks
# to the local demo panel: this script starts the panel and its working node first (scripts/demo-node.sh)
# and stops both when the app exits.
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

# The panel and the node run in the background until the app exits.
pids=()
stop_demo() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_demo EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
wait_ready() { # pid log ready what
    for _ in $(seq 300); do
        grep -q "$3" "$2" 2>/dev/null && return 0
        if ! kill -0 "$1" 2>/dev/null; then
            cat "$2" >&2
            echo "run.sh: the $4 did not start (see above)." >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "run.sh: the $4 did not get ready within 30 seconds; its log is $2." >&2
    exit 1
}

node_port=$(cache_value TERVO_DEMO_NODE_PORT)
log="$build/demo-panel.log"
"$build/tools/demo-panel/tervo-demo-panel" --port "$port" --node-port "$node_port" >"$log" 2>&1 &
pids+=($!)
wait_ready "$!" "$log" "listening on" "demo panel"
sed -n 's/^/run.sh: /p' "$log"

node_log="$build/demo-node.log"
bash scripts/demo-node.sh "$build" "$node_port" >"$node_log" 2>&1 &
pids+=($!)
wait_ready "$!" "$node_log" "^started" "demo node"
echo "run.sh: demo node (the free plan's working node, Shadowsocks) on 127.0.0.1:$node_port; its log is" \
     "$node_log. The panel and the node stop when the app exits."

# What TUN mode still lacks on this machine, each with the command that adds it.
missing=()
helper="$(cache_value CMAKE_INSTALL_PREFIX)/libexec/tervo/tervo-tun-helper"
policy="$(cache_value TERVO_POLKIT_ACTIONS_DIR)/com.tervo.app.tun-helper.policy"
if [ ! -x "$helper" ] || [ ! -f "$policy" ]; then
    missing+=("the TUN helper and its polkit action ($helper, $policy): sudo cmake --install $(cd "$build" && pwd)")
fi
if ! command -v pkexec >/dev/null; then
    missing+=("pkexec: sudo apt-get install pkexec")
fi
# An agent has no registry to ask: the process names of the stand-alone agents and of the desktops that
# carry their own.
if ! ps -u "$(id -u)" -o comm= | grep -Ei 'polkit|policykit|gnome-shell|cinnamon|budgie' >/dev/null; then
    missing+=("a polkit authentication agent in this session (none of the common ones runs):
            sudo apt-get install lxpolkit; lxpolkit &")
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "run.sh: TUN mode is not available yet. Missing here, with the command that adds it:" >&2
    printf 'run.sh:   - %s\n' "${missing[@]}" >&2
    echo "run.sh: the app says the same if TUN mode is asked for (README.md, \"TUN mode on Linux\")." >&2
fi

"$build/src/tervo" "$@"
