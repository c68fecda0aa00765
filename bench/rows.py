"""Rows of the table that the whole-process measurements (start-up, Lua-level
figures, packing) write themselves, one JSON object per line, for report.py
to print after the Google Benchmark sections. A ratio is ours against theirs;
a goal is a ceiling ("<=") or a floor (">="); a failed check is a miss."""
import json
import os
import signal
import statistics
import subprocess


def fmt_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6), ("ns", 1e-9)):
        if seconds >= scale or unit == "ns":
            value = seconds / scale
            return f"{value:.3g} {unit}" if value < 1000 else f"{value:.0f} {unit}"


def fmt_mib(kib):
    return f"{kib / 1024:.1f} MiB"


def verdict(ratio, goal):
    """goal: None (shown, not judged), ("<=", x) or (">=", x)."""
    if goal is None:
        return "—", "info"
    op, limit = goal
    met = ratio <= limit if op == "<=" else ratio >= limit
    return f"{'≤' if op == '<=' else '≥'} {limit}x", "met" if met else "MISSED"


class Rows:
    def __init__(self, path):
        self.file = open(path, "a")

    def add(self, section, figure, ours, theirs, ratio, goal):
        goal_text, result = verdict(ratio, goal) if ratio is not None else ("", "")
        self.write(section, figure, ours, theirs, f"{ratio:.2f}x" if ratio is not None else "", goal_text, result)

    def missing(self, section, figure, theirs, goal, why):
        """A row whose figure could not be taken: not built yet, or its check failed."""
        goal_text = "" if goal is None else verdict(1.0, goal)[0]
        self.write(section, figure, why, theirs, "", goal_text, "not built" if why == "not built" else
                   ("MISSED" if goal is not None else "info"))

    def write(self, *cells):
        keys = ("section", "figure", "ours", "theirs", "ratio", "goal", "result")
        self.file.write(json.dumps(dict(zip(keys, cells)), ensure_ascii=False) + "\n")
        self.file.flush()


def write_whole(path, data):
    """Writes a fixture in one write and flushes it to the disk. The kernel
    caches a file written in small pieces in small pages, and every reader of
    it is then slower (2.5-3x for 64 KiB reads here) than of the same bytes
    written at once."""
    tmp = path + ".settling"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)
    os.replace(tmp, path)


def settle(path):
    """Rewrites a file another writer made (zipfile, a copy) in one piece."""
    with open(path, "rb") as f:
        data = f.read()
    write_whole(path, data)


def warm(*paths):
    """Reads files (folders: every file below them) once, so every reader of
    a figure finds them in the page cache alike."""
    for path in paths:
        files = [path] if os.path.isfile(path) else \
            [os.path.join(d, f) for d, _, names in os.walk(path) for f in names]
        for name in files:
            with open(name, "rb", buffering=0) as f:
                while f.read(1 << 20):
                    pass


def paired(ours, theirs):
    """Median of the per-round ratios ours/theirs and its quartiles."""
    ratios = sorted(a / b for a, b in zip(ours, theirs))
    q = statistics.quantiles(ratios, n=4) if len(ratios) >= 4 else [ratios[0], 0, ratios[-1]]
    return statistics.median(ratios), q[0], q[2]


def run_pairs(pairs_tool, rounds, warmup, commands, timeout=None):
    """commands: [(dir, [argv...])]. Returns [{"seconds": [...], "peak_kib": [...]}] in the same order.
    Past `timeout` seconds the runs are stopped and subprocess.TimeoutExpired raised."""
    args = [pairs_tool, str(rounds), str(warmup)]
    for directory, argv in commands:
        args += ["--", directory] + list(argv)
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise
    if process.returncode != 0:
        raise RuntimeError(err.strip() or f"zr-bench-pairs failed ({process.returncode})")
    return json.loads(out)
