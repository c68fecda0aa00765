#!/usr/bin/env python3
"""Whole-process start-up: zr-launcher running the smallest application (main.lua
requires one module and prints a line) from a data/ folder, a data.zip, a
data.gsa, a data.zip beside the executable and an application fused into the
executable, each against the floor: a C host with static Lua that loads one
shared module through RUNPATH $ORIGIN and runs the same main.lua from disk.
All commands take turns in every round (zr-bench-pairs); each round gives one
ratio per case, and the row shows the median ratio with its quartiles.
`lua5.4 main.lua` is shown beside them. Writes rows for report.py."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rows import Rows, fmt_time, paired, run_pairs  # noqa: E402

EXPECTED = "hello from a module\n"
SECTION = "Start-up, whole process: paired runs against a C host with static Lua (median of per-run ratios)"
GOAL = ("<=", 1.10)


def works(argv, cwd):
    try:
        done = subprocess.run(argv, cwd=cwd, capture_output=True, text=True, timeout=20)
    except OSError:
        return False
    return done.returncode == 0 and done.stdout == EXPECTED


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="build-bench/bin")
    parser.add_argument("--data", required=True, help="zr-bench-gen's output folder")
    parser.add_argument("--rows", required=True)
    parser.add_argument("--rounds", type=int, default=300)
    parser.add_argument("--warmup", type=int, default=10)
    args = parser.parse_args()

    bin_dir = os.path.abspath(args.bin)
    launcher = os.path.join(bin_dir, "zr-launcher")
    startup = os.path.join(os.path.abspath(args.data), "startup")
    rows = Rows(args.rows)
    scratch = tempfile.mkdtemp(prefix="zr-startup.")
    try:
        floor = (os.path.join(startup, "folder"), [os.path.join(bin_dir, "zr-bench-floor-host")])
        if not works(floor[1], floor[0]):
            sys.exit("startup: the floor host does not run the application")
        # Data beside the executable, and an application fused into it, both
        # started from an empty working directory.
        away = os.path.join(scratch, "elsewhere")
        beside = os.path.join(scratch, "beside")
        os.makedirs(away)
        os.makedirs(beside)
        for name in ("zr-launcher", "libcorvane.so"):
            shutil.copy2(os.path.join(bin_dir, name), beside)
        shutil.copy2(os.path.join(startup, "zip", "data.zip"), beside)
        fused_dir = os.path.join(scratch, "fused")
        os.makedirs(fused_dir)
        shutil.copy2(os.path.join(bin_dir, "libcorvane.so"), fused_dir)
        fused = os.path.join(fused_dir, "app")
        pack = os.path.join(bin_dir, "zr-pack")
        subprocess.run([pack, "fuse", fused, os.path.join(startup, "folder", "data"), "--launcher", launcher],
                       capture_output=True)
        cases = [
            ("zr-launcher, data/ folder", (os.path.join(startup, "folder"), [launcher])),
            ("zr-launcher, data.zip", (os.path.join(startup, "zip"), [launcher])),
            ("zr-launcher, data.gsa", (os.path.join(startup, "gsa"), [launcher])),
            ("zr-launcher, data.zip beside the executable", (away, [os.path.join(beside, "zr-launcher")])),
            ("fused executable", (away, [fused])),
        ]
        measured = [(figure, command) for figure, command in cases if works(command[1], command[0])]
        lua = shutil.which("lua5.4")
        commands = [floor] + [command for _, command in measured]
        if lua:
            commands.append((os.path.join(startup, "folder", "data"), [lua, "main.lua"]))
        # The floor with the shared unwinder loaded: the cost of that one
        # library, which zr-launcher no longer maps (it exports its own).
        unwinder = (floor[0], [os.path.join(bin_dir, "zr-bench-floor-host-unwinder")])
        with_unwinder = works(unwinder[1], unwinder[0])
        if with_unwinder:
            commands.append(unwinder)
        results = run_pairs(os.path.join(bin_dir, "zr-bench-pairs"), args.rounds, args.warmup, commands)
        floor_times = results[0]["seconds"]
        floor_median = sorted(floor_times)[len(floor_times) // 2]
        by_figure = dict(zip([figure for figure, _ in measured], results[1:]))
        for figure, _ in cases:
            theirs = f"{fmt_time(floor_median)} C host, static Lua"
            if figure not in by_figure:
                rows.missing(SECTION, figure, theirs, GOAL, "not built")
                continue
            ours = by_figure[figure]["seconds"]
            ratio, low, high = paired(ours, floor_times)
            ours_text = f"{fmt_time(sorted(ours)[len(ours) // 2])} ({low:.2f}-{high:.2f}x)"
            rows.add(SECTION, figure, ours_text, theirs, ratio, GOAL)
        if with_unwinder:
            unwinder_times = results.pop()["seconds"]
            ratio, low, high = paired(unwinder_times, floor_times)
            rows.add(SECTION, "C host with the shared unwinder (libgcc_s), for context",
                     f"{fmt_time(sorted(unwinder_times)[len(unwinder_times) // 2])} ({low:.2f}-{high:.2f}x)",
                     f"{fmt_time(floor_median)} C host, static Lua", ratio, None)
        if lua:
            ratio, low, high = paired(results[-1]["seconds"], floor_times)
            lua_times = results[-1]["seconds"]
            rows.add(SECTION, "lua5.4 main.lua, for context", f"{fmt_time(sorted(lua_times)[len(lua_times) // 2])}"
                     f" ({low:.2f}-{high:.2f}x)", theirs, ratio, None)
        with open(os.path.join(os.path.dirname(args.rows), "startup-rounds.txt"), "w") as f:
            f.write(f"{len(floor_times)} rounds, {args.warmup} warm-up rounds, cases in a random order each round\n")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
