#include "codec_list.h"

#include <algorithm>

namespace {

std::string Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

}  // namespace

const std::vector<std::string>& KnownCodecs() {
  static const std::vector<std::string> known = {"GSM", "AMR", "PCMA", "PCMU", "SPEEX"};
  return known;
}

CodecLists CodecListsFromValue(std::string_view value) {
  CodecLists lists{KnownCodecs(), {}};
  while (!value.empty()) {
    const size_t semicolon = value.find(';');
    const std::string name = Trimmed(value.substr(0, semicolon));
    value = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
    if (name.empty()) continue;
    lists.used.push_back(name);
    auto known = std::find(lists.available.begin(), lists.available.end(), name);
    if (known != lists.available.end()) lists.available.erase(known);
  }
  return lists;
}

bool CodecValueFromUsed(const std::vector<std::string>& used, std::string* pValue) {
  if (used.empty()) return false;
  std::string value;
  for (const std::string& name : used) {
    if (name.empty() || name.find(';') != std::string::npos) return false;
    value += name + ";";
  }
  *pValue = value;
  return true;
}
