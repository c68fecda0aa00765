"""A native Lua module beside the launcher loads through require (package.cpath
names the executable's folder), and still does when the launcher is renamed:
on Windows the module imports Lua from lua54.dll, not from the executable."""
import os
import shutil

import e2e_support as e2e
from e2e_support import config

MODULE = None  # path of the built native_probe module

SCRIPT = ("local probe = require('native_probe') "
          "print(probe.greet('lua')) "
          "print(pcall(probe.fail))")


class NativeModule(e2e.AppTestCase):

    def test_loads_beside_the_launcher_under_any_name(self):
        self.app.folder_app({"bootstrap.json": config(), "main.lua": SCRIPT})
        for name in (os.path.basename(e2e.LAUNCHER), "renamed-game" + (".exe" if e2e.WINDOWS else "")):
            with self.subTest(name):
                folder = self.new_app().path
                launcher = e2e.copy_launcher(folder)
                shutil.copy2(MODULE, os.path.join(folder, os.path.basename(MODULE)))
                if os.path.basename(launcher) != name:
                    renamed = os.path.join(folder, name)
                    os.rename(launcher, renamed)
                    launcher = renamed
                run = self.app.run(launcher=launcher)
                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertEqual(run.lines(), ["native hello, lua", "false\tnative failure 42"])


if __name__ == "__main__":
    MODULE = e2e.take_option("--module")
    e2e.main()
