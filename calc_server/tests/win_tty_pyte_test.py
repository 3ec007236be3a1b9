#!/usr/bin/python3
"""Tessarin's terminal window read by a real terminal emulator (pyte) on a
pseudo-terminal of 100 x 40, on a private session bus. The window is drawn by
changes only; this checks that what the changes leave on the screen is what
a whole drawing shows, and that a key press costs a few hundred bytes, not a
screenful.

usage: win_tty_pyte_test.py {16|24} TESSARIN TESSARIN_CTL
"""
import signal
import subprocess
import sys
import time

import dbus

from private_bus import PrivateBus, die_with_parent
from pty_screen import PtyScreen

COLS, ROWS = 100, 40
GUARD = 30.0  # seconds; only against a hang, never a measure of speed
# A key press redraws the key twice (pressed, raised) and the field: far
# below one screenful (6,600 bytes in 16 colours, 9,800 in 24-bit).
MAX_BYTES_PER_PRESS = 1000


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_until(what, pred):
    end = time.monotonic() + GUARD
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(0.02)
    raise Failure("never: " + what)


class Terminal(PtyScreen):
    """The pseudo-terminal of COLS x ROWS that tessarin draws on."""

    def __init__(self):
        super().__init__(COLS, ROWS)

    def bytes(self):
        with self.lock:
            return self.count

    def find(self, label):
        hits = [(x, y) for y, line in enumerate(self.lines()) for x, ch in enumerate(line) if ch == label]
        check(len(hits) == 1, "label %r shows %d times" % (label, len(hits)))
        return hits[0]


def names(ctl):
    ask = lambda opt: subprocess.run([ctl, opt], check=True, capture_output=True, text=True).stdout.strip()
    return ask("--bus-name"), ask("--object-path"), ask("--interface")


def readout(term):
    lines = [l.replace("│", " ").strip() for l in term.lines()]
    numbers = [l for l in lines if l.lstrip("-").isdigit()]
    return numbers[0] if len(numbers) == 1 else None


def run(colours, tessarin, ctl):
    bus_name, path, iface = names(ctl)
    bus = PrivateBus()
    term = Terminal()
    env = dict(bus.env, TERM="xterm-256color")
    env.pop("COLORTERM", None)
    if colours == "24":
        env["COLORTERM"] = "truecolor"
    proc = subprocess.Popen([tessarin], env=env, stdin=term.slave, stdout=term.slave, stderr=subprocess.DEVNULL,
                            preexec_fn=die_with_parent)
    conn = bus.conn
    try:
        wait_until("the calculator", lambda: readout(term) == "0")
        wait_until("the bus name", lambda: conn.name_has_owner(bus_name))
        calc = dbus.Interface(conn.get_object(bus_name, path), iface)
        term.drain()  # the whole first drawing, not only the part that shows 0
        raised = term.cells()

        # Clicks: each shows in the field, and the key comes back raised.
        for label, shown in (("7", "7"), ("+", "7"), ("8", "8"), ("=", "15"), ("9", "9")):
            x, y = term.find(label)
            before = term.bytes()
            term.click(x, y)
            wait_until("%s after %r" % (shown, label), lambda: readout(term) == shown)
            wait_until("%r raised" % label, lambda: term.cells()[y][x] == raised[y][x])
            term.drain()
            spent = term.bytes() - before
            check(spent <= MAX_BYTES_PER_PRESS, "a press of %r wrote %d bytes" % (label, spent))
        # A controller's presses and a long number.
        for key in "C1234567890":
            calc.BUTTON(key)
        wait_until("1234567890", lambda: readout(term) == "1234567890")
        for key in "C42":
            calc.BUTTON(key)
        wait_until("42", lambda: readout(term) == "42")
        changed = term.cells()

        # A whole drawing (a resize signal redraws all) shows the same screen.
        term.fresh()
        proc.send_signal(signal.SIGWINCH)
        try:
            wait_until("the whole drawing to match", lambda: term.cells() == changed)
        except Failure:
            whole = term.cells()
            diffs = [(x, y, changed[y][x], whole[y][x]) for y in range(ROWS) for x in range(COLS)
                     if changed[y][x] != whole[y][x]]
            raise Failure("%d cells differ from a whole drawing, first: %s" % (len(diffs), diffs[:3]))
        calc.QUIT()
        check(proc.wait(timeout=GUARD) == 0, "tessarin ended with %s" % proc.returncode)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        term.close()
        bus.close()


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("killed"))
    if len(sys.argv) != 4 or sys.argv[1] not in ("16", "24"):
        sys.exit(__doc__)
    try:
        run(*sys.argv[1:])
    except Failure as e:
        print("FAIL:", e, file=sys.stderr)
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
