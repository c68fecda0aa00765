"""Shared helpers for the end-to-end tests: building applications in
temporary directories (folder, ZIP, Legacy archive) and running the built
zr-launcher in them."""
import argparse
import json
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

LAUNCHER = None          # path of the built zr-launcher
ENGINE = None            # path of the real libcorvane.so beside it
RECORDING_ENGINE = None  # path of the recording stand-in libcorvane.so
EMULATOR = []            # what runs the built programs (wine64 for the Windows build), else nothing
WINDOWS = False          # the programs are the Windows build
PACK = None              # path of the built zr-pack, when the test was given one

MISSING_DATA = ("launcher: missing data source in current working directory: "
                "expected data/, data.zip, data.gsa, or data.nac\n")


def on_a_terminal(command, cwd, env=None, only_stderr=False, timeout=120):
    """Runs `command` with its standard streams (only standard error when
    `only_stderr`; standard output then goes nowhere) on a pseudo-terminal;
    (its status, what it wrote there)."""
    main, secondary = pty.openpty()
    streams = {"stdout": subprocess.DEVNULL, "stderr": secondary} if only_stderr else \
        {"stdin": secondary, "stdout": secondary, "stderr": secondary}
    process = subprocess.Popen(command, cwd=cwd, env=env, **streams)
    os.close(secondary)
    written = b""
    while select.select([main], [], [], timeout)[0]:
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the other side closed
            break
        if not chunk:
            break
        written += chunk
    os.close(main)
    return process.wait(timeout=timeout), written


def take_option(flag):
    """The value after `flag` on the command line, taken out of sys.argv so
    that main() does not see it; None when `flag` is not there."""
    if flag not in sys.argv:
        return None
    index = sys.argv.index(flag)
    value = sys.argv[index + 1]
    del sys.argv[index:index + 2]
    return value


def _retrying_failed_starts(run):
    """subprocess.run, with a start that wine failed made again (up to twice):
    on a loaded machine wine64 now and then exits with status 1 a few
    milliseconds after it was started, having printed nothing and run nothing
    of the program (a program wine starts takes 60 ms or more)."""
    def retrying(command, *args, **kwargs):
        for attempt in range(3):
            start = time.monotonic()
            completed = run(command, *args, **kwargs)
            elapsed = time.monotonic() - start
            failed_start = (isinstance(command, list) and command[:len(EMULATOR)] == EMULATOR
                            and completed.returncode == 1 and elapsed < 0.015
                            and not completed.stdout and not completed.stderr)
            if not failed_start or attempt == 2:
                return completed
            log = os.environ.get("ZR_WINE_RETRY_LOG")
            if log:
                with open(log, "a") as f:
                    f.write(f"{time.strftime('%H:%M:%S')} wine64 exited 1 after {elapsed * 1e6:.0f} us; "
                            f"started again: {' '.join(command)}\n")
        return completed
    return retrying


def main():
    """Reads the paths given by ctest, then runs the unittest cases of the caller."""
    global LAUNCHER, ENGINE, RECORDING_ENGINE, EMULATOR, WINDOWS, PACK
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--recording-engine", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--pack", default=None)
    args, rest = parser.parse_known_args()
    PACK = args.pack
    LAUNCHER, ENGINE, RECORDING_ENGINE = args.launcher, args.engine, args.recording_engine
    EMULATOR = [args.emulator] if args.emulator else []
    WINDOWS = LAUNCHER.endswith(".exe")
    if EMULATOR:
        subprocess.run = _retrying_failed_starts(subprocess.run)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def program(path, *arguments):
    """The command line that runs a built program (through the emulator, if any)."""
    return EMULATOR + [path, *arguments]


def sanitized(path):
    """Whether the program was built with AddressSanitizer, whose shadow memory
    and quarantine change what limits and peaks of memory mean."""
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


def native(path):
    """An absolute path as the launcher reports it: under wine the file system's
    root is drive Z:, and a drive letter is lower-cased."""
    return "z:" + path if WINDOWS and path.startswith("/") else path


def unix_paths(text):
    """The launcher's output as the Linux build writes it: under wine the Unix
    root is drive Z: (z:/ in the launcher's paths, Z:\\ in the working
    directory as the system gives it), and text streams end lines with CR LF."""
    if not WINDOWS:
        return text
    text = re.sub(r"Z:\\[^\t\r\n']*", lambda m: m.group(0)[2:].replace("\\", "/"), text)
    return text.replace("z:/", "/").replace("\r\n", "\n")


def config(entry="main.lua", **fields):
    """The text of a launch configuration."""
    document = {"entry": entry}
    document.update(fields)
    return json.dumps(document)


def zip_bytes_path(path, files):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            archive.writestr(name, data)


def legacy_bytes(files):
    """A plain ("CRAN") Legacy archive with stored entries."""
    out = bytearray(b"CRAN")
    for name, data in files.items():
        name = name.encode()
        data = data.encode() if isinstance(data, str) else data
        out += struct.pack("<I", len(name)) + name + b"\0" + struct.pack("<I", len(data)) + data
    return bytes(out)


class Run:
    """The outcome of one launcher run."""

    def __init__(self, completed):
        self.status = completed.returncode
        self.stdout = unix_paths(completed.stdout.decode("utf-8", "replace"))
        self.stderr = unix_paths(completed.stderr.decode("utf-8", "replace"))
        self.stderr_size = len(completed.stderr)  # bytes as written

    def lines(self):
        """The application's own output: standard output without log lines."""
        return [line for line in self.stdout.splitlines() if not line.startswith("(")]


class AppDir:
    """A temporary working directory for one application."""

    def __init__(self):
        self._temp = tempfile.TemporaryDirectory(prefix="zr-e2e-")
        # The launcher reports the working directory as the system resolves it.
        self.path = os.path.realpath(self._temp.name)
        # Where saves go unless a test says otherwise: never the developer's home.
        self._data_home = tempfile.TemporaryDirectory(prefix="zr-e2e-data-home-")
        self.data_home = os.path.realpath(self._data_home.name)

    def close(self):
        self._temp.cleanup()
        self._data_home.cleanup()

    def join(self, *parts):
        return os.path.join(self.path, *parts)

    def write(self, relative, data):
        full = self.join(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return full

    def folder_app(self, files):
        """Files under data/."""
        for name, data in files.items():
            self.write(os.path.join("data", name), data)
        return self.join("data")

    def zip_app(self, files, name="data.zip"):
        full = self.join(name)
        zip_bytes_path(full, files)
        return full

    def legacy_app(self, files, name="data.nac"):
        return self.write(name, legacy_bytes(files))

    def run(self, launcher=None, env=None, engine_dir=None, stderr_file=None):
        """Runs the launcher here. `engine_dir` goes first on LD_LIBRARY_PATH.
        With `stderr_file`, standard error goes to that file (and is read back)."""
        environment = dict(os.environ)
        for name in ("LUA_PATH", "LUA_PATH_5_4", "LUA_CPATH", "LUA_CPATH_5_4", "LUA_INIT", "LUA_INIT_5_4"):
            environment.pop(name, None)
        environment["XDG_DATA_HOME"] = self.data_home
        launcher = launcher or LAUNCHER
        if not WINDOWS and launcher != LAUNCHER:
            # A copy of the launcher is a shipped game: failing, it shows a
            # dialog where there is a display, and no test may wait for
            # someone to close it. A test that wants a display passes one.
            for name in ("DISPLAY", "WAYLAND_DISPLAY"):
                environment.pop(name, None)
        staging = None
        if engine_dir and WINDOWS:
            # Windows looks for a DLL beside the program first: run a copy of
            # the launcher from a folder holding the other engine module.
            staging = tempfile.mkdtemp(prefix="zr-e2e-engine-")
            launcher = copy_launcher(staging, engine=os.path.join(engine_dir, os.path.basename(ENGINE)),
                                     launcher=launcher)
        elif engine_dir:
            environment["LD_LIBRARY_PATH"] = engine_dir
        environment.update(env or {})
        try:
            return self._run(program(launcher), environment, stderr_file)
        finally:
            if staging:
                shutil.rmtree(staging, ignore_errors=True)

    def _run(self, command, environment, stderr_file):
        if stderr_file is None:
            completed = subprocess.run(command, cwd=self.path, env=environment, capture_output=True,
                                       timeout=120, check=False)
            return Run(completed)
        with open(stderr_file, "wb") as err:
            completed = subprocess.run(command, cwd=self.path, env=environment, stdout=subprocess.PIPE,
                                       stderr=err, timeout=120, check=False)
        with open(stderr_file, "rb") as err:
            completed.stderr = err.read()
        return Run(completed)


class AppTestCase(unittest.TestCase):
    """Gives each test a fresh AppDir as self.app."""

    def setUp(self):
        self.app = AppDir()
        self.addCleanup(self.app.close)

    def new_app(self):
        app = AppDir()
        self.addCleanup(app.close)
        return app

    def assertOneFailureLine(self, run, start):
        """Status 1, and standard error starts with `start` and holds one launcher line."""
        self.assertEqual(run.status, 1, run.stderr)
        self.assertTrue(run.stderr.startswith(start), run.stderr)
        self.assertEqual(run.stderr.count("launcher: "), 1, run.stderr)
        self.assertTrue(run.stderr.endswith("\n"), run.stderr)


def copy_launcher(directory, engine=None, launcher=None):
    """The launcher and its engine module (and on Windows lua54.dll) copied into
    `directory`; returns the copied launcher."""
    launcher = launcher or LAUNCHER
    os.makedirs(directory, exist_ok=True)
    target = os.path.join(directory, os.path.basename(launcher))
    shutil.copy2(launcher, target)
    shutil.copy2(engine or ENGINE, os.path.join(directory, os.path.basename(ENGINE)))
    lua = os.path.join(os.path.dirname(LAUNCHER), "lua54.dll")
    if WINDOWS and os.path.exists(lua):
        shutil.copy2(lua, os.path.join(directory, "lua54.dll"))
    return target
