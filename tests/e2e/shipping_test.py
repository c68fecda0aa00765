"""A shipped application started from anywhere: data beside the launcher,
found from another working directory, and what the launch then reports; and
the build's bin/ folder, which holds only what ships."""
import os
import shutil
import subprocess
import zipfile
import e2e_support as e2e
from e2e_support import config

SHOW = "print(LAUNCHER_DATA_DIR, LAUNCHER_DATA_PACKAGE, LAUNCHER_CONFIG_PATH, LAUNCHER_ASSETS_SOURCE)"


class BesideTheLauncher(e2e.AppTestCase):
    """self.app is the working directory; the launcher is copied into its own folder."""

    def setUp(self):
        super().setUp()
        self.dist = self.new_app()
        self.launcher = e2e.copy_launcher(self.dist.path)

    def test_data_beside_the_launcher_is_found_from_another_working_directory(self):
        # The data root follows the folder the data came from: a module in the
        # logical data folder on disk beside the launcher is found.
        files = {"bootstrap.json": config(assets={"logical_data_path": "extra"}),
                 "main.lua": SHOW + " print((require('ondisk')))"}
        cases = [
            ("folder", lambda app: app.folder_app(files), "data", None, "folder"),
            ("zip", lambda app: app.zip_app(files), None, "data.zip", "zip"),
            ("legacy", lambda app: app.legacy_app(files, name="data.gsa"), None, "data.gsa", "legacy"),
        ]
        for name, build, folder, package, source in cases:
            with self.subTest(name):
                dist = self.new_app()
                launcher = e2e.copy_launcher(dist.path)
                build(dist)
                dist.write("extra/ondisk.lua", "return 'beside the launcher'")
                run = self.app.run(launcher=launcher)
                self.assertEqual((run.status, run.stderr), (0, ""))
                data_dir = dist.join(folder) if folder else ""
                data_package = dist.join(package) if package else ""
                config_path = data_dir + "/bootstrap.json" if folder else data_package + ":bootstrap.json"
                self.assertEqual(run.lines(), ["\t".join([data_dir, data_package, config_path, source]),
                                               "beside the launcher"])

    def test_the_launcher_s_folder_wins_and_nothing_is_loaded_from_the_working_directory(self):
        # A player's own data/ and a module planted in the folder a shortcut
        # starts in: the shipped game runs, says what it left, and never
        # loads the planted module.
        probe = ("print(pcall(require, 'planted')) "
                 "print(package.path:find('./?', 1, true), package.cpath:find('./?', 1, true))")
        self.dist.zip_app({"bootstrap.json": config(), "main.lua": "print('beside') " + probe})
        self.app.folder_app({"bootstrap.json": config(), "main.lua": "print('here')"})
        self.app.write("planted.lua", "print('PLANTED') return true")
        self.app.write("planted.so", "not a module")
        run = self.app.run(launcher=self.launcher)
        self.assertEqual((run.status, run.stderr), (0, ""))
        lines = run.lines()
        self.assertEqual(lines[0], "beside")
        self.assertTrue(lines[1].startswith("false\tmodule 'planted' not found:"), lines[1])
        self.assertEqual(lines[-1], "nil\tnil")
        self.assertNotIn("PLANTED", run.stdout)
        self.assertIn(f"WARNING: using the application in the launcher's folder '{self.dist.path}'; "
                      "data/ in the working directory is not used\n", run.stdout)

    def test_started_in_a_folder_of_its_own_the_working_directory_s_modules_load(self):
        # The developer's case: the application lies where the launcher was
        # started, not beside it.
        self.app.folder_app({"bootstrap.json": config(), "main.lua": "print((require('planted')))"})
        self.app.write("planted.lua", "return 'from ./'")
        run = self.app.run(launcher=self.launcher)
        self.assertEqual((run.status, run.stderr, run.lines()), (0, "", ["from ./"]))

    def test_a_stale_data_folder_beside_an_archive_is_named_on_every_launch(self):
        self.dist.folder_app({"bootstrap.json": config(), "main.lua": "print('old')"})
        self.dist.zip_app({"bootstrap.json": config(), "main.lua": "print('new')"})
        self.dist.write("data.nac", "")
        run = self.app.run(launcher=self.launcher)
        self.assertEqual((run.status, run.stderr, run.lines()), (0, "", ["old"]))
        self.assertIn(f"WARNING: using the data/ folder in '{self.dist.path}'; "
                      "data.zip and data.nac beside it are not used\n", run.stdout)

    def test_the_engine_module_is_handed_the_folder_the_data_came_from(self):
        dist = self.new_app()
        launcher = e2e.copy_launcher(dist.path, engine=e2e.RECORDING_ENGINE)
        dist.zip_app({"bootstrap.json": config(), "main.lua": ""})
        record = self.app.join("calls.txt")
        run = self.app.run(launcher=launcher, env={"ZR_CORVANE_RECORD": record, "ZR_CORVANE_REFUSE_SYNC": "0"})
        self.assertEqual((run.status, run.stderr), (0, ""))
        with open(record, encoding="utf-8") as f:
            sync = e2e.unix_paths(f.readline()).rstrip("\n").split("\t")
        self.assertEqual(sync[:4], ["sync", "", dist.join("data.zip"), dist.path])

    def test_failure_lines_name_the_launcher_s_folder(self):
        missing = e2e.MISSING_DATA[:-1]
        folder = self.dist.path
        cases = [
            ("nothing anywhere", {}, f"{missing} (nor in the launcher's folder '{folder}')\n"),
            ("unusable beside", {"data.zip": "not an archive", "data.nac": "PK\x05\x06 short"},
             f"launcher: no usable data source in the launcher's folder '{folder}': "
             "data.zip: unsupported archive format; data.nac: not a ZIP archive\n"),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                for relative, data in files.items():
                    self.dist.write(relative, data)
                run = self.app.run(launcher=self.launcher)
                self.assertEqual((run.status, run.stderr), (1, expected))

    def test_started_in_its_own_folder_the_line_is_unchanged(self):
        run = self.dist.run(launcher=self.launcher)
        self.assertEqual((run.status, run.stderr), (1, e2e.MISSING_DATA))


class FusedExecutable(e2e.AppTestCase):
    """The application appended to a copy of the launcher, made by the tools
    users have; run from self.app, another working directory."""

    FILES = {"bootstrap.json": config(),
             "main.lua": SHOW + " print((require('lib.greet')).line())",
             "lib/greet.lua": "return {line = function() return 'hello from inside' end}"}

    def setUp(self):
        super().setUp()
        self.dist = self.new_app()
        self.launcher = e2e.copy_launcher(self.dist.path)
        self.source = self.new_app()
        for name, data in self.FILES.items():
            self.source.write(os.path.join("app", name), data)

    def fused_path(self, name):
        return self.dist.join(name + (".exe" if e2e.WINDOWS else ""))

    def append(self, archive, name, launcher=None):
        """The launcher's bytes followed by `archive`'s, as `cat` joins them, beside the launcher."""
        launcher = launcher or self.launcher
        fused = os.path.join(os.path.dirname(launcher), os.path.basename(self.fused_path(name)))
        with open(fused, "wb") as out, open(launcher, "rb") as launcher, open(archive, "rb") as data:
            out.write(launcher.read() + data.read())
        os.chmod(fused, 0o755)
        return fused

    def tool(self, *command, cwd=None):
        if shutil.which(command[0]) is None:
            self.skipTest(f"{command[0]} is not installed (scripts/install-deps installs it)")
        subprocess.run(command, cwd=cwd, check=True, capture_output=True)

    def by_info_zip(self, adjust):
        archive = self.source.join("app.zip")
        self.tool("zip", "-q", "-r", archive, ".", cwd=self.source.join("app"))
        fused = self.append(archive, "info-zip-adjusted" if adjust else "info-zip")
        if adjust:  # offsets counted from the start of the file
            self.tool("zip", "-q", "-A", fused)
        return fused

    def by_python(self):
        fused = self.fused_path("python")
        shutil.copy2(self.launcher, fused)
        with zipfile.ZipFile(fused, "a", zipfile.ZIP_DEFLATED) as archive:
            for name, data in self.FILES.items():
                archive.writestr(name, data)
        return fused

    def by_7zip(self):
        archive = self.source.join("app.zip")
        self.tool("7z", "a", "-tzip", archive, ".", cwd=self.source.join("app"))
        return self.append(archive, "7-zip")

    def by_zr_pack(self):
        fused = self.fused_path("zr-pack")
        self.tool(*e2e.program(e2e.PACK, "fuse", "--launcher", self.launcher, fused, self.source.join("app")))
        return fused

    def check_runs(self, fused):
        run = self.app.run(launcher=fused)
        self.assertEqual((run.status, run.stderr), (0, ""))
        package = fused
        self.assertEqual(run.lines(), [f"\t{package}\t{package}:bootstrap.json\tzip", "hello from inside"])

    def test_fused_by_each_tool_runs_from_another_working_directory(self):
        # name, maker, offsets from the file's start (so unzip -t passes without a warning)
        makers = [("zr-pack fuse", self.by_zr_pack, True),
                  ("Info-ZIP, offsets adjusted", lambda: self.by_info_zip(True), True),
                  ("Info-ZIP, cat", lambda: self.by_info_zip(False), False),
                  ("Python's zipfile", self.by_python, True),
                  ("7-Zip, cat", self.by_7zip, False)]
        for name, make, from_file_start in makers:
            with self.subTest(name):
                if name == "zr-pack fuse" and not e2e.PACK:
                    self.skipTest("no zr-pack given")
                fused = make()
                self.check_runs(fused)
                if from_file_start and shutil.which("unzip") and not e2e.WINDOWS:
                    tested = subprocess.run(["unzip", "-t", fused], capture_output=True, text=True)
                    self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)

    def test_the_application_inside_comes_before_the_working_directory(self):
        fused = self.by_python()
        self.app.folder_app({"bootstrap.json": config(), "main.lua": "print('from the working directory')"})
        run = self.app.run(launcher=fused)
        self.assertEqual((run.status, run.lines()[-1]), (0, "hello from inside"))

    def test_bytes_written_after_fusing_are_named(self):
        fused = self.by_python()
        with open(fused, "ab") as f:
            f.write(b"\0" * 100)
        self.app.folder_app({"bootstrap.json": config(), "main.lua": "print('from the working directory')"})
        run = self.app.run(launcher=fused)
        self.assertEqual((run.status, run.stdout.count("from the working directory")), (1, 0))
        self.assertEqual(run.stderr, f"launcher: failed to mount the application inside the executable '{fused}': "
                                     "100 bytes follow the appended archive\n")

    def test_the_console_twin_fused_prints_the_application_s_output(self):
        console = os.path.join(os.path.dirname(e2e.LAUNCHER), "zr-launcher-console.exe")
        if not e2e.WINDOWS or not os.path.exists(console):
            self.skipTest("the console twin is the Windows build's")
        launcher = e2e.copy_launcher(self.dist.join("console"), launcher=console)
        e2e.zip_bytes_path(self.source.join("app.zip"), self.FILES)
        fused = self.append(self.source.join("app.zip"), "game", launcher=launcher)
        run = self.app.run(launcher=fused)
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(run.lines(), [f"\t{fused}\t{fused}:bootstrap.json\tzip", "hello from inside"])

    def test_a_damaged_appended_archive_is_reported_not_passed_over(self):
        fused = self.by_python()
        with open(fused, "rb") as f:
            data = bytearray(f.read())
        directory = data.rindex(b"PK\x01\x02")  # the last central-directory record
        data[directory + 3] ^= 0xFF
        with open(fused, "wb") as f:
            f.write(data)
        self.dist.zip_app(self.FILES)  # a usable data.zip beside it is not taken instead
        run = self.app.run(launcher=fused)
        self.assertOneFailureLine(run, f"launcher: failed to mount the application inside the executable '{fused}': ")


class BuildOutput(e2e.AppTestCase):

    def test_bin_holds_only_what_ships(self):
        bin_dir = os.path.dirname(e2e.LAUNCHER)
        exe = ".exe" if e2e.WINDOWS else ""
        engine = "corvane.dll" if e2e.WINDOWS else "libcorvane.so"
        required = {f"zr-launcher{exe}", engine, f"zr-pack{exe}"} | ({"lua54.dll"} if e2e.WINDOWS else set())
        optional = {"zr-launcher-console.exe"} if e2e.WINDOWS else {"zr/window.so"}
        found = set()
        for folder, _, files in os.walk(bin_dir):
            found.update(os.path.relpath(os.path.join(folder, name), bin_dir).replace(os.sep, "/") for name in files)
        self.assertEqual(found - optional, required)


if __name__ == "__main__":
    e2e.main()
