"""The calls the launcher makes into the engine module, seen by the recording
stand-in: their order, their arguments and a refused synchronisation."""
import os
import shutil
import subprocess

import e2e_support as e2e
from e2e_support import config

# A finaliser that runs when the Lua state is closed records itself in the same file.
MARK_CLOSE = ("local record = arg[1] "
              "setmetatable({}, {__gc = function() local f = io.open(record, 'ab') f:write('lua_close\\n') f:close() end}) ")
SYNC_REFUSED = "launcher: failed to synchronize launcher assets with the Lua module\n"


class EngineBridge(e2e.AppTestCase):

    def run_recorded(self, app, refuse=False):
        """Runs with the stand-in; returns the run and the recorded calls as field lists."""
        record = app.join("calls.txt")
        env = {"ZR_CORVANE_RECORD": record, "ZR_CORVANE_REFUSE_SYNC": "1" if refuse else "0"}
        run = app.run(env=env, engine_dir=os.path.dirname(e2e.RECORDING_ENGINE), stderr_file=app.join("stderr.txt"))
        calls = []
        if os.path.exists(record):
            with open(record, encoding="utf-8") as f:
                calls = [e2e.unix_paths(line).rstrip("\n").split("\t") for line in f]
        return run, calls

    def test_calls_for_each_source(self):
        cases = [
            ("folder", lambda app: app.folder_app(self.files()), lambda app: (app.join("data"), "", "data", "")),
            ("zip", lambda app: app.zip_app(self.files()), lambda app: ("", app.join("data.zip"), "data", "")),
            ("zip, configured under data/", lambda app: app.zip_app(self.files(prefix="data/", logical="assets")),
             lambda app: ("", app.join("data.zip"), "assets", "data")),
        ]
        for name, build, expected in cases:
            with self.subTest(name):
                app = self.new_app()
                build(app)
                run, calls = self.run_recorded(app)
                self.assertEqual((run.status, run.stderr), (0, ""))
                data_dir, package, logical, root = expected(app)
                self.assertEqual(calls, [
                    ["sync", data_dir, package, app.path, logical, root, "stderr=0"],
                    ["lua_close"],
                    ["unsync", data_dir, package, "stderr=0"],
                ])

    def test_refused_sync_is_still_unsynchronised(self):
        self.app.zip_app(self.files(script="print('script ran')"))
        run, calls = self.run_recorded(self.app, refuse=True)
        self.assertEqual((run.status, run.stderr), (1, SYNC_REFUSED))
        self.assertNotIn("script ran", run.stdout)
        package = self.app.join("data.zip")
        # The failure line is already on standard error when the module is released.
        self.assertEqual(calls, [
            ["sync", "", package, self.app.path, "data", "", "stderr=0"],
            ["unsync", "", package, f"stderr={len(SYNC_REFUSED)}"],
        ])

    def test_failing_script_closes_lua_before_unsync(self):
        self.app.folder_app(self.files(script="error('late failure')"))
        run, calls = self.run_recorded(self.app)
        self.assertEqual(run.status, 1)
        self.assertIn("late failure\nstack traceback:", run.stderr)
        self.assertEqual([call[0] for call in calls], ["sync", "lua_close", "unsync"])
        self.assertEqual(calls[2][-1], f"stderr={run.stderr_size}")

    def test_no_call_before_the_configuration_is_accepted(self):
        self.app.folder_app({"bootstrap.json": config(args=5), "main.lua": ""})
        run, calls = self.run_recorded(self.app)
        self.assertEqual(run.status, 1)
        self.assertEqual(calls, [])

    def test_engine_module_is_found_beside_the_launcher(self):
        if e2e.WINDOWS:
            self.skipTest("Windows finds DLLs beside the program without a RUNPATH; the launcher_imports test lists them")
        readelf = shutil.which("readelf")
        if readelf is None:
            self.skipTest("readelf not installed")
        dynamic = subprocess.run([readelf, "-d", e2e.LAUNCHER], capture_output=True, text=True, check=True).stdout
        self.assertIn("(RUNPATH)", dynamic)
        self.assertIn("[$ORIGIN]", dynamic)
        self.assertIn("[libcorvane.so]", dynamic)

    @staticmethod
    def files(prefix="", logical=None, script="print('ran')"):
        assets = {"logical_data_path": logical} if logical else {}
        # arg[1] names the record file, relative to the working directory.
        return {
            prefix + "launcher.json": config(args=["calls.txt"], assets=assets),
            prefix + "main.lua": MARK_CLOSE + script,
        }


if __name__ == "__main__":
    e2e.main()
