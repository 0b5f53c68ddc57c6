// The call information record of a session: creation with the SDP context
// and the bearer entry, destruction, the line address, and the party,
// identity and flag accessors.
#include "qor_call_info.h"

#include <initializer_list>
#include <string>

#include "qor_call_info_private.h"
#include "qor_line.h"
#include "qor_memory.h"
#include "qor_mutex.h"
#include "qor_service_manager.h"
#include "qor_session_media_private.h"
#include "qor_session_private.h"
#include "qor_socket.h"

namespace {

// Builds, edits and tears down the record of parties, identities, flags and location that belongs
// to one session. Creation fills the vectors first, then the SDP context and bearer entry from the
// session's line, and a failure on the way hands the half-built record to the same destroy
// function that ends a complete one. The setters check their arguments, the call direction where
// it matters and the session state, copy what they are given, and only then swap the copies in
// under the session's mutex. URI getters hand out copies that the caller must destroy.
constexpr T_Qor_UInt32 kIpv6Family = 2;  // Qor_SocketResolveNumericHost

// True when the session is in any one of the listed states. The state is read from the session at
// the time of the call, so each setter names the states it accepts right where it calls this.
bool StateIs(T_Qor_HCallInfo hCallInfo, std::initializer_list<T_Qor_Int32> states) {
  for (T_Qor_Int32 state : states)
    if (hCallInfo->hSession->eState == state) return true;
  return false;
}

// Stops at the first vector that cannot be created and leaves the earlier ones in the record,
// since the creator's failure path destroys them. A vector added to the record belongs both in
// this list and in the one in Qor_SessionManagerDestroyCallInfo.
T_Qor_Status CreateVectors(T_Qor_HCallInfo h) {
  T_Qor_Vector* const vectors[] = {&h->hExtraHeaders,    &h->hExtraBodies,    &h->hCaptureNames,
                                   &h->hCapturedHeaders, &h->hCapturedBodies, &h->hMediaEntries,
                                   &h->hGroupIds};
  for (T_Qor_Vector* pVector : vectors) {
    const T_Qor_Status status = Qor_VectorCreate(pVector);
    if (Qor_IsFailure(status)) return status;
  }
  return e_Qor_Status_Success;
}

// The SDP context with the line's address, and the bearer entry on the
// line's link; a session without an SDP provider or bearer manager goes
// without them.
T_Qor_Status CreateMediaContext(T_Qor_HCallInfo h) {
  T_Qor_HSession hSession = h->hSession;
  // One status runs through all the steps: once a step fails, the later ones are skipped, and the
  // first failure is what the caller gets.
  T_Qor_Status status = e_Qor_Status_Success;
  if (hSession->hSdpProvider != nullptr)
    status = Qor_SdpProvider_CreateContext(&h->hSdp, hSession->hSdpProvider);
  T_Qor_Bool bIpv4 = 1, bCellular = 0;
  T_Qor_HString hAddress = nullptr;
  // The address is looked up even without an SDP provider, because the same call also tells which
  // link the bearer entry needs. A failing lookup therefore fails the creation of a session that
  // has neither provider nor bearer manager.
  if (Qor_IsSuccess(status))
    status = Qor_SessionManagerGetLineAddress(hSession->ucLineIndex, &bIpv4, &hAddress, &bCellular);
  if (Qor_IsSuccess(status) && h->hSdp != nullptr)
    status = Qor_SdpProvider_SetLocalAddress(h->hSdp, hAddress, bIpv4);
  // The lookup made a new string that belongs to this function, so it is destroyed on success and
  // failure alike, before the bearer step.
  Qor_StringDestroy(&hAddress);
  // bCellular starts at 0 and stays 0 when the link type cannot be read, so the entry then goes on
  // the Wi-Fi link.
  if (Qor_IsSuccess(status) && hSession->hBearerManager != nullptr)
    status = Qor_QosCreateSession(hSession->hBearerManager, &h->hBearer,
                                  bCellular != 0 ? e_Qor_QosLinkCellular : e_Qor_QosLinkWiFi);
  return status;
}

// Empties a vector whose items belong to the record, freeing each item with the function that fits
// its type. The vector itself stays usable, and a null one is skipped, which lets this run on a
// record whose creation stopped early.
void ClearVector(T_Qor_Vector hVector, void (*fnFree)(T_Qor_VectorItem)) {
  if (hVector == nullptr) return;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hVector, &count);
  // Runs from the end so that a removal does not shift the items still to come: with three items
  // it takes the indexes 2, 1 and 0. The unsigned counter stops at 0, before i - 1 could wrap
  // around.
  for (T_Qor_UInt32 i = count; i > 0; --i) {
    T_Qor_VectorItem item = nullptr;
    // The item is fetched and freed before its slot goes, as the slot holds the pointer to it. A
    // slot that cannot be read is still removed.
    if (Qor_IsSuccess(Qor_VectorGetItemAt(hVector, i - 1, &item))) fnFree(item);
    Qor_VectorRemoveItemAt(hVector, i - 1);
  }
}

void FreeHeaderItem(T_Qor_VectorItem item) {
  T_Qor_CallInfoHeader* pHeader = static_cast<T_Qor_CallInfoHeader*>(item);
  Qor_SessionManagerFreeHeader(&pHeader);
}
void FreeBodyItem(T_Qor_VectorItem item) {
  T_Qor_HSipBody hBody = static_cast<T_Qor_HSipBody>(item);
  Qor_SipBodyDestroy(&hBody);
}
void FreeStringItem(T_Qor_VectorItem item) {
  T_Qor_HString hText = static_cast<T_Qor_HString>(item);
  Qor_StringDestroy(&hText);
}
// Group ids are stored as separately allocated memory rather than as values in the slot, so each
// needs its own free.
void FreeByteItem(T_Qor_VectorItem item) { Qor_Free(&item); }

// A copy of a URI field; 30 when it is empty.
T_Qor_Status CopyUri(T_Qor_HSipUri hUri, T_Qor_HSipUri* phCopy) {
  if (phCopy == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoParties, e_Qor_Status_InvalidHandle);
  *phCopy = nullptr;
  // An empty field goes back as a plain status without QOR_SESSION_FAIL, unlike the null output
  // pointer above. The output is already null by then.
  if (hUri == nullptr) return e_Qor_Status_NotFound;
  return Qor_SipUriCopy(hUri, phCopy);
}

// Replaces a URI field by a copy under the session lock.
T_Qor_Status StoreUri(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri* phField, T_Qor_HSipUri hUri) {
  // The copy is made before the old URI is touched, so a failed copy leaves the field as it was.
  // It also happens outside the lock, which then covers just the exchange.
  T_Qor_HSipUri hCopy = nullptr;
  T_Qor_Status status = Qor_SipUriCopy(hUri, &hCopy);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoParties, status);
  Qor_MutexGuard guard(hCallInfo->hSession->hMutex);
  Qor_SipUriDestroy(phField);
  *phField = hCopy;
  return e_Qor_Status_Success;
}

// Shared by the three party setters, with a member pointer choosing the field. The order of the
// checks decides which status wins: an incoming session answers 40 even for a malformed URI, and a
// malformed URI is reported before a wrong state.
T_Qor_Status SetParty(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri T_Qor_CallInfo::*field,
                      T_Qor_HSipUri hUri) {
  if (hCallInfo == nullptr || hUri == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoParties, e_Qor_Status_InvalidHandle);
  if (hCallInfo->bOriginating != 1)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoParties, e_Qor_Status_BadSessionType);
  const T_Qor_Status status = Qor_SipUriValidate(hUri);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoParties, status);
  if (!StateIs(hCallInfo, {e_Qor_SessionState_Idle}))
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoParties, e_Qor_Status_IllegalState);
  return StoreUri(hCallInfo, &(hCallInfo->*field), hUri);
}

T_Qor_Status GetParty(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri T_Qor_CallInfo::*field,
                      T_Qor_HSipUri* phUri) {
  if (hCallInfo == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoParties, e_Qor_Status_InvalidHandle);
  return CopyUri(hCallInfo->*field, phUri);
}

// A given identity must validate and be of one of the schemes (22 otherwise).
T_Qor_Status CheckIdentity(T_Qor_HSipUri hUri, bool bTel) {
  // An absent identity passes, because either one may be left out; the caller has already refused
  // the case where both are.
  if (hUri == nullptr) return e_Qor_Status_Success;
  T_Qor_Status status = Qor_SipUriValidate(hUri);
  if (Qor_IsFailure(status)) return status;
  // Starts at a value outside the accepted schemes, and the tel slot takes tel only while the
  // other takes sip or sips. A valid tel URI handed in as the sip identity thus ends in 22.
  T_Qor_Int32 scheme = -1;
  status = Qor_SipUriGetScheme(hUri, &scheme);
  if (Qor_IsFailure(status)) return status;
  const bool fits =
      bTel ? scheme == e_Qor_SipUri_Tel : scheme == e_Qor_SipUri_Sip || scheme == e_Qor_SipUri_Sips;
  return fits ? e_Qor_Status_Success : e_Qor_Status_IllegalArgument;
}

// Stores the low byte of a flag when the session's state allows it.
T_Qor_Status SetFlag(T_Qor_HCallInfo hCallInfo, T_Qor_Bool T_Qor_CallInfo::*field, T_Qor_Bool value,
                     std::initializer_list<T_Qor_Int32> states) {
  if (hCallInfo == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, e_Qor_Status_InvalidHandle);
  // The states come from the caller because the flags differ: the session timer is fixed once the
  // session leaves Idle, while privacy and IETF mode can still change during Inviting.
  if (!StateIs(hCallInfo, states))
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, e_Qor_Status_IllegalState);
  Qor_MutexGuard guard(hCallInfo->hSession->hMutex);
  hCallInfo->*field = value;
  return e_Qor_Status_Success;
}

// Gives an empty text for a null string. Both checks below refuse an empty text, so it cannot pass
// as a location.
std::string Utf8(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

// Goes as it stands into a header value: one URI in angle brackets,
// nothing that could end the value or the header.
bool IsLocationReference(const std::string& text) {
  // Three characters are the least that fit, the brackets and one character between them, so "<>"
  // is refused.
  if (text.size() < 3 || text.front() != '<' || text.back() != '>') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Values below 33 cover the space and the control characters, carriage return and line feed
    // among them, which could otherwise start a new header line. Bytes above 127 pass.
    if (c < 33 || c == 127 || c == '<' || c == '>' || c == '"') return false;
  }
  return true;
}

// Decimal degrees: an optional sign, digits, at most one point, within
// the limit; goes as it stands into the PIDF-LO document. Read by hand:
// strtod would follow the process locale's decimal point.
bool IsDegrees(const std::string& text, T_Qor_UInt32 limit) {
  // The sign is skipped and not looked at again, so the limit holds the same way on both sides of
  // zero.
  size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  const size_t point = text.find('.', start);
  const std::string whole =
      text.substr(start, point == std::string::npos ? std::string::npos : point - start);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // One side of the point may be empty, so "5." and ".5" pass while "." and "-" do not. Three
  // whole digits keep the sum below at 999 at most, far from overflow.
  if ((whole.empty() && fraction.empty()) || whole.size() > 3 || fraction.size() > 12) return false;
  T_Qor_UInt32 degrees = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return false;
    degrees = degrees * 10 + static_cast<T_Qor_UInt32>(c - '0');
  }
  bool fractionNonZero = false;
  // The split was made at the first point, so a second one lands in the fraction and is refused
  // here as a non-digit: "1.2.3" leaves "2.3".
  for (char c : fraction) {
    if (c < '0' || c > '9') return false;
    fractionNonZero = fractionNonZero || c != '0';
  }
  // At the limit itself only a zero fraction is allowed. With a limit of 90, "-90.00" gives 90
  // degrees and no non-zero digit and passes, "89.999" passes by its whole part, and "90.01"
  // fails.
  return degrees < limit || (degrees == limit && !fractionNonZero);
}

// A null text is a success that yields null, and this is how Qor_SessionManagerSetLocation clears
// a field.
T_Qor_Status CopyOrClear(T_Qor_HString hText, T_Qor_HString* phCopy) {
  *phCopy = nullptr;
  return hText == nullptr ? T_Qor_Status{e_Qor_Status_Success}
                          : Qor_StringCreateCopy(hText, phCopy);
}

}  // namespace

// ---- Record --------------------------------------------------------------------------------

T_Qor_Status Qor_SessionManagerCreateCallInfo(T_Qor_HSession hSession,
                                              T_Qor_HCallInfo* phCallInfo) {
  if (hSession == nullptr || phCallInfo == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, e_Qor_Status_InvalidHandle);
  *phCallInfo = nullptr;
  T_Qor_HCallInfo h = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_CallInfo), &h);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, status);
  // The record keeps a plain pointer back to its session, whose state and mutex the setters use.
  // The session must therefore outlive the record, and destroying the record leaves the session
  // alone.
  h->hSession = hSession;
  // A new record counts as outgoing, which the setters for the parties, the session timer and the
  // location require.
  h->bOriginating = 1;
  h->ucNextGroupId = 1;
  status = CreateVectors(h);
  if (Qor_IsSuccess(status)) status = CreateMediaContext(h);
  // The caller's handle was set to null at the start and receives the record only after every step
  // succeeded, so a failure leaves nothing for the caller to free.
  if (Qor_IsFailure(status)) {
    Qor_SessionManagerDestroyCallInfo(&h);
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, status);
  }
  *phCallInfo = h;
  return e_Qor_Status_Success;
}

// Frees everything the record owns and accepts a record whose creation stopped halfway. Items go
// before the vectors that hold them, and the record itself goes last because all the other handles
// are read from it.
void Qor_SessionManagerDestroyCallInfo(T_Qor_HCallInfo* phCallInfo) {
  if (phCallInfo == nullptr || *phCallInfo == nullptr) return;
  T_Qor_HCallInfo h = *phCallInfo;
  ClearVector(h->hExtraHeaders, FreeHeaderItem);
  ClearVector(h->hExtraBodies, FreeBodyItem);
  ClearVector(h->hCaptureNames, FreeStringItem);
  ClearVector(h->hCapturedHeaders, FreeHeaderItem);
  ClearVector(h->hCapturedBodies, FreeBodyItem);
  // Media entries have their own clearing function instead of a free function per item, so the
  // null check that ClearVector makes has to stand here.
  if (h->hMediaEntries != nullptr) Qor_SessionManagerClearMediaEntries(h->hMediaEntries);
  ClearVector(h->hGroupIds, FreeByteItem);
  T_Qor_Vector* const vectors[] = {&h->hExtraHeaders,    &h->hExtraBodies,    &h->hCaptureNames,
                                   &h->hCapturedHeaders, &h->hCapturedBodies, &h->hMediaEntries,
                                   &h->hGroupIds};
  for (T_Qor_Vector* pVector : vectors)
    if (*pVector != nullptr) Qor_VectorDestroy(pVector);
  T_Qor_HSipUri* const uris[] = {&h->hLocalUri,
                                 &h->hRemoteUri,
                                 &h->hRemoteTarget,
                                 &h->hPreferredSipIdentity,
                                 &h->hPreferredTelIdentity,
                                 &h->hPeerSipIdentity,
                                 &h->hPeerTelIdentity};
  for (T_Qor_HSipUri* phUri : uris) Qor_SipUriDestroy(phUri);
  T_Qor_HString* const texts[] = {&h->hFinalReason, &h->hLocationReference, &h->hLongitude,
                                  &h->hLatitude};
  for (T_Qor_HString* phText : texts) Qor_StringDestroy(phText);
  if (h->hSdp != nullptr) Qor_SdpProvider_DestroyContext(&h->hSdp);
  if (h->hBearer != nullptr) Qor_QosDestroySession(&h->hBearer);
  Qor_Free(&h->pBearerEntries);
  Qor_Free(phCallInfo);
}

// Frees a header with its name and value. The item may be null, but the pointer to it is read
// without a check and must be valid.
void Qor_SessionManagerFreeHeader(T_Qor_CallInfoHeader** ppHeader) {
  if (*ppHeader == nullptr) return;
  Qor_StringDestroy(&(*ppHeader)->hName);
  Qor_StringDestroy(&(*ppHeader)->hValue);
  Qor_Free(ppHeader);
}

void Qor_SessionManagerClearHeaders(T_Qor_Vector hHeaders) {
  ClearVector(hHeaders, FreeHeaderItem);
}
void Qor_SessionManagerClearBodies(T_Qor_Vector hBodies) { ClearVector(hBodies, FreeBodyItem); }

// On success the address string belongs to the caller, who must destroy it. pbCellular may be null
// when the link does not matter.
T_Qor_Status Qor_SessionManagerGetLineAddress(T_Qor_UInt8 ucLineIndex, T_Qor_Bool* pbIpv4,
                                              T_Qor_HString* phAddress, T_Qor_Bool* pbCellular) {
  if (pbIpv4 == nullptr || phAddress == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, e_Qor_Status_InvalidHandle);
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineLocalAddress(hManager, ucLineIndex, phAddress);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, status);
  // Anything that is not a numeric IPv6 address counts as IPv4: a missing address and a host name
  // that does not resolve as numeric both give 1.
  T_Qor_UInt32 family = 0;
  *pbIpv4 =
      !(*phAddress != nullptr && Qor_IsSuccess(Qor_SocketResolveNumericHost(*phAddress, &family)) &&
        family == kIpv6Family);
  // A link type that cannot be read is reported as not cellular and does not fail the call, since
  // the address has already been found.
  if (pbCellular != nullptr) {
    T_Qor_Int32 linkType = -1;
    status = Qor_ServiceManagerGetLinePreferredIpCan(hManager, ucLineIndex, &linkType);
    *pbCellular = Qor_IsSuccess(status) && linkType == e_Qor_QosLinkCellular;
  }
  return e_Qor_Status_Success;
}

// ---- Parties ---------------------------------------------------------------------------------

T_Qor_Status Qor_SessionManagerSetLocalUri(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri hUri) {
  return SetParty(hCallInfo, &T_Qor_CallInfo::hLocalUri, hUri);
}
T_Qor_Status Qor_SessionManagerSetRemoteUri(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri hUri) {
  return SetParty(hCallInfo, &T_Qor_CallInfo::hRemoteUri, hUri);
}
T_Qor_Status Qor_SessionManagerSetRemoteTarget(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri hUri) {
  return SetParty(hCallInfo, &T_Qor_CallInfo::hRemoteTarget, hUri);
}
T_Qor_Status Qor_SessionManagerGetLocalUri(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri* phUri) {
  return GetParty(hCallInfo, &T_Qor_CallInfo::hLocalUri, phUri);
}
T_Qor_Status Qor_SessionManagerGetRemoteUri(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri* phUri) {
  return GetParty(hCallInfo, &T_Qor_CallInfo::hRemoteUri, phUri);
}
T_Qor_Status Qor_SessionManagerGetRemoteTarget(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri* phUri) {
  return GetParty(hCallInfo, &T_Qor_CallInfo::hRemoteTarget, phUri);
}

// ---- Identities ------------------------------------------------------------------------------

T_Qor_Status Qor_SessionManagerSetCallerIdentities(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri hSipUri,
                                                   T_Qor_HSipUri hTelUri) {
  // Needs at least one identity. A null one leaves the stored identity of that kind in place, so a
  // call with just a tel URI keeps an earlier sip identity; nothing is cleared through this
  // function.
  if (hCallInfo == nullptr || (hSipUri == nullptr && hTelUri == nullptr))
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoParties, e_Qor_Status_InvalidHandle);
  if (!StateIs(hCallInfo, {e_Qor_SessionState_Idle, e_Qor_SessionState_Inviting}))
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoParties, e_Qor_Status_IllegalState);
  T_Qor_Status status = CheckIdentity(hSipUri, false);
  if (Qor_IsSuccess(status)) status = CheckIdentity(hTelUri, true);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoParties, status);
  // Both copies are finished before either field changes, so a failure of the second cannot leave
  // a new sip identity beside an old tel one.
  T_Qor_HSipUri hSipCopy = nullptr, hTelCopy = nullptr;
  if (hSipUri != nullptr) status = Qor_SipUriCopy(hSipUri, &hSipCopy);
  if (Qor_IsSuccess(status) && hTelUri != nullptr) status = Qor_SipUriCopy(hTelUri, &hTelCopy);
  if (Qor_IsFailure(status)) {
    // Only the sip copy can be complete here, because the tel copy is the last step that can fail.
    Qor_SipUriDestroy(&hSipCopy);
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoParties, status);
  }
  Qor_MutexGuard guard(hCallInfo->hSession->hMutex);
  if (hSipCopy != nullptr) {
    Qor_SipUriDestroy(&hCallInfo->hPreferredSipIdentity);
    hCallInfo->hPreferredSipIdentity = hSipCopy;
  }
  if (hTelCopy != nullptr) {
    Qor_SipUriDestroy(&hCallInfo->hPreferredTelIdentity);
    hCallInfo->hPreferredTelIdentity = hTelCopy;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SessionManagerGetPeerIdentities(T_Qor_HCallInfo hCallInfo, T_Qor_HSipUri* phSipUri,
                                                 T_Qor_HSipUri* phTelUri) {
  if (hCallInfo == nullptr || phSipUri == nullptr || phTelUri == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoParties, e_Qor_Status_InvalidHandle);
  *phSipUri = *phTelUri = nullptr;
  // One asserted identity is enough for success, so callers must check each output for null before
  // using it.
  if (hCallInfo->hPeerSipIdentity == nullptr && hCallInfo->hPeerTelIdentity == nullptr)
    return e_Qor_Status_NotFound;
  T_Qor_Status status = e_Qor_Status_Success;
  if (hCallInfo->hPeerSipIdentity != nullptr)
    status = Qor_SipUriCopy(hCallInfo->hPeerSipIdentity, phSipUri);
  if (Qor_IsSuccess(status) && hCallInfo->hPeerTelIdentity != nullptr)
    status = Qor_SipUriCopy(hCallInfo->hPeerTelIdentity, phTelUri);
  if (Qor_IsFailure(status)) {
    // When the tel copy fails, the sip copy already made is destroyed here, as a caller that sees
    // a failure would not expect to own it.
    Qor_SipUriDestroy(phSipUri);
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoParties, status);
  }
  return e_Qor_Status_Success;
}

// ---- Flags -------------------------------------------------------------------------------------

T_Qor_Status Qor_SessionManagerSetOptionFlag(T_Qor_HCallInfo hCallInfo, T_Qor_Bool bFlag) {
  return SetFlag(hCallInfo, &T_Qor_CallInfo::bPrivacy, bFlag,
                 {e_Qor_SessionState_Idle, e_Qor_SessionState_Inviting});
}

T_Qor_Status Qor_SessionManagerSetSessionTimer(T_Qor_HCallInfo hCallInfo, T_Qor_Bool bUse) {
  // A null handle passes this check on purpose of order only: it is not read here, and SetFlag
  // then answers it with 12.
  if (hCallInfo != nullptr && hCallInfo->bOriginating != 1)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, e_Qor_Status_BadSessionType);
  return SetFlag(hCallInfo, &T_Qor_CallInfo::bSessionTimer, bUse, {e_Qor_SessionState_Idle});
}

T_Qor_Status Qor_SessionManagerGetSessionTimer(T_Qor_HCallInfo hCallInfo, T_Qor_Bool* pbUse) {
  if (hCallInfo == nullptr || pbUse == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, e_Qor_Status_InvalidHandle);
  *pbUse = hCallInfo->bSessionTimer;
  return e_Qor_Status_Success;
}

// Can only switch the mode on; there is no argument to switch it off again for the session.
T_Qor_Status Qor_SessionManagerSetIetfMode(T_Qor_HCallInfo hCallInfo) {
  return SetFlag(hCallInfo, &T_Qor_CallInfo::bIetfMode, 1,
                 {e_Qor_SessionState_Idle, e_Qor_SessionState_Inviting});
}

// ---- Location ----------------------------------------------------------------------------------

T_Qor_Status Qor_SessionManagerSetLocation(T_Qor_HCallInfo hCallInfo, T_Qor_HString hReference,
                                           T_Qor_HString hLatitude, T_Qor_HString hLongitude) {
  // Checks all three texts before storing any, so one bad coordinate leaves the earlier location
  // whole. The three fields are replaced as a set: a call with a position and a null reference
  // removes an earlier reference.
  if (hCallInfo == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, e_Qor_Status_InvalidHandle);
  if (hCallInfo->bOriginating != 1)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, e_Qor_Status_BadSessionType);
  if (!StateIs(hCallInfo, {e_Qor_SessionState_Idle}))
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, e_Qor_Status_IllegalState);
  // The limits are 90 for latitude and 180 for longitude, so swapped arguments are noticed only
  // when the longitude exceeds 90: "120.5" fails as a latitude, "13.4" does not.
  if ((hReference != nullptr && !IsLocationReference(Utf8(hReference))) ||
      (hLatitude != nullptr && !IsDegrees(Utf8(hLatitude), 90)) ||
      (hLongitude != nullptr && !IsDegrees(Utf8(hLongitude), 180)))
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, e_Qor_Status_InvalidParameter);
  // New copies are made first and outside the lock, so running out of memory leaves the old
  // location intact. The longitude is copied last, which is why the failure path has just the
  // other two to destroy.
  T_Qor_HString hNewReference = nullptr, hNewLatitude = nullptr, hNewLongitude = nullptr;
  T_Qor_Status status = CopyOrClear(hReference, &hNewReference);
  if (Qor_IsSuccess(status)) status = CopyOrClear(hLatitude, &hNewLatitude);
  if (Qor_IsSuccess(status)) status = CopyOrClear(hLongitude, &hNewLongitude);
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(&hNewReference);
    Qor_StringDestroy(&hNewLatitude);
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfo, status);
  }
  // The old strings are destroyed and the new ones stored under one hold of the mutex, so code
  // that takes the same mutex does not meet a freed string or a mix of two positions.
  Qor_MutexGuard guard(hCallInfo->hSession->hMutex);
  Qor_StringDestroy(&hCallInfo->hLocationReference);
  Qor_StringDestroy(&hCallInfo->hLatitude);
  Qor_StringDestroy(&hCallInfo->hLongitude);
  hCallInfo->hLocationReference = hNewReference;
  hCallInfo->hLatitude = hNewLatitude;
  hCallInfo->hLongitude = hNewLongitude;
  return e_Qor_Status_Success;
}
