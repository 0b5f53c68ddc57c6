// Decorations every outgoing message of the system carries, the texts the
// adapter builds from its settings, and small SIP text utilities.
#include <cstring>
#include <string>

#include "qor_configuration.h"
#include "qor_line.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"
#include "qor_socket.h"

namespace {

constexpr T_Qor_UInt16 kFn = e_Qor_SipAdapterFn_Decorate;

// A null handle gives an empty text, which the callers here read as "not set". The status of the
// conversion is not passed on.
std::string Utf8Of(T_Qor_HString hText) {
  std::string text;
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, &text);
  return text;
}

// The comparison is exact: "yes" in small letters, an empty text and a null handle all count as
// no.
bool IsYes(T_Qor_HString hText) { return Utf8Of(hText) == "YES"; }

// The IPv6 literal in brackets, its zone dropped; any other host as it is.
std::string UriHost(const std::string& host) {
  T_Qor_UInt32 uiFamily = 0;
  // The zone is cut before the family is asked and does not come back: "fe80::1%eth0" is tested as
  // "fe80::1" and returned as "[fe80::1]". A name or an IPv4 address takes the early return
  // unchanged, as does an empty host.
  const std::string address = host.substr(0, host.find('%'));
  if (host.empty() || Qor_IsFailure(Qor_SocketGetFamilyOfAscii(address.c_str(), &uiFamily)) ||
      uiFamily != e_Qor_SocketFamily_Ipv6)
    return host;
  return "[" + address + "]";
}

bool IsRequest(const x_IFX_SIP_Message* pMsg) {
  return IFX_SIP_MsgGetKind(pMsg) == IFX_SIP_MSG_REQUEST;
}

// The top Via of a request, for a parameter to be added.
T_Qor_Status TopVia(x_IFX_SIP_Message* pMsg, x_IFX_SIP_Header* pHeader) {
  // Headers are counted from 1, so this is the topmost Via, the one this system wrote on its own
  // request.
  return IFX_SIP_GetHeader(pMsg, IFX_SIP_HDR_VIA, 1, pHeader) == 0 ? e_Qor_Status_Success
                                                                   : e_Qor_Status_UnknownFailure;
}

T_Qor_Status Fail(T_Qor_Status status) { return QOR_SIPA_FAIL(kFn, status); }

// A host name or IPv4 address (letters, digits, '-', '.'), or an IPv6
// reference in brackets; escapes and anything else are no host.
bool IsHostText(const std::string& host) {
  // The length test keeps "[]" from passing as an IPv6 reference; it is then checked as a name and
  // refused for its brackets. "[::1]" is checked as "::1". Only the characters are judged, not
  // whether the address is well formed.
  const bool bIpv6 = host.size() > 2 && host.front() == '[' && host.back() == ']';
  const std::string inner = bIpv6 ? host.substr(1, host.size() - 2) : host;
  const char* const pAllowed =
      bIpv6 ? "0123456789abcdefABCDEF:."
            : "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
  return !inner.empty() && inner.find_first_not_of(pAllowed) == std::string::npos;
}

// P-Access-Network-Info: the access type's prefix, then the cell
// information's parameter name.
const char* const kAccessTypes[] = {
    nullptr,          "IEEE-802.11; ",   "IEEE-802.11a; ",   "IEEE-802.11b; ",
    "IEEE-802.11g; ", "3GPP-GERAN; ",    "3GPP-UTRAN-FDD; ", "3GPP-UTRAN-TDD; ",
    "3GPP2-1X; ",     "3GPP2-1X-HRPD; ", "3GPP-CDMA2000; "};
// Entry 0 is null in this table and in the one above; Qor_SipAdapterAccessInfoText refuses index 0
// before it builds a string from an entry.
const char* const kInfoKinds[] = {
    nullptr, "cgi-3gpp=", "utran-cell-id-3gpp=", "ci-3gpp2=", "extension-access-info="};

}  // namespace

T_Qor_Status Qor_SipAdapterGetAuthType(T_Qor_HSipAdapter hSipAdapter, T_Qor_Int32* piAuthType) {
  if (hSipAdapter == nullptr || piAuthType == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLock(hSipAdapter);
  *piAuthType = hSipAdapter->settings.iAuthType;
  return Qor_SipAdapterUnlock(hSipAdapter);
}

// Changes the setting alone. An authentication context that Qor_SipAdapterCreateAuthContext has
// already made took its type at that moment and is not made again here.
T_Qor_Status Qor_SipAdapterSetAuthType(T_Qor_HSipAdapter hSipAdapter, T_Qor_Int32 iAuthType) {
  if (hSipAdapter == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLock(hSipAdapter);
  hSipAdapter->settings.iAuthType = iAuthType;
  return Qor_SipAdapterUnlock(hSipAdapter);
}

// The scale is a percentage of the 500 ms SIP timer T1: when the stack is configured, 100 gives
// 500 and 200 gives 1000.
T_Qor_Status Qor_SipAdapterGetTimeoutScale(T_Qor_HSipAdapter hSipAdapter, T_Qor_Int32* piScale) {
  if (hSipAdapter == nullptr || piScale == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLock(hSipAdapter);
  *piScale = hSipAdapter->settings.iTimeoutScale;
  return Qor_SipAdapterUnlock(hSipAdapter);
}

// Puts together the host, the port and the compression mark. Qor_SipAdapterTakeBoundPort replaces
// the port text with the port really bound, so a Contact built before that call has to be built
// again to name it. Host "::1" with port 5062 and no compression gives sip:[::1]:5062 in angle
// brackets.
T_Qor_Status Qor_SipAdapterBuildContactText(T_Qor_HSipAdapter hSipAdapter) {
  if (hSipAdapter == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  T_Qor_SipAdapterSettings& s = hSipAdapter->settings;
  const std::string host = Utf8Of(s.hContactHost);
  // Without a host there is nothing to name; the call succeeds and an earlier Contact text stays
  // as it was.
  if (host.empty()) return e_Qor_Status_Success;
  const std::string contact = "<sip:" + UriHost(host) + ":" + Utf8Of(s.hContactPort) +
                              (s.bSigComp ? ";comp=sigcomp" : "") + ">";
  // The old text is released before its handle is filled again, otherwise it would leak on each
  // rebuild.
  Qor_StringDestroy(&s.hContact);
  T_Qor_Status status = Qor_StringCreateFromUtf8(contact.c_str(), &s.hContact);
  return Qor_IsSuccess(status) ? status : Fail(status);
}

// Sends a request through the line's proxy by adding a Route for it, and behind that the route the
// registrar gave. Qor_SipAdapterDecorateRequest calls this only when the settings say the proxy
// routes loosely.
T_Qor_Status Qor_SipAdapterAddRoute(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_Message* pStackMessage,
                                    T_Qor_UInt8 ucLineIndex) {
  if (hSipAdapter == nullptr || pStackMessage == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  if (!IsRequest(pStackMessage)) return e_Qor_Status_Success;
  // A REGISTER goes without a Route from here, and a request that already has one keeps it. That
  // also makes a second pass over the same message harmless: no route is added twice.
  if (IFX_SIP_MsgGetMethodNumber(pStackMessage) == IFX_SIP_REGISTER ||
      IFX_SIP_HeaderCount(pStackMessage, IFX_SIP_HDR_ROUTE) > 0)
    return e_Qor_Status_Success;
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_HString hProxy = nullptr;
  T_Qor_UInt16 usPort = 0;
  Qor_ServiceManagerGetHandle(&hManager);
  T_Qor_Status status = Qor_ServiceManagerGetLineProxyAddress(hManager, ucLineIndex, &hProxy);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineProxyPort(hManager, ucLineIndex, &usPort);
  const std::string proxy = Utf8Of(hProxy);
  // Released before the status is looked at, so the failure return does not leak it.
  Qor_StringDestroy(&hProxy);
  if (Qor_IsFailure(status)) return Fail(status);
  // Without a proxy the request goes where its own URI is located.
  if (proxy.empty()) return e_Qor_Status_Success;
  // Held only while the compression setting is read. The ";lr" marks the proxy as a loose router,
  // so the request URI keeps naming the real target; proxy "::1" and port 5060 give
  // sip:[::1]:5060;lr in angle brackets.
  Qor_SipAdapterLock(hSipAdapter);
  const std::string route = "<sip:" + UriHost(proxy) + ":" + std::to_string(usPort) + ";lr" +
                            (hSipAdapter->settings.bSigComp ? ";comp=sigcomp" : "") + ">";
  Qor_SipAdapterUnlock(hSipAdapter);
  x_IFX_SIP_Header xHeader{};
  if (IFX_SIP_AddHeader(pStackMessage, IFX_SIP_HDR_ROUTE, route.c_str(), &xHeader) != 0)
    return Fail(e_Qor_Status_UnknownFailure);
  // The registrar's Service-Route follows the outbound proxy (RFC 3608).
  T_Qor_HString hServiceRoute = nullptr;
  // The status is not needed: when no route is stored the text comes out empty and the proxy's
  // Route stands alone.
  Qor_SipAdapterGetServiceRoute(hSipAdapter, ucLineIndex, &hServiceRoute);
  const std::string serviceRoute = Utf8Of(hServiceRoute);
  Qor_StringDestroy(&hServiceRoute);
  if (!serviceRoute.empty() &&
      IFX_SIP_AddHeader(pStackMessage, IFX_SIP_HDR_ROUTE, serviceRoute.c_str(), &xHeader) != 0)
    return Fail(e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

// Joins the two table entries and the cell text: type 6, kind 2 and text "X" give "3GPP-UTRAN-FDD;
// utran-cell-id-3gpp=X".
T_Qor_Status Qor_SipAdapterAccessInfoText(T_Qor_UInt32 uiAccessType, T_Qor_UInt32 uiInfoKind,
                                          const std::string& text, std::string* pValue) {
  // Both limits follow the tables, so a new entry is accepted without a change here. As they
  // stand, types 1 to 10 and kinds 1 to 4 are valid.
  constexpr T_Qor_UInt32 uiTypes = sizeof kAccessTypes / sizeof kAccessTypes[0];
  constexpr T_Qor_UInt32 uiKinds = sizeof kInfoKinds / sizeof kInfoKinds[0];
  if (pValue == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  if (uiAccessType == 0 || uiAccessType >= uiTypes || uiInfoKind == 0 || uiInfoKind >= uiKinds)
    return Fail(e_Qor_Status_IllegalArgument);
  *pValue = std::string(kAccessTypes[uiAccessType]) + kInfoKinds[uiInfoKind] + text;
  return e_Qor_Status_Success;
}

// The header goes only over a channel an agreement protects; an access
// network that names no cell (every host interface) gives no header rather
// than keeping the request off the wire.
T_Qor_Status Qor_SipAdapterAddAccessNetworkInfo(T_Qor_HSipAdapter hSipAdapter,
                                                x_IFX_SIP_Message* pStackMessage) {
  if (hSipAdapter == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  if (pStackMessage == nullptr) return Fail(e_Qor_Status_UnknownFailure);
  const T_Qor_SipAuthAkaHooks& hooks = Qor_SipAdapterNeighboursOf().xAuthHooks;
  // Either the hook is not installed or it knows of no agreement; both mean an unprotected
  // channel, and the request goes on without the header.
  if (hooks.fnGetSecurityAgreement == nullptr ||
      hooks.fnGetSecurityAgreement(hooks.pOwner) == nullptr)
    return e_Qor_Status_Success;
  T_Qor_UInt32 uiType = 0, uiKind = 0;
  T_Qor_HString hText = nullptr;
  T_Qor_Status status =
      Qor_LinkComponentGetAccessNetworkInfo(hSipAdapter->linkWait.hLink, &uiType, &uiKind, &hText);
  const std::string text = Utf8Of(hText);
  Qor_StringDestroy(&hText);
  // A link that cannot answer is treated like one that names no cell.
  if (Qor_IsFailure(status) || text.empty()) return e_Qor_Status_Success;
  std::string value;
  // From here on failures do count: a cell text whose type or kind lies outside the tables comes
  // back as an error, and Qor_SipAdapterDecorateRequest then stops decorating.
  status = Qor_SipAdapterAccessInfoText(uiType, uiKind, text, &value);
  x_IFX_SIP_Header xHeader{};
  if (Qor_IsSuccess(status) &&
      IFX_SIP_AddHeaderByName(pStackMessage, "P-Access-Network-Info", value.c_str(), &xHeader) != 0)
    status = Fail(e_Qor_Status_UnknownFailure);
  return status;
}

// PoC and IM clients name themselves on REGISTER.
T_Qor_Status Qor_SipAdapterAddUserAgent(T_Qor_HSipAdapter hSipAdapter,
                                        x_IFX_SIP_Message* pStackMessage) {
  if (hSipAdapter == nullptr || pStackMessage == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  if (!IsRequest(pStackMessage) || IFX_SIP_MsgGetMethodNumber(pStackMessage) != IFX_SIP_REGISTER)
    return e_Qor_Status_Success;
  const T_Qor_SipAdapterSettings& s = hSipAdapter->settings;
  // The switches combine in three ways. PoC alone gives its own name, both give "PoC-client/OMA1.0
  // IM-client/OMA1.0", and only IM alone reads the configured User-Agent and appends it.
  std::string value = IsYes(s.hPocSwitch) ? "PoC-client/OMA1.0" : "";
  if (IsYes(s.hImSwitch)) {
    if (!value.empty()) {
      value += " IM-client/OMA1.0";
    } else {
      T_Qor_HString hAgent = nullptr;
      T_Qor_Status status = Qor_SipAdapterReadParam(e_Qor_Configuration_UserAgent, &hAgent);
      value = "IM-client/OMA1.0" + Utf8Of(hAgent);
      Qor_StringDestroy(&hAgent);
      // An unset User-Agent is no reason to send no REGISTER at all.
      if (Qor_IsFailure(status) && Qor_StatusCode(status) != e_Qor_Status_NotFound)
        return Fail(status);
    }
  }
  // With neither switch on, no User-Agent is added here.
  if (value.empty()) return e_Qor_Status_Success;
  x_IFX_SIP_Header xHeader{};
  return IFX_SIP_AddHeaderByName(pStackMessage, "User-Agent", value.c_str(), &xHeader) == 0
             ? T_Qor_Status{e_Qor_Status_Success}
             : Fail(e_Qor_Status_UnknownFailure);
}

// Marks the top Via so that the answer may come back compressed; nothing is done for a response or
// when compression is off.
T_Qor_Status Qor_SipAdapterAddViaCompression(T_Qor_HSipAdapter hSipAdapter,
                                             x_IFX_SIP_Message* pStackMessage) {
  if (hSipAdapter == nullptr || pStackMessage == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  if (!IsRequest(pStackMessage) || !hSipAdapter->settings.bSigComp) return e_Qor_Status_Success;
  x_IFX_SIP_Header xVia{};
  char acValue[64] = {};
  if (Qor_IsFailure(TopVia(pStackMessage, &xVia))) return Fail(e_Qor_Status_UnknownFailure);
  // Only the presence of the parameter matters. One that is already there is kept whatever its
  // value, so repeated decoration does not double it.
  if (IFX_SIP_HdrFindParam(&xVia, "comp", acValue, sizeof acValue) == 0)
    return e_Qor_Status_Success;
  return IFX_SIP_HdrAddParam(&xVia, "comp", "sigcomp") == 0 ? T_Qor_Status{e_Qor_Status_Success}
                                                            : Fail(e_Qor_Status_UnknownFailure);
}

// Behind a NAT the answer must come back to where the request left from (RFC 3581).
T_Qor_Status Qor_SipAdapterAddViaRport(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                                       x_IFX_SIP_Message* pStackMessage) {
  if (hSipAdapter == nullptr || pStackMessage == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  // A NAT type that cannot be read is reported as open by Qor_SipAdapterLineNatType, so in that
  // case no rport is added.
  if (!IsRequest(pStackMessage) || Qor_SipAdapterLineNatType(ucLineIndex) == kQorSipNatOpen)
    return e_Qor_Status_Success;
  x_IFX_SIP_Header xVia{};
  char acValue[16] = {};
  if (Qor_IsFailure(TopVia(pStackMessage, &xVia))) return Fail(e_Qor_Status_UnknownFailure);
  if (IFX_SIP_HdrFindParam(&xVia, "rport", acValue, sizeof acValue) == 0)
    return e_Qor_Status_Success;
  // The parameter is sent without a value: the server that receives the request fills in the port
  // it saw.
  return IFX_SIP_HdrAddParam(&xVia, "rport", nullptr) == 0 ? T_Qor_Status{e_Qor_Status_Success}
                                                           : Fail(e_Qor_Status_UnknownFailure);
}

// Gives other code the same bracket and zone rules the Contact and Route texts use.
T_Qor_Status Qor_SipFormatUriHost(T_Qor_HString* phText, T_Qor_HString hHost) {
  if (phText == nullptr || hHost == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  return Qor_StringCreateFromUtf8(UriHost(Utf8Of(hHost)).c_str(), phText);
}

// Counts bytes, without the closing NUL, so a buffer for a copy needs one more.
T_Qor_Status Qor_SipStringLength(const char* pText, T_Qor_UInt32* puiLength) {
  if (pText == nullptr || puiLength == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  *puiLength = static_cast<T_Qor_UInt32>(std::strlen(pText));
  return e_Qor_Status_Success;
}

// A null text counts as empty, and a position past the end appends. Inserting "b" into "ac" at 1
// gives "abc", which needs a capacity of 4 with its NUL.
T_Qor_Status Qor_SipStringInsert(const char* pText, const char* pInsert, T_Qor_UInt32 uiPosition,
                                 char* pBuffer, T_Qor_UInt32 uiCapacity) {
  if (pInsert == nullptr || pBuffer == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  const std::string text = pText != nullptr ? pText : "";
  const size_t uiAt = uiPosition < text.size() ? uiPosition : text.size();
  // Joined in a string of its own first, so the source text may lie in the very buffer that
  // receives the result.
  const std::string joined = text.substr(0, uiAt) + pInsert + text.substr(uiAt);
  // Checked before anything is written: a buffer that is too small keeps its old content.
  if (joined.size() + 1 > uiCapacity) return Fail(e_Qor_Status_InsufficientBuffer);
  std::memcpy(pBuffer, joined.c_str(), joined.size() + 1);
  return e_Qor_Status_Success;
}

// Compares byte by byte, so letter case counts, even for parts of SIP that ignore it.
T_Qor_Status Qor_SipStringEqual(const char* pText, const char* pOther, T_Qor_Bool* pbEqual) {
  if (pText == nullptr || pOther == nullptr || pbEqual == nullptr)
    return Fail(e_Qor_Status_InvalidHandle);
  *pbEqual = std::strcmp(pText, pOther) == 0 ? 1 : 0;
  return e_Qor_Status_Success;
}

// Reads the first Route, the next hop of the request. The port is passed on as the address gives
// it, with no default put in, unlike in Qor_SipMessageGetViaSentBy.
T_Qor_Status Qor_SipMessageGetRouteHostPort(T_Qor_HSipAdapter,
                                            const x_IFX_SIP_Message* pStackMessage,
                                            T_Qor_HString* phHost, T_Qor_UInt16* pusPort) {
  if (pStackMessage == nullptr || phHost == nullptr || pusPort == nullptr)
    return Fail(e_Qor_Status_InvalidHandle);
  x_IFX_SIP_Header xRoute{};
  x_IFX_SIP_Address* pAddress = nullptr;
  // A message without a Route is an ordinary outcome, so the status is returned without a failure
  // report.
  if (IFX_SIP_GetHeader(pStackMessage, IFX_SIP_HDR_ROUTE, 1, &xRoute) != 0)
    return e_Qor_Status_NotFound;
  if (IFX_SIP_HdrGetAddress(&xRoute, &pAddress) != 0) return Fail(e_Qor_Status_UnknownFailure);
  const char* pHost = IFX_SIP_AddressHost(pAddress);
  // The status is kept rather than returned at once, because the address must be released on both
  // paths. The host text is read from that address, so it has to be copied before the release.
  T_Qor_Status status = pHost == nullptr || !IsHostText(pHost)
                            ? Fail(e_Qor_Status_UnknownFailure)
                            : Qor_StringCreateFromUtf8(pHost, phHost);
  *pusPort = IFX_SIP_AddressPort(pAddress);
  IFX_SIP_AddressRelease(&pAddress);
  return status;
}

T_Qor_Status Qor_SipMessageGetViaSentBy(T_Qor_HSipAdapter, const x_IFX_SIP_Message* pStackMessage,
                                        T_Qor_HString* phHost, T_Qor_UInt16* pusPort) {
  if (pStackMessage == nullptr || phHost == nullptr || pusPort == nullptr)
    return Fail(e_Qor_Status_InvalidHandle);
  x_IFX_SIP_Header xVia{};
  x_IFX_SIP_Via via{};
  if (IFX_SIP_GetHeader(pStackMessage, IFX_SIP_HDR_VIA, 1, &xVia) != 0)
    return e_Qor_Status_NotFound;
  // A sent-by without a port reads as 0 and stands for the SIP default, 5060. The port is set
  // before the host text is made, so it is filled even if that step fails.
  if (IFX_SIP_HdrGetVia(&xVia, &via) != 0) return Fail(e_Qor_Status_UnknownFailure);
  *pusPort = via.usPort != 0 ? via.usPort : 5060;
  return Qor_StringCreateFromUtf8(via.acHost, phHost);
}

// Leaves exactly one header of this kind, however many there were before; with none present it
// simply adds one.
T_Qor_Status Qor_SipMessageReplaceHeader(x_IFX_SIP_Message* pStackMessage, int32_t iId,
                                         const char* pcValue) {
  if (pStackMessage == nullptr || pcValue == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  x_IFX_SIP_Header xHeader{};
  // Each removal moves the next header up to position 1, so the index stays fixed. A failed
  // removal has to end the loop, since the same header would be found again without end.
  while (IFX_SIP_GetHeader(pStackMessage, iId, 1, &xHeader) == 0)
    if (IFX_SIP_RemoveHeader(pStackMessage, &xHeader) != 0)
      return Fail(e_Qor_Status_UnknownFailure);
  // The old headers are gone by now, so a failure here leaves the message with none of this kind.
  if (IFX_SIP_AddHeader(pStackMessage, iId, pcValue, &xHeader) != 0)
    return Fail(e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}
