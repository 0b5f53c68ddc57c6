// The participant list of a group chat and how each conference-info
// document changes it. Versions keep the order: a document not newer than
// the last applied is ignored, a partial one after a gap asks for a refresh
// and waits for a full state, and version 0 starts the count anew. A full
// state replaces the list, and whoever it no longer lists has left; a
// partial one adds and removes single users, never the same one twice.
#include <algorithm>
#include <unordered_set>

#include "qor_conference_private.h"
#include "qor_memory.h"

namespace qor_conference {
namespace {

using Set = std::unordered_set<std::string>;

// What a document does to the list: the users new to it and those gone.
struct Change {
  Uris joined, left;
};

Change ReplaceBy(Uris* pList, const Uris& joined, const Uris& left) {
  const Set gone(left.begin(), left.end()), before(pList->begin(), pList->end());
  Uris next;
  Set kept;
  Change change;
  for (const std::string& uri : joined) {
    if (gone.count(uri) != 0 || !kept.insert(uri).second) continue;
    next.push_back(uri);
    if (before.count(uri) == 0) change.joined.push_back(uri);
  }
  for (const std::string& uri : *pList)
    if (kept.count(uri) == 0) change.left.push_back(uri);
  *pList = std::move(next);
  return change;
}

Change Update(Uris* pList, const Uris& joined, const Uris& left) {
  Set present(pList->begin(), pList->end());
  Change change;
  for (const std::string& uri : joined) {
    if (!present.insert(uri).second) continue;
    pList->push_back(uri);
    change.joined.push_back(uri);
  }
  Set removed;
  for (const std::string& uri : left) {
    if (present.erase(uri) == 0) continue;
    removed.insert(uri);
    change.left.push_back(uri);
  }
  if (!removed.empty())
    pList->erase(std::remove_if(pList->begin(), pList->end(),
                                [&](const std::string& uri) { return removed.count(uri) != 0; }),
                 pList->end());
  return change;
}

// The owner gets the list, or it is let go when the owner has no such slot.
T_Qor_Status Tell(const T_Qor_ConferenceRecord& r, void (*fpSlot)(T_Qor_UserData, T_Qor_UriList*),
                  const Uris& uris) {
  T_Qor_UriList list{nullptr, 0};
  const T_Qor_Status status = ToList(uris, &list);
  if (Qor_IsSuccess(status) && fpSlot != nullptr) fpSlot(r.owner.m_pUser, &list);
  else Qor_UriListFree(&list);
  return status;
}

enum Step { kApply, kIgnore, kRefresh };

Step StepFor(const T_Qor_ConferenceRecord& r, const T_Qor_ConferenceInfo& info) {
  const T_Qor_UInt32 v = info.m_uiVersion;
  if (v == 0) return kApply;
  if (v <= r.uiVersion) return kIgnore;
  if (info.m_bFullState != 0) return kApply;
  if (r.bAwaitingFull != 0) return kIgnore;
  return v == r.uiVersion + 1 ? kApply : kRefresh;
}

}  // namespace

std::string TextOf(T_Qor_HString hText) {
  std::string text;
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, &text);
  return text;
}

T_Qor_Status ToList(const Uris& uris, T_Qor_UriList* pList) {
  *pList = {nullptr, 0};
  if (uris.empty()) return e_Qor_Status_Success;
  if (uris.size() > 0xFFFF) return e_Qor_Status_InvalidParameter;
  T_Qor_Status status = Qor_AllocT(uris.size() * sizeof(T_Qor_HString), &pList->m_phUris);
  for (size_t i = 0; i < uris.size() && Qor_IsSuccess(status); i++) {
    pList->m_phUris[i] = nullptr;
    status = Qor_StringCreateFromUtf8(uris[i].c_str(), &pList->m_phUris[i]);
    if (Qor_IsSuccess(status)) pList->m_usCount++;
  }
  if (Qor_IsFailure(status)) Qor_UriListFree(pList);
  return status;
}

Uris FromList(const T_Qor_UriList& list) {
  Uris uris;
  for (T_Qor_UInt16 i = 0; i < list.m_usCount; i++) uris.push_back(TextOf(list.m_phUris[i]));
  return uris;
}

}  // namespace qor_conference

using namespace qor_conference;

void Qor_UriListFree(T_Qor_UriList* pList) {
  if (pList == nullptr) return;
  for (T_Qor_UInt16 i = 0; i < pList->m_usCount; i++) Qor_StringDestroy(&pList->m_phUris[i]);
  if (pList->m_phUris != nullptr) Qor_Free(&pList->m_phUris);
  *pList = {nullptr, 0};
}

T_Qor_Status Qor_ConferenceApply(T_Qor_Conference h, const T_Qor_ConferenceInfo* pInfo,
                                 T_Qor_Bool* pbRefresh) {
  if (h == nullptr || pInfo == nullptr || pbRefresh == nullptr)
    return QOR_CATCH(kModule, fnApply, e_Qor_Status_NullPointer);
  *pbRefresh = 0;
  const Step step = StepFor(*h, *pInfo);
  if (step == kRefresh) {
    *pbRefresh = 1;
    h->bAwaitingFull = 1;
  }
  if (step != kApply) return e_Qor_Status_Success;
  h->uiVersion = pInfo->m_uiVersion;
  h->bAwaitingFull = 0;
  const Uris joined = FromList(pInfo->m_stJoined), left = FromList(pInfo->m_stLeft);
  const Change change = pInfo->m_bFullState != 0 ? ReplaceBy(&h->participants, joined, left)
                                                 : Update(&h->participants, joined, left);
  T_Qor_Status status = e_Qor_Status_Success;
  if (!joined.empty()) status = Tell(*h, h->owner.m_fpJoined, change.joined);
  if (Qor_IsSuccess(status) && (!left.empty() || !change.left.empty()))
    status = Tell(*h, h->owner.m_fpLeft, change.left);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnApply, status);
}

T_Qor_Status Qor_ConferenceGetParticipantUris(T_Qor_Conference h, T_Qor_UriList* pList) {
  if (h == nullptr || pList == nullptr) return QOR_CATCH(kModule, fnList, e_Qor_Status_NullPointer);
  const T_Qor_Status status = ToList(h->participants, pList);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnList, status);
}

T_Qor_Status Qor_ConferenceGetVersion(T_Qor_Conference h, T_Qor_UInt32* puiVersion) {
  if (h == nullptr || puiVersion == nullptr)
    return QOR_CATCH(kModule, fnList, e_Qor_Status_NullPointer);
  *puiVersion = h->uiVersion;
  return e_Qor_Status_Success;
}
