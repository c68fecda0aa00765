"""What an application sees of its own data and of what went wrong: require's
messages and search paths, the zr.assets module from a folder, a ZIP and a
Legacy archive, and the failure lines with their reasons and hints."""
import os
import shutil
import struct
import subprocess
import unittest
import zipfile

import e2e_support as e2e
from e2e_support import config

LUA = shutil.which("lua5.4")
SOURCES = ["folder", "zip", "legacy"]


def build(app, kind, files):
    """The application in `kind` of source; returns the path shown for its assets."""
    if kind == "folder":
        return app.folder_app(files)
    if kind == "zip":
        return app.zip_app(files)
    return app.legacy_app(files)


def damage_zip_entry(path, name):
    """Flips the first payload byte of the stored entry `name`, so its CRC-32 fails."""
    with zipfile.ZipFile(path) as archive:
        offset = archive.getinfo(name).header_offset
    with open(path, "r+b") as f:
        f.seek(offset + 26)
        name_length, extra_length = struct.unpack("<HH", f.read(4))
        f.seek(offset + 30 + name_length + extra_length)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0x5A]))


def zip_with(path, entries):
    """A ZIP of (name, data, method) in that order; names are stored exactly as given."""
    with zipfile.ZipFile(path, "w") as archive:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = method
            archive.writestr(info, data)
    return path


# Runs on a file object opened by `open` and logs what each read, seek and
# close gives, so the same log from io.open and zr.assets.open shows that
# code written for one works with the other.
EXERCISE = r"""
local function exercise(open, name)
  local out = {}
  local function log(...)
    local t = table.pack(...)
    for i = 1, t.n do t[i] = string.format("%q", t[i]) end
    out[#out + 1] = table.concat(t, "|")
  end
  local function failed(ok, message)
    log(ok, (tostring(message):match("invalid format") or tostring(message):match("closed file") or message))
  end
  local f = assert(open(name))
  log(f:read("l", "L", 3, 0))
  log(f:read("n", "n"))
  log(f:read("*l", "a"))
  log(f:read("a", 0, "l", 1, "n"))
  log(f:seek("set", 2), f:read(2), f:seek(), f:seek("end"), f:seek("cur", -3), f:read("a"))
  log(f:seek("set", -1))
  log(f:seek("end", 5), f:read(1), f:read(0), f:read("a"))
  log(f:seek("set"), f:read(0), f:read("L"), f:read("n"), f:read(100), f:read())
  f:seek("set")
  for a, b in f:lines("L", 2) do log("lines", a, b) end
  f:seek("set")
  for n in f:lines("n") do log("number", n) end
  f:seek("set")
  for a, b, c in f:lines(1, "n", "l") do log("mixed", a, b, c) end
  failed(pcall(f.read, f, "x"))
  log(pcall(f:lines("x")))
  log(f:close())
  failed(pcall(f.read, f))
  failed(pcall(f.seek, f))
  failed(pcall(f.close, f))
  for line in assert(open(name)):lines() do log("line", line) end
  do
    local scoped <close> = assert(open(name))
    log("scoped", scoped:read("a"))
  end
  return table.concat(out, "\n")
end
"""

# Reads big.bin in 64 KiB pieces; prints how much it read and by how many
# KiB the process's peak resident size grew meanwhile.
STREAM_SCRIPT = r"""
local function status(field)
  for line in io.lines("/proc/self/status") do
    local value = line:match("^" .. field .. ":%s*(%d+)")
    if value then return tonumber(value) end
  end
end
local before = status("VmHWM")
local f = assert(require("zr.assets").open("big.bin"))
local total = 0
for piece in f:lines(65536) do total = total + #piece end
f:close()
print(total, status("VmHWM") - before)
"""

FILE_CONTENTS = {
    "text.txt": "alpha\nbeta\r\n  42 -7.5e1 0x1F .5 1e\nnot a number\nlast",
    "empty.txt": "",
    "numbers.txt": "12 13\n\n\n0x10p1  -0 3.25\n9999999999999999999999\n",
    "binary.bin": b"\0\1\2\n\xff\n",
    "long.txt": "7" * 250 + "\n",
}

MODULE_SCRIPT = r"""
local assets = require("zr.assets")
local function show(...)
  local t = table.pack(...)
  for i = 1, t.n do t[i] = tostring(t[i]) end
  print(table.concat(t, "|"))
end
show(assets == require("zr.assets"), package.loaded["zr.assets"] == assets)
show(assets.read("notes.txt"))
show(assets.read("sub\\deep.txt"))
show(assets.read("./sub/../notes.txt"))
show(assets.read("missing.txt"))
show(assets.read("../outside.txt"))
show(assets.read("/etc/hostname"))
show(assets.read("c:/x"))
show(assets.read("a\0b"))
local ok, message = pcall(assets.read, {})
show(ok, message:find("bad argument #1", 1, true) ~= nil, message:find("string expected, got table", 1, true) ~= nil)
show(assets.exists("notes.txt"), assets.exists("sub"), assets.exists("missing.txt"), assets.exists("../outside.txt"))
show(assets.size("notes.txt"), assets.size("sub/deep.txt"))
show(assets.size("missing.txt"))
show(table.concat(assets.list(), ","))
show(table.concat(assets.list(""), ",") == table.concat(assets.list(), ","))
show(table.concat(assets.list("sub"), ","), table.concat(assets.list("sub\\"), ","))
show(assets.list("nope"))
show(assets.list("notes.txt"))
show(assets.list("../x"))
for line in assets.lines("notes.txt") do show("line", line) end
for a, b in assets.lines("notes.txt", 3, "l") do show("formats", a, b) end
show(select("#", assets.lines("notes.txt")))
show(pcall(assets.lines, "missing.txt"))
show(assets.open("missing.txt"))
ok, message = pcall(assets.open, "notes.txt", "w")
show(ok, message:find("invalid mode", 1, true) ~= nil)
show(tostring(assets.open("notes.txt")):match("^asset file %("))
show(assets.load("mod.lua")("x"))
show(debug.getinfo(assets.load("sub/deep.lua"), "S").source)
show(assets.load("broken.lua"))
show(assets.load("mod.lua", "b"))
local env = {}
assets.load("setter.lua", "t", env)()
show(env.value, rawget(_G, "value"))
show(assets.load("shebang.lua")(), assets.load("marked.lua")())
show(assets.load("missing.lua"))
show(assets.dofile("mod.lua", "a", "b"))
show(pcall(assets.dofile, "missing.lua"))
show(pcall(assets.dofile, "raises.lua"))
"""

MODULE_FILES = {
    "bootstrap.json": config(),
    "main.lua": MODULE_SCRIPT,
    "notes.txt": "one\ntwo\nthree",
    "sub/deep.txt": "deep",
    "sub/deep.lua": "return 1",
    "mod.lua": "return 'mod', ...",
    "broken.lua": "return +",
    "setter.lua": "value = 'set'",
    "shebang.lua": "#!/usr/bin/env lua\nreturn debug.getinfo(1, 'l').currentline",
    "marked.lua": "\ufeffreturn 'marked'",
    "raises.lua": "error('boom')",
}

MODULE_OUTPUT = [
    "true|true",
    "one\ntwo\nthree",
    "deep",
    "one\ntwo\nthree",
    "nil|asset not found: missing.txt",
    "nil|invalid asset name: ../outside.txt",
    "nil|invalid asset name: /etc/hostname",
    "nil|invalid asset name: c:/x",
    "nil|invalid asset name: a\0b",
    "false|true|true",
    "true|false|false|false",
    "13|4",
    "nil|asset not found: missing.txt",
    "bootstrap.json,broken.lua,main.lua,marked.lua,mod.lua,notes.txt,raises.lua,setter.lua,shebang.lua,sub/",
    "true",
    "deep.lua,deep.txt|deep.lua,deep.txt",
    "nil|asset not found: nope",
    "nil|asset not found: notes.txt",
    "nil|invalid asset name: ../x",
    "line|one",
    "line|two",
    "line|three",
    "formats|one|",
    "formats|two|",
    "formats|thr|ee",
    "4",
    "false|asset not found: missing.txt",
    "nil|asset not found: missing.txt",
    "false|true",
    "asset file (",
    "mod|x",
    "@sub/deep.lua",
    "nil|broken.lua:1: unexpected symbol near '+'",
    "nil|attempt to load a text chunk (mode is 'b')",
    "set|nil",
    "2|marked",
    "nil|asset not found: missing.lua",
    "mod|a|b",
    "false|asset not found: missing.lua",
    "false|raises.lua:1: boom",
]


class Modules(e2e.AppTestCase):

    @unittest.skipUnless(LUA, "lua5.4 is not installed")
    def test_missing_module_message_is_lua_s_own_plus_one_line(self):
        probe = ("local ok, message = pcall(require, 'missing.mod') "
                 "io.write(package.path, '\\0', package.cpath, '\\0', message)")
        for kind in SOURCES:
            with self.subTest(kind):
                app = self.new_app()
                build(app, kind, {"bootstrap.json": config(), "main.lua": probe})
                run = app.run()
                self.assertEqual((run.status, run.stderr), (0, ""))
                path, cpath, message = run.stdout.split("\0")
                # The stock interpreter with the same paths, from the same folder.
                reference = subprocess.run(
                    [LUA, "-E", "-", path, cpath], cwd=app.path, capture_output=True, check=True,
                    input=b"package.path, package.cpath = arg[1], arg[2] "
                          b"io.write(select(2, pcall(require, 'missing.mod')))").stdout.decode()
                preload = "\n\tno field package.preload['missing.mod']"
                self.assertIn(preload, reference)
                if e2e.WINDOWS:  # Lua's directory separator there
                    reference = reference.replace("missing/mod", "missing\\mod")
                self.assertEqual(message, reference.replace(preload, preload + "\n\tno asset module 'missing.mod'"))

    def test_search_paths_name_only_the_launcher_s_folders(self):
        exe = os.path.dirname(os.path.realpath(e2e.LAUNCHER))
        self.app.folder_app({"bootstrap.json": config(), "main.lua": "io.write(package.path, '\\n', package.cpath)"})
        run = self.app.run()
        self.assertEqual((run.status, run.stderr), (0, ""))
        data = self.app.join("data")
        native = "dll" if e2e.WINDOWS else "so"  # native Lua modules
        self.assertEqual(run.stdout.split("\n"), [
            f"{exe}/?.lua;{exe}/?/init.lua;{exe}/corvane/?.lua;{exe}/corvane/?/init.lua;"
            f"{data}/?.lua;{data}/?/init.lua;{exe}/lua/?.lua;{exe}/lua/?/init.lua;./?.lua;./?/init.lua",
            f"{exe}/?.{native};{exe}/loadall.{native};./?.{native}",
        ])

    def test_a_bundled_module_that_cannot_load_raises(self):
        script = "print(select(2, pcall(require, 'broken')))"
        for kind in SOURCES:
            with self.subTest(kind):
                app = self.new_app()
                build(app, kind, {"bootstrap.json": config(), "main.lua": script, "broken.lua": "return +"})
                app.write("broken.lua", "return 'a stray copy on ./?.lua'")
                run = app.run()
                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertEqual(run.lines(), ["error loading module 'broken' from asset 'broken.lua':",
                                               "\tbroken.lua:1: unexpected symbol near '+'"])
        app = self.new_app()
        zip_with(app.join("data.zip"), [("bootstrap.json", config(), zipfile.ZIP_STORED),
                                        ("main.lua", "print(select(2, pcall(require, 'bad')))", zipfile.ZIP_STORED),
                                        ("bad.lua", "return 'intact'", zipfile.ZIP_STORED)])
        damage_zip_entry(app.join("data.zip"), "bad.lua")
        run = app.run()
        self.assertEqual(run.lines(), ["error loading module 'bad' from asset 'bad.lua':", "\tCRC-32 check failed"])


class AssetsModule(e2e.AppTestCase):

    def test_every_function_the_same_from_each_source(self):
        for kind in SOURCES:
            with self.subTest(kind):
                app = self.new_app()
                build(app, kind, MODULE_FILES)
                app.write("outside.txt", "must stay unreachable")
                run = app.run()
                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertEqual(run.stdout, "\n".join(MODULE_OUTPUT) + "\n")

    def test_an_opened_asset_is_read_as_it_goes(self):
        if e2e.WINDOWS or e2e.sanitized(e2e.LAUNCHER):
            self.skipTest("the peak is read from /proc, and a sanitizer's quarantine keeps what Lua frees")
        for kind, size, method in [("folder", 256 << 20, None), ("ZIP stored", 64 << 20, zipfile.ZIP_STORED),
                                   ("ZIP deflate", 64 << 20, zipfile.ZIP_DEFLATED)]:
            with self.subTest(kind):
                app = self.new_app()
                if method is None:
                    app.folder_app({"bootstrap.json": config(), "main.lua": STREAM_SCRIPT})
                    with open(app.join("data", "big.bin"), "wb") as f:
                        f.truncate(size)  # sparse: nothing to write
                else:
                    zip_with(app.join("data.zip"), [("bootstrap.json", config(), method),
                                                    ("main.lua", STREAM_SCRIPT, method),
                                                    ("big.bin", bytes(size), method)])
                run = app.run()
                self.assertEqual((run.status, run.stderr), (0, ""))
                total, grown = run.lines()[0].split("\t")
                self.assertEqual(int(total), size)
                self.assertLess(int(grown), 16 << 10, "the peak grew by this many KiB")

    @unittest.skipUnless(LUA, "lua5.4 is not installed")
    def test_file_objects_read_as_io_files_do(self):
        names = sorted(FILE_CONTENTS)
        driver = EXERCISE + "for _, name in ipairs({...}) do io.write(exercise(OPEN, name), '\\n--\\n') end"
        on_disk = self.new_app()
        for name, data in FILE_CONTENTS.items():
            on_disk.write(name, data)
        reference = subprocess.run([LUA, "-E", "-", *names], cwd=on_disk.path, capture_output=True, check=True,
                                   input=driver.replace("OPEN", "io.open").encode()).stdout.decode("utf-8", "replace")
        self.assertIn("lines", reference)
        listed = ", ".join(f"'{name}'" for name in names)
        script = driver.replace("OPEN", "require('zr.assets').open").replace("{...}", "{" + listed + "}")
        for kind in SOURCES:
            with self.subTest(kind):
                app = self.new_app()
                build(app, kind, dict(FILE_CONTENTS, **{"bootstrap.json": config(), "main.lua": script}))
                run = app.run()
                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertEqual(run.stdout, reference)

    def test_names_are_found_under_the_archive_root(self):
        self.app.zip_app({"data/launcher.json": config(),
                          "data/main.lua": "local a = require('zr.assets') "
                                           "print(a.read('notes.txt'), table.concat(a.list(), ','), "
                                           "a.exists('data/notes.txt'))",
                          "data/notes.txt": "under the root", "other.txt": ""})
        run = self.app.run()
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(run.lines(), ["under the root\tlauncher.json,main.lua,notes.txt\ttrue"])

    def test_an_asset_that_cannot_be_read_says_why(self):
        zip_with(self.app.join("data.zip"), [
            ("bootstrap.json", config(), zipfile.ZIP_STORED),
            ("main.lua", "local a = require('zr.assets') print(a.read('bad.txt')) print(a.size('bad.txt')) "
                         "print(a.open('bad.txt'):read('a')) print(a.load('bad.txt')) print(pcall(a.dofile, 'bad.txt'))",
             zipfile.ZIP_STORED),
            ("bad.txt", "return 'intact'", zipfile.ZIP_STORED)])
        damage_zip_entry(self.app.join("data.zip"), "bad.txt")
        run = self.app.run()
        self.assertEqual((run.status, run.stderr), (0, ""))
        failure = "failed to read asset 'bad.txt': CRC-32 check failed"
        # The size comes from the directory, which reads nothing; a file opens,
        # and its read that reaches the damaged end fails.
        self.assertEqual(run.lines(), [f"nil\t{failure}", "15"] + [f"nil\t{failure}"] * 2 + [f"false\t{failure}"])
        # The application was told; no warning says it again.
        self.assertEqual([line for line in run.stdout.splitlines() if line.startswith("(")], [])


class FailureLines(e2e.AppTestCase):

    def test_data_sources_that_exist_but_cannot_be_mounted(self):
        cases = [
            ("unknown format", {"data.zip": b"Rar!\x1a\x07"}, [], [],
             "data.zip: unsupported archive format\n"),
            ("damaged ZIP", {"data.gsa": b"PK\x03\x04" + b"\0" * 40}, [], [],
             "data.gsa: failed finding central directory\n"),
            ("not regular files", {"data.nac": b"DRAN\x01"}, ["data.zip"], ["data.gsa"],
             "data.zip: not a regular file; data.gsa: not a regular file; "
             "data.nac: truncated enhanced archive header\n"),
        ]
        if e2e.WINDOWS:  # no named pipes there
            cases[-1] = ("not regular files", {"data.nac": b"DRAN\x01"}, ["data.zip"], [],
                         "data.zip: not a regular file; data.nac: truncated enhanced archive header\n")
        for name, files, folders, pipes, expected in cases:
            with self.subTest(name):
                app = self.new_app()
                for relative, data in files.items():
                    app.write(relative, data)
                for folder in folders:
                    os.mkdir(app.join(folder))
                for pipe in pipes:
                    os.mkfifo(app.join(pipe))
                run = app.run()
                self.assertOneFailureLine(
                    run, "launcher: no usable data source in current working directory: " + expected)

    def test_something_found_but_unreadable_names_its_cause(self):
        app = self.new_app()
        package = zip_with(app.join("data.zip"), [("bootstrap.json", config(), zipfile.ZIP_STORED)])
        damage_zip_entry(package, "bootstrap.json")
        self.assertOneFailureLine(
            app.run(), f"launcher: failed to read configuration file: {package}:bootstrap.json: CRC-32 check failed\n")

        app = self.new_app()
        package = zip_with(app.join("data.zip"), [("bootstrap.json", config(), zipfile.ZIP_STORED),
                                                   ("main.lua", "print(1)", zipfile.ZIP_BZIP2)])
        self.assertOneFailureLine(
            app.run(), f"launcher: failed to read entry script: {package}:main.lua: unsupported method\n")

    def test_hints_name_the_fix(self):
        packed_folder = {"myapp/bootstrap.json": config(), "myapp/main.lua": ""}
        self.app.zip_app(packed_folder)
        self.assertOneFailureLine(self.app.run(), (
            "launcher: asset not found: bootstrap.json, launcher.json, data/bootstrap.json, or data/launcher.json; "
            "found 'myapp/bootstrap.json': the archive holds the application inside the folder 'myapp/'; "
            "pack the folder's contents instead\n"))

        # bsdtar given "." stores every name under "./", the configuration's too.
        if shutil.which("bsdtar"):
            app = self.new_app()
            app.write("src/bootstrap.json", config())
            app.write("src/main.lua", "")
            subprocess.run(["bsdtar", "-c", "--format", "zip", "-f", app.join("data.zip"), "."],
                           cwd=app.join("src"), check=True)
            shutil.rmtree(app.join("src"))
            self.assertOneFailureLine(app.run(), (
                "launcher: asset not found: bootstrap.json, launcher.json, data/bootstrap.json, or data/launcher.json "
                "(the archive stores it as './bootstrap.json', which cannot be found; repack it with zr-pack)\n"))

        for kind in SOURCES:
            if kind == "folder" and e2e.WINDOWS:
                continue  # file names in a folder are case-insensitive there; in archives they are not
            with self.subTest(kind):
                app = self.new_app()
                build(app, kind, {"bootstrap.json": config("main.lua"), "Main.lua": ""})
                self.assertOneFailureLine(app.run(), (
                    "launcher: entry script not found in mounted assets: main.lua "
                    "(found 'Main.lua', which differs in letter case)\n"))

        app = self.new_app()
        zip_with(app.join("data.zip"), [
            ("bootstrap.json", config(), zipfile.ZIP_DEFLATED),
            ("main.lua", "print(select(2, pcall(require, 'lib.util'))) "
                         "print(require('zr.assets').read('levels.json')) "
                         "print(require('zr.assets').read('Notes.TXT'))", zipfile.ZIP_DEFLATED),
            ("lib\\util.lua", "return 1", zipfile.ZIP_DEFLATED),
            ("./levels.json", "{}", zipfile.ZIP_DEFLATED),
            ("notes.txt", "", zipfile.ZIP_DEFLATED)])
        run = app.run()
        self.assertEqual((run.status, run.stderr), (0, ""))
        # The hint is worked out once every searcher has failed: the last line.
        self.assertIn("\n\tno asset module 'lib.util'\n\tno file '", run.stdout)
        self.assertIn("\n\tno asset module 'lib.util' (the archive stores it as 'lib\\util.lua', which cannot be "
                      "found; repack it with zr-pack)\n", run.stdout)
        self.assertIn("nil\tasset not found: levels.json (the archive stores it as './levels.json', which cannot "
                      "be found; repack it with zr-pack)\n", run.stdout)
        self.assertIn("nil\tasset not found: Notes.TXT (found 'notes.txt', which differs in letter case)\n",
                      run.stdout)


if __name__ == "__main__":
    e2e.main()
