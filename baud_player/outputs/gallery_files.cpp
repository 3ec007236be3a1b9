// The gallery's assets, from what the build put into the program.
#include "outputs/gallery_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "outputs/file_out.h"
#include "outputs/web_page.h"

namespace {

}  // namespace

// The content of `text` counts only after a true return: a read that fails midway leaves it at the
// full size, partly filled.
bool ReadWholeFile(const std::string& path, size_t limit, std::string* text) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  // Type and size are tested on the open descriptor, before the resize, so `limit` also bounds the
  // memory taken.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= limit;
  if (ok) {
    text->resize(size_t(st.st_size));
    size_t at = 0;
    while (ok && at < text->size()) {
      const ssize_t n = read(fd, text->data() + at, text->size() - at);
      // A return of 0 means the file became shorter after fstat; it fails like an error, since the
      // rest can never arrive.
      ok = n > 0;
      if (ok) at += size_t(n);
    }
  }
  close(fd);
  return ok;
}

namespace {

// The font's url is relative to the style sheet, so cp437.woff has to lie in the same folder as
// gallery.css. The class names here are the ones the gallery's HTML writes.
constexpr std::string_view kGalleryCss = R"css(@font-face {
  font-family: "Veltrax CP437";
  src: url(cp437.woff) format("woff");
}
body { margin: 0; padding: 16px; background: #202020; color: #c0c0c0; font: 14px sans-serif; }
a { color: #55ffff; }
h1 { font-size: 18px; font-weight: normal; margin: 0 0 12px; }
nav { margin-bottom: 8px; } nav a { margin-right: 12px; }
img.diz { display: block; margin: 0 0 16px; }
pre.diz { font-family: "Veltrax CP437", monospace; font-size: 16px; line-height: 1; color: #aaaaaa;
          background: #000; display: inline-block; padding: 8px; margin: 0 0 16px; }
.grid { display: flex; flex-wrap: wrap; gap: 16px; align-items: flex-start; }
figure { margin: 0; width: 160px; }
figure img { display: block; width: 160px; height: auto; background: #000; }
figcaption { margin-top: 4px; font-size: 12px; overflow-wrap: anywhere; }
figcaption span, figcaption a { display: block; }
.by { color: #888; }
.mark { color: #ffff55; }
.missing { width: 160px; height: 100px; background: #400; color: #faa; display: flex;
           align-items: center; justify-content: center; }
#player { display: inline-block; }
table.sauce { border-collapse: collapse; margin: 12px 0; }
table.sauce th { text-align: left; padding-right: 12px; font-weight: normal; color: #888; vertical-align: top; }
table.sauce pre { margin: 0; font-family: "Veltrax CP437", monospace; }
img.whole { display: block; margin-top: 12px; image-rendering: pixelated; }
)css";

}  // namespace

bool WriteIfChanged(const std::string& path, std::string_view text, bool* changed, std::string* err) {
  std::string old;
  // The new text's length serves as the limit: a longer file is refused unread, as it cannot be
  // equal, while a shorter one is read and fails the comparison.
  if (ReadWholeFile(path, text.size(), &old) && old == text) {
    if (changed != nullptr) *changed = false;
    return true;
  }
  if (changed != nullptr) *changed = true;
  return WriteText(path, text, err);
}

bool WriteGalleryAssets(const std::string& outdir, std::string* err) {
  const WebAssets* assets = BuiltInWebAssets();
  if (assets == nullptr) {
    *err = "this veltrax was built without the web player (npm at build time), so it has no gallery";
    return false;
  }
  const std::string dir = outdir + "/assets";
  // mkdir makes one level only, so `outdir` must exist already. EEXIST is accepted to let a second
  // run pass.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *err = dir + ": " + std::strerror(errno);
    return false;
  }
  const std::string css = std::string(kGalleryCss) + ".asciinema-player-theme-veltrax {\n" + PcThemeColours() + "\n}\n";
  const std::string licences =
      "asciinema player (Apache License 2.0): asciinema-player.min.js, asciinema-player.css\n\n" +
      std::string(assets->player_licence) + "\n\nSolid (MIT License), part of the player\n\n" +
      std::string(assets->solid_licence) +
      "\n\nDejaVu Sans Mono, cut down to the glyphs of code page 437: cp437.woff\n\n" +
      std::string(assets->font_licence);
  // The directive has to be the script's first statement, or it would have no effect.
  const std::string piece_js = "\"use strict\";\n" + std::string(BuiltInWebPageTemplate()->start_player_js);
  // The array holds views, not copies; css, licences and piece_js are named locals so that their
  // text lives until the loop is done.
  const std::array<std::pair<std::string_view, std::string_view>, 6> files = {{
      {"asciinema-player.min.js", assets->player_js},
      {"asciinema-player.css", assets->player_css},
      {"cp437.woff", assets->font_woff},
      {"gallery.css", css},
      {"piece.js", piece_js},
      {"LICENCES.txt", licences},
  }};
  // The first failure ends the loop and leaves the earlier files in place; a later run finds them
  // equal and does not write them again.
  for (const auto& [name, text] : files) {
    if (!WriteIfChanged(dir + "/" + std::string(name), text, nullptr, err)) return false;
  }
  return true;
}
