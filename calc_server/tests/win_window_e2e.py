#!/usr/bin/python3
"""The real tessarin window under its own Xvfb and private session bus:
xdotool clicks on the keys (placed from the dialog template), real
controllers (tessarin-ctl, python3-dbus), the window's pixels through
ImageMagick `import`, and the window manager's close request."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import dbus

from notice_monitor import NoticeMonitor
from private_bus import PrivateBus

HANG_GUARD = 30.0  # seconds; only against a hang, never a measure


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_for(what, probe, timeout=HANG_GUARD):
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


def template_items(rc_path):
    """(id, class, text, x, y, cx, cy) of the dialog's controls, in dialog units."""
    pat = re.compile(r'\{(\d+), "(\w+)", "([^"]*)", (\d+), (\d+), (\d+), (\d+), k\w+\}')
    with open(rc_path) as f:
        items = [(int(m[0]), m[1], m[2], *map(int, m[3:7])) for m in pat.findall(f.read())]
    check(len(items) == 17, "the template has 17 controls")
    return items


class Session:
    def __init__(self, args, tmp):
        self.args, self.tmp, self.procs = args, tmp, []
        self.env = dict(os.environ)
        for var in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(var, None)

    def start_x(self):
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "640x480x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(xvfb)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        check(number, "Xvfb started")
        self.env["DISPLAY"] = ":" + number

    def start_bus(self):
        self.private_bus = PrivateBus(connect=False)
        self.procs.append(self.private_bus.daemon)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.private_bus.address
        self.env["XDG_RUNTIME_DIR"] = self.private_bus.config_dir  # where the peer socket goes

    def start_tessarin(self):
        self.log = open(os.path.join(self.tmp, "tessarin.log"), "a+")  # the program appends, reads seek
        self.log.truncate(0)
        self.server = subprocess.Popen([self.args.tessarin], env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=self.log, stderr=subprocess.STDOUT)
        self.procs.append(self.server)

    def run(self, *cmd, ok=True):
        p = subprocess.run(list(cmd), env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=HANG_GUARD)
        if ok and p.returncode != 0:
            raise Failure("%s failed (%d): %s" % (" ".join(cmd), p.returncode, p.stderr.strip()))
        return p

    def bus(self):
        return dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])

    def calculator_names(self):
        return [str(n) for n in self.bus().list_names() if str(n).startswith("org.tessarin.")]

    def value_over_dbus(self):
        """VALUE read by python3-dbus from the running object, found by its bus name."""
        name = next(n for n in self.calculator_names() if n.startswith("org.tessarin.ole.C"))
        path = "/org/tessarin/ole/" + name.rsplit(".", 1)[1] + "/RunningObject"
        obj = self.bus().get_object(name, path)
        return int(obj.Get("org.tessarin.ole.Automation", "VALUE",
                           dbus_interface="org.freedesktop.DBus.Properties"))

    def ctl(self, *actions):
        return self.run(self.args.ctl, *actions).stdout.strip()

    def peer_connection(self):
        """python3-dbus straight to the calculator's peer socket, and the socket's path."""
        name = next(n for n in self.calculator_names() if n.startswith("org.tessarin.ole.C"))
        node = self.bus().get_object(name, "/org/tessarin/ole/" + name.rsplit(".", 1)[1])
        address = str(node.Get("org.tessarin.ole.Class", "PeerAddress",
                               dbus_interface="org.freedesktop.DBus.Properties"))
        check(address.startswith("unix:path="), "the calculator has a peer socket: %r" % address)
        return dbus.connection.Connection(address), address[len("unix:path="):]

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


class Window:
    """The calculator window: keys in pixels, and the display field's pixels."""

    def __init__(self, s, items):
        self.s = s
        out = wait_for("the window", lambda: s.run("xdotool", "search", "--class", "Tessarin",
                                                      ok=False).stdout.split())
        self.wid = out[0]
        geo = s.run("xdotool", "getwindowgeometry", self.wid).stdout
        w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", geo).groups())
        # The window is 92 x 114 dialog units; the keys scale with it.
        self.sx, self.sy = w / 92.0, h / 114.0
        self.keys = {text: (x, y, cx, cy) for (_, cls, text, x, y, cx, cy) in items if cls == "button"}
        rx, ry, rcx, rcy = next((x, y, cx, cy) for (i, _, _, x, y, cx, cy) in items if i == 1030)
        inset = 3
        self.field = (round(rx * self.sx) + inset, round(ry * self.sy) + inset,
                      round(rcx * self.sx) - 2 * inset, round(rcy * self.sy) - 2 * inset)

    def name(self):
        return self.s.run("xdotool", "getwindowname", self.wid).stdout.strip()

    def click(self, label):
        x, y, cx, cy = self.keys[label]
        px, py = round((x + cx / 2) * self.sx), round((y + cy / 2) * self.sy)
        self.s.run("xdotool", "mousemove", "--window", self.wid, str(px), str(py), "click", "1")

    def display_pixels(self):
        """The display field's inside as raw RGB bytes."""
        x, y, w, h = self.field
        p = subprocess.run(["import", "-window", self.wid, "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                            "+repage", "-depth", "8", "rgb:-"], env=self.s.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=HANG_GUARD)
        check(p.returncode == 0 and len(p.stdout) == w * h * 3, "import read the display field")
        return p.stdout

    def wait_display_change(self, before, what):
        return wait_for(what, lambda: (lambda now: now if now != before else None)(self.display_pixels()))

    def drawn_display(self):
        """The display field once the program has drawn it: mostly white."""
        def drawn():
            px = self.display_pixels()
            light = sum(1 for i in range(0, len(px), 3) if px[i] + px[i + 1] + px[i + 2] > 600)
            return px if light * 2 > len(px) // 3 else None
        return wait_for("the display field drawn", drawn)

    def settled_display(self):
        # One more round trip through the program's loop, which draws what is
        # pending before it waits again.
        self.s.ctl("OP")
        return self.display_pixels()

    def screenshot(self, path):
        self.s.run("import", "-window", self.wid, path)


# What clicking 7 + 8 = on a fresh calculator tells, one notice a click.
SUM_NOTICES = [
    {"VALUE": 7, "ACCUM": 7},
    {"VALUE": 7, "ACCUM": 7, "OPND": 7, "OP": 1},
    {"VALUE": 7, "ACCUM": 7, "OPND": 8},
    {"VALUE": 15, "ACCUM": 15},
]


def dark_columns(pixels, width):
    cols = set()
    for i in range(0, len(pixels), 3):
        if pixels[i] + pixels[i + 1] + pixels[i + 2] < 300:
            cols.add((i // 3) % width)
    return sorted(cols)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--tessarin", required=True)
    ap.add_argument("--ctl", required=True)
    ap.add_argument("--wm-close", required=True)
    ap.add_argument("--template", required=True)
    ap.add_argument("--screenshot", required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        s = Session(args, tmp)
        try:
            run_all(s, args)
        except Failure as e:
            log = ""
            if hasattr(s, "log"):
                s.log.seek(0)
                log = s.log.read()
            print("FAIL: %s\n--- tessarin's output ---\n%s" % (e, log))
            return 1
        finally:
            s.stop()
    print("PASS")
    return 0


def run_all(s, args):
    items = template_items(args.template)
    s.start_x()
    s.start_bus()
    s.start_tessarin()
    win = Window(s, items)
    wait_for("the calculator on the bus", lambda: s.run(args.ctl, "VALUE", ok=False).returncode == 0)
    check(win.name() == "Tessarin", "the caption is Tessarin, not %r" % win.name())

    # Clicking 7 + 8 = shows 7, 7, 8, 15, and VALUE reads 15; each click is
    # one change notice on the bus, with what it changed.
    monitor = NoticeMonitor(s.private_bus.address)
    win.drawn_display()
    zero = win.settled_display()
    check(dark_columns(zero, win.field[2]), "the display field shows 0 at start")
    win.click("7")
    seven = win.wait_display_change(zero, "7 after clicking 7")
    win.click("+")
    wait_for("the operator after clicking +", lambda: s.ctl("OP") == "1")
    check(win.settled_display() == seven, "the display still shows 7 after +")
    win.click("8")
    eight = win.wait_display_change(seven, "8 after clicking 8")
    win.click("=")
    fifteen = win.wait_display_change(eight, "15 after clicking =")
    check(s.ctl("VALUE") == "15", "VALUE reads 15 after 7 + 8 =")
    check(s.value_over_dbus() == 15, "VALUE reads 15 through python3-dbus")
    notices = monitor.wait_count(4)
    monitor.close()
    check(notices == SUM_NOTICES, "the notices of clicking 7 + 8 =: %s" % notices)
    width = win.field[2]
    cols = dark_columns(fifteen, width)
    check(cols and cols[0] > width * 2 // 3, "the number is drawn at the right of the field")
    check(len(dark_columns(fifteen, width)) > len(dark_columns(seven, width)), "15 is wider than 7")

    # A controller's key press shows in the window as the click did.
    s.ctl("BUTTON", "C")
    check(win.wait_display_change(fifteen, "0 after BUTTON C") == zero, "BUTTON C shows 0")
    check(s.ctl("BUTTON", "7") == "1", "BUTTON 7 answers 1")
    check(win.wait_display_change(zero, "7 after BUTTON 7") == seven, "BUTTON 7 shows 7 as a click does")

    # Setting VALUE alone leaves the window; DISPLAY shows it.
    s.ctl("VALUE=42")
    check(s.ctl("VALUE") == "42", "VALUE reads 42 once set")
    check(win.settled_display() == seven, "setting VALUE does not change the display")
    s.ctl("DISPLAY")
    forty_two = win.wait_display_change(seven, "42 after DISPLAY")
    check(forty_two != fifteen, "42 is not 15")

    # A few presses more, then a picture of the window for people to look at.
    for label in ("*", "3", "="):
        win.click(label)
    wait_for("126 after * 3 =", lambda: s.ctl("VALUE") == "126")
    win.settled_display()
    win.screenshot(args.screenshot)
    check(os.path.getsize(args.screenshot) > 0, "the screenshot was written")

    # A controller connected straight to the calculator when the window closes.
    peer, socket_path = s.peer_connection()
    running = "/org/tessarin/ole/C6B4AC18C01EA4F9290517D8A0FC52C5D/RunningObject"
    calc = dbus.Interface(peer.get_object(None, running, introspect=False), "org.tessarin.ole.Automation")
    check(calc.BUTTON("C") == 1, "BUTTON over the peer connection answers 1")

    # The window manager's close request ends the program with 0, names gone.
    s.run(args.wm_close, win.wid)
    try:
        code = s.server.wait(HANG_GUARD)
    except subprocess.TimeoutExpired:
        raise Failure("tessarin did not end after the close request")
    check(code == 0, "tessarin exits with 0 after the window is closed, not %d" % code)
    names = s.calculator_names()
    check(not names, "no org.tessarin name is left on the bus: %s" % names)
    check(s.run(args.ctl, "VALUE", ok=False).returncode != 0, "no calculator answers any more")
    try:
        calc.BUTTON("1")
        check(False, "the peer connection was closed with the window")
    except dbus.exceptions.DBusException as e:
        check(e.get_dbus_name() in ("org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Disconnected"),
              "a closed peer connection's error, not %s" % e.get_dbus_name())
    check(not os.path.exists(socket_path), "the peer socket is removed")
    check(not os.path.exists(os.path.dirname(socket_path)), "its directory is removed")


if __name__ == "__main__":
    sys.exit(main())
