// Text of the configuration provider: values are UTF-8 text, per-identity
// values use the identity form "D|default|1|value|2|value", and the identity
// list comes from the identity form of the auto-login identities.
#include <cctype>

#include "qor_config_provider_private.h"
#include "qor_string.h"

namespace qor_config {

std::string TextOf(T_Qor_HString hString) {
  std::string text;
  if (Qor_IsFailure(Qor_StringConvertStringToUtf8Text(hString, &text))) return std::string();
  return text;
}

T_Qor_Status NewString(std::string_view text, T_Qor_HString* phString) {
  if (text.empty()) return Qor_StringCreateNullString(phString);
  return Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()), phString);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t end = text.find(separator); end != std::string_view::npos;
       end = text.find(separator, start)) {
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Keys of the identity form are "D" or numbers; identities are longer than
// three characters, which is how the list build tells them apart.
constexpr size_t kMaxKeyLength = 3;

T_Qor_Int32 PairIndex(std::string_view key) {
  if (key == "D") return 0;
  if (key.empty() || key.size() > kMaxKeyLength) return -1;
  T_Qor_Int32 index = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return -1;
    index = index * 10 + (c - '0');
  }
  return index;
}

std::string_view DefaultPart(std::string_view value) {
  size_t start = value.find("|D|");
  if (start != std::string_view::npos) {
    start += 3;
  } else if (value.substr(0, 2) == "D|") {
    start = 2;
  } else {
    return value;
  }
  return value.substr(start, value.find('|', start) - start);
}

namespace {

// Position and length of the value of the first pair keyed by the index.
bool LocatePair(std::string_view value, T_Qor_Int32 index, size_t* pStart, size_t* pLength) {
  if (value.find('|') == std::string_view::npos) return false;
  size_t position = 0;
  const std::vector<std::string_view> tokens = Split(value, '|');
  for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
    const size_t valueStart = position + tokens[i].size() + 1;
    if (PairIndex(tokens[i]) == index) {
      *pStart = valueStart;
      *pLength = tokens[i + 1].size();
      return true;
    }
    position = valueStart + tokens[i + 1].size() + 1;
  }
  return false;
}

}  // namespace

bool FindPair(std::string_view value, T_Qor_Int32 index, std::string_view* pPair) {
  size_t start = 0, length = 0;
  if (!LocatePair(value, index, &start, &length)) return false;
  *pPair = value.substr(start, length);
  return true;
}

std::string ReplacePair(std::string_view value, T_Qor_Int32 index, std::string_view newValue) {
  std::string text(value);
  size_t start = 0, length = 0;
  if (LocatePair(value, index, &start, &length)) text.replace(start, length, newValue);
  return text;
}

std::string IdentityForm(const std::vector<std::string_view>& identities) {
  std::string form = "D|";
  for (size_t i = 0; i < identities.size(); ++i) {
    if (i > 0) form += "|" + std::to_string(i) + "|";
    form += identities[i];
  }
  return form;
}

// An identity may stand in one numbered pair only (its "D" pair aside).
// Identities are compared whole: one that merely contains another is a
// different identity.
T_Qor_Status BuildIdentityList(std::string_view form, std::vector<Identity>* pList) {
  pList->clear();
  const std::string text = std::string(form) + "|";
  T_Qor_Int32 index = -1;
  bool keyIsD = false;
  std::vector<std::string_view> numbered;
  for (std::string_view token : Split(text, '|')) {
    if (token.size() <= kMaxKeyLength) {
      if (!token.empty()) index = PairIndex(token) < 0 ? 0 : PairIndex(token);
      keyIsD = token == "D";
      continue;
    }
    if (!keyIsD) {
      for (std::string_view seen : numbered) {
        if (seen != token) continue;
        pList->clear();
        Qor_TraceMessage(e_Qor_Level_Cleanup, kModule, __LINE__, fnStart, msgDuplicateIdentity);
        return e_Qor_Status_InvalidParameter;
      }
      numbered.push_back(token);
    }
    if (index >= 0) pList->push_back(Identity{index, std::string(token)});
    index = -1;
  }
  return e_Qor_Status_Success;
}

}  // namespace qor_config
