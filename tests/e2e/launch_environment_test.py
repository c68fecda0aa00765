"""What the application sees: the four LAUNCHER_* globals, arg and the
chunk's varargs, for each kind of data source."""
import e2e_support as e2e
from e2e_support import config

SHOW = ("print(LAUNCHER_DATA_DIR, LAUNCHER_DATA_PACKAGE, LAUNCHER_CONFIG_PATH, LAUNCHER_ASSETS_SOURCE) "
        "print(#arg, select('#', ...), table.concat(arg, '|'), table.concat({...}, '|'))")


class LaunchEnvironment(e2e.AppTestCase):

    def check(self, app, expected_globals, expected_args):
        run = app.run()
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(run.lines(), ["\t".join(expected_globals), "\t".join(expected_args)])

    def test_globals_for_each_source(self):
        files = {"bootstrap.json": config(), "main.lua": SHOW}
        cases = [
            # name, build, data dir?, package name, source text
            ("folder", lambda app: app.folder_app(files), True, None, "folder"),
            ("zip", lambda app: app.zip_app(files), False, "data.zip", "zip"),
            ("legacy nac", lambda app: app.legacy_app(files), False, "data.nac", "legacy"),
            ("gsa holding a zip", lambda app: app.zip_app(files, name="data.gsa"), False, "data.gsa", "zip"),
            ("zip name holding legacy", lambda app: app.legacy_app(files, name="data.zip"), False, "data.zip",
             "legacy"),
        ]
        for name, build, folder, package, source in cases:
            with self.subTest(name):
                app = self.new_app()
                build(app)
                data_dir = app.join("data") if folder else ""
                data_package = app.join(package) if package else ""
                config_path = data_dir + "/bootstrap.json" if folder else data_package + ":bootstrap.json"
                self.check(app, [data_dir, data_package, config_path, source], ["0", "0", "", ""])

    def test_pass_mode_argument_follows_the_configured_ones(self):
        text = config(args=["one", 2, True], assets={"pass_mode_argument": True})
        files = {"bootstrap.json": text, "main.lua": SHOW}
        for source, build in [("folder", lambda app: app.folder_app(files)),
                              ("zip", lambda app: app.zip_app(files, name="data.gsa")),
                              ("legacy", lambda app: app.legacy_app(files))]:
            with self.subTest(source):
                app = self.new_app()
                build(app)
                run = app.run()
                self.assertEqual(run.status, 0, run.stderr)
                args = f"one|2|true|--assets-source={source}"
                self.assertEqual(run.lines()[1], f"4\t4\t{args}\t{args}")

    def test_arguments_without_the_mode(self):
        self.app.folder_app({"bootstrap.json": config(args=["a b", ""]), "main.lua": SHOW})
        run = self.app.run()
        self.assertEqual(run.lines()[1], "2\t2\ta b|\ta b|")


if __name__ == "__main__":
    e2e.main()
