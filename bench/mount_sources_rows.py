#!/usr/bin/env python3
"""Sources mounted over the data (patches, DLC, mods): a look-up past 8 ZIP
sources against one past a single one (a miss in every source, in-process),
the file-system calls a look-up makes per folder source (counted with strace
over a whole launch, 8 mod folders and data/), and mounting 10 ZIPs of 10,000
entries through one "mounts" pattern against the sum of mounting each alone
(each in a fresh process). Writes rows for report.py."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rows import Rows, fmt_time  # noqa: E402

SECTION = "Mounted sources: patches, DLC and mods"
FOLDERS = 8
LOOKUPS = 2000


def sources_tool(bin_dir, *args):
    done = subprocess.run([os.path.join(bin_dir, "zr-bench-sources"), *args], capture_output=True, text=True,
                          check=True, timeout=600)
    return done.stdout


def lookup_rows(rows, bin_dir, data, scratch):
    figures = json.loads(sources_tool(bin_dir, "lookup", data, scratch))
    one, eight = figures["lookup_1_ns"] * 1e-9, figures["lookup_8_ns"] * 1e-9
    rows.add(SECTION, "look-up of an absent name, 8 ZIP sources of 10,000 entries", fmt_time(eight),
             f"{fmt_time(one)} with 1", eight / one, ("<=", 1.5))


def mount_rows(rows, bin_dir, scratch, rounds):
    patches = sorted(os.listdir(os.path.join(scratch, "patches")))
    ratios, alls, sums = [], [], []
    for _ in range(rounds):
        total = 0.0
        for name in patches:
            seconds, count = sources_tool(bin_dir, "mount", scratch, "patches/" + name).split()
            assert count == "1"
            total += float(seconds)
        seconds, count = sources_tool(bin_dir, "mount", scratch, "patches/*.zip").split()
        assert int(count) == len(patches), count
        alls.append(float(seconds))
        sums.append(total)
        ratios.append(float(seconds) / total)
    rows.add(SECTION, f"mounting {len(patches)} ZIPs of 10,000 entries through one \"mounts\" pattern",
             fmt_time(statistics.median(alls)), f"{fmt_time(statistics.median(sums))} mounted one at a time",
             statistics.median(ratios), ("<=", 1.1))


# Lua run by the launcher: `count` look-ups of one name through zr.assets.
SCRIPT = """
local assets = require("zr.assets")
local count, how, name = tonumber(arg[1]), arg[2], arg[3]
for _ = 1, count do
  if how == "exists" then assert(not assets.exists(name)) else assert(assets.read(name)) end
end
"""


def file_calls(launcher, app, env, count, how, name):
    """System calls naming a file (strace's %file class) in one launch; the
    status query of a file already open (fstat, which glibc makes as
    newfstatat with AT_EMPTY_PATH) names none and is not counted."""
    config = {"entry": "main.lua", "args": [str(count), how, name],
              "assets": {"mounts": [f"mods/m{i}" for i in range(FOLDERS)]}}
    with open(os.path.join(app, "data", "bootstrap.json"), "w") as f:
        json.dump(config, f)
    trace = os.path.join(app, "trace.txt")
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=%file", "-o", trace, launcher], cwd=app, env=env,
                   check=True, capture_output=True, timeout=120)
    with open(trace) as f:
        return sum(1 for line in f if "AT_EMPTY_PATH" not in line and "resumed>" not in line)


def strace_rows(rows, bin_dir, scratch):
    if not shutil.which("strace"):
        for how in ("exists", "read"):
            rows.missing(SECTION, f"file-system calls per folder source, zr.assets.{how}", "1", ("<=", 1.0),
                         "not built")
        return
    app = os.path.join(scratch, "app")
    os.makedirs(os.path.join(app, "data"), exist_ok=True)
    for i in range(FOLDERS):
        os.makedirs(os.path.join(app, "mods", f"m{i}", "lib"), exist_ok=True)
    with open(os.path.join(app, "data", "main.lua"), "w") as f:
        f.write(SCRIPT)
    with open(os.path.join(app, "data", "only.txt"), "w") as f:
        f.write("only in data/")
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(scratch, "xdg"), HOME=scratch)
    launcher = os.path.join(bin_dir, "zr-launcher")
    sources = FOLDERS + 1  # and data/
    for how, name, what in (("exists", "lib/absent.lua", "an absent name"),
                            ("read", "only.txt", "a name only data/ holds, read")):
        base = file_calls(launcher, app, env, 0, how, name)
        calls = file_calls(launcher, app, env, LOOKUPS, how, name)
        per_source = (calls - base) / LOOKUPS / sources
        rows.add(SECTION, f"file-system calls per folder source and look-up: {what} ({sources} folders)",
                 f"{per_source:.2f}", "1 stat or open", per_source, ("<=", 1.0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="build-bench/bin")
    parser.add_argument("--data", required=True, help="zr-bench-gen's output folder")
    parser.add_argument("--rows", required=True)
    parser.add_argument("--rounds", type=int, default=11)
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    rows = Rows(args.rows)
    scratch = tempfile.mkdtemp(prefix="zr-sources.")
    try:
        lookup_rows(rows, bin_dir, os.path.abspath(args.data), scratch)
        mount_rows(rows, bin_dir, scratch, args.rounds)
        strace_rows(rows, bin_dir, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
