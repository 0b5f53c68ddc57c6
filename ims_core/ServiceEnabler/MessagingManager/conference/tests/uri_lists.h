// URI lists as the conference's tests and its fuzz target write and read
// them: made from texts (the caller frees them with FreeList) and read back.
#ifndef CONFERENCE_URI_LISTS_H
#define CONFERENCE_URI_LISTS_H

#include <string>
#include <vector>

#include "qor_im_conference.h"

namespace uri_lists {

inline T_Qor_UriList ListOf(const std::vector<std::string>& uris) {
  T_Qor_UriList list{nullptr, 0};
  if (uris.empty()) return list;
  list.m_phUris = new T_Qor_HString[uris.size()];
  for (const std::string& uri : uris)
    Qor_StringCreateFromUtf8(uri.c_str(), &list.m_phUris[list.m_usCount++]);
  return list;
}

inline void FreeList(T_Qor_UriList* pList) {
  for (T_Qor_UInt16 i = 0; i < pList->m_usCount; i++) Qor_StringDestroy(&pList->m_phUris[i]);
  delete[] pList->m_phUris;
  *pList = {nullptr, 0};
}

inline std::vector<std::string> Texts(const T_Qor_UriList& list) {
  std::vector<std::string> texts;
  for (T_Qor_UInt16 i = 0; i < list.m_usCount; i++) {
    std::string text;
    Qor_StringConvertStringToUtf8Text(list.m_phUris[i], &text);
    texts.push_back(text);
  }
  return texts;
}

}  // namespace uri_lists

#endif
