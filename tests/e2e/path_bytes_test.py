"""A Linux path is bytes: an application in a directory whose name is not
UTF-8 runs from its data folder and from an archive, and sees that name."""
import os
import subprocess

import e2e_support as e2e
from e2e_support import config

SHOW = "io.write(LAUNCHER_DATA_DIR, '|', LAUNCHER_DATA_PACKAGE, '|', require('mod'), '\\n')"


class PathBytes(e2e.AppTestCase):

    def run_in(self, directory):
        completed = subprocess.run([e2e.LAUNCHER], cwd=directory, capture_output=True, timeout=120,
                                   check=False, env={"PATH": os.environ.get("PATH", ""),
                                                     "XDG_DATA_HOME": self.app.data_home})
        return completed.returncode, completed.stdout, completed.stderr

    def test_non_utf8_working_directory_runs_the_app(self):
        if e2e.WINDOWS:
            self.skipTest("Windows names are UTF-16: a name that is not UTF-8 cannot reach the program")
        files = {"bootstrap.json": config(), "main.lua": SHOW, "mod.lua": "return 'module'"}
        for source in ("folder", "zip"):
            with self.subTest(source):
                app = self.new_app()
                directory = os.path.join(os.fsencode(app.path), b"game\xff\xfe")
                os.mkdir(directory)
                inner = e2e.AppDir.__new__(e2e.AppDir)  # an AppDir over the odd-named folder
                inner.path = os.fsdecode(directory)
                if source == "folder":
                    inner.folder_app(files)
                    expected = directory + b"/data||module\n"
                else:
                    inner.zip_app(files)
                    expected = b"|" + directory + b"/data.zip|module\n"
                status, stdout, stderr = self.run_in(directory)
                self.assertEqual((status, stderr), (0, b""))
                lines = [line for line in stdout.splitlines(keepends=True) if not line.startswith(b"(")]
                self.assertEqual(lines, [expected])


if __name__ == "__main__":
    e2e.main()
