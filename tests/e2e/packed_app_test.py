"""The example application packed by zr-pack runs from every archive kind and
name, and an archive's kind is told by its content, not its file name."""
import os
import shutil
import subprocess

import e2e_support as support

EXAMPLE_DATA = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "hello", "data")
READER_DATA = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "reader", "data")
PACK = None  # path of the built zr-pack

# (archive name, zr-pack options, source text the application must report)
LAYOUTS = [
    ("data.gsa", ["--format", "plain", "--method", "zlib"], "legacy"),
    ("data.nac", ["--format", "plain", "--method", "stored"], "legacy"),
    ("data.gsa", ["--format", "enhanced", "--align", "8", "--method", "lzma"], "legacy"),
    ("data.nac", ["--format", "enhanced", "--align", "4096", "--method", "auto"], "legacy"),
    ("data.zip", ["--format", "zip"], "zip"),
    ("data.gsa", ["--format", "zip", "--method", "stored"], "zip"),
    # A Legacy archive under the ZIP name is still a Legacy archive.
    ("data.zip", ["--format", "enhanced", "--method", "auto"], "legacy"),
]


def pack(output, options, data=EXAMPLE_DATA):
    subprocess.run(support.program(PACK, "create", *options, output, data), check=True, capture_output=True)


class PackedExampleTest(support.AppTestCase):
    def test_every_layout_runs_the_example(self):
        for name, options, source in LAYOUTS:
            with self.subTest(name=name, options=options):
                app = self.new_app()
                pack(app.join(name), options)
                run = app.run()
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.stderr, "")
                package = app.join(name)
                self.assertEqual(run.lines(), [
                    "Hello, world, from the hello example!",
                    "LAUNCHER_DATA_DIR      = ",
                    f"LAUNCHER_DATA_PACKAGE  = {package}",
                    f"LAUNCHER_CONFIG_PATH   = {package}:bootstrap.json",
                    f"LAUNCHER_ASSETS_SOURCE = {source}",
                    f"arg[0] = {package}:main.lua",
                    "arg[1] = --greet",
                    "arg[2] = world",
                    f"arg[3] = --assets-source={source}",
                    f"varargs: --greet world --assets-source={source}",
                ])

    def test_archive_under_a_data_folder_infers_the_root(self):
        # Packed from the parent, so every entry lies under data/ and the
        # configuration is found as data/bootstrap.json.
        staging = self.new_app()
        shutil.copytree(EXAMPLE_DATA, staging.join("data"))
        os.rename(staging.join("data", "bootstrap.json"), staging.join("data", "launcher.json"))
        subprocess.run(support.program(PACK, "create", self.app.join("data.nac"), staging.path), check=True,
                       capture_output=True)
        run = self.app.run()
        self.assertEqual(run.status, 0, run.stderr)
        package = self.app.join("data.nac")
        self.assertIn(f"LAUNCHER_CONFIG_PATH   = {package}:data/launcher.json", run.lines())
        self.assertIn(f"arg[0] = {package}:data/main.lua", run.lines())

    def test_reader_example_prints_the_same_from_every_source(self):
        folder = self.new_app()
        shutil.copytree(READER_DATA, folder.join("data"))
        expected = folder.run()
        self.assertEqual((expected.status, expected.stderr), (0, ""))
        self.assertIn("  03-tower.json     0 enemies, boss: the \"Archivist\"", expected.lines())
        for name, options, _ in LAYOUTS:
            with self.subTest(name=name, options=options):
                app = self.new_app()
                pack(app.join(name), options, READER_DATA)
                run = app.run()
                self.assertEqual((run.status, run.stderr, run.stdout), (0, "", expected.stdout))

    def test_damaged_entry_fails_with_its_message(self):
        pack(self.app.join("data.gsa"), ["--format", "plain", "--method", "zlib"])
        with open(self.app.join("data.gsa"), "r+b") as f:
            data = bytearray(f.read())
            # The last entry is main.lua; spoil the end of its zlib stream.
            data[-3] ^= 0xFF
            f.seek(0)
            f.write(data)
        run = self.app.run()
        self.assertOneFailureLine(run, "launcher: failed to read entry script: ")
        self.assertIn("WARNING: Failed to read asset 'main.lua' from '", run.stdout)
        self.assertIn("data.gsa:main.lua': zlib decompression failed", run.stdout)


if __name__ == "__main__":
    PACK = support.take_option("--pack")
    support.main()
