// Page mode of the API: a text to one recipient through the messaging
// controller, and the controller's events unpacked for the applications'
// tables. A registration is a controller listener whose user data is a
// key, looked up on every event, so a registration the framework took
// with it is never read by an event still on its way.
#include <atomic>
#include <deque>
#include <map>

#include "ims_chat.h"
#include "ims_page_mode.h"
#include "ims_service_api_private.h"
#include "qor_im_pager.h"
#include "qor_im_session.h"
#include "qor_memory.h"
#include "qor_mutex.h"
#include "qor_string.h"

using namespace ims_api;

namespace {

constexpr const char* kTextPlain = "text/plain";
// What a page-mode text is sent as: receivers need not guess its charset.
constexpr const char* kTextPlainUtf8 = "text/plain;charset=UTF-8";
std::atomic<T_Qor_UInt32> g_uiAsk{0};

Qor_StaticMutex g_lock;
struct Registration {
  void* pUserData = nullptr;
  T_Ims_MessagingCallbacks callbacks{};
};
std::map<uintptr_t, Registration> g_registrations;
uintptr_t g_uiLastKey = 0;

// The messages sent asking for notifications: their imdn.Message-ID and
// the party each went to. A notification counts only when it names one of
// them and comes from that party; the oldest are forgotten first, so a
// peer that never answers costs a bounded list.
constexpr size_t kAwaitedMax = 1024;
std::map<std::string, std::string> g_awaited;
std::deque<std::string> g_awaitedOrder;

void Await(const std::string& id, const std::string& recipient) {
  Qor_MutexGuard guard(g_lock.Get());
  if (!g_awaited.emplace(id, recipient).second) return;
  g_awaitedOrder.push_back(id);
  if (g_awaitedOrder.size() <= kAwaitedMax) return;
  g_awaited.erase(g_awaitedOrder.front());
  g_awaitedOrder.pop_front();
}

bool Awaited(const std::string& id, const std::string& sender) {
  Qor_MutexGuard guard(g_lock.Get());
  const auto it = g_awaited.find(id);
  return it != g_awaited.end() && it->second == sender;
}

bool Find(T_Qor_UserData pKey, Registration* pFound) {
  Qor_MutexGuard guard(g_lock.Get());
  const auto it = g_registrations.find(reinterpret_cast<uintptr_t>(pKey));
  if (it == g_registrations.end()) return false;
  *pFound = it->second;
  return true;
}

// A part's media type: its content type without parameters or the blanks
// around them, so that "text/plain;charset=UTF-8" is a text like any other.
std::string MediaTypeOf(T_Qor_HString hContentType) {
  std::string type = TextOf(hContentType);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  return type;
}

const char* OrNull(T_Qor_HString hText, const std::string& text) {
  return hText != nullptr ? text.c_str() : nullptr;
}

T_Qor_Status ContactOf(T_Qor_ServiceManager hManager, const char* pszUri, T_Qor_Contact* phContact) {
  T_Qor_ContactProvider hContacts = nullptr;
  T_Qor_HString hUri = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetContactProvider(hManager, &hContacts);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(pszUri, &hUri);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderGetContact(hContacts, nullptr, hUri, 0, nullptr, phContact);
  Qor_StringDestroy(&hUri);
  return status;
}

void ReleaseContact(T_Qor_ServiceManager hManager, T_Qor_Contact* phContact) {
  T_Qor_ContactProvider hContacts = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerGetContactProvider(hManager, &hContacts)))
    Qor_ContactProviderReleaseContact(hContacts, phContact);
}

// The one part and the one recipient of a send; the controller copies
// what it keeps, so both go when the send returns.
struct Outgoing {
  T_Qor_Vector hParts = nullptr, hRecipients = nullptr;
  T_Qor_ImPart* pPart = nullptr;
  T_Qor_ImRecipient* pRecipient = nullptr;
  ~Outgoing() {
    Qor_ImPartDestroy(&pPart);
    Qor_ImRecipientDestroy(&pRecipient);
    Qor_VectorDestroy(&hParts);
    Qor_VectorDestroy(&hRecipients);
  }
  T_Qor_Status Make(T_Qor_Contact hRecipient, const char* pszText) {
    T_Qor_HString hType = nullptr, hText = nullptr;
    T_Qor_Status status = Qor_StringCreateFromAscii(kTextPlainUtf8, &hType);
    if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(pszText, &hText);
    if (Qor_IsSuccess(status)) status = Qor_ImPartCreate(hType, hText, &pPart);
    Qor_StringDestroy(&hType);
    Qor_StringDestroy(&hText);
    if (Qor_IsSuccess(status)) status = Qor_ImRecipientCreate(e_Qor_ImRecipientKind_To, &hRecipient, &pRecipient);
    if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&hParts);
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hParts, pPart);
    if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&hRecipients);
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hRecipients, pRecipient);
    return status;
  }
};

// The caller's fpDone of a large message, heard once its send is over.
struct LargeDone {
  T_Ims_Done fpDone;
  void* pUserData;
  static void On(void* pUser, T_Qor_Status eOutcome) {
    const LargeDone* p = static_cast<LargeDone*>(pUser);
    if (Qor_IsFailure(eOutcome)) Fail(fnPageSend, eOutcome);
    p->fpDone(p->pUserData, Qor_IsSuccess(eOutcome) ? T_Qor_Status{e_Qor_Status_Success}
                                                    : T_Qor_Status{e_Qor_Status_UnknownFailure});
    delete p;
  }
};

// *pbLater: the outcome comes to pDone later, which then is the core's.
// The message's requests name hImdnId; *pRecipient is the party it went
// to, as its notifications will name their sender; *pbAsked tells whether
// it asks for any.
T_Qor_Status Send(const char* pszFrom, const char* pszTo, const char* pszText, T_Qor_Bool bAnonymous,
                  T_Qor_HString hImdnId, LargeDone* pDone, T_Qor_Bool* pbLater,
                  std::string* pRecipient, bool* pbAsked) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_MSManager hMS = nullptr;
  T_Qor_MessagingController hController = nullptr;
  T_Qor_Contact hFrom = nullptr, hTo = nullptr;
  Outgoing outgoing;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = RunningMSManager(&hMS);
  if (Qor_IsSuccess(status)) status = ContactOf(hManager, pszFrom, &hFrom);
  if (Qor_IsSuccess(status)) status = ContactOf(hManager, pszTo, &hTo);
  if (Qor_IsSuccess(status)) status = ContactUriText(hTo, pRecipient);
  if (Qor_IsSuccess(status)) status = outgoing.Make(hTo, pszText);
  T_Qor_Mutex hMutex = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetMutex(hManager, &hMutex);
  if (Qor_IsSuccess(status)) {
    Qor_MutexGuard guard(hMutex);
    status = Qor_MessagingControllerGet(&hController);
    if (Qor_IsSuccess(status) && hController == nullptr) status = e_Qor_Status_NotInitialized;
    // The service's bits are RFC 5438's (ims_chat.cpp).
    // A party that takes no CPIM (its Accept said so) gets the bare text,
    // which can ask for nothing.
    const T_Qor_UInt32 uiAsk = PeerTakesCpim(SplitNameAddr(*pRecipient).uri)
                                   ? g_uiAsk & (e_Ims_Notify_Delivery | e_Ims_Notify_Display)
                                   : 0u;
    *pbAsked = uiAsk != 0;
    const T_Qor_MessagingSendOptions options{bAnonymous, uiAsk, LargeDone::On, pDone, hImdnId};
    if (Qor_IsSuccess(status)) {
      status = Qor_MessagingControllerSendMessageWith(hController, hFrom, outgoing.hParts,
                                                      outgoing.hRecipients, &options, pbLater);
    }
  }
  ReleaseContact(hManager, &hFrom);
  ReleaseContact(hManager, &hTo);
  return status;
}

// A notification about one of our messages, from the party it went to,
// reaches fpReceiptReceived by the message's id; any other is dropped: a
// stranger cannot mark our messages delivered.
void OnReceipt(const Registration& reg, T_Qor_ImMessage hMessage) {
  if (reg.callbacks.fpReceiptReceived == nullptr) return;
  T_Qor_HString hId = nullptr;
  T_Qor_Contact hFrom = nullptr;
  std::string sender;
  T_Qor_Int32 iDisposition = 0, iStatus = 0;
  T_Qor_Status status = Qor_ImMessageGetImdnMessageId(hMessage, &hId);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageGetFromUri(hMessage, &hFrom);
  if (Qor_IsSuccess(status)) status = ContactUriText(hFrom, &sender);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageGetImdnDisposition(hMessage, &iDisposition);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageGetImdnStatus(hMessage, &iStatus);
  const std::string id = TextOf(hId);
  Qor_StringDestroy(&hId);
  T_Qor_ServiceManager hManager = nullptr;
  if (hFrom != nullptr && Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hManager)))
    ReleaseContact(hManager, &hFrom);
  if (Qor_IsSuccess(status) && !Awaited(id, sender)) status = e_Qor_Status_NotFound;
  if (Qor_IsFailure(status)) {
    Fail(fnPageReceive, status);  // traced: no message of ours from that party
    return;
  }
  reg.callbacks.fpReceiptReceived(reg.pUserData, id.c_str(), sender.c_str(), iDisposition, iStatus);
}

void OnImdn(const Registration& reg, T_Qor_ImMessage hMessage) {
  OnReceipt(reg, hMessage);
  if (reg.callbacks.fpImdnReceived == nullptr) return;
  T_Qor_HString hRecipient = nullptr, hNote = nullptr, hDateTime = nullptr;
  T_Qor_Int32 iDisposition = 0, iStatus = 0;
  T_Qor_Status status = Qor_ImMessageGetImdnRecipientUri(hMessage, &hRecipient);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageGetImdnNote(hMessage, &hNote);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageGetImdnDateTime(hMessage, &hDateTime);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageGetImdnDisposition(hMessage, &iDisposition);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageGetImdnStatus(hMessage, &iStatus);
  if (Qor_IsSuccess(status)) {
    const std::string recipient = TextOf(hRecipient), note = TextOf(hNote),
                      dateTime = TextOf(hDateTime);
    reg.callbacks.fpImdnReceived(reg.pUserData, recipient.c_str(), OrNull(hNote, note),
                                 OrNull(hDateTime, dateTime), iDisposition, iStatus);
  } else {
    Fail(fnPageReceive, status);
  }
  for (T_Qor_HString* ph : {&hRecipient, &hNote, &hDateTime}) Qor_StringDestroy(ph);
}

// Each "text/plain" part of a received message to entry 0, in order, with
// the message's ticket, by which the application may say it was displayed.
void OnText(const Registration& reg, T_Qor_ImMessage hMessage) {
  if (reg.callbacks.fpMessageReceived == nullptr) return;
  T_Qor_Vector hParts = nullptr;
  T_Qor_Contact hFrom = nullptr;
  std::string sender;
  T_Qor_UInt32 uiCount = 0;
  T_Qor_MessagingController hController = nullptr;
  T_Qor_UInt64 uiTicket = 0;
  T_Qor_Status status = Qor_MessagingControllerGet(&hController);
  if (Qor_IsSuccess(status)) status = Qor_MessagingControllerGetTicket(hController, hMessage, &uiTicket);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageGetParts(hMessage, &hParts);
  if (Qor_IsSuccess(status) && hParts != nullptr) status = Qor_VectorGetSize(hParts, &uiCount);
  if (Qor_IsSuccess(status)) status = Qor_ImMessageGetFromUri(hMessage, &hFrom);
  if (Qor_IsSuccess(status)) status = ContactUriText(hFrom, &sender);
  for (T_Qor_UInt32 i = 0; i < uiCount && Qor_IsSuccess(status); i++) {
    T_Qor_VectorItem item = nullptr;
    status = Qor_VectorGetItemAt(hParts, i, &item);
    const auto* pPart = static_cast<const T_Qor_ImPart*>(item);
    if (Qor_IsFailure(status) || pPart == nullptr || MediaTypeOf(pPart->m_hContentType) != kTextPlain)
      continue;
    const std::string text = TextOf(pPart->m_hContent);
    // A received message's remote party is its sender.
    reg.callbacks.fpMessageReceived(reg.pUserData, sender.c_str(), sender.c_str(), text.c_str(),
                                    reinterpret_cast<void*>(static_cast<uintptr_t>(uiTicket)));
  }
  if (Qor_IsFailure(status)) Fail(fnPageReceive, status);
  T_Qor_ServiceManager hManager = nullptr;
  if (hFrom != nullptr && Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hManager)))
    ReleaseContact(hManager, &hFrom);
}

void OnMessageReceived(T_Qor_UserData pKey, T_Qor_ImMessage hMessage) {
  Registration reg;
  if (hMessage == nullptr || !Find(pKey, &reg)) return;
  T_Qor_Int32 eKind = -1;
  const T_Qor_Status status = Qor_ImMessageGetType(hMessage, &eKind);
  if (Qor_IsFailure(status)) {
    Fail(fnPageReceive, status);
  } else if (eKind == e_Qor_ImMessageKind_ImdnReport) {
    OnImdn(reg, hMessage);
  } else {
    OnText(reg, hMessage);
  }
}

// The party a sent message went to, as the sends name it.
std::string PeerOf(T_Qor_ImMessage hMessage) {
  T_Qor_Contact hPeer = nullptr;
  std::string peer;
  if (Qor_IsSuccess(Qor_ImMessageGetRemoteUri(hMessage, &hPeer))) ContactUriText(hPeer, &peer);
  T_Qor_ServiceManager hManager = nullptr;
  if (hPeer != nullptr && Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hManager)))
    ReleaseContact(hManager, &hPeer);
  return peer;
}

// The listed message's ticket as the application holds it (null: none).
void* TicketOf(T_Qor_ImMessage hMessage) {
  T_Qor_MessagingController hController = nullptr;
  T_Qor_UInt64 uiTicket = 0;
  if (Qor_IsSuccess(Qor_MessagingControllerGet(&hController)))
    Qor_MessagingControllerGetTicket(hController, hMessage, &uiTicket);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(uiTicket));
}

// A message that went as bare text teaches what its peer accepts, as the
// 415 to its envelope said (nothing named: bare text only); a failed one
// is told by its id, with the peer's answer.
void OnStateChanged(T_Qor_UserData pKey, T_Qor_ImMessage hMessage, T_Qor_Int32 eState) {
  Registration reg;
  if (hMessage == nullptr || !Find(pKey, &reg)) return;
  T_Qor_HString hId = nullptr, hAccept = nullptr;
  T_Qor_ImMessageOutcome outcome{};
  const T_Qor_Status status = Qor_ImMessageGetOutcome(hMessage, &hId, &outcome, &hAccept);
  const std::string id = TextOf(hId), accept = TextOf(hAccept);
  Qor_StringDestroy(&hId);
  Qor_StringDestroy(&hAccept);
  if (Qor_IsFailure(status)) Fail(fnPageReceive, status);
  if (Qor_IsSuccess(status) && outcome.bWentPlain != 0)
    KeepPeerAccept(SplitNameAddr(PeerOf(hMessage)).uri, accept);
  if (Qor_IsSuccess(status) && eState == e_Qor_ImMessageState_Failed && !id.empty() &&
      reg.callbacks.fpMessageFailed != nullptr)
    reg.callbacks.fpMessageFailed(reg.pUserData, id.c_str(), outcome.usFinalCode);
  if (reg.callbacks.fpMessageStateChanged != nullptr)
    reg.callbacks.fpMessageStateChanged(reg.pUserData, TicketOf(hMessage), eState);
}

void OnConfirmation(T_Qor_UserData pKey, T_Qor_ImMessage hMessage) {
  Registration reg;
  if (!Find(pKey, &reg)) return;
  char* pszSubject = nullptr;
  char* pszText = nullptr;
  const T_Qor_Status status =
      Qor_ImMessageGetEndUserConfirmationRequest(hMessage, &pszSubject, &pszText);
  if (Qor_IsFailure(status)) {
    Fail(fnPageReceive, status);
  } else if (reg.callbacks.fpEndUserConfirmation != nullptr) {
    reg.callbacks.fpEndUserConfirmation(reg.pUserData, pszSubject, pszText);
  }
  // The copies are the service's: they go once the application has seen them.
  Qor_Free(&pszSubject);
  Qor_Free(&pszText);
}

T_Qor_Status AddListener(const T_Qor_MessagingListener& listener, uintptr_t uiKey,
                         T_Qor_UInt16* pusId) {
  return WithMessagingController([&](T_Qor_MessagingController h) {
    return Qor_MessagingControllerAddListener(h, &listener, reinterpret_cast<T_Qor_UserData>(uiKey),
                                              pusId);
  });
}

}  // namespace

void ims_api::ForgetPageModeRegistrations() {
  Qor_MutexGuard guard(g_lock.Get());
  g_registrations.clear();
}

T_Qor_Status Ims_MessagingSendMessage(const char* pszFrom, const char* const* ppszRecipients,
                                      const char* pszText, T_Qor_Bool bAnonymous, void* pUserData,
                                      T_Ims_Done fpDone) {
  return Ims_MessagingSendMessageWith(pszFrom, ppszRecipients, pszText, bAnonymous, pUserData,
                                      fpDone, nullptr, 0);
}

T_Qor_Status Ims_MessagingSendMessageWith(const char* pszFrom, const char* const* ppszRecipients,
                                          const char* pszText, T_Qor_Bool bAnonymous,
                                          void* pUserData, T_Ims_Done fpDone, char* pszMessageId,
                                          T_Qor_UInt32 uiMessageIdSize) {
  T_Qor_Status status = e_Qor_Status_InvalidHandle;
  T_Qor_Bool bLater = 0;
  if (pszMessageId != nullptr && uiMessageIdSize > 0) pszMessageId[0] = '\0';
  if (pszFrom != nullptr && ppszRecipients != nullptr && ppszRecipients[0] != nullptr &&
      pszText != nullptr && fpDone != nullptr) {
    T_Qor_HString hId = nullptr;
    std::string recipient;
    bool bAsked = false;
    auto* pDone = new LargeDone{fpDone, pUserData};
    // Every message is known by an id, by which its failure is told too.
    status = Qor_MsrpMessageIdCreate(0, &hId);
    if (Qor_IsSuccess(status))
      status = Send(pszFrom, ppszRecipients[0], pszText, bAnonymous, hId, pDone, &bLater,
                    &recipient, &bAsked);
    if (Qor_IsSuccess(status) && bAsked) Await(TextOf(hId), recipient);
    if (Qor_IsSuccess(status)) status = CopyId(hId, pszMessageId, uiMessageIdSize);
    Qor_StringDestroy(&hId);
    if (bLater != 0) return status;  // the large message's sender tells fpDone
    delete pDone;
  }
  if (fpDone != nullptr) {
    fpDone(pUserData, Qor_IsSuccess(status) ? T_Qor_Status{e_Qor_Status_Success}
                                            : T_Qor_Status{e_Qor_Status_UnknownFailure});
  }
  return Qor_IsSuccess(status) ? status : Fail(fnPageSend, status);
}

void Ims_MessagingRegisterCallbacks(const T_Ims_MessagingCallbacks* pCallbacks, void* pUserData,
                                    T_Ims_RegisterDone fpDone) {
  T_Qor_Status status = e_Qor_Status_InvalidHandle;
  T_Qor_UInt16 usId = 0;
  if (pCallbacks != nullptr) {
    T_Qor_MessagingListener listener{};
    if (pCallbacks->fpMessageReceived != nullptr || pCallbacks->fpImdnReceived != nullptr ||
        pCallbacks->fpReceiptReceived != nullptr)
      listener.m_fpPagerReceived = OnMessageReceived;
    // Always: the states teach which peers read no CPIM.
    listener.m_fpMessageStatus = OnStateChanged;
    listener.m_fpConfirmationReceived = OnConfirmation;
    uintptr_t uiKey = 0;
    {
      Qor_MutexGuard guard(g_lock.Get());
      uiKey = ++g_uiLastKey;
      g_registrations[uiKey] = {pUserData, *pCallbacks};
    }
    status = AddListener(listener, uiKey, &usId);
    if (Qor_IsFailure(status)) {
      Qor_MutexGuard guard(g_lock.Get());
      g_registrations.erase(uiKey);
    }
  }
  if (Qor_IsFailure(status)) Fail(fnPageRegister, status);
  if (fpDone != nullptr) {
    fpDone(pUserData,
           Qor_IsSuccess(status) ? T_Qor_Status{e_Qor_Status_Success}
                                 : T_Qor_Status{e_Qor_Status_UnknownFailure},
           Qor_IsSuccess(status) ? usId : 0);
  }
}

void Ims_MessagingRequestNotifications(T_Qor_UInt32 uiAsk) { g_uiAsk = uiAsk; }

namespace {

// A word of the application about a message by its ticket, to the
// controller under the core's lock.
T_Qor_Status ByTicket(void* hMessage,
                      T_Qor_Status (*fn)(T_Qor_MessagingController, T_Qor_UInt64)) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Mutex hMutex = nullptr;
  T_Qor_MessagingController hController = nullptr;
  const auto uiTicket = static_cast<T_Qor_UInt64>(reinterpret_cast<uintptr_t>(hMessage));
  T_Qor_Status status = uiTicket != 0 ? CurrentManager(&hManager)
                                      : T_Qor_Status{e_Qor_Status_InvalidHandle};
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetMutex(hManager, &hMutex);
  if (Qor_IsFailure(status)) return Fail(fnPageSend, status);
  Qor_MutexGuard guard(hMutex);
  status = Qor_MessagingControllerGet(&hController);
  if (Qor_IsSuccess(status) && hController == nullptr) status = e_Qor_Status_NotInitialized;
  if (Qor_IsSuccess(status)) status = fn(hController, uiTicket);
  return Qor_IsSuccess(status) ? status : Fail(fnPageSend, status);
}

}  // namespace

T_Qor_Status Ims_MessagingSendDisplayNotification(void* hMessage) {
  return ByTicket(hMessage, Qor_MessagingControllerSendDisplayNotification);
}

T_Qor_Status Ims_MessagingSendAgain(void* hMessage) {
  return ByTicket(hMessage, Qor_MessagingControllerSendAgain);
}

T_Qor_Status Ims_MessagingLetGo(void* hMessage) {
  return ByTicket(hMessage, Qor_MessagingControllerLetGo);
}
