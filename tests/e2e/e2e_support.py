"""Shared helpers for the end-to-end tests: building applications in
temporary directories (folder, ZIP, Legacy archive) and running the built
zr-launcher in them."""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

LAUNCHER = None          # path of the built zr-launcher
ENGINE = None            # path of the real libcorvane.so beside it
RECORDING_ENGINE = None  # path of the recording stand-in libcorvane.so

MISSING_DATA = ("launcher: missing data source in current working directory: "
                "expected data/, data.zip, data.gsa, or data.nac\n")


def main():
    """Reads the paths given by ctest, then runs the unittest cases of the caller."""
    global LAUNCHER, ENGINE, RECORDING_ENGINE
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--recording-engine", required=True)
    args, rest = parser.parse_known_args()
    LAUNCHER, ENGINE, RECORDING_ENGINE = args.launcher, args.engine, args.recording_engine
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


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
        self.stdout = completed.stdout.decode("utf-8", "replace")
        self.stderr = completed.stderr.decode("utf-8", "replace")

    def lines(self):
        """The application's own output: standard output without log lines."""
        return [line for line in self.stdout.splitlines() if not line.startswith("(")]


class AppDir:
    """A temporary working directory for one application."""

    def __init__(self):
        self._temp = tempfile.TemporaryDirectory(prefix="zr-e2e-")
        # The launcher reports the working directory as the system resolves it.
        self.path = os.path.realpath(self._temp.name)

    def close(self):
        self._temp.cleanup()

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
        if engine_dir:
            environment["LD_LIBRARY_PATH"] = engine_dir
        environment.update(env or {})
        command = [launcher or LAUNCHER]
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


def copy_launcher(directory):
    """The launcher and its engine module copied into `directory`; returns the copied launcher."""
    os.makedirs(directory, exist_ok=True)
    target = os.path.join(directory, os.path.basename(LAUNCHER))
    shutil.copy2(LAUNCHER, target)
    shutil.copy2(ENGINE, os.path.join(directory, os.path.basename(ENGINE)))
    return target
