// The adapter's side of the kit's register-client callback set: each
// callback finds the REGISTER client in the kit's application-data slot,
// checks that it still lives, takes the ServiceManager mutex and then the
// adapter lock, and hands the event on; the encode callback decorates the
// REGISTER. Also the adapter's queries for the client serving an identity.
#include <cstring>

#include "qor_sip_reg_client_private.h"

namespace {

constexpr T_Qor_UInt16 kFn = e_Qor_SipRegClientFn_Routing;

// The ServiceManager mutex, then (for a live client) the adapter lock.
class RoutingLocks {
 public:
  // The client handle is only cast here, not used. The mutex is already held when the body runs,
  // because members are initialized before it, so the lookup of the client's adapter cannot race
  // with other holders of that mutex.
  explicit RoutingLocks(void* pAppData)
      : m_hClient(static_cast<T_Qor_HSipRegClient>(pAppData)),
        m_guard(Qor_SipRegClientManagerMutex()) {
    // A null or dead client ends up as a null Client(), which each callback must test before doing
    // anything else. The adapter lock is then not taken, and the mutex alone is held until the
    // callback returns.
    if (m_hClient == nullptr || Qor_IsFailure(Qor_SipRegClientGetAdapter(m_hClient, &m_hAdapter)))
      m_hClient = nullptr;
    else
      Qor_SipAdapterLock(m_hAdapter);
  }
  // A destructor's body runs before its members are destroyed, so the adapter lock goes first and
  // the mutex after it, the reverse of the order in which they were taken.
  ~RoutingLocks() {
    if (m_hAdapter != nullptr) Qor_SipAdapterUnlock(m_hAdapter);
  }
  // A copy would unlock the adapter a second time.
  RoutingLocks(const RoutingLocks&) = delete;
  RoutingLocks& operator=(const RoutingLocks&) = delete;
  T_Qor_HSipRegClient Client() const { return m_hClient; }
  T_Qor_HSipAdapter Adapter() const { return m_hAdapter; }

 private:
  T_Qor_HSipRegClient m_hClient;
  T_Qor_HSipAdapter m_hAdapter = nullptr;
  Qor_MutexGuard m_guard;
};

// Must run with RoutingLocks held. The kit's own client number travels in the record beside the
// handle, which lets the client ignore an event meant for another kit client. An event without
// data is dropped.
void Process(T_Qor_HSipRegClient hClient, T_Qor_Int32 iEvent, const void* pEvent) {
  const auto* pKitEvent = static_cast<const x_IFX_SIP_RegEvent*>(pEvent);
  if (pKitEvent == nullptr) return;
  T_Qor_SipRegEventRecord xRecord{hClient, iEvent, pKitEvent->pMsg, pKitEvent->uiClient};
  Qor_SipRegClientProcessResponse(&xRecord);
}

int OnTimeout(void* pType, void* pEvent, void* pAppData) {
  RoutingLocks locks(pAppData);
  if (locks.Client() == nullptr) return -1;
  // The kit carries the timeout's type as an integer inside the pointer, so it is converted and
  // never dereferenced.
  const auto iType = static_cast<int>(reinterpret_cast<intptr_t>(pType));
  // Other timeout types are acknowledged with 0 and leave the client as it was.
  if (iType == IFX_SIP_REG_TIMEOUT_ADDRESS || iType == IFX_SIP_REG_TIMEOUT_TRANSPORT ||
      iType == IFX_SIP_REG_TIMEOUT_NOT_SENT || iType == IFX_SIP_REG_TIMEOUT_NO_RESPONSE ||
      iType == IFX_SIP_REG_TIMEOUT_NO_TIMER)
    Process(locks.Client(), e_Qor_SipRegEvent_Timeout, pEvent);
  return 0;
}

// PoC and IM clients name themselves with a User-Agent on REGISTER.
bool NamesItself(T_Qor_HSipRegClient hClient) {
  T_Qor_HString hParams = nullptr;
  Qor_SipRegClientGetContactParams(hClient, &hParams);
  const std::string params = Qor_SipRegClientUtf8(hParams);
  Qor_StringDestroy(&hParams);
  // A plain substring search, so the position among the parameters does not matter:
  // "+g.oma.sip-im;audio" matches on the third tag.
  for (const char* pTag : {"+g.poc.talkburst", "+g.poc.groupad", "+g.oma.sip-im",
                           "urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is"})
    if (params.find(pTag) != std::string::npos) return true;
  return false;
}

T_Qor_Status AddContact(T_Qor_HSipRegClient hClient, x_IFX_SIP_Message* pMsg) {
  T_Qor_HString hPublicId = nullptr, hContact = nullptr;
  T_Qor_Bool bMatched = 0;
  T_Qor_Status status = Qor_SipRegClientGetPublicId(hClient, &hPublicId);
  if (Qor_IsSuccess(status))
    status = Qor_SipRegClientBuildContact(hClient, hPublicId, &hContact, &bMatched);
  // The text is copied out first so that both handles can be destroyed on one path, whether or not
  // the steps above succeeded.
  const std::string contact = Qor_SipRegClientUtf8(hContact);
  Qor_StringDestroy(&hPublicId);
  Qor_StringDestroy(&hContact);
  x_IFX_SIP_Header xHeader{};
  // An empty Contact counts as a failure even when the build reported success, so no REGISTER is
  // encoded without a binding. bMatched is not looked at, since the client was asked about its own
  // identity.
  if (Qor_IsSuccess(status) &&
      (contact.empty() ||
       IFX_SIP_AddHeader(pMsg, IFX_SIP_HDR_CONTACT, contact.c_str(), &xHeader) != 0))
    status = e_Qor_Status_UnknownFailure;
  return status;
}

// Each step runs only if all before it succeeded, so the status logged at the end is that of the
// first failure. Returning -1 then reports the failure to the kit, although headers added by
// earlier steps stay in the message.
int OnEncode(void* pMsg, void*, void* pAppData) {
  RoutingLocks locks(pAppData);
  T_Qor_HSipRegClient hClient = locks.Client();
  auto* pStack = static_cast<x_IFX_SIP_Message*>(pMsg);
  if (hClient == nullptr || pStack == nullptr) return -1;
  T_Qor_SipAuthContext hAuth = nullptr;
  std::string nextHop;
  T_Qor_Status status = e_Qor_Status_Success;
  if (NamesItself(hClient)) status = Qor_SipAdapterAddUserAgent(locks.Adapter(), pStack);
  if (Qor_IsSuccess(status)) status = Qor_SipRegClientDecorateRegister(hClient, pStack);
  if (Qor_IsSuccess(status)) status = Qor_SipRegClientKeepDialogId(hClient, pStack);
  // The credentials step needs both results: the authentication context and the next hop it is
  // used towards.
  if (Qor_IsSuccess(status)) status = Qor_SipRegClientGetAuth(hClient, &hAuth, &nextHop);
  if (Qor_IsSuccess(status))
    status = Qor_SipAdapterAddCredentials(locks.Adapter(), nullptr, pStack, hAuth, nextHop.c_str());
  if (Qor_IsSuccess(status)) status = AddContact(hClient, pStack);
  // 255 is a number that Qor_SipRegClientSetLineId refuses, so it cannot be mistaken for a real
  // line.
  T_Qor_UInt8 ucLine = 255;
  if (Qor_IsSuccess(status)) status = Qor_SipRegClientGetLineId(hClient, &ucLine);
  if (Qor_IsSuccess(status)) status = Qor_SipAdapterAddViaRport(locks.Adapter(), ucLine, pStack);
  if (Qor_IsSuccess(status)) status = Qor_SipAdapterAddViaCompression(locks.Adapter(), pStack);
  if (Qor_IsSuccess(status)) return 0;
  QOR_SIPRC_FAIL(kFn, status);
  return -1;
}

int OnResponse(void* pMsg, void* pEvent, void* pAppData) {
  RoutingLocks locks(pAppData);
  T_Qor_HSipRegClient hClient = locks.Client();
  auto* pResponse = static_cast<x_IFX_SIP_Message*>(pMsg);
  if (hClient == nullptr || pResponse == nullptr) return -1;
  T_Qor_SipAuthContext hAuth = nullptr;
  std::string nextHop;
  // Without its authentication context the response cannot be judged, so the client gets a failure
  // event whatever the status code was.
  if (Qor_IsFailure(Qor_SipRegClientGetAuth(hClient, &hAuth, &nextHop))) {
    Process(hClient, e_Qor_SipRegEvent_Failure, pEvent);
    return -1;
  }
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  // A 2xx counts as success only if its authentication info passes the check. A 200 that fails it
  // reaches the client as a Failure event, and the kit gets -1.
  if (iCode >= 200 && iCode < 300) {
    bool ok = Qor_IsSuccess(Qor_SipAuthCheckAuthenticationInfo(hAuth, pResponse));
    Process(hClient, ok ? e_Qor_SipRegEvent_Ok : e_Qor_SipRegEvent_Failure, pEvent);
    return ok ? 0 : -1;
  }
  // Other codes, such as 302 or 500, raise no event here; the client learns of them through
  // OnState.
  if (iCode != 401 && iCode != 407) return 0;
  // The kit's state callback follows with the challenge event: a challenge
  // that cannot be answered then ends the request.
  const T_Qor_Status answerable = Qor_SipAuthHandleChallenge(hAuth, pResponse, nextHop.c_str());
  if (Qor_IsFailure(answerable)) {
    // The reason is handed to the client before -1 goes back, so that it is already known when the
    // challenge event arrives.
    Qor_SipRegClientRefuseChallenge(hClient, answerable);
    return -1;
  }
  T_Qor_Int32 iType = 0;
  // Only an IMS client takes over the adapter's authentication type. Failing to read it does not
  // fail the callback, since the challenge has been handled by now.
  if (Qor_IsSuccess(Qor_SipAdapterGetAuthType(locks.Adapter(), &iType)) &&
      Qor_SipRegClientIsIms(hClient))
    Qor_SipRegClientSetAuthType(hClient, iType);
  return 0;
}

// The address the registrar's name resolved to is where the line's
// requests now come from.
int OnNextHop(void* pHost, void* pPort, void* pAppData) {
  RoutingLocks locks(pAppData);
  if (locks.Client() == nullptr) return -1;
  // No host means there is nothing to set: the line keeps its peer, and the string built below
  // never sees a null pointer.
  if (pHost == nullptr) return 0;
  const auto* pcHost = static_cast<const char*>(pHost);
  // The port is also an integer carried in the pointer's value.
  const auto usPort = static_cast<T_Qor_UInt16>(reinterpret_cast<uintptr_t>(pPort));
  std::string text = "Register next hop " + std::string(pcHost) + ":" + std::to_string(usPort);
  Qor_TraceText(e_Qor_Level_Info, e_Qor_Module_SipAdapter, __LINE__, kFn, text.c_str());
  T_Qor_UInt8 ucLine = 255;
  T_Qor_Status status = Qor_SipRegClientGetLineId(locks.Client(), &ucLine);
  if (Qor_IsSuccess(status))
    status = Qor_SipAdapterSetLinePeer(locks.Adapter(), ucLine, pcHost, usPort);
  if (Qor_IsSuccess(status)) return 0;
  QOR_SIPRC_FAIL(kFn, status);
  return -1;
}

int OnState(void* pState, void* pEvent, void* pAppData) {
  RoutingLocks locks(pAppData);
  if (locks.Client() == nullptr) return -1;
  // The kit's state number is passed on untranslated, so it must agree with the e_Qor_SipRegEvent
  // values.
  Process(locks.Client(), static_cast<T_Qor_Int32>(reinterpret_cast<intptr_t>(pState)), pEvent);
  return 0;
}

// The entries are matched by position. All five functions have the same signature, so the compiler
// would not notice two of them swapped.
const x_IFX_SIP_RegClientCallbacks kRegClientCallbacks{
    {OnTimeout, OnEncode, OnResponse, OnNextHop, OnState}};

// Walks the live clients under the adapter lock; the first that serves the identity answers.
template <typename Ask>
T_Qor_Status FirstServing(T_Qor_HSipAdapter hSipAdapter, Ask ask) {
  // The same order as in RoutingLocks, mutex before adapter lock; the opposite order could
  // deadlock against a kit callback.
  Qor_MutexGuard guard(Qor_SipRegClientManagerMutex());
  Qor_SipAdapterLock(hSipAdapter);
  T_Qor_UInt32 uiCount = 0;
  T_Qor_Status status = Qor_SipRegistryGetCount(e_Qor_SipRegistry_RegClients, &uiCount);
  for (T_Qor_UInt32 i = 0; Qor_IsSuccess(status) && i < uiCount; ++i) {
    void* pObject = nullptr;
    status = Qor_SipRegistryGetAt(e_Qor_SipRegistry_RegClients, i, &pObject);
    auto hClient = static_cast<T_Qor_HSipRegClient>(pObject);
    // For a dead client this moves on to the next one. After a failed lookup the loop condition
    // sees the status and ends the walk.
    if (Qor_IsFailure(status) || !Qor_SipRegClientAlive(hClient)) continue;
    T_Qor_Bool bMatched = 0;
    status = ask(hClient, &bMatched);
    // A match ends the walk even if the question itself failed, and that status is what the caller
    // gets.
    if (bMatched) break;
  }
  Qor_SipAdapterUnlock(hSipAdapter);
  // Finding nobody is not an error: with no clients, or none that match, the status is still
  // success. Callers must therefore test the output, which the queries below set to null
  // beforehand.
  return status;
}

}  // namespace

const x_IFX_SIP_RegClientCallbacks& Qor_SipAdapterRegClientCallbacks() {
  return kRegClientCallbacks;
}

T_Qor_Status Qor_SipAdapterGetRegIdentityData(T_Qor_HSipAdapter hSipAdapter,
                                              T_Qor_HString hIdentity,
                                              T_Qor_SipAuthContext* phAuth) {
  if (hSipAdapter == nullptr || hIdentity == nullptr || phAuth == nullptr)
    return QOR_SIPRC_FAIL(kFn, e_Qor_Status_InvalidHandle);
  *phAuth = nullptr;
  return FirstServing(hSipAdapter, [&](T_Qor_HSipRegClient hClient, T_Qor_Bool* pbMatched) {
    return Qor_SipRegClientMatchIdentity(hClient, hIdentity, phAuth, pbMatched);
  });
}

T_Qor_Status Qor_SipAdapterGetRegContactParams(T_Qor_HSipAdapter hSipAdapter,
                                               T_Qor_HString hIdentity, T_Qor_HString* phContact) {
  if (hSipAdapter == nullptr || hIdentity == nullptr || phContact == nullptr)
    return QOR_SIPRC_FAIL(kFn, e_Qor_Status_InvalidHandle);
  *phContact = nullptr;
  // On a match the caller owns the string and must destroy it, as AddContact does with its own.
  return FirstServing(hSipAdapter, [&](T_Qor_HSipRegClient hClient, T_Qor_Bool* pbMatched) {
    return Qor_SipRegClientBuildContact(hClient, hIdentity, phContact, pbMatched);
  });
}
