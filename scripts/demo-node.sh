#!/usr/bin/env bash
# Runs the demo panel's working node: the engine as the Shadowsocks server that the free plan's node
# link names, on 127.0.0.1:PORT, until it gets SIGTERM or SIGINT. It prints "started" once it listens.
# The node relays what the app sends it to other machines only: it dials as the app's user, so it never
# dials an address of this one (tervo-node -outside-only). scripts/run.sh runs it beside the panel.
#   demo-node.sh BUILD_DIR PORT [CONFIG_FILE]   (CONFIG_FILE defaults to BUILD_DIR/demo-node.json)
set -euo pipefail
build=$1
port=$2
config=${3:-$build/demo-node.json}

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    cat >&2 <<MESSAGE
demo-node.sh: 127.0.0.1:$port is already in use, so the demo node cannot start.
Stop the program that holds it (perhaps a demo node that is still running), or build for another port:
  cmake -S . -B $build -DTERVO_DEMO_NODE_PORT=<port>
MESSAGE
    exit 1
fi

"$build/tools/demo-panel/tervo-demo-panel" --node-port "$port" --write-node-config "$config"
exec "$build/engine/tervo-node" -outside-only -c "$config"
