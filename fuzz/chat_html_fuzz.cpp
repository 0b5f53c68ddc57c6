// Any bytes as a chat line: the markup holds no element but the smiley
// pictures, whose sources are the program's own resources, and every "&"
// begins one of the four entities; the escaped text reads back to the line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chat_html.h"
#include "emoticons.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

// The length of the picture tag at the start of the text, or 0.
size_t PictureAt(std::string_view html) {
  for (const EmoticonTable* table : {&EmoticonMap(), &LateEmoticonMap()}) {
    for (const auto& entry : *table) {
      const std::string tag = EmoticonTag(entry.second);
      if (html.substr(0, tag.size()) == tag) return tag.size();
    }
  }
  return 0;
}

const std::string_view kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;"};
const char kRaw[] = {'&', '<', '>', '"'};

// The escaped text back to the raw text; aborts on a bare markup character.
std::string Unescaped(std::string_view html) {
  std::string raw;
  for (size_t i = 0; i < html.size();) {
    Check(html[i] != '<' && html[i] != '>' && html[i] != '"');
    size_t entity = 0;
    if (html[i] == '&') {
      while (entity < 4 && html.substr(i, kEntities[entity].size()) != kEntities[entity]) ++entity;
      Check(entity < 4);
      raw += kRaw[entity];
      i += kEntities[entity].size();
    } else {
      raw += html[i++];
    }
  }
  return raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  Check(Unescaped(HtmlEscaped(line)) == line);
  const std::string html = ChatLineHtml(line);
  std::string text;  // the markup with its pictures taken out
  for (size_t i = 0; i < html.size();) {
    const size_t picture = html[i] == '<' ? PictureAt(std::string_view(html).substr(i)) : 0;
    if (picture > 0) {
      i += picture;
    } else {
      text += html[i++];
    }
  }
  Unescaped(text);
  return 0;
}
