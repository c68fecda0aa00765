"""A game with patches and a mod: data.zip beside patches/*.zip, and a mod
folder in the save folder, mounted by the configuration; what the game sees
of them, and the lines a launch prints when one cannot be mounted."""
import os

import e2e_support as e2e

MAIN = r"""
local assets = require("zr.assets")
print("version", assets.read("version.txt"))
print("level", (require("levels.one")))
local ok, mod = pcall(require, "mods.forest")
print("mod", ok and mod or "none")
for _, m in ipairs(assets.mounts()) do
  print("mount", (m.path:gsub("^.*/zr%-e2e%-[^/]*/", "")), m.kind, m.at, m.chunks)
end
local source, inner = assets.which("levels/one.lua")
print("which", source:match("[^/]*$"), inner)
"""

CONFIG = e2e.config(save={"identity": "forest-game", "portable": True}, assets={"mounts": [
    "patches/*.zip",
    {"path": "mods/forest", "base": "save", "at": "mods/forest", "optional": True},
]})


class PatchedGame(e2e.AppTestCase):

    def setUp(self):
        super().setUp()
        self.app.zip_app({"bootstrap.json": CONFIG, "main.lua": MAIN, "version.txt": "1.0",
                          "levels/one.lua": "return 'level one, shipped'"})
        os.makedirs(self.app.join("patches"))
        e2e.zip_bytes_path(self.app.join("patches", "1.09.zip"), {"version.txt": "1.09",
                                                                    "levels/one.lua": "return 'level one, 1.09'"})
        e2e.zip_bytes_path(self.app.join("patches", "1.10.zip"), {"version.txt": "1.10"})
        e2e.zip_bytes_path(self.app.join("patches", ".1.11.zip"), {"version.txt": "a download in progress"})
        self.app.write("patches/readme.txt", "how to patch")
        self.env = {"XDG_DATA_HOME": self.app.join("xdg"), "HOME": self.app.join("home")}

    def test_patches_override_in_order_and_a_save_folder_mod_loads(self):
        run = self.app.run(env=self.env)
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(run.lines(), [
            "version\t1.10",
            "level\tlevel one, 1.09",
            "mod\tnone",
            "mount\tpatches/1.10.zip\tzip\t\tany",
            "mount\tpatches/1.09.zip\tzip\t\tany",
            "mount\tdata.zip\tzip\t\tany",
            "which\t1.09.zip\tlevels/one.lua",
        ])

        self.app.write("save/mods/forest/init.lua", "return 'forest mod ' .. require('mods.forest.trees')")
        self.app.write("save/mods/forest/trees.lua", "return 'with trees'")
        run = self.app.run(env=self.env)
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertIn("mod\tforest mod with trees", run.lines())
        self.assertIn("mount\tsave/mods/forest\tfolder\tmods/forest\ttext", run.lines())
        self.assertFalse(os.path.exists(self.app.join("xdg")) or os.path.exists(self.app.join("home")))

    def test_a_mount_that_fails_ends_the_launch(self):
        with open(self.app.join("patches", "1.10.zip"), "r+b") as f:
            f.truncate(10)
        run = self.app.run(env=self.env)
        self.assertOneFailureLine(run, "launcher: failed to mount 'patches/1.10.zip': ")
        self.assertEqual(run.lines(), [])


if __name__ == "__main__":
    e2e.main()
