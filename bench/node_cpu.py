#!/usr/bin/env python3
"""CPU time of a Shadowsocks node (tervo-node) per connection it relays to another machine, with and
without -outside-only (the demo node's guard against dialling this machine).

Runs only inside a network namespace of its own that holds nothing but loopback, as root:
    unshare -n python3 bench/node_cpu.py [--connections N] [--rounds R] NODE [NODE ...]
Each NODE is a tervo-node program (e.g. BUILD_DIR/engine/tervo-node, or a build of another commit). The other
machine is a second network namespace behind a veth pair, with a server that answers each connection with one
byte. Connections reach the node through a client engine (the first NODE, with a SOCKS5 inbound), eight at a
time; only the node's own CPU time (utime + stime) is counted, after a warm-up. Runs alternate between the
programs and the two modes.
"""
import argparse
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from engineprocess import start_engine, stop

OUTSIDE, INSIDE = "10.77.0.2", "10.77.0.1"
SERVER_PORT, NODE_PORT, SOCKS_PORT = 18080, 18388, 18081
WORKERS, WARM_UP = 8, 200

SERVER = f"""
import socket, threading
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("{OUTSIDE}", {SERVER_PORT})); s.listen(1024)
def serve(c):
    with c:
        if c.recv(1): c.sendall(b"!")
while True:
    c, _ = s.accept(); threading.Thread(target=serve, args=(c,), daemon=True).start()
"""


def sh(command):
    subprocess.run(command, shell=True, check=True)


def outside_machine():
    holder = subprocess.Popen(["unshare", "-n", "sleep", "infinity"])
    time.sleep(0.2)
    sh(f"ip link add veth-a type veth peer name veth-b netns {holder.pid}")
    sh(f"ip link set lo up && ip addr add {INSIDE}/30 dev veth-a && ip link set veth-a up"
       f" && ip route add default via {OUTSIDE}")
    inside = ["nsenter", "-t", str(holder.pid), "-n"]
    sh(" ".join(inside) + f" sh -c 'ip link set lo up && ip addr add {OUTSIDE}/30 dev veth-b && ip link set veth-b up'")
    server = subprocess.Popen(inside + [sys.executable, "-c", SERVER])
    for _ in range(100):
        try:
            socket.create_connection((OUTSIDE, SERVER_PORT), timeout=1).close()
            return holder, server
        except OSError:
            time.sleep(0.1)
    raise SystemExit("the other machine's server did not answer")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_connection():
    with socket.create_connection(("127.0.0.1", SOCKS_PORT), timeout=20) as s:
        s.sendall(b"\x05\x01\x00")
        assert s.recv(2) == b"\x05\x00"
        s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton(OUTSIDE) + struct.pack(">H", SERVER_PORT))
        assert s.recv(10)[1] == 0
        s.sendall(b"?")
        assert s.recv(1) == b"!"


def connections(count):
    left = [count]
    lock = threading.Lock()

    def work():
        while True:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
            one_connection()

    threads = [threading.Thread(target=work) for _ in range(WORKERS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--connections", type=int, default=3000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("nodes", nargs="+")
    args = parser.parse_args()
    holder, server = outside_machine()
    shadowsocks = {"method": "aes-256-gcm", "password": "benchNodeCpu01"}
    node_config = {
        "log": {"level": "warn"},
        "inbounds": [{"type": "shadowsocks", "tag": "node", "listen": "127.0.0.1", "listen_port": NODE_PORT, **shadowsocks}],
        "outbounds": [{"type": "direct", "tag": "direct"}],
        "route": {"auto_detect_interface": True},
    }
    client_config = {
        "log": {"level": "warn"},
        "inbounds": [{"type": "socks", "tag": "socks-in", "listen": "127.0.0.1", "listen_port": SOCKS_PORT}],
        "outbounds": [{"type": "shadowsocks", "tag": "node", "server": "127.0.0.1", "server_port": NODE_PORT, **shadowsocks}],
    }
    results = {}
    try:
        with tempfile.TemporaryDirectory() as folder:
            client = start_engine(args.nodes[0], client_config, folder, "client")
            try:
                for round_ in range(args.rounds):
                    for program in args.nodes:
                        for flags in (("-outside-only",), ()):
                            node = start_engine(program, node_config, folder, "node", *flags)
                            connections(WARM_UP)
                            before = cpu_seconds(node.pid)
                            connections(args.connections)
                            spent = cpu_seconds(node.pid) - before
                            stop(node)
                            key = f"{program} {' '.join(flags) or '(plain)'}"
                            results.setdefault(key, []).append(spent / args.connections * 1e6)
                            print(f"round {round_ + 1}: {key}: {results[key][-1]:.0f} µs CPU per connection", flush=True)
            finally:
                stop(client)
    finally:
        server.kill()
        holder.kill()
    print()
    for key, values in results.items():
        print(f"{key}: {' '.join(f'{v:.0f}' for v in values)} µs CPU per connection (median {sorted(values)[len(values) // 2]:.0f})")


if __name__ == "__main__":
    main()
