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
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rows import Rows, fmt_mib, fmt_time, paired, run_pairs  # noqa: E402

FIXTURE_VERSION = "1"
FILES = 10000
MODULES = 1000
STREAM_BYTES = 1 << 30
APP_FILES = ("main.lua", "conf.lua", "bootstrap.json")
SECTION = "Lua-level figures against LÖVE 11.4: time outside Lua's compiler and interpreter (inside in brackets)"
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
        with open(path, "wb") as f:
            f.write(data)


def write_zip(path, tree, method=zipfile.ZIP_DEFLATED):
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", method, compresslevel=6) as z:
        for name, data in tree.items():
            z.writestr(zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0)), data, compress_type=method)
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
    with open(os.path.join(folder, "big.bin"), "wb") as f:
        for _ in range(STREAM_BYTES // len(block)):
            f.write(block)
    for kind, method in (("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED)):
        d = os.path.join(root, f"stream-{kind}")
        os.makedirs(d)
        with zipfile.ZipFile(os.path.join(d, "data.zip"), "w", method, compresslevel=6) as z:
            for name, contents in app.items():
                z.writestr(name, contents)
            z.write(os.path.join(folder, "big.bin"), "big.bin")
    # Mounts: the generator's sets with the application added.
    for n in (100000, 1000000):
        d = os.path.join(root, f"mount-{n}")
        os.makedirs(d)
        shutil.copyfile(os.path.join(data, "sets", f"entries-{n}.zip"), os.path.join(d, "data.zip"))
        with zipfile.ZipFile(os.path.join(d, "data.zip"), "a") as z:
            for name, data_bytes in app.items():
                z.writestr(name, data_bytes)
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


def run_script(argv, cwd, env):
    done = subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True, timeout=600)
    match = re.search(r"^result (.*)$", done.stdout, re.M)
    if done.returncode != 0 or not match:
        raise RuntimeError(f"{os.path.basename(argv[0])} gave status {done.returncode}: "
                           f"{(done.stderr or done.stdout).strip()[-300:]}")
    return {k: float(v) for k, v in (kv.split("=") for kv in match.group(1).split())}


def zip_payload(path, name):
    """Offset and sizes of one entry's payload in a ZIP."""
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    with open(path, "rb") as f:
        f.seek(info.header_offset + 26)
        header = f.read(4)
    start = info.header_offset + 30 + int.from_bytes(header[:2], "little") + int.from_bytes(header[2:], "little")
    return start, info.compress_size, info.file_size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--rows", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", default="startup scripts window stream",
                        help="groups of figures: startup (with the mounts), scripts, window, stream")
    args = parser.parse_args()
    bench_dir = os.path.dirname(os.path.abspath(__file__))
    bin_dir = os.path.abspath(args.bin)
    launcher = os.path.join(bin_dir, "zr-launcher")
    pairs = os.path.join(bin_dir, "zr-bench-pairs")
    rows = Rows(args.rows)
    love = shutil.which("love")
    root = make_fixtures(os.path.abspath(args.data), bench_dir)
    base_env = dict(os.environ)
    base_env.pop("DISPLAY", None)
    base_env["ZR_BENCH_SCRIPT"] = os.path.join(bench_dir, "app", "rows.lua")
    # The same shuffled order for both runtimes.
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

    def ours(source):
        return (os.path.join(root, source), [launcher])

    def theirs(source):
        target = os.path.join(root, source, "data") if source.endswith("folder") else \
            os.path.join(root, source, "data.zip")
        return (root, [love, target])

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
        results = run_pairs(pairs, 200, 5, [ours("startup-folder"), theirs("startup-folder"),
                                             ours("startup-zip"), theirs("startup-zip")])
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
            try:
                mine = run_pairs(pairs, args.runs, 0, [ours(f"mount-{n}")])[0]
            except RuntimeError as e:
                rows.missing(SECTION, figure, theirs_label, FASTER, f"check failed: {e}")
                continue
            ours_text = (f"{fmt_time(statistics.median(mine['seconds']))}, "
                         f"peak +{fmt_mib(statistics.median(mine['peak_kib']) - small_ours)}")
            # LÖVE's mount of a million entries takes minutes: once, and
            # stopped after MOUNT_PATIENCE seconds.
            try:
                love_runs = run_pairs(pairs, args.runs if n < 1000000 else 1, 0, [theirs(f"mount-{n}")],
                                      timeout=MOUNT_PATIENCE)[0]
            except subprocess.TimeoutExpired:
                rows.add(SECTION, figure, ours_text, f"> {MOUNT_PATIENCE} s (stopped) {theirs_label}",
                         statistics.median(mine["seconds"]) / MOUNT_PATIENCE, FASTER)
                continue
            except RuntimeError as e:
                rows.missing(SECTION, figure, theirs_label, FASTER, f"check failed: {e}")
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

    # In-script figures: each runtime in turn, the median of the runs.
    def in_script(row, source, extra_env, expect):
        samples = {"ours": [], "theirs": []}
        for _ in range(args.runs):
            for side, (cwd, argv) in (("ours", ours(source)), ("theirs", theirs(source))):
                env = dict(base_env, ZR_BENCH_ROW=row, **extra_env)
                result = run_script(argv, cwd, env)
                for key, value in expect.items():
                    if result.get(key) != value:
                        raise RuntimeError(f"{side}: {key} = {result.get(key)}, expected {value}")
                samples[side].append(result)
        return samples

    def median_of(samples, key):
        return statistics.median(s[key] for s in samples)

    read_bytes = sum(len(d) for n, d in work_tree().items() if n.startswith("files/"))
    figures = [
        ("read 10,000 files, shuffled", "read", {"ZR_BENCH_LIST": read_list}, {"count": FILES, "bytes": read_bytes}),
        ("require 1,000 modules", "require", {"ZR_BENCH_LIST": require_list}, {"count": MODULES}),
        ("list 10,000 files (a walk of 101 folders)", "list", {}, {"count": FILES}),
    ]
    for figure, row, env, expect in figures if "scripts" in groups else []:
        for source in ("work-folder", "work-zip"):
            label = f"{figure}, {'folder' if source == 'work-folder' else 'zip'}"
            try:
                samples = in_script(row, source, env, expect)
            except (RuntimeError, subprocess.TimeoutExpired) as e:
                rows.missing(SECTION, label, theirs_label, FASTER, f"check failed: {e}")
                continue
            o_all, o_lua = median_of(samples["ours"], "seconds"), median_of(samples["ours"], "lua")
            t_all, t_lua = median_of(samples["theirs"], "seconds"), median_of(samples["theirs"], "lua")
            o_out, t_out = max(o_all - o_lua, 1e-9), max(t_all - t_lua, 1e-9)
            rows.add(SECTION, label, f"{fmt_time(o_out)} ({fmt_time(o_lua)})",
                     f"{fmt_time(t_out)} ({fmt_time(t_lua)}) {theirs_label}", o_out / t_out, FASTER)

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
            cwd, argv = ours("startup-folder")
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
    floors = {
        "stream-folder": ("dd-style reads", ["read", big, "0", str(STREAM_BYTES)], ("<=", 1.2)),
    }
    for kind, label, goal in (("stored", "dd-style reads", ("<=", 1.2)), ("deflate", "zlib streaming inflate",
                                                                           ("<=", 1.1))):
        path = os.path.join(root, f"stream-{kind}", "data.zip")
        start, compressed, size = zip_payload(path, "big.bin")
        argv = ["read", path, str(start), str(size)] if kind == "stored" else \
            ["inflate", path, str(start), str(compressed), str(size)]
        floors[f"stream-{kind}"] = (label, argv, goal)
    for source, (floor_label, floor_argv, goal) in floors.items() if "stream" in groups else []:
        name = {"stream-folder": "folder", "stream-stored": "zip, stored", "stream-deflate": "zip, deflate"}[source]
        try:
            samples = in_script("stream", source, {"ZR_BENCH_NAME": "big.bin"}, {"bytes": STREAM_BYTES})
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            rows.missing(STREAM_SECTION, f"1 GiB, {name}", floor_label, goal, f"check failed: {e}")
            rows.missing(SECTION, f"stream 1 GiB, {name}", theirs_label, FASTER, f"check failed: {e}")
            continue
        floor_times = []
        for _ in range(args.runs):
            done = subprocess.run([os.path.join(bin_dir, "zr-bench-stream")] + floor_argv, capture_output=True,
                                  text=True)
            floor_times.append(float(re.search(r"seconds=(\S+)", done.stdout).group(1)))
        o_all, o_lua = median_of(samples["ours"], "seconds"), median_of(samples["ours"], "lua")
        t_all, t_lua = median_of(samples["theirs"], "seconds"), median_of(samples["theirs"], "lua")
        o_out, t_out = max(o_all - o_lua, 1e-9), max(t_all - t_lua, 1e-9)
        floor = statistics.median(floor_times)
        o_peak = statistics.median(s["peak_kib"] - s["before_kib"] for s in samples["ours"])
        t_peak = statistics.median(s["peak_kib"] - s["before_kib"] for s in samples["theirs"])
        rows.add(SECTION, f"stream 1 GiB, {name}", f"{fmt_time(o_out)} ({fmt_time(o_lua)}), peak +{fmt_mib(o_peak)}",
                 f"{fmt_time(t_out)} ({fmt_time(t_lua)}), peak +{fmt_mib(t_peak)} {theirs_label}", o_out / t_out,
                 FASTER)
        rows.add(STREAM_SECTION, f"1 GiB, {name}: time", fmt_time(o_all), f"{fmt_time(floor)} {floor_label}",
                 o_all / floor, goal)
        rows.add(STREAM_SECTION, f"1 GiB, {name}: peak above the resident size before the open",
                 fmt_mib(o_peak), "4 MiB", o_peak / 4096, ("<=", 1.0))


if __name__ == "__main__":
    main()
