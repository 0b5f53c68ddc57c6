#!/usr/bin/python3
"""Where a build's time went, by kind of step, from its ninja log.

    scripts/build-cpu.py <build dir>

Sums the job times of the last build's steps (each step once, however
many outputs it has) into the kinds CI's budget is judged by: the desktop
tree's (ims_qt/) library and test objects, its precompiled headers, its
moc/uic/rcc runs and their objects; elsewhere library, test and fuzz
objects, precompiled headers; links; the rest. On a machine with free
cores a step's wall time is its CPU time; under load it is more, so the
shares compare, not the seconds. Measure a cold build (CCACHE_DISABLE=1).
"""
import collections
import sys


def steps(log):
    """(seconds, output) of each step of the log's last build."""
    seen = {}
    with open(log) as lines:
        for line in lines:
            if line.startswith("#"):
                continue
            start, end, _, output, command_hash = line.rstrip("\n").split("\t")
            # A step with several outputs has a line for each.
            seen.setdefault((start, end, command_hash), (int(end) - int(start), output))
    return seen.values()


def kind(output):
    desktop = output.startswith("ims_qt/")
    where = "desktop " if desktop else ""
    if "_autogen" in output and not output.endswith(".o"):
        return where + "moc/uic/rcc runs"
    if output.endswith(".pch"):
        return where + "precompiled headers"
    if not output.endswith(".o"):
        return "links and the rest"
    if "_autogen/" in output or "/qrc_" in output or "qrc_" in output.rsplit("/", 1)[-1]:
        return where + "moc and resource objects"
    if output.startswith("fuzz/"):
        return "fuzz objects"
    target = output.split("/CMakeFiles/", 1)[-1].split(".dir/", 1)[0]
    if target.endswith("_tests") or "_test" in target or target.endswith("pch_host"):
        return where + "test objects"
    return where + "library objects"


def main():
    build = sys.argv[1]
    sums = collections.Counter()
    counts = collections.Counter()
    for millis, output in steps(f"{build}/.ninja_log"):
        sums[kind(output)] += millis / 1000
        counts[kind(output)] += 1
    total = sum(sums.values())
    print(f"{total:8.0f} s in {sum(counts.values())} steps")
    for name, seconds in sums.most_common():
        print(f"{seconds:8.0f} s {100 * seconds / total:5.1f}% {counts[name]:5d}  {name}")
    desktop = sum(s for n, s in sums.items() if n.startswith("desktop "))
    print(f"{desktop:8.0f} s {100 * desktop / total:5.1f}%        the desktop tree in all")


main()
