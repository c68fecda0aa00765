#!/usr/bin/env python3
"""Lua-level figures: the same application script (bench/app/main.lua, which runs bench/app/rows.lua) run by
zr-launcher and by LÖVE 11.4 (headless, every module but event off), on the
same files from a folder and from a ZIP. Start-up and mounts are whole-process
runs taking turns (zr-bench-pairs); the other figures are timed inside the
script (CPU seconds), once with the runtime's calls and once with Lua
functions standing in for them, so each row shows the time spent outside
Lua's compiler and interpreter beside the time inside. Streaming also runs
against its floors (dd-style reads, zlib's streaming inflate) and reports its
peak. Fixtures are written once into $ZR_BENCH_DATA/lua/ from fixed seeds.
Writes rows for report.py."""
import argparse
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rows import Rows, fmt_mib, fmt_time, paired, run_pairs, settle, warm, write_whole  # noqa: E402

FIXTURE_VERSION = "2"
FILES = 10000
MODULES = 1000
STREAM_BYTES = 1 << 30
APP_FILES = ("main.lua", "conf.lua", "bootstrap.json")
BIG_NAME = "big/blob.lua"
SECTION = "Lua-level figures against LÖVE 11.4: wall time of the script's work (what the user waits for)"
FLOOR_SECTION = "Lua-level reads against their floors: the least work per read, with the copy into a Lua string"
STREAM_SECTION = "Streaming 1 GiB in 64 KiB reads through zr.assets.open against the floors"
FASTER = ("<=", 1.0)
MOUNT_PATIENCE = 60


def lua_like(rng, size):
    words = ["local", "function", "end", "return", "if", "then", "else", "for", "in", "pairs", "self", "value",
             "count", "table.insert", "string.format", "=", "==", "+", "(", ")", "{", "}", ",", "nil", "true"]
    out = []
    length = 0
    while length < size:
        w = rng.choice(words) if rng.random() < 0.8 else f"v{rng.randrange(1000)}"
        out.append(w)
        length += len(w) + 1
        if rng.random() < 0.12:
            out.append("\n")
    return (" ".join(out)[:size]).encode()


def write_tree(root, tree):
    for name, data in tree.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_whole(path, data)


def write_zip(path, tree, method=zipfile.ZIP_DEFLATED):
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", method, compresslevel=6) as z:
        for name, data in tree.items():
            z.writestr(zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0)), data, compress_type=method)
    settle(tmp)
    os.replace(tmp, path)


def app_files(bench_dir):
    return {name: open(os.path.join(bench_dir, "app", name), "rb").read() for name in APP_FILES}


def make_fixtures(data, bench_dir):
    root = os.path.join(data, "lua")
    stamp = os.path.join(root, "version")
    app = app_files(bench_dir)
    version = FIXTURE_VERSION + " " + hashlib.sha256(b"".join(app[n] for n in APP_FILES)).hexdigest()
    if os.path.exists(stamp) and open(stamp).read() == version:
        return root
    print("bench: writing the Lua-level fixtures", file=sys.stderr)
    shutil.rmtree(root, ignore_errors=True)
    write_tree(os.path.join(root, "startup-folder", "data"), app)
    os.makedirs(os.path.join(root, "startup-zip"))
    write_zip(os.path.join(root, "startup-zip", "data.zip"), app)
    tree = dict(app)
    tree.update(work_tree())
    write_tree(os.path.join(root, "work-folder", "data"), tree)
    os.makedirs(os.path.join(root, "work-zip"))
    write_zip(os.path.join(root, "work-zip", "data.zip"), tree)
    # One 1 GiB asset: a 1 MiB block of text over and over (further apart
    # than deflate's window, so it compresses like the text itself).
    block = lua_like(random.Random(7), 1 << 20)
    folder = os.path.join(root, "stream-folder", "data")
    write_tree(folder, app)
    write_whole(os.path.join(folder, "big.bin"), block * (STREAM_BYTES // len(block)))
    for kind, method in (("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED)):
        d = os.path.join(root, f"stream-{kind}")
        os.makedirs(d)
        with zipfile.ZipFile(os.path.join(d, "data.zip"), "w", method, compresslevel=6) as z:
            for name, contents in app.items():
                z.writestr(name, contents)
            z.write(os.path.join(folder, "big.bin"), "big.bin")
        settle(os.path.join(d, "data.zip"))
    # The whole read of one 64 MiB entry: the generator's deflate archive with
    # the application added, and the entry's text as a file to check against.
    d = os.path.join(root, "bigread-zip")
    os.makedirs(d)
    shutil.copyfile(os.path.join(data, "big", "zip-deflate.zip"), os.path.join(d, "data.zip"))
    with zipfile.ZipFile(os.path.join(d, "data.zip"), "a") as z:
        for name, contents in app.items():
            z.writestr(name, contents)
        text = z.read(BIG_NAME)
    settle(os.path.join(d, "data.zip"))
    write_tree(os.path.join(root, "bigread-source"), {BIG_NAME: text})
    # Mounts: the generator's sets with the application added.
    for n in (100000, 1000000):
        d = os.path.join(root, f"mount-{n}")
        os.makedirs(d)
        shutil.copyfile(os.path.join(data, "sets", f"entries-{n}.zip"), os.path.join(d, "data.zip"))
        with zipfile.ZipFile(os.path.join(d, "data.zip"), "a") as z:
            for name, data_bytes in app.items():
                z.writestr(name, data_bytes)
        settle(os.path.join(d, "data.zip"))
    with open(stamp, "w") as f:
        f.write(version)
    return root


def work_tree():
    rng = random.Random(1221)
    tree = {}
    for i in range(FILES):
        tree[f"files/pkg{i % 100:03d}/f_{i:05d}.lua"] = lua_like(rng, 80 + rng.randrange(1520))
    for i in range(MODULES):
        tree[f"mods/m{i:04d}.lua"] = f"return {{ n = {i + 1} }}\n".encode()
    return tree


def run_script(argv, cwd, env, timeout=600):
    """One run of the application script: its result fields, and "wall", the
    wall time between its "start" and "result" lines as this process saw
    them arrive (the same pipe and the same wake-up for every runtime)."""
    with tempfile.TemporaryFile() as err:
        process = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=err)
        timer = threading.Timer(timeout, process.kill)
        timer.start()
        began = ended = None
        fields = None
        try:
            for line in iter(process.stdout.readline, b""):
                if line == b"start\n":
                    began = time.perf_counter()
                elif line.startswith(b"result "):
                    ended = time.perf_counter()
                    fields = line[7:].decode()
            status = process.wait()
        finally:
            timer.cancel()
        err.seek(0)
        message = err.read().decode(errors="replace").strip()
    if status != 0 or fields is None or began is None:
        raise RuntimeError(f"{os.path.basename(argv[0])} gave status {status}: {message[-300:]}")
    result = {k: float(v) for k, v in (kv.split("=") for kv in fields.split())}
    result["wall"] = ended - began
    return result


def run_process(argv, cwd, check):
    """A whole process (a floor such as dd): its wall time; `check(stdout, stderr)` must hold."""
    began = time.perf_counter()
    done = subprocess.run(argv, cwd=cwd, capture_output=True, text=True, timeout=600)
    wall = time.perf_counter() - began
    verdict = check(done.stdout, done.stderr) if done.returncode == 0 else False
    if not verdict:
        raise RuntimeError(f"{os.path.basename(argv[0])} gave status {done.returncode}: "
                           f"{(done.stderr or done.stdout).strip()[-300:]}")
    return {"wall": wall if verdict is True else verdict}


def zip_payload(path, name):
    """Offset, sizes and CRC-32 of one entry's payload in a ZIP."""
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    with open(path, "rb") as f:
        f.seek(info.header_offset + 26)
        header = f.read(4)
    start = info.header_offset + 30 + int.from_bytes(header[:2], "little") + int.from_bytes(header[2:], "little")
    return start, info.compress_size, info.file_size, info.CRC


class Side:
    """One reader of a figure: a run of the application script (zr-launcher,
    LÖVE, the floor host) or a whole process (dd, a C floor)."""

    def __init__(self, label, cwd, argv, env=None, process_check=None):
        """process_check(stdout, stderr): for a whole process, whether its
        output shows it did the work; it may return the process's own wall
        time in seconds instead of True."""
        self.label, self.cwd, self.argv, self.env = label, cwd, argv, env or {}
        self.process_check = process_check
        self.runs = []

    def run(self, base_env, verify):
        if self.process_check is not None:
            return run_process(self.argv, self.cwd, self.process_check)
        env = dict(base_env, **self.env)
        if verify:
            env.update(verify)
        return run_script(self.argv, self.cwd, env)

    def median(self, key="wall"):
        return statistics.median(r[key] for r in self.runs)


def measure(sides, base_env, runs, expect, verify=None, after_verify=None):
    """Every side once with the check on (ZR_BENCH_VERIFY), which also warms
    it up, then `runs` rounds, each side once per round, the order turned by
    one each round so no side always goes first."""
    for side in sides:
        result = side.run(base_env, verify)
        if side.process_check is None:
            for key, value in expect.items():
                if result.get(key) != value:
                    raise RuntimeError(f"{side.label}: {key} = {result.get(key)}, expected {value}")
        if after_verify:
            after_verify(side)
    for r in range(runs):
        for side in sides[r % len(sides):] + sides[:r % len(sides)]:
            side.runs.append(side.run(base_env, None))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--rows", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="startup scripts window stream",
                        help="groups of figures: startup (with the mounts), scripts, window, stream")
    args = parser.parse_args()
    bench_dir = os.path.dirname(os.path.abspath(__file__))
    bin_dir = os.path.abspath(args.bin)
    launcher = os.path.join(bin_dir, "zr-launcher")
    floor_host = os.path.join(bin_dir, "zr-bench-lua-floor")
    pairs = os.path.join(bin_dir, "zr-bench-pairs")
    rows = Rows(args.rows)
    love = shutil.which("love")
    root = make_fixtures(os.path.abspath(args.data), bench_dir)
    base_env = dict(os.environ)
    base_env.pop("DISPLAY", None)
    base_env["ZR_BENCH_SCRIPT"] = os.path.join(bench_dir, "app", "rows.lua")
    # The same shuffled order for every reader.
    names = sorted(n for n in work_tree() if n.startswith("files/"))
    random.Random(5).shuffle(names)
    read_list = os.path.join(root, "read-order.txt")
    with open(read_list, "w") as f:
        f.write("\n".join(names) + "\n")
    require_list = os.path.join(root, "require-order.txt")
    mods = [f"mods.m{i:04d}" for i in range(MODULES)]
    random.Random(6).shuffle(mods)
    with open(require_list, "w") as f:
        f.write("\n".join(mods) + "\n")

    def ours_at(source):
        return (os.path.join(root, source), [launcher])

    def theirs_at(source):
        target = os.path.join(root, source, "data") if source.endswith("folder") else \
            os.path.join(root, source, "data.zip")
        return (root, [love, target])

    def ours(source, **env):
        return Side("zr-launcher", *ours_at(source), env)

    def theirs(source, **env):
        return Side(theirs_label, *theirs_at(source), env)

    def floor(source, **env):
        if not source.endswith("folder"):
            env["ZR_BENCH_FLOOR_ZIP"] = os.path.join(root, source, "data.zip")
        return Side("floor", os.path.join(root, source), [floor_host], env)

    theirs_label = "LÖVE 11.4"
    if not love:
        for figure in ("start-up, folder", "start-up, zip"):
            rows.missing(SECTION, figure, "LÖVE not installed", FASTER, "check failed: no love")
        return

    groups = args.only.split()
    # Start-up and mounts: whole processes taking turns.
    env_backup = dict(os.environ)
    os.environ.clear()
    os.environ.update(base_env)
    os.environ["ZR_BENCH_ROW"] = "startup"
    try:
        if "startup" not in groups:
            raise LookupError
        results = run_pairs(pairs, 200, 5, [ours_at("startup-folder"), theirs_at("startup-folder"),
                                             ours_at("startup-zip"), theirs_at("startup-zip")])
        for figure, a, b in (("start-up, folder", 0, 1), ("start-up, zip", 2, 3)):
            ratio, low, high = paired(results[a]["seconds"], results[b]["seconds"])
            ours_median = statistics.median(results[a]["seconds"])
            theirs_median = statistics.median(results[b]["seconds"])
            rows.add(SECTION, figure + " (whole process, paired)", f"{fmt_time(ours_median)} ({low:.2f}-{high:.2f}x)",
                     f"{fmt_time(theirs_median)} {theirs_label}", ratio, FASTER)
        small_ours = statistics.median(results[2]["peak_kib"])
        small_theirs = statistics.median(results[3]["peak_kib"])
        os.environ["ZR_BENCH_ROW"] = "mount"
        for n in (100000, 1000000):
            figure = f"mount {n:,} entries (whole process)"
            warm(os.path.join(root, f"mount-{n}"))
            try:
                if n < 1000000:
                    mine, love_runs = run_pairs(pairs, 3, 1, [ours_at(f"mount-{n}"), theirs_at(f"mount-{n}")])
                else:
                    mine = run_pairs(pairs, 3, 1, [ours_at(f"mount-{n}")])[0]
                    # LÖVE's mount of a million entries takes many minutes.
                    love_runs = run_pairs(pairs, 1, 0, [theirs_at(f"mount-{n}")], timeout=MOUNT_PATIENCE)[0]
            except subprocess.TimeoutExpired:
                love_runs = None
            except RuntimeError as e:
                rows.missing(SECTION, figure, theirs_label, FASTER, f"check failed: {e}")
                continue
            ours_text = (f"{fmt_time(statistics.median(mine['seconds']))}, "
                         f"peak +{fmt_mib(statistics.median(mine['peak_kib']) - small_ours)}")
            if love_runs is None:
                rows.write(SECTION, figure, ours_text, f"did not finish in {MOUNT_PATIENCE} s {theirs_label}",
                           "", "≤ 1.0x", "info")
                continue
            rows.add(SECTION, figure, ours_text, f"{fmt_time(statistics.median(love_runs['seconds']))}, "
                     f"peak +{fmt_mib(statistics.median(love_runs['peak_kib']) - small_theirs)} {theirs_label}",
                     statistics.median(mine["seconds"]) / statistics.median(love_runs["seconds"]), FASTER)
    except RuntimeError as e:
        rows.missing(SECTION, "start-up", theirs_label, FASTER, f"check failed: {e}")
    except LookupError:
        pass
    finally:
        os.environ.clear()
        os.environ.update(env_backup)

    source_dir = os.path.join(root, "work-folder", "data")
    read_bytes = sum(len(d) for n, d in work_tree().items() if n.startswith("files/"))
    listing = sorted(n for n in work_tree() if n.startswith("files/"))
    verify_out = os.path.join(root, "listed.txt")

    def check_listing(side):
        with open(verify_out) as f:
            got = sorted(line.rstrip("\n") for line in f if line.strip())
        if got != listing:
            raise RuntimeError(f"{side.label}: the listing differs from the source folder")

    figures = [
        ("read 10,000 files, shuffled", "read", {"ZR_BENCH_LIST": read_list}, {"count": FILES, "bytes": read_bytes},
         True, None),
        ("require 1,000 modules", "require", {"ZR_BENCH_LIST": require_list}, {"count": MODULES}, False, None),
        ("list 10,000 files in 101 folders", "list", {"ZR_BENCH_VERIFY_OUT": verify_out}, {"count": FILES}, False,
         check_listing),
    ]
    for figure, row, env, expect, with_floor, after in figures if "scripts" in groups else []:
        for source in ("work-folder", "work-zip"):
            kind = "folder" if source == "work-folder" else "zip"
            label = f"{figure}, {kind}"
            sides = [ours(source, ZR_BENCH_ROW=row, **env), theirs(source, ZR_BENCH_ROW=row, **env)]
            if with_floor:
                sides.append(floor(source, ZR_BENCH_ROW=row, **env))
            if with_floor and kind == "folder":
                # The same floor opening each file by its full path, as a
                # reader must that cannot rely on the working directory.
                sides.append(floor(source, ZR_BENCH_ROW=row, ZR_BENCH_FLOOR_FOLDER=source_dir, **env))
            warm(os.path.join(root, source))
            try:
                measure(sides, base_env, args.runs, expect, {"ZR_BENCH_VERIFY": source_dir}, after)
            except (RuntimeError, subprocess.TimeoutExpired) as e:
                rows.missing(SECTION, label, theirs_label, FASTER, f"check failed: {e}")
                continue
            o, t = sides[0].median(), sides[1].median()
            rows.add(SECTION, label, fmt_time(o), f"{fmt_time(t)} {theirs_label}", o / t, FASTER)
            if with_floor:
                f_time = sides[2].median()
                floor_label = ("open, fstat, read, close" if kind == "folder" else "pread, libdeflate, CRC-32") + \
                    " + Lua string"
                rows.add(FLOOR_SECTION, label, fmt_time(o), f"{fmt_time(f_time)} {floor_label}", o / f_time,
                         ("<=", 1.15))
            if with_floor and kind == "folder":
                f_time = sides[3].median()
                rows.add(FLOOR_SECTION, label + ", for the cause", fmt_time(o),
                         f"{fmt_time(f_time)} the same floor opening the file by its full path", o / f_time, None)

    # The whole read of one 64 MiB deflate entry, and its peak, against the
    # floor host reading it into a fresh buffer.
    if "scripts" in groups:
        label = "zr.assets.read of a 64 MiB deflate entry"
        sides = [ours("bigread-zip", ZR_BENCH_ROW="bigread", ZR_BENCH_NAME=BIG_NAME),
                 floor("bigread-zip", ZR_BENCH_ROW="bigread", ZR_BENCH_NAME=BIG_NAME)]
        warm(os.path.join(root, "bigread-zip"))
        try:
            measure(sides, base_env, args.runs, {"bytes": 64 << 20},
                    {"ZR_BENCH_VERIFY": os.path.join(root, "bigread-source")})
            o, f_time = sides[0].median(), sides[1].median()
            o_peak, f_peak = (s.median("peak_kib") - s.median("before_kib") for s in sides)
            floor_label = "pread, libdeflate, CRC-32 into a fresh buffer + Lua string"
            rows.add(FLOOR_SECTION, label + ": time", fmt_time(o), f"{fmt_time(f_time)} {floor_label}", o / f_time,
                     ("<=", 1.15))
            rows.add(FLOOR_SECTION, label + ": peak above the resident size before it", fmt_mib(o_peak),
                     f"{fmt_mib(f_peak)} the same floor", o_peak / f_peak, ("<=", 1.02))
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            rows.missing(FLOOR_SECTION, label, "floor", ("<=", 1.15), f"check failed: {e}")

    # The window layer: require("zr.window") and monitors() under Xvfb, as the
    # whole-process time of that application against the one that only
    # prints, both on the same X server, taking turns.
    window_section = "The window layer under Xvfb: a launch that requires zr.window and lists the monitors"
    xvfb = shutil.which("Xvfb")
    if "window" not in groups:
        pass
    elif not xvfb:
        rows.missing(window_section, 'require("zr.window") + monitors()', "", None, "no Xvfb")
    elif not os.path.exists(os.path.join(bin_dir, "zr", "window.so")):
        rows.missing(window_section, 'require("zr.window") + monitors()', "", None, "not built")
    else:
        display = ":" + str(90 + os.getpid() % 900)
        server = subprocess.Popen([xvfb, display, "-screen", "0", "1600x900x24", "-noreset", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            socket = f"/tmp/.X11-unix/X{display[1:]}"
            for _ in range(100):
                if os.path.exists(socket):
                    break
                time.sleep(0.05)
            cwd, argv = ours_at("startup-folder")
            env_backup = dict(os.environ)
            os.environ.update(base_env, DISPLAY=display)
            try:
                check = run_script(["/usr/bin/env", "ZR_BENCH_ROW=window"] + argv, cwd, dict(os.environ))
                if check["count"] < 1:
                    raise RuntimeError("monitors() listed no monitor")
                results = run_pairs(pairs, 40, 3, [(cwd, ["/usr/bin/env", "ZR_BENCH_ROW=window"] + argv),
                                                   (cwd, ["/usr/bin/env", "ZR_BENCH_ROW=startup"] + argv)])
            finally:
                os.environ.clear()
                os.environ.update(env_backup)
            with_layer = statistics.median(results[0]["seconds"])
            without = statistics.median(results[1]["seconds"])
            rows.write(window_section, 'require("zr.window") + monitors()',
                       f"{fmt_time(with_layer)} ({fmt_time(with_layer - without)} more, "
                       f"{fmt_time(check['seconds'])} CPU in the script)",
                       f"{fmt_time(without)} the same launch without it", f"{with_layer / without:.2f}x", "—", "info")
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            rows.missing(window_section, 'require("zr.window") + monitors()', "", None, f"check failed: {e}")
        finally:
            server.terminate()
            server.wait()

    # Streaming: against LÖVE, against the floors, and the peak.
    big = os.path.join(root, "stream-folder", "data", "big.bin")
    expected_dd = f"{STREAM_BYTES} bytes"

    def dd_copied(_, err):
        return expected_dd in err

    def inflated(out, _):
        match = re.search(r"wall=(\S+) bytes=(\d+)", out)
        return float(match.group(1)) if match and int(match.group(2)) == STREAM_BYTES else False

    floors = {"stream-folder": ("dd bs=64k", ["dd", f"if={big}", "of=/dev/null", "bs=64k"], dd_copied,
                                ("<=", 1.15))}
    for kind in ("stored", "deflate"):
        path = os.path.join(root, f"stream-{kind}", "data.zip")
        start, compressed, size, crc = zip_payload(path, "big.bin")
        if kind == "stored":
            floors["stream-stored"] = ("dd bs=64k", ["dd", f"if={path}", "of=/dev/null", "bs=64k",
                                                     "iflag=skip_bytes,count_bytes", f"skip={start}",
                                                     f"count={size}"], dd_copied, ("<=", 1.15))
        else:
            floors["stream-deflate"] = ("zlib streaming inflate + CRC-32",
                                        [os.path.join(bin_dir, "zr-bench-stream"), path, str(start),
                                         str(compressed), str(size), str(crc)], inflated, ("<=", 1.1))
    for source, (floor_label, floor_argv, floor_check, goal) in floors.items() if "stream" in groups else []:
        name = {"stream-folder": "folder", "stream-stored": "zip, stored", "stream-deflate": "zip, deflate"}[source]
        env = {"ZR_BENCH_ROW": "stream", "ZR_BENCH_NAME": "big.bin"}
        sides = [ours(source, **env), theirs(source, **env),
                 Side(floor_label, root, floor_argv, process_check=floor_check)]
        # What Lua itself costs a stream: the floor host's one pread per piece
        # into a Lua buffer (and the CRC-32 of a stored entry).
        if source != "stream-deflate":
            sides.append(floor(source, **env))
        warm(os.path.join(root, source))
        try:
            measure(sides, base_env, args.runs, {"bytes": STREAM_BYTES},
                    {"ZR_BENCH_VERIFY": os.path.join(root, "stream-folder", "data")})
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            rows.missing(STREAM_SECTION, f"1 GiB, {name}", floor_label, goal, f"check failed: {e}")
            rows.missing(SECTION, f"stream 1 GiB, {name}", theirs_label, ("<=", 0.9), f"check failed: {e}")
            continue
        o, t, f_time = (s.median() for s in sides[:3])
        o_peak = sides[0].median("peak_kib") - sides[0].median("before_kib")
        t_peak = sides[1].median("peak_kib") - sides[1].median("before_kib")
        rows.add(SECTION, f"stream 1 GiB, {name}", f"{fmt_time(o)}, peak +{fmt_mib(o_peak)}",
                 f"{fmt_time(t)}, peak +{fmt_mib(t_peak)} {theirs_label}", o / t, ("<=", 0.9))
        rows.add(STREAM_SECTION, f"1 GiB, {name}: time", fmt_time(o), f"{fmt_time(f_time)} {floor_label}",
                 o / f_time, goal)
        if len(sides) > 3:
            lua_floor = sides[3].median()
            rows.add(STREAM_SECTION, f"1 GiB, {name}: time against the Lua-level floor", fmt_time(o),
                     f"{fmt_time(lua_floor)} one pread per piece into a Lua buffer"
                     + (" + CRC-32" if source == "stream-stored" else ""), o / lua_floor, None)
        rows.add(STREAM_SECTION, f"1 GiB, {name}: peak above the resident size before the open",
                 fmt_mib(o_peak), "4 MiB", o_peak / 4096, ("<=", 1.0))


if __name__ == "__main__":
    main()
