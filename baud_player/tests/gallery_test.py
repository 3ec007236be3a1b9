#!/usr/bin/python3
"""veltrax --gallery end to end, on a pack made here.

    gallery_test.py VELTRAX CHROMIUM SAMPLES GROUP

The pack is a ZIP of the samples and pieces made here: a FILE_ID.DIZ, a
subfolder, an XBin picture, a non-display file, a piece whose name and SAUCE
record hold markup and bytes that are not UTF-8. Groups:

  Browser   the gallery in headless Chromium with every request refused:
            nothing asked for but the gallery's own files, no console error;
            every thumbnail loads; the thumbnail as shown is veltrax's own
            --whole picture scaled to the grid; a piece's page plays its
            recording; the markup in a name and a record shows as text
  Rerun     a second run makes nothing and leaves every file as it was; a
            changed piece, then a changed rate, is made again (counted)
  Progress  a bar on a terminal's stderr; none with --quiet, none on a pipe
  Names     every file the gallery writes is under OUTDIR, named by it
  Packs     several packs: an index per pack and one above them
"""
import hashlib
import io
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_page_test as web  # noqa: E402  (its Browser and checks)
from web_page_test import Failure, check  # noqa: E402

RATE = "19200"
HOSTILE_TITLE = b"<img src=x onerror=alert(1)>&\"'"
HOSTILE_NAME = "odd/<b>&'q\".ans"


def sauce(title, author=b"", group=b""):
    """A SAUCE trailer (ANSi, 80 columns) with these fields."""
    rec = (b"SAUCE00" + title.ljust(35, b" ")[:35] + author.ljust(20, b" ")[:20] +
           group.ljust(20, b" ")[:20] + b"20261221" + struct.pack("<IBBHHHHBB", 0, 1, 1, 80, 25, 0, 0, 0, 0) +
           b"\0" * 22)
    assert len(rec) == 128
    return b"\x1a" + rec


def xbin(width, height):
    """An uncompressed XBin of coloured blocks, no font, no palette."""
    cells = bytearray()
    for y in range(height):
        for x in range(width):
            cells += bytes([0xDB, (x + y) % 15 + 1])
    return b"XBIN\x1a" + struct.pack("<HHBB", width, height, 16, 0) + bytes(cells)


def make_pack(samples, path):
    """The test's pack: (name, bytes) of every display piece, in name order."""
    pieces = {}
    for name in sorted(os.listdir(samples)):
        if name.lower().endswith((".ans", ".avt", ".pcb", ".bbs")):
            with open(os.path.join(samples, name), "rb") as f:
                pieces[name] = f.read()
    tall = b"".join(b"\x1b[1;3%dmrow %03d \xdb\xdb\xdb\xb1\xb0\r\n" % (i % 7 + 1, i) for i in range(60))
    pieces["gen/tall.ans"] = tall + sauce(b"Tall piece", b"Tester", b"Gen Group")
    pieces[HOSTILE_NAME] = b"\x1b[31mhostile\r\n" + sauce(HOSTILE_TITLE, b"\x8e\x99 author", b"<i>grp</i>")
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("FILE_ID.DIZ", b"\x1b[1;33mTEST PACK\x1b[0m\r\nmade by the gallery test\r\n")
        for name, data in pieces.items():
            z.writestr(name, data)
        z.writestr("gen/pic.xb", xbin(40, 10))
        z.writestr("readme.exe", b"MZ not art")
    return pieces


def gallery(veltrax, outdir, paths, *extra, rate=RATE, env=None):
    """Runs the gallery; (exit code, stderr). The summary line is on stderr."""
    args = [veltrax, "--gallery", outdir, *extra, *paths] + ([rate] if rate else [])
    run = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, env=env)
    return run.returncode, run.stderr.decode("utf-8", "replace")


def counts(stderr):
    m = re.search(r"(\d+) pieces? in (\d+) packs?: (\d+) made, (\d+) kept, (\d+) failed", stderr)
    check(m is not None, "no summary line in: %s" % stderr)
    return tuple(int(x) for x in m.groups())


def snapshot(root):
    """Every file under root: its size, its modification time and its hash."""
    out = {}
    for base, _, files in os.walk(root):
        for name in files:
            p = os.path.join(base, name)
            st = os.stat(p)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = (st.st_size, st.st_mtime_ns, hashlib.sha256(f.read()).hexdigest())
    return out


def pack_dir(outdir):
    dirs = [d for d in os.listdir(outdir) if d != "assets" and os.path.isdir(os.path.join(outdir, d))]
    check(len(dirs) == 1, "pack folders: %s" % dirs)
    return os.path.join(outdir, dirs[0])


# --- groups ------------------------------------------------------------------------

def browser_group(veltrax, chromium, samples, work):
    pack = os.path.join(work, "pack.zip")
    make_pack(samples, pack)
    out = os.path.join(work, "out")
    code, err = gallery(veltrax, out, [pack])
    check(code == 0, "the gallery failed (%d): %s" % (code, err))
    total, packs, made, kept, failed = counts(err)
    check((made, kept, failed) == (total, 0, 0), "first run: %s" % err)
    folder = pack_dir(out)
    browser = web.Browser(chromium, work)
    try:
        browser.open_tab()
        # A name or record that became script would open a dialog (and stop
        # the page): it is counted instead.
        browser.send("Page.addScriptToEvaluateOnNewDocument",
                     {"source": "window.injected = 0; window.alert = () => { window.injected += 1; };"})
        index = os.path.join(out, "index.html")
        browser.take_events()
        browser.send("Page.navigate", {"url": "file://" + index})
        browser.wait_for("document.readyState === 'complete'", 30, "the index did not load")
        # Lazy images load when they come near the view: every one scrolled to.
        browser.evaluate("(async () => { for (const i of document.images) { i.loading = 'eager';"
                         " i.scrollIntoView(); await i.decode().catch(() => 0); } return true; })()")
        images = browser.evaluate("Array.from(document.images).map(i => [i.getAttribute('src'),"
                                  " i.complete && i.naturalWidth > 0, i.naturalWidth, i.naturalHeight])")
        thumbs = [i for i in images if i[0].endswith(".png") and "000-" not in i[0]]
        check(len(thumbs) == total - 1, "%d thumbnails for %d pieces (and the DIZ)" % (len(thumbs), total - 1))
        broken = [i[0] for i in images if not i[1]]
        check(not broken, "thumbnails that do not load: %s" % broken)
        check(browser.evaluate("document.querySelector('img.diz') !== null"), "no FILE_ID.DIZ above the grid")
        check(browser.evaluate("document.querySelector('figure .mark') !== null"),
              "the XBin is not marked as a picture")
        # Markup in a name or a record is text: nothing of it became an element.
        check(browser.evaluate("document.querySelectorAll('figcaption b, figcaption i, figcaption img').length")
              == 0 and browser.evaluate("window.injected") == 0, "a name or a SAUCE field became markup")
        text = browser.evaluate("document.body.innerText")
        check("<img src=x onerror=alert(1)>" in text and "<i>grp</i>" in text and "\u00c4\u00d6 author" in text,
              "the hostile record is not shown as its text (CP437 read): %r" % text[:500])
        events = browser.take_events()
        outside = [u for u in web.outside_requests(events, "file://" + index)
                   if not u.startswith("file://" + out + "/")]
        check(not outside, "requests outside the gallery: %s" % outside)
        errors = web.console_errors(events)
        check(not errors, "console errors on the index: %s" % errors)

        # The tall piece's thumbnail as shown against its --whole picture scaled.
        tall = next(i for i in thumbs if "tall.ans" in i[0])
        whole = os.path.join(work, "tall.png")
        with zipfile.ZipFile(pack) as z:
            src = os.path.join(work, "tall.ans")
            with open(src, "wb") as f:
                f.write(z.read("gen/tall.ans"))
        subprocess.run([veltrax, "--virtual", "--whole", "--screenshot", whole, src, RATE],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        with open(whole, "rb") as f, open(os.path.join(out, tall[0]), "rb") as g:
            check(f.read() == g.read(), "the gallery's picture of tall.ans is not veltrax's --whole picture")
        diff = compare_thumbnail(browser, tall[0], whole)

        # A piece's page plays its recording.
        page = next(p for p in sorted(os.listdir(folder)) if p.endswith("tall.ans.html"))
        cast = os.path.join(folder, page[:-len(".html")] + ".cast")
        with open(cast) as f:
            last = [line for line in f.read().splitlines() if line.startswith("[")][-1]
        duration = float(last[1:].split(",")[0])
        browser.take_events()
        url = "file://" + os.path.join(folder, page)
        browser.send("Page.navigate", {"url": url})
        browser.wait_for("document.readyState === 'complete'", 30, "the page did not load")
        browser.wait_for("typeof player !== 'undefined' && player !== null", 30, "the player did not start")
        browser.wait_for("Promise.resolve(player.getCurrentTime()).then(t => t > 0)", 30,
                         "the player does not play")
        got = browser.evaluate("Promise.resolve(player.getDuration())")
        check(abs(got - duration) < 0.01, "the player's recording lasts %s s, the .cast %s s" % (got, duration))
        browser.wait_for("Promise.resolve(player.getCurrentTime()).then(t => t >= %f)" % duration,
                         duration * 4 + 30, "the player did not reach the end")
        rows = browser.evaluate("Array.from(document.querySelectorAll('.ap-line')).map(l => l.textContent)"
                                ".join('\\n')")
        check("row 059" in rows, "the end of the recording is not on the player's screen: %r" % rows[-300:])
        check(browser.evaluate("document.querySelector('img.whole').naturalWidth") == 640,
              "no whole picture below the player")
        links = browser.evaluate("Array.from(document.querySelectorAll('p.files a')).map(a => a.getAttribute('href'))")
        check(len(links) == 3 and all(os.path.exists(os.path.join(folder, l)) for l in links),
              "the page's links to its files: %s" % links)
        events = browser.take_events()
        outside = [u for u in web.outside_requests(events, url) if not u.startswith("file://" + out + "/")]
        check(not outside, "the page asked for %s" % outside)
        errors = web.console_errors(events)
        check(not errors, "console errors on the page: %s" % errors)
        print("%d pieces: every thumbnail loads (the tall one %.1f off its scaled picture on average),"
              " the page plays %.2f s" % (total, diff, duration))
    finally:
        browser.close()


def compare_thumbnail(browser, src, whole):
    """The thumbnail's pixels on screen against the --whole picture scaled by
    ImageMagick to the same size (the two scalers differ a little)."""
    from PIL import Image, ImageChops, ImageStat
    box = browser.evaluate(
        "(() => { const i = Array.from(document.images).find(i => i.getAttribute('src') === %r);"
        " i.scrollIntoView(); const r = i.getBoundingClientRect();"
        " return {x: r.x + scrollX, y: r.y + scrollY, width: r.width, height: r.height}; })()" % src)
    img = Image.open(whole).convert("RGB")
    check(abs(box["width"] - 160) < 0.5 and abs(box["height"] - img.height * 160 / img.width) < 1,
          "the thumbnail is %gx%g px, not the %dx%d picture at 160 px wide" %
          (box["width"], box["height"], img.width, img.height))
    shot = browser.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True, "clip": {
        "x": box["x"], "y": box["y"], "width": box["width"], "height": box["height"], "scale": 1}})
    import base64
    shown = Image.open(io.BytesIO(base64.b64decode(shot["data"]))).convert("RGB")
    want = img.resize(shown.size, Image.BOX)
    diff = ImageStat.Stat(ImageChops.difference(shown, want)).mean
    check(max(diff) < 8, "the thumbnail differs from the scaled picture by %s on average" % diff)
    # And it is not just dark: the picture has colour to compare.
    check(max(hi for _, hi in ImageStat.Stat(want).extrema) > 100 and max(ImageStat.Stat(want).stddev) > 20,
          "the picture compared is blank")
    return max(diff)


def rerun_group(veltrax, samples, work):
    folder_pack = os.path.join(work, "folder")
    os.makedirs(folder_pack)
    for name in ("welcome.ans", "board.pcb"):
        shutil.copy(os.path.join(samples, name), folder_pack)
    pack = os.path.join(work, "pack.zip")
    make_pack(samples, pack)
    out = os.path.join(work, "out")
    code, err = gallery(veltrax, out, [pack, folder_pack])
    check(code == 0, "first run failed: %s" % err)
    total, _, made, _, _ = counts(err)
    check(made == total, "first run: %s" % err)
    before = snapshot(out)
    started = time.monotonic()
    code, err = gallery(veltrax, out, [pack, folder_pack])
    took = time.monotonic() - started
    check(code == 0 and counts(err)[2:] == (0, total, 0), "the second run made pieces again: %s" % err)
    after = snapshot(out)
    changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
    check(not changed, "the second run changed %s" % changed)
    # One piece changed: only it is made again.
    with open(os.path.join(folder_pack, "welcome.ans"), "ab") as f:
        f.write(b"\x1b[32mmore\r\n")
    code, err = gallery(veltrax, out, [pack, folder_pack])
    check(code == 0 and counts(err)[2:] == (1, total - 1, 0), "one changed piece: %s" % err)
    # Another rate: every piece.
    code, err = gallery(veltrax, out, [pack, folder_pack], rate="9600")
    check(code == 0 and counts(err)[2:] == (total, 0, 0), "another rate: %s" % err)
    print("%d pieces; a second run made none in %.2f s; a changed piece, then a new rate, made again" %
          (total, took))


def progress_group(veltrax, samples, work):
    pack = os.path.join(work, "pack.zip")
    make_pack(samples, pack)
    # On a terminal: the bar, its count and the time left.
    master, slave = pty.openpty()
    proc = subprocess.Popen([veltrax, "--gallery", os.path.join(work, "tty"), "-j", "2", pack, RATE],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    seen = b""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 1)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        elif proc.poll() is not None:
            break
    proc.wait()
    os.close(master)
    text = seen.decode("utf-8", "replace")
    check(proc.returncode == 0, "the run on a terminal failed: %s" % text)
    check(re.search(r"\r\[#*\.*\] \d+/\d+", text) and " left" in text, "no progress bar: %r" % text)
    total = counts(text)[0]
    check("] %d/%d" % (total, total) in text, "the bar never showed all done: %r" % text[-200:])
    # --quiet: nothing at all; a pipe: the summary, no bar.
    code, err = gallery(veltrax, os.path.join(work, "quiet"), [pack], "--quiet")
    check(code == 0 and err == "", "--quiet printed %r" % err)
    code, err = gallery(veltrax, os.path.join(work, "pipe"), [pack])
    check(code == 0 and "\r" not in err and "[" not in err.split("gallery")[0], "a bar on a pipe: %r" % err)
    print("a bar on a terminal (%d pieces), none with --quiet or on a pipe" % total)


def names_group(veltrax, samples, work):
    pack = os.path.join(work, "in", "pack.zip")
    os.makedirs(os.path.dirname(pack))
    make_pack(samples, pack)
    # Entries that name places outside, among the good ones.
    with zipfile.ZipFile(pack, "a") as z:
        z.writestr("../../escaped.ans", b"out\r\n")
        z.writestr("/abs-escaped.ans", b"out\r\n")
        z.writestr("\u00c4\u00d6 weird:name?.ans", b"weird\r\n")
    out = os.path.join(work, "out")
    code, err = gallery(veltrax, out, [pack])
    check(counts(err)[2] >= 4, "the good pieces were not made: %s" % err)
    outside = []
    for base, _, files in os.walk(work):
        for name in files:
            p = os.path.join(base, name)
            if not p.startswith(out + "/") and p != pack:
                outside.append(p)
    check(not outside, "files written outside OUTDIR: %s" % outside)
    bad = [p for p in snapshot(out) if not re.fullmatch(r"[A-Za-z0-9._/-]+", p) or "/." in "/" + p]
    check(not bad, "names not the gallery's own: %s" % bad)
    print("%d files, all under OUTDIR with safe names" % len(snapshot(out)))


def packs_group(veltrax, samples, work):
    one = os.path.join(work, "one.zip")
    two = os.path.join(work, "two")
    make_pack(samples, one)
    os.makedirs(two)
    shutil.copy(os.path.join(samples, "welcome.ans"), two)
    out = os.path.join(work, "out")
    code, err = gallery(veltrax, out, [one, two], "-j", "3")
    check(code == 0 and counts(err)[1] == 2, "two packs: %s" % err)
    with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
        top = f.read()
    for folder in ("one.zip", "two"):
        check('href="%s/index.html"' % folder in top, "the top index does not lead to %s" % folder)
        check(os.path.exists(os.path.join(out, folder, "index.html")), "no index in %s" % folder)
    print("two packs: an index each and one above")


GROUPS = {"Rerun": rerun_group, "Progress": progress_group, "Names": names_group, "Packs": packs_group}


def main():
    veltrax, chromium, samples, group = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="gallery-test-")
    try:
        if group == "Browser":
            browser_group(veltrax, chromium, samples, work)
        else:
            GROUPS[group](veltrax, samples, work)
    except Failure as e:
        print("FAIL:", e)
        return 1
    finally:
        if os.environ.get("KEEP_WORKDIR"):
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
