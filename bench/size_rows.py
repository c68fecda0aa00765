#!/usr/bin/env python3
"""Sizes of what ships, stripped as scripts/package ships it: zr-launcher from
the benchmark build (Release) and, when the Windows build is there,
zr-launcher.exe. Writes rows for report.py."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rows import Rows  # noqa: E402

SECTION = "Size of the shipped launcher, stripped"
LIMIT = 1.5e6


def stripped_size(path, strip):
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, os.path.basename(path))
        shutil.copy2(path, copy)
        subprocess.run([strip, "--strip-all", copy], check=True)
        return os.path.getsize(copy)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--windows-bin", required=True)
    parser.add_argument("--rows", required=True)
    args = parser.parse_args()
    rows = Rows(args.rows)
    cases = [("zr-launcher (Linux, Release)", os.path.join(args.bin, "zr-launcher"), "strip"),
             ("zr-launcher.exe (Windows build)", os.path.join(args.windows_bin, "zr-launcher.exe"),
              "x86_64-w64-mingw32-strip")]
    for figure, path, strip in cases:
        if not os.path.exists(path) or not shutil.which(strip):
            rows.missing(SECTION, figure, "1.5 MB", ("<=", 1.0), "not built")
            continue
        size = stripped_size(path, strip)
        rows.add(SECTION, figure, f"{size / 1e6:.2f} MB", "1.5 MB", size / LIMIT, ("<=", 1.0))


if __name__ == "__main__":
    main()
