#!/usr/bin/env python3
"""Fails when a source reaches into another component or up a floor.

A component is a folder whose CMakeLists.txt declares one with
ostrel_component(); its tests/ folder belongs to it. Four rules:
  - no folder includes from a folder on a higher floor (FLOORS, from the
    ground up; folders on one floor may include each other). A tests/
    folder stands with the harnesses on the top floor: a component's tests
    may use the test support in tools/ and whatever it puts together (so
    does any folder named tests or *_tests);
  - no quoted include climbs with "../": other components' headers are
    reached through the include directories the build gives;
  - a private header (*_private.h, *_priv.h, *_internal.h, or any header under a
    tests/ folder) is included only inside its own component, or by the
    benchmarks and fuzz targets that measure and fuzz that component's
    internals (bench/, fuzz/);
  - the OS port (the kernel's os/ folder) is included only by the kernel
    and by the platform services in ims_env/.
Prints one line per fault and exits 1 when there is any.
"""
import os
import re
import sys

# The floors, from the ground up: the kernel and the self-contained codecs
# and signalling compression; the platform services; the SIP stack's porting
# layer, then the kit on it; the IMS core; the desktop; then the test
# support and the harnesses.
FLOORS = [["codecs", "sigcomp", "kernel"],
          ["ims_env"],
          ["sip_port"],
          ["sip_kit"],
          ["ims_core"],
          ["ims_qt"],
          ["tools", "bench", "fuzz"]]
SOURCE_TREES = [tree for floor in FLOORS for tree in floor]
FLOOR_OF = {tree: level for level, floor in enumerate(FLOORS) for tree in floor}
TOP_FLOOR = len(FLOORS) - 1
OS_PORT = "kernel/OsServices/os"
KERNEL = "kernel/OsServices"
HARNESSES = ("bench/", "fuzz/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")


def component_folders(root):
    folders = []
    for tree in SOURCE_TREES:
        for folder, _, files in os.walk(os.path.join(root, tree)):
            if "CMakeLists.txt" not in files:
                continue
            with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as cmake:
                if "ostrel_component(" in cmake.read():
                    folders.append(os.path.relpath(folder, root))
    return folders


def owner(path, components):
    """The innermost component folder that holds path, or None."""
    best = None
    for folder in components:
        if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def is_private(header):
    name = os.path.basename(header)
    return (name.endswith(("_private.h", "_priv.h", "_internal.h")) or
            "/tests/" in "/" + header)


def floor(path):
    """The floor a file stands on: its tree's, or the top one for tests."""
    if any(part == "tests" or part.endswith("_tests") for part in path.split("/")[:-1]):
        return TOP_FLOOR
    return FLOOR_OF[path.split("/", 1)[0]]


def may_use_os_port(source):
    return source.startswith(KERNEL + "/") or source.startswith("ims_env/")


def main(root):
    components = component_folders(root)
    headers = {}  # file name -> paths in the tree
    sources = []
    for tree in SOURCE_TREES:
        for folder, _, files in os.walk(os.path.join(root, tree)):
            for name in files:
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                sources.append(path)
                headers.setdefault(name, []).append(path)
    faults = []
    for source in sorted(sources):
        home = owner(source, components)
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = match.group(1)
                where = f"{source}:{number}: \"{included}\""
                if "../" in included:
                    faults.append(f"{where} climbs out with ../")
                    continue
                candidates = headers.get(os.path.basename(included), [])
                # The component's own header wins over a namesake elsewhere.
                if any(owner(c, components) == home for c in candidates):
                    continue
                for header in candidates:
                    if floor(header) > floor(source):
                        faults.append(f"{where} climbs from floor {floor(source)} to {floor(header)}")
                    elif header.startswith(OS_PORT + "/") and not may_use_os_port(source):
                        faults.append(f"{where} is the kernel's OS port")
                    elif (is_private(header) and owner(header, components) != home and
                          not source.startswith(HARNESSES)):
                        faults.append(f"{where} is private to {owner(header, components)}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))
