// A URI list as the messaging fuzz targets read it back: its count must
// match its array, and every URI must read as UTF-8 text. And how often a
// word stands in the input, the bound of what a reader may find.
#ifndef FUZZ_URI_LIST_TEXTS_H
#define FUZZ_URI_LIST_TEXTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "qor_im_conference.h"

inline void Require(bool condition) {
  if (!condition) __builtin_trap();
}

inline std::vector<std::string> CheckedTexts(const T_Qor_UriList& list) {
  Require((list.m_usCount == 0) == (list.m_phUris == nullptr));
  std::vector<std::string> texts;
  for (T_Qor_UInt16 i = 0; i < list.m_usCount; i++) {
    std::string text;
    Require(Qor_StringConvertStringToUtf8Text(list.m_phUris[i], &text) == e_Qor_Status_Success);
    texts.push_back(text);
  }
  return texts;
}

inline size_t Occurrences(const uint8_t* data, size_t size, const char* pWord) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t count = 0;
  for (size_t at = text.find(pWord); at != std::string::npos; at = text.find(pWord, at + 1)) count++;
  return count;
}

#endif
