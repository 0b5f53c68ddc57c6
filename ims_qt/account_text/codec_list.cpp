/*
 * Turns a semicolon-separated codec setting into a used and an available list, and a used list
 * back into the setting. Both lists are built from one static table, whose order the available
 * list keeps. Reading never fails, since unknown, blank and repeated names simply drop out, while
 * writing refuses a list it could not read back.
 */
#include "codec_list.h"

#include <algorithm>

namespace {

std::string Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

// The size test has to come first, because std::equal reads as many characters of b as a has. Only
// A to Z are folded, so the match does not depend on the locale.
bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The pointer leads into the static table and stays valid after the call; null means no row
// matches.
const CodecName* Known(std::string_view setting) {
  const std::vector<CodecName>& known = KnownCodecs();
  const auto found = std::find_if(known.begin(), known.end(), [setting](const CodecName& codec) {
    return SameLetters(codec.setting, setting);
  });
  return found == known.end() ? nullptr : &*found;
}

}  // namespace

// iSAC has a row in the SDP table but no codec: it is never offered.
const std::vector<CodecName>& KnownCodecs() {
  static const std::vector<CodecName> known = {
      {"AMR-WB", "AMR-WB"},   {"AMR", "AMR-NB"},
      {"G722", "G.722"},      {"GSM", "GSM"},
      {"ILBC", "iLBC"},       {"SILK", "SILK"},
      {"SPEEX", "Speex"},     {"PCMU", "PCMU (G.711 \xC2\xB5-law)"},
      {"PCMA", "PCMA (G.711 A-law)"}};
  return known;
}

std::string CodecShownName(std::string_view setting) {
  const CodecName* codec = Known(setting);
  return codec != nullptr ? codec->shown : std::string(setting);
}

CodecLists CodecListsFromValue(std::string_view value) {
  CodecLists lists;
  while (!value.empty()) {
    const size_t semicolon = value.find(';');
    const CodecName* codec = Known(Trimmed(value.substr(0, semicolon)));
    // With no ";" left the view is emptied to end the loop; npos + 1 would wrap to 0 and read the
    // same name forever.
    value = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
    if (codec != nullptr &&
        std::find(lists.used.begin(), lists.used.end(), codec->setting) == lists.used.end())
      lists.used.push_back(codec->setting);
  }
  for (const CodecName& codec : KnownCodecs())
    if (std::find(lists.used.begin(), lists.used.end(), codec.setting) == lists.used.end())
      lists.available.push_back(codec.setting);
  return lists;
}

bool CodecValueFromUsed(const std::vector<std::string>& used, std::string* pValue) {
  if (used.empty()) return false;
  std::string value;
  for (const std::string& name : used) {
    // A name such as "A;B" would come back as two names.
    if (name.empty() || name.find(';') != std::string::npos) return false;
    value += name + ";";
  }
  *pValue = value;
  return true;
}
