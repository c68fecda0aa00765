#!/usr/bin/env python3
"""Fails when a file includes a higher layer, another folder's _internal.h,
or a third-party or system header outside the one place it belongs."""
import os
import re
import sys

# Lowest first; a file may include its own layer and those below it.
LAYERS = ["foundation", "archives", "assets", "launcher/config", "launcher"]
RANK = {name: i for i, name in enumerate(LAYERS)}
# Layers beside that chain: the chain layers each may include, and who may
# include it. The window layer sits on foundation; only the launcher uses it.
SIDE_LAYERS = {"window": {"includes": ["foundation"], "users": ["launcher"]}}

# Header prefix -> folders (or files) allowed to include it.
HOMES = {
    "zip.h": ["archives/", "tools/", "tests/", "bench/", "fuzz/"],
    "zlib.h": ["archives/", "tools/", "tests/", "bench/", "fuzz/"],
    "LzmaDec.h": ["archives/", "tools/", "tests/", "bench/", "fuzz/"],
    "LzmaEnc.h": ["tools/", "tests/", "bench/"],
    "nlohmann/": ["launcher/config/", "fuzz/"],
    "libdeflate.h": ["archives/", "bench/"],
    "lua.hpp": ["launcher/", "window/", "tests/", "fuzz/", "tools/pack/app_check.cpp",
                "tools/pack/app_check_test.cpp"],
    "lua.h": ["launcher/", "window/", "tests/", "fuzz/", "bench/", "tools/pack/app_check.cpp",
              "tools/pack/app_check_test.cpp"],
    "lauxlib.h": ["launcher/", "window/", "tests/", "fuzz/", "bench/"],
    "lualib.h": ["launcher/", "window/", "tests/", "fuzz/", "bench/"],
    "utf8": ["foundation/text_encoding.cpp"],
    "unistd.h": ["foundation/platform_posix.cpp", "tests/", "tools/", "bench/", "fuzz/"],
    "sys/": ["foundation/platform_posix.cpp", "foundation/platform_win32.cpp", "tests/", "tools/", "bench/", "fuzz/"],
    "fcntl.h": ["foundation/platform_posix.cpp", "foundation/platform_win32.cpp", "tests/", "tools/", "bench/", "fuzz/"],
    "dlfcn.h": ["foundation/platform_posix.cpp", "window/window_platform_x11.cpp", "tests/", "bench/", "fuzz/"],
    "dirent.h": ["foundation/platform_posix.cpp", "tests/", "tools/", "bench/"],
    "physfs.h": ["bench/"],
    "windows.h": ["foundation/platform_win32.cpp", "foundation/platform_test.cpp", "launcher/main.cpp",
                  "window/window_platform_win32.cpp", "window/tests/", "tests/"],
    "GLFW/": ["window/"],
    "X11/": ["window/"],
    "io.h": ["foundation/platform_win32.cpp", "tests/", "tools/"],
    "pthread.h": ["foundation/platform_posix.cpp", "foundation/platform_win32.cpp", "tests/"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def layer_of(rel):
    best = None
    for name in LAYERS + list(SIDE_LAYERS):
        if rel == name or rel.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def main(root):
    problems = []
    for folder, _, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        if rel_folder.startswith((".git", "build")):
            continue
        for name in files:
            if not name.endswith((".h", ".cpp", ".cc", ".c")):
                continue
            rel = os.path.normpath(os.path.join(rel_folder, name)).replace(os.sep, "/")
            own = layer_of(rel)
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    where = f"{rel}:{number}: #include {target}"
                    for prefix, homes in HOMES.items():
                        if target == prefix or target.startswith(prefix):
                            if not any(rel == h or rel.startswith(h) for h in homes):
                                problems.append(f"{where}: belongs in {', '.join(homes)}")
                    included = layer_of(target)
                    if own and included and included != own:
                        if included in SIDE_LAYERS and own not in SIDE_LAYERS[included]["users"]:
                            problems.append(f"{where}: {included} is for {', '.join(SIDE_LAYERS[included]['users'])} only")
                        elif own in SIDE_LAYERS and included not in SIDE_LAYERS[own]["includes"]:
                            problems.append(f"{where}: {own} sits on {', '.join(SIDE_LAYERS[own]['includes'])} only")
                        elif own in RANK and included in RANK and RANK[included] > RANK[own]:
                            problems.append(f"{where}: includes a higher layer ({included} above {own})")
                    if target.endswith("_internal.h") and os.path.dirname(target) != os.path.dirname(rel):
                        if not rel.startswith(os.path.dirname(target) + "/"):
                            problems.append(f"{where}: another folder's internal header")
    for p in problems:
        print(p)
    if problems:
        print(f"layering: {len(problems)} problem(s)")
        return 1
    print("layering: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
