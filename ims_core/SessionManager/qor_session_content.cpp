// What a session writes into its messages (option tags, Allow, Privacy,
// identities, P-Forward-History, P-Early-Media, extra headers and bodies,
// the Warning of a refusal) and what it reads from received ones (option
// tags, early-media authorisation, Contact, asserted identity).
#include "qor_call_info_private.h"
#include "qor_line.h"
#include "qor_memory.h"
#include "qor_session_private.h"
#include "qor_session_text.h"
#include "qor_trace.h"

namespace {

// Builds the headers and bodies of outgoing messages from session state, and updates that state
// from received ones. The two directions meet in eMode: reading a request's option tags sets it,
// and decorating a message derives Supported, Require and Allow from it. Early media runs through
// eEarlyMedia in the same way, from Wanted to Requested when the INVITE is written and to
// Authorised when the peer's header permits it. Header texts are put together as std::string and
// turned into short-lived handles by small helpers. Final responses take their extra headers on
// the call's outgoing message just before it is sent.
enum : T_Qor_UInt16 { kFnDecorate = 30, kFnOptionTags = 31, kFnFinal = 32, kFnTimer = 33 };

// The two lists differ only in PRACK, which is left out in IETF mode, just as BuildOptionTags
// offers no "100rel" there.
constexpr const char* kAllowIetf = "INVITE,ACK,CANCEL,BYE,OPTIONS,REFER,NOTIFY,SUBSCRIBE,UPDATE";
constexpr const char* kAllow3gpp = "INVITE,ACK,CANCEL,BYE,PRACK,UPDATE,OPTIONS,REFER,NOTIFY,SUBSCRIBE";

T_Qor_Status SetHeader(T_Qor_HSipMessage hMessage, T_Qor_Int32 eHeader, const std::string& value) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(value.c_str(), &hValue);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageSetHeader(hMessage, eHeader, hValue);
  Qor_StringDestroy(&hValue);
  return status;
}

// Only the name's handle is made and released here; hValue stays with the caller.
T_Qor_Status AddHeader(T_Qor_HSipMessage hMessage, const char* pName, T_Qor_HString hValue) {
  T_Qor_HString hName = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(pName, &hName);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageAddHeader(hMessage, hName, hValue, 0);
  Qor_StringDestroy(&hName);
  return status;
}

T_Qor_Status AddHeaderText(T_Qor_HSipMessage hMessage, const char* pName, const std::string& value) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(value.c_str(), &hValue);
  if (Qor_IsSuccess(status)) status = AddHeader(hMessage, pName, hValue);
  Qor_StringDestroy(&hValue);
  return status;
}

// The comma goes in front of each tag but the first: "replaces", then "replaces,100rel".
void AppendTag(std::string* psList, const char* pTag) {
  if (!psList->empty()) psList->push_back(',');
  psList->append(pTag);
}

bool IsLineIetf(T_Qor_UInt8 ucLine) {
  T_Qor_ServiceManager hService = nullptr;
  // Starts at 0, so a query that leaves it untouched counts as a line that is not IETF.
  T_Qor_Int32 bIetf = 0;
  Qor_ServiceManagerGetHandle(&hService);
  Qor_ServiceManagerGetLineIsIetf(hService, ucLine, &bIetf);
  return bIetf != 0;
}

// The INVITE's own extras: P-Forward-History, geolocation, P-Early-Media.
T_Qor_Status DecorateInvite(T_Qor_HSession h, T_Qor_HSipMessage hMessage, std::string* psSupported) {
  T_Qor_Status status = e_Qor_Status_Success;
  if (h->bInitialTransaction && h->hForwardHistory != nullptr)
    status = AddHeader(hMessage, "P-Forward-History", h->hForwardHistory);
  // An INVITE in a later state, such as one that changes a running session, gets neither location
  // nor P-Early-Media.
  const bool bEarly = h->eState == e_Qor_SessionState_Idle || h->eState == e_Qor_SessionState_Connecting;
  if (Qor_IsFailure(status) || !bEarly) return status;
  T_Qor_HString hName = nullptr, hValue = nullptr;
  T_Qor_HSipBody hBody = nullptr;
  // A location that cannot be written leaves the INVITE without it.
  if (Qor_IsSuccess(Qor_SessionManagerBuildGeolocation(h, &hName, &hValue, &hBody)) &&
      hName != nullptr) {
    QorSessionCleanupFailure(Qor_SipMessageAddHeader(hMessage, hName, hValue, 0));
    // Only a location carried in a body changes Accept and adds the "geolocation" tag; one that
    // fits in the header alone leaves both as they are.
    if (hBody != nullptr) {
      QorSessionCleanupFailure(Qor_SipMessageAddBody(hMessage, hBody));
      QorSessionCleanupFailure(
          SetHeader(hMessage, e_Qor_SipHeader_Accept, "application/sdp, application/pidf+xml"));
      AppendTag(psSupported, "geolocation");
    }
  }
  Qor_StringDestroy(&hName);
  Qor_StringDestroy(&hValue);
  Qor_SipBodyDestroy(&hBody);
  if (h->eEarlyMedia == e_Qor_SessionEarlyMedia_Wanted && !IsLineIetf(h->ucLineIndex)) {
    status = AddHeaderText(hMessage, "P-Early-Media", "supported");
    // Advances only after the header is written. ReadEarlyMedia looks at the peer's answer in this
    // state alone.
    if (Qor_IsSuccess(status)) h->eEarlyMedia = e_Qor_SessionEarlyMedia_Requested;
  }
  return status;
}

// Supported and Require from the mode, the message kind and the session timer.
void BuildOptionTags(T_Qor_HSession h, T_Qor_Bool bIsRequest, T_Qor_Int32 iKind,
                     std::string* psSupported, bool* pbRequire) {
  // For a response, iKind names the request being answered. An initial INVITE in Rel6 mode with
  // the session timer gives "replaces,100rel,timer,precondition" and no Require; in Rel5 mode it
  // gives "replaces,100rel,timer" and asks for Require.
  const bool bInvite = bIsRequest && iKind == e_Qor_SipCallRequest_Invite;
  const bool bLaterResponse = !bIsRequest && (iKind == e_Qor_SipCallRequest_Prack ||
                                              iKind == e_Qor_SipCallRequest_Update ||
                                              iKind == e_Qor_SipCallRequest_Bye);
  const bool bAnyResponse = bLaterResponse || (!bIsRequest && iKind == e_Qor_SipCallRequest_Invite);
  if (bAnyResponse || bInvite) AppendTag(psSupported, "replaces");
  if (h->eMode != e_Qor_SessionMode_Ietf && (bLaterResponse || bInvite))
    AppendTag(psSupported, "100rel");
  if (h->hCallInfo->bSessionTimer && (bLaterResponse || (bInvite && h->bInitialTransaction)))
    AppendTag(psSupported, "timer");
  if (h->eMode == e_Qor_SessionMode_Ietf) return;
  // In Rel6 mode a response of the initial transaction demands preconditions through Require, a
  // later one merely lists them in Supported. Rel5 responses carry neither.
  if (bAnyResponse && h->eMode == e_Qor_SessionMode_Rel6) {
    if (h->bInitialTransaction)
      *pbRequire = true;
    else
      AppendTag(psSupported, "precondition");
  }
  if (bInvite && h->bInitialTransaction) {
    if (h->eMode == e_Qor_SessionMode_Rel6) AppendTag(psSupported, "precondition");
    if (h->eMode == e_Qor_SessionMode_Rel5) *pbRequire = true;
  }
}

T_Qor_Status AddExtraHeaders(T_Qor_HSession h, T_Qor_HSipMessage hMessage, bool bInitialInvite) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(h->hCallInfo->hExtraHeaders, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(h->hCallInfo->hExtraHeaders, i, &item);
    const auto* pHeader = static_cast<const T_Qor_CallInfoHeader*>(item);
    // Entries with bEveryRequest go into each decorated message, responses included, as the caller
    // does not filter by direction; the others go into the initial INVITE only.
    if (!pHeader->bEveryRequest && !bInitialInvite) continue;
    const T_Qor_Status status = Qor_SipMessageAddHeader(hMessage, pHeader->hName, pHeader->hValue, 0);
    if (Qor_IsFailure(status)) return status;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status AddExtraBodies(T_Qor_HSession h, T_Qor_HSipMessage hMessage, T_Qor_Bool bFreeBodies) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(h->hCallInfo->hExtraBodies, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(h->hCallInfo->hExtraBodies, i, &item);
    const T_Qor_Status status = Qor_SipMessageAddBody(hMessage, static_cast<T_Qor_HSipBody>(item));
    if (Qor_IsFailure(status)) return status;
  }
  // Reached only when each body was added; after a failure the list is still whole. Without
  // bFreeBodies the bodies stay for later messages.
  if (bFreeBodies) Qor_SessionManagerClearBodies(h->hCallInfo->hExtraBodies);
  return e_Qor_Status_Success;
}

// Every occurrence of a header as text, joined with ",".
std::string JoinedHeader(T_Qor_HSipMessage hMessage, T_Qor_Int32 eHeader) {
  std::string joined;
  T_Qor_UInt8 ucCount = 0;
  Qor_SipMessageHasHeader(hMessage, eHeader, &ucCount);
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i) {
    T_Qor_HString hValue = nullptr;
    // An occurrence that cannot be read is skipped and leaves no empty item between commas.
    if (Qor_IsFailure(Qor_SipMessageGetHeaderValue(hMessage, i, eHeader, &hValue))) continue;
    if (!joined.empty()) joined.push_back(',');
    joined += QorSessionText(hValue);
    Qor_StringDestroy(&hValue);
  }
  return joined;
}

// The option tags of one header: "precondition" wins over "100rel" over
// "replaces" within one tag list, as the list names them.
void ReadTagsOf(T_Qor_HSession h, T_Qor_HSipMessage hMessage, T_Qor_Int32 eHeader,
                T_Qor_Bool bRequest) {
  // Each tag is tested by itself, so a list naming both "100rel" and "precondition" records both.
  QorSessionForEachOptionTag(JoinedHeader(hMessage, eHeader), [&](std::string_view tag) {
    if (QorSessionEqualNoCase(tag, "precondition")) {
      h->bPreconditions = 1;
      // A response only notes that preconditions were named; the mode is chosen by requests.
      if (bRequest)
        h->eMode = eHeader == e_Qor_SipHeader_Require ? e_Qor_SessionMode_Rel5 : e_Qor_SessionMode_Rel6;
    } else if (QorSessionEqualNoCase(tag, "100rel")) {
      // Keeps which header named the tag, so that Require can later be told from Supported.
      h->i100relTag = eHeader;
    } else if (QorSessionEqualNoCase(tag, "replaces")) {
      h->iReplacesTag = eHeader;
    }
  });
}

// This side's host:port as warn agent: the local address on an open line,
// else the public one STUN found.
std::string WarnAgent(T_Qor_HSession h) {
  T_Qor_ServiceManager hService = nullptr;
  Qor_ServiceManagerGetHandle(&hService);
  T_Qor_Int32 eNat = 0;
  Qor_ServiceManagerGetLineNatType(hService, h->ucLineIndex, &eNat);
  T_Qor_HString hAddress = nullptr;
  T_Qor_UInt16 usPort = 0;
  // NAT type 5 takes the line's own address and SIP port; other values, and a type that could not
  // be read and stays 0, take the mapped pair.
  if (eNat == 5) {
    Qor_ServiceManagerGetLineLocalAddress(hService, h->ucLineIndex, &hAddress);
    Qor_ServiceManagerGetLineSipPort(hService, h->ucLineIndex, &usPort);
  } else {
    Qor_ServiceManagerGetLineMappedAddress(hService, h->ucLineIndex, &hAddress);
    Qor_ServiceManagerGetLineMappedPort(hService, h->ucLineIndex, &usPort);
  }
  std::string host = QorSessionText(hAddress);
  Qor_StringDestroy(&hAddress);
  // Cuts an IPv6 zone from "%" on; without one, find returns npos and substr keeps the whole host.
  host = host.substr(0, host.find('%'));
  // A colon in the host means IPv6, whose brackets keep the port's colon distinct from those of
  // the address.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(usPort);
}

}  // namespace

// Runs as a chain: the first failing step skips the header and body steps after it, and its status
// is reported at the end. The INVITE's extras come first because they may put a tag into the same
// list that BuildOptionTags extends, and Supported is written once from the finished list.
T_Qor_Status Qor_SessionManagerDecorateMessage(T_Qor_HSession h, T_Qor_HSipMessage hMessage,
                                               T_Qor_Bool bFreeBodies, T_Qor_Bool bIsRequest,
                                               T_Qor_Int32 iKind) {
  if (h == nullptr || hMessage == nullptr)
    return QOR_SESSION_FAIL(kFnDecorate, e_Qor_Status_InvalidHandle);
  const bool bInvite = bIsRequest && iKind == e_Qor_SipCallRequest_Invite;
  std::string supported;
  bool bRequire = false;
  T_Qor_Status status = bInvite ? DecorateInvite(h, hMessage, &supported) : kQorSessionOk;
  if (Qor_IsSuccess(status) && bIsRequest)
    status = SetHeader(hMessage, e_Qor_SipHeader_AcceptLanguage, "en");
  T_Qor_HCallInfo hInfo = h->hCallInfo;
  // A failure here is only reported, and the message goes on without the preferred identity.
  if (Qor_IsSuccess(status) &&
      (hInfo->hPreferredSipIdentity != nullptr || hInfo->hPreferredTelIdentity != nullptr))
    QorSessionCleanupFailure(Qor_SipMessageSetPreferredIdentity(
        hMessage, hInfo->hPreferredSipIdentity, hInfo->hPreferredTelIdentity));
  BuildOptionTags(h, bIsRequest, iKind, &supported, &bRequire);
  if (Qor_IsSuccess(status) && !supported.empty())
    status = SetHeader(hMessage, e_Qor_SipHeader_Supported, supported);
  if (Qor_IsSuccess(status) && bRequire)
    status = SetHeader(hMessage, e_Qor_SipHeader_Require, "precondition");
  if (Qor_IsSuccess(status))
    status = SetHeader(hMessage, e_Qor_SipHeader_Allow,
                       h->eMode == e_Qor_SessionMode_Ietf ? kAllowIetf : kAllow3gpp);
  if (Qor_IsSuccess(status))
    status = SetHeader(hMessage, e_Qor_SipHeader_Privacy, hInfo->bPrivacy ? "id" : "none");
  // Idle marks the very first INVITE; one sent from Connecting gets only the entries flagged for
  // every request.
  if (Qor_IsSuccess(status))
    status = AddExtraHeaders(h, hMessage, bInvite && h->eState == e_Qor_SessionState_Idle);
  if (Qor_IsSuccess(status)) status = AddExtraBodies(h, hMessage, bFreeBodies);
  return Qor_IsSuccess(status) ? status : QOR_SESSION_FAIL(kFnDecorate, status);
}

// Replaces what the previous message left in the tag fields. For a request, "precondition" in
// Require gives Rel5, in Supported alone Rel6, and in neither IETF. A response keeps the session's
// mode.
T_Qor_Status Qor_SessionManagerReadOptionTags(T_Qor_HSession h, T_Qor_HSipMessage hMessage) {
  if (h == nullptr || hMessage == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_Int32 iMethod = -1;
  Qor_SipMessageGetMethod(hMessage, &iMethod);
  // A method below zero is taken to mean a response.
  const T_Qor_Bool bRequest = iMethod >= 0;
  h->i100relTag = kQorSessionTagAbsent;
  h->iReplacesTag = kQorSessionTagAbsent;
  // In Rel5 mode a response leaves the flag standing, so preconditions agreed earlier survive a
  // response that does not repeat the tag.
  if (bRequest || h->eMode != e_Qor_SessionMode_Rel5) h->bPreconditions = 0;
  T_Qor_Int32 eModeBefore = h->eMode;
  // -1 marks "no tag found" during the two reads; the line after them replaces it, so it does not
  // outlive this function.
  h->eMode = -1;
  ReadTagsOf(h, hMessage, e_Qor_SipHeader_Supported, bRequest);
  ReadTagsOf(h, hMessage, e_Qor_SipHeader_Require, bRequest);  // read last: Require wins
  if (h->eMode == -1) h->eMode = bRequest ? e_Qor_SessionMode_Ietf : eModeBefore;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SessionManagerRefreshFromMessage(T_Qor_HSession h, T_Qor_HSipMessage hMessage) {
  const T_Qor_Status status = Qor_SessionManagerReadOptionTags(h, hMessage);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnOptionTags, status);
  // The first authorization found is kept; later messages do not replace it.
  if (h->hMediaAuthorization == nullptr)
    Qor_SipMessageGetHeaderValue(hMessage, 0, e_Qor_SipHeader_PMediaAuthorization,
                                 &h->hMediaAuthorization);
  T_Qor_HCallInfo hInfo = h->hCallInfo;
  T_Qor_HSipUri hContact = nullptr;
  // On success the call info takes over the new URI after the old one is released; a message
  // without a readable Contact leaves the old target in place.
  if (Qor_IsSuccess(Qor_SipMessageGetContactUri(hMessage, &hContact))) {
    Qor_SipUriDestroy(&hInfo->hRemoteTarget);
    hInfo->hRemoteTarget = hContact;
  }
  // The asserted identity is taken once, while both forms are still empty, and not on an IETF
  // line.
  if (hInfo->hPeerSipIdentity == nullptr && hInfo->hPeerTelIdentity == nullptr &&
      !IsLineIetf(h->ucLineIndex))
    Qor_SipMessageGetAssertedIdentity(hMessage, &hInfo->hPeerSipIdentity, &hInfo->hPeerTelIdentity);
  // Empties the list that AddExtraBodies sends from, so bodies collected before this message do
  // not go out after it.
  Qor_SessionManagerClearBodies(hInfo->hExtraBodies);
  return e_Qor_Status_Success;
}

// Only Require is looked at. Success with a null result means that no tag was found unsupported;
// otherwise the caller owns the new string.
T_Qor_Status Qor_SessionManagerGetUnsupportedTags(T_Qor_HString* phResult, T_Qor_HSipMessage hInvite) {
  if (phResult == nullptr || hInvite == nullptr) return e_Qor_Status_InvalidHandle;
  *phResult = nullptr;
  std::string unsupported;
  QorSessionCollectUnsupported(JoinedHeader(hInvite, e_Qor_SipHeader_Require), &unsupported);
  if (unsupported.empty()) return e_Qor_Status_Success;
  return Qor_StringCreateFromUtf8(unsupported.c_str(), phResult);
}

T_Qor_Status Qor_SessionManagerReadEarlyMedia(T_Qor_HSipMessage hMessage, T_Qor_HSession h) {
  // Nothing to read unless our INVITE asked for it; an authorisation already given is not
  // withdrawn here either.
  if (h->eEarlyMedia != e_Qor_SessionEarlyMedia_Requested) return e_Qor_Status_Success;
  T_Qor_HString hName = nullptr, hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii("P-Early-Media", &hName);
  T_Qor_UInt16* pIterator = nullptr;
  std::string joined;
  // Mode 0 fetches the first occurrence and mode 1 each next one through the iterator, until a
  // fetch fails.
  for (T_Qor_Int32 iMode = 0;
       Qor_IsSuccess(status) &&
       Qor_IsSuccess(Qor_SipMessageGetHeaderByName(hMessage, hName, iMode, &pIterator, &hValue));
       iMode = 1) {
    joined += QorSessionText(hValue) + ",";
    Qor_StringDestroy(&hValue);
  }
  Qor_SipMessageFreeHeaderIterator(&pIterator);
  Qor_StringDestroy(&hName);
  // One permitting value is enough: "inactive" followed by "sendrecv" gives "inactive,sendrecv,"
  // and authorises. With "inactive" alone the state stays Requested, so a later message can still
  // authorise. The match is case-sensitive.
  if (joined.find("sendonly") != std::string::npos || joined.find("sendrecv") != std::string::npos)
    h->eEarlyMedia = e_Qor_SessionEarlyMedia_Authorised;
  return status;
}

T_Qor_Status Qor_SessionManagerSendFinalResponse(T_Qor_HSession h, T_Qor_Int32 iKind,
                                                 T_Qor_UInt16 usStatusCode, T_Qor_UInt16 usWarnCode) {
  // Belongs to the call and is not released here. Headers set on it leave with the response sent
  // below.
  T_Qor_HSipMessage hMessage = nullptr;
  T_Qor_Status status = Qor_SipCallGetOutgoingMessage(h->hSipCall, &hMessage);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnFinal, status);
  // A header that cannot be built is reported; the response still goes.
  if (usWarnCode != 0) {
    const std::string warning = std::to_string(usWarnCode) + " " + WarnAgent(h) + " \"" +
                                Qor_SessionManagerWarningText(usWarnCode) + "\"";
    QorSessionCleanupFailure(AddHeaderText(hMessage, "Warning", warning));
  }
  // A 415 tells the peer which language and encoding would be accepted.
  if (usStatusCode == 415) {
    QorSessionCleanupFailure(SetHeader(hMessage, e_Qor_SipHeader_AcceptLanguage, "en"));
    QorSessionCleanupFailure(SetHeader(hMessage, e_Qor_SipHeader_AcceptEncoding, "identity"));
  }
  // Only redirects from 301 to 399 carry the history.
  if (usStatusCode >= 301 && usStatusCode <= 399 && h->hForwardHistory != nullptr)
    QorSessionCleanupFailure(AddHeader(hMessage, "P-Forward-History", h->hForwardHistory));
  status = Qor_SipCallSendResponse(h->hSipCall, iKind, usStatusCode, 0);
  return Qor_IsSuccess(status) ? status : QOR_SESSION_FAIL(kFnFinal, status);
}

T_Qor_Status Qor_SessionManagerGetSessionTimerConfig(T_Qor_HSession h, T_Qor_UInt16* pusMinSE,
                                                     T_Qor_UInt16* pusSessionExpires) {
  *pusMinSE = *pusSessionExpires = 0;
  T_Qor_HString hProfile = nullptr, hMin = nullptr, hMax = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii("default", &hProfile);
  T_Qor_ConfigurationProvider hConfig = h->hManager->hConfigurationProvider;
  // These values stand where the configuration has no readable entry.
  T_Qor_UInt32 uiMin = 90, uiMax = 1800;
  if (Qor_IsSuccess(status) && Qor_IsSuccess(Qor_ConfigurationReadParam(
                                   hConfig, hProfile, e_Qor_Configuration_MinSessionExpires, &hMin)))
    Qor_StringConvertStringToUnsigned(hMin, &uiMin);
  if (Qor_IsSuccess(status) && Qor_IsSuccess(Qor_ConfigurationReadParam(
                                   hConfig, hProfile, e_Qor_Configuration_MaxSessionExpires, &hMax)))
    Qor_StringConvertStringToUnsigned(hMax, &uiMax);
  Qor_StringDestroy(&hProfile);
  Qor_StringDestroy(&hMin);
  Qor_StringDestroy(&hMax);
  // A 422 of this session raised the floor for this session only.
  if (h->uiMinSE > uiMin) uiMin = h->uiMinSE;
  // Keeps the interval from falling below its floor: with 90 and 1800 configured and a uiMinSE of
  // 3600, both become 3600. The floor wins over the configured maximum. Both are then capped at
  // 65535 to fit 16 bits.
  if (uiMax < uiMin) uiMax = uiMin;
  *pusMinSE = static_cast<T_Qor_UInt16>(uiMin > 0xFFFF ? 0xFFFF : uiMin);
  *pusSessionExpires = static_cast<T_Qor_UInt16>(uiMax > 0xFFFF ? 0xFFFF : uiMax);
  // Only a failure to create the profile name is reported; the two outputs are filled even then.
  return Qor_IsSuccess(status) ? status : QOR_SESSION_FAIL(kFnTimer, status);
}
