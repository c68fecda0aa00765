#!/usr/bin/env python3
"""What one start-up does, counted rather than timed: the system calls of the
smallest application's launch (`strace -f -c`) and the instructions it runs
(callgrind's Ir), from each source, beside the C host with static Lua and
`lua5.4`. Counts do not move with the machine's load, so they show what a
change removed even when the times cannot. Writes startup-counts.md beside
the rows for report.py."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

EXPECTED = "hello from a module\n"


def strace_counts(argv, cwd):
    """{syscall: calls} and the total, from strace -f -c."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as out:
        done = subprocess.run(["strace", "-f", "-c", "-o", out.name] + argv, cwd=cwd, capture_output=True,
                              text=True, timeout=60)
        if done.returncode != 0 or done.stdout != EXPECTED:
            raise RuntimeError(f"{argv[0]} in {cwd}: status {done.returncode}")
        counts = {}
        for line in out.read().splitlines():
            fields = line.split()
            # "% time seconds usecs/call calls [errors] syscall"
            if len(fields) >= 5 and re.fullmatch(r"[\d.]+", fields[0]) and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
        return counts


def instructions(argv, cwd):
    with tempfile.TemporaryDirectory() as scratch:
        done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={scratch}/out"] + argv,
                              cwd=cwd, capture_output=True, text=True, timeout=120)
        match = re.search(r"Collected : (\d+)", done.stderr)
        if done.returncode != 0 or not match:
            raise RuntimeError(f"callgrind of {argv[0]} failed")
        return int(match.group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True, help="the Markdown file to write")
    args = parser.parse_args()
    if not shutil.which("strace") or not shutil.which("valgrind"):
        sys.exit("startup_counts: strace and valgrind are needed")
    bin_dir = os.path.abspath(args.bin)
    startup = os.path.join(os.path.abspath(args.data), "startup")
    launcher = os.path.join(bin_dir, "zr-launcher")
    with tempfile.TemporaryDirectory(prefix="zr-counts.") as scratch:
        away, beside, fused_dir = (os.path.join(scratch, d) for d in ("elsewhere", "beside", "fused"))
        for d in (away, beside, fused_dir):
            os.makedirs(d)
        for name in ("zr-launcher", "libcorvane.so"):
            shutil.copy2(os.path.join(bin_dir, name), beside)
        shutil.copy2(os.path.join(startup, "zip", "data.zip"), beside)
        shutil.copy2(os.path.join(bin_dir, "libcorvane.so"), fused_dir)
        fused = os.path.join(fused_dir, "app")
        subprocess.run([os.path.join(bin_dir, "zr-pack"), "fuse", fused, os.path.join(startup, "folder", "data"),
                        "--launcher", launcher], capture_output=True, check=True)
        cases = [
            ("C host, static Lua (the floor)", os.path.join(startup, "folder"),
             [os.path.join(bin_dir, "zr-bench-floor-host")]),
            ("C host with the shared unwinder (libgcc_s)", os.path.join(startup, "folder"),
             [os.path.join(bin_dir, "zr-bench-floor-host-unwinder")]),
            ("lua5.4 main.lua", os.path.join(startup, "folder", "data"), [shutil.which("lua5.4") or "lua5.4", "main.lua"]),
            ("zr-launcher, data/ folder", os.path.join(startup, "folder"), [launcher]),
            ("zr-launcher, data.zip", os.path.join(startup, "zip"), [launcher]),
            ("zr-launcher, data.gsa", os.path.join(startup, "gsa"), [launcher]),
            ("zr-launcher, data.zip beside the executable", away, [os.path.join(beside, "zr-launcher")]),
            ("fused executable", away, [fused]),
        ]
        shown = ("openat", "newfstatat", "statx", "read", "pread64", "readlink", "mmap", "getcwd")
        lines = ["| launch | system calls | " + " | ".join(f"`{s}`" for s in shown) + " | instructions |",
                 "|---|---:|" + "---:|" * len(shown) + "---:|"]
        for label, cwd, argv in cases:
            counts = strace_counts(argv, cwd)
            cells = [str(sum(counts.values()))] + [str(counts.get(s, 0)) for s in shown]
            lines.append(f"| {label} | " + " | ".join(cells) + f" | {instructions(argv, cwd):,} |")
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
