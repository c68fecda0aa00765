"""Every way a launch ends: the line on standard error and the exit status."""
import os

import e2e_support as e2e
from e2e_support import config


class ExitPaths(e2e.AppTestCase):

    def test_empty_working_directory(self):
        run = self.app.run()
        self.assertEqual(run.status, 1)
        folder = os.path.dirname(os.path.realpath(e2e.LAUNCHER))
        self.assertEqual(run.stderr, f"{e2e.MISSING_DATA[:-1]} (nor in the launcher's folder '{folder}')\n")

    def test_configuration_not_found(self):
        cases = [
            # Nested deeper than a hint looks.
            ("folder", lambda app: app.folder_app({"main.lua": "", "data/app/launcher.json": config()}),
             "launcher: asset not found: bootstrap.json or launcher.json\n"),
            ("archive", lambda app: app.zip_app({"main.lua": "", "other/app/launcher.json": config()}),
             "launcher: asset not found: bootstrap.json, launcher.json, data/bootstrap.json, "
             "or data/launcher.json\n"),
        ]
        for name, build, expected in cases:
            with self.subTest(name):
                app = self.new_app()
                build(app)
                run = app.run()
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stderr, expected)

    def test_configuration_errors(self):
        cases = [
            ("empty", "", "launcher: configuration file is empty: {path}\n"),
            ("comment", '{"entry": "main.lua"} // no', "launcher: invalid JSON in {path}: "),
            ("no entry", '{"script": 5}',
             "launcher: configuration must define a string field named 'entry' or 'script'\n"),
            ("args", config(args=5), "launcher: 'args' must be an array\n"),
            ("hidpi", config(runtime={"hidpi": "no"}), "launcher: 'runtime.hidpi' must be a boolean\n"),
            ("data path", config(assets={"logical_data_path": "../up"}),
             "launcher: 'assets.logical_data_path' must be a relative path inside the asset root\n"),
        ]
        for name, text, start in cases:
            with self.subTest(name):
                app = self.new_app()
                data = app.folder_app({"bootstrap.json": text, "main.lua": "print('ran')"})
                run = app.run()
                self.assertOneFailureLine(run, start.format(path=data + "/bootstrap.json"))
                self.assertNotIn("ran", run.lines())

    def test_script_failures(self):
        cases = [
            ("not found", config("nope.lua"), "",
             "launcher: entry script not found in mounted assets: nope.lua\n", False),
            ("compile error", config(), "x = = 1",
             "launcher: {data}/main.lua:1: unexpected symbol near '='\n", False),
            ("runtime error", config(), "print('before')\nerror('boom')",
             "launcher: {data}/main.lua:2: boom\nstack traceback:\n", True),
            ("table error", config(), "error({})",
             "launcher: (error object is a table value)\nstack traceback:\n", True),
            ("absolute entry missing", config("/nonexistent-zr/main.lua"), "",
             "launcher: cannot open /nonexistent-zr/main.lua", False),
        ]
        for name, text, script, start, traceback in cases:
            with self.subTest(name):
                app = self.new_app()
                data = app.folder_app({"bootstrap.json": text, "main.lua": script})
                run = app.run()
                self.assertOneFailureLine(run, start.format(data=data))
                self.assertEqual("stack traceback:" in run.stderr, traceback)

    def test_scripts_that_finish(self):
        for name, script in [("returns values", "return 1, 'two', {}"), ("returns nothing", ""),
                             ("returns false", "return false")]:
            with self.subTest(name):
                app = self.new_app()
                app.folder_app({"bootstrap.json": config(), "main.lua": script})
                run = app.run()
                self.assertEqual((run.status, run.stderr), (0, ""))

    def test_absolute_entry_is_read_from_disk(self):
        disk = self.app.write("elsewhere/main.lua", "print('from disk', arg[0])")
        self.app.folder_app({"bootstrap.json": config(disk), "main.lua": "print('from assets')"})
        run = self.app.run()
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(run.lines(), ["from disk\t" + disk])


class MemoryExhaustion(e2e.AppTestCase):

    def test_a_script_that_runs_out_of_memory_ends_in_one_line(self):
        if e2e.WINDOWS:
            self.skipTest("the address-space limit is a Linux process limit")
        if e2e.sanitized(e2e.LAUNCHER):
            self.skipTest("built with AddressSanitizer")
        # Small tables leave the heap too fragmented for even a short string.
        cases = [
            ("small tables", "local t = {} for i = 1, 1e10 do t[#t + 1] = {i} end", [100000, 300000, 600000]),
            ("array part", "local t = {} for i = 1, 1e10 do t[i] = i end", [600000]),
            ("string keys", "local t = {} for i = 1, 1e10 do t['k' .. i] = true end", [100000]),
        ]
        for name, script, limits in cases:
            app = self.new_app()
            app.folder_app({"bootstrap.json": config(), "main.lua": script})
            limited = app.write("limited.sh", "")
            for kilobytes in limits:
                with self.subTest(name, kilobytes=kilobytes):
                    with open(limited, "w") as f:
                        f.write(f'#!/bin/sh\nulimit -v {kilobytes}\nexec "{os.path.abspath(e2e.LAUNCHER)}"\n')
                    os.chmod(limited, 0o755)
                    run = app.run(launcher=limited)
                    self.assertEqual((run.status, run.stderr), (1, "launcher: not enough memory\n"))


if __name__ == "__main__":
    e2e.main()
