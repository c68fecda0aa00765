#!/usr/bin/env python3
"""The save folder's figures: zr.save.write of 64 KiB against a C program
doing the same durable replace (temporary, write, fsync, rename, folder
fsync) on the same disk file system, zr.save.read of 64 KiB against
io.open(...):read("a") in the same launcher, and LÖVE 11.4's
love.filesystem.write beside them (it does not flush to the device: the row
shows what durability costs). Every side runs as its own process taking
turns, timed from its "start" line to its "result" line. Writes rows for
report.py."""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rows import Rows, fmt_time, paired  # noqa: E402

SECTION = "The save folder: 64 KiB written whole and durably, and read back"
SIZE = 64 * 1024
WRITES = 20
READS = 4000
WRITE_GOAL = ("<=", 1.10)
READ_GOAL = ("<=", 1.10)

OURS_WRITE = """
local save = require("zr.save")
local data = string.rep("x", %(size)d)
assert(save.write("slot", data))
io.write("start\\n") io.stdout:flush()
for i = 1, %(count)d do assert(save.write("slot", data)) end
io.write("result n=%(count)d\\n")
"""
OURS_READ = """
local save = require("zr.save")
assert(save.write("slot", string.rep("x", %(size)d)))
local path = save.path() .. "/slot"
assert(#save.read("slot") == %(size)d and #io.open(path, "rb"):read("a") == %(size)d)
io.write("start\\n") io.stdout:flush()
for i = 1, %(count)d do
  %(read)s
end
io.write("result n=%(count)d\\n")
"""
SAVE_READ = 'local bytes = save.read("slot")'
IO_READ = 'local f = io.open(path, "rb") local bytes = f:read("a") f:close()'
LOVE_CONF = """
function love.conf(t)
  t.identity = "zr-bench-save-love"
  t.window = false
  for _, name in ipairs({"audio", "data", "font", "graphics", "image", "joystick", "keyboard", "math", "mouse",
                         "physics", "sound", "system", "thread", "timer", "touch", "video", "window"}) do
    t.modules[name] = false
  end
end
"""
LOVE_WRITE = """
local data = string.rep("x", %(size)d)
assert(love.filesystem.write("slot", data))
io.write("start\\n") io.stdout:flush()
for i = 1, %(count)d do assert(love.filesystem.write("slot", data)) end
io.write("result n=%(count)d\\n") io.stdout:flush()
os.exit(0)
"""


def file_system_of(path):
    """The type of the file system `path` lies on, from /proc/mounts."""
    best, kind = "", "unknown"
    path = os.path.realpath(path)
    with open("/proc/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            point = fields[1].replace("\\040", " ")
            if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) >= len(best):
                best, kind = point, fields[2]
    return kind


def timed(argv, cwd, env):
    """Seconds per operation between the program's "start" and "result n=N" lines."""
    process = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    began = ended = None
    count = 0
    for line in iter(process.stdout.readline, b""):
        if line == b"start\n":
            began = time.perf_counter()
        elif line.startswith(b"result n="):
            ended = time.perf_counter()
            count = int(line[9:])
    err = process.stderr.read().decode(errors="replace")
    if process.wait() != 0 or began is None or ended is None:
        raise RuntimeError(f"{os.path.basename(argv[0])} gave status {process.returncode}: {err.strip()[-300:]}")
    return (ended - began) / count


def write_app(folder, main, identity="zr-bench-save"):
    os.makedirs(os.path.join(folder, "data"), exist_ok=True)
    with open(os.path.join(folder, "data", "bootstrap.json"), "w") as f:
        json.dump({"entry": "main.lua", "save": {"identity": identity}}, f)
    with open(os.path.join(folder, "data", "main.lua"), "w") as f:
        f.write(main)
    return folder


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--rows", required=True)
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    launcher = os.path.join(bin_dir, "zr-launcher")
    floor = os.path.join(bin_dir, "zr-bench-save-floor")
    rows = Rows(args.rows)
    root = os.path.join(os.path.abspath(args.data), "save")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    kind = file_system_of(root)
    write_figure = "zr.save.write, 64 KiB (per write)"
    read_figure = "zr.save.read, 64 KiB (per read)"
    love_figure = "zr.save.write against LÖVE's love.filesystem.write, 64 KiB (no fsync there)"
    if kind in ("tmpfs", "ramfs"):
        for figure, goal in ((write_figure, WRITE_GOAL), (read_figure, READ_GOAL)):
            rows.missing(SECTION, figure, "", goal, f"check failed: {root} is on {kind}, where fsync is free")
        return

    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["XDG_DATA_HOME"] = os.path.join(root, "home")  # the same disk file system for every side
    os.makedirs(env["XDG_DATA_HOME"])
    params = {"size": SIZE, "count": WRITES}
    ours_write = write_app(os.path.join(root, "ours-write"), OURS_WRITE % params)
    reads = {"size": SIZE, "count": READS}
    ours_read = write_app(os.path.join(root, "ours-read"), OURS_READ % dict(reads, read=SAVE_READ), "zr-bench-read")
    io_read = write_app(os.path.join(root, "io-read"), OURS_READ % dict(reads, read=IO_READ), "zr-bench-read")
    floor_folder = os.path.join(env["XDG_DATA_HOME"], "floor")
    os.makedirs(floor_folder)
    love = shutil.which("love")
    love_game = os.path.join(root, "love-write")
    os.makedirs(love_game)
    with open(os.path.join(love_game, "conf.lua"), "w") as f:
        f.write(LOVE_CONF)
    with open(os.path.join(love_game, "main.lua"), "w") as f:
        f.write(LOVE_WRITE % params)

    sides = {
        "ours-write": ([launcher], ours_write),
        "floor-write": ([floor, floor_folder, str(SIZE), str(WRITES)], root),
        "ours-read": ([launcher], ours_read),
        "io-read": ([launcher], io_read),
    }
    if love:
        sides["love-write"] = ([love, love_game], root)
    times = {name: [] for name in sides}
    rng = random.Random(24)
    try:
        for _ in range(args.runs):
            order = list(sides)
            rng.shuffle(order)
            for name in order:
                argv, cwd = sides[name]
                times[name].append(timed(argv, cwd, env))
    except RuntimeError as e:
        for figure, goal in ((write_figure, WRITE_GOAL), (read_figure, READ_GOAL)):
            rows.missing(SECTION, figure, "", goal, f"check failed: {e}")
        return

    def add(figure, ours, theirs, label, goal):
        ratio, low, high = paired(times[ours], times[theirs])
        rows.add(SECTION, figure, f"{fmt_time(statistics.median(times[ours]))} ({low:.2f}-{high:.2f}x)",
                 f"{fmt_time(statistics.median(times[theirs]))} {label}", ratio, goal)

    add(write_figure + f", {kind}", "ours-write", "floor-write", "C: temporary, write, fsync, rename, folder fsync",
        WRITE_GOAL)
    add(read_figure, "ours-read", "io-read", 'io.open(...):read("a")', READ_GOAL)
    if love:
        add(love_figure, "ours-write", "love-write", "LÖVE 11.4", None)
    else:
        rows.missing(SECTION, love_figure, "LÖVE not installed", None, "check failed: no love")


if __name__ == "__main__":
    main()
