#!/usr/bin/env python3
"""Packing: `zr-pack create` at its default settings against `zip -qr` on one
seeded set of 8,000 files (about 180 MB: Lua-like text and incompressible
bytes mixed), whole processes taking turns, each writing a fresh archive.
The set is written once into $ZR_BENCH_DATA/pack/. Writes rows for report.py."""
import argparse
import os
import random
import shutil
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lua_rows import lua_like  # noqa: E402
from rows import Rows, fmt_time, paired, run_pairs  # noqa: E402

VERSION = "1"
SECTION = "Packing 8,000 files (about 180 MB, text and incompressible data)"


def make_set(data):
    root = os.path.join(data, "pack")
    stamp = os.path.join(root, "version")
    folder = os.path.join(root, "set")
    if os.path.exists(stamp) and open(stamp).read() == VERSION:
        return root, folder
    print("bench: writing the packing set", file=sys.stderr)
    shutil.rmtree(root, ignore_errors=True)
    rng = random.Random(8000)
    text_block = lua_like(random.Random(9), 1 << 20)
    for i in range(8000):
        path = os.path.join(folder, f"dir{i % 40:02d}", f"sub{i % 7}", f"file{i:05d}" + (".bin" if i % 4 == 0 else
                                                                                          ".lua"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            if i % 4 == 0:  # a quarter incompressible, about 60 KB each
                f.write(rng.randbytes(20000 + rng.randrange(80000)))
            else:  # text, about 10 KB each, from anywhere in the block
                size = 2000 + rng.randrange(16000)
                start = rng.randrange(len(text_block) - size)
                f.write(text_block[start:start + size])
    with open(stamp, "w") as f:
        f.write(VERSION)
    return root, folder


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--rows", required=True)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    rows = Rows(args.rows)
    root, folder = make_set(os.path.abspath(args.data))
    pack = os.path.join(os.path.abspath(args.bin), "zr-pack")
    zip_tool = shutil.which("zip")
    if not zip_tool:
        rows.missing(SECTION, "zr-pack create, defaults", "zip not installed", ("<=", 1.2), "check failed: no zip")
        return
    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(folder) for f in files)
    commands = [
        (root, ["/bin/sh", "-c", f"rm -f out.gsa && {pack} create out.gsa set"]),
        (root, ["/bin/sh", "-c", f"rm -f out.zip && {zip_tool} -qr out.zip set"]),
    ]
    try:
        results = run_pairs(os.path.join(os.path.abspath(args.bin), "zr-bench-pairs"), args.rounds, 0, commands)
    except RuntimeError as e:
        rows.missing(SECTION, "zr-pack create, defaults", "zip -qr", ("<=", 1.2), f"check failed: {e}")
        return
    ratio, _, _ = paired(results[0]["seconds"], results[1]["seconds"])
    sizes = [os.path.getsize(os.path.join(root, n)) for n in ("out.gsa", "out.zip")]
    rows.add(SECTION, f"zr-pack create, defaults ({total / 1e6:.0f} MB in)",
             f"{fmt_time(statistics.median(results[0]['seconds']))}, {sizes[0] / 1e6:.0f} MB out",
             f"{fmt_time(statistics.median(results[1]['seconds']))}, {sizes[1] / 1e6:.0f} MB out zip -qr",
             ratio, ("<=", 1.2))
    for name in ("out.gsa", "out.zip"):
        os.remove(os.path.join(root, name))


if __name__ == "__main__":
    main()
