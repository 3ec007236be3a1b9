// The icon resource: a 32 x 32 picture in 16 colours with a transparency mask.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "win_resources.h"

namespace {

struct Xpm {
  int width = 0, height = 0, colors = 0, cpp = 0;
  std::map<char, std::string> palette;  // pixel character -> colour
  std::vector<std::string> rows;
};

Xpm Parse(const char* const* xpm) {
  Xpm out;
  EXPECT_EQ(std::sscanf(xpm[0], "%d %d %d %d", &out.width, &out.height, &out.colors, &out.cpp), 4);
  for (int i = 1; i <= out.colors; ++i) {
    std::string line = xpm[i];
    out.palette[line[0]] = line.substr(line.rfind(' ') + 1);
  }
  for (int y = 0; y < out.height; ++y) out.rows.push_back(xpm[1 + out.colors + y]);
  return out;
}

TEST(WinIcon, TessarinIconIsA16ColourPictureWithMask) {
  const res::IconGroup* g = res::FindIcon("TESSARIN");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->count, 1);
  EXPECT_EQ(g->images[0].id, 1);
  Xpm x = Parse(g->images[0].xpm);
  EXPECT_EQ(x.width, 32);
  EXPECT_EQ(x.height, 32);
  EXPECT_EQ(x.cpp, 1);

  std::map<std::string, int> used;
  for (const std::string& row : x.rows) {
    ASSERT_EQ(row.size(), 32u);
    for (char ch : row) {
      ASSERT_TRUE(x.palette.count(ch)) << "pixel '" << ch << "' has no colour";
      ++used[x.palette[ch]];
    }
  }
  int opaque = 0;
  for (const auto& [colour, n] : used)
    if (colour != "None") ++opaque;
  EXPECT_LE(opaque, 16);
  // Transparent around the picture, grey body, red arrow.
  EXPECT_EQ(x.palette[x.rows[0][0]], "None");
  EXPECT_EQ(x.palette[x.rows[0][31]], "None");
  EXPECT_GT(used["None"], 100);
  EXPECT_GT(used["#C0C0C0"] + used["#808080"], 200);
  EXPECT_GT(used["#FF0000"], 20);
  // The arrow comes from the lower left: red there, none in the upper right.
  auto red = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int xx = x0; xx < x1; ++xx) n += x.palette[x.rows[y][xx]] == "#FF0000";
    return n;
  };
  EXPECT_GT(red(0, 16, 16, 32), 10);
  EXPECT_EQ(red(16, 0, 32, 16), 0);
}

}  // namespace
