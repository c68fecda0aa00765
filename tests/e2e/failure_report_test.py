"""A failure reaches the player: a game with a save folder appends it to
errors.log there, and on Linux a shipped game whose standard error reaches no
one also shows it in SDL2's message box. A stand-in libSDL2-2.0.so.0 beside
the launcher records each dialog, so the tests read exactly what the player
would; one test opens the real SDL2's under Xvfb."""
import re
import os
import shutil
import subprocess
import tempfile
import time
import zipfile

import e2e_support as e2e
from e2e_support import config

STAND_IN = None  # path of the recording libSDL2-2.0.so.0
SDL_ERROR_BOX = "16"  # SDL_MESSAGEBOX_ERROR
FAILING = "local function deeper() error('the level file is caf\\233.lvl') end deeper()"


def fuse(launcher, name, files):
    """`launcher` with an application appended, as Python's zipfile appends."""
    fused = os.path.join(os.path.dirname(launcher), name)
    shutil.copy2(launcher, fused)
    with zipfile.ZipFile(fused, "a") as archive:
        for entry, data in files.items():
            archive.writestr(entry, data)
    return fused


def run_on_a_terminal(launcher, cwd, env):
    """Runs `launcher` with standard error on a pseudo-terminal; (status, what it wrote there)."""
    return e2e.on_a_terminal([launcher], cwd, env, only_stderr=True, timeout=60)


class StandInDialog(e2e.AppTestCase):

    def setUp(self):
        super().setUp()
        if e2e.WINDOWS:
            self.skipTest("the Linux dialog; the Windows box is the platform tests' part")
        self.dist = self.new_app()
        self.launcher = e2e.copy_launcher(self.dist.path)
        shutil.copy2(STAND_IN, self.dist.join("libSDL2-2.0.so.0"))
        self.record = self.app.join("dialogs.bin")

    def env(self):
        env = {"ZR_SDL_RECORD": self.record}
        if e2e.sanitized(self.launcher):
            # AddressSanitizer's dlopen searches from its own library, which
            # has no RUNPATH: the loader's path finds the stand-in instead.
            env["LD_LIBRARY_PATH"] = self.dist.path
        return env

    def dialogs(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, "rb") as f:
            records = f.read().decode("utf-8").split("\x1e")
        os.remove(self.record)
        return [tuple(record.split("\x1f")) for record in records if record]

    def test_a_failing_shipped_game_shows_its_line_and_traceback(self):
        # (case, make the game; returns (launcher, working directory), title)
        def fused():
            return fuse(self.launcher, "stargame", {"bootstrap.json": config(), "main.lua": FAILING}), self.app
        def beside_unreadable_config():
            self.dist.zip_app({"bootstrap.json": "{not json", "main.lua": ""})
            return self.launcher, self.app
        def beside_unusable():
            self.dist.write("data.zip", "not an archive")
            return self.launcher, self.app
        def started_in_its_own_folder():
            self.dist.folder_app({"bootstrap.json": config(), "main.lua": FAILING})
            return self.launcher, self.dist
        cases = [("fused, the script fails", fused, "stargame"),
                 ("beside, before the configuration is read", beside_unreadable_config, "zr-launcher"),
                 ("beside, data that cannot be used", beside_unusable, "zr-launcher"),
                 ("started in its own folder", started_in_its_own_folder, "zr-launcher")]
        for name, make, title in cases:
            with self.subTest(name):
                for stale in ("data", "data.zip"):
                    path = self.dist.join(stale)
                    shutil.rmtree(path) if os.path.isdir(path) else os.path.exists(path) and os.remove(path)
                launcher, where = make()
                run = where.run(launcher=launcher, env=self.env())
                self.assertEqual(run.status, 1)
                self.assertTrue(run.stderr.startswith("launcher: "), run.stderr)
                # The text as standard error has it, each byte that is not
                # UTF-8 shown as U+FFFD.
                self.assertEqual(self.dialogs(), [(SDL_ERROR_BOX, title, run.stderr)])
        self.assertIn("caf\ufffd.lvl", run.stderr)
        self.assertIn("\nstack traceback:\n", run.stderr)

    def test_no_dialog_where_someone_reads_standard_error_or_the_game_says_so(self):
        def switched_off():
            files = {"bootstrap.json": config(runtime={"failure_dialog": False}), "main.lua": FAILING}
            return fuse(self.launcher, "quiet", files), self.app
        def in_a_working_directory_of_its_own():
            self.app.folder_app({"bootstrap.json": config(), "main.lua": FAILING})
            return self.launcher, self.app
        def nothing_anywhere():
            return self.launcher, self.app
        def it_ran():
            return fuse(self.launcher, "fine", {"bootstrap.json": config(), "main.lua": ""}), self.app
        for name, make, status in [("failure_dialog false", switched_off, 1),
                                   ("found in a working directory that is not the launcher's folder",
                                    in_a_working_directory_of_its_own, 1),
                                   ("no application found anywhere", nothing_anywhere, 1),
                                   ("the game ran", it_ran, 0)]:
            with self.subTest(name):
                launcher, where = make()
                run = where.run(launcher=launcher, env=self.env())
                self.assertEqual(run.status, status, run.stderr)
                self.assertEqual(self.dialogs(), [])

    def test_no_dialog_when_standard_error_is_a_terminal(self):
        fused = fuse(self.launcher, "game", {"bootstrap.json": config(), "main.lua": FAILING})
        env = dict(os.environ, **self.env())
        env.pop("DISPLAY", None)
        status, written = run_on_a_terminal(fused, self.app.path, env)
        self.assertEqual(status, 1)
        self.assertIn(b"launcher: ", written)
        self.assertEqual(self.dialogs(), [])


class ErrorLog(e2e.AppTestCase):

    HEAD = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ zr-launcher \S+\n")

    def test_a_failure_is_appended_to_errors_log_in_the_save_folder(self):
        home = self.new_app()
        cases = [("identity", {"identity": "stargame"}, lambda: os.path.join(home.path, "stargame", "errors.log")),
                 ("portable", {"identity": "stargame", "portable": True},
                  lambda: self.app.join(os.path.join("save", "errors.log")))]
        for name, save, where in cases:
            if name == "identity" and e2e.WINDOWS:
                continue  # the roaming folder of wine's user; the portable one is the same code
            with self.subTest(name):
                self.app.folder_app({"bootstrap.json": config(save=save), "main.lua": FAILING})
                env = {"XDG_DATA_HOME": home.path, "HOME": home.path}
                first = self.app.run(env=env)
                second = self.app.run(env=env)
                self.assertEqual((first.status, second.status), (1, 1))
                with open(where(), "rb") as f:
                    log = e2e.unix_paths(f.read().decode("utf-8", "replace"))
                heads = list(self.HEAD.finditer(log))
                self.assertEqual(len(heads), 2, log)
                self.assertEqual(heads[0].start(), 0)
                self.assertEqual(log[heads[0].end():heads[1].start()], first.stderr + "\n")
                self.assertEqual(log[heads[1].end():], second.stderr + "\n")

    def test_no_save_identity_no_log(self):
        home = self.new_app()
        self.app.folder_app({"bootstrap.json": config(), "main.lua": FAILING})
        run = self.app.run(env={"XDG_DATA_HOME": home.path, "HOME": home.path})
        self.assertEqual(run.status, 1)
        self.assertEqual(os.listdir(home.path), [])
        self.assertFalse(os.path.exists(self.app.join("save")))


def have_real_dialog():
    tools = all(shutil.which(tool) for tool in ("Xvfb", "xwininfo", "xdotool"))
    return tools and subprocess.run(["sh", "-c", "ldconfig -p | grep -q 'libSDL2-2.0.so.0 '"]).returncode == 0


class RealDialogUnderXvfb(e2e.AppTestCase):
    """SDL2's own X11 message box on a virtual screen: listed by xwininfo,
    closed with the Return key as a player would press its button."""

    def setUp(self):
        super().setUp()
        if e2e.WINDOWS or not have_real_dialog():
            self.skipTest("needs Linux, Xvfb, xwininfo, xdotool and libsdl2-2.0-0 (scripts/install-deps)")
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x900x24",
                                        "-noreset", "-nolisten", "tcp"], pass_fds=[write],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()
        self.addCleanup(self.stop_server)
        self.dist = self.new_app()
        self.launcher = e2e.copy_launcher(self.dist.path)
        # A sanitizer's leak report would change the exit status SDL leaves.
        self.env = {"DISPLAY": self.display, "ASAN_OPTIONS": "detect_leaks=0"}

    def stop_server(self):
        self.server.terminate()
        self.server.wait(timeout=30)

    def windows_named(self, title):
        """The top-level windows on the screen called `title`."""
        listing = subprocess.run(["xwininfo", "-display", self.display, "-root", "-tree"],
                                 capture_output=True, text=True, check=True).stdout
        # Children of the root are indented by five spaces, theirs by more.
        return [line.split()[0] for line in listing.splitlines()
                if line.startswith("     0x") and f' "{title}": ' in line]

    def test_one_window_titled_with_the_game_s_name_until_it_is_closed(self):
        fused = fuse(self.launcher, "stargame", {"bootstrap.json": config(), "main.lua": FAILING})
        errors = self.app.join("stderr.txt")
        with open(errors, "wb") as err:
            process = subprocess.Popen([fused], cwd=self.app.path, env=dict(os.environ, **self.env),
                                       stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        deadline = time.monotonic() + 60
        shown = []
        while not shown and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.2)
            shown = self.windows_named("stargame")
        self.assertEqual(len(shown), 1, "no dialog appeared" if not shown else shown)
        self.assertIsNone(process.poll(), "the launch ended before its dialog was closed")
        with open(errors, "rb") as f:
            self.assertTrue(f.read().startswith(b"launcher: "), "the line must be on standard error first")
        subprocess.run(["xdotool", "key", "--window", shown[0], "Return"], env=dict(os.environ, DISPLAY=self.display),
                       check=True, capture_output=True)
        self.assertEqual(process.wait(timeout=60), 1)
        self.assertEqual(self.windows_named("stargame"), [])

    def test_no_window_when_not_wanted(self):
        # Each would block until its dialog is closed, were one shown.
        quiet = fuse(self.launcher, "quiet", {"bootstrap.json": config(runtime={"failure_dialog": False}),
                                              "main.lua": FAILING})
        game = fuse(self.launcher, "game", {"bootstrap.json": config(), "main.lua": FAILING})
        self.app.folder_app({"bootstrap.json": config(), "main.lua": FAILING})
        env = dict(os.environ, **self.env)
        for name, launcher in [("failure_dialog false", quiet),
                               ("found in a working directory that is not the launcher's folder", self.launcher)]:
            with self.subTest(name):
                completed = subprocess.run([launcher], cwd=self.app.path, env=env, capture_output=True, timeout=60)
                self.assertEqual(completed.returncode, 1, completed.stderr)
                self.assertEqual(self.windows_named(os.path.basename(launcher)), [])
        with self.subTest("standard error a terminal"):
            status, written = run_on_a_terminal(game, self.app.path, env)
            self.assertEqual(status, 1, written)
            self.assertEqual(self.windows_named("game"), [])


if __name__ == "__main__":
    STAND_IN = e2e.take_option("--sdl-stand-in")
    e2e.main()
