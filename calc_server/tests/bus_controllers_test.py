#!/usr/bin/python3
"""Tessarin driven by real controllers on a private session bus: busctl,
python3-dbus and tessarin-ctl. Each test starts its own dbus-daemon and its
own tessarin, and ends both.

usage: bus_controllers_test.py --tessarin PATH --ctl PATH [unittest options]
"""
import argparse
import errno
import glob
import json
import os
import random
import re
import shlex
import shutil
import signal
import socket
import struct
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
DISPATCH = "org.tessarin.ole.Dispatch"
UNKNOWN = "org.tessarin.ole.Unknown"
CLASS = "org.tessarin.ole.Class"
IID_IDISPATCH = "{00020400-0000-0000-C000-000000000046}"

ARGS = None
GUARD = 30  # seconds: a hang guard only, never a measure
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


class Bus(PrivateBus):
    """The private bus, and who owns a name on it."""

    def owner(self, name=NAME):
        try:
            return str(self.conn.get_name_owner(name))
        except dbus.exceptions.DBusException:
            return ""

    def wait_owner(self, name=NAME, present=True):
        deadline = time.monotonic() + GUARD
        while bool(self.owner(name)) != present:
            if time.monotonic() > deadline:
                raise AssertionError("bus name %s never %s" % (name, "came" if present else "went"))
            time.sleep(0.01)


class ServerCase(unittest.TestCase):
    """A private bus with one tessarin on it."""

    def setUp(self):
        self.bus = Bus()
        self.servers = []
        self.server = self.start_server()
        self.bus.wait_owner()

    def tearDown(self):
        for s in self.servers:
            if s.poll() is None:
                s.kill()
            s.wait()
        self.bus.close()

    def start_server(self):
        # Its standard error, if it says anything, shows in the test's output.
        s = subprocess.Popen([ARGS.tessarin], env=self.bus.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, preexec_fn=die_with_parent)
        self.servers.append(s)
        return s

    def busctl(self, *args, check=True):
        p = subprocess.run(["busctl", "--user"] + list(args), env=self.bus.env, capture_output=True,
                           text=True, stdin=subprocess.DEVNULL, timeout=GUARD)
        if check:
            self.assertEqual(p.returncode, 0, p.stderr)
        return p

    def ctl(self, *args):
        return subprocess.run([ARGS.ctl] + list(args), env=self.bus.env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=GUARD * 4)

    def obj(self, path=RUNNING, introspect=True):
        # Without introspection python3-dbus sends whatever types it is given.
        return self.bus.conn.get_object(NAME, path, introspect=introspect)

    def state(self):
        props = dbus.Interface(self.obj(), "org.freedesktop.DBus.Properties")
        return tuple(int(props.Get(TYPED, p)) for p in ("VALUE", "OPND", "OP"))


class BusctlTest(ServerCase):
    def test_introspection_shows_the_typed_members(self):
        out = self.busctl("introspect", NAME, RUNNING).stdout
        rows = {}
        for line in out.splitlines():
            f = line.split()
            if f and f[0].startswith("."):
                rows[f[0][1:]] = f[1:]
        expected = {
            "BUTTON": ["method", "s", "b", "-"],
            "CLEAR": ["method", "-", "-", "-"],
            "DISPLAY": ["method", "-", "-", "-"],
            "EVAL": ["method", "-", "b", "-"],
            "QUIT": ["method", "-", "-", "-"],
            "VALUE": ["property", "i", "0", "emits-change", "writable"],
            "ACCUM": ["property", "i", "0", "emits-change", "writable"],
            "OPND": ["property", "i", "0", "emits-change", "writable"],
            "OP": ["property", "n", "0", "emits-change", "writable"],
            "GetIDsOfNames": ["method", "as", "ai", "-"],
            "Invoke": ["method", "iqav", "v", "-"],
            "AddRef": ["method", "-", "u", "-"],
            "Release": ["method", "-", "u", "-"],
        }
        for member, fields in expected.items():
            self.assertEqual(rows.get(member), fields, member)

    def test_the_objects_are_found_from_the_root(self):
        out = self.busctl("tree", NAME).stdout
        self.assertIn(CLASS_PATH, out)
        self.assertIn(RUNNING, out)

    def test_call_get_property_and_set_property(self):
        steps = [
            (["call", NAME, RUNNING, TYPED, "BUTTON", "s", "7"], "b true"),
            (["call", NAME, RUNNING, TYPED, "BUTTON", "s", "+"], "b true"),
            (["call", NAME, RUNNING, TYPED, "BUTTON", "s", "8"], "b true"),
            (["get-property", NAME, RUNNING, TYPED, "OPND"], "i 8"),
            (["call", NAME, RUNNING, TYPED, "BUTTON", "s", "="], "b true"),
            (["get-property", NAME, RUNNING, TYPED, "VALUE"], "i 15"),
            (["call", NAME, RUNNING, TYPED, "BUTTON", "s", "12"], "b false"),
            (["set-property", NAME, RUNNING, TYPED, "ACCUM", "i", "6"], ""),
            (["set-property", NAME, RUNNING, TYPED, "OPND", "i", "7"], ""),
            (["set-property", NAME, RUNNING, TYPED, "OP", "n", "3"], ""),
            (["call", NAME, RUNNING, TYPED, "EVAL"], "b true"),
            (["get-property", NAME, RUNNING, TYPED, "VALUE"], "i 42"),
            (["set-property", NAME, RUNNING, TYPED, "OP", "n", "7"], ""),
            (["call", NAME, RUNNING, TYPED, "EVAL"], "b false"),
            (["get-property", NAME, RUNNING, TYPED, "OP"], "n 7"),
            (["call", NAME, RUNNING, TYPED, "CLEAR"], ""),
            (["get-property", NAME, RUNNING, TYPED, "VALUE"], "i 0"),
            # The late-bound face: BUTTON is dispid 7, a method (1).
            (["call", NAME, RUNNING, DISPATCH, "GetIDsOfNames", "as", "1", "value"], "ai 1 0"),
            # A member's name, then the names of its parameters.
            (["call", NAME, RUNNING, DISPATCH, "GetIDsOfNames", "as", "2", "BUTTON", "BUTTON"], "ai 2 7 0"),
            (["call", NAME, RUNNING, DISPATCH, "Invoke", "iqav", "7", "1", "1", "s", "9"], "v b true"),
            (["call", NAME, RUNNING, DISPATCH, "Invoke", "iqav", "0", "2", "0"], "v i 9"),
            (["call", "--", NAME, RUNNING, DISPATCH, "Invoke", "iqav", "1", "4", "1", "i", "-4"], "v av 0"),
            (["call", NAME, RUNNING, DISPATCH, "Invoke", "iqav", "1", "2", "0"], "v i -4"),
            (["call", NAME, CLASS_PATH, CLASS, "GetActiveObject"], 'o "%s"' % RUNNING),
            (["call", NAME, CLASS_PATH, CLASS, "CreateInstance", "s", IID_IDISPATCH], 'o "%s"' % RUNNING),
        ]
        for args, expected in steps:
            with self.subTest(args=" ".join(args[-4:])):
                self.assertEqual(self.busctl(*args).stdout.strip(), expected)


    def test_gdbus_drives_it_from_introspection(self):
        def gdbus(*args):
            p = subprocess.run(["gdbus", "call", "--session", "--dest", NAME, "--object-path", RUNNING,
                                "--method"] + list(args), env=self.bus.env, capture_output=True, text=True,
                               stdin=subprocess.DEVNULL, timeout=GUARD)
            self.assertEqual(p.returncode, 0, p.stderr)
            return p.stdout.strip()
        self.assertEqual(gdbus(TYPED + ".BUTTON", "7"), "(true,)")
        self.assertEqual(gdbus("org.freedesktop.DBus.Properties.Get", TYPED, "VALUE"), "(<7>,)")
        self.assertEqual(gdbus(TYPED + ".EVAL"), "(false,)")


class PythonDbusTest(ServerCase):
    def test_typed_face_properties_and_late_bound_face(self):
        calc = dbus.Interface(self.obj(), TYPED)
        props = dbus.Interface(self.obj(), "org.freedesktop.DBus.Properties")
        disp = dbus.Interface(self.obj(), DISPATCH)
        for key in "12+3=":
            self.assertEqual(calc.BUTTON(key), True)
        self.assertEqual(props.Get(TYPED, "VALUE"), 15)
        self.assertEqual(props.Get(TYPED, "ACCUM"), 15)
        props.Set(TYPED, "VALUE", dbus.Int32(-7))
        self.assertEqual(props.Get(TYPED, "ACCUM"), -7)
        all_props = props.GetAll(TYPED)
        self.assertEqual({k: int(v) for k, v in all_props.items()},
                         {"VALUE": -7, "ACCUM": -7, "OPND": 3, "OP": 1})
        ids = [int(disp.GetIDsOfNames([n])[0]) for n in ("EVAL", "QUIT", "OP", "accum")]
        self.assertEqual(ids, [3, 6, 2, 0])
        self.assertEqual(disp.Invoke(3, 1, dbus.Array([], signature="v")), True)  # EVAL: -7 + 3
        self.assertEqual(disp.Invoke(0, 2, dbus.Array([], signature="v")), -4)

    def test_two_controllers_see_each_others_changes(self):
        calc = dbus.Interface(self.obj(), TYPED)
        calc.BUTTON("4")
        self.assertEqual(self.busctl("get-property", NAME, RUNNING, TYPED, "VALUE").stdout.strip(), "i 4")
        self.busctl("call", NAME, RUNNING, TYPED, "BUTTON", "s", "2")
        props = dbus.Interface(self.obj(), "org.freedesktop.DBus.Properties")
        self.assertEqual(props.Get(TYPED, "VALUE"), 42)
        self.assertEqual(self.ctl("VALUE").stdout, "42\n")

    def test_errors_carry_the_hresult(self):
        disp = dbus.Interface(self.obj(), DISPATCH)
        cases = [
            (lambda: disp.GetIDsOfNames(["NOPE"]), "DISP_E_UNKNOWNNAME", "0x80020006"),
            (lambda: disp.Invoke(99, 1, dbus.Array([], signature="v")), "DISP_E_MEMBERNOTFOUND", "0x80020003"),
            (lambda: disp.Invoke(7, 1, dbus.Array([], signature="v")), "DISP_E_BADPARAMCOUNT", "0x8002000E"),
            (lambda: disp.Invoke(0, 4, dbus.Array(["abc"], signature="v")), "DISP_E_TYPEMISMATCH", "0x80020005"),
        ]
        for call, name, code in cases:
            with self.subTest(name=name):
                with self.assertRaises(dbus.exceptions.DBusException) as cm:
                    call()
                self.assertEqual(cm.exception.get_dbus_name(), "org.tessarin.ole.Error." + name)
                self.assertTrue(cm.exception.get_dbus_message().startswith(code))


class CtlTest(ServerCase):
    def test_every_form(self):
        # (arguments, standard output, exit status, part of standard error)
        steps = [
            (["--help"], None, 0, ""),
            (["--bus-name"], NAME + "\n", 0, ""),
            (["--object-path", "VALUE"], RUNNING + "\n", 0, ""),  # prints, and calls nothing
            (["--interface"], TYPED + "\n", 0, ""),
            (["C", "1", "+", "2", "=", "VALUE"], "3\n", 0, ""),
            (["BUTTON", "7", "BUTTON", "12"], "1\n0\n", 0, ""),
            (["VALUE=42", "ACCUM", "OPND", "OP"], "42\n2\n1\n", 0, ""),
            (["EVAL", "VALUE"], "1\n44\n", 0, ""),
            (["OP=4", "OPND=0", "EVAL", "VALUE"], "1\n0\n", 0, ""),
            (["CLEAR", "DISPLAY", "value"], "0\n", 0, ""),
            (["VALUE=abc"], "", 2, "a property takes a whole number"),
            (["NOSUCH"], "", 1, "DISP_E_UNKNOWNNAME"),
            # Every name is looked up before anything runs: nothing is pressed.
            (["5", "NOSUCH", "6"], "", 1, "NOSUCH"),
            (["VALUE"], "0\n", 0, ""),
            (["5", "VALUE=abc"], "", 2, "VALUE=abc"),
            (["VALUE"], "0\n", 0, ""),
            # A word of keys presses each of them.
            (["C", "12", "+", "3", "=", "VALUE"], "15\n", 0, ""),
            (["C", "7+8=", "VALUE"], "15\n", 0, ""),
            # Ranges are checked with the other words: nothing before runs.
            (["OP=100000"], "", 2, "OP holds a whole number from -32768 to 32767"),
            (["C", "5", "VALUE=99999999999"], "", 2, "VALUE holds a whole number from -2147483648 to 2147483647"),
            (["C", "5", "OP=70000"], "", 2, "OP=70000: out of range"),
            (["C", "5", "ACCUM=-2147483649"], "", 2, "out of range"),
            (["C", "5", "NOSUCH=99999999999999999999"], "", 2, "out of range"),
            (["C", "5", "VALUE=+-5"], "", 2, "a property takes a whole number"),
            (["C", "5", "=x"], "", 2, "the name of a property goes before the ="),
            (["C", "5", "EVAL=1"], "", 2, "EVAL is a method"),
            (["VALUE"], "15\n", 0, ""),
            (["OP=-32768", "OP", "VALUE=2147483647", "VALUE"], "-32768\n2147483647\n", 0, ""),
            (["BUTTON"], "", 2, "needs an argument"),
            (["--what"], "", 2, "not an action"),
            (["--timeout"], "", 2, "needs an argument"),
            (["--timeout=0", "VALUE"], "", 2, "--timeout takes a number of seconds above 0, not '0'"),
            (["--timeout=", "VALUE"], "", 2, "not ''"),
            (["--timeout=soon", "VALUE"], "", 2, "not 'soon'"),
            (["--timeout=5", "VALUE"], "2147483647\n", 0, ""),
            # A word no key and no member: the members are named.
            (["VALU"], "", 1, "VALU: DISP_E_UNKNOWNNAME (0x80020006); VALU is neither a key (0-9 + - * / = C c) "
                              "nor a member of the calculator (VALUE ACCUM OPND OP BUTTON EVAL CLEAR DISPLAY QUIT)"),
            (["1e5"], "", 1, "pressed as their digits (12) or set (VALUE=12)"),
            # A word is shown with its control bytes escaped, and cut short.
            (["x\x1b]0;T\x07"], "", 1, "x\\x1b]0;T\\x07: DISP_E_UNKNOWNNAME"),
            (["-\x1b[2J"], "", 2, "not an action: -\\x1b[2J"),
            (["Q" * 1000], "", 1, "Q" * 57 + "...: DISP_E_UNKNOWNNAME"),
            (["--version"], "tessarin-ctl ", 0, ""),
            ([], "", 2, "usage"),
        ]
        for args, out, rc, err in steps:
            with self.subTest(args=args):
                p = self.ctl(*args)
                self.assertEqual(p.returncode, rc, p.stderr)
                if out is not None and out.endswith(" "):
                    self.assertTrue(p.stdout.startswith(out), p.stdout)
                elif out is not None:
                    self.assertEqual(p.stdout, out)
                else:
                    self.assertIn("usage: tessarin-ctl", p.stdout)
                self.assertIn(err, p.stderr)
                self.assertFalse(re.search("[\x00-\x1f\x7f]", p.stderr.replace("\n", "")), p.stderr)

    def test_quit_through_ctl_and_then_no_server(self):
        self.assertEqual(self.ctl("QUIT").returncode, 0)
        self.assertEqual(self.server.wait(timeout=GUARD), 0)
        p = self.ctl("VALUE")
        self.assertEqual(p.returncode, 1)
        self.assertIn("no calculator is reachable: REGDB_E_CLASSNOTREG", p.stderr)
        self.assertIn("Tessarin is not installed, or not registered with this bus", p.stderr)
        self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)

    def test_an_unquoted_star_is_named_and_nothing_is_pressed(self):
        # The shell puts the names of the files here in place of the *.
        with tempfile.TemporaryDirectory() as here:
            open(os.path.join(here, "notes.txt"), "w").close()
            p = subprocess.run("exec %s C 6 * 7 = VALUE" % os.path.abspath(ARGS.ctl), shell=True, cwd=here, env=self.bus.env,
                               capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=GUARD)
        self.assertEqual((p.returncode, p.stdout), (1, ""), p.stderr)
        self.assertIn("notes.txt: DISP_E_UNKNOWNNAME", p.stderr)
        self.assertIn("the name of a file here, as the shell puts in place of an unquoted *: write '*'", p.stderr)
        self.assertEqual(self.state(), (0, 0, 0))
        help_text = self.ctl("--help").stdout
        self.assertIn("quote * ('*' or \\*)", help_text)
        self.assertIn("-5 is the keys - and 5", help_text)

    def test_a_long_word_of_keys_costs_memory_in_proportion(self):
        def peak_kib(word):
            # Its peak resident size as the kernel counts it for the parent
            # that reaps it: this test's own size before the exec at least,
            # so only the difference tells. (No hang guard needed: the
            # controller gives up by itself after its --timeout.)
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                p = subprocess.Popen([ARGS.ctl, "C", word, "VALUE"], env=self.bus.env, stdout=out, stderr=err,
                                     stdin=subprocess.DEVNULL)
                _, status, usage = os.wait4(p.pid, 0)
                p.returncode = os.waitstatus_to_exitcode(status)
                out.seek(0)
                err.seek(0)
                self.assertEqual(p.returncode, 0, err.read())
                return out.read(), usage.ru_maxrss
        # 16,000 keys: a copy of the word for each key would be 256 MB.
        out, small = peak_kib("9")
        self.assertEqual(out, b"9\n")
        out, large = peak_kib("9" * 16000)
        self.assertEqual(out, b"-1\n")  # nines wrap at 32 bits
        # (A sanitized build holds freed memory back: no measure of growth.)
        if os.environ.get("TESSARIN_SANITIZED") != "1":
            self.assertLess(large - small, 8 * 1024, (small, large))


    def test_the_readmes_arithmetic_examples_print_what_it_says(self):
        with open(README) as f:
            text = f.read()
        section = text[text.index("### The arithmetic"):]
        section = section[:section.index("\n### ")]
        examples = re.findall(r"`tessarin-ctl ([^`]*)` prints (-?[0-9]+)", section)
        self.assertGreaterEqual(len(examples), 4)
        for words, printed in examples:
            with self.subTest(words=words):
                p = self.ctl(*shlex.split(words))
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, printed + "\n", ""))


class BadInputTest(ServerCase):
    def test_bad_calls_get_errors_and_change_nothing(self):
        for key in "12+3":
            self.busctl("call", NAME, RUNNING, TYPED, "BUTTON", "s", key)
        before = self.state()
        self.assertEqual(before, (12, 3, 1))
        big = "x" * (1 << 20)
        raw = self.obj(introspect=False)
        calc = dbus.Interface(self.obj(), TYPED)
        disp = dbus.Interface(self.obj(), DISPATCH)
        unk = dbus.Interface(self.obj(), UNKNOWN)
        props = dbus.Interface(self.obj(), "org.freedesktop.DBus.Properties")
        # (what, call, D-Bus error name)
        cases = [
            ("typed call, wrong type", lambda: raw.BUTTON(dbus.Int32(7), dbus_interface=TYPED),
             "org.freedesktop.DBus.Error.InvalidArgs"),
            ("typed call, too many arguments", lambda: raw.BUTTON("1", "2", dbus_interface=TYPED),
             "org.freedesktop.DBus.Error.InvalidArgs"),
            ("typed call, too few arguments", lambda: raw.BUTTON(dbus_interface=TYPED),
             "org.freedesktop.DBus.Error.InvalidArgs"),
            ("unknown method", lambda: raw.SQRT(dbus_interface=TYPED),
             "org.freedesktop.DBus.Error.UnknownMethod"),
            ("unknown property", lambda: props.Get(TYPED, "MEMORY"),
             "org.freedesktop.DBus.Error.UnknownProperty"),
            ("property of the wrong type", lambda: props.Set(TYPED, "VALUE", "abc"),
             "org.freedesktop.DBus.Error.InvalidArgs"),
            ("OP wider than 16 bits", lambda: props.Set(TYPED, "OP", dbus.Int32(70000)),
             "org.freedesktop.DBus.Error.InvalidArgs"),
            ("late-bound unknown name", lambda: disp.GetIDsOfNames(["VALUE", "NOPE"]),
             "org.tessarin.ole.Error.DISP_E_UNKNOWNNAME"),
            ("late-bound unknown dispid", lambda: disp.Invoke(42, 1, dbus.Array([], signature="v")),
             "org.tessarin.ole.Error.DISP_E_MEMBERNOTFOUND"),
            ("late-bound bad invoke kind", lambda: disp.Invoke(0, 0, dbus.Array([], signature="v")),
             "org.tessarin.ole.Error.DISP_E_MEMBERNOTFOUND"),
            ("late-bound wrong count", lambda: disp.Invoke(3, 1, dbus.Array(["1"], signature="v")),
             "org.tessarin.ole.Error.DISP_E_BADPARAMCOUNT"),
            ("late-bound wrong type", lambda: disp.Invoke(1, 4, dbus.Array(["z"], signature="v")),
             "org.tessarin.ole.Error.DISP_E_TYPEMISMATCH"),
            ("late-bound value too wide", lambda: disp.Invoke(0, 4, dbus.Array([dbus.UInt32(1 << 31)], signature="v")),
             "org.tessarin.ole.Error.DISP_E_OVERFLOW"),
            ("late-bound argument no automation type holds",
             lambda: disp.Invoke(0, 4, dbus.Array([dbus.Array([1], signature="i")], signature="v")),
             "org.tessarin.ole.Error.DISP_E_BADVARTYPE"),
            ("wrong signature", lambda: raw.Invoke("7", dbus_interface=DISPATCH),
             "org.freedesktop.DBus.Error.InvalidArgs"),
            ("1 MB name", lambda: disp.GetIDsOfNames([big]), "org.tessarin.ole.Error.DISP_E_UNKNOWNNAME"),
            ("1 MB value", lambda: props.Set(TYPED, "VALUE", dbus.String(big), signature="ssv"),
             "org.freedesktop.DBus.Error.InvalidArgs"),
            ("1 MB late-bound value", lambda: disp.Invoke(0, 4, dbus.Array([big], signature="v")),
             "org.tessarin.ole.Error.DISP_E_TYPEMISMATCH"),
            ("release without a reference", lambda: unk.Release(), "org.tessarin.ole.Error.E_UNEXPECTED"),
            ("bad interface identifier",
             lambda: self.obj(CLASS_PATH).CreateInstance("{nope}", dbus_interface=CLASS),
             "org.tessarin.ole.Error.E_INVALIDARG"),
            ("interface not handed out",
             lambda: self.obj(CLASS_PATH).CreateInstance("{00000001-0000-0000-C000-000000000046}",
                                                         dbus_interface=CLASS),
             "org.tessarin.ole.Error.E_NOINTERFACE"),
        ]
        for what, call, error in cases:
            with self.subTest(what=what):
                with self.assertRaises(dbus.exceptions.DBusException) as cm:
                    call()
                self.assertEqual(cm.exception.get_dbus_name(), error)
                self.assertEqual(self.state(), before)
        # A 1 MB key is no key: the calculator's own answer, false, and no change.
        self.assertEqual(calc.BUTTON(big), False)
        self.assertEqual(self.state(), before)
        # A reference taken and given back; the second release is refused.
        self.assertEqual(unk.AddRef(), 1)
        self.assertEqual(unk.Release(), 0)
        with self.assertRaises(dbus.exceptions.DBusException):
            unk.Release()
        self.assertEqual(self.state(), before)
        self.assertIsNone(self.server.poll(), "the server still runs")


class LifecycleTest(ServerCase):
    def test_quit_ends_the_server_with_zero_and_its_names_go(self):
        self.busctl("call", NAME, RUNNING, TYPED, "QUIT")
        self.assertEqual(self.server.wait(timeout=GUARD), 0)
        self.assertEqual(self.bus.owner(), "")
        names = self.bus.conn.list_names()
        self.assertFalse([n for n in names if "tessarin" in n], names)

    def test_an_idle_server_uses_no_cpu(self):
        self.busctl("call", NAME, RUNNING, TYPED, "BUTTON", "s", "1")

        def ticks():
            with open("/proc/%d/stat" % self.server.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])  # utime + stime

        before = ticks()
        time.sleep(1.0)
        # A server that polled would burn most of the second (100 ticks).
        self.assertLessEqual(ticks() - before, 2)

    def test_without_a_session_bus_each_program_says_how_to_get_one(self):
        nowhere = dict(self.bus.env)
        del nowhere["DBUS_SESSION_BUS_ADDRESS"], nowhere["XDG_RUNTIME_DIR"]
        # (environment, what the line says the matter is)
        cases = [
            (dict(self.bus.env, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus"),
             "no session bus is reachable: none is running at unix:path=/nonexistent/bus (No such file or directory)"),
            (nowhere, "no session bus is reachable: none is running here: neither DBUS_SESSION_BUS_ADDRESS nor "
                      "XDG_RUNTIME_DIR is set (No medium found)"),
        ]
        # The server can run inside a bus of its own; a controller must find
        # the user's bus, the one the calculator is on.
        advice = {ARGS.tessarin: "dbus-run-session", ARGS.ctl: "the session bus of the user's desktop"}
        for env, matter in cases:
            for prog in (ARGS.tessarin, ARGS.ctl):
                with self.subTest(prog=os.path.basename(prog), matter=matter):
                    p = subprocess.run([prog, "VALUE"], env=env, capture_output=True, text=True,
                                       stdin=subprocess.DEVNULL, timeout=GUARD)
                    self.assertEqual(p.returncode, 1)
                    self.assertIn(matter, p.stderr)
                    self.assertIn(advice[prog], p.stderr)
                    self.assertIn("DBUS_SESSION_BUS_ADDRESS", p.stderr)
                    self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
        p = subprocess.run([ARGS.ctl, "VALUE"], env=cases[0][0], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, timeout=GUARD)
        self.assertNotIn("dbus-run-session", p.stderr)


    def test_a_bus_that_refuses_the_name_is_a_start_up_failure(self):
        # A bus whose policy lets no one own the class's name.
        bus = Bus(policy='<deny own_prefix="org.tessarin.ole"/>')
        try:
            p = subprocess.run([ARGS.tessarin], env=bus.env, capture_output=True, text=True,
                               stdin=subprocess.DEVNULL, timeout=GUARD)
        finally:
            bus.close()
        self.assertEqual(p.returncode, 1)
        self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
        self.assertIn("cannot register " + NAME, p.stderr)


class LoadTest(ServerCase):
    def test_eight_controllers_at_once_lose_and_double_nothing(self):
        calls = int(os.environ.get("TESSARIN_LOAD_CALLS", "10000"))
        # (how, which of the 8 controllers call over the bus; the others over
        # their own peer connections)
        cases = [
            ("peer", [False] * 8),
            ("bus", [True] * 8),
            ("mixed", [k % 2 == 1 for k in range(8)]),
        ]
        patterns = []
        for k in range(8):
            keys = ["=" if i % (k + 1) == 0 else "+-*/"[i % 4] for i in range(calls)]
            patterns.append(keys)
        for how, via_bus in cases:
            with self.subTest(how=how):
                # "C" "1" "+" "=": accumulator 2, operand 1, "+" pending, a
                # result standing. From there every "=" adds 1, and operator
                # keys do nothing, so the final value counts the "="s that
                # arrived, whatever their order.
                self.assertEqual(self.ctl("C", "1", "+", "=").returncode, 0)
                monitor = BusMonitor(self.bus)
                procs = [subprocess.Popen([ARGS.ctl] + (["--via-bus"] if bus else []) + keys, env=self.bus.env,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, text=True)
                         for keys, bus in zip(patterns, via_bus)]
                for p in procs:
                    out, err = p.communicate(timeout=GUARD * 6)
                    self.assertEqual(p.returncode, 0, err)
                    self.assertEqual(out, "")
                seen = monitor.members()
                expected = 2 + sum(keys.count("=") for keys in patterns)
                self.assertEqual(self.ctl("VALUE").stdout, "%d\n" % expected)
                # Each key over the bus is one Invoke there; over a peer
                # connection none is.
                on_bus = sum(len(keys) for keys, bus in zip(patterns, via_bus) if bus)
                self.assertEqual(seen.get("Invoke", 0), on_bus)


class BusMonitor:
    """The method calls the bus carries while it runs (dbus-monitor), by member."""

    def __init__(self, bus):
        self.bus = bus
        # Appending: dbus-monitor writes at the end whatever this side reads.
        self.out = open(os.path.join(bus.config_dir, "monitor.txt"), "a+")
        self.out.truncate(0)
        self.proc = subprocess.Popen(["dbus-monitor", "--address", bus.address, "type='method_call'"],
                                     stdout=self.out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                     preexec_fn=die_with_parent)
        # It says it became a monitor (its NameLost) before it shows anything.
        self._wait_for("member=NameLost")

    def _wait_for(self, text):
        deadline = time.monotonic() + GUARD
        while True:
            self.out.seek(0)
            if text in self.out.read():
                return
            if time.monotonic() > deadline:
                raise AssertionError("dbus-monitor never showed " + text)
            time.sleep(0.02)

    def members(self):
        """Stops and returns {member: count} of the calls seen. A call of our
        own goes last, so everything sent before it has been shown."""
        subprocess.run(["busctl", "--user", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "GetId"], env=self.bus.env, capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=GUARD, check=True)
        self._wait_for("member=GetId")
        self.proc.kill()
        self.proc.wait()
        self.out.seek(0)
        counts = {}
        for m in re.findall(r"^method call .* member=(\w+)", self.out.read(), re.M):
            counts[m] = counts.get(m, 0) + 1
        self.out.close()
        return counts


def peer_address(bus):
    """The PeerAddress the calculator's class node gives on `bus`."""
    node = bus.conn.get_object(NAME, CLASS_PATH)
    return str(node.Get(CLASS, "PeerAddress", dbus_interface="org.freedesktop.DBus.Properties"))


def auth_line():
    """The handshake's first line: EXTERNAL authentication as this user."""
    return b"\0AUTH EXTERNAL " + str(os.geteuid()).encode().hex().encode() + b"\r\n"


class PeerCase(ServerCase):
    def socket_path(self):
        address = peer_address(self.bus)
        self.assertTrue(address.startswith("unix:path="), address)
        return address[len("unix:path="):]

    def assert_others_are_served(self):
        p = self.ctl("C", "1", "+", "2", "=", "VALUE")
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "3\n", ""))
        self.assertIsNone(self.server.poll(), "the server still runs")


class PeerTest(PeerCase):
    """The calculator's peer socket, with real peers."""

    def test_the_socket_is_private_and_its_address_is_on_the_bus(self):
        path = self.socket_path()
        self.assertEqual(path, os.path.join(self.bus.config_dir, "tessarin", "peer-%d" % self.server.pid))
        self.assertEqual(os.stat(os.path.dirname(path)).st_mode & 0o777, 0o700)
        self.assertEqual(self.busctl("get-property", NAME, CLASS_PATH, CLASS, "PeerAddress").stdout.strip(),
                         's "unix:path=%s"' % path)

    def test_the_readme_snippet_drives_it_over_the_direct_connection(self):
        with open(README) as f:
            text = f.read()
        snippet = re.search(r"<!-- peer-snippet -->\n```python\n(.*?)```", text, re.S).group(1)
        monitor = BusMonitor(self.bus)
        p = subprocess.run(["/usr/bin/python3", "-c", snippet], env=self.bus.env, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, timeout=GUARD)
        seen = monitor.members()
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "15\n", ""))
        # Only the address was asked of the bus; the keys went straight to the calculator.
        self.assertNotIn("BUTTON", seen)
        self.assertEqual(seen.get("Get"), 1, seen)
        self.assertEqual(self.state(), (15, 3, 1))

    def test_tessarin_ctl_calls_over_the_peer_connection_and_via_bus_over_the_bus(self):
        # (how, bus calls expected for "C 1 + 2 = VALUE": member -> count)
        cases = [
            ([], {"Get": 1}),
            (["--via-bus"], {"CreateInstance": 1, "GetIDsOfNames": 2, "Invoke": 6, "Release": 1}),
        ]
        ours = ("Get", "CreateInstance", "GetActiveObject", "GetIDsOfNames", "Invoke", "AddRef", "Release")
        for how, expected in cases:
            with self.subTest(how=how):
                monitor = BusMonitor(self.bus)
                p = self.ctl(*(how + ["C", "1", "+", "2", "=", "VALUE"]))
                seen = monitor.members()
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "3\n", ""))
                self.assertEqual({m: n for m, n in seen.items() if m in ours}, expected)
        # The environment does what --via-bus does.
        monitor = BusMonitor(self.bus)
        p = subprocess.run([ARGS.ctl, "5", "VALUE"], env=dict(self.bus.env, TESSARIN_PEER="off"),
                           capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=GUARD)
        self.assertEqual(p.stdout, "5\n")
        self.assertEqual(monitor.members().get("Invoke"), 2)

    def test_calls_sent_in_one_write_are_all_answered_in_order(self):
        # The handshake, BEGIN and a call in one write, short enough to be
        # read along with the handshake's lines: no wait wakes the server for
        # that call, it is answered all the same. Then many calls in one
        # write, each answered, in order.
        keys = ["C", "1", "2", "+", "3", "="] * 20
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(GUARD)
        s.connect(self.socket_path())
        try:
            hello = auth_line() + b"BEGIN\r\n"
            first = hello + button_call(1, "7")
            self.assertLess(len(first), 256)  # sd-bus reads the handshake 256 bytes at a time
            s.sendall(first)
            reader = MessageReader(s)
            self.assertTrue(reader.line().startswith(b"OK "))
            self.assertEqual(reader.message(), (2, 1))  # a method return to call 1
            s.sendall(b"".join(button_call(2 + i, k) for i, k in enumerate(keys)))
            self.assertEqual([reader.message() for _ in keys], [(2, 2 + i) for i in range(len(keys))])
            self.assertEqual(self.ctl("VALUE").stdout, "15\n")
        finally:
            s.close()

    def test_without_the_socket_the_calls_go_over_the_bus(self):
        os.unlink(self.socket_path())
        monitor = BusMonitor(self.bus)
        p = self.ctl("C", "4", "VALUE")
        seen = monitor.members()
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "4\n", ""))
        self.assertEqual(seen.get("Invoke"), 3, seen)

    def test_the_socket_of_a_killed_calculator_is_removed_by_the_next(self):
        stale = self.socket_path()
        directory = os.path.dirname(stale)
        self.server.kill()
        self.server.wait()
        self.bus.wait_owner(present=False)
        self.assertTrue(os.path.exists(stale), "kill -9 leaves the socket behind")
        # Beside it, what the next calculator must leave alone:
        # (name, how it is made there); every process number is of one gone.
        keep = [("a socket someone listens on", lambda path: self.addCleanup(listening_socket(path).close)),
                ("a socket of a process that runs", None),
                ("a file", lambda path: open(path, "w").close()),
                ("a link to a socket no one listens on",
                 lambda path: os.symlink(dead_socket(os.path.join(self.bus.config_dir, "elsewhere")), path)),
                ("a name that is no process number", None)]
        if os.geteuid() == 0:
            keep.append(("a dead socket of another user",
                         lambda path: (dead_socket(path), os.lchown(path, 65534, 65534))))
        kept = {}
        for what, make in keep:
            name = "peer-%d" % gone_pid()
            if what == "a socket of a process that runs":
                name, make = "peer-%d" % os.getpid(), dead_socket
            elif what == "a name that is no process number":
                name, make = "peer-x1", dead_socket
            kept[what] = os.path.join(directory, name)
            make(kept[what])
        self.server = self.start_server()
        self.bus.wait_owner()
        self.assertEqual(os.path.dirname(self.socket_path()), directory)
        self.assertFalse(os.path.lexists(stale), "the next calculator removed the stale socket")
        for what, path in kept.items():
            self.assertTrue(os.path.lexists(path), what)
        self.assert_others_are_served()

    def test_without_a_runtime_directory_there_is_no_socket(self):
        bus = Bus()
        try:
            env = dict(bus.env)
            env.pop("XDG_RUNTIME_DIR")
            s = subprocess.Popen([ARGS.tessarin], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True, preexec_fn=die_with_parent)
            bus.wait_owner()
            self.assertEqual(peer_address(bus), "")
            p = subprocess.run([ARGS.ctl, "7", "VALUE", "QUIT"], env=bus.env, capture_output=True, text=True,
                               stdin=subprocess.DEVNULL, timeout=GUARD)
            self.assertEqual((p.returncode, p.stdout), (0, "7\n"), p.stderr)
            _, err = s.communicate(timeout=GUARD)
            self.assertEqual((s.returncode, err), (0, ""))
        finally:
            bus.close()


def gone_pid():
    """The process number of a process that has ended."""
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


def dead_socket(path):
    """A Unix socket at `path` that no one listens on (its connect is refused)."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()
    return path


def listening_socket(path):
    """A Unix socket at `path` that listens until it is closed."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.listen(8)
    return s


# ---- the peer socket spoken to by hand: D-Bus framing, nothing more ----

def marshal_call(serial, path, iface, member, sig="", body=b""):
    """A method call message (little-endian, no destination), as a peer
    connection carries it."""
    def pad(buf, n):
        buf.extend(b"\0" * (-len(buf) % n))
    fields = bytearray()  # starts at offset 16 of the message: aligned alike
    for code, t, val in ((1, "o", path), (2, "s", iface), (3, "s", member)) + (((8, "g", sig),) if sig else ()):
        pad(fields, 8)
        fields += bytes([code, 1]) + t.encode() + b"\0"
        v = val.encode()
        if t == "g":
            fields += bytes([len(v)]) + v + b"\0"
        else:
            pad(fields, 4)
            fields += struct.pack("<I", len(v)) + v + b"\0"
    msg = bytearray(b"l\x01\x00\x01") + struct.pack("<III", len(body), serial, len(fields)) + fields
    pad(msg, 8)
    return bytes(msg) + body


def string_body(text):
    v = text.encode()
    return struct.pack("<I", len(v)) + v + b"\0"


def button_call(serial, key="1"):
    return marshal_call(serial, RUNNING, TYPED, "BUTTON", "s", string_body(key))


def raw_peer(path, auth=True):
    """A connected socket, authenticated as this user unless told not to."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(GUARD)
    s.connect(path)
    if auth:
        s.sendall(auth_line())
        line = b""
        while not line.endswith(b"\r\n"):
            chunk = s.recv(1)
            if not chunk:
                raise AssertionError("the server closed the connection during authentication")
            line += chunk
        if not line.startswith(b"OK "):
            raise AssertionError("authentication refused: %r" % line)
        s.sendall(b"BEGIN\r\n")
    return s


class MessageReader:
    """Reads what the server sends on a raw peer socket: the handshake's
    lines, then whole messages (only their type and reply serial)."""

    def __init__(self, s):
        self.s = s
        self.buf = b""

    def _need(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                raise AssertionError("the server closed the connection")
            self.buf += chunk

    def line(self):
        while b"\r\n" not in self.buf:
            self._need(len(self.buf) + 1)
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def message(self):
        self._need(16)
        body_len, _, fields_len = struct.unpack("<III", self.buf[4:16])
        size = 16 + fields_len + (-fields_len % 8) + body_len
        self._need(size)
        msg, self.buf = self.buf[:size], self.buf[size:]
        reply_serial = None
        fields, i = msg[16:16 + fields_len], 0
        while i < len(fields):  # (code, signature, value) in 8-aligned structs
            i += -i % 8
            code, sig = fields[i], fields[i + 2:i + 2 + fields[i + 1]].decode()
            i += 3 + fields[i + 1]
            if sig in ("u", "i"):
                i += -i % 4
                if code == 5:
                    reply_serial = struct.unpack("<I", fields[i:i + 4])[0]
                i += 4
            elif sig in ("s", "o"):
                i += -i % 4
                i += 4 + struct.unpack("<I", fields[i:i + 4])[0] + 1
            elif sig == "g":
                i += 1 + fields[i] + 1
            else:
                raise AssertionError("unexpected header field type %r" % sig)
        return msg[1], reply_serial


def read_to_end(s):
    """Everything the server sends until it closes the connection."""
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            return data
        if not chunk:
            return data
        data += chunk


def vm_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


class PeerAbuseTest(PeerCase):
    """What a client of the same user may send does not disturb the others."""

    def test_garbage_half_messages_and_a_client_that_never_reads(self):
        path = self.socket_path()
        # Random bytes, before and after authenticating: the connection is
        # dropped. (Seeded, so a run can be repeated; the first byte is
        # neither the NUL that opens the handshake nor a byte-order mark, so
        # the very first one is already wrong.)
        garbage = b"\xff" + random.Random(14).randbytes(4095)
        for auth in (False, True):
            with self.subTest(random_bytes_after_auth=auth):
                s = raw_peer(path, auth)
                try:
                    s.sendall(garbage)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                read_to_end(s)  # returns only because the server closed it
                s.close()
                self.assert_others_are_served()
        # Half an authentication and half a message: they wait, and nobody else does.
        waiting = []
        s = raw_peer(path, auth=False)
        s.sendall(b"\0AUTH EXTER")
        waiting.append(s)
        s = raw_peer(path)
        call = button_call(1)
        s.sendall(call[:len(call) // 2])
        waiting.append(s)
        self.assert_others_are_served()
        # A client that sends and sends and never reads its answers is
        # dropped once they pile up, rather than kept at any cost.
        calls = 20000
        s = raw_peer(path)
        sent = 0
        try:
            for k in range(0, calls, 500):
                s.sendall(b"".join(button_call(2 + k + i, "+") for i in range(500)))
                sent += 500
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.assert_others_are_served()
        received = read_to_end(s)
        s.close()
        # An answer here is at least 36 bytes; far fewer arrived than were asked for.
        self.assertLess(len(received), 36 * calls)
        self.assert_others_are_served()
        for w in waiting:
            w.close()
        self.assert_others_are_served()

    def test_a_thousand_abandoned_connections_leave_no_growth(self):
        path = self.socket_path()
        get_active = marshal_call(1, CLASS_PATH, CLASS, "GetActiveObject")

        def abandon(n):
            for i in range(n):
                s = raw_peer(path, auth=i % 4 != 0)
                if i % 4 != 0:
                    # A reference taken, a call made, and the connection dropped.
                    s.sendall(get_active + button_call(2, "="))
                    s.recv(1)
                s.close()

        abandon(200)  # the allocator's pools reach their size
        self.assert_others_are_served()
        before = vm_rss_kib(self.server.pid)
        abandon(1000)
        self.assert_others_are_served()
        after = vm_rss_kib(self.server.pid)
        # A leak of a connection's buffers or bookkeeping would be ~10 MB here.
        # (A sanitized build holds freed memory back: no measure of growth.)
        if os.environ.get("TESSARIN_SANITIZED") != "1":
            self.assertLess(after - before, 2048, (before, after))
        # It ends as usual (a sanitized build would say here what it leaked).
        self.assertEqual(self.ctl("QUIT").returncode, 0)
        self.assertEqual(self.server.wait(timeout=GUARD), 0)


class PeerSecurityTest(PeerCase):
    """Other users cannot reach the calculator; unsafe directories mean no socket."""

    def as_nobody(self, *argv, env=None):
        if os.geteuid() != 0:
            self.skipTest("needs root to run a process as another user")
        return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + list(argv)

    def runnable_as_nobody(self, program):
        """program itself, or a copy that nobody can run when the build is
        private (a clone in root's 0700 home)."""
        if subprocess.call(self.as_nobody("test", "-x", program)) == 0:
            return program
        where = tempfile.mkdtemp(prefix="tessarin-bin-")
        self.addCleanup(shutil.rmtree, where, True)
        os.chmod(where, 0o755)
        copy = os.path.join(where, os.path.basename(program))
        shutil.copy(program, copy)
        os.chmod(copy, 0o755)
        return copy

    def test_another_user_cannot_enter_the_directory_or_connect(self):
        path = self.socket_path()
        probe = r"""
import json, os, socket, sys
path = sys.argv[1]
out = {}
for what, f in (("list", lambda: os.listdir(os.path.dirname(path))),
                ("stat", lambda: os.stat(path)),
                ("stat a name that is not there", lambda: os.stat(path + "-none")),
                ("connect", lambda: socket.socket(socket.AF_UNIX).connect(path))):
    try:
        f()
        out[what] = "ok"
    except OSError as e:
        out[what] = e.errno
print(json.dumps(out))
"""
        p = subprocess.run(self.as_nobody("/usr/bin/python3", "-c", probe, path), capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, timeout=GUARD)
        self.assertEqual(p.returncode, 0, p.stderr)
        # Refused alike whether the socket is there or not: nothing is learnt.
        self.assertEqual(json.loads(p.stdout), {"list": errno.EACCES, "stat": errno.EACCES,
                                                "stat a name that is not there": errno.EACCES,
                                                "connect": errno.EACCES})
        self.assert_others_are_served()

    def test_a_connection_of_another_user_is_closed_without_a_byte(self):
        # The calculator runs as nobody, in a session bus of its own; this
        # test, root, can reach the socket (root passes every directory) and
        # is still turned away by the credential check.
        runtime = tempfile.mkdtemp(prefix="tessarin-nobody-")
        self.addCleanup(shutil.rmtree, runtime, True)
        os.chmod(runtime, 0o700)
        argv = self.as_nobody("dbus-run-session", "--", self.runnable_as_nobody(ARGS.tessarin))
        os.chown(runtime, 65534, 65534)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": runtime, "HOME": runtime}
        server = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True, preexec_fn=die_with_parent)
        self.addCleanup(server.stderr.close)
        self.addCleanup(lambda: server.poll() is None and server.kill())
        deadline = time.monotonic() + GUARD
        while not glob.glob(os.path.join(runtime, "tessarin", "peer-*")):
            if server.poll() is not None:
                self.fail("the calculator ended (%r) before its peer socket appeared: %s"
                          % (server.returncode, server.stderr.read()))
            self.assertLess(time.monotonic(), deadline, "no peer socket appeared")
            time.sleep(0.02)
        path = glob.glob(os.path.join(runtime, "tessarin", "peer-*"))[0]
        for attempt in ("silent", "authenticates", "python3-dbus"):
            with self.subTest(attempt=attempt):
                if attempt == "python3-dbus":
                    with self.assertRaises(dbus.exceptions.DBusException):
                        o = dbus.connection.Connection("unix:path=" + path).get_object(None, RUNNING, introspect=False)
                        o.BUTTON("7", dbus_interface=TYPED)
                    continue
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(GUARD)
                s.connect(path)
                if attempt == "authenticates":
                    try:
                        s.sendall(b"\0AUTH EXTERNAL 30\r\n")
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                self.assertEqual(read_to_end(s), b"")
                s.close()
        # Its own user is served on the same socket.
        snippet = ("import dbus, sys\n"
                   "o = dbus.connection.Connection('unix:path=' + sys.argv[1]).get_object(None, '%s')\n"
                   "print(dbus.Interface(o, '%s').BUTTON('7'))\n" % (RUNNING, TYPED))
        p = subprocess.run(self.as_nobody("/usr/bin/python3", "-c", snippet, path), capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, timeout=GUARD)
        self.assertEqual((p.returncode, p.stdout.strip()), (0, "1"), p.stderr)
        os.kill(int(path.rsplit("-", 1)[1]), signal.SIGTERM)
        server.wait(timeout=GUARD)
        self.assertFalse(os.path.exists(path), "the socket goes with the calculator")

    def test_an_unsafe_directory_means_no_socket_and_one_line(self):
        def planted_symlink(runtime):
            elsewhere = os.path.join(runtime, "elsewhere")
            os.mkdir(elsewhere, 0o700)
            os.symlink(elsewhere, os.path.join(runtime, "tessarin"))

        def open_mode(runtime):
            os.mkdir(os.path.join(runtime, "tessarin"))
            os.chmod(os.path.join(runtime, "tessarin"), 0o755)

        def other_owner(runtime):
            os.mkdir(os.path.join(runtime, "tessarin"), 0o700)
            os.chown(os.path.join(runtime, "tessarin"), 65534, 65534)

        def a_file(runtime):
            open(os.path.join(runtime, "tessarin"), "w").close()

        def group_can_enter(runtime):
            os.mkdir(os.path.join(runtime, "tessarin"))
            os.chmod(os.path.join(runtime, "tessarin"), 0o710)

        def open_runtime_dir(runtime):
            os.chmod(runtime, 0o755)

        def group_can_enter_runtime_dir(runtime):
            os.chmod(runtime, 0o710)

        def relative_runtime_dir(runtime):
            return "."  # the calculator runs in `runtime`: "." would be it

        # (what is planted, part of the one line on standard error); a plant
        # that returns a value gives XDG_RUNTIME_DIR that value.
        cases = [(planted_symlink, "not a private directory"), (open_mode, "not a private directory"),
                 (group_can_enter, "not a private directory"),
                 (a_file, "not a private directory"), (open_runtime_dir, "runtime directory is not private"),
                 (group_can_enter_runtime_dir, "runtime directory is not private"),
                 (relative_runtime_dir, "runtime directory is not an absolute path: .;")]
        if os.geteuid() == 0:
            cases.append((other_owner, "not a private directory"))
        for plant, said in cases:
            with self.subTest(plant=plant.__name__):
                bus = Bus()
                try:
                    runtime = tempfile.mkdtemp(dir=bus.config_dir)
                    given = plant(runtime) or runtime
                    s = subprocess.Popen([ARGS.tessarin], env=dict(bus.env, XDG_RUNTIME_DIR=given), cwd=runtime,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         text=True, preexec_fn=die_with_parent)
                    bus.wait_owner()
                    self.assertEqual(peer_address(bus), "")
                    p = subprocess.run([ARGS.ctl, "7", "VALUE", "QUIT"], env=bus.env, capture_output=True,
                                       text=True, stdin=subprocess.DEVNULL, timeout=GUARD)
                    self.assertEqual((p.returncode, p.stdout), (0, "7\n"), p.stderr)
                    _, err = s.communicate(timeout=GUARD)
                    self.assertEqual(s.returncode, 0)
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertIn(said, err)
                    self.assertIn("over the session bus only", err)
                    # Nothing was made or removed through what was planted.
                    self.assertEqual(glob.glob(os.path.join(runtime, "*", "peer-*")), [])
                    self.assertEqual(os.path.lexists(os.path.join(runtime, "tessarin")),
                                     plant not in (open_runtime_dir, group_can_enter_runtime_dir,
                                                   relative_runtime_dir))
                finally:
                    bus.close()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tessarin", required=True)
    parser.add_argument("--ctl", required=True)
    ARGS, rest = parser.parse_known_args()
    # Some servers run in a directory of their own.
    ARGS.tessarin, ARGS.ctl = os.path.abspath(ARGS.tessarin), os.path.abspath(ARGS.ctl)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
