#!/usr/bin/python3
"""Batch screenshots on the simulated PC against ansilove: one process a file,
`xargs -P N` over a list of ANSI and ASCII files (the corpus' by default, the
list repeated to 112 runs), each round timing in turn ansilove's PNGs,
`veltrax --virtual --screenshot` as .bin and as .png, and the same for a
second veltrax (--before, say one built from an older commit). Then one small
file (the first 100 bytes of the first file) run alone, one process after
another: wall and CPU time of each. Prints two tables with the machine's load
(1-minute average) at the start of each measurement.

usage: batch_shots.py VELTRAX [--before VELTRAX] [-P N] [--rounds R] [--runs N] [FILE...]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "corpus"))
RUNS_PER_ROUND = 112
SMALL_BYTES = 100


def corpus_files():
    files = []
    for folder in ("ansi", "ascii"):
        root = os.path.join(CORPUS, folder)
        if os.path.isdir(root):
            files += sorted(os.path.join(root, n) for n in os.listdir(root))
    return files


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class Tool:
    """One way of making a picture of a file: the command before the output
    and input names, and the ending of the picture."""

    def __init__(self, name, command, ending):
        self.name, self.command, self.ending = name, command, ending

    def argv(self, out, path):
        return self.command + [out, path]


def tools(args):
    found = [Tool("ansilove .png", [args.ansilove, "-o"], ".png")]
    for label, veltrax in (("veltrax", args.veltrax), ("before", args.before)):
        if veltrax:
            for ending in (".bin", ".png"):
                found.append(Tool(f"{label} {ending}", [veltrax, "--virtual", "--screenshot"], ending))
    return found


def batch(tool, files, parallel, workdir):
    """Files a second for one xargs run over `files`, and whether every run succeeded."""
    lines = []
    for i, path in enumerate(files):
        lines += [os.path.join(workdir, f"{i}{tool.ending}"), path]
    start = time.monotonic()
    done = subprocess.run(["xargs", "-d", "\n", "-P", str(parallel), "-n", "2"] + tool.command,
                          input="\n".join(lines) + "\n", text=True,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    for name in os.listdir(workdir):
        os.remove(os.path.join(workdir, name))
    return len(files) / seconds, done.returncode == 0


def one_run(argv):
    """Wall and CPU (user + system) seconds of one process."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    ok = os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    return wall, usage.ru_utime + usage.ru_stime, ok


def batch_table(args, files, workdir):
    runs = (files * (RUNS_PER_ROUND // len(files) + 1))[:max(RUNS_PER_ROUND, len(files))]
    chosen = tools(args)
    rates = {t.name: [] for t in chosen}
    loads = {t.name: [] for t in chosen}
    failed = set()
    for _ in range(args.rounds):
        for tool in chosen:
            loads[tool.name].append(load())
            per_second, ok = batch(tool, runs, args.parallel, workdir)
            rates[tool.name].append(per_second)
            if not ok:
                failed.add(tool.name)
    ansilove = rates[chosen[0].name]
    print(f"Batch pictures: {len(runs)} runs a round ({len(files)} files), xargs -P {args.parallel}, "
          f"{args.rounds} rounds, median round shown; {os.cpu_count()} CPUs\n")
    print("| maker | files/s | slowest round | fastest round | vs ansilove | load at start |")
    print("|---|---|---|---|---|---|")
    for tool in chosen:
        r = rates[tool.name]
        ratio = statistics.median(a / b for a, b in zip(r, ansilove))
        note = " (some runs failed)" if tool.name in failed else ""
        print(f"| {tool.name}{note} | {statistics.median(r):.0f} | {min(r):.0f} | {max(r):.0f} | "
              f"{ratio:.2f}x | {statistics.median(loads[tool.name]):.1f} |")


def small_table(args, files, workdir):
    small = os.path.join(workdir, "small.ans")
    with open(files[0], "rb") as f, open(small, "wb") as out:
        out.write(f.read(SMALL_BYTES))
    out_png = os.path.join(workdir, "small.png")
    print(f"\nOne {SMALL_BYTES}-byte file ({os.path.basename(files[0])}'s start) to a .png, "
          f"{args.runs} runs one after another, median shown\n")
    print("| maker | wall ms | CPU ms | load at start |")
    print("|---|---|---|---|")
    for tool in tools(args):
        if tool.ending != ".png":
            continue
        at = load()
        results = [one_run(tool.argv(out_png, small)) for _ in range(args.runs)]
        wall = statistics.median(r[0] for r in results) * 1000
        cpu = statistics.median(r[1] for r in results) * 1000
        note = "" if all(r[2] for r in results) else " (some runs failed)"
        print(f"| {tool.name}{note} | {wall:.1f} | {cpu:.1f} | {at:.1f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("veltrax")
    parser.add_argument("files", nargs="*")
    parser.add_argument("--before", help="a second veltrax to time beside the first")
    parser.add_argument("-P", dest="parallel", type=int, default=15, help="processes at once (default 15)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of every maker (default 3)")
    parser.add_argument("--runs", type=int, default=20, help="runs of the small file (default 20)")
    parser.add_argument("--ansilove", default=shutil.which("ansilove") or "ansilove")
    args = parser.parse_args()
    files = args.files or corpus_files()
    if not files:
        sys.exit(f"batch_shots: no files given and no corpus at {CORPUS}")
    if not shutil.which(args.ansilove):
        sys.exit("batch_shots: no ansilove (scripts/install-deps test installs it)")
    workdir = tempfile.mkdtemp(prefix="veltrax-batch-", dir=os.environ.get("TMPDIR") or None)
    try:
        batch_table(args, files, workdir)
        small_table(args, files, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
