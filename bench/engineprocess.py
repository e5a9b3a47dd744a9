"""The engine's own program (tervo-node) run on a configuration, for the benchmark scripts beside this file."""
import json
import os
import subprocess


def start_engine(program, config, folder, name, *flags):
    """Writes the configuration as FOLDER/NAME.json and starts the program on it; returns once it has started."""
    path = os.path.join(folder, name + ".json")
    with open(path, "w") as f:
        json.dump(config, f)
    process = subprocess.Popen([program, *flags, "-c", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
    if process.stdout.readline().strip() != "started":
        raise SystemExit(f"{name} did not start")
    return process


def stop(process):
    process.terminate()
    process.wait(timeout=20)
