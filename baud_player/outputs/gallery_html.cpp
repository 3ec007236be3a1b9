// The gallery's pages as HTML text, each field escaped where it goes in.
#include "outputs/gallery_html.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "dos_bios/cp437.h"
#include "outputs/cast_recorder.h"
#include "outputs/utf8_lead.h"
#include "outputs/web_page.h"

namespace {

// Pages load nothing but the gallery's own files: no network, no other site.
constexpr std::string_view kHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'self' "
    "'unsafe-inline' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "img-src 'self' data:\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta name=\"generator\" content=\"veltrax\">\n";

// `title` comes in as plain text and is escaped here, so a caller that escaped it first would show
// entities. gallery.css is linked after the player's sheet, which lets its rules win where both
// are equally specific.
std::string Head(std::string_view title, std::string_view assets, bool player) {
  std::string out(kHead);
  out += "<title>" + HtmlEscaped(title) + "</title>\n";
  if (player) out += "<link rel=\"stylesheet\" href=\"" + std::string(assets) + "asciinema-player.css\">\n";
  out += "<link rel=\"stylesheet\" href=\"" + std::string(assets) + "gallery.css\">\n</head>\n";
  return out;
}

// A SAUCE field (code page 437) as escaped text.
std::string Cp437Html(std::string_view bytes) {
  // Decoding comes before escaping, so the escaping sees the characters that will stand on the
  // page.
  std::string text;
  for (const char c : bytes) AppendCp437Utf8(text, uint8_t(c));
  return HtmlEscaped(text);
}

// Trailing slashes go first, so "packs/abc/" gives "abc" rather than an empty name. The size test
// stops at one character, so "/" ends the loop and then yields an empty string.
std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The title a piece shows: its record's, else its name in the pack.
std::string TitleOf(const GalleryPiece& p) {
  // The result is HTML already, on both paths; escaping it again would spoil it.
  if (p.sauce && !p.sauce->title.empty()) return Cp437Html(p.sauce->title);
  return HtmlEscaped(GalleryText(BaseName(p.name)));
}

// "author / group" from the record, what it has of them.
std::string ByLine(const GalleryPiece& p) {
  if (!p.sauce) return "";
  std::string line = Cp437Html(p.sauce->author);
  // The separator appears only when both parts exist: a record with just a group gives the group
  // alone.
  if (!p.sauce->group.empty()) line += (line.empty() ? "" : " / ") + Cp437Html(p.sauce->group);
  return line;
}

// `html` must arrive escaped, as it goes in unchanged. An empty value drops the whole row, which
// is why callers pass record fields without testing them.
std::string Row(std::string_view label, const std::string& html) {
  if (html.empty()) return "";
  return "<tr><th>" + std::string(label) + "</th><td>" + html + "</td></tr>\n";
}

// The record's fields as rows of a table, then its comment lines.
std::string SauceTable(const GalleryPiece& p) {
  std::string out = "<table class=\"sauce\">\n";
  out += Row("Name", HtmlEscaped(GalleryText(p.name)));
  out += Row("Format", HtmlEscaped(p.format) + (p.picture ? " (binary picture)" : ""));
  out += Row("Size", std::to_string(p.size) + " bytes");
  if (p.sauce) {
    const SauceRecord& s = *p.sauce;
    out += Row("Title", Cp437Html(s.title));
    out += Row("Author", Cp437Html(s.author));
    out += Row("Group", Cp437Html(s.group));
    out += Row("Date", Cp437Html(s.date));
    // One non-zero number is enough for the row, so a record with only the first set to 80 shows
    // "80 x 0".
    if (s.tinfo[0] != 0 || s.tinfo[1] != 0) {
      out += Row("Size hint", std::to_string(s.tinfo[0]) + " x " + std::to_string(s.tinfo[1]));
    }
    out += Row("Font", Cp437Html(s.font));
    if (s.Ice()) out += Row("Colours", "iCE (bright backgrounds)");
    std::string comments;
    // Each line ends in a newline that the pre element keeps, so blank comment lines still show as
    // gaps.
    for (const std::string& line : s.comments) comments += Cp437Html(line) + "\n";
    if (!comments.empty()) out += Row("Comments", "<pre>" + comments + "</pre>");
  } else {
    out += Row("SAUCE", "none");
  }
  return out + "</table>\n";
}

std::string Figure(const GalleryPiece& p, std::string_view prefix) {
  const std::string to = std::string(prefix);
  std::string out = "<figure class=\"piece\">";
  // Only a made piece has a page and a picture to link; any other gets a box of the same width, so
  // the grid keeps its columns.
  if (p.made) {
    out += "<a href=\"" + to + GalleryPage(p) + "\"><img src=\"" + to + GalleryPng(p) +
           "\" alt=\"\" loading=\"lazy\"></a>";
  } else {
    out += "<div class=\"missing\">not made</div>";
  }
  out += "<figcaption><span class=\"title\">" + TitleOf(p) + "</span>";
  if (const std::string by = ByLine(p); !by.empty()) out += "<span class=\"by\">" + by + "</span>";
  if (p.picture) out += "<span class=\"mark\">picture, no recording</span>";
  return out + "</figcaption></figure>\n";
}

// The pack's description: its picture as the program shows it (a DIZ often
// holds ANSI codes), else its text.
std::string FileIdBlock(const GalleryPack& pack, std::string_view prefix) {
  // The first FILE_ID piece that was made wins. If there is none, the text in pack.file_id is
  // used, and without that the block is empty.
  for (const GalleryPiece& p : pack.pieces) {
    if (!p.file_id || !p.made) continue;
    const std::string to(prefix);
    return "<a class=\"diz\" href=\"" + to + GalleryPage(p) + "\"><img class=\"diz\" src=\"" + to + GalleryPng(p) +
           "\" alt=\"FILE_ID.DIZ\"></a>\n";
  }
  const std::optional<std::string>& diz = pack.file_id;
  if (!diz) return "";
  std::string text;
  // Dropping the carriage return turns a CR LF pair into one line end; 0x1A, the DOS end-of-file
  // mark, would otherwise appear as a glyph.
  for (const char c : *diz) {
    // Line ends and tabs as they are; other control codes as their glyphs.
    if (c == '\n' || c == '\t') {
      text.push_back(c);
    } else if (c != '\r' && c != '\x1a') {
      AppendCp437Utf8(text, uint8_t(c));
    }
  }
  return "<pre class=\"diz\">" + HtmlEscaped(text) + "</pre>\n";
}

}  // namespace

// Walks the bytes once: printable ASCII is copied, a complete UTF-8 sequence is copied whole, and
// anything else becomes one code page 437 character. The result is not escaped, so it still has to
// pass through HtmlEscaped before it goes into a page.
std::string GalleryText(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t b = uint8_t(bytes[i]);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(char(b));
      ++i;
      continue;
    }
    const Utf8Lead lead = Utf8LeadOf(b);
    // lead.need is the number of bytes that must follow the lead. The bound keeps bytes[i + need]
    // inside the input: C3 A9 passes with 0 + 1 < 2, while a lone C3 at the end fails and is read
    // as code page 437.
    bool well_formed = lead.need > 0 && i + lead.need < bytes.size();
    for (size_t k = 1; well_formed && k <= lead.need; ++k) {
      const uint8_t c = uint8_t(bytes[i + k]);
      // Only the first following byte has limits that depend on the lead; UTF-8 needs this to rule
      // out overlong forms and surrogates. Later bytes take the full range 0x80 to 0xBF.
      const uint8_t lo = k == 1 ? lead.lo : 0x80, hi = k == 1 ? lead.hi : 0xBF;
      well_formed = c >= lo && c <= hi;
    }
    if (well_formed) {
      out.append(bytes.substr(i, lead.need + 1u));
      i += lead.need + 1u;
    } else {
      AppendCp437Utf8(out, b);
      // Just one byte is consumed after a failed sequence, so the next byte gets its own chance to
      // start one.
      ++i;
    }
  }
  return out;
}

std::string GalleryPackIndexHtml(const GalleryPack& pack, std::string_view prefix, std::string_view assets) {
  const std::string name = HtmlEscaped(GalleryText(BaseName(pack.name)));
  std::string out = Head(GalleryText(BaseName(pack.name)), assets, false);
  out += "<body class=\"index\">\n<h1>" + name + "</h1>\n";
  out += FileIdBlock(pack, prefix);
  size_t count = 0;
  // The grid is built apart from the page because the count, known only after the loop, stands
  // above it.
  std::string grid;
  for (const GalleryPiece& p : pack.pieces) {
    if (p.file_id) continue;
    grid += Figure(p, prefix);
    ++count;
  }
  out += "<p class=\"count\">" + std::to_string(count) + " pieces</p>\n<div class=\"grid\">\n" + grid;
  return out + "</div>\n</body>\n</html>\n";
}

std::string GalleryTopIndexHtml(std::span<const GalleryPack> packs) {
  std::string out = Head("Gallery", "assets/", false);
  out += "<body class=\"index\">\n<h1>Gallery</h1>\n<div class=\"grid\">\n";
  for (const GalleryPack& pack : packs) {
    const std::string to = pack.folder + "/";
    out += "<figure class=\"pack\"><a href=\"" + to + "index.html\">";
    const GalleryPiece* first = nullptr;
    size_t count = 0;
    // Pieces that failed are counted too, as on the pack's own index; only the FILE_ID piece is
    // left out.
    for (const GalleryPiece& p : pack.pieces) count += p.file_id ? 0 : 1;
    for (const GalleryPiece& p : pack.pieces) {
      if (p.made && !p.file_id) {
        first = &p;
        break;
      }
    }
    // A pack with no made piece still gets its card, with the caption as the visible link.
    if (first != nullptr) out += "<img src=\"" + to + GalleryPng(*first) + "\" alt=\"\" loading=\"lazy\">";
    out += "</a><figcaption><a class=\"title\" href=\"" + to + "index.html\">" +
           HtmlEscaped(GalleryText(BaseName(pack.name))) + "</a><span class=\"by\">" +
           std::to_string(count) + " pieces</span></figcaption></figure>\n";
  }
  return out + "</div>\n</body>\n</html>\n";
}

// `cast` alone decides between player and picture note, here and in the scripts at the end;
// piece.picture is not consulted. The links are relative to a page that lies in the pack's folder,
// beside the piece's files and one level below the folder holding assets.
bool MakeGalleryPiecePage(OutFile& page, const GalleryPack& pack, const GalleryPiece& piece, const std::string* cast,
                          std::string_view prev, std::string_view next, std::string* err) {
  Spool& out = page.Content();
  // The title is kept unescaped here, unlike TitleOf's result, because Head escapes it for the
  // title element and the h1 escapes it once more for itself.
  std::string title;
  if (piece.sauce && !piece.sauce->title.empty()) {
    for (const char c : piece.sauce->title) AppendCp437Utf8(title, uint8_t(c));
  } else {
    title = GalleryText(BaseName(piece.name));
  }
  std::string html = Head(title, "../assets/", cast != nullptr);
  html += "<body class=\"piece\">\n<nav><a href=\"index.html\">" + HtmlEscaped(GalleryText(BaseName(pack.name))) +
          "</a>";
  if (!prev.empty()) html += " <a rel=\"prev\" href=\"" + HtmlEscaped(prev) + "\">previous</a>";
  if (!next.empty()) html += " <a rel=\"next\" href=\"" + HtmlEscaped(next) + "\">next</a>";
  html += "</nav>\n<h1>" + HtmlEscaped(title) + "</h1>\n";
  if (const std::string by = ByLine(piece); !by.empty()) html += "<p class=\"by\">" + by + "</p>\n";
  if (cast != nullptr) {
    html += "<div id=\"player\"></div>\n";
  } else {
    html += "<p class=\"mark\">A binary picture (" + HtmlEscaped(piece.format) +
            "): drawn as it is stored, never played at a modem's pace; no recording.</p>\n";
  }
  html += "<p class=\"files\"><a href=\"" + piece.file + "\">original file</a> &middot; <a href=\"" +
          GalleryPng(piece) + "\">picture (.png)</a>";
  if (cast != nullptr) html += " &middot; <a href=\"" + GalleryCast(piece) + "\">recording (.cast)</a>";
  html += "</p>\n" + SauceTable(piece);
  html += "<img class=\"whole\" src=\"" + GalleryPng(piece) + "\" alt=\"the whole picture\">\n";
  out.Write(html);
  if (cast != nullptr) {
    // Classic scripts run in page order, so the player and the constant `cast` both exist by the
    // time piece.js starts.
    out.Write("<script src=\"../assets/asciinema-player.min.js\"></script>\n<script>\nconst cast = \"");
    JsonStringWriter writer(true);
    std::string text;
    // The writer fills only the inside of the string literal: its opening quote was written just
    // above and its closing quote follows below.
    writer.Add(*cast, text);
    writer.End(text);
    out.Write(text + "\";\n</script>\n<script src=\"../assets/piece.js\"></script>\n");
  }
  out.Write("</body>\n</html>\n");
  // No Write above is checked by itself; the result rests on this one look after the last of them.
  if (out.Error() != 0) {
    *err = std::strerror(out.Error());
    return false;
  }
  return true;
}
