#!/usr/bin/python3
"""The gallery against ansilove on the same files, side by side in one run.

For each parallelism (-P N, then 1): `veltrax --gallery OUT -j N PACK` from an
empty OUT (each piece's whole picture, its recording, its page, the indexes)
against `ansilove -o X.png FILE` run once per file through `xargs -P N`
(its picture alone). Pieces (pictures) a second, the median of the rounds,
with the machine's load (1-minute average) when each was measured. Then the
largest resident set of the gallery's processes (parent or any worker) for
the pack and for a pack four times as large: memory per worker stays bounded.

The pack: the corpus' ANSI and ASCII files repeated to --pieces files (each
copy a name of its own), or the display files of --pack FOLDER.

The files go to TMPDIR (else /tmp): the file system's cost of making files is
part of the figures (TMPDIR=/dev/shm leaves it out).

usage: gallery_bench.py VELTRAX [-P N] [--rounds R] [--pieces N] [--pack FOLDER] [--rate RATE]
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "corpus"))
DISPLAY = (".ans", ".asc", ".txt", ".nfo", ".diz", ".ice", ".drk", ".avt", ".pcb", ".bbs",
           ".xb", ".bin", ".adf", ".idf", ".tnd")


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def source_files(args):
    if args.pack:
        return sorted(os.path.join(args.pack, n) for n in os.listdir(args.pack)
                      if n.lower().endswith(DISPLAY) and n.upper() != "FILE_ID.DIZ")
    files = []
    for folder in ("ansi", "ascii"):
        root = os.path.join(CORPUS, folder)
        files += sorted(os.path.join(root, n) for n in os.listdir(root))
    return files


def make_pack(files, count, folder):
    """`count` pieces in `folder`, the files repeated under names of their own."""
    os.makedirs(folder)
    out = []
    for i in range(count):
        src = files[i % len(files)]
        dst = os.path.join(folder, "%04d-%s" % (i, os.path.basename(src)))
        shutil.copyfile(src, dst)
        out.append(dst)
    return out


def time_gallery(veltrax, pack, jobs, work, rate):
    out = os.path.join(work, "gallery")
    shutil.rmtree(out, ignore_errors=True)
    started = time.monotonic()
    subprocess.run([veltrax, "--gallery", out, "--quiet", "-j", str(jobs), pack] + rate, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - started


def time_ansilove(ansilove, files, jobs, work):
    out = os.path.join(work, "ansilove")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    # A pair of words a file: the picture's name, the file's.
    words = "".join("%s\0%s\0" % (os.path.join(out, "%04d.png" % i), f) for i, f in enumerate(files))
    started = time.monotonic()
    subprocess.run(["xargs", "-0", "-P", str(jobs), "-n", "2", "sh", "-c", 'exec "$0" -q -o "$1" "$2"', ansilove],
                   input=words.encode(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.monotonic() - started


def max_rss_kb(argv):
    """The largest resident set of the command or any process it waited for."""
    probe = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, "
             "check=True); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    return int(subprocess.run([sys.executable, "-c", probe] + argv, capture_output=True, check=True,
                              text=True).stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("veltrax")
    parser.add_argument("-P", type=int, default=os.cpu_count())
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--pieces", type=int, default=112)
    parser.add_argument("--pack")
    parser.add_argument("--rate", help="the gallery's rate (default: the program's, 2400)")
    parser.add_argument("--ansilove", default=shutil.which("ansilove") or "ansilove")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="gallery-bench-")
    rate = [args.rate] if args.rate else []
    try:
        files = source_files(args)
        count = args.pieces if not args.pack else len(files)
        pieces = make_pack(files, count, os.path.join(work, "pack"))
        pack = os.path.join(work, "pack")
        print("%d pieces (%s), %d rounds, %d processors, the gallery at %s baud, files in %s" %
              (count, args.pack or "the corpus' ANSI and ASCII files repeated", args.rounds, os.cpu_count(),
               args.rate or "2400", os.path.dirname(work)))
        print()
        print("| parallelism | what | pieces/s | median s | load at start |")
        print("|---|---|---:|---:|---:|")
        for jobs in (args.P, 1):
            results = {"veltrax --gallery": [], "ansilove (xargs)": []}
            loads = {k: [] for k in results}
            rounds = args.rounds if jobs > 1 else max(1, args.rounds - 1)
            for _ in range(rounds):
                loads["veltrax --gallery"].append(load())
                results["veltrax --gallery"].append(time_gallery(args.veltrax, pack, jobs, work, rate))
                loads["ansilove (xargs)"].append(load())
                results["ansilove (xargs)"].append(time_ansilove(args.ansilove, pieces, jobs, work))
            for name, times in results.items():
                t = statistics.median(times)
                print("| %d | %s | %.1f | %.2f | %.1f |" % (jobs, name, count / t, t, statistics.mean(loads[name])))
        # Memory: the pack, and one four times as large.
        big = os.path.join(work, "big")
        make_pack(files, count * 4, big)
        print()
        print("| pack | pieces | largest process (MB) |")
        print("|---|---:|---:|")
        for name, folder, n in (("the pack", pack, count), ("four times as large", big, count * 4)):
            out = os.path.join(work, "mem")
            shutil.rmtree(out, ignore_errors=True)
            kb = max_rss_kb([args.veltrax, "--gallery", out, "--quiet", "-j", str(args.P), folder])
            print("| %s | %d | %.1f |" % (name, n, kb / 1024))
        print()
        print("load (1-minute average) at the end: %.1f" % load())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
