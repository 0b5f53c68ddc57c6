#!/usr/bin/python3
"""What each ctest test of a build costs in CPU, its peers' included.

    scripts/suite-cpu.py <build> [jobs] [regex] > costs.tsv

Runs every test of the build (or those whose name matches the regex) on
its own, `jobs` at once (default 6), each under a process that adopts
every process the test leaves behind (a child subreaper), so that the CPU
of peers, Xvfb and sweepers counts too. Prints one line per test, most
costly first: CPU-seconds, wall seconds, result, name; then the sum per
test program. Run it with the sanitizer options CI's suite sets.
"""
import concurrent.futures
import json
import ctypes
import os
import re
import resource
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def listed(build):
    """(index, name, program) of every test, in ctest's order."""
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                         capture_output=True, text=True, check=True).stdout
    return [(i + 1, t["name"], os.path.basename(t.get("command", ["?"])[0]))
            for i, t in enumerate(json.loads(out)["tests"])]


def adopted():
    """Pids of the processes this one has adopted (or started) and not reaped."""
    mine = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                if int(stat.read().rsplit(")", 1)[1].split()[1]) == os.getpid():
                    mine.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return mine


def reap_adopted(grace_seconds=30):
    """Reap what the test left behind; kill what still runs after the grace."""
    deadline = time.monotonic() + grace_seconds
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid:
            continue
        if time.monotonic() > deadline:
            for pid in adopted():
                os.kill(pid, signal.SIGKILL)
        time.sleep(0.1)


def measured(build, index):
    """Run as its own process: adopt orphans, run one test, reap all."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    started = time.monotonic()
    result = subprocess.run(["ctest", "--test-dir", build, "-I", f"{index},{index}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reap_adopted()
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(f"{usage.ru_utime + usage.ru_stime:.1f}\t{time.monotonic() - started:.1f}\t"
          f"{'pass' if result.returncode == 0 else 'FAIL'}")


def one(build, index, name, program):
    out = subprocess.run([sys.executable, __file__, "--one", build, str(index)],
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1]), out[2], name, program


def main():
    if sys.argv[1] == "--one":
        measured(sys.argv[2], int(sys.argv[3]))
        return
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    pattern = re.compile(sys.argv[3]) if len(sys.argv) > 3 else None
    tests = [t for t in listed(build) if not pattern or pattern.search(t[1])]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        rows = list(pool.map(lambda t: one(build, *t), tests))
    rows.sort(reverse=True)
    programs = {}
    for cpu, wall, result, name, program in rows:
        print(f"{cpu:.1f}\t{wall:.1f}\t{result}\t{name}", flush=True)
        entry = programs.setdefault(program, [0.0, 0.0, 0])
        entry[0] += cpu
        entry[1] += wall
        entry[2] += 1
    print(f"# total\t{sum(r[0] for r in rows):.1f} CPU-s\t{sum(r[1] for r in rows):.1f} wall-s"
          f"\t{len(rows)} tests")
    for program, (cpu, wall, count) in sorted(programs.items(), key=lambda p: -p[1][0]):
        print(f"# {cpu:.1f}\t{wall:.1f}\t{count}\t{program}")


if __name__ == "__main__":
    main()
