"""require in a launched application: modules from the archive, their order
against files on disk, and no trace of the environment's Lua paths."""
import os

import e2e_support as e2e
from e2e_support import config

GREETING = "local M = {} function M.hello(who) return 'hello ' .. who end return M"


class Modules(e2e.AppTestCase):

    def test_require_from_each_kind_of_archive(self):
        main = "local g, found = require('lib.greeting') print(g.hello('archive'), found)"
        files = {"bootstrap.json": config(), "main.lua": main, "lib/greeting.lua": GREETING}
        for name, build in [("zip", lambda app: app.zip_app(files)),
                            ("legacy", lambda app: app.legacy_app(files))]:
            with self.subTest(name):
                app = self.new_app()
                build(app)
                run = app.run()
                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertEqual(run.lines(), ["hello archive\tlib/greeting.lua"])

    def test_root_inferred_from_data_launcher_json(self):
        self.app.zip_app({
            "data/launcher.json": config(),
            "data/main.lua": "print(LAUNCHER_CONFIG_PATH, arg[0], require('util'))",
            "data/util.lua": "return 'util under data'",
            "main.lua": "print('top-level main must not run')",
        })
        run = self.app.run()
        self.assertEqual((run.status, run.stderr), (0, ""))
        package = self.app.join("data.zip")
        self.assertEqual(run.lines(), [f"{package}:data/launcher.json\t{package}:data/main.lua\tutil under data\tdata/util.lua"])

    def test_asset_module_shadows_a_file_beside_the_executable(self):
        launcher = e2e.copy_launcher(self.app.join("bin"))
        self.app.write("bin/shadow.lua", "return 'beside the executable'")
        self.app.write("bin/beside.lua", "return 'only beside the executable'")
        self.app.write("bin/corvane/sub.lua", "return 'in the corvane folder'")
        self.app.zip_app({"bootstrap.json": config(),
                          "main.lua": "print((require('shadow'))) print((require('beside'))) print((require('sub')))",
                          "shadow.lua": "return 'from the assets'"})
        run = self.app.run(launcher=launcher)
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(run.lines(), ["from the assets", "only beside the executable", "in the corvane folder"])

    def test_logical_data_folder_on_disk_is_searched(self):
        # For an archive the data root is still computed from the working directory.
        self.app.write("extra/ondisk.lua", "return 'logical data folder on disk'")
        self.app.zip_app({"bootstrap.json": config(assets={"logical_data_path": "extra"}),
                          "main.lua": "print((require('ondisk')))"})
        run = self.app.run()
        self.assertEqual(run.lines(), ["logical data folder on disk"])

    def test_failed_require_names_each_searcher(self):
        self.app.zip_app({
            "bootstrap.json": config(),
            "main.lua": "print(select(2, pcall(require, 'missing.mod'))) print(select(2, pcall(require, 'broken')))",
            "broken.lua": "return +",
        })
        run = self.app.run()
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn("\n\tno asset module 'missing.mod'\n\tno file '", run.stdout)
        # A bundled module that does not compile raises; no later searcher is asked.
        self.assertIn("\nerror loading module 'broken' from asset 'broken.lua':\n\t"
                      "broken.lua:1: unexpected symbol near '+'\n", run.stdout)

    def test_environment_paths_are_ignored(self):
        decoys = self.app.join("decoys")
        self.app.write("decoys/decoy.lua", "print('DECOY LOADED') return true")
        self.app.folder_app({
            "bootstrap.json": config(),
            "main.lua": "print(pcall(require, 'decoy')) "
                        "print(package.path:find('decoys', 1, true), package.cpath:find('decoys', 1, true))",
        })
        env = {"LUA_PATH": decoys + "/?.lua", "LUA_PATH_5_4": decoys + "/?.lua",
               "LUA_CPATH": decoys + "/?.so", "LUA_CPATH_5_4": decoys + "/?.so",
               "LUA_INIT": "print('DECOY INIT')"}
        run = self.app.run(env=env)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertNotIn("DECOY", run.stdout)
        lines = run.lines()
        self.assertTrue(lines[0].startswith("false\tmodule 'decoy' not found:"), lines)
        self.assertEqual(lines[-1], "nil\tnil")


if __name__ == "__main__":
    e2e.main()
