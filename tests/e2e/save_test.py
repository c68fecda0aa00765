"""The save folder through the launcher: zr.save's functions and messages,
where the folder is, nothing torn by a kill at any moment, two launchers at
once, links planted inside, and folders that cannot be written."""
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import e2e_support as e2e
from e2e_support import config

# Prints each value of a call as tostring does, separated by tabs.
SHOW = """
local save = require("zr.save")
local function show(...)
  local out = {}
  for i = 1, select("#", ...) do out[i] = tostring((select(i, ...))) end
  print(table.concat(out, "\\t"))
end
"""


def is_temporary(name):
    return name.startswith(".") and name.endswith(".zr-tmp") and len(name) > len(".zr-tmp") + 1


def visible(folder):
    """The names in `folder` that are no temporary, sorted."""
    return sorted(name for name in os.listdir(folder) if not is_temporary(name))


class SaveTestCase(e2e.AppTestCase):

    def launch(self, lua, save=None, app=None, env=None):
        """Runs `lua` (after SHOW) with the save section `save`."""
        app = app or self.app
        fields = {} if save is None else {"save": save}
        app.folder_app({"bootstrap.json": config(**fields), "main.lua": SHOW + lua})
        return app.run(env=env)

    def expect(self, run, lines):
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(run.lines(), lines)


class Functions(SaveTestCase):
    """Every function of zr.save, with a portable folder (the same on both systems)."""

    def test_whole_files_read_back_and_every_message(self):
        run = self.launch("""
show(save.write("slot", "hello"), save.read("slot"), save.exists("slot"), save.size("slot"))
show(save.write("deep/er/slot", 1.0), save.write("n", 42), save.read("deep/er/slot"), save.read("n"))
show(save.write("\\u{e9}t\\u{e9}/\\u{65e5}\\u{672c}", "unicode"), save.read("\\u{e9}t\\u{e9}/\\u{65e5}\\u{672c}"))
show(table.concat(save.list(), " "), table.concat(save.list("deep"), " "))
show(save.exists("deep"), save.exists("nothing"), save.size("deep"))
for _, name in ipairs({"../up", "/abs", "c:x", "a//b", ".hidden", "con.txt", "a.", "x?"}) do
  show(save.read(name))
end
show(save.read("nothing"))
show(save.read("deep"))
show(save.append("log", "one\\n"), save.append("log", "two\\n"), save.read("log"))
show(save.rename("log", "old/log"), save.read("old/log"), save.exists("log"))
show(save.rename("nothing", "x"))
show(save.mkdir("made/here"), save.mkdir("made/here"), table.concat(save.list("made"), " "))
show(save.remove("made"))
show(pcall(save.write, "x", {}))
show(pcall(save.open, "x", "a+"))
for line in save.lines("old/log", "l") do show(line) end
show(pcall(save.lines, "nothing"))
show(save.remove("made/here"), save.remove("old/log"), save.remove("nothing"))
""", save={"identity": "Functions Test", "portable": True})
        self.expect(run, [
            "true\thello\ttrue\t5",
            "true\ttrue\t1\t42",
            "true\tunicode",
            "deep/ n slot \u00e9t\u00e9/\ter/",
            "false\tfalse\tnil\tfailed to read save 'deep': Is a directory",
            "nil\tinvalid save name: ../up",
            "nil\tinvalid save name: /abs",
            "nil\tinvalid save name: c:x",
            "nil\tinvalid save name: a//b",
            "nil\tinvalid save name: .hidden",
            "nil\tinvalid save name: con.txt",
            "nil\tinvalid save name: a.",
            "nil\tinvalid save name: x?",
            "nil\tsave not found: nothing",
            "nil\tfailed to read save 'deep': Is a directory",
            "true\ttrue\tone", "two", "",
            "true\tone", "two", "\tfalse",
            "nil\tsave not found: nothing",
            "true\ttrue\there/",
            "nil\tfailed to write save 'made': Directory not empty",
            "false\tbad argument #2 to 'zr.save.write' (string expected, got table)",
            "false\tbad argument #2 to 'zr.save.open' (invalid mode)",
            "one", "two",
            "false\tsave not found: nothing",
            "true\ttrue\tnil\tsave not found: nothing",
        ])

    def test_files_opened_for_writing_publish_only_when_committed(self):
        run = self.launch("""
save.write("slot", "old")
local f = save.open("slot", "w")
show(tostring(f):match("^save file %(") ~= nil, f:write("new ", 1, " ", 2.5) == f, f:read("a"))
show(save.read("slot"))                    -- nothing published yet
show(f:seek("set", 0), f:write("N"), f:flush() == f, f:setvbuf("full"))
show(f:close(), save.read("slot"), tostring(f))
show(pcall(f.write, f, "x"))
local g = save.open("slot", "wb"); g:write("aborted"); show(g:abort(), save.read("slot"))
local h = save.open("slot", "w"); h:write("collected"); h = nil; collectgarbage(); collectgarbage()
show(save.read("slot"))
do local scoped <close> = save.open("slot", "w"); scoped:write("scoped") end
show(save.read("slot"))
show(pcall(function() local s <close> = save.open("slot", "w"); s:write("lost"); error("boom", 0) end))
show(save.read("slot"))
local r = save.open("slot"); show(r:read("a"), r:write("x")); r:close()
show(save.open("nothing"))
show(save.open("../x", "w"))
local names = save.list(); show(#names, names[1])
-- A save open for reading holds no file: its name can be written meanwhile.
local reading = save.open("slot")
show(save.write("slot", "while read"), reading:read("a"), save.read("slot"))
reading:close()
""", save={"identity": "Open Test", "portable": True})
        lines = run.lines()
        self.assertRegex(lines[2] if len(lines) > 2 else "", r"^0\tsave file \((0x)?[0-9a-fA-F]+\)\ttrue\ttrue$")
        self.expect(run, [
            "true\ttrue\tnil\tBad file descriptor\t9",
            "old",
            lines[2],
            "true\tNew 1 2.5\tsave file (closed)",
            "false\tattempt to use a closed file",
            "true\tNew 1 2.5",
            "New 1 2.5",
            "scoped",
            "false\tboom",
            "scoped",
            "scoped\tnil\tBad file descriptor\t9",
            "nil\tsave not found: nothing",
            "nil\tinvalid save name: ../x",
            "1\tslot",
            "true\tscoped\twhile read",
        ])

    def test_a_save_held_open_elsewhere(self):
        run = self.launch("""
assert(save.write("slot", "old"))
local held = io.open(save.path() .. "/slot", "rb")
show(save.write("slot", "new"))
show(held:read("a"), save.read("slot"))
held:close()
show(table.concat(save.list(), " "))
""", save={"identity": "Held", "portable": True})
        self.assertEqual((run.status, run.stderr), (0, ""))
        lines = run.lines()
        if e2e.WINDOWS:
            # Replacing a file another handle holds without delete sharing is
            # refused, in the system's words; the old file stays.
            self.assertRegex(lines[0], r"^nil\tfailed to write save 'slot': .+ \(error \d+\)$")
            self.assertEqual(lines[1:], ["old\told", "slot"])
        else:
            # The name takes the new file; the open one goes on reading the old.
            self.assertEqual(lines, ["true", "old\tnew", "slot"])


class Location(SaveTestCase):
    """Where the folder is, and what a launch without one answers."""

    def test_without_an_identity_every_call_says_there_is_no_folder(self):
        run = self.launch("""
show(LAUNCHER_SAVE_DIR == "")
for _, name in ipairs({"path", "read", "exists", "size", "list", "write", "append", "remove", "mkdir", "open"}) do
  show(name, save[name]("slot", name == "open" and "w" or "x"))
end
show(save.rename("a", "b"))
show(pcall(save.lines, "slot"))
""")
        message = "no save folder: the launch configuration sets no 'save.identity'"
        self.expect(run, ["true"] + [f"{name}\tnil\t{message}" for name in
                                     ("path", "read", "exists", "size", "list", "write", "append", "remove", "mkdir",
                                      "open")] + [f"nil\t{message}", f"false\t{message}"])
        self.assertEqual(os.listdir(self.app.data_home), [])

    def test_the_folder_follows_the_data_home_rules(self):
        if e2e.WINDOWS:
            self.skipTest("Windows keeps saves in the roaming application data folder")
        home = tempfile.mkdtemp(prefix="zr-e2e-home-")
        self.addCleanup(shutil.rmtree, home, True)
        show = 'show(LAUNCHER_SAVE_DIR, save.path(), save.write("slot", "1"))'
        cases = [
            ({"XDG_DATA_HOME": self.app.data_home, "HOME": home}, os.path.join(self.app.data_home, "Rules")),
            # Only an absolute value counts; then HOME's .local/share.
            ({"XDG_DATA_HOME": "relative/share", "HOME": home}, os.path.join(home, ".local/share/Rules")),
            ({"XDG_DATA_HOME": "", "HOME": home}, os.path.join(home, ".local/share/Rules")),
            ({"XDG_DATA_HOME": None, "HOME": home}, os.path.join(home, ".local/share/Rules")),
        ]
        for variables, expected in cases:
            with self.subTest(variables):
                app = self.new_app()
                run = self.launch(show, save={"identity": "Rules"}, app=app,
                                  env={k: v for k, v in variables.items() if v is not None})
                if variables["XDG_DATA_HOME"] is None:
                    run = self.launch_without(app, "XDG_DATA_HOME", {"HOME": home})
                self.expect(run, [f"{expected}\t{expected}\ttrue"])
                self.assertEqual(os.listdir(expected), ["slot"])
                self.assertEqual(os.stat(expected).st_mode & 0o777, 0o700)
                shutil.rmtree(os.path.join(home, ".local"), ignore_errors=True)
        # No HOME at all: the password entry's home. Only the path is looked at,
        # so nothing is written into a real home.
        import pwd
        expected = os.path.join(pwd.getpwuid(os.getuid()).pw_dir, ".local/share/Rules")
        app = self.new_app()
        app.folder_app({"bootstrap.json": config(save={"identity": "Rules"}),
                        "main.lua": SHOW + "show(LAUNCHER_SAVE_DIR)"})
        self.expect(self.launch_without(app, "XDG_DATA_HOME", {}, also="HOME"), [expected])

    def launch_without(self, app, name, env, also=None):
        """Runs `app` with `name` (and `also`) removed from the environment."""
        environment = {k: v for k, v in os.environ.items() if k not in (name, also)}
        environment.update(env)
        completed = subprocess.run(e2e.program(e2e.LAUNCHER), cwd=app.path, env=environment, capture_output=True,
                                   timeout=120, check=False)
        return e2e.Run(completed)

    def test_windows_keeps_saves_in_the_roaming_folder(self):
        if not e2e.WINDOWS:
            self.skipTest("the Windows build only")
        identity = "zr-e2e-" + os.path.basename(self.app.path)
        run = self.launch('show(LAUNCHER_SAVE_DIR, save.write("slot", "roaming"))', save={"identity": identity})
        self.assertEqual((run.status, run.stderr), (0, ""))
        path, written = run.lines()[0].split("\t")
        self.assertEqual(written, "true")
        self.assertRegex(path, r"^c:/users/[^/]+/AppData/Roaming/" + identity + "$")
        prefix = os.environ.get("WINEPREFIX")
        if prefix:
            on_disk = os.path.join(prefix, "drive_c", path[3:])
            self.addCleanup(shutil.rmtree, on_disk, True)
            with open(os.path.join(on_disk, "slot")) as f:
                self.assertEqual(f.read(), "roaming")

    def test_portable_saves_beside_the_data(self):
        run = self.launch('show(LAUNCHER_SAVE_DIR, save.write("slot", "here"))',
                          save={"identity": "Anything", "portable": True})
        self.expect(run, [self.app.join("save") + "\ttrue"])
        with open(self.app.join("save", "slot")) as f:
            self.assertEqual(f.read(), "here")
        self.assertEqual(os.listdir(self.app.data_home), [])

    def test_an_identity_that_is_no_single_folder_name_stops_the_launch(self):
        for identity in ["", "a/b", "..", ".hidden", "con", "ends.", "x" * 101, "a:b"]:
            with self.subTest(identity):
                app = self.new_app()
                run = self.launch("print('ran')", save={"identity": identity}, app=app)
                self.assertOneFailureLine(run, "launcher: 'save.identity' must be a single folder name")

    def test_the_save_folder_is_never_searched_for_code_or_assets(self):
        self.app.write("save/planted.lua", "return 'planted'")
        self.app.write("save/planted.so", "")
        run = self.launch("""
show(LAUNCHER_SAVE_DIR ~= "", save.exists("planted.lua"))
show(pcall(require, "planted") == false)
show(package.path:find(LAUNCHER_SAVE_DIR, 1, true), package.cpath:find(LAUNCHER_SAVE_DIR, 1, true))
show(require("zr.assets").exists("planted.lua"), require("zr.assets").exists("save/planted.lua"))
""", save={"identity": "Searched", "portable": True})
        self.expect(run, ["true\ttrue", "true", "nil\tnil", "false\tfalse"])


# A save of 1 MiB whose every byte says which generation wrote it.
KILL_SIZE = 1 << 20
KILL_LOOP = """
local save = require("zr.save")
local size = %d
local function content(generation)
  local head = string.format("generation %%012d\\n", generation)
  return head .. string.rep(string.char(generation %% 251), size - #head)
end
local old = save.read("slot")
local generation = old and tonumber(old:match("^generation (%%d+)")) or 0
assert(save.write("slot", content(generation + 1)))
io.write("ready\\n"); io.flush()
generation = generation + 1
while true do
  generation = generation + 1
  assert(save.write("slot", content(generation)))
end
""" % KILL_SIZE


def whole_generation(path):
    """The generation the save at `path` holds, or None when it is torn."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) != KILL_SIZE or not data.startswith(b"generation "):
        return None
    generation = int(data[11:23])
    head = len(b"generation %012d\n" % generation)
    if data[head:] != bytes([generation % 251]) * (KILL_SIZE - head):
        return None
    return generation


class NothingTorn(SaveTestCase):

    def app_with(self, lua, app=None):
        app = app or self.app
        app.folder_app({"bootstrap.json": config(save={"identity": "Kill", "portable": True}), "main.lua": lua})
        return app

    def start(self, app):
        environment = dict(os.environ, XDG_DATA_HOME=app.data_home)
        return subprocess.Popen(e2e.program(e2e.LAUNCHER), cwd=app.path, env=environment,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def test_a_kill_at_any_moment_leaves_the_old_or_the_new_whole_save(self):
        app = self.app_with(KILL_LOOP)
        folder = app.join("save")
        kills = 200 if not e2e.WINDOWS else 50
        rng = random.Random(24)
        last = 0
        started = time.monotonic()
        for attempt in range(kills):
            child = self.start(app)
            if child.stdout.readline().strip() != b"ready":
                child.kill()
                self.fail(child.communicate()[1].decode(errors="replace"))
            time.sleep(rng.uniform(0, 0.02))
            child.kill()
            child.communicate()
            generation = whole_generation(os.path.join(folder, "slot"))
            self.assertIsNotNone(generation, f"torn after kill {attempt}")
            self.assertGreaterEqual(generation, last + 1)
            last = generation
            self.assertEqual(visible(folder), ["slot"])
        # The next write sweeps every temporary the kills left.
        self.app_with('assert(require("zr.save").write("slot", "done"))', app)
        run = app.run()
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(os.listdir(folder), ["slot"])
        print(f"\n{kills} kills in {time.monotonic() - started:.1f} s, last generation {last}")

    def test_two_launchers_writing_one_name_end_with_one_whole_content(self):
        lua = """
local save = require("zr.save")
local mine = string.rep(arg[1], 256 * 1024)
for i = 1, 40 do assert(save.write("slot", mine)) end
print(save.path())
"""
        # One identity, one data home: both write into the same folder.
        identity = "zr-e2e-both-" + os.path.basename(self.app.path)
        apps = [self.app, self.new_app()]
        for app, letter in zip(apps, "AB"):
            app.folder_app({"bootstrap.json": config(args=[letter], save={"identity": identity}), "main.lua": lua})
            app.data_home = self.app.data_home
        children = [self.start(app) for app in apps]
        outcomes = [child.communicate(timeout=120) for child in children]
        for child, (out, err) in zip(children, outcomes):
            self.assertEqual((child.returncode, err), (0, b""))
        folder = outcomes[0][0].decode().strip()
        if e2e.WINDOWS:
            folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", folder[3:])
            self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "slot"), "rb") as f:
            data = f.read()
        self.assertIn(data, (b"A" * 256 * 1024, b"B" * 256 * 1024))
        self.assertEqual(visible(folder), ["slot"])


class Hostile(SaveTestCase):
    """Links planted in the folder, and folders that cannot be written."""

    def test_links_inside_the_folder_are_never_followed(self):
        if e2e.WINDOWS:
            self.skipTest("no symbolic links under wine; the walk is tested on Linux")
        outside = self.new_app()
        outside.write("slot", "precious")
        real = self.new_app()
        os.makedirs(real.join("saves", "a", "b"))
        # The save folder itself may be a link: the player moved the saves.
        os.symlink(real.join("saves"), self.app.join("save"))
        os.symlink(outside.path, real.join("saves", "link"))
        os.symlink(outside.path, real.join("saves", "a", "link"))
        os.symlink(outside.join("slot"), real.join("saves", "a", "b", "slot"))
        run = self.launch("""
show(save.write("a/b/mine", "mine"))
for _, name in ipairs({"link/slot", "a/link/slot", "a/link/new/slot", "a/b/slot"}) do
  show(name, save.read(name))
  show(name, save.write(name .. (name == "a/b/slot" and "" or ""), "stolen"))
  show(name, save.append(name, "stolen"))
end
show(save.list("a/b")[1], save.list("a/b")[2])
""", save={"identity": "Links", "portable": True})
        loop = "Too many levels of symbolic links"
        expected = ["true"]
        for name in ["link/slot", "a/link/slot", "a/link/new/slot"]:
            expected += [f"{name}\tnil\tfailed to read save '{name}': {loop}",
                         f"{name}\tnil\tfailed to write save '{name}': {loop}",
                         f"{name}\tnil\tfailed to write save '{name}': {loop}"]
        # A link at the last component: read and append refuse it, a whole
        # write replaces the link itself.
        expected += [f"a/b/slot\tnil\tfailed to read save 'a/b/slot': {loop}", "a/b/slot\ttrue",
                     "a/b/slot\ttrue"]
        expected += ["mine\tslot"]
        self.expect(run, expected)
        with open(real.join("saves", "a", "b", "slot")) as f:
            self.assertEqual(f.read(), "stolenstolen")
        self.assertFalse(os.path.islink(real.join("saves", "a", "b", "slot")))
        self.assertEqual(sorted(os.listdir(outside.path)), ["slot"])
        with open(outside.join("slot")) as f:
            self.assertEqual(f.read(), "precious")

    def test_a_folder_the_process_may_not_write(self):
        if e2e.WINDOWS:
            self.skipTest("file modes are Linux's")
        self.app.write("save/slot", "old")
        lua = 'show(save.read("slot"))\nshow(save.write("slot", "new"))\nshow(save.write("other/x", "new"))'
        if os.geteuid() == 0:
            setpriv = shutil.which("setpriv")
            if setpriv is None:
                self.skipTest("no setpriv to run the launcher as another user")
            # Another user, who may read the application and its saves but not write them.
            for path in (self.app.path, self.app.data_home):
                os.chmod(path, 0o755)
            self.app.folder_app({"bootstrap.json": config(save={"identity": "Locked", "portable": True}),
                                 "main.lua": SHOW + lua})
            environment = dict(os.environ, XDG_DATA_HOME=self.app.data_home, HOME=self.app.data_home)
            completed = subprocess.run([setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                        e2e.LAUNCHER], cwd=self.app.path, env=environment, capture_output=True,
                                       timeout=120, check=False)
            run = e2e.Run(completed)
        else:
            os.chmod(self.app.join("save"), 0o555)
            self.addCleanup(os.chmod, self.app.join("save"), 0o755)
            run = self.launch(lua, save={"identity": "Locked", "portable": True})
        self.expect(run, ["old", "nil\tfailed to write save 'slot': Permission denied",
                          "nil\tfailed to write save 'other/x': Permission denied"])
        with open(self.app.join("save", "slot")) as f:
            self.assertEqual(f.read(), "old")

    def test_a_full_and_a_read_only_file_system(self):
        if e2e.WINDOWS or os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs Linux and root")
        folder = self.app.join("save")
        os.makedirs(folder)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", folder],
                                 capture_output=True, check=False)
        if mounted.returncode != 0:
            self.skipTest("cannot mount here: " + mounted.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["umount", "-l", folder], check=False)
        run = self.launch("""
show(save.write("slot", "old"))
show(save.write("slot", string.rep("x", 512 * 1024)))
show(save.read("slot"), #save.list())
""", save={"identity": "Full", "portable": True})
        self.expect(run, ["true", "nil\tfailed to write save 'slot': No space left on device", "old\t1"])
        self.assertEqual(os.listdir(folder), ["slot"])
        subprocess.run(["mount", "-o", "remount,ro", folder], check=True)
        run = self.launch('show(save.write("slot", "new"))\nshow(save.read("slot"))',
                          save={"identity": "Full", "portable": True})
        self.expect(run, ["nil\tfailed to write save 'slot': Read-only file system", "old"])


if __name__ == "__main__":
    e2e.main()
