"""The package README's native-module recipes, exactly as README.txt writes
them: each builds a module in a shipped folder (the launcher, its engine
module, lua54.dll on Windows, and sdk/ as the package holds it), and the
launcher loads it from there, started from another folder: a C module, and
a C++ one whose Lua error unwinds a frame with a destructor. Under wine
nothing but the shipped folder is on the DLL path."""
import os
import re
import shlex
import shutil
import subprocess

import e2e_support as e2e
from e2e_support import config

README = None        # scripts/package-readme.txt, the text of the packages' README.txt
SDK_INCLUDE = None   # the folder holding the Lua headers the package copies into sdk/
SDK_IMPORT = None    # sdk/liblua54.dll.a of the Windows package
SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "native")

RECIPE = re.compile(r"^  (Linux|Windows), (C|C\+\+):\s+(\S.*)$")
# The thread ends before anything in the process has thrown.
SCRIPT = ("local m = require('mymod') print(m.exit_thread and m.exit_thread()) print(m.greet('lua'))"
          " print(pcall(m.fail)) print(m.unwound and m.unwound()) print(m.caught and m.caught())")


def recipes():
    with open(README, encoding="utf-8") as f:
        found = {(m.group(1), m.group(2)): m.group(3) for m in map(RECIPE.match, f.read().splitlines()) if m}
    return found


class Recipes(e2e.AppTestCase):

    def ship(self, source, command):
        """A shipped folder with the module built there by `command`."""
        folder = self.new_app()
        launcher = e2e.copy_launcher(folder.path)
        os.makedirs(folder.join("sdk"))
        for header in ("lua.h", "lualib.h", "lauxlib.h", "lua.hpp", "luaconf.h"):
            shutil.copy2(os.path.join(SDK_INCLUDE, header), folder.join(os.path.join("sdk", header)))
        if SDK_IMPORT:
            shutil.copy2(SDK_IMPORT, folder.join(os.path.join("sdk", "liblua54.dll.a")))
        words = shlex.split(command)
        if shutil.which(words[0]) is None:
            self.skipTest(f"{words[0]} is not installed")
        named = next(word for word in words if word.startswith("mymod."))  # the source file the recipe names
        shutil.copy2(os.path.join(SOURCES, source), folder.join(named))
        built = subprocess.run(words, cwd=folder.path, capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, command + "\n" + built.stderr)
        folder.folder_app({"bootstrap.json": config(), "main.lua": SCRIPT})
        return launcher

    def test_each_recipe_builds_a_module_the_shipped_launcher_loads(self):
        platform = "Windows" if e2e.WINDOWS else "Linux"
        written = recipes()
        self.assertEqual(sorted(written), [("Linux", "C"), ("Linux", "C++"), ("Windows", "C"), ("Windows", "C++")])
        # A thread ended by pthread_exit is the Linux module's alone.
        exited = "nil" if e2e.WINDOWS else "true"
        cases = [("C", "recipe_module.c", ["nil", "hello lua from C", "false\tfailure from C 42", "nil", "nil"]),
                 ("C++", "recipe_module.cpp",
                  [exited, "hello lua from C++", "false\tfailure from C++ 42", "true", "caught: thrown in C++"])]
        for language, source, expected in cases:
            with self.subTest(language):
                launcher = self.ship(source, written[(platform, language)])
                run = self.app.run(launcher=launcher, env={"WINEPATH": ""} if e2e.WINDOWS else None)
                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertEqual(run.lines(), expected)


class NativeModuleInsideTheData(e2e.AppTestCase):
    """The system loads a shared library only from disk: one shipped inside
    the data is named in require's message, once every searcher failed."""

    def test_require_names_the_library_it_cannot_load_from_there(self):
        suffix = ".dll" if e2e.WINDOWS else ".so"
        probe = "print(select(2, pcall(require, 'fast'))) print(select(2, pcall(require, 'ui.fast')))"
        files = {"bootstrap.json": config(), "main.lua": probe, "fast" + suffix: "not loadable from here",
                 "ui/fast" + suffix: "nor this"}
        for kind, build, where in [("zip", lambda app: app.zip_app(files), "data.zip"),
                                   ("folder", lambda app: app.folder_app(files), "data")]:
            with self.subTest(kind):
                app = self.new_app()
                build(app)
                run = app.run()
                self.assertEqual((run.status, run.stderr), (0, ""))
                fast, ui_fast = run.stdout.split("\nmodule 'ui.fast'")
                self.assertTrue(fast.endswith(f"\n\tno native module in an archive: 'fast{suffix}' lies inside "
                                              f"'{app.join(where)}'; ship it beside the launcher"), fast)
                self.assertTrue(ui_fast.rstrip("\n").endswith(
                    f"\n\tno native module in an archive: 'ui/fast{suffix}' lies inside '{app.join(where)}'; "
                    "ship it beside the launcher"), ui_fast)

    def test_no_such_line_when_the_module_loads_or_is_nowhere(self):
        platform = "Windows" if e2e.WINDOWS else "Linux"
        suffix = ".dll" if e2e.WINDOWS else ".so"
        launcher = Recipes.ship(self, "recipe_module.c", recipes()[(platform, "C")])
        folder = os.path.dirname(launcher)
        e2e.zip_bytes_path(os.path.join(folder, "data.zip"), {
            "bootstrap.json": config(), "mymod" + suffix: "a stale copy inside",
            "main.lua": "print(require('mymod').greet('lua')) print(select(2, pcall(require, 'nowhere')))"})
        shutil.rmtree(os.path.join(folder, "data"))
        run = self.app.run(launcher=launcher, env={"WINEPATH": ""} if e2e.WINDOWS else None)
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(run.lines()[0], "hello lua from C")
        self.assertNotIn("no native module", run.stdout)


if __name__ == "__main__":
    README, SDK_INCLUDE, SDK_IMPORT = (e2e.take_option(flag) for flag in ("--readme", "--sdk-include", "--sdk-import"))
    e2e.main()
