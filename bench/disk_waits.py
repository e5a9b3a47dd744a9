#!/usr/bin/env python3
"""The real window on a busy disk: which threads wait for data to reach the disk, and how long the GUI
thread is late, during a sign-in with as many plans as are kept (tst_plan_lists_window,
signInWithPlansAtTheirCap).

Runs that window test under strace (fsync, fdatasync, sync_file_range, and the files opened in the shader
caches, whose lookups wait behind the cache folders' changes), with `writers` programs beside it that write
400 MB at a time and wait for it to reach the disk (`dd ... conv=fsync`, over and over, as an update or a
backup would), and reports per run: the sync calls and shader-cache opens of the GUI thread (which draws,
with the tests' basic render loop) and of the other threads with the time they waited, and the GUI thread's
lateness as the test logs it.

    python3 bench/disk_waits.py build-test [runs] [writers]
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile

from busy_disk_session import SHADER_CACHES, traced_calls

TEST = "tst_plan_lists_window"
FUNCTION = "signInWithPlansAtTheirCap"
LATE = re.compile(r"late by (?P<own>\d+) ms.*?\((?P<raw>\d+) ms with the machine's delays\)")


def busy_writers(count, folder):
    script = f'while :; do dd if=/dev/zero of="{folder}/busy-$0" bs=1M count=400 conv=fsync status=none; done'
    return [subprocess.Popen(["bash", "-c", script, str(i)], start_new_session=True) for i in range(count)]


def run(build, trace):
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    program = os.path.join(os.path.abspath(build), "tests", "e2e", TEST)
    # Qt's own frame pacing (its default), not the test runner's slower one.
    env = dict(os.environ, TERVO_BUILD_DIR=os.path.abspath(build), TERVO_SOURCE_DIR=root, QT_QPA_UPDATE_IDLE_TIME="5")
    command = [os.path.join(root, "tests", "isolated.sh"), "--xvfb", "strace", "-f", "-T", "-y", "-qq", "-o", trace,
               "-e", "trace=execve,fsync,fdatasync,sync_file_range,open,openat", program, FUNCTION]
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace", check=False)
    return done.stdout


def syncs(trace):
    """The first thread (the program's execve, made by its GUI thread), and by thread the sync calls and the
    shader-cache opens, each as (file, ms)."""
    calls, opens = {}, {}
    first = None
    for tid, call, path, secs in traced_calls(trace):
        tid = str(tid)
        if first is None:
            first = tid
        if call == "execve":
            continue
        if call.startswith("open"):
            if any(cache in path for cache in SHADER_CACHES):
                opens.setdefault(tid, []).append((path, secs * 1000))
            continue
        # A file being saved (QSaveFile) has no name yet: its folder names it.
        name = os.path.basename(path)
        if name.startswith("#"):
            name = os.path.basename(os.path.dirname(path)) + "/(new file)"
        calls.setdefault(tid, []).append((name, secs * 1000))
    return first, calls, opens


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    writers = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    gui_counts, gui_waits, other_counts, lateness = [], [], [], []
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(build))) as folder:
        busy = busy_writers(writers, folder)
        try:
            for _ in range(runs):
                trace = os.path.join(folder, "trace")
                # The trace starts with the program's execve, made by its GUI thread.
                output = run(build, trace)
                gui, calls, opens = syncs(trace)
                mine = calls.pop(gui, []) if gui else []
                looked = opens.pop(gui, []) if gui else []
                files = sorted({f"{name} ×{sum(1 for n, _ in mine if n == name)}" for name, _ in mine})
                waited = sum(ms for _, ms in mine)
                gui_counts.append(len(mine))
                gui_waits.append(waited)
                other_counts.append(sum(len(v) for v in calls.values()))
                late = [int(m["raw"]) for m in LATE.finditer(output)]
                lateness.append(max(late) if late else None)
                print(f"run: GUI thread {len(mine)} syncs ({', '.join(files) or 'none'}), {waited:.0f} ms waiting, "
                      f"{len(looked)} opens in the shader caches ({sum(ms for _, ms in looked):.0f} ms); other "
                      f"threads {other_counts[-1]} syncs, {sum(len(v) for v in opens.values())} opens in the "
                      f"shader caches; worst lateness {lateness[-1]} ms; load {os.getloadavg()[0]:.1f}", flush=True)
        finally:
            for process in busy:
                os.killpg(process.pid, signal.SIGTERM)
    print(f"GUI thread syncs: median {statistics.median(gui_counts):.0f}, waiting "
          f"{statistics.median(gui_waits):.0f} ms; other threads' syncs: median {statistics.median(other_counts):.0f}; "
          f"worst lateness median {statistics.median([v for v in lateness if v is not None] or [0]):.0f} ms")


if __name__ == "__main__":
    main()
