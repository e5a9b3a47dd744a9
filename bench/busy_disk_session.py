#!/usr/bin/env python3
"""The real app beside a busy disk, as a user meets it: a first start, the demo account's sign-in through the
window, a connect, a resize and SIGTERM a second later.

Run it beside disk writers (../shared/load/busy.sh --cpu 0 -- python3 bench/busy_disk_session.py build-test).
The app (a build with tests, whose panel port can be set at run time) runs against the demo panel process on an
X server of its own, under strace, in a fresh home, all in a network namespace of its own that holds only
loopback: the connect runs the engine in TUN mode in the build tree's helper (as the same user), whose routes
change that namespace alone. It reports:
- the calls that wait for data to reach the disk (fsync, fdatasync) by thread, named as the app names them
  (the GUI thread is the process itself; Qt Quick's render thread is "QSGRenderThread");
- which screenshots, taken every half second from the Login click until the plan shows, read "No active plan",
  "Purchase Plan" or "Claim free plan time" (tesseract);
- whether the window size given a second before SIGTERM is in the settings file after, and how the app ended.

    python3 bench/busy_disk_session.py BUILD
Needs Xvfb, xdotool, strace, ImageMagick's import and tesseract-ocr.
"""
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


def main():
    if os.environ.get("TERVO_BENCH_NETNS") != str(os.getpid()):
        user = [] if os.getuid() == 0 else ["--map-root-user"]
        os.execvp("unshare", ["unshare", "--net", *user, "--", "/bin/bash", "-c",
                              'ip link set lo up && export TERVO_BENCH_NETNS=$$ && exec "$0" "$@"',
                              sys.executable, *sys.argv])
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-test")
    work = tempfile.mkdtemp(prefix="tervo-busy-session.")
    home = os.path.join(work, "home")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_RUNTIME_DIR=f"{work}/run", TMPDIR=f"{work}/tmp")
    for folder in (home, env["XDG_RUNTIME_DIR"], env["TMPDIR"]):
        os.makedirs(folder, mode=0o700, exist_ok=True)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("QSG_RENDER_LOOP", None)
    # The build tree's helper, run as this user in place of pkexec's, in this folder.
    env["TERVO_TEST_TUN_HELPER_RUNTIME_DIR"] = os.path.join(work, "helper")
    processes = []
    try:
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0",
                                 "1600x1000x24"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        processes.append(xvfb)
        os.close(write_fd)
        env["DISPLAY"] = ":" + os.read(read_fd, 16).decode().strip()
        panel_log = open(os.path.join(work, "panel.log"), "w+")
        panel = subprocess.Popen([f"{build}/tools/demo-panel/tervo-demo-panel", "--port", "0"], stdout=panel_log,
                                 stderr=subprocess.STDOUT, env=env)
        processes.append(panel)
        port = wait_for(lambda: re.search(r"127\.0\.0\.1:(\d+)", open(panel_log.name).read()), 20)
        env["TERVO_TEST_PANEL_PORT"] = port.group(1)

        trace = os.path.join(work, "trace")
        app_log = open(os.path.join(work, "app.log"), "w")
        started = time.monotonic()
        app = subprocess.Popen(["strace", "-f", "-T", "-y", "-qq", "-o", trace, "-e", "trace=fsync,fdatasync",
                                f"{build}/src/tervo"], stdout=app_log, stderr=subprocess.STDOUT, env=env)
        processes.append(app)
        names = {}

        def note_threads():
            pid = app_pid()
            if not pid:
                return
            try:
                for tid in os.listdir(f"/proc/{pid}/task"):
                    with open(f"/proc/{pid}/task/{tid}/comm") as comm:
                        names[int(tid)] = comm.read().strip()
            except OSError:
                pass

        def app_pid():
            children = subprocess.run(["pgrep", "-P", str(app.pid)], capture_output=True, text=True).stdout.split()
            return int(children[0]) if children else 0

        def xdotool(*args):
            return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.strip()

        window = wait_for(lambda: xdotool("search", "--name", "Tervo VPN"), 120, 0.2)
        print(f"window shown {time.monotonic() - started:.1f} s after the start")
        note_threads()
        shots = os.path.join(work, "shots")
        os.makedirs(shots)

        def shot(name):
            path = os.path.join(shots, name + ".png")
            subprocess.run(["import", "-window", "root", "-crop", "420x860+0+0", path], env=env, check=False)
            return path

        def text_now(name):
            return ocr(shot(name))

        # Not signed in: the Sign in button, then the form.
        wait_for(lambda: "Sign in" in text_now("start"), 60, 0.5)
        xdotool("mousemove", "199", "621", "click", "1")
        wait_for(lambda: "Forgot" in text_now("form"), 30, 0.5)
        xdotool("mousemove", "200", "278", "click", "1", "type", "--delay", "30", EMAIL)
        xdotool("mousemove", "180", "374", "click", "1", "type", "--delay", "30", PASSWORD)
        xdotool("key", "Return")
        clicked = time.monotonic()
        # A screenshot every half second from the click on, read afterwards; meanwhile the latest one is read
        # to close the welcome notice as a user does and to see the plan.
        taken, stop = [], threading.Event()

        def take():
            n = 0
            while not stop.is_set():
                n += 1
                taken.append((round(time.monotonic() - clicked, 1), shot(f"signin-{n:03d}")))
                stop.wait(max(0.0, clicked + 0.5 * n - time.monotonic()))

        taker = threading.Thread(target=take)
        taker.start()
        shown_at = None
        while time.monotonic() - clicked < 60 and shown_at is None:
            note_threads()
            if not taken:
                time.sleep(0.2)
                continue
            text = ocr(taken[-1][1])
            if "Welcome" in text:
                xdotool("key", "Escape")
            if any(t in text for t in PLAN_SHOWN):
                shown_at = taken[-1][0]
        time.sleep(1)
        stop.set()
        taker.join()
        seen_no_plan = [at for at, path in taken if any(t in ocr(path) for t in NO_PLAN)]
        print(f"sign-in: {len(taken)} screenshots; plan shown {shown_at} s after the Login click; "
              f"no-plan texts in {len(seen_no_plan)} of them, at {seen_no_plan[:12]} s")

        # The power button: a connect.
        xdotool("mousemove", "199", "418", "click", "1")
        connected = wait_for(lambda: "Connected" in text_now("connect"), 60, 0.5)
        note_threads()
        print(f"connect: {'connected' if connected else 'not connected within 60 s'}")

        # A new size a second before SIGTERM.
        xdotool("windowsize", window.split()[0], "430", "820")
        time.sleep(1)
        pid = app_pid()
        note_threads()
        os.kill(pid, signal.SIGTERM)
        code = app.wait(60)
        ini = os.path.join(env["XDG_CONFIG_HOME"], "tervo", "tervo.ini")
        settings = open(ini).read() if os.path.exists(ini) else ""
        width = re.search(r"width=(\d+)", settings)
        print(f"SIGTERM: strace ended with {code}; Window width in the file: {width and width.group(1)} (given 430)")

        gui_tid = pid
        by_thread = {}
        for line in open(trace):
            match = re.match(r"^(\d+)\s+(fsync|fdatasync)\((\d+)<([^>]*)>.*<([\d.]+)>$", line.strip())
            if not match:
                continue
            tid = int(match.group(1))
            name = "GUI thread" if tid == gui_tid else names.get(tid, f"thread {tid}")
            calls, secs = by_thread.get(name, (0, 0.0))
            by_thread[name] = (calls + 1, secs + float(match.group(5)))
            if name in ("GUI thread", "QSGRenderThread"):
                print(f"  {name} waited on {match.group(4)} for {match.group(5)} s")
        for name, (calls, secs) in sorted(by_thread.items()):
            print(f"  {name}: {calls} calls, {secs:.2f} s")
        print("GUI thread and render thread calls:",
              sum(c for n, (c, _) in by_thread.items() if n in ("GUI thread", "QSGRenderThread")))
        print("screenshots and logs in", work)
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()


if __name__ == "__main__":
    main()
