// Arbitrary bytes as a group chat's conference-info document, then applied
// to a participant list. The reader has no writer, so its meaning is
// checked instead: the same bytes read the same; a refused document leaves
// nothing; every user reported is a non-empty URI and had a user element;
// applied as a full state the list is what joined minus what left, without
// duplicates, and the same document once more, now stale, changes nothing.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qor_im_conference.h"
#include "uri_list_texts.h"
#include "uri_lists.h"

namespace {

using uri_lists::FreeList;
using uri_lists::ListOf;

std::vector<std::string> Texts(const T_Qor_UriList& list) {
  std::vector<std::string> texts = CheckedTexts(list);
  for (const std::string& text : texts) Require(!text.empty());
  return texts;
}

struct Reading {
  T_Qor_Status status;
  std::vector<std::string> joined, left;
  T_Qor_Bool full, ended;
  T_Qor_UInt32 version;
  bool operator==(const Reading& o) const {
    return status == o.status && joined == o.joined && left == o.left && full == o.full &&
           ended == o.ended && version == o.version;
  }
};

Reading Read(const uint8_t* data, size_t size) {
  T_Qor_ConferenceInfo info{};
  const T_Qor_Status status = Qor_ConferenceInfoParse(data, static_cast<T_Qor_UInt32>(size), &info);
  Reading r{status, Texts(info.m_stJoined), Texts(info.m_stLeft), info.m_bFullState,
            info.m_bConferenceEnded, info.m_uiVersion};
  Qor_ConferenceInfoFree(&info);
  return r;
}

std::vector<std::string> Participants(T_Qor_Conference h) {
  T_Qor_UriList list{};
  Require(Qor_ConferenceGetParticipantUris(h, &list) == e_Qor_Status_Success);
  std::vector<std::string> uris = Texts(list);
  Qor_UriListFree(&list);
  return uris;
}

// Applies what was read as a full state of version 0, then as a stale one.
void Apply(const Reading& r) {
  T_Qor_Conference h = nullptr;
  const T_Qor_ConferenceOwner owner{nullptr, nullptr, nullptr, nullptr};
  Require(Qor_ConferenceCreate(&owner, &h) == e_Qor_Status_Success);
  T_Qor_ConferenceInfo info{ListOf(r.joined), ListOf(r.left), 1, 0, 0};
  T_Qor_Bool bRefresh = 0;
  Require(Qor_ConferenceApply(h, &info, &bRefresh) == e_Qor_Status_Success && bRefresh == 0);
  std::vector<std::string> expected;
  for (const std::string& uri : r.joined)
    if (std::find(r.left.begin(), r.left.end(), uri) == r.left.end() &&
        std::find(expected.begin(), expected.end(), uri) == expected.end())
      expected.push_back(uri);
  const std::vector<std::string> list = Participants(h);
  Require(list == expected);
  info.m_uiVersion = 1;
  Require(Qor_ConferenceApply(h, &info, &bRefresh) == e_Qor_Status_Success);  // applied: 1 follows 0
  info.m_bFullState = 0;
  std::swap(info.m_stJoined, info.m_stLeft);  // stale now: would empty the list
  Require(Qor_ConferenceApply(h, &info, &bRefresh) == e_Qor_Status_Success && bRefresh == 0);
  Require(Participants(h) == expected);
  FreeList(&info.m_stJoined);
  FreeList(&info.m_stLeft);
  Qor_ConferenceDestroy(&h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const Reading first = Read(data, size);
  Require(first == Read(data, size));
  if (first.status != e_Qor_Status_Success) {
    Require(first.joined.empty() && first.left.empty() && first.full == 0 && first.ended == 0 &&
            first.version == 0);
    return 0;
  }
  Require(first.joined.size() + first.left.size() <= Occurrences(data, size, "user"));
  Apply(first);
  return 0;
}
