#!/usr/bin/env python3
"""Time from process start to the first rendered frame: the app against a bare Qt Quick window.

Both run on one Xvfb with the basic render loop, in a fresh HOME each run, alternating, so a busy
machine slows both alike. The first frame is the first line of Qt's render-loop timing log; its
monotonic time stamp minus the moment just before the process was started is the figure. The peak RSS
(VmHWM) is read at that frame.
Usage: first_frame.py <build dir> [runs] [name=program ...] (extra programs join the alternation)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def first_frame(program, display):
    home = tempfile.mkdtemp(prefix="tervo-frame.")
    env = dict(os.environ)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.update({
        "HOME": home, "XDG_CONFIG_HOME": home + "/config", "XDG_DATA_HOME": home + "/data",
        "XDG_CACHE_HOME": home + "/cache", "XDG_RUNTIME_DIR": home, "TMPDIR": home,
        "DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "QSG_RENDER_LOOP": "basic",
        "QT_LOGGING_RULES": "qt.scenegraph.time.renderloop=true",
        "QT_MESSAGE_PATTERN": "%{time boot} %{category} %{message}",
    })
    start = time.clock_gettime(time.CLOCK_MONOTONIC)
    process = subprocess.Popen([program], env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               text=True)
    frame = None
    peak_kb = None
    try:
        for line in process.stderr:
            parts = line.split(None, 2)
            if len(parts) >= 2 and parts[1] == "qt.scenegraph.time.renderloop":
                frame = float(parts[0]) - start
                with open(f"/proc/{process.pid}/status") as status:
                    for entry in status:
                        if entry.startswith("VmHWM:"):
                            peak_kb = int(entry.split()[1])
                break
    finally:
        process.kill()
        process.wait()
        shutil.rmtree(home, ignore_errors=True)
    return frame, peak_kb


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    programs = {"app": os.path.join(build, "src/tervo"),
                "bare": os.path.join(build, "bench/tervo_bench_bare_window")}
    for extra in sys.argv[3:]:
        name, program = extra.split("=", 1)
        programs[name] = program
    # Xvfb picks a free display and writes its number to the pipe once it is ready.
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp"], pass_fds=[write_end],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as pipe:
            display = ":" + pipe.readline().strip()
        results = {name: [] for name in programs}
        for _ in range(runs):
            for name, program in programs.items():
                results[name].append(first_frame(program, display))
    finally:
        xvfb.terminate()
        xvfb.wait()
    for name, values in results.items():
        frames = [v[0] * 1000 for v in values if v[0] is not None]
        peaks = [v[1] / 1024 for v in values if v[1] is not None]
        print(f"{name}: first frame median {statistics.median(frames):.0f} ms "
              f"(min {min(frames):.0f}, max {max(frames):.0f}, {len(frames)} runs); "
              f"peak RSS at first frame median {statistics.median(peaks):.1f} MiB")
    bare = statistics.median(v[0] for v in results["bare"] if v[0] is not None)
    for name, values in results.items():
        if name != "bare":
            median = statistics.median(v[0] for v in values if v[0] is not None)
            print(f"{name} / bare first frame: {median / bare:.2f}")


if __name__ == "__main__":
    main()
