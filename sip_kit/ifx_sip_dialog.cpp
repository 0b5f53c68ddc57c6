// SIP dialogs: state from the opening request and its answer, requests built
// inside the dialog, received requests ordered by CSeq, and the set that
// finds a dialog again for a received message.
#include "ifx_sip_dialog.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ifx_sip_message_private.h"

// NewDialog makes it and enters it in pSet, which owns it until IFX_SIP_DialogDestroy or the end
// of the set. Local and remote are seen from this side: local is From in requests we send and To
// in requests we receive.
struct IFX_SIP_Dialog {
  IFX_SIP_DialogSet* pSet;
  x_IFX_SIP_DialogId uiId;
  void* pAppData;
  bool bUac;  // this side sent the opening request
  // Chosen at creation and cleared by IFX_SIP_DialogConfirm; nothing sets it again.
  bool bEarly;
  std::string sCallId, sLocalTag, sRemoteTag;
  std::string sLocalUri, sRemoteUri;  // From and To values without tags
  std::string sRemoteTarget;
  // In the order our own requests visit them, so AddTarget can copy them as they stand.
  std::vector<std::string> routes;
  // The last number used for a request of ours. It stays 0 on the receiving side until its first
  // request, which then gets 1.
  uint32_t uiLocalCSeq;
  uint32_t uiRemoteCSeq;  // 0 while none came
};

// Owns its dialogs. Ids go up from 1, so the map's order is the order of creation, and 0 is free
// to mean no dialog.
struct IFX_SIP_DialogSet {
  std::map<x_IFX_SIP_DialogId, IFX_SIP_Dialog*> dialogs;
  x_IFX_SIP_DialogId uiNextId;
};

namespace {

// A missing header and one that does not read both give "", and callers treat the two alike.
// Occurrences count from 1.
std::string HeaderValue(const x_IFX_SIP_Message* pMsg, int32_t iId, uint32_t uiOccurrence = 1) {
  x_IFX_SIP_Header xHeader{};
  std::string sText;
  if (IFX_SIP_GetHeader(pMsg, iId, uiOccurrence, &xHeader) != 0 ||
      !ifx_sip::HeaderTextOf(&xHeader, &sText))
    return std::string();
  return sText;
}

// "<sip:a>;tag=x1" gives "x1"; a value without a tag gives "", which IFX_SIP_Dialog keeps as a tag
// not known.
std::string TagOf(const x_IFX_SIP_Message* pMsg, int32_t iId) {
  const std::string sValue = HeaderValue(pMsg, iId);  // the parts below point into it
  for (const ifx_sip::ValueParam& param : ifx_sip::SplitValue(sValue).params)
    if (ifx_sip::EqualNoCase(param.name, "tag")) return std::string(param.value);
  return std::string();
}

// The From or To value as the dialog keeps it: the address with its other
// parameters, without the tag.
std::string WithoutTag(const std::string& sValue) {
  ifx_sip::ValueParts parts = ifx_sip::SplitValue(sValue);
  std::vector<ifx_sip::ValueParam> kept;
  for (const ifx_sip::ValueParam& param : parts.params)
    if (!ifx_sip::EqualNoCase(param.name, "tag")) kept.push_back(param);
  return ifx_sip::JoinValue(parts.main, kept);
}

// The URI of the first Contact; "" when there is none or it does not read.
std::string ContactUri(const x_IFX_SIP_Message* pMsg) {
  x_IFX_SIP_Header xHeader{};
  x_IFX_SIP_Address* pAddr = nullptr;
  // One zero byte from the start, so the c_str() at the end gives "" when no address was read.
  std::string sUri(1, '\0');
  if (IFX_SIP_GetHeader(pMsg, IFX_SIP_HDR_CONTACT, 1, &xHeader) == 0 &&
      IFX_SIP_HdrGetAddress(&xHeader, &pAddr) == 0) {
    // At least one byte, because the failure path below writes sUri[0].
    sUri.resize(std::max<uint32_t>(IFX_SIP_AddressUriSize(pAddr), 1));
    if (IFX_SIP_AddressUri(pAddr, &sUri[0], static_cast<uint32_t>(sUri.size())) != 0) sUri[0] = '\0';
  }
  IFX_SIP_AddressRelease(&pAddr);
  // Copying through c_str() ends the string at its terminator, so the buffer's zero byte does not
  // become part of the URI.
  return std::string(sUri.c_str());
}

// Record-Route elements in message order.
std::vector<std::string> RecordRoutes(const x_IFX_SIP_Message* pMsg) {
  std::vector<std::string> routes;
  for (uint32_t n = 1; n <= IFX_SIP_HeaderCount(pMsg, IFX_SIP_HDR_RECORD_ROUTE); ++n) {
    std::string sValue = HeaderValue(pMsg, IFX_SIP_HDR_RECORD_ROUTE, n);
    if (!sValue.empty()) routes.push_back(sValue);
  }
  return routes;
}

// Replaces the whole route set. Each proxy puts its Record-Route in front, so a request through p1
// and then p2 lists p2, p1. The receiver uses that order as it is; the sender reads the same list
// in the answer and must reverse it to p1, p2.
void TakeRouteSet(IFX_SIP_Dialog* pDialog, const x_IFX_SIP_Message* pMsg, bool bReverse) {
  std::vector<std::string> routes = RecordRoutes(pMsg);
  if (bReverse) std::reverse(routes.begin(), routes.end());
  pDialog->routes.swap(routes);
}

// A route without "lr" is a strict router of RFC 2543 (RFC 3261 12.2.1.1).
bool LooseRoute(const std::string& sRoute) {
  x_IFX_SIP_Address* pAddr = nullptr;
  std::string sMain(ifx_sip::SplitValue(sRoute).main);
  // A route that does not parse counts as strict.
  if (IFX_SIP_AddressParse(sMain.c_str(), &pAddr) != 0) return false;
  bool bLoose = false;
  const char* pcName = nullptr;
  const char* pcValue = nullptr;
  for (uint32_t n = 1; IFX_SIP_AddressUriParam(pAddr, n, &pcName, &pcValue) == 0; ++n)
    bLoose = bLoose || ifx_sip::EqualNoCase(pcName, "lr");
  IFX_SIP_AddressRelease(&pAddr);
  return bLoose;
}

// "<sip:p1>" has its brackets at 0 and 7, so the six characters between them, "sip:p1", are
// returned. A value without both brackets is returned whole.
std::string UriOfRoute(const std::string& sRoute) {
  std::string sMain(ifx_sip::SplitValue(sRoute).main);
  size_t uiOpen = sMain.find('<');
  size_t uiClose = sMain.find('>', uiOpen);
  return uiOpen != std::string::npos && uiClose != std::string::npos
             ? sMain.substr(uiOpen + 1, uiClose - uiOpen - 1)
             : sMain;
}

// Call-ID, From and To the dialog needs from the opening request.
bool ReadsAsDialog(const x_IFX_SIP_Message* pRequest) {
  // The To header must be there but needs no tag: an opening request does not have one yet.
  return !HeaderValue(pRequest, IFX_SIP_HDR_CALL_ID).empty() &&
         !HeaderValue(pRequest, IFX_SIP_HDR_FROM).empty() &&
         !HeaderValue(pRequest, IFX_SIP_HDR_TO).empty();
}

// Registers the dialog at once and has no way to undo it, so callers finish every check that can
// fail before they call it.
IFX_SIP_Dialog* NewDialog(IFX_SIP_DialogSet* pSet, const x_IFX_SIP_Message* pRequest,
                          void* pAppData) {
  // The parentheses zero the plain members. Creators rely on that for the flags and CSeq numbers
  // they do not set.
  IFX_SIP_Dialog* pDialog = new IFX_SIP_Dialog();
  pDialog->pSet = pSet;
  pDialog->uiId = pSet->uiNextId++;
  pDialog->pAppData = pAppData;
  pDialog->sCallId = HeaderValue(pRequest, IFX_SIP_HDR_CALL_ID);
  pSet->dialogs[pDialog->uiId] = pDialog;
  return pDialog;
}

bool Matches(const IFX_SIP_Dialog* pDialog, const std::string& sCallId, const std::string& sLocal,
             const std::string& sRemote) {
  // An early dialog of ours learns the remote tag from the answer; until then
  // a response with any tag may still become it.
  return pDialog->sCallId == sCallId && pDialog->sLocalTag == sLocal &&
         (pDialog->sRemoteTag == sRemote || pDialog->sRemoteTag.empty());
}

int AddHeader(x_IFX_SIP_Message* pMsg, int32_t iId, const std::string& sValue) {
  x_IFX_SIP_Header xHeader{};
  return IFX_SIP_AddHeader(pMsg, iId, sValue.c_str(), &xHeader);
}

// The reverse of WithoutTag. An empty tag adds nothing, so a peer that gave no tag does not get a
// bare ";tag=" back.
std::string Tagged(const std::string& sValue, const std::string& sTag) {
  return sTag.empty() ? sValue : sValue + ";tag=" + sTag;
}

// Request-URI and Route headers of RFC 3261 12.2.1.1.
int AddTarget(const IFX_SIP_Dialog* pDialog, x_IFX_SIP_Message* pRequest) {
  const std::vector<std::string>& routes = pDialog->routes;
  // With routes <sip:p1>, <sip:p2;lr> and target sip:b, p1 is strict: the Request-URI becomes
  // sip:p1 and the Route headers are <sip:p2;lr>, <sip:b>. Had p1 carried lr, the Request-URI
  // would be sip:b and both routes would go in unchanged.
  const bool bStrict = !routes.empty() && !LooseRoute(routes.front());
  const std::string sUri = bStrict ? UriOfRoute(routes.front()) : pDialog->sRemoteTarget;
  if (IFX_SIP_MsgSetRequestUri(pRequest, sUri.c_str()) != 0) return -1;
  // A strict first route already sits in the Request-URI, so copying starts after it.
  for (size_t n = bStrict ? 1 : 0; n < routes.size(); ++n)
    if (AddHeader(pRequest, IFX_SIP_HDR_ROUTE, routes[n]) != 0) return -1;
  // The remote target gave up its place in the Request-URI and travels as the last Route; without
  // it the request could not reach the peer.
  return bStrict ? AddHeader(pRequest, IFX_SIP_HDR_ROUTE, "<" + pDialog->sRemoteTarget + ">") : 0;
}

}  // namespace

int IFX_SIP_DialogSetCreate(IFX_SIP_DialogSet** ppSet) {
  if (ppSet == nullptr) return -1;
  *ppSet = new IFX_SIP_DialogSet();
  (*ppSet)->uiNextId = 1;
  return 0;
}

// Deletes the dialogs still in the set too, so pointers to them end here. What pAppData points to
// is left to the application.
void IFX_SIP_DialogSetDestroy(IFX_SIP_DialogSet** ppSet) {
  if (ppSet == nullptr || *ppSet == nullptr) return;
  // Deleted directly, because IFX_SIP_DialogDestroy would erase from the map while this loop walks
  // it.
  for (auto& entry : (*ppSet)->dialogs) delete entry.second;
  delete *ppSet;
  *ppSet = nullptr;
}

// Makes the sender's dialog from its request and a 101 to 299 answer. On failure *ppDialog is null
// and the set is unchanged.
int IFX_SIP_DialogCreateUac(IFX_SIP_DialogSet* pSet, const x_IFX_SIP_Message* pRequest,
                            const x_IFX_SIP_Message* pResponse, void* pAppData,
                            IFX_SIP_Dialog** ppDialog) {
  if (ppDialog == nullptr) return -1;
  *ppDialog = nullptr;
  if (pSet == nullptr || pRequest == nullptr || pResponse == nullptr || !ReadsAsDialog(pRequest))
    return -1;
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  const std::string sRemoteTag = TagOf(pResponse, IFX_SIP_HDR_TO);
  uint32_t uiCSeq = 0;
  uint8_t ucMethod = 0;
  // The answer must be to this request: same Call-ID and From tag.
  const bool bAnswers =
      HeaderValue(pResponse, IFX_SIP_HDR_CALL_ID) == HeaderValue(pRequest, IFX_SIP_HDR_CALL_ID) &&
      TagOf(pResponse, IFX_SIP_HDR_FROM) == TagOf(pRequest, IFX_SIP_HDR_FROM);
  // A 180 needs a To tag to open an early dialog, while a 200 is taken without one, as RFC 2543
  // peers may send none. A 100 never opens a dialog.
  if (!bAnswers || iCode <= 100 || iCode >= 300 || (iCode < 200 && sRemoteTag.empty()) ||
      IFX_SIP_GetCSeq(pRequest, &uiCSeq, &ucMethod) != 0)
    return -1;
  IFX_SIP_Dialog* pDialog = NewDialog(pSet, pRequest, pAppData);
  pDialog->bUac = true;
  pDialog->bEarly = iCode < 200;
  pDialog->sLocalTag = TagOf(pRequest, IFX_SIP_HDR_FROM);
  pDialog->sRemoteTag = sRemoteTag;
  pDialog->sLocalUri = WithoutTag(HeaderValue(pRequest, IFX_SIP_HDR_FROM));
  // Taken from the request; the tag the answer added to To is kept apart in sRemoteTag.
  pDialog->sRemoteUri = WithoutTag(HeaderValue(pRequest, IFX_SIP_HDR_TO));
  pDialog->sRemoteTarget = ContactUri(pResponse);
  if (pDialog->sRemoteTarget.empty()) {
    // Without a Contact the Request-URI is the only target left.
    char acUri[1024] = {};
    IFX_SIP_MsgGetRequestUri(pRequest, acUri, sizeof acUri);
    pDialog->sRemoteTarget = acUri;
  }
  // The next request built in the dialog gets this number plus one.
  pDialog->uiLocalCSeq = uiCSeq;
  TakeRouteSet(pDialog, pResponse, true);
  *ppDialog = pDialog;
  return 0;
}

// Makes the receiver's dialog, with From and To swapped against the sender's. Here a Contact is
// required: the Request-URI names this side, so it cannot stand in as the target.
int IFX_SIP_DialogCreateUas(IFX_SIP_DialogSet* pSet, const x_IFX_SIP_Message* pRequest,
                            const char* pcLocalTag, uint8_t bConfirmed, void* pAppData,
                            IFX_SIP_Dialog** ppDialog) {
  if (ppDialog == nullptr) return -1;
  *ppDialog = nullptr;
  uint32_t uiCSeq = 0;
  uint8_t ucMethod = 0;
  // Runs before the null checks below, hence its own test of pRequest.
  const std::string sTarget = pRequest != nullptr ? ContactUri(pRequest) : std::string();
  if (pSet == nullptr || pRequest == nullptr || pcLocalTag == nullptr || *pcLocalTag == '\0' ||
      !ReadsAsDialog(pRequest) || sTarget.empty() ||
      IFX_SIP_GetCSeq(pRequest, &uiCSeq, &ucMethod) != 0)
    return -1;
  IFX_SIP_Dialog* pDialog = NewDialog(pSet, pRequest, pAppData);
  pDialog->bEarly = bConfirmed == 0;
  pDialog->sLocalTag = pcLocalTag;
  pDialog->sRemoteTag = TagOf(pRequest, IFX_SIP_HDR_FROM);
  pDialog->sLocalUri = WithoutTag(HeaderValue(pRequest, IFX_SIP_HDR_TO));
  pDialog->sRemoteUri = WithoutTag(HeaderValue(pRequest, IFX_SIP_HDR_FROM));
  pDialog->sRemoteTarget = sTarget;
  // The opening request sets the floor: IFX_SIP_DialogAcceptRequest takes only higher numbers
  // after it.
  pDialog->uiRemoteCSeq = uiCSeq;
  TakeRouteSet(pDialog, pRequest, false);
  *ppDialog = pDialog;
  return 0;
}

// The set must still exist, since the dialog removes itself from it. The erase comes before the
// delete because it reads uiId from the dialog.
void IFX_SIP_DialogDestroy(IFX_SIP_Dialog** ppDialog) {
  if (ppDialog == nullptr || *ppDialog == nullptr) return;
  (*ppDialog)->pSet->dialogs.erase((*ppDialog)->uiId);
  delete *ppDialog;
  *ppDialog = nullptr;
}

// Takes a 2xx; other codes return -1 and leave the dialog as it was.
int IFX_SIP_DialogConfirm(IFX_SIP_Dialog* pDialog, const x_IFX_SIP_Message* pResponse) {
  if (pDialog == nullptr || pResponse == nullptr) return -1;
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  if (iCode < 200 || iCode >= 300) return -1;
  // The receiver's own 2xx changes nothing but the state.
  const bool bEarly = pDialog->bEarly;
  pDialog->bEarly = false;
  if (!pDialog->bUac) return 0;
  // The route set is taken again just once, when an early dialog becomes confirmed. A later 2xx,
  // such as the answer to a re-INVITE, moves the target but not the routes.
  if (bEarly) TakeRouteSet(pDialog, pResponse, true);
  return IFX_SIP_DialogRefreshTarget(pDialog, pResponse);
}

// A message without a readable Contact is no failure: the old target stays and 0 is returned.
int IFX_SIP_DialogRefreshTarget(IFX_SIP_Dialog* pDialog, const x_IFX_SIP_Message* pMsg) {
  if (pDialog == nullptr || pMsg == nullptr) return -1;
  std::string sTarget = ContactUri(pMsg);
  if (!sTarget.empty()) pDialog->sRemoteTarget = sTarget;
  return 0;
}

// Checks the order alone, not whether the request belongs to this dialog; IFX_SIP_DialogFind
// answers that first.
int IFX_SIP_DialogAcceptRequest(IFX_SIP_Dialog* pDialog, const x_IFX_SIP_Message* pRequest) {
  uint32_t uiCSeq = 0;
  uint8_t ucMethod = 0;
  if (pDialog == nullptr || pRequest == nullptr ||
      IFX_SIP_GetCSeq(pRequest, &uiCSeq, &ucMethod) != 0)
    return -1;
  // ACK and CANCEL repeat the number of their INVITE, so the check below would refuse them.
  if (ucMethod == IFX_SIP_ACK || ucMethod == IFX_SIP_CANCEL) return 0;
  // Gaps are fine, repeats and steps back are not: after 5, a 7 is taken, and then 6 or 7 is
  // refused. While the stored number is 0, the first request may carry any number.
  if (pDialog->uiRemoteCSeq != 0 && uiCSeq <= pDialog->uiRemoteCSeq) return -1;
  pDialog->uiRemoteCSeq = uiCSeq;
  return 0;
}

// The caller owns the message it gets and adds what is not set here, such as Via and Contact.
int IFX_SIP_DialogBuildRequest(IFX_SIP_Dialog* pDialog, const char* pcMethod, uint32_t uiCSeq,
                               x_IFX_SIP_Message** ppRequest) {
  if (ppRequest == nullptr) return -1;
  *ppRequest = nullptr;
  if (pDialog == nullptr || pcMethod == nullptr || !ifx_sip::IsToken(pcMethod)) return -1;
  x_IFX_SIP_Message* pRequest = nullptr;
  if (IFX_SIP_MsgAlloc(&pRequest) != 0) return -1;
  // With uiCSeq 0 the dialog counts on: after 4 the request gets 5. A number given by the caller
  // is used as it is, which lets an ACK repeat that of its INVITE.
  const uint32_t uiNumber = uiCSeq != 0 ? uiCSeq : pDialog->uiLocalCSeq + 1;
  bool ok =
      IFX_SIP_MsgSetMethod(pRequest, pcMethod) == 0 && AddTarget(pDialog, pRequest) == 0 &&
      AddHeader(pRequest, IFX_SIP_HDR_FROM, Tagged(pDialog->sLocalUri, pDialog->sLocalTag)) == 0 &&
      AddHeader(pRequest, IFX_SIP_HDR_TO, Tagged(pDialog->sRemoteUri, pDialog->sRemoteTag)) == 0 &&
      AddHeader(pRequest, IFX_SIP_HDR_CALL_ID, pDialog->sCallId) == 0 &&
      AddHeader(pRequest, IFX_SIP_HDR_CSEQ, std::to_string(uiNumber) + " " + pcMethod) == 0 &&
      AddHeader(pRequest, IFX_SIP_HDR_MAX_FORWARDS, "70") == 0;
  if (!ok) {
    IFX_SIP_MsgRelease(&pRequest);
    return -1;
  }
  // Stored only once the whole message is built, so a failed build uses up no number. A number
  // given by the caller does not move the count.
  if (uiCSeq == 0) pDialog->uiLocalCSeq = uiNumber;
  *ppRequest = pRequest;
  return 0;
}

// Meant for received messages: in a request from the peer our tag is in To, in an answer to us it
// is in From.
IFX_SIP_Dialog* IFX_SIP_DialogFind(IFX_SIP_DialogSet* pSet, const x_IFX_SIP_Message* pMsg) {
  if (pSet == nullptr || pMsg == nullptr) return nullptr;
  const bool bRequest = IFX_SIP_MsgGetKind(pMsg) == IFX_SIP_MSG_REQUEST;
  const std::string sCallId = HeaderValue(pMsg, IFX_SIP_HDR_CALL_ID);
  const std::string sToTag = TagOf(pMsg, IFX_SIP_HDR_TO);
  const std::string sFromTag = TagOf(pMsg, IFX_SIP_HDR_FROM);
  const std::string& sLocal = bRequest ? sToTag : sFromTag;
  const std::string& sRemote = bRequest ? sFromTag : sToTag;
  // Without a tag of ours, as in an opening request, the message belongs to no dialog yet.
  if (sCallId.empty() || sLocal.empty()) return nullptr;
  IFX_SIP_Dialog* pLoose = nullptr;
  for (auto& entry : pSet->dialogs) {
    IFX_SIP_Dialog* pDialog = entry.second;
    if (!Matches(pDialog, sCallId, sLocal, sRemote)) continue;
    // An exact remote tag wins at once, even over an older dialog whose remote tag is still empty.
    // Failing that, the oldest such dialog is returned.
    if (pDialog->sRemoteTag == sRemote) return pDialog;
    if (pLoose == nullptr) pLoose = pDialog;
  }
  return pLoose;
}

// An id can be kept after its dialog is destroyed, as the lookup then gives null where a stored
// pointer would dangle.
IFX_SIP_Dialog* IFX_SIP_DialogFindById(IFX_SIP_DialogSet* pSet, x_IFX_SIP_DialogId uiId) {
  if (pSet == nullptr) return nullptr;
  auto it = pSet->dialogs.find(uiId);
  return it == pSet->dialogs.end() ? nullptr : it->second;
}

x_IFX_SIP_DialogId IFX_SIP_DialogGetId(const IFX_SIP_Dialog* pDialog) {
  return pDialog != nullptr ? pDialog->uiId : 0;
}
void* IFX_SIP_DialogGetAppData(const IFX_SIP_Dialog* pDialog) {
  return pDialog != nullptr ? pDialog->pAppData : nullptr;
}
void IFX_SIP_DialogSetAppData(IFX_SIP_Dialog* pDialog, void* pAppData) {
  if (pDialog != nullptr) pDialog->pAppData = pAppData;
}
// Null gives 0 as well, so 0 alone does not prove a confirmed dialog.
uint8_t IFX_SIP_DialogIsEarly(const IFX_SIP_Dialog* pDialog) {
  return pDialog != nullptr && pDialog->bEarly ? 1 : 0;
}
// The text belongs to the dialog and ends with it, as with the other getters that return strings.
const char* IFX_SIP_DialogCallId(const IFX_SIP_Dialog* pDialog) {
  return pDialog != nullptr ? pDialog->sCallId.c_str() : nullptr;
}
const char* IFX_SIP_DialogLocalTag(const IFX_SIP_Dialog* pDialog) {
  return pDialog != nullptr ? pDialog->sLocalTag.c_str() : nullptr;
}
const char* IFX_SIP_DialogRemoteTag(const IFX_SIP_Dialog* pDialog) {
  return pDialog != nullptr ? pDialog->sRemoteTag.c_str() : nullptr;
}
// Copy the text to keep it: IFX_SIP_DialogRefreshTarget and IFX_SIP_DialogConfirm may replace it.
const char* IFX_SIP_DialogRemoteTarget(const IFX_SIP_Dialog* pDialog) {
  return pDialog != nullptr ? pDialog->sRemoteTarget.c_str() : nullptr;
}
uint32_t IFX_SIP_DialogRouteCount(const IFX_SIP_Dialog* pDialog) {
  return pDialog != nullptr ? static_cast<uint32_t>(pDialog->routes.size()) : 0;
}
// Indexes count from 0, unlike header occurrences, and one past the end gives null.
const char* IFX_SIP_DialogRoute(const IFX_SIP_Dialog* pDialog, uint32_t uiIndex) {
  return pDialog != nullptr && uiIndex < pDialog->routes.size() ? pDialog->routes[uiIndex].c_str()
                                                                : nullptr;
}
uint32_t IFX_SIP_DialogLocalCSeq(const IFX_SIP_Dialog* pDialog) {
  return pDialog != nullptr ? pDialog->uiLocalCSeq : 0;
}
// 0 stands for a null dialog and also for one that has not received a numbered request.
uint32_t IFX_SIP_DialogRemoteCSeq(const IFX_SIP_Dialog* pDialog) {
  return pDialog != nullptr ? pDialog->uiRemoteCSeq : 0;
}
