// Reading a conference-info document (RFC 4575): its state and version,
// and for each user whether it is in the conference. A user is present
// while one of its endpoints is connected, on hold or muted by the focus,
// and gone when it is deleted or every endpoint it lists is disconnected;
// a user still being dialled, or listed without endpoints, is neither.
// Status texts are trimmed, so that the layout of the document never
// decides. Elements of other namespaces and unknown ones are passed over.
#include <cstring>
#include <limits>

#include "qor_conference_private.h"
#include "qor_memory.h"
#include "qor_xml.h"

namespace qor_conference {
namespace {

// Turns the bytes of a conference document into two lists of user URIs plus the flags and version
// beside them. The parser calls OnStart, OnText and OnEnd in document order, and they share one
// Reading through the user pointer. Its stack of open elements gives each name its meaning by its
// parent, so a user's endpoints are counted while it is open and judged when it closes. Only after
// the whole text has parsed are the results copied to the caller, who then owns the lists.
constexpr const char* kNamespace = "urn:ietf:params:xml:ns:conference-info";
constexpr size_t kMaxStatusText = 64;  // the longest status is far shorter

// The place of an element in the expected tree. Whatever lies under a kOther element is kOther
// too, so a "user" inside an extension is not counted.
enum Kind { kOther, kRoot, kUsers, kUser, kEndpoint, kStatus };

struct User {
  std::string entity;
  bool deleted = false;
  int present = 0, gone = 0, other = 0;  // endpoints by status
};

struct Reading {
  std::vector<Kind> open;
  bool isConferenceInfo = false;
  User user;
  std::string status;
  Uris joined, left;
  T_Qor_Bool bFull = 0, bEnded = 0;
  T_Qor_UInt32 uiVersion = 0;
};

Reading& Of(T_Qor_UserData p) { return *static_cast<Reading*>(p); }

// Anything but one to ten digits reads as 0, and so does a value beyond 32 bits: "4294967295" is
// kept, "4294967296" gives 0. Ten digits always fit the wider type, so stoull cannot throw here.
T_Qor_UInt32 Version(const std::string& text) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const unsigned long long value = std::stoull(text);
  return value > std::numeric_limits<T_Qor_UInt32>::max() ? 0 : static_cast<T_Qor_UInt32>(value);
}

bool Is(const char* pcText, const char* pcWord) { return std::strcmp(pcText, pcWord) == 0; }

// The pairs alternate name and value, so count is half the number of strings. Without a state
// attribute the document counts as partial, because bFull starts at 0.
void ReadDocument(Reading& r, const char* const* ppcPairs, T_Qor_UInt16 count) {
  for (T_Qor_UInt16 i = 0; i < count; i++) {
    const char *pcName = ppcPairs[2 * i], *pcValue = ppcPairs[2 * i + 1];
    if (Is(pcName, "version")) r.uiVersion = Version(pcValue);
    if (!Is(pcName, "state")) continue;
    if (Is(pcValue, "full")) r.bFull = 1;
    if (Is(pcValue, "partial")) r.bFull = 0;
    if (Is(pcValue, "deleted") || Is(pcValue, "disconnected")) r.bEnded = 1;
  }
}

void ReadUser(Reading& r, const char* const* ppcPairs, T_Qor_UInt16 count) {
  // Users follow one another in the same Reading, so the counts of the last one must go first.
  r.user = User{};
  for (T_Qor_UInt16 i = 0; i < count; i++) {
    const char *pcName = ppcPairs[2 * i], *pcValue = ppcPairs[2 * i + 1];
    if (Is(pcName, "entity")) r.user.entity = pcValue;
    if (Is(pcName, "state")) r.user.deleted = Is(pcValue, "deleted");
  }
}

Kind KindOf(const Reading& r, const char* pcName) {
  const Kind parent = r.open.empty() ? kOther : r.open.back();
  if (r.open.empty()) return Is(pcName, "conference-info") ? kRoot : kOther;
  if (parent == kRoot && Is(pcName, "users")) return kUsers;
  if (parent == kUsers && Is(pcName, "user")) return kUser;
  if (parent == kUser && Is(pcName, "endpoint")) return kEndpoint;
  if (parent == kEndpoint && Is(pcName, "status")) return kStatus;
  return kOther;
}

T_Qor_Bool OnStart(T_Qor_UserData p, const char* pcNamespace, const char* pcName,
                   const char* const* ppcPairs, T_Qor_UInt16 count) {
  Reading& r = Of(p);
  // Elements without a namespace are accepted as well as those of the conference namespace.
  const bool ours = *pcNamespace == '\0' || Is(pcNamespace, kNamespace);
  const bool inside = r.open.empty() || r.open.back() != kOther;
  const Kind kind = ours && inside ? KindOf(r, pcName) : kOther;
  if (kind == kRoot) {
    r.isConferenceInfo = true;
    ReadDocument(r, ppcPairs, count);
  }
  if (kind == kUser) ReadUser(r, ppcPairs, count);
  if (kind == kStatus) r.status.clear();
  // Every element is pushed, even an ignored one, because OnEnd pops one entry per end tag without
  // looking at its name.
  r.open.push_back(kind);
  return 1;
}

T_Qor_Bool OnText(T_Qor_UserData p, const char* pcText, T_Qor_UInt32 uiLength) {
  Reading& r = Of(p);
  // Text may come in several pieces. The limit is tested before a piece is added, so the last one
  // is still taken whole.
  if (r.open.empty() || r.open.back() != kStatus || r.status.size() > kMaxStatusText) return 1;
  r.status.append(pcText, uiLength);
  return 1;
}

std::string Trimmed(const std::string& text) {
  const char* kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return "";
  // For " connected\n" first is 1 and the last kept position is 9, which gives 9 characters.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

void EndStatus(Reading& r) {
  const std::string status = Trimmed(r.status);
  if (status == "connected" || status == "on-hold" || status == "muted-via-focus")
    r.user.present++;
  else if (status == "disconnected")
    r.user.gone++;
  else
    r.user.other++;
}

void EndUser(Reading& r) {
  const User& u = r.user;
  if (u.entity.empty()) return;
  // Deletion outweighs any endpoint. Otherwise one connected and one disconnected endpoint mean
  // joined, while one disconnected and one "pending" put the user in neither list.
  if (u.deleted || (u.present == 0 && u.gone > 0 && u.other == 0))
    r.left.push_back(u.entity);
  else if (u.present > 0)
    r.joined.push_back(u.entity);
}

T_Qor_Bool OnEnd(T_Qor_UserData p, const char*, const char*) {
  Reading& r = Of(p);
  if (r.open.empty()) return 1;
  const Kind kind = r.open.back();
  r.open.pop_back();
  if (kind == kStatus) EndStatus(r);
  if (kind == kUser) EndUser(r);
  return 1;
}

const T_Qor_ConferenceInfo kEmpty = {{nullptr, 0}, {nullptr, 0}, 0, 0, 0};

}  // namespace
}  // namespace qor_conference

using namespace qor_conference;

T_Qor_Status Qor_ConferenceInfoParse(const void* pBytes, T_Qor_UInt32 uiLength,
                                     T_Qor_ConferenceInfo* pInfo) {
  if (pInfo == nullptr || (pBytes == nullptr && uiLength != 0))
    return QOR_CATCH(kModule, fnParse, e_Qor_Status_NullPointer);
  *pInfo = kEmpty;
  Reading reading;
  const T_Qor_XmlUtf8Handlers handlers = {OnStart, OnEnd, OnText};
  T_Qor_Status status = Qor_XmlParseNamespacedUtf8(pBytes, uiLength, &handlers, &reading);
  // Well-formed XML with another root is refused here, since it would otherwise pass as a document
  // with no users.
  if (Qor_IsSuccess(status) && !reading.isConferenceInfo) status = e_Qor_Status_InvalidParameter;
  if (Qor_IsSuccess(status)) status = ToList(reading.joined, &pInfo->m_stJoined);
  if (Qor_IsSuccess(status)) status = ToList(reading.left, &pInfo->m_stLeft);
  if (Qor_IsFailure(status)) {
    // The joined list may be filled already when the left one fails, so both are released and the
    // caller gets an empty result.
    Qor_ConferenceInfoFree(pInfo);
    // Every parse failure, a refused DTD too, reads as not well-formed.
    if (status != e_Qor_Status_InvalidParameter) status = e_Qor_Status_UnknownFailure;
    return QOR_FAIL(kModule, fnParse, status);
  }
  pInfo->m_bFullState = reading.bFull;
  pInfo->m_bConferenceEnded = reading.bEnded;
  pInfo->m_uiVersion = reading.uiVersion;
  return e_Qor_Status_Success;
}

// Resets everything to empty, so a second call finds nothing to release.
void Qor_ConferenceInfoFree(T_Qor_ConferenceInfo* pInfo) {
  if (pInfo == nullptr) return;
  Qor_UriListFree(&pInfo->m_stJoined);
  Qor_UriListFree(&pInfo->m_stLeft);
  *pInfo = kEmpty;
}
