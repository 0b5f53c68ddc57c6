// The fake register client: the header's operations over plain records.
#include "fake_reg_client.h"

#include "core_text.h"

namespace fake_reg {

// Every client ever created, oldest first. The list owns the records and keeps destroyed ones too,
// so a test can still inspect a client after the code under test let go of it; Reset frees them.
std::vector<T_Qor_SipRegClient*>& Clients() {
  static std::vector<T_Qor_SipRegClient*> clients;
  return clients;
}

// The newest client by creation, even if it has been destroyed since; null before the first one.
T_Qor_SipRegClient* Last() { return Clients().empty() ? nullptr : Clients().back(); }

// Answered by reference so that a test can switch it; while true, Send fails before it touches the
// client.
bool& RefuseSends() {
  static bool refuse = false;
  return refuse;
}

// Plays the registrar's answer to the last send. State and granted expiry change only on success
// and before the callback runs, so a callback that queries the client sees the new values.
void Respond(T_Qor_SipRegClient* pClient, T_Qor_Status status, T_Qor_UInt16 usCode,
             const std::vector<std::string>& associated) {
  std::vector<T_Qor_HString> uris;
  for (const std::string& uri : associated) {
    // The slot is filled before the next push_back, which may move the elements and leave an older
    // address dangling.
    uris.push_back(nullptr);
    Qor_StringCreateFromUtf8(uri.c_str(), &uris.back());
  }
  const bool success = status == e_Qor_Status_Success;
  // The count never goes down, so after one accepted deregister every later success ends in
  // NotRegistered, even one that answers a new register.
  const bool deregistering = pClient->deregisters > 0;
  if (success) {
    pClient->iState =
        deregistering ? e_Qor_SipRegClient_NotRegistered : e_Qor_SipRegClient_Registered;
    pClient->iGranted = pClient->iExpires;
  }
  T_Qor_SipRegClientResultFn fn = pClient->fnDone;
  T_Qor_UserData pUserData = pClient->pUserData;
  // Cleared before the call, because the callback may send again and store a new fnDone that must
  // survive. It also makes each callback fire once: a second Respond without a send in between
  // goes to the listener.
  pClient->fnDone = nullptr;
  if (fn == nullptr) {  // a refresh the client sent by itself
    fn = pClient->listener.fnResult;
    pUserData = pClient->pListenerData;
  }
  if (fn != nullptr)
    fn(pUserData, status, usCode, uris.empty() ? nullptr : uris.data(),
       static_cast<T_Qor_UInt32>(uris.size()));
  // The URI handles live only until the callback has returned.
  for (T_Qor_HString& h : uris) Qor_StringDestroy(&h);
}

// Unlike Respond, this reports through fnState and leaves a pending fnDone in place. The state is
// set first, so a ReRegister from the callback is already refused.
void Lose(T_Qor_SipRegClient* pClient) {
  pClient->iState = e_Qor_SipRegClient_Terminated;
  if (pClient->listener.fnState != nullptr)
    pClient->listener.fnState(pClient->pListenerData, e_Qor_SipRegClient_Terminated);
}

// Pointers obtained earlier from Last or Clients dangle after this.
void Reset() {
  for (T_Qor_SipRegClient* p : Clients()) delete p;
  Clients().clear();
  RefuseSends() = false;
}

}  // namespace fake_reg

namespace {

// A null handle is stored as empty text, so the record does not tell the two apart.
T_Qor_Status Copy(T_Qor_HString h, std::string* pText) {
  *pText = h == nullptr ? "" : AsciiOf(h);
  return e_Qor_Status_Success;
}

T_Qor_Status Give(const std::string& text, T_Qor_HString* ph) {
  return Qor_StringCreateFromUtf8(text.c_str(), ph);
}

// Nothing is delivered here; the result waits for Respond. A refused send leaves the count and the
// callbacks as they were, so the counts hold accepted sends only.
T_Qor_Status Send(T_Qor_HSipRegClient h, T_Qor_SipRegClientResultFn fnDone,
                  T_Qor_UserData pUserData, const T_Qor_SipRegClientListener* pListener,
                  int* pCount) {
  if (h == nullptr) return e_Qor_Status_InvalidHandle;
  if (fake_reg::RefuseSends()) return e_Qor_Status_NetworkError;
  ++*pCount;
  h->fnDone = fnDone;
  h->pUserData = pUserData;
  // Without a listener the earlier one stays, with its own user data, so it still hears of a loss
  // after a deregister.
  if (pListener != nullptr) {
    h->listener = *pListener;
    h->pListenerData = pUserData;
  }
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_SipRegClientCreate(T_Qor_HSipRegClient* phClient, T_Qor_HSipAdapter hSipAdapter) {
  if (phClient == nullptr || hSipAdapter == nullptr) return e_Qor_Status_InvalidHandle;
  *phClient = new T_Qor_SipRegClient;
  fake_reg::Clients().push_back(*phClient);
  return e_Qor_Status_Success;
}
T_Qor_Status Qor_SipRegClientSetLineId(T_Qor_HSipRegClient h, T_Qor_UInt8 ucLine) {
  if (ucLine == 255) return e_Qor_Status_OutOfBounds;
  h->ucLine = ucLine;
  return e_Qor_Status_Success;
}
T_Qor_Status Qor_SipRegClientGetLineId(T_Qor_HSipRegClient h, T_Qor_UInt8* p) {
  *p = h->ucLine;
  return e_Qor_Status_Success;
}
T_Qor_Status Qor_SipRegClientPrepare(T_Qor_HSipRegClient h, T_Qor_HString hFirst, T_Qor_HString,
                                     T_Qor_HString hRegistrar) {
  Copy(hFirst, &h->identity);
  return Copy(hRegistrar, &h->registrar);
}
// The record is not deleted, only marked and cut off from its callbacks: a late Respond or Lose
// still changes its state but calls nobody. A null or already cleared handle counts as success.
T_Qor_Status Qor_SipRegClientDestroy(T_Qor_HSipRegClient* ph) {
  if (ph == nullptr || *ph == nullptr) return e_Qor_Status_Success;
  (*ph)->bDestroyed = true;
  (*ph)->listener = T_Qor_SipRegClientListener{};
  (*ph)->fnDone = nullptr;
  *ph = nullptr;
  return e_Qor_Status_Success;
}
T_Qor_Status Qor_SipRegClientSendRegister(T_Qor_HSipRegClient h, T_Qor_SipRegClientResultFn fn,
                                          T_Qor_UserData p, const T_Qor_SipRegClientListener* l) {
  return Send(h, fn, p, l, &h->registers);
}
T_Qor_Status Qor_SipRegClientSendDeregister(T_Qor_HSipRegClient h, T_Qor_SipRegClientResultFn fn,
                                            T_Qor_UserData p) {
  return Send(h, fn, p, nullptr, &h->deregisters);
}
T_Qor_Status Qor_SipRegClientReRegister(T_Qor_HSipRegClient h, T_Qor_SipRegClientResultFn fn,
                                        T_Qor_UserData p, const T_Qor_SipRegClientListener* l) {
  if (h->iState != e_Qor_SipRegClient_Registered) return e_Qor_Status_IllegalState;
  return Send(h, fn, p, l, &h->reregisters);
}
// Only records the seconds; no timer runs, and a refresh result comes from calling Respond with no
// fnDone pending.
T_Qor_Status Qor_SipRegClientRestartRefresh(T_Qor_HSipRegClient h, T_Qor_UInt32 uiSeconds) {
  h->uiRefreshRestartedFor = uiSeconds;
  return e_Qor_Status_Success;
}
T_Qor_Status Qor_SipRegClientSetExpires(T_Qor_HSipRegClient h, T_Qor_Int32 iSeconds) {
  h->iExpires = iSeconds;
  return e_Qor_Status_Success;
}
// The granted value wins while it is not 0. After a success with 600, setting 0 still reads 600;
// the next success grants 0, and the requested 0 is read.
T_Qor_Status Qor_SipRegClientGetExpires(T_Qor_HSipRegClient h, T_Qor_Int32* p) {
  *p = h->iGranted != 0 ? h->iGranted : h->iExpires;
  return e_Qor_Status_Success;
}
T_Qor_Status Qor_SipRegClientSetContactParams(T_Qor_HSipRegClient h, T_Qor_HString hParams) {
  return Copy(hParams, &h->contactParams);
}
T_Qor_Status Qor_SipRegClientGetContactParams(T_Qor_HSipRegClient h, T_Qor_HString* ph) {
  return Give(h->contactParams, ph);
}
T_Qor_Status Qor_SipRegClientSetContactSuffix(T_Qor_HSipRegClient h, T_Qor_HString hSuffix) {
  return Copy(hSuffix, &h->suffix);
}
T_Qor_Status Qor_SipRegClientGetContactUri(T_Qor_HSipRegClient, T_Qor_HString* ph) {
  return Give("<sip:127.0.0.1:5060>", ph);
}
T_Qor_Status Qor_SipRegClientSetAssociatedUris(T_Qor_HSipRegClient h, const T_Qor_HString* ahUris,
                                               T_Qor_UInt32 uiCount) {
  h->associated.clear();
  for (T_Qor_UInt32 i = 0; i < uiCount; ++i) h->associated.push_back(AsciiOf(ahUris[i]));
  return e_Qor_Status_Success;
}
T_Qor_Status Qor_SipRegClientSetPublicId(T_Qor_HSipRegClient h, T_Qor_HString hPublicId) {
  return Copy(hPublicId, &h->publicId);
}
T_Qor_Status Qor_SipRegClientGetPublicId(T_Qor_HSipRegClient h, T_Qor_HString* ph) {
  return Give(h->publicId, ph);
}
T_Qor_Status Qor_SipRegClientSetAuthType(T_Qor_HSipRegClient h, T_Qor_Int32 iType) {
  h->iAuthType = iType;
  return e_Qor_Status_Success;
}
T_Qor_Status Qor_SipRegClientGetAuthType(T_Qor_HSipRegClient h, T_Qor_Int32* p) {
  *p = h->iAuthType;
  return e_Qor_Status_Success;
}
T_Qor_Status Qor_SipRegClientGetServiceRoute(T_Qor_HSipRegClient, T_Qor_HString* ph) {
  *ph = nullptr;
  return e_Qor_Status_Success;
}
// The flag decides, not the text: without it the answer is NotFound and a null handle, whatever
// retryAfter holds.
T_Qor_Status Qor_SipRegClientGetRetryAfter(T_Qor_HSipRegClient h, T_Qor_HString* ph) {
  *ph = nullptr;
  return h->bRetryAfter ? Give(h->retryAfter, ph) : T_Qor_Status{e_Qor_Status_NotFound};
}
T_Qor_Status Qor_SipRegClientGetState(T_Qor_HSipRegClient h, T_Qor_Int32* p) {
  *p = h->iState;
  return e_Qor_Status_Success;
}
// The adapter's queries that calls and subscriptions make of the register
// clients: no fake client serves an identity for them.
T_Qor_Status Qor_SipAdapterGetRegIdentityData(T_Qor_HSipAdapter, T_Qor_HString,
                                              T_Qor_SipAuthContext* phAuth) {
  *phAuth = nullptr;
  return e_Qor_Status_Success;
}
T_Qor_Status Qor_SipAdapterGetRegContactParams(T_Qor_HSipAdapter, T_Qor_HString,
                                               T_Qor_HString* phContact) {
  *phContact = nullptr;
  return e_Qor_Status_Success;
}
