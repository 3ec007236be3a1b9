#!/usr/bin/python3
"""What Tessarin's window costs: the bytes its terminal window writes per key
press and per display change (a 100 x 40 pane, 16 colours and 24-bit), and
the server's CPU time per BUTTON call with the window in a terminal, in an X
window (a private Xvfb) and headless. Everything runs on a private session
bus; prints one table.

usage: terminal_bench.py TESSARIN TESSARIN_CTL [CALLS]
"""
import os
import subprocess
import sys
import time

import dbus

# The tests' private bus, shared with this benchmark.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "calc_server", "tests"))
from private_bus import PrivateBus, die_with_parent  # noqa: E402
from pty_screen import PtyScreen  # noqa: E402

COLS, ROWS = 100, 40
QUIET = 0.4    # seconds without output: the drawing (and a key's flash) is done
GUARD = 20     # seconds: a hang guard only


class Names:
    def __init__(self, ctl):
        ask = lambda opt: subprocess.run([ctl, opt], check=True, capture_output=True, text=True).stdout.strip()
        self.bus_name, self.path, self.iface = ask("--bus-name"), ask("--object-path"), ask("--interface")


class Xvfb:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=die_with_parent)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()

    def close(self):
        self.proc.kill()
        self.proc.wait()


class Pane(PtyScreen):
    """The pseudo-terminal of COLS x ROWS that tessarin draws on."""

    def __init__(self):
        super().__init__(COLS, ROWS)

    def settle(self, since):
        """The byte count once nothing came for QUIET seconds after `since`."""
        end = time.monotonic() + GUARD
        while time.monotonic() < end:
            with self.lock:
                if time.monotonic() - max(self.last, since) >= QUIET:
                    return self.count
            time.sleep(0.05)
        raise RuntimeError("the terminal never went quiet")

    def find(self, label):
        for y, line in enumerate(self.lines()):
            x = line.find(" " + label + " ")
            if x >= 0:
                return x + 1, y
        raise RuntimeError("no key %r on the screen" % label)


def start(tessarin, bus, names, env, **io):
    proc = subprocess.Popen([tessarin], env=env, preexec_fn=die_with_parent, stderr=subprocess.DEVNULL, **io)
    end = time.monotonic() + GUARD
    while time.monotonic() < end:
        if bus.conn.name_has_owner(names.bus_name):
            obj = bus.conn.get_object(names.bus_name, names.path)
            return proc, dbus.Interface(obj, names.iface)
        if proc.poll() is not None:
            raise RuntimeError("tessarin ended at start")
        time.sleep(0.05)
    raise RuntimeError("tessarin never took its bus name")


def stop(proc, calc):
    try:
        calc.QUIT()
    except dbus.exceptions.DBusException:
        pass
    proc.wait(timeout=GUARD)


def cpu_ns(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
            total += int(f.read().split()[0])
    return total


KEYS = ["7", "+", "8", "=", "C"]


def measure_cpu(calc, pid, calls):
    for k in KEYS * 20:  # warm up
        calc.BUTTON(k)
    before = cpu_ns(pid)
    for i in range(calls):
        calc.BUTTON(KEYS[i % len(KEYS)])
    return (cpu_ns(pid) - before) / calls / 1000.0


def terminal_run(tessarin, bus, names, truecolor, calls):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address, TERM="xterm-256color")
    for var in ("DISPLAY", "WAYLAND_DISPLAY", "COLORTERM"):
        env.pop(var, None)
    if truecolor:
        env["COLORTERM"] = "truecolor"
    pane = Pane()
    proc, calc = start(tessarin, bus, names, env, stdin=pane.slave, stdout=pane.slave)
    try:
        first = pane.settle(time.monotonic())
        presses = []
        for k in KEYS * 4:
            x, y = pane.find(k)
            before, since = pane.count, time.monotonic()
            pane.click(x, y)
            presses.append(pane.settle(since) - before)
        calls_bytes = []
        for k in KEYS * 4:
            before, since = pane.count, time.monotonic()
            calc.BUTTON(k)
            calls_bytes.append(pane.settle(since) - before)
        cpu = measure_cpu(calc, proc.pid, calls) if calls else None
        stop(proc, calc)
        return first, sum(presses) / len(presses), sum(calls_bytes) / len(calls_bytes), cpu
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        pane.close()


def plain_run(tessarin, bus, names, display, calls):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
    for var in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(var, None)
    if display:
        env["DISPLAY"] = display
    proc, calc = start(tessarin, bus, names, env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        cpu = measure_cpu(calc, proc.pid, calls)
        stop(proc, calc)
        return cpu
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tessarin, ctl = sys.argv[1], sys.argv[2]
    calls = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
    names = Names(ctl)
    bus = PrivateBus()
    xvfb = Xvfb()
    try:
        t16 = terminal_run(tessarin, bus, names, False, calls)
        t24 = terminal_run(tessarin, bus, names, True, calls)
        x = plain_run(tessarin, bus, names, xvfb.display, calls)
        headless = plain_run(tessarin, bus, names, None, calls)
    finally:
        xvfb.close()
        bus.close()
    print("Tessarin's terminal window in a %d x %d pane (bytes written to the terminal)" % (COLS, ROWS))
    print("| %-34s | %12s | %12s |" % ("", "16 colours", "24-bit"))
    print("|%s|%s|%s|" % ("-" * 36, "-" * 14, "-" * 14))
    print("| %-34s | %12d | %12d |" % ("first drawing", t16[0], t24[0]))
    print("| %-34s | %12.0f | %12.0f |" % ("per key press (mouse click)", t16[1], t24[1]))
    print("| %-34s | %12.0f | %12.0f |" % ("per BUTTON call (display change)", t16[2], t24[2]))
    print()
    print("Server CPU time per BUTTON call over the bus (%d calls, /proc schedstat)" % calls)
    print("| %-26s | %10s |" % ("window", "µs / call"))
    print("|%s|%s|" % ("-" * 28, "-" * 12))
    print("| %-26s | %10.1f |" % ("terminal, 16 colours", t16[3]))
    print("| %-26s | %10.1f |" % ("terminal, 24-bit", t24[3]))
    print("| %-26s | %10.1f |" % ("X window (FLTK on Xvfb)", x))
    print("| %-26s | %10.1f |" % ("headless", headless))


if __name__ == "__main__":
    main()
