"""What the packages that scripts/package writes must hold: one top folder,
exactly the files that ship, programs without debug sections and small
enough, and a Linux package whose launcher runs an application packed with
its own zr-pack. Run by scripts/package on the archives it wrote:
    package_test.py [--linux X.tar.gz] [--windows Y.zip]"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
import zlib

ARCHIVES = {}
LAUNCHER_LIMIT = 1_500_000  # bytes, for zr-launcher and zr-launcher.exe

SDK = ["sdk/lua.h", "sdk/lualib.h", "sdk/lauxlib.h", "sdk/lua.hpp", "sdk/luaconf.h"]
COMMON_LICENCES = ["lua", "nlohmann-json", "utfcpp", "lzma-sdk", "zlib", "gcc-runtime-libraries"]
EXPECTED = {
    "linux": ["zr-launcher", "libcorvane.so", "zr-pack", "README.txt"] + SDK
             + [f"LICENSES/{name}.txt" for name in COMMON_LICENCES],
    "windows": ["zr-launcher.exe", "zr-launcher-console.exe", "corvane.dll", "lua54.dll", "zr-pack.exe",
                "README.txt", "sdk/liblua54.dll.a"] + SDK
               + [f"LICENSES/{name}.txt" for name in COMMON_LICENCES + ["mingw-w64-winpthreads"]],
}
# Present together or not at all: the window module and GLFW's licence (on
# Windows GLFW is linked into the launchers); libdeflate's licence where it is linked.
OPTIONAL_GROUPS = {
    "linux": [["zr/window.so", "LICENSES/glfw.txt"], ["LICENSES/libdeflate.txt"]],
    "windows": [["LICENSES/glfw.txt"], ["LICENSES/libdeflate.txt"]],
}
# Each package carries both platforms' player-side files, for zr-pack release.
RUNTIME_LICENCES = {"linux-x86_64": COMMON_LICENCES, "windows-x86_64": COMMON_LICENCES + ["mingw-w64-winpthreads"]}
RUNTIMES = (["runtimes/linux-x86_64/zr-launcher", "runtimes/linux-x86_64/libcorvane.so",
             "runtimes/windows-x86_64/zr-launcher.exe", "runtimes/windows-x86_64/corvane.dll",
             "runtimes/windows-x86_64/lua54.dll"]
            + [f"runtimes/{platform}/LICENSES/{name}.txt" for platform, names in RUNTIME_LICENCES.items()
               for name in names])
RUNTIME_GROUPS = [["runtimes/linux-x86_64/zr/window.so", "runtimes/linux-x86_64/LICENSES/glfw.txt"],
                  ["runtimes/linux-x86_64/LICENSES/libdeflate.txt"], ["runtimes/windows-x86_64/LICENSES/glfw.txt"],
                  ["runtimes/windows-x86_64/LICENSES/libdeflate.txt"]]
for platform in EXPECTED:
    EXPECTED[platform] += RUNTIMES
    OPTIONAL_GROUPS[platform] += RUNTIME_GROUPS
PROGRAMS = {
    "linux": ["zr-launcher", "libcorvane.so", "zr-pack", "zr/window.so"],
    "windows": ["zr-launcher.exe", "zr-launcher-console.exe", "corvane.dll", "lua54.dll", "zr-pack.exe"],
}


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes([40, 120, 200, 255]) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


ICON = png(64, 64)


def elf_section_names(data):
    if data[:4] != b"\x7fELF" or data[4] != 2:
        raise ValueError("not a 64-bit ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    def header(i):
        name, = struct.unpack_from("<I", data, shoff + i * shentsize)
        offset, size = struct.unpack_from("<QQ", data, shoff + i * shentsize + 0x18)
        return name, offset, size
    _, strings_at, _ = header(shstrndx)
    names = []
    for i in range(shnum):
        name = header(i)[0]
        names.append(data[strings_at + name:data.index(b"\0", strings_at + name)].decode())
    return names


def pe_section_names(data):
    if data[:2] != b"MZ":
        raise ValueError("not a PE file")
    pe, = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    count, = struct.unpack_from("<H", data, pe + 6)
    symbols_at, symbol_count, optional_size = struct.unpack_from("<IIH", data, pe + 12)
    table = pe + 24 + optional_size
    strings_at = symbols_at + symbol_count * 18
    names = []
    for i in range(count):
        raw = data[table + i * 40:table + i * 40 + 8].rstrip(b"\0")
        if raw.startswith(b"/"):  # a long name, kept in the string table that strip removes
            if symbols_at == 0:
                names.append(raw.decode())
                continue
            at = strings_at + int(raw[1:])
            raw = data[at:data.index(b"\0", at)]
        names.append(raw.decode())
    return names


class Package(unittest.TestCase):

    def members(self, platform):
        path = ARCHIVES[platform]
        if platform == "linux":
            with tarfile.open(path) as archive:
                return {m.name: m for m in archive.getmembers()}
        with zipfile.ZipFile(path) as archive:
            return {info.filename.rstrip("/"): info for info in archive.infolist()}

    def read(self, platform, name):
        path = ARCHIVES[platform]
        if platform == "linux":
            with tarfile.open(path) as archive:
                return archive.extractfile(name).read()
        with zipfile.ZipFile(path) as archive:
            return archive.read(name)

    def top_and_files(self, platform):
        members = self.members(platform)
        tops = {name.split("/")[0] for name in members}
        self.assertEqual(len(tops), 1, sorted(tops))
        top = tops.pop()
        self.assertRegex(top, rf"^zr-launcher-\d+\.\d+\.\d+-{platform}-x86_64$")
        files = set()
        for name, member in members.items():
            is_file = member.isfile() if platform == "linux" else not member.is_dir()
            if is_file:
                files.add(name[len(top) + 1:])
        return top, files

    def test_file_lists_are_exact(self):
        for platform in ARCHIVES:
            with self.subTest(platform):
                _, files = self.top_and_files(platform)
                expected = set(EXPECTED[platform])
                for group in OPTIONAL_GROUPS[platform]:
                    present = [name for name in group if name in files]
                    self.assertIn(len(present), (0, len(group)), f"only part of {group}")
                    expected.update(present)
                self.assertEqual(sorted(files), sorted(expected))

    def test_programs_carry_no_debug_sections_and_the_launcher_is_small(self):
        for platform in ARCHIVES:
            top, files = self.top_and_files(platform)
            for program in PROGRAMS[platform]:
                if program not in files:
                    continue
                with self.subTest(platform=platform, program=program):
                    data = self.read(platform, f"{top}/{program}")
                    names = elf_section_names(data) if platform == "linux" else pe_section_names(data)
                    self.assertEqual([n for n in names if n.startswith((".debug", ".zdebug", "/")) or
                                      n in (".symtab", ".strtab")], [])
                    if program.startswith("zr-launcher"):
                        self.assertLess(len(data), LAUNCHER_LIMIT, f"{len(data):,} bytes")

    def test_each_package_s_own_runtime_is_its_own_programs(self):
        for platform in ARCHIVES:
            with self.subTest(platform):
                top, files = self.top_and_files(platform)
                runtime = f"runtimes/{platform}-x86_64/"
                for name in sorted(files):
                    if name.startswith(runtime):
                        self.assertEqual(self.read(platform, f"{top}/{name}"),
                                         self.read(platform, f"{top}/{name[len(runtime):]}"), name)

    def unpack(self, platform, into):
        if platform == "linux":
            with tarfile.open(ARCHIVES[platform]) as archive:
                archive.extractall(into)
                return os.path.join(into, archive.getnames()[0].split("/")[0])
        with zipfile.ZipFile(ARCHIVES[platform]) as archive:
            archive.extractall(into)
            return os.path.join(into, archive.namelist()[0].split("/")[0])

    def test_a_release_from_either_package_gives_the_same_bytes_and_both_games_run(self):
        wine = shutil.which("wine64") or ("/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else None)
        if len(ARCHIVES) != 2 or not wine:
            self.skipTest("needs both packages and wine")
        # wine's background services would hold the output pipes of the first
        # program run under it: start them with their output going nowhere.
        wineserver = os.path.join(os.path.dirname(wine), "wineserver")
        subprocess.run([wineserver, "-p"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        subprocess.run([wine, "cmd", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600, check=False)
        example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "window", "data")
        with tempfile.TemporaryDirectory() as work:
            icon = os.path.join(work, "icon.png")
            with open(icon, "wb") as f:
                f.write(ICON)
            outputs = {}
            for platform in ("linux", "windows"):
                top = self.unpack(platform, os.path.join(work, platform))
                out = os.path.join(work, f"from-{platform}")
                command = ([os.path.join(top, "zr-pack")] if platform == "linux"
                           else [wine, os.path.join(top, "zr-pack.exe")])
                run = subprocess.run(command + ["release", "--name", "Window Example", "--version", "1.0.0",
                                                "--icon", icon, "--out", out, example],
                                     cwd=work, capture_output=True, timeout=600)
                self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
                outputs[platform] = {}
                for name in os.listdir(out):
                    with open(os.path.join(out, name), "rb") as f:
                        outputs[platform][name] = f.read()
            self.assertEqual(sorted(outputs["linux"]), ["window-example-1.0.0-linux-x86_64.tar.gz",
                                                        "window-example-1.0.0-windows-x86_64.zip"])
            self.assertEqual(outputs["linux"], outputs["windows"])
            for name, data in sorted(outputs["linux"].items()):
                print(f"\n{name}: {len(data):,} bytes", file=sys.stderr)
                if name.endswith(".zip"):
                    with zipfile.ZipFile(os.path.join(work, "from-linux", name)) as z:
                        for info in z.infolist():
                            print(f"  {info.filename}  {info.file_size:,}", file=sys.stderr)
                else:
                    with tarfile.open(os.path.join(work, "from-linux", name)) as t:
                        for member in t.getmembers():
                            print(f"  {member.name}  {member.size:,}", file=sys.stderr)
            self.run_released_games(work, wine)

    def run_released_games(self, work, wine):
        """Both games, unpacked, started from another working directory (a virtual screen when there is none)."""
        games = os.path.join(work, "games")
        elsewhere = os.path.join(work, "elsewhere")
        os.makedirs(elsewhere)
        with tarfile.open(os.path.join(work, "from-linux", "window-example-1.0.0-linux-x86_64.tar.gz")) as t:
            t.extractall(games)
        with zipfile.ZipFile(os.path.join(work, "from-linux", "window-example-1.0.0-windows-x86_64.zip")) as z:
            z.extractall(games)
        screen = [] if os.environ.get("DISPLAY") or not shutil.which("xvfb-run") else \
            ["xvfb-run", "-a", "-s", "-screen 0 1600x900x24 -noreset"]
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "xdg"), HOME=os.path.join(work, "home"))
        wineserver = os.path.join(os.path.dirname(wine), "wineserver")
        windows_game = [wine, os.path.join(games, "window-example", "Window Example.exe")]
        if screen:
            # wine draws through the display its session started with: the
            # virtual screen gets a session of its own.
            subprocess.run([wineserver, "-k"], check=False)
            windows_game = ["sh", "-c", '"$0" -p; "$1" cmd /c exit </dev/null >/dev/null 2>&1; "$1" "$2"; s=$?; '
                            '"$0" -k; exit $s', wineserver, *windows_game]
        for command in ([os.path.join(games, "window-example", "window-example")], windows_game):
            with self.subTest(command[-1]):
                run = subprocess.run(screen + command, cwd=elsewhere, capture_output=True, text=True, env=env,
                                     timeout=600)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertIn("closed after", run.stdout)

    def test_the_linux_launcher_runs_an_application_packed_with_the_packaged_zr_pack(self):
        if "linux" not in ARCHIVES:
            self.skipTest("no Linux package given")
        with tempfile.TemporaryDirectory() as work:
            with tarfile.open(ARCHIVES["linux"]) as archive:
                archive.extractall(work)
                top = os.path.join(work, archive.getnames()[0].split("/")[0])
            app = os.path.join(work, "app")
            os.makedirs(app)
            with open(os.path.join(app, "bootstrap.json"), "w") as f:
                f.write('{"entry": "main.lua"}')
            with open(os.path.join(app, "main.lua"), "w") as f:
                f.write("print('packaged', LAUNCHER_VERSION)")
            subprocess.run([os.path.join(top, "zr-pack"), "create", "--format", "zip",
                            os.path.join(top, "data.zip"), app], check=True, capture_output=True)
            run = subprocess.run([os.path.join(top, "zr-launcher")], cwd=work, capture_output=True, text=True,
                                 env={"PATH": "/usr/bin:/bin", "XDG_DATA_HOME": os.path.join(work, "xdg")},
                                 timeout=60)
            self.assertEqual((run.returncode, run.stderr), (0, ""))
            self.assertRegex(run.stdout, r"^packaged\t\d+\.\d+\.\d+\n$")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux")
    parser.add_argument("--windows")
    args, rest = parser.parse_known_args()
    for platform in ("linux", "windows"):
        if getattr(args, platform):
            ARCHIVES[platform] = getattr(args, platform)
    if not ARCHIVES:
        parser.error("give --linux or --windows")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
