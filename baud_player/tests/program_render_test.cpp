// Code page 437 glyphs, attribute renditions, the terminal painter, the
// screenshot formats and the host clock's tick arithmetic.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "dos_bios/bios_clock.h"
#include "dos_bios/cp437.h"
#include "dos_bios/file_view.h"
#include "dos_bios/linux_host.h"
#include "dos_bios/term_render.h"
#include "dos_bios/sim_pc.h"
#include "driver.h"
#include "outputs/screenshot.h"

namespace {

TEST(Cp437Test, GlyphsOfAllCodes) {
  struct Case {
    uint8_t code;
    char32_t glyph;
  };
  // Landmarks of each range of the table.
  const std::vector<Case> cases = {
      {0x00, U' '}, {0x01, U'☺'}, {0x07, U'•'}, {0x0A, U'◙'}, {0x0D, U'♪'}, {0x1A, U'→'},
      {0x1B, U'←'}, {0x1F, U'▼'}, {0x20, U' '}, {0x41, U'A'}, {0x7E, U'~'}, {0x7F, U'⌂'},
      {0x80, U'Ç'}, {0x9E, U'₧'}, {0xB0, U'░'}, {0xB3, U'│'}, {0xC9, U'╔'}, {0xDB, U'█'},
      {0xDF, U'▀'}, {0xE0, U'α'}, {0xE1, U'ß'}, {0xE6, U'µ'}, {0xF9, U'∙'}, {0xFA, U'·'},
      {0xFE, U'■'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUnicode(c.code), c.glyph) << int(c.code);

  // Every code but 0 (a blank, like 20h) has a glyph of its own, and its
  // UTF-8 form is the shortest one for that scalar value.
  std::set<char32_t> seen;
  for (int code = 1; code < 256; ++code) {
    const char32_t u = Cp437ToUnicode(uint8_t(code));
    EXPECT_TRUE(seen.insert(u).second) << code;
    const size_t want = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    EXPECT_EQ(Cp437Utf8(uint8_t(code)).size(), want) << code;
  }
  EXPECT_EQ(Cp437Utf8(0xC9), "\xE2\x95\x94");
  EXPECT_EQ(Cp437Utf8(0x82), "\xC3\xA9");
}

TEST(TermRenderTest, Renditions) {
  struct Case {
    uint8_t attr;
    TermStyle style;
    std::string sgr;
  };
  const TermStyle ansi{ColourDepth::kAnsi16, false};
  const TermStyle rgb{ColourDepth::kTrue24, false};
  const TermStyle mono{ColourDepth::kAnsi16, true};
  const TermStyle ice{ColourDepth::kAnsi16, false, true};
  const TermStyle ice_rgb{ColourDepth::kTrue24, false, true};
  const TermStyle mono_ice{ColourDepth::kAnsi16, true, true};
  const std::vector<Case> cases = {
      {0x07, ansi, "\x1b[0;37;40m"},
      {0x1E, ansi, "\x1b[0;93;44m"},  // yellow on blue: PC 6+8 / 1 -> ANSI 3 / 4
      {0x4C, ansi, "\x1b[0;91;41m"},
      {0x36, ansi, "\x1b[0;33;46m"},  // brown on cyan
      {0x8F, ansi, "\x1b[0;97;40;5m"},
      {0xF0, ansi, "\x1b[0;30;47;5m"},
      {0x06, rgb, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
      {0x19, rgb, "\x1b[0;38;2;85;85;255;48;2;0;0;170m"},
      {0x07, mono, "\x1b[0m"},
      {0x0F, mono, "\x1b[0;1m"},
      {0x70, mono, "\x1b[0;7m"},
      {0x01, mono, "\x1b[0;4m"},
      {0x00, mono, "\x1b[0;8m"},
      {0x87, mono, "\x1b[0;5m"},
      // iCE colours: bit 7 is the background's intensity, nothing blinks.
      {0x9E, ice, "\x1b[0;93;104m"},
      {0xF0, ice, "\x1b[0;30;107m"},
      {0x1E, ice, "\x1b[0;93;44m"},
      {0xC7, ice_rgb, "\x1b[0;38;2;170;170;170;48;2;255;85;85m"},
      {0x87, mono_ice, "\x1b[0m"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendSgr(out, c.attr, c.style);
    EXPECT_EQ(out, c.sgr) << std::hex << int(c.attr);
  }
}

TEST(TermRenderTest, MonochromeAsColour) {
  struct Case {
    uint8_t attr;
    bool ice;
    uint8_t colour;
  };
  const std::vector<Case> cases = {
      {0x07, false, 0x07}, {0x1E, false, 0x0F}, {0x70, false, 0x70}, {0x78, false, 0x78},
      {0x00, false, 0x00}, {0x08, false, 0x00}, {0x88, false, 0x00}, {0x01, false, 0x07},
      {0x81, false, 0x87}, {0xF0, false, 0xF0}, {0x34, false, 0x07}, {0x81, true, 0x07},
      {0xF0, true, 0x70},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MonoAsColour(c.attr, c.ice), c.colour) << std::hex << int(c.attr) << " " << c.ice;
  }
}

TEST(TermRenderTest, ColourDepthFromEnvironment) {
  EXPECT_EQ(DepthFromColorterm("truecolor"), ColourDepth::kTrue24);
  EXPECT_EQ(DepthFromColorterm("24bit"), ColourDepth::kTrue24);
  EXPECT_EQ(DepthFromColorterm(nullptr), ColourDepth::kAnsi16);
  EXPECT_EQ(DepthFromColorterm("yes"), ColourDepth::kAnsi16);
}

TEST(TermRenderTest, PainterMovesOnlyWhenNeededAndClipsToTheTerminal) {
  TermPainter painter(TermStyle{});
  painter.SetSize(24, 40);
  const uint8_t cells[] = {'A', 0x07, 'B', 0x07, 'C', 0x1F};
  std::string out;
  painter.PaintRun(out, 2, 4, cells, 2);
  EXPECT_EQ(out, "\x1b[3;5H\x1b[0;37;40mAB");
  out.clear();
  painter.PaintRun(out, 2, 6, cells + 4, 1);  // right after: no move
  EXPECT_EQ(out, "\x1b[0;97;44mC");
  out.clear();
  painter.PaintRun(out, 2, 38, cells, 3);  // cut at the 40th column
  EXPECT_EQ(out, "\x1b[3;39H\x1b[0;37;40mAB");
  out.clear();
  painter.PaintRun(out, 2, 0, cells, 1);  // after the last column the cursor is unknown
  EXPECT_EQ(out, "\x1b[3;1HA");
  out.clear();
  painter.PaintRun(out, 24, 0, cells, 3);  // below the terminal: nothing
  painter.PaintRun(out, 0, 40, cells, 3);
  EXPECT_EQ(out, "");
}

TEST(ScreenshotTest, FormatFromName) {
  struct Case {
    const char* name;
    bool ok;
    ShotFormat format;
  };
  const std::vector<Case> cases = {
      {"a.bin", true, ShotFormat::kBin},  {"dir/a.TXT", true, ShotFormat::kTxt},
      {"a.b.ans", true, ShotFormat::kAns}, {"x.Png", true, ShotFormat::kPng},
      {"a.jpg", false, {}},               {"png", false, {}},
      {"dir.png/a", false, {}},           {"a.utf8.ans", true, ShotFormat::kUtf8Ans},
      {"A.UTF8.ANS", true, ShotFormat::kUtf8Ans}, {"utf8.ans", true, ShotFormat::kAns},
      {"a.utf8", false, {}},
  };
  for (const Case& c : cases) {
    ShotFormat f{};
    EXPECT_EQ(ShotFormatOfName(c.name, &f), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(f, c.format) << c.name;
    }
  }
}

std::vector<uint8_t> BlankScreen(int rows) {
  std::vector<uint8_t> cells(size_t(rows) * 160);
  for (size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 0x07;
  }
  return cells;
}

TEST(ScreenshotTest, TextAndUtf8Ansi) {
  std::vector<uint8_t> cells = BlankScreen(2);
  cells[0] = 0xC9;
  cells[2] = 'x';
  cells[3] = 0x1E;
  cells[160 + 2 * 79] = 0x00;  // a NUL cell at the end of row 2 is a blank
  EXPECT_EQ(ScreenToText(cells.data(), 2), "╔x\n\n");
  const std::string ans = ScreenToUtf8Ansi(cells.data(), 2, ShotStyle{});
  EXPECT_EQ(ans.rfind("\x1b[0m\x1b[H\x1b[2J\x1b[0;37;40m╔\x1b[0;93;44mx\x1b[0;37;40m   ", 0), 0u);
  EXPECT_EQ(ans.substr(ans.size() - 8), "  \x1b[0m\r\n");
}

TEST(ScreenshotTest, AnsiIsABbsFile) {
  std::vector<uint8_t> cells = BlankScreen(3);
  cells[0] = 'A';
  cells[1] = 0x1E;
  cells[2] = 0x0D;  // carriage return: not carried, a blank in its colours
  cells[3] = 0x1E;
  cells[4] = 0xC9;  // code page 437 byte as it is
  cells[5] = 0x07;
  for (int c = 0; c < 80; ++c) {  // a full row in blinking white on blue
    cells[160 + 2 * c] = 'x';
    cells[160 + 2 * c + 1] = 0x9F;
  }
  cells[320 + 2 * 79] = 'Z';  // the bottom-right corner on red
  cells[320 + 2 * 79 + 1] = 0x40;
  const std::string want =
      "\x1b[0m"
      "\x1b[0;1;33;44mA \x1b[0m\xC9\r\n"
      "\x1b[0;1;5;37;44m" + std::string(80, 'x') +
      // The row the wrap opened may be in the blue: blanked plain first.
      "\x1b[0m" + std::string(79, ' ') + "\x1b[0;30;41m\x1b[K"
      "\x1b[0m";
  EXPECT_EQ(ScreenToAnsi(cells.data(), 3, ShotStyle{}), want);

  // Nothing to draw on the last row: one plain blank, so that it counts.
  const std::vector<uint8_t> blank = BlankScreen(2);
  EXPECT_EQ(ScreenToAnsi(blank.data(), 2, ShotStyle{}), "\x1b[0m\r\n \x1b[0m");

  // Monochrome: the colours the adapter shows; iCE: a SAUCE record says so.
  const std::string mono = ScreenToAnsi(cells.data(), 3, ShotStyle{true, false});
  EXPECT_EQ(mono.rfind("\x1b[0m\x1b[0;1;37;40mA \x1b[0m\xC9\r\n", 0), 0u) << mono;
  const std::string ice = ScreenToAnsi(cells.data(), 3, ShotStyle{false, true});
  ASSERT_EQ(ice.size(), want.size() + 1 + 128);
  EXPECT_EQ(ice.substr(0, want.size()), want);
  EXPECT_EQ(ice[want.size()], '\x1a');
  const std::string record = ice.substr(want.size() + 1);
  EXPECT_EQ(record.substr(0, 7), "SAUCE00");
  EXPECT_EQ(uint8_t(record[90]) | uint8_t(record[91]) << 8, int(want.size()));  // file size
  EXPECT_EQ(record[94], 1);   // character data
  EXPECT_EQ(record[95], 1);   // ANSI
  EXPECT_EQ(uint8_t(record[96]), 80);
  EXPECT_EQ(uint8_t(record[98]), 3);
  EXPECT_EQ(record[105], 0x03);  // iCE colours, 8-pixel letters
  EXPECT_EQ(record.substr(106, 7), "IBM VGA");
}

// The cells a BBS file of `cells` gives back when played: codes players act
// on, and the bottom-right corner's glyph, come back as blanks.
std::vector<uint8_t> AsCarried(std::vector<uint8_t> cells) {
  for (size_t i = 0; i < cells.size(); i += 2) {
    for (uint8_t code : {7, 8, 9, 10, 13, 26, 27}) {
      if (cells[i] == code) cells[i] = ' ';
    }
  }
  cells[cells.size() - 2] = ' ';
  return cells;
}

// The whole picture the file draws on a PC screen of `screen_rows`, played as
// veltrax plays it (a SAUCE trailer not played): the rows that scrolled off
// the top, then the screen.
std::vector<uint8_t> PlayedOnTheSimulatedPc(const std::string& file, int screen_rows) {
  SimPc pc(uint8_t(screen_rows), 3);
  pc.Screen().KeepScrolledRows(true);
  pc.AddFile("SHOT.ANS", std::vector<uint8_t>(file.begin(), file.end()));
  pc.SetCommandTail(" SHOT.ANS 19200");
  FileView view(pc, FileViewOptions{});
  UseMachine(&view);
  ResetProgramState();
  try {
    VeltraxMain();
  } catch (const SimExit&) {
  }
  std::vector<uint8_t> cells;
  for (const TextScreen::Row& row : pc.Screen().ScrolledRows()) cells.insert(cells.end(), row.begin(), row.end());
  cells.insert(cells.end(), pc.Screen().Memory(), pc.Screen().Memory() + screen_rows * 160);
  return cells;
}

TEST(ScreenshotTest, AnsiPlaysBackToTheSameCells) {
  // Screens of every kind of cell: plain blanks in runs, glyphs, code 0, the
  // codes players act on, blanks in colours, full rows, a coloured corner;
  // and pictures taller than the screen, which scroll as they are drawn.
  std::mt19937 random(11);
  const std::vector<uint8_t> attrs = {0x07, 0x07, 0x07, 0x1E, 0x70, 0x0F, 0x9C, 0x40, 0x00, 0xF8};
  const std::vector<uint8_t> chars = {' ', ' ', ' ', 'a', 0xDB, 0xB0, 0, 7, 8, 9, 10, 13, 26, 27, '['};
  struct Size {
    int rows, screen_rows;
  };
  for (const Size size : {Size{25, 25}, Size{50, 50}, Size{40, 25}, Size{97, 43}}) {
    const int rows = size.rows;
    for (int screen = 0; screen < 12; ++screen) {
      std::vector<uint8_t> cells = BlankScreen(rows);
      for (size_t i = 0; i < cells.size(); i += 2) {
        if (random() % 4 == 0 && screen % 3 != 0) continue;  // leave some plain runs
        cells[i] = chars[random() % chars.size()];
        cells[i + 1] = attrs[random() % attrs.size()];
      }
      const std::string file = ScreenToAnsi(cells.data(), rows, ShotStyle{});
      EXPECT_EQ(PlayedOnTheSimulatedPc(file, size.screen_rows), AsCarried(cells))
          << rows << " rows on " << size.screen_rows << ", screen " << screen;
    }
  }
}

TEST(ScreenshotTest, AnsiWhoseLastRowsSpellATrailerPlaysBackWhole) {
  // The file's last 128 bytes would begin "SAUCE00", with no comment lines
  // counted (the NUL cell): the end of row 24, CR LF, row 25, the reset.
  std::vector<uint8_t> cells = BlankScreen(25);
  const auto put = [&cells](int row, int col, uint8_t ch) { cells[size_t(row * 160 + 2 * col)] = ch; };
  for (int c = 0; c < 60; ++c) put(23, c, 'y');
  for (int i = 0; i < 7; ++i) put(23, 17 + i, uint8_t("SAUCE00"[i]));
  for (int c = 0; c < 79; ++c) put(24, c, 'x');
  put(24, 59, 0);
  const std::string file = ScreenToAnsi(cells.data(), 25, ShotStyle{});
  EXPECT_EQ(PlayedOnTheSimulatedPc(file, 25), AsCarried(cells));
}

TEST(ScreenshotTest, PngInMemory) {
  std::vector<uint8_t> cells = BlankScreen(25);
  cells[1] = 0x9E;  // blinking yellow on blue
  std::vector<uint8_t> png;
  std::string err;
  ASSERT_TRUE(ScreenToPng(cells.data(), 25, ShotStyle{}, &png, &err)) << err;
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  // 640 x 400: width and height in the header chunk.
  EXPECT_EQ(png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19], 640);
  EXPECT_EQ(png[20] << 24 | png[21] << 16 | png[22] << 8 | png[23], 400);
  std::vector<uint8_t> ice;
  ASSERT_TRUE(ScreenToPng(cells.data(), 25, ShotStyle{false, true}, &ice, &err)) << err;
  EXPECT_NE(ice, png);
}

TEST(ScreenshotTest, WritesEachFormatAndReportsFailure) {
  const std::vector<uint8_t> cells = BlankScreen(25);
  const std::string dir = ::testing::TempDir();
  std::string err;
  for (const char* ext : {".bin", ".txt", ".ans", ".utf8.ans", ".png"}) {
    const std::string path = dir + "/veltrax-shot-test" + ext;
    ShotFormat f{};
    ASSERT_TRUE(ShotFormatOfName(path, &f));
    EXPECT_TRUE(WriteScreenshot(path, f, cells.data(), 25, ShotStyle{}, &err)) << err;
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    if (std::string(ext) == ".bin") {
      EXPECT_EQ(size, 25 * 160);
    }
    EXPECT_GT(size, 0) << ext;
    std::remove(path.c_str());
  }
  EXPECT_FALSE(WriteScreenshot("/nonexistent-dir/x.png", ShotFormat::kPng, cells.data(), 25, ShotStyle{}, &err));
  EXPECT_NE(err.find("/nonexistent-dir/x.png"), std::string::npos) << err;
  EXPECT_FALSE(WriteScreenshot("/nonexistent-dir/x.txt", ShotFormat::kTxt, cells.data(), 25, ShotStyle{}, &err));
}

TEST(HostClockTest, TicksAfterMidnight) {
  constexpr uint64_t kSecond = 1000000000ull;
  struct Case {
    uint64_t ns;
    uint32_t ticks;
  };
  const std::vector<Case> cases = {
      {0, 0},
      {kSecond, 18},                    // 18.2065 ticks a second
      {54925000, 0},                    // just before the first tick ...
      {54926000, 1},                    // ... and just after it
      {3600 * kSecond, 65543},          // an hour: the low word has wrapped once
      {86399 * kSecond, 1573024},
      {86401 * kSecond, 20},  // a day's count returns to 0
  };
  for (const Case& c : cases) EXPECT_EQ(TicksAfter(c.ns), c.ticks) << c.ns;
}

}  // namespace
