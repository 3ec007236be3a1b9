#!/usr/bin/python3
"""The real tessarin window at the desktop's scale: for each case its own
Xvfb (Xft.dpi set with xrdb, or the environment's GDK_SCALE, QT_SCALE_FACTOR,
TESSARIN_DPI), its own session bus and calculator. The window's size grows in
proportion to the scale, the keys' labels and the display's longest number are
drawn whole inside their controls (read back with ImageMagick `import`),
xdotool clicks placed from the dialog template hit their keys (VALUE read
with tessarin-ctl), and the window manager gets the icon at the scale's size.
Leaves a picture per case, tessarin-window-DPI.png, in the given directory."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

from win_window_e2e import Failure, Session, Window, check, template_items, wait_for

DIALOG = (92, 114)  # the template's size in dialog units
DU_PER_BASE = (4, 8)  # dialog units in a base unit, across and down
ICON_PX = 32  # the window manager's icon size at 96 dpi
FIELD_BORDER = 2  # the display field's sunken border
FIELD_PAD = 2  # between the border and the text, at 96 dpi

# (name, Xft.dpi set with xrdb or None, environment, the dpi it gives, every
# check or the size alone); the first is the 96-dpi reference.
CASES = [
    ("96 dpi, nothing set", None, {}, 96, True),
    ("Xft.dpi 144", "144", {}, 144, True),
    ("Xft.dpi 192", "192", {}, 192, True),
    ("GDK_SCALE 2", None, {"GDK_SCALE": "2"}, 192, False),
    ("QT_SCALE_FACTOR 1.5", None, {"QT_SCALE_FACTOR": "1.5"}, 144, False),
    ("Xft.dpi before GDK_SCALE", "144", {"GDK_SCALE": "2"}, 144, False),
    ("TESSARIN_DPI before Xft.dpi", "192", {"TESSARIN_DPI": "120"}, 120, True),
    ("a bad TESSARIN_DPI said, Xft.dpi taken", "144", {"TESSARIN_DPI": "144dpi"}, 144, False),
]
BAD_OVERRIDE = "tessarin: TESSARIN_DPI wants dots per inch from 24 to 960, not '%s'; ignored\n"
# Each sequence of clicks and the VALUE it leaves: every key once at least.
CLICKS = [
    ("C 1 0 + 2 3 =", 33),
    ("C 9 - 4 =", 5),
    ("C 6 * 7 =", 42),
    ("C 8 5 / 5 =", 17),
]
SCALE_VARS = ("GDK_SCALE", "QT_SCALE_FACTOR", "TESSARIN_DPI")


class Picture:
    """The window's pixels, read once with import; rectangles cut from them."""

    def __init__(self, s, wid, size):
        self.w, self.h = size
        p = subprocess.run(["import", "-window", wid, "-depth", "8", "rgb:-"], env=s.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        check(p.returncode == 0 and len(p.stdout) == self.w * self.h * 3, "import read the window")
        self.rgb = p.stdout

    def crop(self, x, y, w, h):
        """Raw RGB bytes of a rectangle of the window."""
        check(x >= 0 and y >= 0 and x + w <= self.w and y + h <= self.h, "%dx%d+%d+%d is inside" % (w, h, x, y))
        return b"".join(self.rgb[((y + r) * self.w + x) * 3:((y + r) * self.w + x + w) * 3] for r in range(h))


def ink_box(pixels, w, h):
    """The bounding box (x0, y0, x1, y1) of the dark pixels, or None."""
    xs, ys = [], []
    for i in range(0, len(pixels), 3):
        if pixels[i] + pixels[i + 1] + pixels[i + 2] < 250:
            xs.append((i // 3) % w)
            ys.append((i // 3) // w)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def glyph_count(pixels, w):
    """Runs of columns with dark pixels: one a character where none touch."""
    inked = set((i // 3) % w for i in range(0, len(pixels), 3) if pixels[i] + pixels[i + 1] + pixels[i + 2] < 250)
    return sum(1 for x in inked if x - 1 not in inked)


def whole_inside(box, w, h):
    """Ink that keeps off every edge of its area: nothing was cut off there."""
    return box is not None and box[0] > 0 and box[1] > 0 and box[2] < w - 1 and box[3] < h - 1


def icon_sizes(s, wid):
    out = s.run("xprop", "-id", wid, "_NET_WM_ICON").stdout
    return sorted(int(w) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out))


def run_case(args, items, case, tmp, ref):
    name, xft, env, dpi, full = case
    s = Session(args, tmp)
    for var in SCALE_VARS:
        s.env.pop(var, None)
    s.env.update(env)
    try:
        s.start_x()
        if xft is not None:
            p = subprocess.run(["xrdb", "-merge"], env=s.env, input="Xft.dpi: %s\n" % xft, text=True,
                               capture_output=True, timeout=30)
            check(p.returncode == 0, "xrdb set Xft.dpi: %s" % p.stderr.strip())
        s.start_bus()
        s.start_tessarin()
        win = Window(s, items)
        win.field_du = next((x, y, cx, cy) for (i, _, _, x, y, cx, cy) in items if i == 1030)
        wait_for("the calculator on the bus", lambda: s.run(args.ctl, "VALUE", ok=False).returncode == 0)
        win.drawn_display()
        geo = s.run("xdotool", "getwindowgeometry", win.wid).stdout
        size = tuple(map(int, re.search(r"Geometry: (\d+)x(\d+)", geo).groups()))
        scale = dpi / 96.0
        # The base units the window was made with, and the 96-dpi ones times the scale.
        base = [size[i] * DU_PER_BASE[i] / DIALOG[i] for i in range(2)]
        if ref is not None:
            for i, axis in enumerate(("across", "down")):
                want = ref["base"][i] * scale
                check(abs(base[i] - want) <= 1.0,
                      "%s: base unit %s %.2f px, not %.2f (96 dpi's %.2f times %.2f)"
                      % (name, axis, base[i], want, ref["base"][i], scale))

        want_icon = round(ICON_PX * scale)
        check(icon_sizes(s, win.wid) == sorted({ICON_PX, want_icon}),
              "%s: icons %s, not 32 and %d" % (name, icon_sizes(s, win.wid), want_icon))
        s.log.seek(0)
        said = s.log.read()
        if "TESSARIN_DPI" in env and not env["TESSARIN_DPI"].replace(".", "").isdigit():
            check(said.count(BAD_OVERRIDE % env["TESSARIN_DPI"]) == 1,
                  "%s: the bad TESSARIN_DPI is said once: %r" % (name, said))
        if not full:
            print("ok: %-28s %3d dpi  window %dx%d" % (name, dpi, size[0], size[1]))
            return None

        # Every key's label drawn whole inside the key, and as much larger as the scale.
        heights = {}
        picture = Picture(s, win.wid, size)
        for label, (x, y, cx, cy) in win.keys.items():
            inset = 3  # the key's bevel
            px, py = round(x * win.sx) + inset, round(y * win.sy) + inset
            pw, ph = round(cx * win.sx) - 2 * inset, round(cy * win.sy) - 2 * inset
            box = ink_box(picture.crop(px, py, pw, ph), pw, ph)
            check(whole_inside(box, pw, ph), "%s: key %s's label is cut or missing: %s in %dx%d"
                  % (name, label, box, pw, ph))
            heights[label] = box[3] - box[1] + 1
        if ref is not None:
            want = ref["heights"]["8"] * scale
            check(abs(heights["8"] - want) <= 2,
                  "%s: the label 8 is %d px high, not about %.1f" % (name, heights["8"], want))

        # The longest number the display shows, whole inside the area the field
        # draws text in (its border and padding off), and as much wider as the scale.
        s.ctl("VALUE=-2147483648", "DISPLAY")
        fx, fy, fcx, fcy = win.field_du
        pad = FIELD_BORDER + round(FIELD_PAD * scale)
        x, y = round(fx * win.sx) + pad, round(fy * win.sy) + FIELD_BORDER
        w, h = round(fcx * win.sx) - 2 * pad, round(fcy * win.sy) - 2 * FIELD_BORDER
        def longest():
            pixels = Picture(s, win.wid, size).crop(x, y, w, h)
            box = ink_box(pixels, w, h)
            return (box, glyph_count(pixels, w)) if box and box[2] - box[0] > w // 3 else None
        box, glyphs = wait_for("the longest number drawn", longest)
        check(whole_inside(box, w, h), "%s: -2147483648 is cut: ink %s in %dx%d" % (name, box, w, h))
        check(glyphs == len("-2147483648"), "%s: -2147483648 shows %d characters" % (name, glyphs))
        width = box[2] - box[0] + 1
        if ref is not None:
            want = ref["width"] * scale
            check(abs(width - want) <= max(3, want / 10),
                  "%s: -2147483648 is %d px wide, not about %.1f" % (name, width, want))

        # Clicks placed from the template hit their keys.
        for keys, value in CLICKS:
            for label in keys.split():
                win.click(label)
            wait_for("%s: VALUE %d after %s" % (name, value, keys), lambda: s.ctl("VALUE") == str(value))

        s.ctl("VALUE=-2147483648", "DISPLAY")
        wait_for("the longest number drawn again", longest)
        win.screenshot(os.path.join(args.screenshots, "tessarin-window-%d.png" % dpi))
        print("ok: %-28s %3d dpi  window %dx%d  base units %.2f x %.2f  label 8 %d px high  "
              "-2147483648 %d px wide" % (name, dpi, size[0], size[1], base[0], base[1], heights["8"], width))
        return {"base": base, "heights": heights, "width": width}
    except Failure:
        if hasattr(s, "log"):
            s.log.seek(0)
            print("--- tessarin's output ---\n" + s.log.read())
        raise
    finally:
        s.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--tessarin", required=True)
    ap.add_argument("--ctl", required=True)
    ap.add_argument("--template", required=True)
    ap.add_argument("--screenshots", required=True, help="directory for the pictures")
    args = ap.parse_args()
    items = template_items(args.template)
    ref = None
    try:
        with tempfile.TemporaryDirectory() as tmp:
            for case in CASES:
                got = run_case(args, items, case, tmp, ref)
                ref = ref or got  # the first case is 96 dpi
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
