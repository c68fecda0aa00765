#!/usr/bin/env python3
"""Reads one run's results (Google Benchmark JSON, the peak-memory lines and the
rows the whole-process measurements wrote) and prints one table: figure, ours, theirs, ratio, goal,
met or missed. With --markdown FILE it also writes the table as Markdown."""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rows import fmt_time  # noqa: E402

MIB = 1 << 20
BIG = 64 * MIB

# Kinds of comparison:
#   time        ratio = our time / their time, goal is a ceiling
#   throughput  ratio = our bytes per second / theirs, goal is a floor
#   memory      ratio = our peak above baseline / the floor program's peak for the same read
#   mount       ratio = resident memory a mount holds / what the floor's index holds
#   mountpeak   ratio = peak during a mount / the floor's peak during its parse
# Every memory goal is against a floor program measured the same way in a
# process of its own (zr-bench-peak floor, mount-floor), never against our
# own buffers. A goal of None marks a row shown for context, without a verdict.
SIZES = (1000, 10000, 100000, 1000000)


def label(n):
    return f"{n:,} entries"


SECTIONS = [
    ("Mount a ZIP: MountArchive", [
        row for n in SIZES for row in (
            (label(n), f"mount/zip/ours/{n}", f"mount/zip/floor/{n}", "open-addressing floor", "time", 1.25),
            (label(n), f"mount/zip/ours/{n}", f"mount/zip/libzip/{n}", "zip_open", "time", 0.25),
            (label(n), f"mount/zip/ours/{n}", f"mount/zip/bare/{n}", "mmap + unordered_map", "time", None),
        )
    ] + [
        ("10,000 entries", "mount/zip/ours/10000", "mount/zip/physfs/10000", "PHYSFS_mount", "time", None),
    ]),
    ("Memory a mount holds: resident after the mount, against the floor's index (entries, table, one name block)", [
        ("ZIP, 10,000 entries", "mount/zip/10000", "mount-floor/zip/10000", "floor index", "mount", None),
        ("ZIP, 100,000 entries", "mount/zip/100000", "mount-floor/zip/100000", "floor index", "mount", 1.25),
        ("ZIP, 1,000,000 entries", "mount/zip/1000000", "mount-floor/zip/1000000", "floor index", "mount", 1.25),
        ("Legacy, 100,000 entries", "mount/gsa/100000", "mount-floor/gsa/100000", "floor index", "mount", 1.25),
        ("Legacy, 1,000,000 entries", "mount/gsa/1000000", "mount-floor/gsa/1000000", "floor index", "mount", 1.25),
    ]),
    ("Peak memory during a mount: VmHWM minus resident before the open, against the floor's peak during its parse", [
        ("ZIP, 10,000 entries", "mount/zip/10000", "mount-floor/zip/10000", "floor", "mountpeak", None),
        ("ZIP, 100,000 entries", "mount/zip/100000", "mount-floor/zip/100000", "floor", "mountpeak", 1.25),
        ("ZIP, 1,000,000 entries", "mount/zip/1000000", "mount-floor/zip/1000000", "floor", "mountpeak", 1.25),
        ("Legacy, 100,000 entries", "mount/gsa/100000", "mount-floor/gsa/100000", "floor", "mountpeak", 1.25),
        ("Legacy, 1,000,000 entries", "mount/gsa/1000000", "mount-floor/gsa/1000000", "floor", "mountpeak", 1.25),
    ]),
    ("Look up one name: AssetExists", [
        ("ZIP 10k, present", "lookup/zip/ours/present/10000", "lookup/zip/physfs/present/10000", "PHYSFS_exists", "time", None),
        ("ZIP 10k, present", "lookup/zip/ours/present/10000", "lookup/zip/libzip/present/10000", "zip_name_locate", "time", None),
        ("ZIP 10k, absent", "lookup/zip/ours/absent/10000", "lookup/zip/physfs/absent/10000", "PHYSFS_exists", "time", None),
        ("ZIP 10k, absent", "lookup/zip/ours/absent/10000", "lookup/zip/libzip/absent/10000", "zip_name_locate", "time", None),
        ("Legacy 10k, present", "lookup/gsa/ours/present/10000", "lookup/zip/libzip/present/10000", "zip_name_locate (ZIP)", "time", None),
        ("Legacy 10k, absent", "lookup/gsa/ours/absent/10000", "lookup/zip/libzip/absent/10000", "zip_name_locate (ZIP)", "time", None),
        ("data/ folder 10k, present", "lookup/folder/ours/present/10000", "lookup/folder/stat/present/10000", "stat", "time", None),
        ("data/ folder 10k, absent", "lookup/folder/ours/absent/10000", "lookup/folder/stat/absent/10000", "stat", "time", None),
        ("ZIP 1k, present", "lookup/zip/ours/present/1000", "lookup/zip/libzip/present/1000", "zip_name_locate", "time", None),
        ("ZIP 100k, present", "lookup/zip/ours/present/100000", "lookup/zip/libzip/present/100000", "zip_name_locate", "time", None),
        ("Legacy 1k, present", "lookup/gsa/ours/present/1000", "lookup/zip/libzip/present/1000", "zip_name_locate (ZIP)", "time", None),
        ("Legacy 100k, present", "lookup/gsa/ours/present/100000", "lookup/zip/libzip/present/100000", "zip_name_locate (ZIP)", "time", None),
    ]),
    ("Read: LoadAssetBytes (all entries in one fixed shuffled order)", [
        ("all 10,000 ZIP entries", "readall/zip/ours/10000", "readall/zip/libdeflate/10000", "libdeflate + CRC-32, in memory", "time", 1.25),
        ("all 10,000 ZIP entries", "readall/zip/ours/10000", "readall/zip/pread-libdeflate/10000", "found by name, pread, libdeflate + CRC-32", "time", None),
        ("all 10,000 ZIP entries", "readall/zip/ours/10000", "readall/zip/inflate/10000", "zlib inflate, in memory", "time", None),
        ("all 10,000 ZIP entries", "readall/zip/ours/10000", "readall/zip/physfs/10000", "PhysFS read", "time", None),
        ("all 10,000 Legacy entries", "readall/gsa/ours/10000", "readall/gsa/libdeflate/10000", "libdeflate, in memory", "time", None),
        ("all 10,000 Legacy entries", "readall/gsa/ours/10000", "readall/gsa/inflate/10000", "zlib inflate, in memory", "time", None),
        ("64 MiB ZIP deflate", "big/zip-deflate/ours", "big/zip-deflate/libdeflate", "libdeflate + CRC-32, one shot", "throughput", 0.9),
        ("64 MiB ZIP deflate", "big/zip-deflate/ours", "big/zip-deflate/inflate", "zlib inflate + CRC-32, one shot", "throughput", None),
        ("64 MiB ZIP stored", "big/zip-stored/ours", "big/zip-stored/pread", "pread", "time", 1.1),
        ("64 MiB Legacy zlib", "big/gsa-zlib/ours", "big/gsa-zlib/libdeflate", "libdeflate, one shot", "throughput", None),
        ("64 MiB Legacy zlib", "big/gsa-zlib/ours", "big/gsa-zlib/uncompress", "zlib uncompress", "throughput", 0.95),
        ("64 MiB Legacy stored", "big/gsa-stored/ours", "big/gsa-stored/pread", "pread", "time", 1.1),
        ("64 MiB Legacy LZMA", "big/gsa-lzma/ours", "big/gsa-lzma/lzmadecode", "LzmaDecode", "throughput", 0.95),
    ]),
    ("Open a Legacy archive: MountArchive", [
        row for n in SIZES for row in (
            (label(n), f"open/gsa/ours/{n}", f"open/gsa/floor/{n}", "open-addressing floor", "time", 1.25),
            (label(n), f"open/gsa/ours/{n}", f"open/gsa/floor-names/{n}", "the floor with the alias name rule",
             "time", None),
            (label(n), f"open/gsa/ours/{n}", f"open/gsa/mmap/{n}", "mmap + unordered_map", "time", None),
        )
    ] + [
        ("1,000,000 against 100,000 entries", "open/gsa/ours/1000000", "open/gsa/ours/100000", "ours at 100,000", "time", 12),
    ]),
    ("Peak memory of one 64 MiB read, above the process's baseline, against a floor program's read of it", [
        ("ZIP deflate, LoadAssetBytes", "peak/zip-deflate/asset", "peak/zip-deflate/floor", "pread + libdeflate", "memory", 1.02),
        ("ZIP stored, LoadAssetBytes", "peak/zip-stored/asset", "peak/zip-stored/floor", "pread", "memory", 1.02),
        ("Legacy zlib, LoadAssetBytes", "peak/gsa-zlib/asset", "peak/gsa-zlib/floor", "pread + libdeflate", "memory", 1.02),
        ("Legacy LZMA, LoadAssetBytes", "peak/gsa-lzma/asset", "peak/gsa-lzma/floor", "pread + LzmaDecode", "memory", 1.02),
        ("Legacy stored, LoadAssetBytes", "peak/gsa-stored/asset", "peak/gsa-stored/floor", "pread", "memory", 1.02),
        ("ZIP deflate, container ReadEntry", "peak/zip-deflate/container", "peak/zip-deflate/floor", "pread + libdeflate", "memory", None),
        ("Legacy zlib, container ReadEntry", "peak/gsa-zlib/container", "peak/gsa-zlib/floor", "pread + libdeflate", "memory", None),
        ("Legacy LZMA, container ReadEntry", "peak/gsa-lzma/container", "peak/gsa-lzma/floor", "pread + LzmaDecode", "memory", None),
    ]),
]

# How time grows with the entry count, printed under the table.
GROWTH = [
    ("mount ZIP (ours)", "mount/zip/ours/{}"),
    ("zip_open", "mount/zip/libzip/{}"),
    ("open-addressing floor (ZIP)", "mount/zip/floor/{}"),
    ("open-addressing floor (Legacy)", "open/gsa/floor/{}"),
    ("parse from mmap (Legacy)", "open/gsa/mmap/{}"),
    ("open Legacy (ours)", "open/gsa/ours/{}"),
    ("look-up ZIP (ours)", "lookup/zip/ours/present/{}"),
    ("look-up Legacy (ours)", "lookup/gsa/ours/present/{}"),
    ("zip_name_locate", "lookup/zip/libzip/present/{}"),
    ("PHYSFS_exists", "lookup/zip/physfs/present/{}"),
]

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load_benchmarks(path, times):
    """Median real time, in seconds, of every benchmark in one JSON file."""
    with open(path) as f:
        data = json.load(f)
    singles = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"]).removesuffix("/real_time")
        if b.get("error_occurred"):
            continue
        seconds = b["real_time"] * UNIT_SECONDS[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                times[name] = seconds
        else:
            singles.setdefault(name, []).append(seconds)
    for name, values in singles.items():  # a run without repetitions
        times.setdefault(name, sorted(values)[len(values) // 2])


def json_lines(path):
    """The records of a file of one JSON object per line; none when it is not there."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def load(results_dir):
    times, peaks = {}, {}
    for name in sorted(os.listdir(results_dir)):
        if name.endswith(".json") and name.split(".")[0].split("-")[0] in ("mount", "lookup", "read", "open"):
            load_benchmarks(os.path.join(results_dir, name), times)
    for record in json_lines(os.path.join(results_dir, "peak.jsonl")):
        peaks["peak/" + record["case"]] = record
    return times, peaks


def fmt_mib(n):
    return f"{n / MIB:.1f} MiB"


def no_data(theirs_text, goal):
    """A figure that did not come out counts against its goal."""
    return "no data", theirs_text, None, "—" if goal is None else "has one", "info" if goal is None else "MISSED"


def evaluate(row, times, peaks):
    """(ours text, theirs text, ratio, goal text, verdict) for one row."""
    figure, ours_key, theirs_key, theirs_label, kind, goal = row
    if kind in ("mount", "mountpeak"):
        ours, floor = peaks.get("peak/" + ours_key), peaks.get("peak/" + theirs_key)
        if not ours or not floor:
            return no_data(theirs_label, goal)
        field = "after_kib" if kind == "mount" else "peak_kib"
        mine = (ours[field] - ours["baseline_kib"]) * 1024
        base = (floor[field] - floor["baseline_kib"]) * 1024
        ratio = mine / base if base > 0 else float("inf")
        ours_text = fmt_mib(mine)
        if kind == "mount":
            ours_text += f" ({(mine - ours['name_bytes']) / ours['entries']:.0f} B/entry + name)"
        verdict = "info" if goal is None else ("met" if ratio <= goal else "MISSED")
        return ours_text, f"{fmt_mib(base)} {theirs_label}", ratio, "—" if goal is None else f"≤ {goal}x", verdict
    if kind == "memory":
        ours, floor = peaks.get(ours_key), peaks.get(theirs_key)
        if not ours or not floor:
            return no_data(theirs_label, goal)
        used = (ours["peak_kib"] - ours["baseline_kib"]) * 1024
        base = (floor["peak_kib"] - floor["baseline_kib"]) * 1024
        ratio = used / base if base > 0 else float("inf")
        verdict = "info" if goal is None else ("met" if ratio <= goal else "MISSED")
        return (fmt_mib(used), f"{fmt_mib(base)} {theirs_label} (entry {fmt_mib(ours['entry_bytes'])}, payload "
                f"{fmt_mib(ours['payload_bytes'])})", ratio, "—" if goal is None else f"≤ {goal}x", verdict)
    ours, theirs = times.get(ours_key), times.get(theirs_key)
    if ours is None or theirs is None:
        return no_data(f"{fmt_time(theirs) if theirs else 'n/a'} {theirs_label}", goal)
    if kind == "throughput":
        ratio = theirs / ours
        ours_text = f"{BIG / ours / MIB:.0f} MiB/s"
        theirs_text = f"{BIG / theirs / MIB:.0f} MiB/s {theirs_label}"
        goal_text = f"≥ {goal}x" if goal else "—"
        verdict = "info" if goal is None else ("met" if ratio >= goal else "MISSED")
    else:
        ratio = ours / theirs
        ours_text, theirs_text = fmt_time(ours), f"{fmt_time(theirs)} {theirs_label}"
        goal_text = f"≤ {goal}x" if goal else "—"
        verdict = "info" if goal is None else ("met" if ratio <= goal else "MISSED")
    return ours_text, theirs_text, ratio, goal_text, verdict


# Sections in the order a user meets what they measure: the launch, the
# script's own calls, then the layers below; each title is matched by its start.
ORDER = ["Start-up", "Lua-level", "Streaming", "Parallel", "The window layer", "Mount a ZIP", "Open a Legacy",
         "Peak memory during a mount", "Memory a mount holds", "Read:", "Peak memory of one", "Look up",
         "Packing", "Size"]


def build_rows(times, peaks, results_dir):
    sections = {}
    for title, entries in SECTIONS:
        section = sections.setdefault(title, [])
        for row in entries:
            ours, theirs, ratio, goal, verdict = evaluate(row, times, peaks)
            section.append((row[0], ours, theirs, "" if ratio is None else f"{ratio:.2f}x", goal, verdict))
    parallel = os.path.join(results_dir, "parallel.json")
    if os.path.exists(parallel):
        with open(parallel) as f:
            record = json.load(f)
        section = sections.setdefault(
            f"Parallel reads: every entry of the 10,000-entry ZIP by each thread, against one thread "
            f"(load average {record['load_before']} before, {record['load_after']} after)", [])
        one = record["runs"][0]
        floors = {run["threads"]: run for run in record.get("floor_runs", [])}
        floor_one = floors.get(one["threads"])
        for run in record["runs"]:
            threads = f"{run['threads']} thread{'s' if run['threads'] > 1 else ''}"
            ratio = run["per_second"] / one["per_second"]
            goal = 5 if run["threads"] == 8 else None
            verdict = "info" if goal is None else ("met" if ratio >= goal else "MISSED")
            if not run["ok"]:
                verdict = "MISSED"
            section.append((threads, f"{run['per_second'] / 1000:.0f}k entries/s",
                            f"{one['per_second'] / 1000:.0f}k entries/s 1 thread",
                            f"{ratio:.2f}x", "—" if goal is None else f"≥ {goal}x", verdict))
            # What the machine allows the same job without the asset system:
            # its scaling beside ours shows whether a limit is the machine's.
            floor = floors.get(run["threads"])
            if floor is not None and floor_one is not None:
                section.append((f"{threads}, floor: pread + libdeflate + CRC-32",
                                f"{floor['per_second'] / 1000:.0f}k entries/s",
                                f"{floor_one['per_second'] / 1000:.0f}k entries/s 1 thread",
                                f"{floor['per_second'] / floor_one['per_second']:.2f}x", "—",
                                "info" if floor["ok"] else "MISSED"))
    # Rows the whole-process measurements wrote themselves.
    for r in json_lines(os.path.join(results_dir, "rows.jsonl")):
        sections.setdefault(r["section"], []).append(
            (r["figure"], r["ours"], r["theirs"], r["ratio"], r["goal"], r["result"]))

    def rank(title):
        return next((i for i, start in enumerate(ORDER) if title.startswith(start)), len(ORDER))

    rows = []
    for title in sorted(sections, key=rank):
        rows.append((title,))
        rows.extend(sections[title])
    return rows


def growth_lines(times):
    lines = []
    for name, pattern in GROWTH:
        sizes = [n for n in SIZES if times.get(pattern.format(n)) is not None]
        if len(sizes) < 2:
            continue
        values = [times[pattern.format(n)] for n in sizes]
        cells = " / ".join(fmt_time(v) for v in values)
        steps = ", ".join(f"x{b / a:.1f}" for a, b in zip(values, values[1:]))
        lines.append(f"{name:<26} {cells}   ({steps} for each 10x the entries)")
    return lines


HEADER = ("figure", "ours", "theirs", "ratio", "goal", "result")


def print_text(rows, out):
    widths = [len(h) for h in HEADER]
    for r in rows:
        if len(r) > 1:
            cells = ("  " + r[0],) + tuple(r[1:])  # figures sit indented under their section
            widths = [max(w, len(c)) for w, c in zip(widths, cells)]
    line = "  ".join(h.ljust(w) for h, w in zip(HEADER, widths))
    print(line, file=out)
    print("-" * len(line), file=out)
    for r in rows:
        if len(r) == 1:
            print(f"{r[0]}", file=out)
        else:
            cells = [("  " + r[0]).ljust(widths[0])] + [c.ljust(w) for c, w in zip(r[1:], widths[1:])]
            print("  ".join(cells).rstrip(), file=out)


def write_markdown(rows, growth, path):
    with open(path, "w") as f:
        f.write("| " + " | ".join(HEADER) + " |\n")
        f.write("|" + "---|" * len(HEADER) + "\n")
        for r in rows:
            if len(r) == 1:
                f.write(f"| **{r[0]}** |" + " |" * (len(HEADER) - 1) + "\n")
            else:
                cells = list(r)
                if cells[-1] == "MISSED":
                    cells[-1] = "**MISSED**"
                f.write("| " + " | ".join(cells) + " |\n")
        if growth:
            f.write("\nTime at 1,000 / 10,000 / 100,000 / 1,000,000 entries:\n\n```\n" + "\n".join(growth) + "\n```\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results", help="folder with mount/lookup/read/open.json, startup.json, peak.jsonl")
    parser.add_argument("--markdown", help="also write the table as Markdown to this file")
    args = parser.parse_args()
    times, peaks = load(args.results)
    rows = build_rows(times, peaks, args.results)
    growth = growth_lines(times)
    print_text(rows, sys.stdout)
    if growth:
        print("\nTime at 1,000 / 10,000 / 100,000 / 1,000,000 entries (where measured):")
        for line in growth:
            print("  " + line)
    verdicts = [r[-1] for r in rows if len(r) > 1]
    goals = sum(v in ("met", "MISSED", "not built") for v in verdicts)
    print(f"\n{verdicts.count('met')} of {goals} goals met"
          + (f"; {verdicts.count('not built')} not built yet" if "not built" in verdicts else ""))
    counts = os.path.join(args.results, "startup-counts.md")
    if os.path.exists(counts):
        print("\nStart-up counted (strace -f -c, callgrind):")
        with open(counts) as f:
            print(f.read(), end="")
    if args.markdown:
        write_markdown(rows, growth, args.markdown)
        if os.path.exists(counts):
            with open(args.markdown, "a") as out, open(counts) as f:
                out.write("\nStart-up counted: the system calls of one launch (`strace -f -c`) and its instructions "
                          "(callgrind):\n\n" + f.read())


if __name__ == "__main__":
    main()
