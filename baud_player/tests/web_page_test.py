#!/usr/bin/python3
"""The --html page in a real browser: headless Chromium, with no network.

    web_page_test.py VELTRAX WEB_PAGE_TOOL CHROMIUM SAMPLES CORPUS GROUP [SHOT.png]

For each display file, veltrax's own screenshots (.utf8.ans, .bin, .png) of
the file give a recording made here: the .utf8.ans text, a row an event,
over about a second. web-page-tool writes its page; Chromium, driven over
the DevTools protocol on a pipe, opens it with every request refused (a
proxy that is not there), plays it to its end and takes a picture. Then:

  Offline    no request but the page itself and its own data: URLs, and no
             console error (a content-security-policy refusal is one); a page
             given an outside image is seen to ask for it, so the check can fail
  Plays      the player starts by itself, at speed 1: a frame before the end
             shows only the first rows, the last one the whole screen, and the
             time played is the recording's
  Colours    in the last picture, each cell that is one colour on the PC (a
             blank, a full block) has that cell's colour of veltrax's PNG
  Title      the page's title is the one given, characters HTML would read
             as markup included

SHOT.png, when given, keeps the last picture of the first file.
"""
import base64
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

COLS = 80
SCREEN_ROWS = 25
ROWS = SCREEN_ROWS + 1  # as a recording is: a row below the screen for the cursor
TOLERANCE = 24          # per colour channel; cells are sampled at their centre
EVENT_GAP = 0.04        # seconds between the recording's rows

FILES = [
    ("samples", "welcome.ans", "19200"),
    ("corpus", "ansi/imgtm__RA-ROUTE.ANS", "19200"),
]


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


# --- the browser --------------------------------------------------------------

class Browser:
    """Chromium over --remote-debugging-pipe: JSON messages ended by NUL,
    read from its fd 4, written to its fd 3."""

    def __init__(self, chromium, workdir):
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=workdir)
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        args = [chromium, "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-quic", "--disable-extensions",
                "--disable-default-apps", "--mute-audio", "--hide-scrollbars",
                "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
                # Every request goes to a proxy that is not there, so none
                # leaves the machine; "<-loopback>" sends local ones there too.
                "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
                "--window-size=1000,760", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.log = open(os.path.join(workdir, "chromium.log"), "wb")
        # The browser's ends become its fds 3 and 4; moved above 10 first so
        # that neither dup2 overwrites the other's source. Python's own fds
        # are not inherited (PEP 446), so no other fd needs closing.
        ends = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (to_browser_r, from_browser_w)]
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.proc = subprocess.Popen(
            args, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, close_fds=False,
            preexec_fn=lambda: (os.dup2(ends[0], 3), os.dup2(ends[1], 4)))
        for fd in ends:
            os.close(fd)
        self.buf = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def close(self):
        try:
            self.send_browser("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def _read_message(self, deadline):
        while b"\0" not in self.buf:
            if time.monotonic() > deadline:
                raise Failure("the browser did not answer in time")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise Failure("the browser closed its pipe (see chromium.log)")
            self.buf += chunk
        message, self.buf = self.buf.split(b"\0", 1)
        return json.loads(message)

    def _call(self, method, params, session, timeout):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.to_browser, json.dumps(msg).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise Failure("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def send_browser(self, method, params=None, timeout=60):
        return self._call(method, params, None, timeout)

    def send(self, method, params=None, timeout=60):
        return self._call(method, params, self.session, timeout)

    def open_tab(self):
        target = self.send_browser("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.send_browser(
            "Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Network", "Runtime", "Log"):
            self.send(domain + ".enable")
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": 1000, "height": 760, "deviceScaleFactor": 1, "mobile": False})

    def evaluate(self, expression, timeout=60):
        result = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                 "returnByValue": True}, timeout)
        if "exceptionDetails" in result:
            raise Failure("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return
            time.sleep(0.05)
        raise Failure("%s (waited %g s)" % (what, timeout))

    def screenshot(self):
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        return base64.b64decode(data)

    def take_events(self):
        events, self.events = self.events, []
        return events


# --- pictures ------------------------------------------------------------------

def rgb_pixels(png):
    """A PNG as (width, height, bytes RGB), through ImageMagick."""
    size = subprocess.run(["convert", "png:-", "-format", "%w %h", "info:"], input=png,
                          capture_output=True, check=True).stdout.split()
    raw = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png,
                         capture_output=True, check=True).stdout
    return int(size[0]), int(size[1]), raw


def pixel(picture, x, y):
    width, _, raw = picture
    i = (y * width + x) * 3
    return tuple(raw[i:i + 3])


def one_colour_cells(cells, ice):
    """(row, col, which) for each screen cell that shows a single colour: a
    blank shows its background, a full block its foreground."""
    out = []
    for row in range(SCREEN_ROWS):
        for col in range(COLS):
            ch, attr = cells[(row * COLS + col) * 2], cells[(row * COLS + col) * 2 + 1]
            if ch in (0x00, 0x20, 0xFF):
                out.append((row, col, "background"))
            elif ch == 0xDB and (ice or not attr & 0x80):  # a blinking block may be off
                out.append((row, col, "foreground"))
    return out


def compare_colours(page_png, box, shot_png, cells, ice):
    page = rgb_pixels(page_png)
    shot = rgb_pixels(shot_png)
    check(shot[0] == COLS * 8 and shot[1] == SCREEN_ROWS * 16,
          "veltrax's PNG is %dx%d, not 8x16 cells" % (shot[0], shot[1]))
    cell_w, cell_h = box["width"] / COLS, box["height"] / ROWS
    bad = []
    sampled = one_colour_cells(cells, ice)
    for row, col, which in sampled:
        got = pixel(page, int(box["x"] + (col + 0.5) * cell_w), int(box["y"] + (row + 0.5) * cell_h))
        want = pixel(shot, col * 8 + 4, row * 16 + 8)
        if max(abs(a - b) for a, b in zip(got, want)) > TOLERANCE:
            bad.append("row %d col %d (%s): page %s, PNG %s" % (row, col, which, got, want))
    coloured = sum(1 for row, col, _ in sampled if pixel(shot, col * 8 + 4, row * 16 + 8) != (0, 0, 0))
    check(len(sampled) > 100 and coloured > 20,
          "only %d one-colour cells to compare, %d not black" % (len(sampled), coloured))
    check(not bad, "%d of %d cells differ in colour: %s" % (len(bad), len(sampled), "; ".join(bad[:5])))
    return len(sampled), coloured


# --- the recording and its page ---------------------------------------------------

def shots_of(veltrax, path, rate, workdir, stem):
    """veltrax's .utf8.ans, .bin and .png of the file's last screen."""
    out = {}
    for ext in ("utf8.ans", "bin", "png"):
        shot = os.path.join(workdir, "%s.%s" % (stem, ext))
        subprocess.run([veltrax, "--virtual", "--screenshot", shot, path, rate],
                       stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True)
        with open(shot, "rb") as f:
            out[ext] = f.read()
    return out


def cast_of(ansi_text, title):
    """A recording of the screen drawn a row at a time, EVENT_GAP apart."""
    header = {"version": 2, "width": COLS, "height": ROWS, "title": title}
    lines = [json.dumps(header)]
    rows = ansi_text.split("\r\n")
    for i, row in enumerate(rows):
        data = row + ("\r\n" if i + 1 < len(rows) else "")
        lines.append(json.dumps([round(i * EVENT_GAP, 6), "o", data]))
    return "\n".join(lines) + "\n", (len(rows) - 1) * EVENT_GAP


def write_page(tool, cast_text, title, path):
    cast_path = path + ".cast"
    with open(cast_path, "w", encoding="utf-8") as f:
        f.write(cast_text)
    subprocess.run([tool, cast_path, title, path], check=True)


# --- the checks ------------------------------------------------------------------

def outside_requests(events, page_url):
    """URLs the page asked for other than itself and its own data: URLs."""
    urls = [e["params"]["request"]["url"] for e in events if e["method"] == "Network.requestWillBeSent"]
    return [u for u in urls if u != page_url and not u.startswith("data:")]


def console_errors(events):
    out = []
    for e in events:
        if e["method"] == "Log.entryAdded" and e["params"]["entry"]["level"] == "error":
            out.append(e["params"]["entry"]["text"])
        elif e["method"] == "Runtime.exceptionThrown":
            out.append(json.dumps(e["params"]["exceptionDetails"])[:300])
        elif e["method"] == "Runtime.consoleAPICalled" and e["params"]["type"] == "error":
            out.append(json.dumps(e["params"]["args"])[:300])
    return out


# The cells' box: the terminal's text, inside the player's padding.
TERM_BOX = ("(() => { const r = document.querySelector('.ap-term-text').getBoundingClientRect();"
            " return {x: r.x, y: r.y, width: r.width, height: r.height}; })()")


def shown_rows():
    """JavaScript: the number of terminal rows with any visible text."""
    return ("Array.from(document.querySelectorAll('.ap-term-text .ap-line'))"
            ".filter(l => l.textContent.trim() !== '').length")


def check_size(browser, box):
    """The player is sized to the recording: its rows, 80 columns of the
    page font's advance (0.602 em at 16 px) and its line height, 1.25 em."""
    lines = browser.evaluate("document.querySelectorAll('.ap-term-text .ap-line').length")
    check(lines == ROWS, "the player shows %d rows, the recording has %d" % (lines, ROWS))
    check(abs(box["width"] / COLS - 0.602 * 16) < 0.2 and abs(box["height"] / ROWS - 20) < 0.2,
          "the terminal is %gx%g px, not 80x%d cells of 9.6x20" % (box["width"], box["height"], ROWS))
    check(browser.evaluate("document.fonts.check('16px \"Veltrax CP437\"')"),
          "the page's font is not loaded")


def play_page(browser, page, duration, title, last_seconds=None):
    """Opens the page, checks that it plays by itself, returns the last
    picture, the terminal's box and the page's events. With `last_seconds`
    the player skips (once started) to that long before the end."""
    url = "file://" + page
    browser.take_events()
    browser.send("Page.navigate", {"url": url})
    browser.wait_for("document.readyState === 'complete'", 30, "the page did not load")
    check(browser.evaluate("document.title") == title,
          "the page's title is %r, not %r" % (browser.evaluate("document.title"), title))
    browser.wait_for("player !== null && document.querySelector('.ap-term') !== null", 30,
                     "the player did not start")
    # Started by itself: the time moves, and early on only a few rows show.
    browser.wait_for("Promise.resolve(player.getCurrentTime()).then(t => t > 0)", 30, "the player does not play")
    # The time and the rows shown then, read together.
    early_time, early = browser.evaluate(
        "Promise.resolve(player.getCurrentTime()).then(t => [t, %s])" % shown_rows())
    to_play = duration
    if last_seconds is not None and duration > last_seconds:
        browser.evaluate("Promise.resolve(player.seek(%f))" % (duration - last_seconds))
        to_play = last_seconds
    started = time.monotonic()
    # What is left from here: on a busy machine much may have played already.
    left = duration - browser.evaluate("Promise.resolve(player.getCurrentTime())")
    browser.wait_for("Promise.resolve(player.getCurrentTime()).then(t => t >= %f)" % duration,
                     to_play * 4 + 30, "the player did not reach the end of the recording")
    took = time.monotonic() - started
    # The frame of the last event is drawn on a later animation frame.
    try:
        browser.wait_for("%s > %d" % (shown_rows(), early), 5, "")
    except Failure:
        pass
    late = browser.evaluate(shown_rows())
    # (A machine too busy to look before half the recording had played
    # cannot tell; one that looked can.)
    check(early < late or early_time > duration / 2,
          "at %.2f s the page shows %d rows, at the end %d: not played in time" % (early_time, early, late))
    played = browser.evaluate("Promise.resolve(player.getDuration())")
    check(abs(played - duration) < 0.01, "the player's duration is %s, the recording's %s" %
          (played, duration))
    # Speed 1: a second of recording takes no less than most of a second (a loose bound).
    check(took > left * 0.5, "%.2f s of recording played in %.2f s" % (left, took))
    # The whole last frame drawn: some animation frames later, however slow they come.
    browser.evaluate("new Promise(done => { let n = 10; const next = () => --n ? "
                     "requestAnimationFrame(next) : done(true); requestAnimationFrame(next); })")
    box = browser.evaluate(TERM_BOX)
    return browser.screenshot(), box, browser.take_events()


def run(veltrax, tool, chromium, samples, corpus, group, keep_shot):
    workdir = tempfile.mkdtemp(prefix="web-page-test-")
    if group in ("Errors", "Unavailable"):
        try:
            return (save_failures if group == "Errors" else unavailable)(veltrax, samples, workdir)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
    browser = Browser(chromium, workdir)
    try:
        browser.open_tab()
        if group == "Offline":
            return offline(browser, tool, veltrax, samples, workdir)
        if group == "Title":
            return titled(browser, tool, workdir)
        if group == "Recording":
            return recorded(browser, veltrax, samples, corpus, workdir, keep_shot)
        for n, (where, name, rate) in enumerate(FILES):
            base = samples if where == "samples" else corpus
            path = os.path.join(base, name)
            if not os.path.exists(path):
                raise Failure("no file %s" % path)
            stem = "file%d" % n
            shots = shots_of(veltrax, path, rate, workdir, stem)
            title = os.path.basename(name)
            cast_text, duration = cast_of(shots["utf8.ans"].decode("utf-8"), title)
            page = os.path.join(workdir, stem + ".html")
            write_page(tool, cast_text, title, page)
            png, box, events = play_page(browser, page, duration, title)
            check_size(browser, box)
            if keep_shot and n == 0:
                with open(keep_shot, "wb") as f:
                    f.write(png)
            errors = console_errors(events)
            check(not errors, "console errors: %s" % errors)
            if group == "Colours":
                count, coloured = compare_colours(png, box, shots["png"], shots["bin"], ice=False)
                print("%s: %d one-colour cells (%d not black) match veltrax's PNG" %
                      (name, count, coloured))
            else:
                print("%s: played %.2f s of recording, %gx%g px" % (name, duration, box["width"],
                                                                     box["height"]))
    finally:
        browser.close()
        if os.environ.get("KEEP_WORKDIR"):
            print("kept", workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)


def offline(browser, tool, veltrax, samples, workdir):
    shots = shots_of(veltrax, os.path.join(samples, "welcome.ans"), "19200", workdir, "w")
    cast_text, duration = cast_of(shots["utf8.ans"].decode("utf-8"), "welcome.ans")
    page = os.path.join(workdir, "offline.html")
    write_page(tool, cast_text, "welcome.ans", page)
    _, _, events = play_page(browser, page, duration, "welcome.ans")
    outside = outside_requests(events, "file://" + page)
    check(not outside, "the page asked for %s" % outside)
    errors = console_errors(events)
    check(not errors, "console errors: %s" % errors)
    # The check sees a request when there is one: the same page with an
    # outside image (which its own policy refuses, and the proxy would too).
    with open(page, encoding="utf-8") as f:
        html = f.read()
    leaky = os.path.join(workdir, "leaky.html")
    with open(leaky, "w", encoding="utf-8") as f:
        f.write(html.replace("<body>", "<body><img src=\"http://example.invalid/x.png\">", 1))
    browser.take_events()
    browser.send("Page.navigate", {"url": "file://" + leaky})
    browser.wait_for("document.readyState === 'complete'", 30, "the leaky page did not load")
    # The refusal is reported after the load, in its own time: wait for it.
    events, deadline = [], time.monotonic() + 30
    while not (outside_requests(events, "file://" + leaky) or console_errors(events)) \
            and time.monotonic() < deadline:
        time.sleep(0.05)
        browser.evaluate("true")  # a round trip reads what the browser has said since
        events += browser.take_events()
    check(outside_requests(events, "file://" + leaky) or console_errors(events),
          "an outside image went unnoticed")
    print("no request left the page; an outside image is noticed")


def titled(browser, tool, workdir):
    title = "Tom & Jerry's <b>\"art\"</b></title><script>alert(1)</script> \u2591\u2592\u2593"
    header = {"version": 2, "width": COLS, "height": ROWS, "title": title}
    # The cast text itself holds a script end tag and line separators.
    data = ("</script><!-- <script> \u2028\u2029 \x1b[0;31mred\x1b[0m </SCRIPT x> </script/"
            " </script\t")
    cast_text = "%s\n%s\n%s\n" % (json.dumps(header), json.dumps([0.0, "o", data]),
                                  json.dumps([1.0, "o", "\r\nend"]))
    page = os.path.join(workdir, "title.html")
    write_page(tool, cast_text, title, page)
    _, _, events = play_page(browser, page, 1.0, title)
    check(browser.evaluate("document.querySelectorAll('script').length") == 2,
          "the page has other than its two scripts")
    check(browser.evaluate("cast") == cast_text, "the cast in the page differs from the one given")
    check(browser.evaluate("document.querySelector('h1').textContent") == title, "the heading differs")
    errors = console_errors(events)
    check(not errors, "console errors: %s" % errors)
    print("title and recording came through whole")


# veltrax's own recordings: --cast and --html of one run, with its PNG.
RECORDED = [
    ("samples", "welcome.ans", ["19200"], None),
    ("corpus", "ansi/imgtm__RA-ROUTE.ANS", ["2400"], 1.5),  # 155 s: its last 1.5 s played
]


def recorded(browser, veltrax, samples, corpus, workdir, keep_shot):
    for n, (where, name, rate, last_seconds) in enumerate(RECORDED):
        path = os.path.join(samples if where == "samples" else corpus, name)
        stem = os.path.join(workdir, "rec%d" % n)
        run_args = [veltrax, "--virtual", "--cast", stem + ".cast", "--html", stem + ".html",
                    "--screenshot", stem + ".png", path] + rate
        subprocess.run(run_args, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True)
        subprocess.run([veltrax, "--virtual", "--screenshot", stem + ".bin", path] + rate,
                       stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True)
        with open(stem + ".cast", encoding="utf-8") as f:
            lines = f.read().splitlines()
        header = json.loads(lines[0])
        duration = json.loads(lines[-1])[0]
        check(header["height"] == ROWS and header["width"] == COLS,
              "the recording is %sx%s" % (header["width"], header["height"]))
        png, box, events = play_page(browser, stem + ".html", duration, header["title"], last_seconds)
        check_size(browser, box)
        check(browser.evaluate("cast") == "\n".join(lines) + "\n",
              "the page's recording is not the --cast file")
        errors = console_errors(events)
        check(not errors, "console errors: %s" % errors)
        outside = outside_requests(events, "file://" + stem + ".html")
        check(not outside, "the page asked for %s" % outside)
        with open(stem + ".png", "rb") as f:
            shot_png = f.read()
        with open(stem + ".bin", "rb") as f:
            cells = f.read()
        count, coloured = compare_colours(png, box, shot_png, cells, ice=False)
        if keep_shot and n == len(RECORDED) - 1:
            with open(keep_shot, "wb") as f:
                f.write(png)
        print("%s at %s: %.2f s recorded, %d one-colour cells (%d not black) match veltrax's PNG" %
              (name, " ".join(rate), duration, count, coloured))


def veltrax_run(veltrax, args):
    return subprocess.run([veltrax, "--virtual"] + args, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)


def save_failures(veltrax, samples, workdir):
    """A page that cannot be saved: one line, exit 1, nothing left behind;
    a missing directory is known before playback, so the recording beside
    it is not written either."""
    sample = os.path.join(samples, "welcome.ans")
    cast = os.path.join(workdir, "x.cast")
    missing = os.path.join(workdir, "no", "x.html")
    r = veltrax_run(veltrax, ["--cast", cast, "--html", missing, sample])
    check(r.returncode == 1, "a missing directory: exit %d" % r.returncode)
    check(r.stderr == "veltrax: cannot save the web page: %s: No such file or directory\n" % missing,
          "a missing directory: %r" % r.stderr)
    check("VELTRAX" not in r.stdout, "a missing directory is found only after playback")
    check(os.listdir(workdir) == [], "left behind: %s" % os.listdir(workdir))
    r = veltrax_run(veltrax, ["--cast", cast, "--html", "/dev/full", sample])
    check(r.returncode == 1, "/dev/full: exit %d" % r.returncode)
    check(r.stderr == "veltrax: cannot save the web page: /dev/full: No space left on device\n",
          "/dev/full: %r" % r.stderr)
    check(os.path.getsize(cast) > 0, "the recording beside a page that failed was not saved")
    # --html alone makes the recording too, with the same title.
    page = os.path.join(workdir, "alone.html")
    r = veltrax_run(veltrax, ["--html", page, sample, "19200"])
    check(r.returncode == 0 and os.path.exists(page) and os.path.getsize(page) > 100000,
          "--html alone: exit %d, %r" %
          (r.returncode, r.stderr))
    with open(page, encoding="utf-8") as f:
        check("<title>welcome.ans (19200 baud)</title>" in f.read(), "--html alone: not its title")
    print("failures to save the page are reported once and leave nothing")


def unavailable(veltrax, samples, workdir):
    """A veltrax built without npm has no page: it says so and exits 1."""
    page = os.path.join(workdir, "x.html")
    r = veltrax_run(veltrax, ["--html", page, os.path.join(samples, "welcome.ans")])
    check(r.returncode == 1, "exit %d" % r.returncode)
    check("--html is not available" in r.stderr, "stderr: %r" % r.stderr)
    check(not os.path.exists(page), "a page was written")
    print("--html says it is not available")


def main(argv):
    if len(argv) not in (7, 8):
        sys.stderr.write(__doc__)
        return 2
    veltrax, tool, chromium, samples, corpus, group = argv[1:7]
    keep_shot = argv[7] if len(argv) == 8 else None
    try:
        run(veltrax, tool, chromium, samples, corpus, group, keep_shot)
    except Failure as e:
        print("FAIL %s: %s" % (group, e))
        return 1
    print("PASS", group)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
