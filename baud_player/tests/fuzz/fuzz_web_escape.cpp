// Arbitrary bytes through the page's escapes. HTML text: no markup byte is
// left (& only as the start of an entity) and the entities read back as the
// input. A script string: a JSON string of valid UTF-8 that holds no < or >
// and no U+2028 or U+2029, so nothing in it can end or break the script
// element; it reads back as the input where the input was UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_utf8.h"
#include "outputs/web_page.h"

namespace {

std::string HtmlUnescaped(std::string_view s) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    bool known = false;
    for (const auto& [entity, c] : kEntities) {
      if (s.substr(i, entity.size()) == entity) {
        out.push_back(c);
        i += entity.size();
        known = true;
        break;
      }
    }
    if (!known) std::abort();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string html = HtmlEscaped(text);
  if (html.find_first_of("<>\"'") != std::string::npos) std::abort();
  if (HtmlUnescaped(html) != text) std::abort();

  const std::string script = ScriptString(text);
  if (script.size() < 2 || script.front() != '"' || script.back() != '"') std::abort();
  if (!ValidUtf8(script)) std::abort();
  if (script.find_first_of("<>") != std::string::npos) std::abort();
  if (script.find("\xe2\x80\xa8") != std::string::npos || script.find("\xe2\x80\xa9") != std::string::npos) {
    std::abort();
  }
  std::string back;
  if (!UnescapeJson(std::string_view(script).substr(1, script.size() - 2), &back)) std::abort();
  if (ValidUtf8(text) && back != text) std::abort();
  return 0;
}
