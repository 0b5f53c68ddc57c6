// CPIM and IMDN on a one-to-one chat. A peer whose SDP lists message/cpim
// gets every line in a CPIM envelope (RFC 3862) with From, To and DateTime,
// and, when the sender wants to hear of it, the IMDN fields (RFC 5438); a
// peer that lists no CPIM gets the line as it is, as our earlier releases
// sent it. What arrives in an envelope is looked into: a notification about
// a line we sent reaches the listeners' receipt slot by the Message-ID the
// line was sent under; a line that asks for a delivery notification gets
// one at once, on the same session; one that asks for a display
// notification is remembered until the owner says it was displayed.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

#include "qor_im_chat_private.h"
#include "qor_im_message.h"
#include "qor_memory.h"

namespace qor_im_chat {
namespace {

constexpr const char* kCpimType = "message/cpim";
constexpr const char* kComposingType = "application/im-iscomposing+xml";
// The ids a session keeps to match notifications with: enough for the
// lines a person has on screen, never without bound.
constexpr size_t kKeptIds = 256;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A media type without its parameters, in lower case.
std::string MediaTypeOf(T_Qor_HString hType) {
  std::string type = TextOf(hType);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  return Lower(type);
}

bool Lists(const T_Qor_HString* phTypes, T_Qor_UInt32 uiCount, const char* pType) {
  for (T_Qor_UInt32 i = 0; i < uiCount; i++)
    if (MediaTypeOf(phTypes[i]) == pType) return true;
  return false;
}

void Keep(std::deque<std::pair<std::string, std::string>>* pIds, const std::string& key,
          const std::string& value) {
  pIds->emplace_back(key, value);
  if (pIds->size() > kKeptIds) pIds->pop_front();
}

const std::string* Lookup(const std::deque<std::pair<std::string, std::string>>& ids,
                          const std::string& key) {
  const auto found = std::find_if(ids.rbegin(), ids.rend(),
                                  [&](const std::pair<std::string, std::string>& e) {
                                    return e.first == key;
                                  });
  return found != ids.rend() ? &found->second : nullptr;
}

T_Qor_Status LocalUri(const Record* p, T_Qor_HString* phUri) {
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_Status status = ContactProvider(&hContacts);
  if (Qor_IsSuccess(status)) status = Qor_ContactProviderGetContactUri(hContacts, p->hLocal, phUri);
  if (Qor_IsSuccess(status) && *phUri == nullptr) status = e_Qor_Status_InvalidHandle;
  return status;
}

// The content in an envelope from us to the peer, with the fields given.
T_Qor_Status Wrap(const Record* p, T_Qor_ImCpimFields* pFields, T_Qor_MsrpContent* pContent) {
  T_Qor_HString hFrom = nullptr;
  T_Qor_Status status = LocalUri(p, &hFrom);
  if (Qor_IsSuccess(status)) status = Qor_ImCpimDateTimeNow(&pFields->hDateTime);
  if (Qor_IsSuccess(status)) status = Qor_ImCpimWrapFields(hFrom, p->hRemoteUri, pFields, pContent);
  Qor_StringDestroy(&hFrom);
  Qor_StringDestroy(&pFields->hDateTime);
  return status;
}

T_Qor_Status NewId(T_Qor_HString* phId) {
  T_Qor_Status status = Qor_StringCreateNullString(phId);
  if (Qor_IsSuccess(status)) status = Qor_MsrpGenerateId(*phId);
  return status;
}

// A notification about the peer's message imdnId (sent at dateTime), on
// this session, in its envelope (RFC 5438 §7.1.1.3): it asks for none itself.
T_Qor_Status SendNotification(const Record* p, const std::string& imdnId,
                              const std::string& dateTime, T_Qor_Int32 eDisposition,
                              T_Qor_Int32 eStatus) {
  T_Qor_ImdnDocument document{nullptr, nullptr, nullptr, nullptr, eDisposition, eStatus};
  T_Qor_ImCpimFields fields{};
  T_Qor_MsrpContentInfo* pInfo = nullptr;
  T_Qor_HString hXml = nullptr, hMessageId = nullptr;
  std::string xml;
  T_Qor_Status status = Qor_StringCreateFromUtf8(imdnId.c_str(), &document.hMessageId);
  if (Qor_IsSuccess(status) && !dateTime.empty())
    status = Qor_StringCreateFromUtf8(dateTime.c_str(), &document.hDateTime);
  if (Qor_IsSuccess(status)) status = LocalUri(p, &document.hRecipientUri);
  if (Qor_IsSuccess(status)) status = Qor_ImdnDocumentWrite(&document, &hXml);
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(hXml, &xml);
  if (Qor_IsSuccess(status)) status = NewId(&fields.hImdnMessageId);
  if (Qor_IsSuccess(status))
    status = Qor_StringCreateFromAscii("notification", &fields.hContentDisposition);
  if (Qor_IsSuccess(status)) status = Qor_MsrpContentInfoCreate(&pInfo);
  if (Qor_IsSuccess(status))
    status = Qor_StringCreateFromAscii(kQorImdnContentType, &pInfo->pContent->hContentType);
  if (Qor_IsSuccess(status))
    status = Qor_MsrpContentSetData(pInfo->pContent, xml.data(), static_cast<T_Qor_UInt32>(xml.size()));
  if (Qor_IsSuccess(status)) status = Wrap(p, &fields, pInfo->pContent);
  if (Qor_IsSuccess(status)) {
    pInfo->bPieceMode = 1;
    pInfo->bLastPiece = 1;
    status = Qor_MsrpManagerSendMessage(p->pMsrpManager, p->pMsrp, pInfo, &hMessageId);
  }
  Qor_ImdnDocumentClear(&document);
  for (T_Qor_HString* ph : {&hXml, &hMessageId, &fields.hImdnMessageId, &fields.hContentDisposition})
    Qor_StringDestroy(ph);
  Qor_MsrpContentInfoDestroy(&pInfo);
  return status;
}

// A notification about a line of ours: to the listeners under the
// Message-ID the line went out with; one about no line we know tells nothing.
void TakeNotification(Record* p, const T_Ims_CpimResult& cpim) {
  T_Qor_ImdnDocument document{};
  Qor_ImdnDocumentParse(cpim.pBody, cpim.uiBodyLength, &document);
  const std::string* pSentAs =
      document.hMessageId != nullptr ? Lookup(p->sentImdnIds, TextOf(document.hMessageId)) : nullptr;
  T_Qor_HString hSentAs = nullptr;
  if (pSentAs != nullptr && document.eStatus != e_Qor_ImdnStatus_None &&
      Qor_IsSuccess(Qor_StringCreateFromUtf8(pSentAs->c_str(), &hSentAs)))
    Tell(p, {kSlotReceipt, document.eDisposition, document.eStatus, hSentAs, nullptr});
  Qor_StringDestroy(&hSentAs);
  Qor_ImdnDocumentClear(&document);
}

// A line that asks: delivered now, displayed when the owner says so. A
// line sent again under the same id (a peer's retry) is one message: its
// display is owed, or told, once.
void TakeRequest(Record* p, const T_Ims_CpimResult& cpim) {
  const T_Qor_UInt32 uiAsk = Qor_ImdnAskParse(cpim.hDisposition);
  if (uiAsk == 0 || cpim.hImdnMessageId == nullptr) return;
  const std::string id = TextOf(cpim.hImdnMessageId), dateTime = TextOf(cpim.hDateTime);
  if ((uiAsk & e_Qor_ImdnAsk_PositiveDelivery) != 0) {
    const T_Qor_Status status = SendNotification(p, id, dateTime, e_Qor_ImdnDisposition_Delivery,
                                                 e_Qor_ImdnStatus_Delivered);
    if (Qor_IsFailure(status)) QOR_FAIL(kModule, fnReceipt, status);
  }
  if ((uiAsk & e_Qor_ImdnAsk_Display) != 0 && Lookup(p->displayAsked, id) == nullptr &&
      Lookup(p->displayTold, id) == nullptr)
    Keep(&p->displayAsked, id, dateTime);
}

bool CharsetReadable(const std::string& contentType) {
  std::string none;
  return Qor_IsSuccess(Qor_ImTextToUtf8(contentType, "", 0, &none));
}

// What an envelope may wrap: a text in a charset we read, another type we
// list as wrapped, or a group's final report.
bool WrappedShown(const std::string& contentType) {
  const std::string type = Qor_ImMediaType(contentType);
  if (type == "text/plain") return CharsetReadable(contentType);
  return type == kQorImFinalReportType ||
         std::find(std::begin(kChatWrappedTypes), std::end(kChatWrappedTypes), type) !=
             std::end(kChatWrappedTypes);
}

}  // namespace

void NotePeerTypes(Record* p, const T_Qor_MsrpMediaDescription& remote) {
  p->bPeerCpim = Lists(remote.phAcceptTypes, remote.ucAcceptTypeCount, kCpimType) ||
                 Lists(remote.phWrappedTypes, remote.usWrappedTypeCount, kCpimType);
  p->bPeerComposingBare = Lists(remote.phAcceptTypes, remote.ucAcceptTypeCount, kComposingType) ||
                          Lists(remote.phAcceptTypes, remote.ucAcceptTypeCount, "*");
}

T_Qor_Status WrapOutgoing(Record* p, T_Qor_MsrpContentInfo* pContent, T_Qor_UInt32 uiAsk,
                          std::string* pImdnId) {
  pImdnId->clear();
  if (p->eKind != e_Qor_ImSessionKind_Chat || p->bPeerCpim == 0) return e_Qor_Status_Success;
  const std::string type = MediaTypeOf(pContent->pContent->hContentType);
  // Is-composing goes bare where the peer takes it so (RFC 3994 over MSRP).
  if (type == kCpimType || (type == kComposingType && p->bPeerComposingBare != 0))
    return e_Qor_Status_Success;
  T_Qor_ImCpimFields fields{};
  T_Qor_Status status = e_Qor_Status_Success;
  const std::string ask = type == kComposingType ? std::string() : Qor_ImdnAskText(uiAsk);
  if (!ask.empty()) {
    status = NewId(&fields.hImdnMessageId);
    if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii(ask.c_str(), &fields.hDisposition);
    if (Qor_IsSuccess(status)) *pImdnId = TextOf(fields.hImdnMessageId);
  }
  if (Qor_IsSuccess(status)) status = Wrap(p, &fields, pContent->pContent);
  Qor_StringDestroy(&fields.hImdnMessageId);
  Qor_StringDestroy(&fields.hDisposition);
  if (Qor_IsFailure(status)) pImdnId->clear();
  return status;
}

void NoteSent(Record* p, const std::string& imdnId, T_Qor_HString hMessageId) {
  if (!imdnId.empty() && hMessageId != nullptr) Keep(&p->sentImdnIds, imdnId, TextOf(hMessageId));
}

// A bare type the session's accept-types judged; a bare text's charset
// and what an envelope wraps are judged here. An envelope whose start does
// not read yet (cut at the first chunk's end) is taken: the line is read
// again once whole, and dropped if it cannot be.
T_Qor_Bool ChatTakes(T_Qor_HString hContentType, const T_Qor_UInt8* pBytes, T_Qor_UInt32 uiLength,
                     void*) {
  const std::string contentType = TextOf(hContentType);
  const std::string type = Qor_ImMediaType(contentType);
  if (type == "text/plain") return CharsetReadable(contentType) ? 1 : 0;
  if (type != kCpimType) return 1;
  T_Ims_CpimResult cpim{};
  bool bTaken = true;
  if (Qor_IsSuccess(Ims_CpimParse(pBytes, uiLength, &cpim)))
    bTaken = WrappedShown(TextOf(cpim.hContentType));
  Ims_CpimResultClear(&cpim);
  return bTaken ? 1 : 0;
}

bool ReceiveCpim(Record* p, const T_Qor_MsrpContent& content) {
  if (p->eKind != e_Qor_ImSessionKind_Chat || MediaTypeOf(content.hContentType) != kCpimType)
    return false;
  T_Ims_CpimResult cpim{};
  if (Qor_IsFailure(Ims_CpimParse(content.pData, content.uiLength, &cpim))) return false;
  const std::string inner = MediaTypeOf(cpim.hContentType);
  bool bTaken = true;
  if (inner == kQorImdnContentType) {
    TakeNotification(p, cpim);
  } else if (inner == kComposingType) {
    ReadComposingDocument(p, cpim.pBody, cpim.uiBodyLength);
  } else if (inner == kQorImFinalReportType) {
    ReadFinalReportDocument(p, cpim.pBody, cpim.uiBodyLength);
  } else {
    TakeRequest(p, cpim);
    bTaken = false;
  }
  Ims_CpimResultClear(&cpim);
  return bTaken;
}

}  // namespace qor_im_chat

using namespace qor_im_chat;

T_Qor_Status Qor_ImSessionSendDisplayNotification(T_Qor_ImSession h, T_Qor_HString hImdnMessageId) {
  if (hImdnMessageId == nullptr) return QOR_CATCH(kModule, fnReceipt, e_Qor_Status_NullPointer);
  Scope scope;
  Record* p = FindByMachine(h);
  if (p == nullptr) return QOR_FAIL(kModule, fnReceipt, e_Qor_Status_InvalidHandle);
  if (p->eState != e_Qor_ImSessionState_Connected)
    return QOR_FAIL(kModule, fnReceipt, e_Qor_Status_IllegalState);
  const std::string id = TextOf(hImdnMessageId);
  const auto found = std::find_if(p->displayAsked.begin(), p->displayAsked.end(),
                                  [&](const std::pair<std::string, std::string>& e) {
                                    return e.first == id;
                                  });
  if (found == p->displayAsked.end()) return QOR_FAIL(kModule, fnReceipt, e_Qor_Status_NotFound);
  const std::string dateTime = found->second;
  Keep(&p->displayTold, id, dateTime);
  p->displayAsked.erase(found);  // displayed once
  const T_Qor_Status status =
      SendNotification(p, id, dateTime, e_Qor_ImdnDisposition_Read, e_Qor_ImdnStatus_Displayed);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnReceipt, status);
}
