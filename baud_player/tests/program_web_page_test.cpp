// The --html page as text: escapes, base64, what the page holds. The page in
// a browser is web_page_test.py.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "outputs/web_page.h"

namespace {

// One row of a test table: what goes in and the exact text expected back. The strings are
// std::string so that a row can hold a NUL byte when built with a length. The palette test reuses
// it with a colour's name in `in` and its value in `out`.
struct Case {
  std::string in;
  std::string out;
};

// The last row goes beyond the RFC: bytes 00 FF FE split into the six-bit values 0, 15, 63 and 62,
// giving "AP/+". That covers a NUL in the input and the last two characters of the alphabet.
TEST(WebPage, Base64OfTheStandardsVectors) {
  // RFC 4648, section 10.
  const Case cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
                        {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const Case& c : cases) EXPECT_EQ(Base64(c.in), c.out) << c.in;
}

// Bytes of UTF-8 glyphs must pass unchanged, and both kinds of quote are escaped so the result
// also fits inside an attribute value.
TEST(WebPage, HtmlEscapesMarkup) {
  const Case cases[] = {
      {"plain \xe2\x96\x91 text", "plain \xe2\x96\x91 text"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"</title><script>", "&lt;/title&gt;&lt;script&gt;"},
      {"\"quoted\" 'too'", "&quot;quoted&quot; &#39;too&#39;"},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlEscaped(c.in), c.out) << c.in;
}

TEST(WebPage, ScriptStringsCannotEndTheScript) {
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\x1b[0m\r\n\t", R"("\u001b[0m\r\n\t")"},
      {"</script>", R"("\u003c/script\u003e")"},
      {"<!--", R"("\u003c!--")"},
      {"\x7f", R"("\u007f")"},
      // U+2028 and U+2029 are escaped; other three-byte glyphs pass as they are.
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x96\x91", "\"\\u2028\\u2029\xe2\x96\x91\""},
      // A string ending in the first bytes of a sequence is no reason to read past
      // it; what is not UTF-8 is one U+FFFD.
      {"\xe2\x80", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ScriptString(c.in), c.out) << c.in;
}

// The licences hold markup characters so that missing escaping shows up in the page. The font's
// four bytes make the base64 "d09GRg==" that the page test looks for.
WebAssets FakeAssets() {
  WebAssets a;
  a.player_js = "var AsciinemaPlayer = {create() {}};";
  a.player_css = ".ap-player { color: red; }";
  a.player_licence = "Apache License <2.0>";
  a.solid_licence = "MIT & co";
  a.font_woff = "wOFF";
  a.font_licence = "Bitstream Vera";
  return a;
}

// The search moves on by one character, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WebPage, PageHoldsPlayerFontRecordingAndPolicy) {
  // The recording itself contains "</script>", so inserting it without escaping would raise the
  // count of closing tags below to three.
  const std::string cast = "{\"version\": 2, \"width\": 80, \"height\": 26}\n[0.5, \"o\", \"</script>\"]\n";
  const std::string page = WebPageHtml(FakeAssets(), cast, "Art <by> me");
  EXPECT_NE(page.find("<title>Art &lt;by&gt; me</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Art &lt;by&gt; me</h1>"), std::string::npos);
  EXPECT_NE(page.find("content=\"default-src 'none';"), std::string::npos);
  EXPECT_NE(page.find("<script>\nvar AsciinemaPlayer = {create() {}};\n</script>"), std::string::npos);
  EXPECT_NE(page.find("<style>\n.ap-player { color: red; }\n</style>"), std::string::npos);
  EXPECT_NE(page.find("url(data:font/woff;base64,d09GRg==)"), std::string::npos);
  EXPECT_NE(page.find("const cast = " + ScriptString(cast) + ";"), std::string::npos);
  EXPECT_NE(page.find("<pre>Apache License &lt;2.0&gt;</pre>"), std::string::npos);
  EXPECT_NE(page.find("<pre>MIT &amp; co</pre>"), std::string::npos);
  // Only the page's own tags: the recording's "</script>" is not one.
  EXPECT_EQ(Count(page, "</script>"), 2u);
  EXPECT_NE(page.find("autoPlay: true"), std::string::npos);
  EXPECT_NE(page.find("speed: 1,"), std::string::npos);
}

TEST(WebPage, TemplateIsFilledWhole) {
  const std::string page = WebPageHtml(FakeAssets(), "{\"version\": 2}\n", "t");
  // Every field of the template is known, every comment dropped with its line.
  EXPECT_EQ(page.find("{{"), std::string::npos);
  // rfind with position 0 can match only at the start, so this is a "begins with" check.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n", 0), 0u);
  // A template comment removed without its line break would leave an empty line here.
  EXPECT_EQ(page.find("\n\n"), std::string::npos);
  // With a shorter page, size() - 8 would wrap around and substr would throw; 8 is the length of
  // the closing tag and its line break.
  ASSERT_GE(page.size(), 8u);
  EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
}

TEST(WebPage, ThemeIsThePcPalette) {
  // An empty title falls back to the default one checked next.
  const std::string page = WebPageHtml(FakeAssets(), "", "");
  EXPECT_NE(page.find("<title>Veltrax recording</title>"), std::string::npos);
  // ANSI red (1) shows PC red (4), ANSI blue (4) PC blue (1); bright the same.
  const Case colours[] = {{"0", "#000000"},  {"1", "#aa0000"},  {"3", "#aa5500"},
                          {"4", "#0000aa"},  {"7", "#aaaaaa"},  {"9", "#ff5555"},
                          {"12", "#5555ff"}, {"15", "#ffffff"}, {"foreground", "#aaaaaa"},
                          {"background", "#000000"}};
  // ANSI numbers have red in bit 0 and blue in bit 2, the PC the other way round. ANSI 3 (binary
  // 011) is therefore PC 6, brown, which is why it is #aa5500 and not #aaaa00.
  for (const Case& c : colours) {
    EXPECT_NE(page.find("--term-color-" + c.in + ": " + c.out + ";"), std::string::npos) << c.in;
  }
}

TEST(WebPage, WrittenWholeOrSaysWhyNot) {
  char dir_template[] = "/tmp/web-page-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string path = dir + "/page.html";
  std::string err;
  // A build may lack the built-in assets. Writing must then fail with a message and leave no file
  // behind.
  if (BuiltInWebAssets() == nullptr) {
    EXPECT_FALSE(WriteWebPage(path, "{}\n", "t", &err));
    EXPECT_NE(err.find("not available"), std::string::npos) << err;
    EXPECT_NE(access(path.c_str(), F_OK), 0);
  } else {
    ASSERT_TRUE(WriteWebPage(path, "{}\n", "t", &err)) << err;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), WebPageHtml(*BuiltInWebAssets(), "{}\n", "t"));
    EXPECT_GT(BuiltInWebAssets()->player_js.size(), 100000u);
    EXPECT_EQ(BuiltInWebAssets()->font_woff.substr(0, 4), "wOFF");
    // The page has to go before the rmdir below, which removes only an empty folder and so also
    // catches any leftover temporary file.
    unlink(path.c_str());
    EXPECT_FALSE(WriteWebPage(dir + "/no/such/dir/page.html", "{}\n", "t", &err));
    EXPECT_EQ(err.rfind(dir + "/no/such/dir/page.html: ", 0), 0u) << err;
  }
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "something was left in " << dir;
}

}  // namespace
