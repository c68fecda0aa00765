"""zr-pack release with the built programs as the runtime of the platform
they were built for: what each archive holds, the game it holds running
from another working directory, the refusals made before anything is
written, and the same bytes every time (also through --folders and
--from-folders). Under wine, Windows itself must find the game's icon.
    release_test.py <e2e options> --pack ZR_PACK [--icon-probe ICON_PROBE.EXE]"""
import os
import re
import shutil
import struct
import subprocess
import tarfile
import zipfile
import zlib

import e2e_support as e2e

ICON_PROBE = None


def png(width, height):
    """A real PNG image, an opaque gradient."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"".join(bytes([255, x % 256, y % 256, 255]) for x in range(width)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


GAME = {
    "bootstrap.json": e2e.config(runtime={"failure_dialog": False}),
    "main.lua": "local words = require('lib.words')\nprint(words.greeting .. ' from ' .. LAUNCHER_ASSETS_SOURCE)\n",
    "lib/words.lua": "\ufeff#!/usr/bin/env lua\nreturn {greeting = 'hello'}\n",
}


class Release(e2e.AppTestCase):

    def setUp(self):
        super().setUp()
        if not e2e.PACK:
            self.skipTest("no zr-pack given")
        self.platform = "windows-x86_64" if e2e.WINDOWS else "linux-x86_64"
        self.runtimes = self.make_runtimes()
        self.source = self.app.join("game")
        for name, data in GAME.items():
            self.app.write(os.path.join("game", name), data)
        self.icon = self.app.write("icon.png", png(48, 48))

    def make_runtimes(self):
        """runtimes/<platform>/ from the build's own programs."""
        folder = self.app.join("runtimes", self.platform)
        os.makedirs(os.path.join(folder, "LICENSES"))
        bin_dir = os.path.dirname(e2e.LAUNCHER)
        with open(os.path.join(folder, "LICENSES", "lua.txt"), "w") as f:
            f.write("Lua's licence\n")
        if e2e.WINDOWS:
            for name in ("corvane.dll", "lua54.dll"):
                shutil.copy(os.path.join(bin_dir, name), folder)
            shutil.copy(e2e.LAUNCHER, os.path.join(folder, "zr-launcher.exe"))
        else:
            shutil.copy(e2e.LAUNCHER, os.path.join(folder, "zr-launcher"))
            shutil.copy(e2e.ENGINE, os.path.join(folder, "libcorvane.so"))
            window = os.path.join(bin_dir, "zr", "window.so")
            if os.path.exists(window):
                os.makedirs(os.path.join(folder, "zr"))
                shutil.copy(window, os.path.join(folder, "zr"))
        return self.app.join("runtimes")

    def release(self, *options, source=None, out="dist"):
        arguments = ["release", "--runtimes", self.runtimes, "--platform", self.platform, "--out", self.app.join(out),
                     *options]
        if source != "":
            arguments.append(source or self.source)
        completed = subprocess.run(e2e.program(e2e.PACK, *arguments), cwd=self.app.path, capture_output=True,
                                   timeout=300)
        return (completed.returncode, e2e.unix_paths(completed.stdout.decode("utf-8", "replace")),
                e2e.unix_paths(completed.stderr.decode("utf-8", "replace")))

    def archive_path(self, slug="my-game", version="1.2.0", out="dist"):
        suffix = ".zip" if e2e.WINDOWS else ".tar.gz"
        return self.app.join(out, f"{slug}-{version}-{self.platform}{suffix}")

    def unpack(self, archive, into):
        os.makedirs(into)
        if archive.endswith(".zip"):
            with zipfile.ZipFile(archive) as z:
                z.extractall(into)
                return sorted(i.filename for i in z.infolist())
        with tarfile.open(archive) as t:
            t.extractall(into)
            return sorted(m.name + ("/" if m.isdir() else "") for m in t.getmembers())

    def test_the_archive_holds_the_game_and_it_runs_from_anywhere(self):
        status, out, err = self.release("--name", "My Game", "--version", "1.2.0", "--icon", self.icon,
                                        "--company", "Example Games", "--copyright", "(c) 2027 Example Games")
        self.assertEqual((status, err), (0, ""))
        archive = self.archive_path()
        self.assertRegex(out, r"^zr-pack: wrote .*my-game-1\.2\.0-" + self.platform + r"\.(zip|tar\.gz): \d+ files, [\d,]+ bytes\n$")
        names = self.unpack(archive, self.app.join("player"))
        if e2e.WINDOWS:
            self.assertEqual(names, ["my-game/LICENSES/lua.txt", "my-game/My Game.exe", "my-game/corvane.dll",
                                     "my-game/lua54.dll"])
            game = self.app.join("player", "my-game", "My Game.exe")
        else:
            expected = ["my-game/", "my-game/LICENSES/", "my-game/LICENSES/lua.txt", "my-game/README.txt",
                        "my-game/libcorvane.so", "my-game/my-game", "my-game/my-game.desktop", "my-game/my-game.png"]
            if os.path.exists(os.path.join(self.runtimes, self.platform, "zr")):
                expected += ["my-game/zr/", "my-game/zr/window.so"]
            self.assertEqual(names, sorted(expected))
            game = self.app.join("player", "my-game", "my-game")
            with tarfile.open(archive) as t:
                modes = {m.name: (m.mode, m.mtime, m.uid, m.gid) for m in t.getmembers()}
            self.assertEqual(modes["my-game/my-game"], (0o755, 315532800, 0, 0))
            self.assertEqual(modes["my-game/README.txt"][0], 0o644)
            with open(self.app.join("player", "my-game", "my-game.desktop")) as f:
                self.assertIn("Name=My Game\n", f.read())
            with open(self.app.join("player", "my-game", "my-game.png"), "rb") as f, open(self.icon, "rb") as icon:
                self.assertEqual(f.read(), icon.read())
        # Started as a shortcut starts it: the working directory is elsewhere.
        elsewhere = self.app.join("elsewhere")
        os.makedirs(elsewhere)
        run = subprocess.run(e2e.program(game), cwd=elsewhere, capture_output=True, timeout=120,
                             env=dict(os.environ, XDG_DATA_HOME=self.app.join("xdg"), HOME=self.app.join("home")))
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(e2e.unix_paths(run.stdout.decode()).splitlines(), ["hello from zip"])
        if e2e.WINDOWS and shutil.which("wrestool"):
            # The real launcher's image, as icoutils reads it: the icon byte for byte, the version, the manifest kept.
            listed = subprocess.run(["wrestool", "-l", game], capture_output=True, text=True).stdout
            self.assertEqual([line.split(" [")[0] for line in listed.splitlines()],
                             ["--type=3 --name=1 --language=1033", "--type=14 --name='GLFW_ICON' --language=1033",
                              "--type=16 --name=1 --language=1033", "--type=24 --name=1 --language=1033"])
            with open(self.icon, "rb") as f:
                self.assertEqual(subprocess.run(["wrestool", "-x", "--raw", "--type=3", game],
                                                capture_output=True).stdout, f.read())
            version = subprocess.run(["wrestool", "-x", "--raw", "--type=16", game], capture_output=True).stdout
            text = version.decode("utf-16-le", "replace")
            for key, value in (("ProductName", "My Game"), ("FileVersion", "1.2.0"), ("CompanyName", "Example Games"),
                               ("LegalCopyright", "(c) 2027 Example Games"), ("OriginalFilename", "My Game.exe")):
                self.assertRegex(text, key + "\0+" + re.escape(value) + "\0")
            manifest = subprocess.run(["wrestool", "-x", "--raw", "--type=24", game], capture_output=True).stdout
            self.assertIn(b"<activeCodePage", manifest)
        if e2e.WINDOWS and ICON_PROBE:
            probe = subprocess.run(e2e.program(ICON_PROBE, game), capture_output=True, timeout=120)
            self.assertEqual(probe.stdout.decode().split(), ["icons", "1", "GLFW_ICON", "yes"])

    def test_the_same_inputs_give_the_same_bytes_also_through_folders(self):
        options = ("--name", "My Game", "--version", "1.2.0", "--icon", self.icon)
        self.assertEqual(self.release(*options)[0], 0)
        with open(self.archive_path(), "rb") as f:
            first = f.read()
        # Again from the ZIP archive of the same files, and through unpacked folders.
        self.assertEqual(self.release(*options, "--force")[0], 0)
        with open(self.archive_path(), "rb") as f:
            self.assertEqual(f.read(), first)
        self.assertEqual(self.release(*options, "--folders", out="folders")[0], 0)
        self.assertTrue(os.path.isdir(self.app.join("folders", f"my-game-1.2.0-{self.platform}", "my-game")))
        status, _, err = self.release("--from-folders", self.app.join("folders"), source="", out="packed")
        self.assertEqual((status, err), (0, ""))
        with open(self.archive_path(out="packed"), "rb") as f:
            self.assertEqual(f.read(), first)
        # Releases written inside the application's folder are not part of the next one.
        inside = os.path.join("game", "dist")
        self.assertEqual(self.release(*options, out=inside)[0], 0)
        status, _, err = self.release(*options, "--force", out=inside)
        self.assertEqual((status, err), (0, "zr-pack: left out dist/ (the releases are written there)\n"))
        with open(self.archive_path(out=inside), "rb") as f:
            self.assertEqual(f.read(), first)
        # An existing archive is kept without --force.
        status, _, err = self.release(*options)
        self.assertEqual(status, 1)
        self.assertTrue(err.endswith("' exists; --force replaces it\n"), err)

    def test_what_the_launcher_would_refuse_is_refused_before_anything_is_written(self):
        cases = [
            ({"main.lua": "print(1)"},
             "no launch configuration in '{source}': the launcher would not start it; add bootstrap.json"),
            ({"bootstrap.json": '{"entry": 7}', "main.lua": "print(1)"},
             "{source}:bootstrap.json: configuration must define a string field named 'entry' or 'script'"),
            ({"bootstrap.json": e2e.config("start.lua"), "main.lua": "print(1)"},
             "the entry script 'start.lua' that {source}:bootstrap.json names is not in '{source}'"),
            ({"bootstrap.json": e2e.config(), "main.lua": "print(1)", "lib/broken.lua": "\n\nlocal x = = 1\n"},
             "a Lua file does not compile: {source}:lib/broken.lua:3: unexpected symbol near '='"),
        ]
        for number, (files, message) in enumerate(cases):
            with self.subTest(message):
                source = self.app.join(f"bad{number}")
                for name, data in files.items():
                    self.app.write(os.path.join(f"bad{number}", name), data)
                status, out, err = self.release("--name", "Bad", source=source, out=f"out{number}")
                self.assertEqual(status, 1, err)
                shown = source
                self.assertEqual(err.splitlines(), [
                    "zr-pack: " + message.format(source=shown),
                    f"zr-pack: nothing written: the launcher would not start '{shown}'"])
                self.assertFalse(os.path.exists(self.app.join(f"out{number}")))
                # fuse lets work in progress through, with the same words as a warning.
                fused = self.app.join(f"fused{number}" + (".exe" if e2e.WINDOWS else ""))
                launcher = os.path.join(self.runtimes, self.platform, os.path.basename(e2e.LAUNCHER))
                completed = subprocess.run(e2e.program(e2e.PACK, "fuse", "--launcher", launcher, fused, source),
                                           capture_output=True, timeout=300)
                self.assertEqual(completed.returncode, 0)
                self.assertIn("zr-pack: warning: " + message.format(source=shown),
                              e2e.unix_paths(completed.stderr.decode()))

    def test_options_are_checked(self):
        cases = [
            (["--name", "a/b"], "--name 'a/b' must be a single folder name"),
            (["--name", "CON"], "--name 'CON' must be a single folder name"),
            (["--name", "ゲーム"], "--name 'ゲーム' leaves no file name of a-z, 0-9, '.', '_' and '-'; give --slug"),
            (["--name", "..."], "must be a single folder name"),
            (["--name", "X", "--slug", "My Game"], "--slug 'My Game' may hold only a-z, 0-9, '.', '_' and '-'"),
            (["--name", "X", "--slug", ".."], "--slug '..' may hold only"),
            (["--name", "X", "--version", "1.2.3.4.5"], "--version '1.2.3.4.5' must be N, N.N, N.N.N or N.N.N.N"),
            (["--name", "X", "--version", "1.65536"], "--version '1.65536' must be"),
            (["--name", "X", "--version", "1.0-"], "--version '1.0-' must be"),
            (["--name", "X", "--icon", "big.png"], "the icon 'big.png' is 300x200 pixels; at most 256x256 is taken"),
            (["--name", "X", "--icon", "main.lua"], "the icon 'main.lua' is not a PNG image: it is of an unknown kind"),
        ]
        if not e2e.WINDOWS:  # the Linux game lies beside the files it needs
            cases.append((["--name", "X", "--slug", "zr"], "the slug 'zr' names a file the game needs beside it"))
            cases.append((["--name", "X", "--slug", "libcorvane.so"], "the slug 'libcorvane.so' names a file"))
        self.app.write("big.png", png(300, 200))
        self.app.write("main.lua", "print(1)")
        for options, message in cases:
            with self.subTest(options):
                status, _, err = self.release(*options, out="never")
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(self.app.join("never")))
        # Accepted forms: a four-part version with a suffix, a slug taken from the name.
        status, out, err = self.release("--name", "Space Game 2", "--version", "1.0.0.7-rc.1")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("space-game-2-1.0.0.7-rc.1-" + self.platform, out)


if __name__ == "__main__":
    ICON_PROBE = e2e.take_option("--icon-probe")
    e2e.main()
