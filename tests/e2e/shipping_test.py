"""A shipped application started from anywhere: data beside the launcher,
found from another working directory, and what the launch then reports; and
the build's bin/ folder, which holds only what ships."""
import os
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

    def test_the_working_directory_still_wins(self):
        self.dist.zip_app({"bootstrap.json": config(), "main.lua": "print('beside')"})
        self.app.folder_app({"bootstrap.json": config(), "main.lua": "print('here')"})
        run = self.app.run(launcher=self.launcher)
        self.assertEqual((run.status, run.stderr, run.lines()), (0, "", ["here"]))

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
