#!/usr/bin/env python3
"""Whole-process start-up: zr-launcher running the minimal application from a
data/ folder, a data.zip and a data.gsa, against `lua5.4 main.lua` on the same
files. Uses hyperfine when it is installed, repeated spawns otherwise, and
writes the median wall time of each case (seconds) as JSON. The cases take
turns in rounds, so a burst of load on a shared machine falls on all of them
rather than on one."""
import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

EXPECTED = "hello from a module\n"


def check(command, cwd):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0 or done.stdout != EXPECTED:
        sys.exit(f"startup: {' '.join(command)} in {cwd} gave status {done.returncode}, "
                 f"output {done.stdout!r}, errors {done.stderr!r}")


def times_hyperfine(command, cwd, runs, warmup):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["hyperfine", "-N", "--style", "none", "--warmup", str(warmup),
                        "--runs", str(runs), "--export-json", out.name, shlex.join(command)],
                       cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out.name) as f:
            return json.load(f)["results"][0]["times"]


def times_spawns(command, cwd, runs, warmup):
    times = []
    for i in range(warmup + runs):
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
        if i >= warmup:
            times.append(time.perf_counter() - start)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--lua", default="lua5.4")
    parser.add_argument("--data", required=True, help="zr-bench-gen's output folder")
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--runs", type=int, default=10, help="runs per case and round")
    parser.add_argument("--warmup", type=int, default=3, help="untimed runs per case and round")
    args = parser.parse_args()

    launcher = os.path.abspath(args.launcher)
    lua = shutil.which(args.lua) or sys.exit(f"startup: {args.lua} not found")
    startup = os.path.join(args.data, "startup")
    cases = {
        "startup/lua": ([lua, "main.lua"], os.path.join(startup, "folder", "data")),
        "startup/folder": ([launcher], os.path.join(startup, "folder")),
        "startup/zip": ([launcher], os.path.join(startup, "zip")),
        "startup/gsa": ([launcher], os.path.join(startup, "gsa")),
    }
    measure = times_hyperfine if shutil.which("hyperfine") else times_spawns
    times = {name: [] for name in cases}
    for name, (command, cwd) in cases.items():
        check(command, cwd)
    for _ in range(args.rounds):
        for name, (command, cwd) in cases.items():
            times[name] += measure(command, cwd, args.runs, args.warmup)
    results = {"tool": "hyperfine" if measure is times_hyperfine else "spawns"}
    for name, values in times.items():
        results[name] = statistics.median(values)
    with open(args.out, "w") as f:
        json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
