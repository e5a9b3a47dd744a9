#!/usr/bin/env python3
"""The real app beside a busy disk, as a user meets it.

Run it beside disk writers (../shared/load/busy.sh --cpu 0 -- python3 bench/busy_disk_session.py build-test).
The app (a build with tests, whose panel port can be set at run time) runs against the demo panel process on an
X server of its own, under strace, in a fresh home, all in a network namespace of its own that holds only
loopback. Two journeys:

    python3 bench/busy_disk_session.py BUILD
a first start, the demo account's sign-in through the window, a connect (the engine in TUN mode in the build
tree's helper, as the same user, whose routes change that namespace alone), a resize and SIGTERM a second
later. It reports which screenshots, taken every half second from the Login click until the plan shows, read
"No active plan", "Purchase Plan" or "Claim free plan time" (tesseract), and whether the window size given a
second before SIGTERM is in the settings file after, and how the app ended.

    python3 bench/busy_disk_session.py BUILD --notices 60000 [--rounds 5]
in each round a first start, the sign-in while the panel's announcement lists hold that many notices (a
proxy in front of the demo panel answers them), and the Announcements page opened from the menu until it
shows its first notice, while a small X client (x_answer.c, built here) asks the window every 200 ms to answer
an event: the longest time it took to answer, what the GUI and render threads did meanwhile (time on a CPU,
waiting for one, asleep, on the disk), and the load average.

Both report what each thread of the app waited on the disk for (the GUI thread is the process itself; Qt
Quick's render thread is "QSGRenderThread"):
- the calls that wait for data to reach the disk (fsync, fdatasync), with their times (strace);
- the files opened in the shader caches (Mesa's mesa_shader_cache, Qt's qtshadercache), whose lookups wait
  behind the folders' changes on a busy disk, with their times (strace);
- the moments the thread was seen waiting in the kernel uninterruptibly (state D, sampled every 10 ms), with
  the kernel's stack (as root), the system call it made or, in a page fault, the code that faulted.
Needs Xvfb, xdotool, strace, a C compiler with libxcb's headers, ImageMagick's import and tesseract-ocr.
"""
import argparse
import http.client
import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

NO_PLAN = ("No active plan", "Purchase Plan", "Claim free plan time")
PLAN_SHOWN = ("Click Connect",)
EMAIL, PASSWORD = "demo@example.com", "tervo-demo"
NOTICE_LIST = "/v1/public/announcement/list"
SHADER_CACHES = ("/mesa_shader_cache", "/qtshadercache")
# /proc/<thread>/syscall's first field, for the calls a wait on the disk is made in; -1 is none (a page fault).
CALLS = {"-1": "a page fault", "0": "read", "1": "write", "2": "open", "17": "pread64", "74": "fsync",
         "75": "fdatasync", "82": "rename", "83": "mkdir", "87": "unlink", "257": "openat", "262": "fstatat"}
TRACED = "fsync,fdatasync,open,openat"
# A call as strace -f -T -y writes it, whole or in the two parts that another thread's call split.
CALL = re.compile(r"^(?P<tid>\d+)\s+(?:[\d:.]+\s+)?"
                  r"(?P<call>fsync|fdatasync|sync_file_range|open|openat|execve)\((?P<args>.*?)"
                  r"(?: <unfinished \.\.\.>|\) = .* <(?P<secs>[\d.]+)>)$")
RESUMED = re.compile(r"^(?P<tid>\d+)\s+(?:[\d:.]+\s+)?<\.\.\. (?P<call>\w+) resumed>.* <(?P<secs>[\d.]+)>$")
FILE = re.compile(r"^(?:AT_FDCWD[^,]*, )?(?:\d+<(?P<fd>[^>]*)>|\"(?P<path>[^\"]*)\")")


def traced_calls(trace):
    """(thread, call, file, seconds) of each call in an strace -f -T -y output."""
    started = {}
    for line in open(trace, errors="replace"):
        line = line.strip()
        match = CALL.match(line)
        if match:
            name = FILE.match(match["args"]) if match["call"] != "execve" else None
            if match["call"] == "execve":
                yield int(match["tid"]), "execve", "", 0.0
                continue
            target = name and (name["fd"] or name["path"])
            if match["secs"] is None:
                started[match["tid"]] = (match["call"], target)
            elif target:
                yield int(match["tid"]), match["call"], target, float(match["secs"])
            continue
        match = RESUMED.match(line)
        if match and started.get(match["tid"], (None,))[0] == match["call"]:
            call, target = started.pop(match["tid"])
            if target:
                yield int(match["tid"]), call, target, float(match["secs"])


def wait_for(condition, seconds, step=0.1):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def ocr(png):
    # Gray, larger, and the light range stretched: text under the dimmed loading layer reads too.
    readable = png[:-4] + "-ocr.png"
    subprocess.run(["convert", png, "-colorspace", "Gray", "-resize", "200%", "-level", "55%,85%", readable],
                   check=False)
    done = subprocess.run(["tesseract", readable, "-", "--psm", "11"], capture_output=True, text=True,
                          check=False)
    os.remove(readable)
    return done.stdout


def notice_list(count):
    """The announcement-list reply of `count` shown notices, none a popup, the first titled "First of N"."""
    items = ",".join(
        '{"id":%d,"title":"%s","content":"<p>The text of notice %d.</p>","show":true,"pinned":false,'
        '"popup":false}' % (n, f"First of {count}" if n == 1 else f"Notice {n}", n) for n in range(1, count + 1))
    return ('{"msg":"success","data":{"total":%d,"announcements":[%s]}}' % (count, items)).encode()


def notices_proxy(panel_port, count):
    """A proxy in front of the demo panel on loopback that answers the announcement lists with `count`
    notices; it notes the path of every request it was sent."""
    body = notice_list(count)

    class Relay(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def relay(self):
            server.requests.append(self.path)
            length = int(self.headers.get("Content-Length") or 0)
            data = self.rfile.read(length) if length else None
            if self.command == "GET" and self.path.split("?")[0] == NOTICE_LIST:
                status, reason, headers, payload = 200, "OK", [("Content-Type", "application/json")], body
            else:
                upstream = http.client.HTTPConnection("127.0.0.1", panel_port, timeout=60)
                upstream.request(self.command, self.path, body=data,
                                 headers={k: v for k, v in self.headers.items() if k.lower() != "connection"})
                reply = upstream.getresponse()
                payload = reply.read()
                status, reason, headers = reply.status, reply.reason, reply.getheaders()
                upstream.close()
            self.send_response(status, reason)
            for key, value in headers:
                if key.lower() not in ("connection", "keep-alive", "transfer-encoding", "content-length"):
                    self.send_header(key, value)
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = relay

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Relay)
    server.requests = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def mapped_file(pid, address):
    """The file mapped at `address` in process `pid`, with the offset into it."""
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            low, high = (int(x, 16) for x in fields[0].split("-"))
            if low <= address < high:
                name = fields[5].strip() if len(fields) > 5 else "anonymous memory"
                return f"{os.path.basename(name)}+{address - low + int(fields[2], 16):#x}"
    return "?"


def in_private_network_namespace():
    """Whether this process runs in the network namespace main() made for it, not the machine's own."""
    if os.environ.get("TERVO_BENCH_NETNS") != str(os.getpid()):
        return False
    try:
        return os.readlink("/proc/self/ns/net") != os.readlink("/proc/1/ns/net")
    except OSError:
        return True  # the machine's namespace cannot be read from a user namespace: unshare's mark stands


class Session:
    """The app in a fresh home on an X server of its own, against the demo panel (behind the notices proxy
    when `notices` is given), under strace."""

    def __init__(self, build, notices=0):
        self.build = build
        self.work = tempfile.mkdtemp(prefix="tervo-busy-session.")
        home = os.path.join(self.work, "home")
        self.env = env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
                              XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
                              XDG_RUNTIME_DIR=f"{self.work}/run", TMPDIR=f"{self.work}/tmp")
        for folder in (home, env["XDG_RUNTIME_DIR"], env["TMPDIR"]):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("QSG_RENDER_LOOP", None)
        # The build tree's helper, run as this user in place of pkexec's, in this folder. TUN mode routes
        # the whole namespace: only ever in the private one main() made.
        if not in_private_network_namespace():
            raise RuntimeError("the TUN helper runs only in the bench's own network namespace")
        env["TERVO_TEST_TUN_HELPER_RUNTIME_DIR"] = os.path.join(self.work, "helper")
        self.processes = []
        self.names = {}
        self.waiting = []  # (seconds, thread, kernel function, system call)
        # The GUI and render threads every 10 ms: (seconds, ns on a CPU, ns waiting for one, state, page faults
        # that read the disk so far).
        self.course = {}
        self.proxy = None
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0",
                                 "1600x1000x24"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_fd)
        env["DISPLAY"] = ":" + os.read(read_fd, 16).decode().strip()
        panel_log = open(os.path.join(self.work, "panel.log"), "w+")
        self.processes.append(subprocess.Popen([f"{build}/tools/demo-panel/tervo-demo-panel", "--port", "0"],
                                               stdout=panel_log, stderr=subprocess.STDOUT, env=env))
        port = int(wait_for(lambda: re.search(r"127\.0\.0\.1:(\d+)", open(panel_log.name).read()), 20).group(1))
        if notices:
            self.proxy = notices_proxy(port, notices)
            port = self.proxy.server_address[1]
        env["TERVO_TEST_PANEL_PORT"] = str(port)

        self.trace = os.path.join(self.work, "trace")
        self.started = self.pressed = time.monotonic()
        self.app = subprocess.Popen(["strace", "-f", "--seccomp-bpf", "-T", "-y", "-qq", "-o", self.trace, "-e",
                                     f"trace={TRACED}", f"{build}/src/tervo"],
                                    stdout=open(os.path.join(self.work, "app.log"), "w"), stderr=subprocess.STDOUT,
                                    env=env)
        self.processes.append(self.app)
        self.window = wait_for(lambda: self.xdotool("search", "--name", "Tervo VPN"), 120, 0.2).split()[0]
        self.shots = os.path.join(self.work, "shots")
        os.makedirs(self.shots)
        self.note_threads()
        self.sampling = threading.Event()
        self.sampler = threading.Thread(target=self.sample, daemon=True)
        self.sampler.start()

    def app_pid(self):
        children = subprocess.run(["pgrep", "-P", str(self.app.pid)], capture_output=True, text=True).stdout.split()
        return int(children[0]) if children else 0

    def note_threads(self):
        pid = self.app_pid()
        try:
            for tid in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{tid}/comm") as comm:
                    self.names[int(tid)] = "GUI thread" if int(tid) == pid else comm.read().strip()
        except OSError:
            pass

    def sample(self):
        """Notes every 10 ms the threads seen waiting uninterruptibly, as on the disk, and where."""
        pid = self.app_pid()
        while not self.sampling.wait(0.01):
            try:
                tids = os.listdir(f"/proc/{pid}/task")
            except OSError:
                return
            now = time.monotonic()
            for tid in tids:
                try:
                    with open(f"/proc/{pid}/task/{tid}/stat") as stat:
                        fields = stat.read().rsplit(")", 1)[1].split()
                    state, major_faults = fields[0], int(fields[9])
                    if self.names.get(int(tid)) in ("GUI thread", "QSGRenderThread"):
                        with open(f"/proc/{pid}/task/{tid}/schedstat") as schedstat:
                            on_cpu, queued = (int(x) for x in schedstat.read().split()[:2])
                        self.course.setdefault(int(tid), []).append((now, on_cpu, queued, state, major_faults))
                    if state != "D":
                        continue
                    with open(f"/proc/{pid}/task/{tid}/wchan") as wchan:
                        where = wchan.read().strip()
                    # The kernel's own stack, where it can be read (as root): what the wait is for.
                    try:
                        with open(f"/proc/{pid}/task/{tid}/stack") as stack:
                            frames = [line.split()[1].split("+")[0] for line in stack if len(line.split()) > 1]
                        where = " < ".join(frames[:7]) or where
                    except OSError:
                        pass
                    with open(f"/proc/{pid}/task/{tid}/syscall") as syscall:
                        fields = syscall.read().split()
                    call = fields[0]
                    if call == "-1":
                        # Outside a system call: a page fault, by the code at this address.
                        call += " " + mapped_file(pid, int(fields[2], 16))
                except (OSError, IndexError, ValueError):
                    continue
                self.waiting.append((now, int(tid), where, call))

    def spent(self, start, end):
        """What the GUI and render threads did from `start` to `end`: ms on a CPU, ms waiting for one, ms
        asleep (on another thread, a lock or the disk), of those ms in state D, and the page faults that read
        the disk."""
        figures = []
        for tid, points in sorted(self.course.items()):
            inside = [p for p in points if start <= p[0] <= end]
            if len(inside) < 2:
                continue
            cpu = (inside[-1][1] - inside[0][1]) / 1e6
            queued = (inside[-1][2] - inside[0][2]) / 1e6
            span = (inside[-1][0] - inside[0][0]) * 1000
            blocked = sum(1 for p in inside if p[3] == "D") * 10
            figures.append(f"{self.names.get(tid, tid)} {cpu:.0f} ms on a CPU, {queued:.0f} ms waiting for one, "
                           f"{max(0.0, span - cpu - queued):.0f} ms asleep ({blocked} ms of it on the disk, "
                           f"{inside[-1][4] - inside[0][4]} page faults that read it)")
        return "; ".join(figures)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout.strip()

    def shot(self, name):
        path = os.path.join(self.shots, name + ".png")
        subprocess.run(["import", "-window", "root", "-crop", "420x860+0+0", path], env=self.env, check=False)
        return path

    def text_now(self, name):
        return ocr(self.shot(name))

    def fill_sign_in(self):
        """Not signed in: the Sign in button, then the form, filled; the caller presses Return."""
        wait_for(lambda: "signed in" in self.text_now("start"), 60, 0.5)
        self.xdotool("mousemove", "199", "621", "click", "1")
        wait_for(lambda: "Forgot" in self.text_now("form"), 30, 0.5)
        self.xdotool("mousemove", "200", "278", "click", "1", "type", "--delay", "30", EMAIL)
        self.xdotool("mousemove", "180", "374", "click", "1", "type", "--delay", "30", PASSWORD)

    def asked(self, part):
        return self.proxy and any(part(path) for path in self.proxy.requests)

    def waits(self):
        """What each thread waited on the disk for: {thread: {what: [count, seconds]}}, and the lines of the
        GUI and render threads' calls."""
        self.sampling.set()
        self.sampler.join()
        by_thread, lines = {}, []
        for tid, call, path, secs in traced_calls(self.trace):
            if call.startswith("open"):
                if not any(cache in path for cache in SHADER_CACHES):
                    continue
                what = "opens in the shader caches"
            else:
                what = f"{call} calls"
            name = self.names.get(tid, f"thread {tid}")
            entry = by_thread.setdefault(name, {}).setdefault(what, [0, 0.0])
            entry[0] += 1
            entry[1] += secs
            if name in ("GUI thread", "QSGRenderThread") and secs >= 0.01:
                lines.append(f"  {name} waited {secs:.3f} s in {call} on {path}")
        episode = {}
        for at, tid, where, call in self.waiting:
            name = self.names.get(tid, f"thread {tid}")
            kind = CALLS.get(call.split()[0], "system call " + call)
            if call.startswith("-1 "):
                kind += ", the code in " + call.split()[1]
            what = f"waits in the kernel seen ({where}, in {kind})"
            entry = by_thread.setdefault(name, {}).setdefault(what, [0, 0.0])
            entry[0] += 1
            entry[1] += 0.01
            if name not in ("GUI thread", "QSGRenderThread"):
                continue
            # Samples 10 ms apart in one place are one wait.
            last = episode.get(name)
            if last and last[1] == what and at - last[2] < 0.025:
                last[2] = at
            else:
                last = episode[name] = [at, what, at, name]
                lines.append(last)
        lines = [line if isinstance(line, str) else
                 f"  {line[3]} was seen waiting from {line[0] - self.pressed:.2f} s for "
                 f"{line[2] - line[0] + 0.01:.2f} s: {line[1][:-1].replace('waits in the kernel seen (', 'in ')}"
                 for line in lines]
        return by_thread, lines

    def close(self):
        self.sampling.set()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
        if self.proxy:
            self.proxy.shutdown()


def report_waits(by_thread, lines):
    for line in lines:
        print(line)
    for name, waits in sorted(by_thread.items()):
        for what, (count, secs) in sorted(waits.items()):
            print(f"  {name}: {count} {what}, {secs:.2f} s")
    window = sum(count for name, waits in by_thread.items() if name in ("GUI thread", "QSGRenderThread")
                 for count, _ in waits.values())
    print("GUI thread and render thread waits on the disk:", window)


def session_start_and_end(build):
    session = Session(build)
    try:
        print(f"window shown {time.monotonic() - session.started:.1f} s after the start")
        session.fill_sign_in()
        session.xdotool("key", "Return")
        clicked = session.pressed = time.monotonic()
        # A screenshot every half second from the click on, read afterwards; meanwhile the latest one is read
        # to close the welcome notice as a user does and to see the plan.
        taken, stop = [], threading.Event()

        def take():
            n = 0
            while not stop.is_set():
                n += 1
                taken.append((round(time.monotonic() - clicked, 1), session.shot(f"signin-{n:03d}")))
                stop.wait(max(0.0, clicked + 0.5 * n - time.monotonic()))

        taker = threading.Thread(target=take)
        taker.start()
        shown_at = None
        while time.monotonic() - clicked < 60 and shown_at is None:
            session.note_threads()
            if not taken:
                time.sleep(0.2)
                continue
            text = ocr(taken[-1][1])
            if "Welcome" in text:
                session.xdotool("key", "Escape")
            if any(t in text for t in PLAN_SHOWN):
                shown_at = taken[-1][0]
        time.sleep(1)
        stop.set()
        taker.join()
        seen_no_plan = [at for at, path in taken if any(t in ocr(path) for t in NO_PLAN)]
        print(f"sign-in: {len(taken)} screenshots; plan shown {shown_at} s after the Login click; "
              f"no-plan texts in {len(seen_no_plan)} of them, at {seen_no_plan[:12]} s")

        # The power button: a connect.
        session.xdotool("mousemove", "199", "418", "click", "1")
        connected = wait_for(lambda: "Connected" in session.text_now("connect"), 60, 0.5)
        session.note_threads()
        print(f"connect: {'connected' if connected else 'not connected within 60 s'}")

        # A new size a second before SIGTERM.
        session.xdotool("windowsize", session.window, "430", "820")
        time.sleep(1)
        session.note_threads()
        os.kill(session.app_pid(), signal.SIGTERM)
        code = session.app.wait(60)
        ini = os.path.join(session.env["XDG_CONFIG_HOME"], "tervo", "tervo.ini")
        settings = open(ini).read() if os.path.exists(ini) else ""
        width = re.search(r"width=(\d+)", settings)
        print(f"SIGTERM: strace ended with {code}; Window width in the file: {width and width.group(1)} (given 430)")
        report_waits(*session.waits())
        print("screenshots and logs in", session.work)
    finally:
        session.close()


def notices_round(build, notices, prober):
    session = Session(build, notices)
    try:
        session.fill_sign_in()
        # The prober's times count from its start, the Login press's moment within a few milliseconds.
        session.pressed = time.monotonic()
        answers = subprocess.Popen([prober, session.window, "200"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   text=True, env=session.env)
        loads = [os.getloadavg()[0]]
        session.xdotool("key", "Return")
        # Signed in once the popup list was asked for; the plans follow.
        wait_for(lambda: session.asked(lambda p: "popup=true" in p), 60, 0.2)
        wait_for(lambda: session.asked(lambda p: p.startswith("/api/subscribe")), 30, 0.2)
        time.sleep(2)
        session.note_threads()
        loads.append(os.getloadavg()[0])
        # The menu, then its Announcement entry.
        session.xdotool("mousemove", "32", "32", "click", "1")
        time.sleep(1.5)
        session.xdotool("mousemove", "115", "585", "click", "1")
        wait_for(lambda: session.asked(lambda p: p.startswith(NOTICE_LIST) and "popup" not in p), 30, 0.2)
        shown = wait_for(lambda: f"First of {notices}" in session.text_now("page"), 60, 0.3)
        time.sleep(1)
        session.note_threads()
        loads.append(os.getloadavg()[0])
        answers.stdin.close()
        out = answers.stdout.read()
        answers.wait(20)
        took = sorted((float(line.split()[2]), float(line.split()[1])) for line in out.splitlines()
                      if line.startswith("answer"))
        summary = out.strip().splitlines()[-1].split()
        if took:
            ms, at = took[-1]
            slowest = session.pressed + at / 1000
            during = session.spent(slowest, slowest + ms / 1000)
        longest = float(summary[-1])
        worst = ", ".join(f"{ms:.0f} ms at {at / 1000:.1f} s" for ms, at in reversed(took[-3:]))
        print(f"round: longest answer {longest:.0f} ms (pings {summary[1]}, never answered {summary[3]}; "
              f"slowest {worst} after the Login press); page shown: {bool(shown)}; load average "
              f"{min(loads):.1f}-{max(loads):.1f}", flush=True)
        if took:
            print(f"  during the slowest answer: {during}")
        report_waits(*session.waits())
        print("  screenshots and logs in", session.work, flush=True)
        return longest
    finally:
        session.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-test")
    parser.add_argument("--notices", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if os.environ.get("TERVO_BENCH_NETNS") != str(os.getpid()):
        user = [] if os.getuid() == 0 else ["--map-root-user"]
        os.execvp("unshare", ["unshare", "--net", *user, "--", "/bin/bash", "-c",
                              'ip link set lo up && export TERVO_BENCH_NETNS=$$ && exec "$0" "$@"',
                              sys.executable, *sys.argv])
    build = os.path.abspath(args.build)
    if not args.notices:
        session_start_and_end(build)
        return
    tools = tempfile.mkdtemp(prefix="tervo-x-answer.")
    prober = os.path.join(tools, "x_answer")
    subprocess.run(["cc", "-O2", "-o", prober, os.path.join(os.path.dirname(os.path.abspath(__file__)), "x_answer.c"),
                    "-lxcb"], check=True)
    longest = []
    try:
        for n in range(args.rounds):
            print(f"round {n + 1} of {args.rounds}:", flush=True)
            longest.append(notices_round(build, args.notices, prober))
    finally:
        shutil.rmtree(tools, ignore_errors=True)
    print(f"longest answers: {', '.join(f'{ms:.0f}' for ms in longest)} ms; within 500 ms in "
          f"{sum(ms <= 500 for ms in longest)} of {len(longest)} rounds")


if __name__ == "__main__":
    main()
