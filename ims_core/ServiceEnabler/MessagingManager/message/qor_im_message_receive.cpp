// A received MESSAGE request turned into a message: its kind from the
// Accept-Contact feature tags and the Content-Type, the IMDN request
// headers, sender, addressee and arrival time, and its bodies. The sender
// is whom the network vouches for: on an IMS line the proxy asserts it
// (P-Asserted-Identity) and a From naming someone else does not count.
#include <algorithm>
#include <cctype>
#include <string>

#include "qor_im_message_private.h"
#include "qor_im_session.h"
#include "qor_line.h"
#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sip_uri.h"

namespace {

enum Function : T_Qor_UInt16 {
  fnTag = 260,
  fnClassify,
  fnCreate,
};

struct Tag {
  const char* text;
  T_Qor_Int32 kind;
};
// Tried in this order; the first one in a value decides for it.
constexpr Tag kTags[] = {
    {"+g.oma.sip-im", e_Qor_ImMessageKind_Pager},
    {"+g.poc.talkburst", e_Qor_ImMessageKind_Alert},
    {"+g.poc.groupad", e_Qor_ImMessageKind_GroupAd},
    {"+g.oma.sip-im.system-message", e_Qor_ImMessageKind_System},
};

std::string TextOf(T_Qor_HString hText) {
  std::string text;
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, &text);
  return text;
}

bool IsSeparator(char c, bool bAfter) {
  return c == ' ' || c == '\t' || c == ';' || (bAfter && (c == ',' || c == '='));
}

// A feature tag counts as a whole parameter only: never at the very start
// of the value, never as the front of a longer tag.
bool HasTag(const std::string& value, const std::string& tag) {
  for (size_t at = value.find(tag, 1); at != std::string::npos; at = value.find(tag, at + 1)) {
    const size_t end = at + tag.size();
    if (IsSeparator(value[at - 1], false) && (end == value.size() || IsSeparator(value[end], true)))
      return true;
  }
  return false;
}

// An extension header's first value (null when absent or unreadable).
T_Qor_HString ExtensionHeader(T_Qor_HSipMessage hSip, const char* pName) {
  T_Qor_HString hName = nullptr;
  T_Qor_HString hValue = nullptr;
  T_Qor_UInt16* pIterator = nullptr;
  if (Qor_IsSuccess(Qor_StringCreateFromAscii(pName, &hName)))
    Qor_SipMessageGetHeaderByName(hSip, hName, 0, &pIterator, &hValue);
  Qor_SipMessageFreeHeaderIterator(&pIterator);
  Qor_StringDestroy(&hName);
  return hValue;
}

std::string HeaderText(T_Qor_HSipMessage hSip, T_Qor_Int32 eHeader, T_Qor_UInt8 occurrence = 0) {
  T_Qor_HString hValue = nullptr;
  Qor_SipMessageGetHeaderValue(hSip, occurrence, eHeader, &hValue);
  const std::string text = TextOf(hValue);
  Qor_StringDestroy(&hValue);
  return text;
}

// A party of the request as a contact: its URI without display name; a
// tel: URI without its parameters. An address that is no URI is 72.
T_Qor_Status PartyContact(T_Qor_HString hAddress, T_Qor_Contact* phContact) {
  T_Qor_HSipUri hUri = nullptr;
  T_Qor_HString hText = nullptr;
  T_Qor_Int32 scheme = e_Qor_SipUri_Sip;
  T_Qor_Status status = e_Qor_Status_Success;
  if (Qor_IsFailure(Qor_SipUriParse(&hUri, hAddress)))
    status = e_Qor_Status_InvalidUri;  // answered 404
  if (Qor_IsSuccess(status)) status = Qor_SipUriToString(hUri, &hText, 0);
  if (Qor_IsSuccess(status)) status = Qor_SipUriGetScheme(hUri, &scheme);
  std::string text = TextOf(hText);
  Qor_StringDestroy(&hText);
  Qor_SipUriDestroy(&hUri);
  if (Qor_IsFailure(status)) return status;
  if (scheme == e_Qor_SipUri_Tel) text = text.substr(0, text.find(';'));
  T_Qor_ContactProvider hContacts = nullptr;
  status = QorImContacts(&hContacts);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(text.c_str(), &hText);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderGetContact(hContacts, nullptr, hText, 0, nullptr, phContact);
  Qor_StringDestroy(&hText);
  return status;
}

bool OnImsLine() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Int32 iIetf = 1;
  return Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hManager)) &&
         Qor_IsSuccess(Qor_ServiceManagerGetLineIsIetf(hManager, 0, &iIetf)) && iIetf != 1;
}

// The sender: the identity the IMS proxy asserts (a sip: one first), else From.
T_Qor_Status SenderAddress(T_Qor_HSipMessage hSip, T_Qor_HString* phAddress) {
  T_Qor_UInt8 asserted = 0;
  if (OnImsLine()) Qor_SipMessageHasHeader(hSip, e_Qor_SipHeader_PAssertedIdentity, &asserted);
  for (T_Qor_UInt8 i = 0; i < asserted; ++i) {
    const std::string value = HeaderText(hSip, e_Qor_SipHeader_PAssertedIdentity, i);
    if (value.find("sip:") != std::string::npos || value.find("sips:") != std::string::npos ||
        i + 1 == asserted)
      return Qor_StringCreateFromUtf8(value.c_str(), phAddress);
  }
  return Qor_SipMessageGetHeaderValue(hSip, 0, e_Qor_SipHeader_From, phAddress);
}

T_Qor_Status ReadDispositionRequest(T_Qor_HSipMessage hSip, T_Qor_ImMessage h) {
  T_Qor_HString hValue = ExtensionHeader(hSip, "imdn.Disposition-Notification");
  const std::string value = TextOf(hValue);
  Qor_StringDestroy(&hValue);
  h->m_bImdnPositiveDelivery = value.find("positive-delivery") != std::string::npos;
  h->m_bImdnNegativeDelivery = value.find("negative-delivery") != std::string::npos;
  h->m_bImdnProcessing = value.find("processing") != std::string::npos;
  // "display" is RFC 5438's word for what the older form calls "read".
  h->m_bImdnDisplay = value.find("read") != std::string::npos ||
                      value.find("display") != std::string::npos;
  h->m_bImdnRequested = h->m_bImdnPositiveDelivery || h->m_bImdnNegativeDelivery ||
                        h->m_bImdnProcessing || h->m_bImdnDisplay;
  return e_Qor_Status_Success;
}

// A notification, asked for or given, names its message and the IMDN namespace (29 otherwise).
T_Qor_Status ReadImdnHeaders(T_Qor_HSipMessage hSip, T_Qor_ImMessage h) {
  T_Qor_HString hId = ExtensionHeader(hSip, "imdn.Message-ID");
  T_Qor_HString hNs = ExtensionHeader(hSip, "NS");
  const bool bNs = TextOf(hNs).find("imdn <urn:ietf:params:imdn>") != std::string::npos;
  Qor_StringDestroy(&hNs);
  T_Qor_Status status = hId != nullptr && bNs ? T_Qor_Status{e_Qor_Status_Success}
                                              : T_Qor_Status{e_Qor_Status_InvalidParameter};
  if (Qor_IsSuccess(status)) status = Qor_ImdnCreateReport(h, hId, nullptr, nullptr);
  Qor_StringDestroy(&hId);
  return status;
}

T_Qor_Status ReadParties(T_Qor_HSipMessage hSip, T_Qor_ImMessage h) {
  T_Qor_HString hFrom = nullptr, hTo = nullptr;
  T_Qor_Status status = SenderAddress(hSip, &hFrom);
  if (Qor_IsSuccess(status)) status = PartyContact(hFrom, &h->m_hRemoteContact);
  if (Qor_IsSuccess(status))
    status = Qor_SipMessageGetHeaderValue(hSip, 0, e_Qor_SipHeader_To, &hTo);
  if (Qor_IsSuccess(status)) status = PartyContact(hTo, &h->m_hLocalContact);
  Qor_StringDestroy(&hFrom);
  Qor_StringDestroy(&hTo);
  h->m_bChanged = 1;
  if (Qor_IsSuccess(status) && h->m_eKind == e_Qor_ImMessageKind_Pager && h->m_bImdnRequested)
    status = Qor_ImdnCreateReport(h, nullptr, h->m_hLocalContact, h->m_hRemoteContact);
  return status;
}

// A PoC alert carries at most one body, read up to its first zero byte.
T_Qor_Status ReadAlertBody(T_Qor_HSipMessage hSip, T_Qor_ImMessage h) {
  T_Qor_UInt8 count = 0;
  T_Qor_Status status = Qor_SipMessageGetBodyCount(hSip, &count);
  if (Qor_IsFailure(status) || count == 0) return status;
  if (count > 1) return e_Qor_Status_NotSupported;
  if (h->m_pMethods == nullptr) return e_Qor_Status_NullPointer;
  if (h->m_pMethods->m_fpParseBody == nullptr) return e_Qor_Status_NotSupported;
  T_Qor_UInt16 length = 0;
  status = Qor_SipMessageGetBodyLength(hSip, 0, &length);
  std::string bytes(length, '\0');
  if (Qor_IsSuccess(status) && length > 0)
    status = Qor_SipMessageCopyBodyData(hSip, 0, length, &bytes[0], &length);
  if (Qor_IsFailure(status)) return status;
  bytes.resize(bytes.find('\0') == std::string::npos ? bytes.size() : bytes.find('\0'));
  return h->m_pMethods->m_fpParseBody(h->m_pKindData, bytes.data(),
                                      static_cast<T_Qor_UInt32>(bytes.size()));
}

T_Qor_Status ReadBodies(T_Qor_HSipMessage hSip, T_Qor_ImMessage h) {
  if (h->m_eKind == e_Qor_ImMessageKind_Alert) return ReadAlertBody(hSip, h);
  T_Qor_Status status = e_Qor_Status_Success;
  if (h->m_eKind != e_Qor_ImMessageKind_EndUserConfirmation) {
    Qor_StringDestroy(&h->m_hMessageType);
    h->m_hMessageType = ExtensionHeader(hSip, "P-Message-Type");
  }
  status = Qor_ImPagerReadBodies(hSip, h);
  if (Qor_IsSuccess(status) && h->m_eKind != e_Qor_ImMessageKind_EndUserConfirmation) {
    Qor_StringDestroy(&h->m_hContentType);
    status = Qor_SipMessageGetHeaderValue(hSip, 0, e_Qor_SipHeader_ContentType, &h->m_hContentType);
  }
  return status;
}

// A media type without its parameters, in lower case (of hType, or of text when it is null).
std::string MediaType(T_Qor_HString hType, std::string text = "") {
  std::string type = hType != nullptr ? TextOf(hType) : text;
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type;
}

// A request made from a CPIM envelope (RFC 5438 §7) asks with the fields
// inside it; one that names no message cannot be answered and asks nothing.
T_Qor_Status TakeCpimRequest(T_Qor_ImMessage h, const T_Ims_CpimResult& cpim) {
  const T_Qor_UInt32 uiAsk = Qor_ImdnAskParse(cpim.hDisposition);
  if (uiAsk == 0 || cpim.hImdnMessageId == nullptr) return e_Qor_Status_Success;
  T_Qor_Status status = Qor_ImMessageRequestNotifications(h, uiAsk);
  if (Qor_IsSuccess(status))
    status = Qor_ImdnCreateReport(h, cpim.hImdnMessageId, h->m_hLocalContact, h->m_hRemoteContact);
  const T_Qor_ImPagerData* pData = QorImPagerDataOf(h);
  // The notification names the message's DateTime (RFC 5438 §7.2.1.1).
  if (Qor_IsSuccess(status) && pData != nullptr && cpim.hDateTime != nullptr)
    status = QorImKeepText(&pData->m_pImdnReport->m_pMessageRef->m_hDateTime, cpim.hDateTime);
  return status;
}

// The request's first body, byte for byte (empty when it has none).
std::string FirstBodyBytes(T_Qor_HSipMessage hSip) {
  T_Qor_UInt16 length = 0;
  if (Qor_IsFailure(Qor_SipMessageGetBodyLength(hSip, 0, &length))) return std::string();
  std::string bytes(length, '\0');
  if (length > 0 && Qor_IsFailure(Qor_SipMessageCopyBodyData(hSip, 0, length, &bytes[0], &length)))
    return std::string();
  bytes.resize(length);
  return bytes;
}

// What an envelope wraps as the part's content: a text in whatever charset
// it declares (46 for one we cannot read), anything else as it is.
T_Qor_Status InnerContent(const T_Ims_CpimResult& cpim, T_Qor_HString* phContent) {
  const std::string type = TextOf(cpim.hContentType);
  std::string text(cpim.pBody != nullptr ? reinterpret_cast<const char*>(cpim.pBody) : "",
                   cpim.pBody != nullptr ? cpim.uiBodyLength : 0);
  if (MediaType(cpim.hContentType) == "text/plain") {
    const T_Qor_Status status = Qor_ImTextToUtf8(type, text.data(), static_cast<T_Qor_UInt32>(text.size()), &text);
    if (Qor_IsFailure(status)) return status;
  }
  return Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()), phContent);
}

// One body in a CPIM envelope: the message is what it wraps, a notification
// when that is an IMDN document. The envelope is read from the request's
// bytes, its text in the charset its inner type declares. The sender stays
// whom the network vouches for, whatever the envelope's From says.
T_Qor_Status UnwrapCpim(T_Qor_HSipMessage hSip, T_Qor_ImMessage h) {
  T_Qor_ImPagerData* pData = QorImPagerDataOf(h);
  T_Qor_UInt32 count = 0;
  if (pData != nullptr && pData->m_hParts != nullptr) Qor_VectorGetSize(pData->m_hParts, &count);
  T_Qor_VectorItem item = nullptr;
  if (count != 1 || Qor_IsFailure(Qor_VectorGetItemAt(pData->m_hParts, 0, &item))) return e_Qor_Status_Success;
  auto* pPart = static_cast<T_Qor_ImPart*>(item);
  if (MediaType(pPart->m_hContentType) != "message/cpim") return e_Qor_Status_Success;
  const std::string bytes = FirstBodyBytes(hSip);
  T_Ims_CpimResult cpim{};
  T_Qor_Status status = Ims_CpimParse(bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()), &cpim);
  T_Qor_HString hBody = nullptr;
  if (Qor_IsSuccess(status)) status = InnerContent(cpim, &hBody);
  if (Qor_IsSuccess(status)) status = QorImKeepText(&pPart->m_hContentType, cpim.hContentType);
  if (Qor_IsSuccess(status)) status = QorImKeepText(&pPart->m_hContent, hBody);
  if (Qor_IsSuccess(status)) status = QorImKeepText(&h->m_hContentType, cpim.hContentType);
  if (Qor_IsSuccess(status) && cpim.hImdnMessageId != nullptr)
    status = QorImKeepText(&h->m_hImdnMessageId, cpim.hImdnMessageId);
  // The classification made it a notification, or a person's message (CpimKindOf).
  if (Qor_IsSuccess(status) && h->m_eKind == e_Qor_ImMessageKind_ImdnReport) {
    status = Qor_ImdnParseXml(h, cpim.pBody != nullptr ? cpim.pBody : reinterpret_cast<const T_Qor_UInt8*>(""),
                              static_cast<T_Qor_UInt16>(std::min<T_Qor_UInt32>(cpim.uiBodyLength, 0xFFFF)));
    // A document we cannot read is no notification to pass on.
    if (Qor_IsSuccess(status) && pData->m_pImdnReport->m_pMessageRef->m_hMessageId == nullptr)
      status = e_Qor_Status_InvalidParameter;
  } else if (Qor_IsSuccess(status) && h->m_eKind == e_Qor_ImMessageKind_Pager) {
    status = TakeCpimRequest(h, cpim);
  }
  Qor_StringDestroy(&hBody);
  Ims_CpimResultClear(&cpim);
  return status;
}

// A person's message must hold something the application shows: a text.
// One that holds only what it cannot show (HTML, a type it does not know)
// is refused with 46, so that its sender hears so and may send text.
T_Qor_Status CheckShown(T_Qor_ImMessage h) {
  if (h->m_eKind != e_Qor_ImMessageKind_Pager && h->m_eKind != e_Qor_ImMessageKind_System)
    return e_Qor_Status_Success;
  const T_Qor_ImPagerData* pData = QorImPagerDataOf(h);
  T_Qor_UInt32 count = 0;
  if (pData != nullptr && pData->m_hParts != nullptr) Qor_VectorGetSize(pData->m_hParts, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    if (Qor_IsSuccess(Qor_VectorGetItemAt(pData->m_hParts, i, &item)) &&
        MediaType(static_cast<T_Qor_ImPart*>(item)->m_hContentType) == "text/plain")
      return e_Qor_Status_Success;
  }
  return count == 0 ? T_Qor_Status{e_Qor_Status_Success} : T_Qor_Status{e_Qor_Status_InvalidMediaType};
}

T_Qor_Status NewOfKind(T_Qor_Int32 kind, T_Qor_ImMessage* phMessage) {
  T_Qor_ImKindData hData = nullptr;
  T_Qor_Status status = e_Qor_Status_NotSupported;
  if (kind == e_Qor_ImMessageKind_Alert) {
    status = Qor_ImAlertMessageCreate(&hData);
  } else if (kind != e_Qor_ImMessageKind_GroupAd && kind != e_Qor_ImMessageKind_Sms) {
    status = Qor_ImPagerMessageCreate(&hData);
  }
  if (Qor_IsSuccess(status)) status = Qor_ImKindDataGetMessage(hData, phMessage);
  if (Qor_IsSuccess(status)) (*phMessage)->m_eKind = kind;
  return status;
}

T_Qor_Status MarkReceivedNow(T_Qor_ImMessage h) {
  T_Qor_Status status = Qor_ImMessageMarkReceived(h);
  if (Qor_IsSuccess(status) && h->m_hReceiveTime == nullptr)
    status = Qor_DatetimeCreate(&h->m_hReceiveTime);
  if (Qor_IsSuccess(status)) status = Qor_DatetimeGetLocalTime(h->m_hReceiveTime);
  return status;
}

T_Qor_Status Build(T_Qor_HSipMessage hSip, T_Qor_ImMessage h) {
  T_Qor_Status status = e_Qor_Status_Success;
  // In a CPIM envelope the request and the notification's id are the
  // envelope's (UnwrapCpim), not SIP headers.
  const bool bCpim = MediaType(nullptr, HeaderText(hSip, e_Qor_SipHeader_ContentType)) == "message/cpim";
  if (!bCpim) h->m_hImdnMessageId = ExtensionHeader(hSip, "imdn.Message-ID");
  if (h->m_eKind == e_Qor_ImMessageKind_Pager && !bCpim) status = ReadDispositionRequest(hSip, h);
  if (Qor_IsSuccess(status) && !bCpim &&
      (h->m_eKind == e_Qor_ImMessageKind_ImdnReport ||
       (h->m_eKind == e_Qor_ImMessageKind_Pager && h->m_bImdnRequested)))
    status = ReadImdnHeaders(hSip, h);
  if (Qor_IsSuccess(status)) status = MarkReceivedNow(h);
  if (Qor_IsSuccess(status)) status = ReadParties(hSip, h);
  if (Qor_IsSuccess(status)) status = ReadBodies(hSip, h);
  if (Qor_IsSuccess(status)) status = UnwrapCpim(hSip, h);
  if (Qor_IsSuccess(status)) status = CheckShown(h);
  return status;
}

}  // namespace

T_Qor_Status Qor_ImFeatureTagFind(T_Qor_HString hText, const char* pszTag, T_Qor_Bool* pbFound) {
  if (pbFound != nullptr) *pbFound = 0;
  if (hText == nullptr) return QOR_CATCH(kImModule, fnTag, e_Qor_Status_InvalidHandle);
  if (pszTag == nullptr || pbFound == nullptr)
    return QOR_FAIL(kImModule, fnTag, e_Qor_Status_NullPointer);
  *pbFound = HasTag(TextOf(hText), pszTag) ? 1 : 0;
  return e_Qor_Status_Success;
}

namespace {

// A person's message in a CPIM envelope is one whatever the feature tags
// say (a standard client sends none), and a notification when the envelope
// holds an IMDN document (RFC 5438 §7); what is no envelope stays as the
// tags made it, and its construction refuses it.
T_Qor_Int32 CpimKindOf(T_Qor_HSipMessage hSip, T_Qor_Int32 kind) {
  if ((kind != e_Qor_ImMessageKind_Pager && kind != e_Qor_ImMessageKind_System) ||
      MediaType(nullptr, HeaderText(hSip, e_Qor_SipHeader_ContentType)) != "message/cpim")
    return kind;
  const std::string bytes = FirstBodyBytes(hSip);
  T_Ims_CpimResult cpim{};
  if (Qor_IsSuccess(Ims_CpimParse(bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()), &cpim)))
    kind = MediaType(cpim.hContentType) == kQorImdnContentType ? e_Qor_ImMessageKind_ImdnReport
                                                               : e_Qor_ImMessageKind_Pager;
  Ims_CpimResultClear(&cpim);
  return kind;
}

}  // namespace

T_Qor_Status Qor_ImMessageClassify(T_Qor_HSipMessage hSipMessage, T_Qor_Int32* piClass) {
  if (hSipMessage == nullptr) return QOR_CATCH(kImModule, fnClassify, e_Qor_Status_InvalidHandle);
  if (piClass == nullptr) return QOR_FAIL(kImModule, fnClassify, e_Qor_Status_NullPointer);
  T_Qor_UInt8 count = 0;
  QOR_IM_TRY(Qor_SipMessageHasHeader(hSipMessage, e_Qor_SipHeader_AcceptContact, &count),
             fnClassify);
  *piClass = e_Qor_ImMessageKind_System;
  for (T_Qor_UInt8 i = 0; i < count; ++i) {
    T_Qor_HString hValue = nullptr;
    QOR_IM_TRY(Qor_SipMessageGetHeaderValue(hSipMessage, i, e_Qor_SipHeader_AcceptContact, &hValue),
               fnClassify);
    const std::string value = TextOf(hValue);
    Qor_StringDestroy(&hValue);
    const Tag* pFound = nullptr;
    for (const Tag& tag : kTags)
      if (pFound == nullptr && HasTag(value, tag.text)) pFound = &tag;
    if (pFound == nullptr) return QOR_FAIL(kImModule, fnClassify, e_Qor_Status_NotSupported);
    *piClass = pFound->kind;
    if (pFound->kind == e_Qor_ImMessageKind_Pager &&
        HeaderText(hSipMessage, e_Qor_SipHeader_ContentType).find("message/imdn+xml") !=
            std::string::npos)
      *piClass = e_Qor_ImMessageKind_ImdnReport;
  }
  *piClass = CpimKindOf(hSipMessage, *piClass);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageCreateReceived(T_Qor_Contact hRemote, T_Qor_Contact hLocal,
                                         T_Qor_HString hContentType, const T_Qor_UInt8* pData,
                                         T_Qor_UInt32 uiLength, T_Qor_ImMessage* phMessage) {
  if (phMessage == nullptr || hContentType == nullptr || (pData == nullptr && uiLength != 0))
    return QOR_CATCH(kImModule, fnCreate, e_Qor_Status_NullPointer);
  *phMessage = nullptr;
  if (hRemote == nullptr || hLocal == nullptr)
    return QOR_CATCH(kImModule, fnCreate, e_Qor_Status_InvalidHandle);
  T_Qor_Mutex hMutex = nullptr;
  QOR_IM_TRY(QorImMutex(&hMutex), fnCreate);
  Qor_MutexGuard guard(hMutex);
  T_Qor_ImMessage h = nullptr;
  QOR_IM_TRY(NewOfKind(e_Qor_ImMessageKind_Pager, &h), fnCreate);
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_HString hContent = nullptr;
  T_Qor_Status status = MarkReceivedNow(h);
  if (Qor_IsSuccess(status)) status = QorImContacts(&hContacts);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderDuplicateContact(hContacts, hRemote, &h->m_hRemoteContact);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderDuplicateContact(hContacts, hLocal, &h->m_hLocalContact);
  h->m_bChanged = 1;
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hContentType, &h->m_hContentType);
  // A text in the charset it declares; nothing past the bytes received.
  std::string text(pData != nullptr ? reinterpret_cast<const char*>(pData) : "", uiLength);
  if (Qor_IsSuccess(status) && MediaType(hContentType) == "text/plain")
    status = Qor_ImTextToUtf8(TextOf(hContentType), pData, uiLength, &text);
  if (Qor_IsSuccess(status))
    status = Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()), &hContent);
  if (Qor_IsSuccess(status)) status = Qor_ImPagerAddPart(h->m_pKindData, hContentType, hContent);
  Qor_StringDestroy(&hContent);
  if (Qor_IsFailure(status)) {
    Qor_ImMessageDestroy(&h);
    return QOR_FAIL(kImModule, fnCreate, status);
  }
  *phMessage = h;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageCreateFromRequest(T_Qor_HSipMessage hSipMessage,
                                            T_Qor_ImMessage* phMessage) {
  if (hSipMessage == nullptr) return QOR_CATCH(kImModule, fnCreate, e_Qor_Status_InvalidHandle);
  if (phMessage == nullptr) return QOR_FAIL(kImModule, fnCreate, e_Qor_Status_NullPointer);
  *phMessage = nullptr;
  T_Qor_Mutex hMutex = nullptr;
  QOR_IM_TRY(QorImMutex(&hMutex), fnCreate);
  Qor_MutexGuard guard(hMutex);
  T_Qor_Int32 kind = e_Qor_ImMessageKind_System;
  QOR_IM_TRY(Qor_ImMessageClassify(hSipMessage, &kind), fnCreate);
  T_Qor_ImMessage hMessage = nullptr;
  QOR_IM_TRY(NewOfKind(kind, &hMessage), fnCreate);
  const T_Qor_Status status = Build(hSipMessage, hMessage);
  if (Qor_IsFailure(status)) {
    Qor_ImMessageDestroy(&hMessage);
    return QOR_FAIL(kImModule, fnCreate, status);
  }
  *phMessage = hMessage;
  return e_Qor_Status_Success;
}
