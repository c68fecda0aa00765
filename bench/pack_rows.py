#!/usr/bin/env python3
"""Packing: `zr-pack create` in each format (ZIP, Legacy) on one seeded set
of 8,000 files (about 180 MB: Lua-like text and incompressible bytes mixed)
against `zip -qr` on one core and `7z a -tzip -mx=5` on the same N cores
(taskset; zr-pack sizes its pool by the affinity mask, 7z is told -mmt=N),
whole processes taking turns after a warm-up round, each writing a fresh
archive. Every output is then checked against the files: the ZIPs read back
entry by entry, the Legacy archives extracted by zr-pack and compared. The set
is written once into $ZR_BENCH_DATA/pack/. Writes rows for report.py."""
import argparse
import filecmp
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lua_rows import lua_like  # noqa: E402
from rows import Rows, fmt_time, paired, run_pairs, warm, write_whole  # noqa: E402

VERSION = "2"
SECTION = "Packing 8,000 files (about 180 MB, text and incompressible data), every output checked against the files"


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
        if i % 4 == 0:  # a quarter incompressible, about 60 KB each
            write_whole(path, rng.randbytes(20000 + rng.randrange(80000)))
        else:  # text, about 10 KB each, from anywhere in the block
            size = 2000 + rng.randrange(16000)
            start = rng.randrange(len(text_block) - size)
            write_whole(path, text_block[start:start + size])
    with open(stamp, "w") as f:
        f.write(VERSION)
    return root, folder


def check_zip(path, folder, prefix):
    """Every file of `folder`, and nothing else, in the ZIP `path` under `prefix`, byte for byte."""
    expected = {os.path.relpath(os.path.join(d, f), folder).replace(os.sep, "/")
                for d, _, files in os.walk(folder) for f in files}
    with zipfile.ZipFile(path) as z:
        names = [n for n in z.namelist() if not n.endswith("/")]
        got = {n[len(prefix):] for n in names if n.startswith(prefix)}
        if got != expected or len(names) != len(expected):
            raise RuntimeError(f"{os.path.basename(path)} does not hold the same names as the folder")
        for name in names:
            with open(os.path.join(folder, name[len(prefix):]), "rb") as f:
                if z.read(name) != f.read():
                    raise RuntimeError(f"{os.path.basename(path)}: {name} differs from the file")


def check_legacy(pack, path, folder, scratch):
    """The Legacy archive `path`, extracted by zr-pack, is the folder byte for byte."""
    out = os.path.join(scratch, "extracted")
    shutil.rmtree(out, ignore_errors=True)
    done = subprocess.run([pack, "extract", path, out], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"zr-pack extract {os.path.basename(path)}: {done.stderr.strip()[-300:]}")
    compared = filecmp.dircmp(out, folder)

    def same(c):
        if c.left_only or c.right_only or c.diff_files or c.funny_files:
            return False
        _, mismatch, errors = filecmp.cmpfiles(c.left, c.right, c.common_files, shallow=False)
        return not mismatch and not errors and all(same(sub) for sub in c.subdirs.values())

    if not same(compared):
        raise RuntimeError(f"{os.path.basename(path)} does not extract to the folder")
    shutil.rmtree(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--rows", required=True)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--cores", type=int, default=4, help="cores of the multi-core rows")
    args = parser.parse_args()
    rows = Rows(args.rows)
    root, folder = make_set(os.path.abspath(args.data))
    warm(folder)
    bin_dir = os.path.abspath(args.bin)
    pack = os.path.join(bin_dir, "zr-pack")
    zip_tool, seven = shutil.which("zip"), shutil.which("7z")
    if not zip_tool or not seven or not shutil.which("taskset"):
        rows.missing(SECTION, "zr-pack create", "zip, 7z or taskset not installed", ("<=", 1.0), "check failed")
        return
    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(folder) for f in files)
    usable = sorted(os.sched_getaffinity(0))
    n = max(1, min(args.cores, len(usable)))
    one, many = str(usable[0]), ",".join(str(c) for c in usable[:n])

    def on(cpus, out, command):
        return (root, ["/bin/sh", "-c", f"rm -f {out} && exec taskset -c {cpus} {command}"])

    # Each output once per round; zip -qr and 7z store the folder's own name.
    commands = {
        "zip": on(one, "zip-1.zip", f"{zip_tool} -qr zip-1.zip set"),
        "zr-zip-1": on(one, "zr-1.zip", f"{pack} create --format zip zr-1.zip set"),
        "zr-gsa-1": on(one, "zr-1.gsa", f"{pack} create zr-1.gsa set"),
        "7z": on(many, "7z-n.zip", f"{seven} a -tzip -mx=5 -mmt={n} -bd -bso0 -bsp0 7z-n.zip set"),
        "zr-zip-n": on(many, "zr-n.zip", f"{pack} create --format zip zr-n.zip set"),
        "zr-gsa-n": on(many, "zr-n.gsa", f"{pack} create zr-n.gsa set"),
    }
    keys = list(commands)
    try:
        results = run_pairs(os.path.join(bin_dir, "zr-bench-pairs"), args.rounds, 1, [commands[k] for k in keys])
        at = lambda name: os.path.join(root, name)  # noqa: E731
        for name in ("zip-1.zip", "7z-n.zip"):
            check_zip(at(name), folder, "set/")
        for name in ("zr-1.zip", "zr-n.zip"):
            check_zip(at(name), folder, "")
        with tempfile.TemporaryDirectory(dir=root) as scratch:
            for name in ("zr-1.gsa", "zr-n.gsa"):
                check_legacy(pack, at(name), folder, scratch)
        for a, b in (("zr-1.zip", "zr-n.zip"), ("zr-1.gsa", "zr-n.gsa")):
            if not filecmp.cmp(at(a), at(b), shallow=False):
                raise RuntimeError(f"{a} and {b} differ: the archive depends on the number of threads")
    except (RuntimeError, zipfile.BadZipFile, OSError) as e:
        rows.missing(SECTION, "zr-pack create", "zip -qr, 7z", ("<=", 1.0), f"check failed: {e}")
        return
    times = {k: results[i]["seconds"] for i, k in enumerate(keys)}
    median = {k: statistics.median(v) for k, v in times.items()}
    size = {k: os.path.getsize(at(f)) for k, f in (("zip", "zip-1.zip"), ("7z", "7z-n.zip"), ("zr-zip", "zr-1.zip"),
                                                   ("zr-gsa", "zr-1.gsa"))}
    mb = f"{total / 1e6:.0f} MB"
    zip_text = f"{fmt_time(median['zip'])} zip -qr, 1 core"
    seven_text = f"{fmt_time(median['7z'])} 7z a -tzip -mx=5, {n} cores"
    for fmt, label in (("zip", "ZIP (--format zip)"), ("gsa", "Legacy (.gsa)")):
        ratio, low, high = paired(times[f"zr-{fmt}-1"], times["zip"])
        rows.add(SECTION, f"{label}, 1 core: time for {mb}", f"{fmt_time(median[f'zr-{fmt}-1'])} ({low:.2f}-{high:.2f}x)",
                 zip_text, ratio, ("<=", 1.0))
        rows.add(SECTION, f"{label}: size", f"{size[f'zr-{fmt}'] / 1e6:.1f} MB",
                 f"{size['zip'] / 1e6:.1f} MB zip -qr", size[f"zr-{fmt}"] / size["zip"], ("<=", 1.01))
        ratio, low, high = paired(times[f"zr-{fmt}-n"], times["7z"])
        rows.add(SECTION, f"{label}, {n} cores: time", f"{fmt_time(median[f'zr-{fmt}-n'])} ({low:.2f}-{high:.2f}x)",
                 seven_text, ratio, ("<=", 0.6))
        per_core = total / median[f"zr-{fmt}-n"] / n
        rows.add(SECTION, f"{label}, {n} cores: throughput per core", f"{per_core / 1e6:.1f} MB/s",
                 f"{total / median['zip'] / 1e6:.1f} MB/s zip -qr, 1 core", per_core / (total / median["zip"]),
                 (">=", 1.0))
    rows.write(SECTION, "7z a -tzip -mx=5: size, for context", f"{size['7z'] / 1e6:.1f} MB",
               f"{size['zip'] / 1e6:.1f} MB zip -qr", f"{size['7z'] / size['zip']:.2f}x", "—", "info")
    for name in ("zip-1.zip", "7z-n.zip", "zr-1.zip", "zr-n.zip", "zr-1.gsa", "zr-n.gsa"):
        os.remove(at(name))


if __name__ == "__main__":
    main()
