"""zr.window through the launcher, on a virtual screen of 1600x900 (Xvfb):
monitors, modes, window sizes and content scale with the HiDPI flag on and
off at 96 and 192 DPI (Xft.dpi on X11; LogPixels under wine), events after
set_size and after a close request, and the failures. The whole script runs
under xvfb-run; the Windows build runs under wine on the same screen, in a
wine prefix of its own whose DPI setting it may change (a copy of the Windows
session's prefix)."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import e2e_support as e2e  # noqa: E402
from e2e_support import config  # noqa: E402

SCREEN = "1600x900x24"
PROBE_DIR = None   # folder of the window_probe module
WINE_PREFIX = None  # the Windows build's own prefix
SKIP = 77

# Prints one line per value so that a test compares whole lines.
PRELUDE = r"""
package.cpath = [[%s]] .. "/?%s;" .. package.cpath
local zw = require("zr.window")
local probe = require("window_probe")
local function show(...) local t = table.pack(...) for i = 1, t.n do t[i] = tostring(t[i]) end print(table.concat(t, " ")) end
local function first(events, kind) for e in events do if e.type == kind then return e end end end
local function poll_for(w, kind)
  for _ = 1, 200 do
    zw.wait(0.01)
    local e = first(w:events(), kind)
    if e then return e end
  end
end
"""


CURRENT_DPI = [None]


def lua_string(text):
    """A Lua long string holding `text` exactly."""
    return "[==[" + text + "]==]"


def set_dpi(dpi):
    """The DPI the next launch sees: the X resource on X11, LogPixels in the
    private wine prefix, which wine reads as each process starts."""
    if CURRENT_DPI[0] == dpi:
        return
    CURRENT_DPI[0] = dpi
    if not e2e.WINDOWS:
        subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi: {dpi}\n".encode(), check=True)
        return
    wine([e2e.EMULATOR[0], "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
          "/d", str(dpi), "/f"])


# A hung wine command fails the test rather than ctest's whole run.
def wine(command, check=True):
    tool = command[0]
    if tool == "wineserver":
        tool = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
    return subprocess.run([tool] + command[1:], env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=check, timeout=600)


def wine_env():
    env = dict(os.environ)
    env["WINEPREFIX"] = WINE_PREFIX
    return env


def copy_prefix(source, target):
    """A prefix of the test's own from the one the Windows session made
    (scripts/windows-env), with no wine process: on a loaded machine a new
    prefix's wineboot took minutes. The files under drive_c/windows, which
    wine never changes while it runs, are hard links; the registry and the
    rest are copies, so a DPI set here stays here. Built aside and renamed,
    so an interrupted copy is never taken for a prefix."""
    partial = target + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    shared = os.path.join(source, "drive_c", "windows")

    def link_or_copy(src, dst):
        if os.path.commonpath([src, shared]) == shared:
            try:
                os.link(src, dst)
                return dst
            except OSError:
                pass
        return shutil.copy2(src, dst)

    copy_tree(source, partial, link_or_copy)
    os.rename(partial, target)


def copy_tree(source, target, copy):
    """copytree that lets other tests' files go: tests running beside this one
    under the same session prefix make and remove folders in its temporary
    and data folders while the copy runs. The temporary folders' contents are
    not copied at all."""
    os.makedirs(target, exist_ok=True)
    try:
        entries = list(os.scandir(source))
    except FileNotFoundError:
        return
    for entry in entries:
        destination = os.path.join(target, entry.name)
        try:
            if entry.is_symlink():
                os.symlink(os.readlink(entry.path), destination)
            elif entry.is_dir():
                if entry.name.lower() == "temp":
                    os.makedirs(destination, exist_ok=True)
                else:
                    copy_tree(entry.path, destination, copy)
            else:
                copy(entry.path, destination)
        except FileNotFoundError:
            pass  # made and removed by another test while this copy ran


def start_wine_session():
    """The test's prefix, then its server and background services, started
    here as scripts/windows-env does, not under a test whose output pipe they
    would keep open."""
    if not os.path.exists(os.path.join(WINE_PREFIX, "system.reg")):
        shutil.rmtree(WINE_PREFIX, ignore_errors=True)
        session = os.environ.get("WINEPREFIX", "")
        if session and os.path.exists(os.path.join(session, "system.reg")):
            copy_prefix(session, WINE_PREFIX)
        else:
            os.makedirs(WINE_PREFIX, exist_ok=True)
            wine([e2e.EMULATOR[0], "wineboot", "--init"])
    wine([e2e.EMULATOR[0], "cmd", "/c", "exit"])


class WindowLayer(e2e.AppTestCase):
    maxDiff = None

    def launch(self, body, hidpi=None, env=None):
        fields = {} if hidpi is None else {"runtime": {"hidpi": hidpi}}
        suffix = ".dll" if e2e.WINDOWS else ".so"
        self.app.folder_app({"bootstrap.json": config(**fields),
                             "main.lua": PRELUDE % (e2e.native(PROBE_DIR), suffix) + body})
        environment = dict(env or {})
        if e2e.WINDOWS:
            environment["WINEPREFIX"] = WINE_PREFIX
        run = self.app.run(env=environment)
        self.assertEqual((run.status, run.stderr), (0, ""), run.stdout)
        return run.lines()

    def test_monitors_and_modes(self):
        body = r"""
        local monitors = zw.monitors()
        show(#monitors)
        local m = monitors[1]
        show(m.x, m.y, m.width, m.height, m.scale_x, m.scale_y)
        show(type(m.name), math.type(m.refresh), m.width_mm > 0, m.height_mm > 0)
        local modes = zw.modes(1)
        local found = false
        for _, mode in ipairs(modes) do
          if mode.width == 1600 and mode.height == 900 and mode.red_bits == 8 and mode.blue_bits == 8 then found = true end
        end
        show(#modes > 0, found)
        show(zw.modes(2))
        show(zw.modes(0))
        """
        for dpi, hidpi, scale in ((96, None, "1.0"), (192, None, "2.0"), (192, False, "1.0")):
            with self.subTest(dpi=dpi, hidpi=hidpi):
                set_dpi(dpi)
                self.assertEqual(self.launch(body, hidpi), [
                    "1", f"0 0 1600 900 {scale} {scale}", "string integer true true", "true true",
                    "nil invalid monitor index: 2", "nil invalid monitor index: 0"])

    def test_window_size_and_scale_follow_the_flag(self):
        # The process's DPI awareness before the layer starts and after.
        body = r"""
        local before = probe.dpi_awareness()
        local w = assert(zw.open{width = 400, height = 300, visible = false})
        show(w:size())
        show(w:framebuffer_size())
        show(w:content_scale())
        show(before, probe.dpi_awareness())
        w:close()
        """
        cases = ((96, None, "400 300", "1.0 1.0"), (192, None, "800 600", "2.0 2.0"), (192, False, "400 300", "1.0 1.0"),
                 (96, False, "400 300", "1.0 1.0"))
        for dpi, hidpi, size, scale in cases:
            with self.subTest(dpi=dpi, hidpi=hidpi):
                set_dpi(dpi)
                lines = self.launch(body, hidpi)
                self.assertEqual(lines[:3], [size, size, scale])
                before, after = lines[3].split(" ")
                if not e2e.WINDOWS:
                    self.assertEqual((before, after), ("none", "none"))
                elif hidpi is None:
                    self.assertIn(after, ("per-monitor-v2", "per-monitor"))
                else:
                    # Windows starts a process unaware and the layer keeps it so,
                    # where GLFW would have made it aware; wine 8 starts every
                    # process per-monitor aware and refuses any switch.
                    self.assertEqual(after, before)

    def test_events_title_and_close_request(self):
        set_dpi(96)
        body = r"""
        local w = assert(zw.open{width = 400, height = 300})
        show(probe.title(w:native()))
        w:set_title("Zwei Fenster")
        show(probe.title(w:native()))
        w:set_size(500, 400)
        local seen = {}
        for _ = 1, 200 do
          zw.wait(0.01)
          for e in w:events() do seen[e.type] = seen[e.type] or e end
          if seen.resize and seen.framebuffer then break end
        end
        show("resize", seen.resize and seen.resize.width, seen.resize and seen.resize.height)
        show("framebuffer", seen.framebuffer and seen.framebuffer.width, seen.framebuffer and seen.framebuffer.height)
        show("size", w:size())
        show("before", w:should_close())
        probe.request_close(w:native())
        show("close", poll_for(w, "close") ~= nil, w:should_close())
        w:close()
        w:close()
        show(tostring(w), w:should_close(), select(2, pcall(w.size, w)))
        do
          local scoped <close> = assert(zw.open{visible = false})
          show(scoped:should_close())
        end
        local left_open = assert(zw.open{visible = false})  -- destroyed when the state closes
        """
        name = os.path.splitext(os.path.basename(e2e.LAUNCHER))[0]
        self.assertEqual(self.launch(body), [
            name, "Zwei Fenster", "resize 500 400", "framebuffer 500 400", "size 500 400", "before false",
            "close true true",
            "zr.window (closed) true attempt to use a closed window", "false"])

    def test_input_events(self):
        set_dpi(96)
        body = r"""
        local w = assert(zw.open{width = 400, height = 300})
        for _ = 1, 5 do zw.wait(0.01) for _ in w:events() do end end
        probe.send_input(w:native())
        local seen = {}
        for _ = 1, 200 do
          zw.wait(0.01)
          for e in w:events() do if not seen[e.type] then seen[e.type] = e end end
          if seen.key and seen.char and seen.mouse_button and seen.scroll and seen.cursor then break end
        end
        local k, c, b = seen.key, seen.char, seen.mouse_button
        show("key", k and k.key, k and k.name, k and k.action, k and math.type(k.scancode), k and k.mods.control)
        show("char", c and c.codepoint, c and c.text)
        show("mouse_button", b and b.button, b and b.action, b and b.mods.alt)
        show("scroll", seen.scroll and seen.scroll.y)
        show("cursor", seen.cursor and seen.cursor.x, seen.cursor and seen.cursor.y)
        """
        # The GLFW code of A is 65; the right button is button 2.
        self.assertEqual(self.launch(body), [
            "key 65 a press integer false", "char 65 A", "mouse_button 2 press false", "scroll 1.0",
            "cursor 10.0 20.0"])

    def test_drop_move_iconify_and_maximize_events(self):
        set_dpi(96)
        if e2e.WINDOWS:
            paths = ["C:\\zr drop\\mod one", "C:\\zr drop\\\u00e9\\\u00fc.zip"]
        else:
            paths = ["/tmp/zr drop/mod one", "/tmp/zr drop/\u00e9/\u00fc.zip", "/tmp/zr drop/100%"]
        body = r"""
        local function next_of(w, kind)
          for _ = 1, 200 do
            zw.wait(0.01)
            for e in w:events() do if e.type == kind then return e end end
          end
        end
        probe.pretend_window_manager()
        local w = assert(zw.open{width = 400, height = 300})
        probe.stop_pretending()
        for _ = 1, 5 do zw.wait(0.01) for _ in w:events() do end end
        probe.drop({%s}, w:native())
        local drop = next_of(w, "drop")
        show("drop", drop and #drop.paths, drop and table.concat(drop.paths, "|"))
        probe.move(120, 80, w:native())
        local move = next_of(w, "move")
        local x, y = w:position()
        show("move", move and math.type(move.x), move and move.x == x and move.y == y)
        for _, step in ipairs{{"iconify", true}, {"iconify", false}, {"maximize", true}, {"maximize", false}} do
          probe[step[1]](step[2], w:native())
          local e = next_of(w, step[1])
          show(step[1], e and e[step[1] == "iconify" and "iconified" or "maximized"])
        end
        """ % ", ".join(lua_string(p) for p in paths)
        self.assertEqual(self.launch(body), [
            f"drop {len(paths)} {'|'.join(paths)}", "move integer true", "iconify true", "iconify false",
            "maximize true", "maximize false"])

    def test_monitor_events(self):
        if e2e.WINDOWS:
            self.skipTest("wine 8 does not follow an X11 output switched off: its monitor list stays as it started")
        set_dpi(96)
        # Xvfb's one output, switched off and on as a monitor unplugged and plugged in again.
        body = r"""
        local changes = zw.monitor_events()
        local function seen()
          for _ = 1, 20 do zw.wait(0.01) end
          local out = {}
          for e in changes do out[#out + 1] = e.type .. " " .. e.index .. " " .. e.name end
          return table.concat(out, ", ")
        end
        show("start", seen(), #zw.monitors())
        os.execute("xrandr --output screen --off 2>/dev/null")
        show("off", seen(), #zw.monitors())
        os.execute("xrandr --output screen --auto")
        show("on", seen(), #zw.monitors())
        """
        try:
            self.assertEqual(self.launch(body), [
                "start  1", "off disconnected 1 screen 0", "on connected 1 screen 1"])
        finally:
            subprocess.run(["xrandr", "--output", "screen", "--auto"], check=False)

    def test_a_window_keeps_its_last_4096_events(self):
        # A drop pushed out by the bound takes its paths with it: the drop that stays reads its own.
        set_dpi(96)
        body = r"""
        local w = assert(zw.open{width = 400, height = 300})
        for _ = 1, 5 do zw.wait(0.01) for _ in w:events() do end end
        probe.drop({"/old"}, w:native())
        for _ = 1, 5 do zw.wait(0.01) end
        probe.flood_cursor(5000, w:native())
        probe.drop({"/new"}, w:native())
        probe.flood_cursor(0, w:native())
        zw.poll()
        local count, first, last, dropped = 0
        for e in w:events() do
          count = count + 1
          if e.type == "cursor" and e.x + 400 * e.y <= 5000 then
            last = e.x + 400 * e.y
            first = first or last
          elseif e.type == "drop" then
            dropped = (dropped or "") .. table.concat(e.paths, ",")
          end
        end
        show(count, first >= 905, last, dropped)
        """
        # The oldest are dropped: moves 905 to 5000 remain.
        self.assertEqual(self.launch(body), ["4096 true 5000.0 /new"])

    def test_scale_events_follow_the_flag(self):
        if not e2e.WINDOWS:
            self.skipTest("GLFW 3.3 reports content-scale changes only on Windows")
        set_dpi(96)
        body = r"""
        local w = assert(zw.open{width = 400, height = 300})
        for _ = 1, 5 do zw.wait(0.01) for _ in w:events() do end end
        probe.change_dpi(192, w:native())
        local scale
        for _ = 1, 20 do
          zw.wait(0.01)
          for e in w:events() do if e.type == "scale" then scale = e end end
        end
        show(scale and scale.x, scale and scale.y, w:content_scale())
        """
        # With scaling disabled the layer reports 1 throughout, events included.
        for hidpi, expected in ((None, "2.0 2.0"), (False, "nil nil 1.0 1.0")):
            with self.subTest(hidpi=hidpi):
                lines = self.launch(body, hidpi)
                self.assertTrue(lines[0].startswith(expected), lines)

    def test_argument_errors(self):
        set_dpi(96)
        cases = [
            ("zw.modes('x')", "bad argument #1 to 'modes' (number expected, got string)"),
            ("zw.open('x')", "bad argument #1 to 'open' (table expected, got string)"),
            ("zw.open{width = 'x'}", "bad argument #1 to 'open' ('width' must be an integer)"),
            ("zw.open{height = 0}", "bad argument #1 to 'open' ('height' must be an integer from 1 to 32767)"),
            # X11 sizes are 16 bits on the wire: 65536 was a server error that ended the process, 65537 a width of 1.
            ("zw.open{width = 32768}", "bad argument #1 to 'open' ('width' must be an integer from 1 to 32767)"),
            ("zw.open{width = 65537}", "bad argument #1 to 'open' ('width' must be an integer from 1 to 32767)"),
            ("zw.open{title = 5}", "bad argument #1 to 'open' ('title' must be a string)"),
            ("zw.open{visible = 1}", "bad argument #1 to 'open' ('visible' must be a boolean)"),
            ("zw.open{api = 'vulkan'}", "bad argument #1 to 'open' ('api' must be \"none\" or \"opengl\")"),
            ("zw.wait(-1)", "bad argument #1 to 'wait' (non-negative seconds expected)"),
            ("zw.open{visible = false}:set_size(0, 1)",
             "bad argument #1 to 'set_size' (size from 1 to 32767 expected)"),
            ("zw.open{visible = false}:set_size(65536, 10)",
             "bad argument #1 to 'set_size' (size from 1 to 32767 expected)"),
        ]
        # Without the chunk's position, which names the temporary folder.
        body = "".join(f"show(((select(2, pcall(function() return {code} end))):gsub('^.-:%d+: ', '')))\n"
                       for code, _ in cases)
        body += "show(zw.open{fullscreen = 2})\n"
        self.assertEqual(self.launch(body), [message for _, message in cases] + ["nil invalid monitor index: 2"])

    def test_sizes_the_system_or_driver_cannot_take_are_messages(self):
        # A software OpenGL driver asked for 32767 x 32767 aborted the process inside the X11 connection, and
        # a content scale of 2 takes a width of 20000 past what X11 carries; the largest plain window opens.
        body = r"""
        local function shown(w, why)
          return w ~= nil, why and (why:gsub("driver's limit of %%d+ x %%d+$", "driver's limit of N x N"))
        end
        local function try(label, options)
          options.visible = false
          local w, why = zw.open(options)
          show(label, shown(w, why))
          if w then w:close() end
        end
        local size = %d
        try("plain", {width = size, height = size})
        try("opengl", {width = 32767, height = 32767, api = "opengl"})
        try("scaled", {width = 20000, height = 100})
        local small = assert(zw.open{width = 64, height = 64, api = "opengl", visible = false})
        show("resize", select(2, shown(small:set_size(32767, 64))))
        show("in limit", small:set_size(128, 64))
        """
        driver = "pixels is more than the OpenGL driver's limit of N x N"
        cases = ((96, 32767, f"opengl false failed to create window: 32767 x 32767 {driver}", "scaled true nil"),
                 (192, 16383, "opengl false failed to create window: 65534 x 65534 pixels is more than the window "
                  "system's limit of 32767 x 32767", "scaled false failed to create window: 40000 x 200 pixels is "
                  "more than the window system's limit of 32767 x 32767"))
        for dpi, size, opengl, scaled in cases:
            with self.subTest(dpi=dpi):
                set_dpi(dpi)
                self.assertEqual(self.launch(body % size), [
                    "plain true nil", opengl, scaled,
                    f"resize cannot resize window: 32767 x 64 {driver}", "in limit true"])

    def test_finalizer_close_and_iterators(self):
        # __gc called by hand freed the window twice at exit; an iterator kept handing out what was queued
        # before close(), and after __gc read a destroyed queue.
        set_dpi(96)
        body = r"""
        local function queued(w)
          w:set_size(300, 200)
          for _ = 1, 200 do zw.wait(0.01) if w:size() == 300 then break end end
          zw.poll()
        end
        local w = assert(zw.open{width = 100, height = 100})
        local before = w:events()
        queued(w)
        w:close()
        show("after close", (before()))
        local v = assert(zw.open{width = 100, height = 100})
        local iterator = v:events()
        queued(v)
        local gc = getmetatable(v).__gc
        gc(v)
        gc(v)
        show("after gc", iterator(), v:should_close(), tostring(v), select(2, pcall(v.size, v)))
        v:close()
        local u = assert(zw.open{visible = false})
        gc(u)
        """
        self.assertEqual(self.launch(body), [
            "after close nil", "after gc nil true zr.window (closed) attempt to use a closed window"])

    def test_a_long_wait_waits_for_an_event(self):
        # wait(1e300) returned at once: GLFW turned the timeout into a negative or wrapped system time.
        set_dpi(96)
        body = r"""
        local w = assert(zw.open{visible = false})
        for _ = 1, 5 do zw.wait(0.01) for _ in w:events() do end end
        for _, timeout in ipairs{1e300, 1e7} do
          probe.wake_after(0.3, w:native())
          local start = probe.now()
          zw.wait(timeout)
          local waited = probe.now() - start
          probe.join_waker()
          show(timeout, waited >= 0.25, waited < 30)
        end
        """
        self.assertEqual(self.launch(body), ["1e+300 true true", "10000000.0 true true"])

    def test_requiring_loads_glfw_and_no_display_is_a_message(self):
        if e2e.WINDOWS:
            self.skipTest("the Windows launchers carry the layer; wine needs the display itself")
        body = r"""
        local function mapped() local f = io.open("/proc/self/maps") local t = f:read("a") f:close() return t:find("libglfw", 1, true) ~= nil end
        """
        self.app.folder_app({"bootstrap.json": config(), "main.lua": body + r"""
        print(mapped())
        local zw = require("zr.window")
        print(mapped())
        print(zw.monitors())
        print(zw.open())
        zw.poll()
        """})
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = self.app._run(e2e.program(e2e.LAUNCHER), env, None)
        missing = "window layer unavailable: X11: The DISPLAY environment variable is missing"
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(run.lines(), ["false", "true", "nil\t" + missing, "nil\t" + missing])


def main():
    global PROBE_DIR, WINE_PREFIX
    PROBE_DIR = e2e.take_option("--probe-dir")
    if "ZR_WINDOW_TEST_XVFB" not in os.environ:
        if shutil.which("xvfb-run") is None or shutil.which("xrdb") is None:
            print("skipped: xvfb-run or xrdb is not installed (scripts/install-deps installs them)")
            sys.exit(SKIP)
        env = dict(os.environ, ZR_WINDOW_TEST_XVFB="1")
        command = ["xvfb-run", "-a", "-s", f"-screen 0 {SCREEN} -noreset", sys.executable, os.path.abspath(__file__),
                   "--probe-dir", PROBE_DIR] + sys.argv[1:]
        sys.exit(subprocess.run(command, env=env, check=False).returncode)
    if "--emulator" in sys.argv:
        WINE_PREFIX = os.path.join(PROBE_DIR, "wine-prefix")
        e2e.EMULATOR = [sys.argv[sys.argv.index("--emulator") + 1]]
        start_wine_session()
    try:
        e2e.main()
    finally:
        if WINE_PREFIX:
            wine(["wineserver", "-k"], check=False)


if __name__ == "__main__":
    main()
