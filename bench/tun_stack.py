#!/usr/bin/env python3
"""Throughput and connect time through the TUN device for the TUN stacks the engine offers ("mixed" and
"gvisor" at the app's MTU of 1500, and "gvisor" at 9000).

Runs only inside a network namespace of its own that holds nothing but loopback:
    unshare -rn python3 bench/tun_stack.py BUILD_DIR [rounds]     (or unshare -n as root)
The engine (BUILD_DIR/engine/tervo-node) runs the app's TUN inbound with the stack under test and sends
everything to a Shadowsocks node on loopback (also tervo-node), whose direct outbound delivers to a sink and
an echo server on 127.0.0.1. It also lists the TCP listeners each stack opens on the host's side.
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from engineprocess import start_engine, stop

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
NODE = os.path.join(BUILD, "engine", "tervo-node")
TARGET = "10.99.0.1"  # routed into tun0; the node delivers it to 127.0.0.1
SINK, ECHO, NODE_PORT = 15201, 15202, 15388
MEGABYTES = 256
CONNECTS = 200


def interfaces():
    return sorted(name for _, name in socket.if_nameindex())


def server(port, echo):
    code = f"""
import socket, threading
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", {port})); s.listen(256)
def serve(c):
    with c:
        while True:
            data = c.recv(1 << 16)
            if not data: return
            if {echo}: c.sendall(data)
while True:
    c, _ = s.accept(); threading.Thread(target=serve, args=(c,), daemon=True).start()
"""
    return subprocess.Popen([sys.executable, "-c", code])


def wait_tun():
    for _ in range(100):
        if "tun0" in interfaces():
            return
        time.sleep(0.1)
    raise SystemExit("tun0 did not come up")


def listeners():
    # TCP listeners not bound to loopback: what another local user could connect to.
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                local, state = fields[1], fields[3]
                address = local.split(":")[0]
                if state == "0A" and address not in ("0100007F", "00000000000000000000000001000000"):
                    found.append(f"{table[-4:]} {local}")
    return found


def connect_times():
    times = []
    for _ in range(CONNECTS):
        begin = time.perf_counter()
        with socket.create_connection((TARGET, ECHO), timeout=10) as c:
            c.sendall(b"x")
            c.recv(1)
        times.append((time.perf_counter() - begin) * 1000)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.9)]


def throughput():
    chunk = b"\0" * (1 << 16)
    total = MEGABYTES << 20
    with socket.create_connection((TARGET, SINK), timeout=10) as c:
        begin = time.perf_counter()
        sent = 0
        while sent < total:
            c.sendall(chunk)
            sent += len(chunk)
        c.shutdown(socket.SHUT_WR)
        c.recv(1)
        return MEGABYTES / (time.perf_counter() - begin)


def main():
    if interfaces() != ["lo"]:
        raise SystemExit("run in a network namespace of its own that holds only loopback (unshare -rn)")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    folder = tempfile.mkdtemp()
    servers = [server(SINK, False), server(ECHO, True)]
    node = start_engine(NODE, {"log": {"level": "error"},
                               "inbounds": [{"type": "shadowsocks", "listen": "127.0.0.1", "listen_port": NODE_PORT,
                                             "method": "aes-128-gcm", "password": "pw"}],
                               "outbounds": [{"type": "direct", "override_address": "127.0.0.1"}]}, folder, "node")
    results = {}
    try:
        for _ in range(ROUNDS):
            for name, stack, mtu in (("mixed", "mixed", 1500), ("gvisor", "gvisor", 1500),
                                     ("gvisor9k", "gvisor", 9000)):
                client = start_engine(NODE, {
                    "log": {"level": "error"},
                    "inbounds": [{"type": "tun", "tag": "tun-in",
                                  "address": ["172.19.0.1/30", "fdfe:dcba:9876::1/126"], "auto_route": True,
                                  "strict_route": True, "stack": stack, "mtu": mtu, "interface_name": "tun0"}],
                    "outbounds": [{"type": "shadowsocks", "tag": "node", "server": "127.0.0.1",
                                   "server_port": NODE_PORT, "method": "aes-128-gcm", "password": "pw"},
                                  {"type": "direct", "tag": "direct"}],
                    "route": {"final": "node", "auto_detect_interface": True}}, folder, "client-" + name)
                try:
                    wait_tun()
                    open_listeners = listeners()
                    median, p90 = connect_times()
                    speed = throughput()
                finally:
                    stop(client)
                results.setdefault(name, []).append((median, p90, speed, open_listeners))
                print(f"{name:8} connect median {median:6.2f} ms  p90 {p90:6.2f} ms  "
                      f"upload {speed:7.1f} MB/s  host listeners {open_listeners}", flush=True)
    finally:
        stop(node)
        for s in servers:
            s.kill()
    print("medians over", ROUNDS, "rounds:")
    for stack, rows in results.items():
        print(f"{stack:8} connect {statistics.median(r[0] for r in rows):6.2f} ms  "
              f"p90 {statistics.median(r[1] for r in rows):6.2f} ms  "
              f"upload {statistics.median(r[2] for r in rows):7.1f} MB/s")


if __name__ == "__main__":
    main()
