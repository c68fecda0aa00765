"""What the Windows build's programs are: zr-launcher.exe is a windowed
program that imports only system DLLs, lua54.dll and corvane.dll, and carries
a manifest asking for UTF-8 as its code page and for long paths; zr-pack.exe
is a console program. Read from the files with objdump -p."""
import os
import re
import subprocess
import sys
import unittest

import e2e_support as e2e

OBJDUMP = None
PACK = None

# DLLs every Windows installation has.
SYSTEM = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "ws2_32.dll",
          "bcrypt.dll", "ntdll.dll", "gdi32.dll"}


def headers(path):
    return subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True, check=True).stdout


def imports(path):
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers(path))}


def subsystem(path):
    return re.search(r"Subsystem\s+\S+\s+\((.*)\)", headers(path)).group(1)


class WindowsBinaries(unittest.TestCase):

    def test_launcher_imports_only_the_system_lua_and_the_engine(self):
        found = imports(e2e.LAUNCHER)
        self.assertTrue({"lua54.dll", "corvane.dll"} <= found, found)
        self.assertEqual(found - SYSTEM - {"lua54.dll", "corvane.dll"}, set())

    def test_libraries_and_tools_need_no_runtime_dlls(self):
        lua = os.path.join(os.path.dirname(e2e.LAUNCHER), "lua54.dll")
        for path in (e2e.ENGINE, lua, PACK):
            with self.subTest(os.path.basename(path)):
                self.assertEqual(imports(path) - SYSTEM, set())

    def test_launcher_is_windowed_and_zr_pack_a_console_program(self):
        self.assertEqual(subsystem(e2e.LAUNCHER), "Windows GUI")
        self.assertEqual(subsystem(PACK), "Windows CUI")

    def test_launcher_carries_its_manifest(self):
        with open(e2e.LAUNCHER, "rb") as f:
            data = f.read()
        self.assertIn(b"<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8"
                      b"</activeCodePage>", data)
        self.assertIn(b"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                      b"</longPathAware>", data)


if __name__ == "__main__":
    for option in ("--objdump", "--pack"):
        index = sys.argv.index(option)
        value = sys.argv[index + 1]
        del sys.argv[index:index + 2]
        if option == "--objdump":
            OBJDUMP = value
        else:
            PACK = value
    e2e.main()
