#!/usr/bin/python3
"""Tessarin in a terminal, end to end: the program runs on a private session
bus in a detached tmux pane; the test clicks its keys with SGR mouse reports
(tmux send-keys), reads the pane (capture-pane), drives it with tessarin-ctl
and closes it by Ctrl-C, signals or the close box. A wrapper in the pane
records `stty -g` before and after the run and the exit status.

usage: win_tty_tmux_test.py CASE TESSARIN TESSARIN_CTL
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from notice_monitor import NoticeMonitor
from private_bus import PrivateBus

HANG_GUARD = 30.0  # seconds; only against a hang, never a measure of speed

WRAPPER = """#!/bin/sh
stty -g > "$DIR/before"
"$@"
code=$?
stty -g > "$DIR/after"
echo $code > "$DIR/rc.tmp" && mv "$DIR/rc.tmp" "$DIR/rc"
# Stay, so that the pane shows the terminal as the program left it.
exec sleep 3600
"""


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


class Pane:
    """A private dbus-daemon and a private tmux server with one pane running
    tessarin through the wrapper."""

    def __init__(self, tmp, ctl):
        self.dir = tmp
        self.ctl = ctl
        self.sock = "tess-tty-%d" % os.getpid()
        self.bus = None

    def start(self, tessarin, cols, rows):
        self.bus = PrivateBus(connect=False)
        self.address = self.bus.address
        wrapper = os.path.join(self.dir, "wrapper.sh")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\n")
        command = "env -u DISPLAY -u WAYLAND_DISPLAY -u COLORTERM DIR=%s sh %s %s" % (self.dir, wrapper, tessarin)
        # The server this starts keeps the fds it was given: none of ours.
        subprocess.run(["tmux", "-L", self.sock, "-f", conf, "new-session", "-d", "-x", str(cols), "-y", str(rows),
                        "-e", "DBUS_SESSION_BUS_ADDRESS=" + self.address, command],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.sock] + list(args), check=True, text=True,
                              stdin=subprocess.DEVNULL, capture_output=True).stdout

    def close(self):
        subprocess.run(["tmux", "-L", self.sock, "kill-server"], stdin=subprocess.DEVNULL,
                       capture_output=True)
        if self.bus:
            self.bus.close()

    def text(self):
        return self.tmux("capture-pane", "-p").split("\n")

    def colours(self):
        return self.tmux("capture-pane", "-p", "-e").split("\n")

    def flags(self):
        return self.tmux("display", "-p", "#{alternate_on} #{cursor_flag} #{mouse_standard_flag} #{mouse_sgr_flag}")

    def wait_for(self, what, pred):
        end = time.monotonic() + HANG_GUARD
        while time.monotonic() < end:
            lines = self.text()
            if pred(lines):
                return lines
            time.sleep(0.05)
        raise Failure("pane never showed %s; it shows:\n%s" % (what, "\n".join(self.text())))

    def send(self, raw):
        self.tmux("send-keys", "-l", raw)

    def mouse(self, final, col, row, button=0):
        self.send("\x1b[<%d;%d;%d%s" % (button, col + 1, row + 1, final))

    def click(self, col, row):
        self.mouse("M", col, row)
        self.mouse("m", col, row)

    def ctl_run(self, *args):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        r = subprocess.run([self.ctl] + list(args), env=env, text=True, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=HANG_GUARD)
        check(r.returncode == 0, "tessarin-ctl %s failed: %s" % (" ".join(args), r.stderr))
        return r.stdout.split()

    def program_pid(self):
        shell = int(self.tmux("display", "-p", "#{pane_pid}").strip())
        with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
            children = f.read().split()
        check(len(children) == 1, "the wrapper runs %d programs" % len(children))
        return int(children[0])

    def wait_exit(self):
        rc = os.path.join(self.dir, "rc")
        end = time.monotonic() + HANG_GUARD
        while not os.path.exists(rc):
            check(time.monotonic() < end, "tessarin did not end")
            time.sleep(0.05)
        with open(rc) as f:
            code = int(f.read())
        with open(os.path.join(self.dir, "before")) as f:
            before = f.read()
        with open(os.path.join(self.dir, "after")) as f:
            after = f.read()
        return code, before, after

    def bus_names(self):
        out = subprocess.run(["busctl", "--address=" + self.address, "list", "--no-pager", "--no-legend"],
                             text=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=HANG_GUARD).stdout
        return [line.split()[0] for line in out.splitlines() if line.startswith("org.tessarin.")]


# ---- What the pane shows ------------------------------------------------------

def find_label(lines, label):
    """The one cell showing a key's label."""
    hits = [(c, r) for r, line in enumerate(lines) for c, ch in enumerate(line) if ch == label]
    check(len(hits) == 1, "label %r shows %d times" % (label, len(hits)))
    return hits[0]


def readout_row(lines):
    """The display field's row: the one line of the window that shows a number."""
    rows = [r for r, line in enumerate(lines) if re.fullmatch(r"[│ ]*-?\d+[│ ]*", line.strip())]
    check(len(rows) == 1, "no single display field row in:\n" + "\n".join(lines))
    return rows[0]


def readout(lines, row):
    return lines[row].replace("│", " ").strip()


def shows_calculator(lines):
    return any("Tessarin" in line and "[×]" in line for line in lines) and any(
        re.fullmatch(r"[│ ]*0[│ ]*", line.strip()) for line in lines)


def check_given_back(pane, code, before, after, names):
    check(code == 0, "exit status %d" % code)
    check(before == after, "terminal modes changed: %s -> %s" % (before.strip(), after.strip()))
    check(pane.flags().split() == ["0", "1", "0", "0"],
          "alternate screen, cursor, mouse modes left as %s" % pane.flags().strip())
    check(not any("Tessarin" in line for line in pane.text()), "the window is still on the screen")
    check(names == [], "bus names still owned: %s" % names)


def click_sum(pane, lines):
    """7 + 8 = through the keys as the pane shows them; the field follows."""
    row = readout_row(lines)
    for label, shown in (("7", "7"), ("+", "7"), ("8", "8"), ("=", "15")):
        col, r = find_label(lines, label)
        pane.click(col, r)
        pane.wait_for("%s after clicking %r" % (shown, label), lambda l: readout(l, row) == shown)
    return row


# ---- Cases --------------------------------------------------------------------------

def case_calc(pane):
    lines = pane.wait_for("the calculator", shows_calculator)
    check(pane.flags().split() == ["1", "0", "1", "1"], "modes while shown: %s" % pane.flags().strip())
    colours = pane.colours()
    caption = next(line for line in colours if "Tessarin" in line)
    check(re.search(r"\x1b\[[0-9;]*\b44m +Tessarin", caption), "caption bar not blue: %r" % caption)
    key_line = colours[find_label(lines, "7")[1]]
    check(re.search(r"\x1b\[[0-9;]*\b47m +7", key_line), "key 7 not grey: %r" % key_line)

    # Each click is one change notice on the bus, with what it changed.
    monitor = NoticeMonitor(pane.address)
    row = click_sum(pane, lines)
    check(pane.ctl_run("VALUE") == ["15"], "VALUE does not read 15")
    notices = monitor.wait_count(4)
    monitor.close()
    check(notices == [{"VALUE": 7, "ACCUM": 7}, {"VALUE": 7, "ACCUM": 7, "OPND": 7, "OP": 1},
                      {"VALUE": 7, "ACCUM": 7, "OPND": 8}, {"VALUE": 15, "ACCUM": 15}],
          "the notices of clicking 7 + 8 =: %s" % notices)

    # A controller's key presses show in the pane.
    pane.ctl_run("BUTTON", "C", "BUTTON", "4", "BUTTON", "2")
    pane.wait_for("42 from the controller", lambda l: readout(l, row) == "42")

    # Held down, a key shows pressed; let go elsewhere, it is no click.
    col, r = find_label(lines, "9")
    pane.mouse("M", col, r)
    pane.wait_for("9 pressed", lambda l: re.search(r"\x1b\[[0-9;]*\b100m +9", pane.colours()[r]))
    pane.mouse("m", 0, r)
    pane.wait_for("9 raised", lambda l: re.search(r"\x1b\[[0-9;]*\b47m +9", pane.colours()[r]))
    # Other buttons and the wheel click nothing: 42 * 2 = is 84, not 4211 * 2.
    col, r = find_label(lines, "1")
    for button in (1, 2, 64, 65):
        pane.mouse("M", col, r, button)
        pane.mouse("m", col, r, button)
    for label in ("*", "2", "="):
        pane.click(*find_label(lines, label))
    pane.wait_for("84", lambda l: readout(l, row) not in ("42", "2"))
    check(readout(pane.text(), row) == "84", "a key was clicked by another button or the wheel")
    check(pane.ctl_run("VALUE") == ["84"], "VALUE does not read 84")

    pane.send("\x03")  # Ctrl-C
    code, before, after = pane.wait_exit()
    check_given_back(pane, code, before, after, pane.bus_names())


def close_by(how):
    def run(pane):
        lines = pane.wait_for("the calculator", shows_calculator)
        pid = pane.program_pid()
        if how == "close box":
            r = next(r for r, line in enumerate(lines) if "[×]" in line)
            pane.click(lines[r].index("×"), r)
        elif how == "QUIT":  # ends the loop with the window still there
            pane.ctl_run("QUIT")
        else:
            os.kill(pid, how)
        code, before, after = pane.wait_exit()
        check_given_back(pane, code, before, after, pane.bus_names())
    return run


def case_small(pane):
    pane.wait_for("the message", lambda l: any("Terminal too small" in line for line in l))
    check(not any("Tessarin" in line and "[×]" in line for line in pane.text()), "a broken window is drawn")
    # Made larger, it redraws with room for the window (at the smaller scale).
    pane.tmux("resize-window", "-x", "80", "-y", "24")
    lines = pane.wait_for("the calculator", shows_calculator)
    click_sum(pane, lines)
    pane.tmux("resize-window", "-x", "20", "-y", "10")
    pane.wait_for("the message again", lambda l: any("Terminal too small" in line for line in l))
    pane.send("\x03")
    code, before, after = pane.wait_exit()
    check_given_back(pane, code, before, after, pane.bus_names())


CASES = {
    "calc": (case_calc, 100, 40),
    "sigterm": (close_by(signal.SIGTERM), 100, 40),
    "sighup": (close_by(signal.SIGHUP), 100, 40),
    "sigint": (close_by(signal.SIGINT), 100, 40),
    "closebox": (close_by("close box"), 100, 40),
    "quit": (close_by("QUIT"), 100, 40),
    "small": (case_small, 20, 10),
}


def main():
    # A test runner's timeout ends us with SIGTERM: clean up all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("killed"))
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        sys.exit("usage: %s {%s} TESSARIN TESSARIN_CTL" % (sys.argv[0], "|".join(CASES)))
    run, cols, rows = CASES[sys.argv[1]]
    with tempfile.TemporaryDirectory(prefix="tess-tty-") as tmp:
        pane = Pane(tmp, sys.argv[3])
        try:
            pane.start(sys.argv[2], cols, rows)
            run(pane)
        except Failure as e:
            print("FAIL:", e, file=sys.stderr)
            sys.exit(1)
        finally:
            pane.close()
    print("ok")


if __name__ == "__main__":
    main()
