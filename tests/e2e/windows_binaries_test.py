"""The Windows build's programs: what they are (read from the files with
objdump -p and from their resources) and how they behave under wine where a
Windows user meets the system: names outside the code page, long paths, a
mounted archive copied over, device names, zr-pack's output rules."""
import os
import re
import struct
import subprocess
import unittest

import e2e_support as e2e

OBJDUMP = None
PACK = None
VERSION = None

# DLLs every Windows installation has.
SYSTEM = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "ws2_32.dll",
          "bcrypt.dll", "ntdll.dll", "gdi32.dll"}


def headers(path):
    return subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True, check=True).stdout


def imports(path):
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers(path))}


def subsystem(path):
    return re.search(r"Subsystem\s+\S+\s+\((.*)\)", headers(path)).group(1)


def console_launcher():
    return os.path.join(os.path.dirname(e2e.LAUNCHER), "zr-launcher-console.exe")


def resource_bytes(data):
    """The bytes of a PE file's resource tree (data directory 2), found through its section table."""
    pe, = struct.unpack_from("<I", data, 0x3C)
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    directories = optional + (96 if struct.unpack_from("<H", data, optional)[0] == 0x10B else 112)
    rva, size = struct.unpack_from("<II", data, directories + 16)
    for i in range(count):
        header = optional + optional_size + 40 * i
        address, raw_size, raw_offset = struct.unpack_from("<III", data, header + 12)
        if address <= rva < address + raw_size:
            start = raw_offset + rva - address
            return data[start:start + size]
    return b""


def version_strings(path):
    """The StringFileInfo values of a file's version resource, by key (zr-pack holds
    the key names in its code too, so only the resources are searched)."""
    with open(path, "rb") as f:
        data = resource_bytes(f.read())
    found = {}
    for key in ("FileDescription", "FileVersion", "InternalName", "OriginalFilename", "ProductName",
                "ProductVersion"):
        # key, NUL, padding to 32 bits, then the value up to its NUL.
        match = re.search(re.escape(key.encode("utf-16-le")) + rb"\x00\x00(?:\x00\x00)?((?:[^\x00].|\x00[^\x00])*?)\x00\x00",
                          data, re.DOTALL)
        if match:
            found[key] = match.group(1).decode("utf-16-le", "replace")
    return found


def pack(*arguments, cwd):
    completed = subprocess.run(e2e.program(PACK, *arguments), cwd=cwd, capture_output=True, timeout=120, check=False)
    return completed.returncode, completed.stdout.decode("utf-8", "replace"), completed.stderr.decode("utf-8", "replace")


class WindowsBinaries(unittest.TestCase):

    def test_launchers_import_only_the_system_lua_and_the_engine(self):
        for launcher in (e2e.LAUNCHER, console_launcher()):
            with self.subTest(os.path.basename(launcher)):
                found = imports(launcher)
                self.assertTrue({"lua54.dll", "corvane.dll"} <= found, found)
                self.assertEqual(found - SYSTEM - {"lua54.dll", "corvane.dll"}, set())

    def test_libraries_and_tools_need_no_runtime_dlls(self):
        lua = os.path.join(os.path.dirname(e2e.LAUNCHER), "lua54.dll")
        for path in (e2e.ENGINE, lua, PACK):
            with self.subTest(os.path.basename(path)):
                # zr-pack compiles an application's Lua files with the lua54.dll it ships beside.
                allowed = {"lua54.dll"} if path == PACK else set()
                self.assertEqual(imports(path) - SYSTEM - allowed, set())

    def test_subsystems(self):
        self.assertEqual(subsystem(e2e.LAUNCHER), "Windows GUI")
        self.assertEqual(subsystem(console_launcher()), "Windows CUI")
        self.assertEqual(subsystem(PACK), "Windows CUI")

    def test_programs_carry_the_manifest_with_the_project_version(self):
        for path in (e2e.LAUNCHER, console_launcher(), PACK):
            with self.subTest(os.path.basename(path)):
                with open(path, "rb") as f:
                    data = f.read()
                self.assertIn(b"<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">"
                              b"UTF-8</activeCodePage>", data)
                self.assertIn(b"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                              b"true</longPathAware>", data)
                self.assertIn(("version=\"%s.0\"" % VERSION).encode(), data)

    def test_our_files_carry_a_version_resource_and_lua_keeps_its_own(self):
        for path in (e2e.LAUNCHER, console_launcher(), PACK, e2e.ENGINE):
            with self.subTest(os.path.basename(path)):
                strings = version_strings(path)
                self.assertEqual(strings.get("ProductName"), "zr-launcher", strings)
                self.assertEqual(strings.get("ProductVersion"), VERSION, strings)
                self.assertEqual(strings.get("FileVersion"), VERSION, strings)
                self.assertEqual(strings.get("OriginalFilename"), os.path.basename(path), strings)
                self.assertTrue(strings.get("FileDescription"), strings)
        lua = os.path.join(os.path.dirname(e2e.LAUNCHER), "lua54.dll")
        self.assertNotEqual(version_strings(lua).get("ProductName"), "zr-launcher")


class WindowsUse(e2e.AppTestCase):
    """Runs under wine, as a Windows user would."""

    def test_the_console_twin_prints_the_applications_output(self):
        self.app.folder_app({"bootstrap.json": e2e.config(), "main.lua": "print('hello from the twin')"})
        run = self.app.run(launcher=console_launcher())
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn("hello from the twin", run.lines())

    def test_the_console_twin_shows_text_in_a_console_at_code_page_437(self):
        # A console of its own (wine's, on a terminal), at the OEM code page
        # a Western system starts with; the code page is put back at exit.
        self.app.folder_app({"bootstrap.json": e2e.config(),
                             "main.lua": "print('caf\\195\\169') error('na\\195\\175ve')"})
        twin = e2e.native(console_launcher()).replace("/", "\\")
        _, written = e2e.on_a_terminal(e2e.program("cmd", "/c", f"chcp & {twin} & chcp"), self.app.path)
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", written).decode("utf-8", "replace").replace("\r", "")
        lines = [line.strip() for line in text.split("\n") if line.strip()]
        self.assertEqual(lines[0], "Active code page: 437")
        self.assertEqual(lines[1], "café")
        self.assertTrue(lines[2].startswith("launcher: ") and lines[2].endswith(": naïve"), lines[2])
        self.assertEqual(lines[-1], "Active code page: 437")

    SCRIPTS = (("日本", "日本.zip"), ("€", "€.zip"), ("é", "café.zip"))

    def test_zr_pack_takes_archive_names_in_any_script(self):
        self.app.write(os.path.join("src", "bootstrap.json"), e2e.config())
        self.app.write(os.path.join("src", "main.lua"), "print('packed')")
        for folder, archive in self.SCRIPTS:
            with self.subTest(archive):
                for command in (("create", "--format", "zip", archive, "src"), ("list", archive),
                                ("verify", archive)):
                    status, out, err = pack(*command, cwd=self.app.path)
                    self.assertEqual(status, 0, err)
                self.assertIn(archive, os.listdir(self.app.path))
                status, out, err = pack("list", archive, cwd=self.app.path)
                self.assertIn("main.lua", out)

    def test_zr_pack_packs_folders_named_in_any_script(self):
        for folder, archive in self.SCRIPTS:
            with self.subTest(folder):
                app = self.new_app()
                app.write(os.path.join(folder, "data", "bootstrap.json"), e2e.config())
                app.write(os.path.join(folder, "data", "main.lua"), "print('packed " + folder + "')")
                status, out, err = pack("create", "--format", "zip", "data.zip", folder + "/data", cwd=app.path)
                self.assertEqual(status, 0, err)
                run = app.run()
                self.assertEqual(run.status, 0, run.stderr)
                self.assertIn("packed " + folder, run.lines())

    DEEP = os.path.join(*(["d" * 30] * 10))  # 310 characters below the application's folder

    def deep_tree(self, folder):
        self.app.write(os.path.join(folder, "bootstrap.json"), e2e.config())
        self.app.write(os.path.join(folder, "main.lua"), "print((require('" + self.DEEP.replace(os.sep, ".") + ".m')))")
        self.app.write(os.path.join(folder, self.DEEP, "m.lua"), "return 'deep module'")

    def test_an_application_deeper_than_260_characters_runs(self):
        self.deep_tree("data")
        run = self.app.run()
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn("deep module", run.lines())

    def test_a_tree_deeper_than_260_characters_is_packed_and_runs(self):
        self.deep_tree("tree")
        status, out, err = pack("create", "--format", "zip", "data.zip", "tree", cwd=self.app.path)
        self.assertEqual(status, 0, err)
        run = self.app.run()
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn("deep module", run.lines())

    def test_a_launcher_at_a_400_character_path_starts(self):
        folder = self.app.join(*(["p" * 49] * 8))
        launcher = e2e.copy_launcher(folder, launcher=console_launcher())
        self.assertGreater(len(e2e.native(launcher)), 400)
        self.app.folder_app({"bootstrap.json": e2e.config(), "main.lua": "print('started')"})
        run = self.app.run(launcher=launcher)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn("started", run.lines())

    def test_a_copy_over_the_mounted_archive_is_refused_and_the_application_runs_on(self):
        self.app.zip_app({"bootstrap.json": e2e.config(), "later.lua": "return 'from the first archive'",
                          "main.lua": "print(os.execute('copy /y v2.zip data.zip >nul 2>nul') and 'copied' or "
                                      "'refused')\nprint((require('later')))"})
        e2e.zip_bytes_path(self.app.join("v2.zip"), {"bootstrap.json": e2e.config(), "main.lua": "print('v2')"})
        with open(self.app.join("data.zip"), "rb") as f:
            before = f.read()
        run = self.app.run(launcher=console_launcher())
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.lines(), ["refused", "from the first archive"])
        with open(self.app.join("data.zip"), "rb") as f:
            self.assertEqual(f.read(), before)

    def test_device_names_are_never_opened_from_a_folder(self):
        self.app.folder_app({"bootstrap.json": e2e.config(), "main.lua":
                             "for _, name in ipairs({'aux', 'com1', 'nul.x'}) do\n"
                             "  local ok, message = pcall(require, name)\n"
                             "  print(name, ok, message:find('no file', 1, true) ~= nil)\n"
                             "end\n"
                             "local name = os.tmpname()\n"
                             "print(name:find('^%a:\\\\') ~= nil, select(2, name:find('[/\\\\]', 4)) ~= nil)\n"
                             "os.remove(name)"})
        run = self.app.run(launcher=console_launcher())
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.lines()[:3], ["aux\tfalse\ttrue", "com1\tfalse\ttrue", "nul.x\tfalse\ttrue"])
        # os.tmpname names a file in a folder, not in a drive's root.
        self.assertEqual(run.lines()[3], "true\ttrue")

    def test_a_game_in_a_folder_named_like_a_device_runs_and_its_device_names_stay_closed(self):
        # Con.Quest is CON with an extension, yet only names inside the data are devices.
        game = self.app.join("Games", "Con.Quest")
        launcher = e2e.copy_launcher(game, launcher=console_launcher())
        for name, data in {"bootstrap.json": e2e.config(), "aux.lua": "return 'a file'", "main.lua":
                           "local assets = require('zr.assets')\n"
                           "print('started', assets.read('aux.lua'), assets.exists('aux.lua'))\n"
                           "local names = assets.list('')\n"
                           "table.sort(names)\n"
                           "print(table.concat(names, ' '))"}.items():
            self.app.write(os.path.join("Games", "Con.Quest", "data", name), data)
        run = self.app.run(launcher=launcher)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.lines()[-2:], ["started\tnil\tfalse", "bootstrap.json main.lua"])

    def test_zr_pack_refuses_device_names_by_name(self):
        self.app.write(os.path.join("src", "main.lua"), "print(1)")
        self.app.write(os.path.join("src", "aux.lua"), "x")
        self.app.write(os.path.join("src", "lib", "CON.txt"), "x")
        status, out, err = pack("create", "--format", "zip", "data.zip", "src", cwd=self.app.path)
        err = err.replace("\r\n", "\n")  # a text stream on Windows
        self.assertEqual(status, 1, out)
        self.assertIn("zr-pack: 'aux.lua': 'aux.lua' is a device name on Windows, where no folder holds it\n", err)
        self.assertIn("zr-pack: 'lib/CON.txt': 'CON.txt' is a device name on Windows, where no folder holds it\n", err)
        self.assertFalse(os.path.exists(self.app.join("data.zip")))

    def test_zr_pack_follows_no_link_out_of_the_folder(self):
        # wine shows a link to a file as a plain file and one to a folder as a
        # reparse point: where each leads is asked of the system either way.
        self.app.write(os.path.join("src", "real", "a.lua"), "return 'a'")
        self.app.write("outside.lua", "return 'secret'")
        os.symlink(os.path.join("..", "outside.lua"), self.app.join("src", "out.lua"))
        os.symlink("..", self.app.join("src", "up"))
        os.symlink("real", self.app.join("src", "inside"))
        status, out, err = pack("create", "--format", "zip", "data.zip", "src", cwd=self.app.path)
        err = err.replace("\r\n", "\n")
        self.assertEqual(status, 1, out)
        self.assertEqual(err, "zr-pack: 'out.lua': symbolic link leads outside the folder\n"
                              "zr-pack: 'up': symbolic link leads outside the folder\n"
                              "zr-pack: nothing written: 2 problem(s) in 'src'\n")
        os.remove(self.app.join("src", "out.lua"))
        os.remove(self.app.join("src", "up"))
        status, out, err = pack("create", "--format", "zip", "data.zip", "src", cwd=self.app.path)
        self.assertEqual(status, 0, err)
        status, out, err = pack("list", "data.zip", cwd=self.app.path)
        self.assertEqual([line.split("\t")[0] for line in out.splitlines()], ["inside/a.lua", "real/a.lua"])

    def test_zr_pack_extracts_below_its_folder_only(self):
        e2e.zip_bytes_path(self.app.join("x.zip"), {"main.lua": "print(1)", "lib/deep/util.lua": "return 2",
                                                    "aux.lua": "device"})
        status, out, err = pack("extract", "x.zip", "out", cwd=self.app.path)
        err = err.replace("\r\n", "\n")
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "zr-pack: left out 'aux.lua': a device name here, which no folder can hold\n")
        with open(self.app.join("out", "lib", "deep", "util.lua")) as f:
            self.assertEqual(f.read(), "return 2")
        # A folder that is a link (a reparse point to Windows) is never written through, --force or not.
        elsewhere = self.app.join("elsewhere")
        os.makedirs(elsewhere)
        os.rename(self.app.join("out", "lib"), self.app.join("lib.moved"))
        os.symlink(elsewhere, self.app.join("out", "lib"))
        for force in ((), ("--force",)):
            with self.subTest(force=force):
                status, out, err = pack("extract", *force, "x.zip", "out", cwd=self.app.path)
                self.assertEqual(status, 1, out)
                self.assertIn("a symbolic link, which extract does not follow", err)
        self.assertEqual(os.listdir(elsewhere), [])

    def test_zr_pack_refuses_a_folder_or_a_read_only_file_as_its_output(self):
        self.app.write(os.path.join("src", "main.lua"), "print(1)")
        self.app.write(os.path.join("folder.zip", "kept.txt"), "kept")
        locked = self.app.join("locked.zip")
        status, out, err = pack("create", "--format", "zip", "locked.zip", "src", cwd=self.app.path)
        self.assertEqual(status, 0, err)
        with open(locked, "rb") as f:
            packed = f.read()
        os.chmod(locked, 0o444)  # wine's read-only attribute
        for target in ("folder.zip", "locked.zip"):
            with self.subTest(target):
                status, out, err = pack("create", "--format", "zip", "--force", target, "src", cwd=self.app.path)
                self.assertNotEqual(status, 0, out)
                self.assertTrue(err.startswith("zr-pack: "), err)
        self.assertEqual(sorted(os.listdir(self.app.path)), ["folder.zip", "locked.zip", "src"])
        self.assertEqual(os.listdir(self.app.join("folder.zip")), ["kept.txt"])
        with open(locked, "rb") as f:
            self.assertEqual(f.read(), packed)
        os.chmod(locked, 0o644)


if __name__ == "__main__":
    OBJDUMP, PACK, VERSION = (e2e.take_option(option) for option in ("--objdump", "--pack", "--version"))
    e2e.main()
