#!/usr/bin/python3
"""GIFs and videos of a long and a short playback, made with --virtual.

Per file and output: the playback's time, the wall and CPU time to make the
file (veltrax, and ffmpeg for a video), the peak memory (the largest of the
process and the programs it waited for, as the kernel counts it), the file's
size, and for a GIF the size `gifsicle -O3` gives it and ours against it.

Usage: animation_bench.py VELTRAX CORPUS_DIR SAMPLES_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import time

GOAL_SECONDS, GOAL_RATIO = 2.0, 1.1


def make(veltrax, option, out, art, rate, tmp):
    cast = os.path.join(tmp, "x.cast")
    started = time.monotonic()
    child = subprocess.Popen([veltrax, "--virtual", option, out, "--cast", cast, art, rate],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - started
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("veltrax failed on %s" % art)
    with open(cast, encoding="utf-8") as f:
        playback = json.loads(f.read().splitlines()[-1])[0]
    return playback, wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def cast_cost(veltrax, art, rate, tmp):
    """The same run with only the recording: what the GIF adds to it."""
    cast = os.path.join(tmp, "only.cast")
    child = subprocess.Popen([veltrax, "--virtual", "--cast", cast, art, rate],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    return usage.ru_utime + usage.ru_stime


def main():
    veltrax, corpus, samples = sys.argv[1:4]
    files = [(os.path.join(corpus, "ansi", "imgtm__RA-ROUTE.ANS"), "2400"),
             (os.path.join(samples, "welcome.ans"), "2400")]
    print("%-22s %-5s %10s %8s %8s %9s %11s %11s %6s" %
          ("file", "out", "playback s", "wall s", "CPU s", "peak MB", "bytes", "gifsicle -O3", "ratio"))
    verdicts = []
    with tempfile.TemporaryDirectory() as tmp:
        for art, rate in files:
            name = "%s %s" % (os.path.basename(art), rate)
            for option, ending in (("--gif", "gif"), ("--video", "mp4"), ("--video", "webm")):
                out = os.path.join(tmp, "x." + ending)
                playback, wall, cpu, peak = make(veltrax, option, out, art, rate, tmp)
                size = os.path.getsize(out)
                optimised, ratio = "", ""
                if ending == "gif":
                    o3 = os.path.join(tmp, "o3.gif")
                    subprocess.run(["gifsicle", "-O3", out, "-o", o3], check=True)
                    optimised = "%d" % os.path.getsize(o3)
                    r = size / os.path.getsize(o3)
                    ratio = "%.3f" % r
                    if playback > 60:
                        verdicts.append("GIF of %.0f s in %.2f s CPU (goal < %.1f s): %s; size %.3fx gifsicle "
                                        "-O3 (goal <= %.1fx): %s" %
                                        (playback, cpu, GOAL_SECONDS, "met" if cpu < GOAL_SECONDS else "NOT met",
                                         r, GOAL_RATIO, "met" if r <= GOAL_RATIO else "NOT met"))
                print("%-22s %-5s %10.2f %8.2f %8.2f %9.1f %11d %11s %6s" %
                      (name, ending, playback, wall, cpu, peak / 1024, size, optimised, ratio))
            print("%-22s %-5s %10s %8s %8.2f   (the same run with only --cast)" %
                  (name, "cast", "", "", cast_cost(veltrax, art, rate, tmp)))
    for v in verdicts:
        print(v)


if __name__ == "__main__":
    main()
