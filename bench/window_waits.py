#!/usr/bin/env python3
"""Wall-clock figures of the real window at the panel's reply caps: the GUI thread's worst lateness and the
open times of long lists, beside its own CPU time (what the tests bound).

Runs the window tests of a build (tests/e2e) under Xvfb, each in turn, `runs` times, and reads the figures
they log. The tests check only the CPU time, which holds on a busy machine; these clock figures depend on
what else the machine runs, so they are measured here, with the load noted.

    python3 bench/window_waits.py build-test [runs]
"""
import os
import re
import statistics
import subprocess
import sys

TESTS = ["tst_notice_window", "tst_plan_lists_window", "tst_popup_markup_window", "tst_store_lists_window",
         "tst_ticket_window"]

# "<what>: GUI thread longest CPU stretch 12 ms, ...; wall clock: late by 30 ms at ... (41 ms with the
# machine's delays); peak ..."
# The line's head: "QINFO  : Class::function(data tag) ".
HEAD = r"QINFO\s*:\s*\w+::\w+\([^)]*\)\s+"
COST = re.compile(HEAD + r"(?P<what>.*?): GUI thread longest CPU stretch (?P<cpu>\d+) ms.*?"
                  r"wall clock: late by (?P<own>\d+) ms .*?\((?P<raw>\d+) ms with the machine's delays\)")
NOTICE_OPEN = re.compile(HEAD + r"(?P<count>\d+) notices: open in (?P<cpu>\d+) ms of CPU, "
                         r"(?P<wall>\d+) ms on the clock")
STORE_OPEN = re.compile(HEAD + r"(?P<what>.*?): rows in (?P<wall>-?\d+) ms \((?P<cpu>-?\d+) ms of "
                        r"CPU\), priced in (?P<priced>\d+) ms")


def run(build, test):
    program = os.path.join(build, "tests", "e2e", test)
    wrapper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "isolated.sh")
    # Qt's own frame pacing (its default), not the test runner's slower one.
    env = dict(os.environ, TERVO_BUILD_DIR=os.path.abspath(build), QT_QPA_UPDATE_IDLE_TIME="5",
               TERVO_SOURCE_DIR=os.path.abspath(os.path.join(os.path.dirname(__file__), "..")))
    done = subprocess.run([wrapper, "--xvfb", program], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace", check=False)
    return done.stdout


def spread(values):
    values = sorted(value for value in values if value is not None)
    if not values:
        return "—"
    return f"{statistics.median(values):.0f} ({values[0]}–{values[-1]})"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    figures = {}
    for _ in range(runs):
        for test in TESTS:
            load = os.getloadavg()[0]
            for line in run(build, test).splitlines():
                for pattern, kind in ((COST, "cost"), (NOTICE_OPEN, "notice"), (STORE_OPEN, "store")):
                    match = pattern.search(line)
                    if not match:
                        continue
                    if kind == "cost":
                        key = (test, match["what"])
                        values = (int(match["cpu"]), int(match["own"]), int(match["raw"]))
                    elif kind == "notice":
                        key = (test, f"page of {match['count']} notices, open")
                        values = (int(match["cpu"]), int(match["wall"]), None)
                    else:
                        key = (test, match["what"] + ", rows shown")
                        values = (int(match["cpu"]), int(match["wall"]), None)
                    figures.setdefault(key, []).append(values + (load,))
    print("| test | step | GUI thread CPU, ms (longest stretch; for an open, all of it) "
          "| clock, ms (own lateness; for an open, its time) | clock, ms (lateness with the machine's delays) "
          "| load |")
    print("|---|---|---:|---:|---:|---:|")
    for (test, what), rows in figures.items():
        columns = [spread([row[i] for row in rows]) for i in range(3)]
        loads = [row[3] for row in rows]
        print(f"| {test} | {what} | {columns[0]} | {columns[1]} | {columns[2]} | "
              f"{min(loads):.0f}–{max(loads):.0f} |")


if __name__ == "__main__":
    main()
