#!/usr/bin/python3
"""Tessarin's change notices with real peers on a private session bus:
dbus-monitor and python3-dbus (on the bus and over the peer connection) see
one PropertiesChanged per call that changes something, busctl and
tessarin-ctl as the controllers; tessarin-ctl --watch through a
pseudo-terminal; a watcher that never reads leaves the calculator's memory
flat. (The window's and the terminal's roads: win_window_e2e.py and
win_tty_tmux_test.py.)

usage: bus_notices_test.py --tessarin PATH --ctl PATH [unittest options]
"""
import os
import pty
import select
import signal
import subprocess
import sys
import time
import unittest

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

import bus_controllers_test as bct
from bus_controllers_test import NAME, RUNNING, TYPED, GUARD, ServerCase, raw_peer, marshal_call, button_call
from bus_controllers_test import MessageReader, read_to_end, vm_rss_kib, peer_address
from notice_monitor import NoticeMonitor

CONNECTION_POINT = "org.tessarin.ole.ConnectionPoint"
PROPERTIES = "org.freedesktop.DBus.Properties"

# (what a controller does, the notice it makes, or None for none), in turn,
# from a fresh calculator.
ROADS = [
    (["call", NAME, RUNNING, TYPED, "BUTTON", "s", "7"], {"VALUE": 7, "ACCUM": 7}),
    (["call", NAME, RUNNING, TYPED, "BUTTON", "s", "+"], {"VALUE": 7, "ACCUM": 7, "OPND": 7, "OP": 1}),
    (["call", NAME, RUNNING, TYPED, "BUTTON", "s", "x"], None),  # not a key
    (["call", NAME, RUNNING, TYPED, "DISPLAY"], None),
    (["set-property", NAME, RUNNING, TYPED, "OPND", "i", "5"], {"VALUE": 7, "ACCUM": 7, "OPND": 5}),
    (["set-property", NAME, RUNNING, TYPED, "OPND", "i", "5"], None),  # the same value
    (["call", NAME, RUNNING, TYPED, "EVAL"], {"VALUE": 12, "ACCUM": 12}),
    (["set-property", "--", NAME, RUNNING, TYPED, "VALUE", "i", "-3"], {"VALUE": -3, "ACCUM": -3}),
    (["call", NAME, RUNNING, TYPED, "CLEAR"], {"VALUE": 0, "ACCUM": 0, "OPND": 0, "OP": 0}),
]
EXPECTED = [n for _, n in ROADS if n is not None]


def as_ints(changed):
    return {str(k): int(v) for k, v in changed.items()}


class Receiver:
    """python3-dbus's connect_to_signal on a connection, run by a GLib loop
    until the notices wanted have come."""

    def __init__(self, conn, path=RUNNING, sender=None):
        self.got = []
        self.loop = GLib.MainLoop()
        self.match = conn.add_signal_receiver(self._on, "PropertiesChanged", PROPERTIES, sender, path)

    def _on(self, iface, changed, invalidated):
        self.got.append((str(iface), as_ints(changed), list(invalidated)))

    def wait_count(self, n):
        deadline = time.monotonic() + GUARD
        ctx = self.loop.get_context()
        while len(self.got) < n:
            if time.monotonic() > deadline:
                raise AssertionError("only %d of %d notices came: %s" % (len(self.got), n, self.got))
            ctx.iteration(False) or time.sleep(0.005)
        return self.got


class NoticeTest(ServerCase):
    def setUp(self):
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        super().setUp()
        self.bus.conn.close()
        self.bus.conn = dbus.bus.BusConnection(self.bus.address)  # with the GLib loop

    def test_each_controller_road_tells_one_notice_when_it_changes_something(self):
        monitor = NoticeMonitor(self.bus.address)
        on_bus = Receiver(self.bus.conn, sender=NAME)
        peer = dbus.connection.Connection(peer_address(self.bus))
        peer_obj = peer.get_object(None, RUNNING, introspect=False)
        on_peer = Receiver(peer)
        cookie = peer_obj.Advise(dbus_interface=CONNECTION_POINT)
        self.assertNotEqual(int(cookie), 0)
        for argv, _ in ROADS:
            self.busctl(*argv)
        # A call of ours goes last: every notice before it has come.
        self.assertEqual(self.ctl("VALUE").stdout, "0\n")
        self.assertEqual(monitor.wait_count(len(EXPECTED)), EXPECTED)
        self.assertEqual([c for _, c, _ in on_bus.wait_count(len(EXPECTED))], EXPECTED)
        got = on_peer.wait_count(len(EXPECTED))
        self.assertEqual([c for _, c, _ in got], EXPECTED)
        self.assertEqual({(i, tuple(inv)) for i, _, inv in got}, {(TYPED, ())})
        # tessarin-ctl's keys over its own peer connection: one notice a key.
        self.assertEqual(self.ctl("1", "2").returncode, 0)
        self.assertEqual(monitor.wait_count(len(EXPECTED) + 2)[-2:], [{"VALUE": 1, "ACCUM": 1},
                                                                      {"VALUE": 12, "ACCUM": 12}])
        self.assertEqual(len(on_peer.wait_count(len(EXPECTED) + 2)), len(EXPECTED) + 2)
        # Unadvised, the peer connection gets nothing more; an unknown cookie is refused.
        peer_obj.Unadvise(cookie, dbus_interface=CONNECTION_POINT)
        with self.assertRaises(dbus.exceptions.DBusException) as e:
            peer_obj.Unadvise(cookie, dbus_interface=CONNECTION_POINT)
        self.assertIn("0x80040200", str(e.exception))
        self.busctl("call", NAME, RUNNING, TYPED, "BUTTON", "s", "3")
        self.assertEqual(monitor.wait_count(len(EXPECTED) + 3)[-1], {"VALUE": 123, "ACCUM": 123})
        # A notice on the peer connection would have come before this answer.
        self.assertEqual(int(peer_obj.Get(TYPED, "VALUE", dbus_interface=PROPERTIES)), 123)
        while on_peer.loop.get_context().iteration(False):
            pass
        self.assertEqual(len(on_peer.got), len(EXPECTED) + 2)
        monitor.close()
        peer.close()

    def test_a_notice_comes_after_the_answer_and_once_a_connection(self):
        s = raw_peer(peer_address(self.bus)[len("unix:path="):])
        reader = MessageReader(s)
        METHOD_RETURN, ERROR, SIGNAL = 2, 3, 4
        # Asked twice on one connection: still one notice a change there.
        s.sendall(marshal_call(1, RUNNING, CONNECTION_POINT, "Advise") +
                  marshal_call(2, RUNNING, CONNECTION_POINT, "Advise"))
        self.assertEqual([reader.message(), reader.message()], [(METHOD_RETURN, 1), (METHOD_RETURN, 2)])
        s.sendall(button_call(3, "7"))
        self.assertEqual([reader.message(), reader.message()], [(METHOD_RETURN, 3), (SIGNAL, None)])
        # A call that changes nothing tells nothing.
        s.sendall(button_call(4, "x"))
        s.sendall(button_call(5, "8"))
        self.assertEqual([reader.message() for _ in range(3)], [(METHOD_RETURN, 4), (METHOD_RETURN, 5), (SIGNAL, None)])
        # 64 advices a connection and an object; the next is refused.
        s.sendall(b"".join(marshal_call(10 + k, RUNNING, CONNECTION_POINT, "Advise") for k in range(63)))
        self.assertEqual([reader.message() for _ in range(63)], [(METHOD_RETURN, 10 + k) for k in range(62)] + [(ERROR, 72)])
        s.close()

    def test_the_introspection_says_the_properties_emit_the_signal(self):
        xml = self.busctl("introspect", "--xml-interface", NAME, RUNNING).stdout
        for prop in ("VALUE", "ACCUM", "OPND", "OP"):
            start = xml.index('<property name="%s"' % prop)
            block = xml[start:xml.index("</property>", start)] if "</property>" in xml[start:start + 400] else \
                xml[start:xml.index("/>", start)]
            self.assertNotIn('EmitsChangedSignal" value="false"', block, prop)
        self.assertNotIn('EmitsChangedSignal" value="false"', xml[xml.index(TYPED):])
        self.assertIn('<signal name="PropertiesChanged">', xml)
        self.assertIn('<interface name="%s">' % CONNECTION_POINT, xml)


def read_lines_until(fd, n, proc):
    """Lines from the pty as they come, until n have come."""
    data = b""
    deadline = time.monotonic() + GUARD
    while data.count(b"\n") < n:
        if time.monotonic() > deadline:
            raise AssertionError("only %r came" % data)
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
    return data.replace(b"\r\n", b"\n").decode().splitlines()


class WatchTest(ServerCase):
    def watch(self, *args):
        master, slave = pty.openpty()
        proc = subprocess.Popen([bct.ARGS.ctl, "--watch"] + list(args), env=self.bus.env, stdin=slave,
                                stdout=slave, stderr=subprocess.PIPE, preexec_fn=os.setsid)
        os.close(slave)
        return master, proc

    def test_watch_prints_each_new_value_until_the_calculator_ends(self):
        for via_bus in (False, True):
            with self.subTest(via_bus=via_bus):
                if self.server.poll() is not None:
                    self.server = self.start_server()
                    self.bus.wait_owner()
                self.assertEqual(self.ctl("C").returncode, 0)
                master, proc = self.watch(*(["--via-bus"] if via_bus else []) + ["4"])
                # Its words first (4), then the value now, a line as it comes:
                # the first line shows the watch is in place.
                self.assertEqual(read_lines_until(master, 1, proc), ["4"])
                self.assertEqual(self.ctl("2", "+", "1", "=", "VALUE=7").returncode, 0)
                # 42; + and 1 leave VALUE at 42 (no line); 43; 7.
                self.assertEqual(read_lines_until(master, 3, proc), ["42", "43", "7"])
                self.assertEqual(self.ctl("QUIT").returncode, 0)
                self.assertEqual(proc.wait(timeout=GUARD), 0)
                self.assertEqual(proc.stderr.read(), b"")
                proc.stderr.close()
                os.close(master)
                self.server.wait(timeout=GUARD)

    def test_ctrl_c_ends_the_watch(self):
        master, proc = self.watch()
        self.assertEqual(read_lines_until(master, 1, proc), ["0"])
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=GUARD), -signal.SIGINT)
        proc.stderr.close()
        os.close(master)
        self.assertEqual(self.ctl("7", "VALUE").stdout, "7\n")  # the calculator runs on

    def test_watch_with_bad_words_runs_nothing(self):
        p = self.ctl("--watch", "VALUE=x")
        self.assertEqual(p.returncode, 2)


class QuietWatcherTest(ServerCase):
    def test_watchers_that_never_read_leave_the_calculators_memory_flat(self):
        calls = int(os.environ.get("TESSARIN_LOAD_CALLS", "10000"))
        path = peer_address(self.bus)[len("unix:path="):]
        self.assertEqual(self.ctl("C", "1", "+", "=").returncode, 0)  # each "=" now adds 1
        self.assertEqual(self.ctl(*["="] * 200).returncode, 0)  # warmed up
        before = vm_rss_kib(self.server.pid)
        # One on the bus, whose match rule asks for the notices, that never reads
        # (no main loop: python3-dbus reads nothing until asked to)...
        deaf = dbus.bus.BusConnection(self.bus.address)
        deaf.add_match_string("type='signal',interface='%s',member='PropertiesChanged'" % PROPERTIES)
        # ... and one on the peer socket that asked with Advise.
        s = raw_peer(path)
        s.sendall(marshal_call(1, RUNNING, CONNECTION_POINT, "Advise"))
        # Its answer is the only thing it reads: the advice is in place.
        s.settimeout(GUARD)
        self.assertGreater(len(s.recv(4096)), 0)
        monitor = NoticeMonitor(self.bus.address)
        run = self.ctl(*["="] * calls)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.ctl("VALUE").stdout, "%d\n" % (2 + 200 + calls))
        after = vm_rss_kib(self.server.pid)
        received = read_to_end(s)  # returns only because the server dropped it
        s.close()
        deaf.close()
        # A notice is over 100 bytes; far fewer reached it than were made.
        self.assertLess(len(received), 100 * calls)
        # On the bus, one notice a call, every one of them.
        notices = monitor.wait_count(calls)
        monitor.close()
        self.assertEqual(len(notices), calls)
        self.assertEqual(notices[-1], {"VALUE": 2 + 200 + calls, "ACCUM": 2 + 200 + calls})
        if os.environ.get("TESSARIN_SANITIZED") != "1":
            self.assertLess(after - before, 2048, "VmRSS grew from %d to %d KiB" % (before, after))
        print("\nVmRSS before %d KiB, after %d calls %d KiB; the watcher got %d bytes"
              % (before, calls, after, len(received)), file=sys.stderr)


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--tessarin", required=True)
    parser.add_argument("--ctl", required=True)
    args, rest = parser.parse_known_args()
    args.tessarin, args.ctl = os.path.abspath(args.tessarin), os.path.abspath(args.ctl)
    bct.ARGS = args
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
