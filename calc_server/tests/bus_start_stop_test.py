#!/usr/bin/python3
"""How tessarin is started and how it ends, with real peers: a private
dbus-daemon whose services directory holds the calculator's service file
(Exec = the built tessarin), so that a creation request starts it; Xvfb for
the window; tessarin-ctl and python3-dbus as controllers.

  Activation        nothing running: tessarin-ctl and CreateInstance start the
                    one calculator; GetActiveObject starts none; after QUIT the
                    next creation starts a fresh one
  ActivationWindow  the activation environment has a display: the started
                    calculator has its window, of the class the menu entry names
  Signals           SIGTERM, SIGHUP, SIGINT end it through the window's close:
                    exit 0, its names gone (headless and with a window); these
                    and QUIT close the peer connections and remove the socket
  BusGone           the bus goes away: headless ends with 1 and one line; with
                    a window it keeps working and says so once
  SecondServer      a second calculator says in one line that it waits in line
  IdleExit          one the bus started, with no window, ends once unused for
                    --idle-exit; one with a window, one started by hand, one
                    held by a controller or called, and --idle-exit 0 stay
  NotAnswering      a stopped calculator, or a peer socket that never answers:
                    tessarin-ctl gives up after --timeout

usage: bus_start_stop_test.py --tessarin PATH --ctl PATH --services DIR
                              [--desktop FILE] [unittest options]
"""
import argparse
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

from private_bus import PrivateBus, die_with_parent

CLSID_HEX = "6B4AC18C01EA4F9290517D8A0FC52C5D"
NAME = "org.tessarin.ole.C" + CLSID_HEX
CLASS_PATH = "/org/tessarin/ole/C" + CLSID_HEX
RUNNING = CLASS_PATH + "/RunningObject"
TYPED = "org.tessarin.ole.Automation"
CLASS = "org.tessarin.ole.Class"
IID_IDISPATCH = "{00020400-0000-0000-C000-000000000046}"

ARGS = None
GUARD = 30  # seconds: a hang guard only, never a measure


def wait_for(what, probe, guard=GUARD):
    deadline = time.monotonic() + guard
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def read_line(stream, guard=GUARD):
    """One line from a child's pipe, or "" when none comes within the guard."""
    import select
    line = b""
    deadline = time.monotonic() + guard
    fd = stream.fileno()
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 1)
        if not chunk:
            break
        line += chunk
    return line.decode()


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Bus(PrivateBus):
    """A private session bus; with `services`, it starts what they name."""

    def __init__(self, services=None, env=None):
        base = dict(env if env is not None else os.environ)
        # In the sanitized build the leak checker lists the suppressions it
        # used (fontconfig's caches) on standard error; the tests read that.
        base.setdefault("LSAN_OPTIONS", "print_suppressions=0")
        # What the daemon has is what the servers it starts get.
        super().__init__(services=services, env=base)

    def owner(self):
        try:
            return str(self.conn.get_name_owner(NAME))
        except dbus.exceptions.DBusException:
            return ""

    def owner_pid(self):
        dbus_iface = dbus.Interface(self.conn.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                    "org.freedesktop.DBus")
        return int(dbus_iface.GetConnectionUnixProcessID(self.owner()))

    def state(self):
        obj = self.conn.get_object(NAME, RUNNING)
        props = dbus.Interface(obj, "org.freedesktop.DBus.Properties")
        return int(props.Get(TYPED, "VALUE"))


class Case(unittest.TestCase):
    services = True

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.pids = []  # servers the bus started: ended by the test if still there
        self.procs = []
        self.bus = Bus(ARGS.services if self.services else None, self.base_env())
        self.addCleanup(self.cleanup)

    def base_env(self):
        return None

    def cleanup(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        for pid in self.pids:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
        self.bus.close()

    def ctl(self, *args):
        return subprocess.run([ARGS.ctl] + list(args), env=self.bus.env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=GUARD * 2)

    def started_server(self):
        """The server the bus started; remembered so that it never outlives the test."""
        pid = self.bus.owner_pid()
        self.pids.append(pid)
        return pid

    def start_server(self, env=None):
        p = subprocess.Popen([ARGS.tessarin], env=env or self.bus.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             preexec_fn=die_with_parent)
        self.procs.append(p)
        return p


class Activation(Case):
    def test_tessarin_ctl_starts_the_calculator_when_none_runs(self):
        self.assertEqual(self.bus.owner(), "")
        p = self.ctl("7", "+", "8", "=", "VALUE")
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "15\n", ""))
        pid = self.started_server()
        # Started by the bus, which tells the programs it starts where it is.
        with open("/proc/%d/environ" % pid, "rb") as f:
            env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        self.assertEqual(env.get(b"DBUS_STARTER_ADDRESS"), self.bus.address.encode())
        # The next controller gets the same calculator.
        p = self.ctl("VALUE")
        self.assertEqual(p.stdout, "15\n")
        self.assertEqual(self.bus.owner_pid(), pid)

    def test_python_dbus_create_instance_starts_it_and_gets_the_object(self):
        cls = dbus.Interface(self.bus.conn.get_object(NAME, CLASS_PATH, introspect=False), CLASS)
        path = cls.CreateInstance(IID_IDISPATCH)
        self.started_server()
        self.assertEqual(str(path), RUNNING)
        calc = dbus.Interface(self.bus.conn.get_object(NAME, path), TYPED)
        for key in "12+3=":
            self.assertTrue(calc.BUTTON(key))
        self.assertEqual(self.bus.state(), 15)
        self.assertEqual(self.ctl("VALUE").stdout, "15\n")

    def test_get_active_object_never_starts_one(self):
        # What our GetActiveObject sends: the lookup, with auto-start off.
        msg = dbus.lowlevel.MethodCallMessage(NAME, CLASS_PATH, CLASS, "GetActiveObject")
        msg.set_auto_start(False)
        with self.assertRaises(dbus.exceptions.DBusException) as cm:
            self.bus.conn.send_message_with_reply_and_block(msg, GUARD)
        self.assertIn(cm.exception.get_dbus_name(), ("org.freedesktop.DBus.Error.ServiceUnknown",
                                                     "org.freedesktop.DBus.Error.NameHasNoOwner"))
        self.assertEqual(self.bus.owner(), "")
        # And tessarin-ctl, whose creation request does start one, still
        # finds the calculator at its start state.
        self.assertEqual(self.ctl("VALUE").stdout, "0\n")
        self.started_server()

    def test_after_quit_the_next_creation_starts_a_fresh_one(self):
        self.assertEqual(self.ctl("4", "2", "VALUE").stdout, "42\n")
        first = self.started_server()
        p = self.ctl("QUIT")
        self.assertEqual(p.returncode, 0, p.stderr)
        wait_for("the first calculator to end", lambda: not alive(first))
        wait_for("the bus name to go", lambda: self.bus.owner() == "")
        self.assertEqual(self.ctl("VALUE").stdout, "0\n")
        second = self.started_server()
        self.assertNotEqual(second, first)

    def test_a_server_that_cannot_start_is_a_clear_failure(self):
        # A service file whose program is missing: the bus reports the failed
        # start, which is not "no calculator registered".
        broken = os.path.join(self.tmp, "broken")
        os.mkdir(broken)
        with open(os.path.join(broken, NAME + ".service"), "w") as f:
            f.write("[D-BUS Service]\nName=%s\nExec=%s\n" % (NAME, os.path.join(self.tmp, "no-such-program")))
        self.bus.close()
        self.bus = Bus(broken)
        p = self.ctl("VALUE")
        self.assertEqual(p.returncode, 1)
        self.assertIn("CO_E_SERVER_EXEC_FAILURE", p.stderr)


class Xvfb:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "640x480x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()

    def close(self):
        self.proc.kill()
        self.proc.wait()

    def windows_of_class(self, env, cls):
        p = subprocess.run(["xdotool", "search", "--class", "^%s$" % cls], env=env, capture_output=True,
                           text=True, stdin=subprocess.DEVNULL, timeout=GUARD)
        return p.stdout.split()

    def size_hints(self, env, wid):
        p = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], env=env, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, timeout=GUARD)
        return p.stdout

    def wm_class(self, env, wid):
        p = subprocess.run(["xprop", "-id", wid, "WM_CLASS"], env=env, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, timeout=GUARD)
        # WM_CLASS(STRING) = "Tessarin", "Tessarin"
        return [s.strip().strip('"') for s in p.stdout.split("=", 1)[1].split(",")]


def desktop_wm_class():
    with open(ARGS.desktop) as f:
        for line in f:
            if line.startswith("StartupWMClass="):
                return line.split("=", 1)[1].strip()
    raise AssertionError("the desktop entry names no StartupWMClass")


class WindowCase(Case):
    def setUp(self):
        self.x = Xvfb()
        self.addCleanup(self.x.close)
        super().setUp()
        self.xenv = dict(self.bus.env, DISPLAY=self.x.display)

    def window(self):
        return wait_for("the calculator's window",
                        lambda: self.x.windows_of_class(self.xenv, desktop_wm_class()))


class ActivationWindow(WindowCase):
    def test_with_a_display_in_the_activation_environment_the_window_opens(self):
        # What a desktop session does at log-in.
        p = subprocess.run(["dbus-update-activation-environment", "DISPLAY=" + self.x.display],
                           env=self.bus.env, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                           timeout=GUARD)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.ctl("7", "VALUE").stdout, "7\n")
        self.started_server()
        wid = self.window()[0]
        # The menu entry's StartupWMClass is the window's class.
        self.assertIn(desktop_wm_class(), self.x.wm_class(self.xenv, wid))
        # No position of its own: the window manager places it, so a second
        # calculator does not land on the first.
        hints = self.x.size_hints(self.xenv, wid)
        self.assertIn("minimum size", hints)
        self.assertNotIn("specified location", hints)

    def test_without_a_display_it_runs_headless(self):
        self.assertEqual(self.ctl("7", "VALUE").stdout, "7\n")
        self.started_server()
        self.assertEqual(self.x.windows_of_class(self.xenv, desktop_wm_class()), [])


class Signals(WindowCase):
    services = False

    def test_each_signal_ends_every_back_end_through_the_close(self):
        for where in ("headless", "window"):
            for signo in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                with self.subTest(where=where, signal=signo.name):
                    p = self.start_server(self.xenv if where == "window" else self.bus.env)
                    wait_for("the bus name", lambda: self.bus.owner() != "")
                    if where == "window":
                        self.window()
                    self.assertEqual(self.ctl("5").returncode, 0)
                    p.send_signal(signo)
                    self.assertEqual(p.wait(timeout=GUARD), 0)
                    self.assertEqual(p.stderr.read(), "")
                    self.assertEqual(self.bus.owner(), "")
                    self.assertFalse([n for n in self.bus.conn.list_names() if "tessarin" in n])


    def test_every_end_closes_the_peer_connections_and_removes_the_socket(self):
        for where in ("headless", "window"):
            for end in ("QUIT", "SIGTERM"):
                with self.subTest(where=where, end=end):
                    p = self.start_server(self.xenv if where == "window" else self.bus.env)
                    wait_for("the bus name", lambda: self.bus.owner() != "")
                    node = self.bus.conn.get_object(NAME, CLASS_PATH)
                    address = str(node.Get(CLASS, "PeerAddress",
                                           dbus_interface="org.freedesktop.DBus.Properties"))
                    path = address[len("unix:path="):]
                    peer = dbus.connection.Connection(address)
                    calc = dbus.Interface(peer.get_object(None, RUNNING, introspect=False), TYPED)
                    self.assertEqual(calc.BUTTON("5"), True)
                    if end == "QUIT":
                        calc.QUIT()  # over the peer connection itself: its answer still arrives
                    else:
                        p.send_signal(signal.SIGTERM)
                    self.assertEqual(p.wait(timeout=GUARD), 0)
                    self.assertEqual(p.stderr.read(), "")
                    with self.assertRaises(dbus.exceptions.DBusException) as cm:
                        calc.BUTTON("1")
                    self.assertIn(cm.exception.get_dbus_name(), ("org.freedesktop.DBus.Error.NoReply",
                                                                 "org.freedesktop.DBus.Error.Disconnected"))
                    peer.close()
                    self.assertFalse(os.path.exists(path))
                    self.assertFalse(os.path.exists(os.path.dirname(path)), "the directory was ours")


class BusGone(WindowCase):
    services = False

    def test_headless_ends_with_one_line_and_exit_1(self):
        p = self.start_server()
        wait_for("the bus name", lambda: self.bus.owner() != "")
        self.bus.close()
        self.assertEqual(p.wait(timeout=GUARD), 1)
        err = p.stderr.read()
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("lost the session bus connection", err)

    def test_with_a_window_it_keeps_working_and_says_so_once(self):
        p = self.start_server(self.xenv)
        wait_for("the bus name", lambda: self.bus.owner() != "")
        self.window()
        self.bus.close()
        line = read_line(p.stderr)
        self.assertIn("lost the session bus connection", line)
        self.assertIn("controllers cannot reach", line)
        # Still running, with its window, until the user ends it.
        self.assertIsNone(p.poll())
        self.assertTrue(self.x.windows_of_class(self.xenv, desktop_wm_class()))
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=GUARD), 0)
        self.assertEqual(p.stderr.read(), "", "said once")


class SecondServer(Case):
    services = False

    def test_a_second_calculator_says_it_waits_in_line(self):
        first = self.start_server()
        wait_for("the bus name", lambda: self.bus.owner() != "")
        second = self.start_server()
        line = read_line(second.stderr)
        self.assertIn("waits in line", line)
        self.assertEqual(self.ctl("QUIT").returncode, 0)
        self.assertEqual(first.wait(timeout=GUARD), 0)
        self.assertEqual(first.stderr.read(), "")
        wait_for("the second to take over", lambda: self.bus.owner_pid() == second.pid)
        self.assertEqual(self.ctl("QUIT").returncode, 0)
        self.assertEqual(second.wait(timeout=GUARD), 0)


class Activated:
    """A calculator the bus started: its bus, the file its exit status goes
    to, its process, its peer socket, and what lets the test's reference go."""

    def __init__(self, bus, status, pid, socket, release):
        self.bus, self.status, self.pid, self.socket, self.release = bus, status, pid, socket, release


class IdleExit(WindowCase):
    """An unused calculator the bus started with no window ends; the rest stay.

    Each calculator has a bus of its own. One that must end is the witness
    that the idle time has passed for the others, whose last use came first."""
    services = False
    IDLE = "1"

    def activating_bus(self, name, *args):
        """A bus whose service runs tessarin with `args`; the exit status of
        that tessarin is written to the returned file."""
        status = os.path.join(self.tmp, name + ".status")
        wrapper = os.path.join(self.tmp, name + ".sh")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n%s\necho $? > %s.part && mv %s.part %s\n" % (
                shlex.join([ARGS.tessarin] + list(args)), shlex.quote(status), shlex.quote(status),
                shlex.quote(status)))
        os.chmod(wrapper, 0o755)
        services = os.path.join(self.tmp, name)
        os.mkdir(services)
        with open(os.path.join(services, NAME + ".service"), "w") as f:
            f.write("[D-BUS Service]\nName=%s\nExec=%s\n" % (NAME, wrapper))
        bus = Bus(services)
        self.addCleanup(bus.close)
        return bus, status

    def ctl_on(self, bus, *args):
        p = subprocess.run([ARGS.ctl] + list(args), env=bus.env, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, timeout=GUARD * 2)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

    def activate(self, name, *args, before=None):
        """Has the bus start tessarin with `args` (after `before(bus)`), holding
        a reference over the bus meanwhile: while it is held, the calculator
        cannot end, so what it is (its process, its peer socket) is read safely.
        The reference stays held; release() lets it go."""
        bus, status = self.activating_bus(name, *args)
        if before is not None:
            before(bus)
        node = dbus.Interface(bus.conn.get_object(NAME, CLASS_PATH, introspect=False), CLASS)
        path = node.CreateInstance(IID_IDISPATCH)
        pid = bus.owner_pid()
        self.pids.append(pid)
        address = str(bus.conn.get_object(NAME, CLASS_PATH, introspect=False).Get(
            CLASS, "PeerAddress", dbus_interface="org.freedesktop.DBus.Properties"))
        unknown = dbus.Interface(bus.conn.get_object(NAME, path, introspect=False), "org.tessarin.ole.Unknown")
        return Activated(bus, status, pid, address[len("unix:path="):], lambda: int(unknown.Release()))

    def assert_ends_unused(self, calc):
        wait_for("the unused calculator to end", lambda: os.path.exists(calc.status))
        with open(calc.status) as f:
            self.assertEqual(f.read().strip(), "0")
        self.assertFalse(alive(calc.pid))
        self.assertEqual(calc.bus.owner(), "", "its registrations went")
        self.assertFalse(os.path.exists(calc.socket), "its peer socket went")

    def test_an_unused_calculator_the_bus_started_ends_and_the_others_stay(self):
        stays = {}  # what -> (bus, pid)
        # Holds its reference until the end.
        held = self.activate("held", "--idle-exit", self.IDLE)
        stays["a controller holds a reference"] = (held.bus, held.pid)
        # Started by hand, used and let go.
        by_hand = Bus(None, self.base_env())
        self.addCleanup(by_hand.close)
        p = subprocess.Popen([ARGS.tessarin, "--idle-exit", self.IDLE], env=by_hand.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        self.procs.append(p)
        wait_for("the calculator started by hand", lambda: by_hand.owner() != "")
        self.assertEqual(self.ctl_on(by_hand, "5", "VALUE"), "5\n")
        stays["started by hand"] = (by_hand, p.pid)
        # Started by the bus with its window.
        def display(bus):
            subprocess.run(["dbus-update-activation-environment", "DISPLAY=" + self.x.display], env=bus.env,
                           check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=GUARD)
        window = self.activate("window", "--idle-exit", self.IDLE, before=display)
        self.window()
        self.assertEqual(window.release(), 0)
        stays["with a window"] = (window.bus, window.pid)
        # Told never to end on its own.
        never = self.activate("never", "--idle-exit", "0")
        self.assertEqual(never.release(), 0)
        stays["--idle-exit 0"] = (never.bus, never.pid)
        # The witness, let go last: tessarin-ctl takes and gives back its
        # reference over the peer connection, then the bus's goes.
        witness = self.activate("witness", "--idle-exit", self.IDLE)
        self.assertEqual(self.ctl_on(witness.bus, "8", "VALUE"), "8\n")
        self.assertEqual(witness.release(), 0)
        self.assert_ends_unused(witness)
        for what, (bus, pid) in stays.items():
            with self.subTest(stays=what):
                self.assertTrue(alive(pid), what)
                self.assertEqual(bus.owner_pid(), pid)
        # Its reference let go, the held one ends too.
        self.assertEqual(held.release(), 0)
        self.assert_ends_unused(held)

    def test_calls_without_a_reference_keep_it(self):
        # Each 2 s, so that a loaded machine never leaves that long between
        # two of the calls.
        calc = self.activate("calls", "--idle-exit", "2")
        witness = self.activate("witness", "--idle-exit", "2")
        self.assertEqual(calc.release(), 0)
        self.assertEqual(witness.release(), 0)
        typed = dbus.Interface(calc.bus.conn.get_object(NAME, RUNNING, introspect=False), TYPED)
        # Calls that hold no reference, until the witness has ended: each puts the end off.
        wait_for("the witness to end", lambda: typed.BUTTON("1") and os.path.exists(witness.status))
        self.assert_ends_unused(witness)
        self.assertTrue(alive(calc.pid))
        self.assert_ends_unused(calc)

    def test_bad_idle_times_are_usage_errors(self):
        for words in (["--idle-exit", "-1"], ["--idle-exit", "soon"], ["--idle-exit="], ["--idle-exit", "nan"],
                      ["--idle-exit", "1e10"], ["--idle-exit"]):
            with self.subTest(words=words):
                p = subprocess.run([ARGS.tessarin] + words, env=self.bus.env, capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL, timeout=GUARD)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertIn("--idle-exit", p.stderr)
                self.assertEqual(self.bus.owner(), "")


class NotAnswering(Case):
    services = False

    def test_a_stopped_calculator_is_reported_as_not_answering(self):
        p = self.start_server()
        wait_for("the bus name", lambda: self.bus.owner() != "")
        self.assertEqual(self.ctl("VALUE").stdout, "0\n")
        os.kill(p.pid, signal.SIGSTOP)
        try:
            # A timeout below a microsecond is one, not the bus library's 25 s.
            for timeout in ("0.5", "1e-9"):
                with self.subTest(timeout=timeout):
                    started = time.monotonic()
                    r = self.ctl("--timeout", timeout, "VALUE")
                    waited = time.monotonic() - started
                    # A loose bound, far from what a loaded machine adds to half a
                    # second and far below the bus library's own 25 s.
                    self.assertLess(waited, 15)
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertIn("not answering", r.stderr)
                    self.assertIn("RPC_E_TIMEOUT", r.stderr)
        finally:
            os.kill(p.pid, signal.SIGCONT)
        # Running again, it answers.
        self.assertEqual(self.ctl("VALUE").stdout, "0\n")

    def test_a_calculator_stopped_mid_run_ends_the_run_after_one_timeout(self):
        # One call goes unanswered; nothing after it is waited for, the
        # reference given back on the way out included: over the peer
        # connection and over the bus.
        timeout = 4
        # 200,000 keys, seconds of work, in words the kernel takes (128 KiB each).
        keys = ["5+" * 50000] * 4
        for how in ([], ["--via-bus"]):
            with self.subTest(how=how):
                server = self.start_server()
                wait_for("the bus name", lambda: self.bus.owner() != "")
                run = subprocess.Popen([ARGS.ctl, "--timeout", str(timeout)] + how + ["C"] + keys + ["VALUE"],
                                       env=self.bus.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, text=True)
                self.procs.append(run)
                wait_for("the run's first keys", lambda: self.bus.state() != 0)
                os.kill(server.pid, signal.SIGSTOP)
                try:
                    stopped = time.monotonic()
                    err = run.communicate(timeout=GUARD)[1]
                    waited = time.monotonic() - stopped
                finally:
                    # The next one starts with a calculator of its own.
                    os.kill(server.pid, signal.SIGCONT)
                    server.kill()
                    server.wait()
                    wait_for("the bus name to go", lambda: self.bus.owner() == "")
                self.assertEqual(run.returncode, 1, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("(key ", err)
                self.assertIn("the calculator is not answering (no reply within 4 s): RPC_E_TIMEOUT", err)
                # The call unanswered waits the timeout at most; a Release
                # waited for after it would make that twice the timeout.
                self.assertLess(waited, 1.5 * timeout)

    def test_a_peer_socket_that_never_answers_is_given_up_on(self):
        # A socket at the calculator's peer address that takes connections
        # and never says a word: the handshake is bounded by the timeout as
        # the calls are (sd-bus alone waits 90 s for it).
        self.start_server()
        wait_for("the bus name", lambda: self.bus.owner() != "")
        node = self.bus.conn.get_object(NAME, CLASS_PATH)
        address = str(node.Get(CLASS, "PeerAddress", dbus_interface="org.freedesktop.DBus.Properties"))
        path = address[len("unix:path="):]
        os.unlink(path)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(path)
        listener.listen(8)
        started = time.monotonic()
        r = self.ctl("--timeout", "2", "C", "5", "VALUE")
        waited = time.monotonic() - started
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertIn("creating the calculator: the calculator's peer socket %s is not answering "
                      "(no reply within 2 s): RPC_E_TIMEOUT" % path, r.stderr)
        self.assertIn("--via-bus goes around it", r.stderr)
        self.assertLess(waited, 3 * 2)
        # The controller did connect to the listener.
        listener.setblocking(False)
        listener.accept()[0].close()
        # Over the bus the calculator answers; nothing of the failed run was pressed.
        self.assertEqual(self.ctl("--via-bus", "VALUE").stdout, "0\n")

    def test_bad_timeouts_are_usage_errors(self):
        for value in ("0", "-1", "soon", "", "inf", "nan", "86401"):
            for args in (["--timeout", value], ["--timeout=" + value]):
                with self.subTest(args=args):
                    r = self.ctl(*args, "VALUE")
                    self.assertEqual(r.returncode, 2)
                    self.assertIn("--timeout takes a number of seconds above 0, not '%s'" % value, r.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tessarin", required=True)
    parser.add_argument("--ctl", required=True)
    parser.add_argument("--services", required=True)
    parser.add_argument("--desktop", required=True)
    ARGS, rest = parser.parse_known_args()
    # The bus reads a relative services directory from its configuration's own.
    ARGS.services = os.path.abspath(ARGS.services)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
