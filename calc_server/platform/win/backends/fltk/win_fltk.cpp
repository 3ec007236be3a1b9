// The FLTK back-end: the dialog as a real X11 window. The core keeps every
// window's state; here each window gets an Fl_Double_Window with one widget
// per control, placed in pixels from the template's dialog units. The dialog
// font follows the desktop's scale, and with it the dialog units.
#include "win_fltk.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "win_fltk_scale.h"

namespace {

// The stand-in for the template's "MS Sans Serif", at its point size.
constexpr Fl_Font kFont = FL_HELVETICA;
// The window manager's icon size at 96 dpi (Windows' SM_CXICON).
constexpr int32_t kIconPx = 32;
// The display field's text keeps this far from its border at 96 dpi.
constexpr int32_t kReadoutPadPx = 2;

Fl_Color Rgb(uint32_t rgb) { return fl_rgb_color(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF); }

// The display field: read-only, bordered, the text drawn right-aligned
// (Fl_Output draws only from the left). It takes no focus and no input.
class Readout : public Fl_Output {
 public:
  Readout(int x, int y, int w, int h, int pad) : Fl_Output(x, y, w, h), pad_(pad) {}
  int handle(int) override { return 0; }

 protected:
  void draw() override {
    draw_box();
    int X = x() + Fl::box_dx(box()) + pad_, Y = y() + Fl::box_dy(box());
    int W = w() - Fl::box_dw(box()) - 2 * pad_, H = h() - Fl::box_dh(box());
    fl_font(textfont(), textsize());
    fl_color(textcolor());
    fl_push_clip(X, Y, W, H);
    fl_draw(value(), X, Y, W, H, FL_ALIGN_RIGHT | FL_ALIGN_CLIP, nullptr, 0);
    fl_pop_clip();
  }

 private:
  int pad_;
};

// The dialog font at the desktop's scale, and its base units: as Windows
// computes them (the font's height, and the mean width of the 52 letters,
// rounded) on the font at 96 dpi, times the scale. Measured on the font at
// each size, they would grow less than the scale (hinting rounds a small
// size's height up more than a large one's); so the layout grows in
// proportion, and the text, drawn at the scale's size, fits it as at 96 dpi.
struct DialogFont {
  double dpi;
  int size;  // pixels
  int baseX, baseY;
};

DialogFont MeasureFont(uint16_t pointSize, double dpi) {
  fl_font(kFont, WinPointsToPixels(pointSize, kWinBaseDpi));
  int baseY = fl_height();
  int baseX = (static_cast<int>(fl_width("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
  return DialogFont{dpi, WinPointsToPixels(pointSize, dpi), WinScalePixels(baseX, dpi), WinScalePixels(baseY, dpi)};
}

// The X resources the desktop set on the root window (xrdb), read now, not
// as they were when the display opened. Empty: none.
std::string RootResources() {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen), XA_RESOURCE_MANAGER, 0, 1 << 20, False,
                         XA_STRING, &type, &format, &n, &after, &data) == Success &&
      data != nullptr) {
    if (format == 8) out.assign(reinterpret_cast<const char*>(data), n);
    XFree(data);
  }
  return out;
}

// The icon for the window manager: every image of the group, and the one
// nearest the icon size at this scale drawn at that size when none has it
// (its pixels repeated, which keeps a 16-colour picture sharp).
void SetIcon(Fl_Window* win, const res::IconGroup& group, uint32_t background, double dpi) {
  const int want = WinScalePixels(kIconPx, dpi);
  std::vector<std::unique_ptr<Fl_RGB_Image>> images;
  Fl_RGB_Image* nearest = nullptr;
  for (uint16_t i = 0; i < group.count; ++i) {
    Fl_Pixmap pixmap(group.images[i].xpm);
    if (pixmap.w() <= 0 || pixmap.h() <= 0) continue;  // not an XPM FLTK can read
    images.push_back(std::make_unique<Fl_RGB_Image>(&pixmap, Rgb(background)));  // "None" stays transparent
    Fl_RGB_Image* img = images.back().get();
    // The nearer wins; of two as near, the larger, drawn smaller.
    if (!nearest || std::abs(img->w() - want) < std::abs(nearest->w() - want) ||
        (std::abs(img->w() - want) == std::abs(nearest->w() - want) && img->w() > nearest->w()))
      nearest = img;
  }
  if (!nearest) return;
  if (nearest->w() != want) {
    // Height in proportion, for an icon that is not square.
    int h = std::max(1, nearest->h() * want / nearest->w());
    images.emplace_back(static_cast<Fl_RGB_Image*>(nearest->copy(want, h)));
  }
  std::vector<const Fl_RGB_Image*> list;
  for (const auto& img : images) list.push_back(img.get());
  win->icons(list.data(), static_cast<int>(list.size()));  // copied by FLTK
}

// What the back-end keeps per window.
struct Peer {
  HWND hwnd;
  Fl_Double_Window* win;
  std::vector<Fl_Widget*> widgets;  // parallel to the window's controls
  std::vector<const WinControl*> controls;
  DialogFont font;
};

void OnClick(Fl_Widget* widget, void* data) {
  auto* peer = static_cast<Peer*>(widget->window()->user_data());
  WinPostCommand(peer->hwnd, *static_cast<const WinControl*>(data));
}

void OnWindow(Fl_Widget* widget, void*) {
  // Only the window manager's close request closes the window; FLTK would
  // also call this for the Escape key, which is no key of the dialog.
  if (Fl::event() != FL_CLOSE) return;
  WinPostClose(static_cast<Peer*>(widget->user_data())->hwnd);
}

// Tells the window manager what the dialog's style asks for: a caption, a
// system menu (close), a minimise box, and no maximise box or sizing frame.
void SetWmHints(Fl_Window* win, uint32_t style) {
  Window xid = fl_xid(win);
  if (!xid) return;
  enum : long { kFunctions = 1, kDecorations = 2 };
  enum : long { kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32 };
  enum : long { kDecBorder = 2, kDecResizeh = 4, kDecTitle = 8, kDecMenu = 16, kDecMinimize = 32, kDecMaximize = 64 };
  long hints[5] = {kFunctions | kDecorations, kFuncMove, kDecBorder, 0, 0};
  if (style & WS_CAPTION) hints[2] |= kDecTitle;
  if (style & WS_SYSMENU) hints[1] |= kFuncClose, hints[2] |= kDecMenu;
  if (style & WS_MINIMIZEBOX) hints[1] |= kFuncMinimize, hints[2] |= kDecMinimize;
  if (style & WS_MAXIMIZEBOX) hints[1] |= kFuncMaximize, hints[2] |= kDecMaximize;
  if (style & WS_THICKFRAME) hints[1] |= kFuncResize, hints[2] |= kDecResizeh;
  Atom motif = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(fl_display, xid, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
}

Peer* PeerOf(const WinWindow& w) { return static_cast<Peer*>(w.peer); }

class Fltk final : public WinBackendOps {
 public:
  Fltk() {
    // fl_open_display() ends the program when there is no display: open it
    // here first, so that no display simply means another back-end.
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    fl_open_display(dpy);
    Fl::visible_focus(0);  // no keyboard focus on keys: no dialog navigation
    open_ = true;
  }
  bool open() const { return open_; }

  // The desktop's scale as it is now: a window made later follows a change.
  double Dpi() {
    std::string resources = RootResources();
    WinDesktopScale scale =
        WinFindDesktopScale(resources.empty() ? nullptr : resources.c_str(), [](const char* name) -> const char* {
          return std::getenv(name);
        });
    if (!scale.badOverride.empty() && !warnedOverride_) {
      std::fprintf(stderr, "tessarin: TESSARIN_DPI wants dots per inch from 24 to 960, not '%s'; ignored\n",
                   scale.badOverride.c_str());
      warnedOverride_ = true;
    }
    return scale.dpi;
  }

  bool Create(WinWindow& w) override {
    auto peer = std::make_unique<Peer>();
    peer->hwnd = w.hwnd;
    peer->font = MeasureFont(w.pointSize, Dpi());
    const DialogFont& font = peer->font;
    WinRect r = WinDialogToPixels(w.du, font.baseX, font.baseY);
    Fl_Group* saved = Fl_Group::current();
    Fl_Group::current(nullptr);
    // Only the size: the window manager places the window, so a second
    // calculator does not land exactly on the first.
    auto* win = new Fl_Double_Window(r.cx, r.cy);
    win->copy_label(w.caption.c_str());
    win->xclass(w.cls.c_str());
    win->color(Rgb(w.background));
    win->callback(OnWindow, peer.get());
    win->user_data(peer.get());
    if (w.icon) SetIcon(win, *w.icon, w.background, font.dpi);
    for (const WinControl& c : w.controls) {  // in the template's order
      WinRect p = WinDialogToPixels(c.du, font.baseX, font.baseY);
      Fl_Widget* widget;
      if (c.cls == "button") {
        auto* b = new Fl_Button(p.x, p.y, p.cx, p.cy);
        b->color(Rgb(WinSysColor(15)));  // COLOR_BTNFACE
        b->callback(OnClick, const_cast<WinControl*>(&c));
        b->when(FL_WHEN_RELEASE);
        widget = b;
      } else {
        auto* o = new Readout(p.x, p.y, p.cx, p.cy, WinScalePixels(kReadoutPadPx, font.dpi));
        o->box(FL_DOWN_BOX);
        o->color(Rgb(WinSysColor(5)));  // COLOR_WINDOW
        o->textfont(kFont);
        o->textsize(font.size);
        o->value(c.text.c_str());
        widget = o;
      }
      widget->labelfont(kFont);
      widget->labelsize(font.size);
      widget->clear_visible_focus();
      if (c.cls == "button") widget->copy_label(c.text.c_str());
      peer->widgets.push_back(widget);
      peer->controls.push_back(&c);
    }
    win->end();
    Fl_Group::current(saved);
    peer->win = win;
    w.peer = peer.release();
    return true;
  }

  void Destroy(WinWindow& w) override {
    Peer* peer = PeerOf(w);
    if (!peer) return;
    peer->win->hide();
    delete peer->win;  // and its widgets
    delete peer;
    w.peer = nullptr;
    // Off the screen now, not at the next wait (the program may be ending).
    XSync(fl_display, False);
  }

  void Show(WinWindow& w, int nCmdShow) override {
    Peer* peer = PeerOf(w);
    if (!peer) return;
    if (nCmdShow == SW_HIDE) {
      peer->win->hide();
      return;
    }
    peer->win->show();
    SetWmHints(peer->win, w.style);
    if (nCmdShow == SW_SHOWMINIMIZED) peer->win->iconize();
  }

  void SetText(WinWindow& w, WinControl& c) override {
    Fl_Widget* widget = Widget(w, c);
    if (!widget) return;
    if (c.cls == "button") {
      widget->copy_label(c.text.c_str());
    } else {
      static_cast<Fl_Output*>(widget)->value(c.text.c_str());
    }
    widget->redraw();
  }

  void SetPressed(WinWindow& w, WinControl& c) override {
    if (auto* b = dynamic_cast<Fl_Button*>(Widget(w, c))) b->value(c.pressed ? 1 : 0);
  }

  void Wait(WinWaitSet& set) override {
    // FLTK waits on the X connection; the wait sources' fds join it for
    // this one wait (for writing only while a source asks for it).
    for (pollfd& p : set.fds) {
      int when = (p.events & POLLIN ? FL_READ : 0) | (p.events & POLLOUT ? FL_WRITE : 0);
      if (when) Fl::add_fd(p.fd, when, [](int, void*) {}, nullptr);
    }
    int ms = WinPollTimeoutMs(set.deadlineUsec);
    // Fl::wait() without a time returns at once while no window is shown.
    Fl::wait(ms < 0 ? 1e20 : ms / 1000.0);
    for (const pollfd& p : set.fds) Fl::remove_fd(p.fd);
    // Which fds are ready, without waiting again.
    if (!set.fds.empty()) poll(set.fds.data(), set.fds.size(), 0);
  }

  Fl_Widget* Widget(const WinWindow& w, const WinControl& c) const {
    Peer* peer = PeerOf(w);
    if (!peer) return nullptr;
    for (size_t i = 0; i < peer->controls.size(); ++i)
      if (peer->controls[i] == &c) return peer->widgets[i];
    return nullptr;
  }

 private:
  bool open_ = false;
  bool warnedOverride_ = false;  // a bad TESSARIN_DPI is said once
};

Fltk* Instance() {
  static Fltk* fltk = new Fltk;  // lives as long as the display connection
  return fltk;
}

}  // namespace

WinBackendOps* WinFltkBackend() {
  Fltk* f = Instance();
  return f->open() ? f : nullptr;
}

bool WinFltkGetWindow(HWND hwnd, WinFltkWindowInfo* out) {
  const WinWindow* w = WinWindowOf(hwnd);
  Peer* peer = w ? PeerOf(*w) : nullptr;
  if (!peer || WinActiveBackend() != Instance()) return false;
  out->xid = fl_xid(peer->win);
  // FLTK counts a window as shown as soon as it has asked for it, and draws
  // it only once the X server has exposed it: what is drawn leaves no damage.
  out->drawn = peer->win->shown() && peer->win->visible() && peer->win->damage() == 0;
  out->baseX = peer->font.baseX;
  out->baseY = peer->font.baseY;
  out->dpi = peer->font.dpi;
  out->fontSize = peer->font.size;
  out->px = WinRect{peer->win->x(), peer->win->y(), peer->win->w(), peer->win->h()};
  out->resizable = peer->win->resizable() != nullptr;
  return true;
}

bool WinFltkGetControl(HWND hwndDlg, int id, WinFltkControlInfo* out) {
  const WinWindow* w = WinWindowOf(hwndDlg);
  if (!w || !PeerOf(*w) || WinActiveBackend() != Instance()) return false;
  for (const WinControl& c : w->controls) {
    if (c.id != id) continue;
    Fl_Widget* widget = Instance()->Widget(*w, c);
    if (!widget) return false;
    out->px = WinRect{widget->x(), widget->y(), widget->w(), widget->h()};
    auto* out_ = dynamic_cast<Fl_Output*>(widget);
    out->label = out_ ? out_->value() : (widget->label() ? widget->label() : "");
    auto* b = dynamic_cast<Fl_Button*>(widget);
    out->pressed = b && b->value();
    out->focusable = widget->visible_focus() != 0;
    out->order = widget->parent() ? widget->parent()->find(widget) : -1;
    return true;
  }
  return false;
}

void WinFltkFlush() {
  if (!Instance()->open()) return;
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) w->redraw();
  Fl::flush();
  XSync(fl_display, False);
}

#if defined(__SANITIZE_ADDRESS__)
#define TESS_WIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESS_WIN_ASAN 1
#endif
#endif
#ifdef TESS_WIN_ASAN
// fontconfig, which FLTK's text drawing loads, keeps its caches until the
// program ends; they are no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
