// Alice's chats with herself on the assembled line signed in to kamailio
// (kamailio_line_world.h): her INVITE comes
// back to her line, the owner this helper installs accepts the offered chat,
// and the two IM sessions talk over a real MSRP connection. Each side's
// listener keeps what it heard as lines of text, and when each content came.
#ifndef CHAT_LINE_H
#define CHAT_LINE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <strings.h>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core_text.h"
#include "kamailio_line_world.h"
#include "qor_im_chat.h"
#include "qor_im_controller.h"
#include "qor_im_message.h"
#include "qor_im_pager.h"
#include "qor_memory.h"
#include "qor_mutex.h"
#include "qor_sip_adapter.h"
#include "qor_sip_message.h"
#include "qor_vector.h"

namespace chat_line {

using namespace kamailio_line;

constexpr T_Qor_UInt32 kChatService = 7;
constexpr T_Qor_Int32 kServiceAvailable = 4;

// What one session's listener heard, in order: "state S R", "content BODY",
// "result STATUS KIND", "connection STATUS", "sent STATUS", "composing S[ info]",
// "joined URI...", "left URI...", "tick",
// "final ID delivered URI... failed URI...".
struct Side {
  std::mutex lock;
  std::vector<std::string> heard;
  std::vector<std::string> lines;  // content as "uri|type|body"
  std::vector<double> arrivals;    // NowMs() of each content
  T_Qor_ImSession h = nullptr;
  T_Qor_UInt16 listenerId = 0;

  void Add(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    heard.push_back(text);
  }
  bool Heard(const std::string& text) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> guard(lock);
      for (const std::string& h : heard)
        if (h == text) return true;
      return false;
    });
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock);
    return std::move(heard);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock);
    return lines;
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (const std::string& h : heard) n += h.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

inline std::string Joined(const std::vector<std::string>& heard) {
  std::string text;
  for (const std::string& h : heard) text += h + "; ";
  return text;
}

inline std::string TextOf(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

inline Side* Of(T_Qor_UserData u) { return static_cast<Side*>(u); }

// A participant list as "joined a b".
inline std::string UrisOf(const char* pcWhat, const T_Qor_UriList* pList) {
  std::string text = pcWhat;
  for (T_Qor_UInt16 i = 0; pList != nullptr && i < pList->m_usCount; i++)
    text += " " + TextOf(pList->m_phUris[i]);
  return text;
}

// A line as received: its type and body, out of its CPIM envelope when it
// came in one, with the envelope's imdn.Message-ID and what it asked for.
struct Unwrapped {
  std::string type, body, imdnId, ask;
  bool bCpim = false;
};
inline Unwrapped Unwrap(const T_Qor_MsrpContent& content) {
  Unwrapped line;
  line.type = TextOf(content.hContentType);
  line.body.assign(reinterpret_cast<const char*>(content.pData), content.uiLength);
  if (strcasecmp(line.type.c_str(), "message/cpim") != 0) return line;
  T_Ims_CpimResult cpim{};
  if (Qor_IsSuccess(Ims_CpimParse(content.pData, content.uiLength, &cpim))) {
    line.bCpim = true;
    line.type = TextOf(cpim.hContentType);
    line.body.assign(reinterpret_cast<const char*>(cpim.pBody), cpim.uiBodyLength);
    line.imdnId = TextOf(cpim.hImdnMessageId);
    line.ask = TextOf(cpim.hDisposition);
  }
  Ims_CpimResultClear(&cpim);
  return line;
}

inline const T_Qor_ImSessionListener* SideListener() {
  static const T_Qor_ImSessionListener listener = {
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_Int32 eState, T_Qor_Int32 iReason) {
        Of(u)->Add("state " + std::to_string(eState) + " " + std::to_string(iReason));
      },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_HString hUri, const T_Qor_MsrpContentInfo* p) {
        const Unwrapped line = Unwrap(*p->pContent);
        // One step, so that a test that saw the line also sees its events.
        std::lock_guard<std::mutex> guard(Of(u)->lock);
        Of(u)->arrivals.push_back(NowMs());
        Of(u)->lines.push_back(TextOf(hUri) + "|" + line.type + "|" + line.body);
        if (!line.imdnId.empty()) Of(u)->heard.push_back("asks " + line.imdnId + " " + line.ask);
        Of(u)->heard.push_back("content " + line.body.substr(0, 64));
      },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_HString, T_Qor_Int32 iStatus,
         T_Qor_Int32 iKind) {
        Of(u)->Add("result " + std::to_string(iStatus) + " " + std::to_string(iKind));
      },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_Int32 iStatus) {
        Of(u)->Add("connection " + std::to_string(iStatus));
      },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_Int32 iStatus, T_Qor_HString) {
        Of(u)->Add("sent " + std::to_string(iStatus));
      },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_Int32 eState, const T_Qor_ImComposingInfo* p) {
        Of(u)->Add("composing " + std::to_string(eState) + (p != nullptr ? " info" : ""));
      },
      [](T_Qor_UserData u, T_Qor_ImSession, const T_Qor_UriList* p) { Of(u)->Add(UrisOf("joined", p)); },
      [](T_Qor_UserData u, T_Qor_ImSession, const T_Qor_UriList* p) { Of(u)->Add(UrisOf("left", p)); },
      [](T_Qor_UserData u, T_Qor_ImSession) { Of(u)->Add("tick"); },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_HString hId, const T_Qor_UriList* pDelivered,
         const T_Qor_UriList* pFailed) {
        Of(u)->Add("final " + TextOf(hId) + " " + UrisOf("delivered", pDelivered) + " " +
                   UrisOf("failed", pFailed));
      },
      [](T_Qor_UserData u, T_Qor_ImSession) { Of(u)->Add("focus"); },
      [](T_Qor_UserData u, T_Qor_ImSession, T_Qor_HString hId, T_Qor_Int32 eDisposition,
         T_Qor_Int32 eStatus) {
        Of(u)->Add("receipt " + TextOf(hId) + " " + std::to_string(eDisposition) + " " +
                   std::to_string(eStatus));
      },
  };
  return &listener;
}

// The signed-in line's messaging, and the owner of its incoming sessions:
// every offered service is accepted; an IM session is shown to `answering`
// (when set) and its kind noted.
class ChatLine {
 public:
  // Empty once the controller is Online with the chat service available
  // and the owner installed; else what failed.
  std::string Start(T_Qor_ServiceManager h) {
    m_h = h;
    if (!WaitUntil([] { return ChatServiceState() == kServiceAvailable; }))
      return "the chat service never became available";
    T_Qor_ComponentHandle hMS = nullptr;
    if (Qor_IsFailure(Qor_ServiceManagerGetMSManager(h, &hMS))) return "no multimedia sessions";
    manager = static_cast<T_Qor_MSManager>(hMS);
    if (Qor_IsFailure(Qor_MSManagerSetIncomingServiceCallbacks(manager, Offered, Withdrawn, this)))
      return "the owner was refused";
    T_Qor_ContactProvider hContacts = nullptr;
    T_Qor_HString hUri = nullptr;
    Qor_StringCreateFromAscii(kAlice, &hUri);
    const bool ok =
        Qor_IsSuccess(Qor_ServiceManagerGetContactProvider(h, &hContacts)) &&
        Qor_IsSuccess(Qor_ContactProviderGetContact(hContacts, nullptr, hUri, 0, nullptr, &alice));
    Qor_StringDestroy(&hUri);
    return ok ? "" : "no contact for alice";
  }
  ~ChatLine() {
    T_Qor_ContactProvider hContacts = nullptr;
    if (m_h != nullptr && Qor_IsSuccess(Qor_ServiceManagerGetContactProvider(m_h, &hContacts)))
      Qor_ContactProviderReleaseContact(hContacts, &alice);
  }

  // Alice's chat to herself from `a`, answered by `b`; empty once both
  // are Connected and a's MSRP connection is up.
  // Another kind of session (a file transfer, an image share) by its descriptor.
  std::string Connect(Side* a, Side* b, const T_Qor_ImSessionDescriptor* pDescriptor = nullptr) {
    answering = b;
    const std::string invited = Invite(a, alice, pDescriptor);
    if (!invited.empty()) return invited;
    if (!a->Heard("state 1 13")) return "a never connected: " + Joined(a->Take());
    if (!b->Heard("state 1 13")) return "b never connected: " + Joined(b->Take());
    if (!a->Heard("connection 10")) return "no MSRP connection: " + Joined(a->Take());
    return "";
  }

  // Alice's chat to `remote` from `a` (or the session `pDescriptor` asks
  // for), its INVITE sent; empty once under way.
  std::string Invite(Side* a, T_Qor_Contact remote,
                     const T_Qor_ImSessionDescriptor* pDescriptor = nullptr) {
    const T_Qor_ImSessionDescriptor chat = {e_Qor_ImSessionKind_Chat,
                                            e_Qor_ImSessionTransport_Tcp, nullptr,
                                            nullptr, nullptr, 0, nullptr};
    if (Qor_IsFailure(Qor_ImSessionCreateOutgoing(manager, remote, alice,
                                                  pDescriptor != nullptr ? pDescriptor : &chat,
                                                  &a->h)))
      return "no outgoing session";
    if (Qor_IsFailure(Qor_ImSessionAddListener(a->h, SideListener(), a, &a->listenerId)))
      return "no listener";
    return "";
  }

  static T_Qor_Status Send(Side& from, const std::string& type, const std::string& body) {
    return Send(from.h, type, body);
  }
  // uiAsk: the notifications the line asks for (e_Qor_ImdnAsk); *pId the
  // Message-ID it went out with, when given.
  static T_Qor_Status Send(T_Qor_ImSession h, const std::string& type, const std::string& body,
                           T_Qor_UInt32 uiAsk = 0, std::string* pId = nullptr) {
    T_Qor_MsrpContentInfo* pInfo = nullptr;
    T_Qor_Status status = Qor_MsrpContentInfoCreate(&pInfo);
    if (Qor_IsSuccess(status))
      status = Qor_StringCreateFromAscii(type.c_str(), &pInfo->pContent->hContentType);
    if (Qor_IsSuccess(status)) status = Qor_AllocT(body.size() + 1, &pInfo->pContent->pData);
    if (Qor_IsSuccess(status)) {
      memcpy(pInfo->pContent->pData, body.data(), body.size());
      pInfo->pContent->uiLength = static_cast<T_Qor_UInt32>(body.size());
    }
    T_Qor_HString hId = nullptr;
    if (Qor_IsSuccess(status)) status = Qor_ImSessionSendMessageAsking(h, pInfo, uiAsk, &hId);
    if (pId != nullptr) *pId = TextOf(hId);
    Qor_StringDestroy(&hId);
    Qor_MsrpContentInfoDestroy(&pInfo);
    return status;
  }

  static T_Qor_Int32 ChatServiceState() { return ServiceState(kChatService); }
  // The messaging controller's state of a line service (-1 without a controller).
  static T_Qor_Int32 ServiceState(T_Qor_UInt32 uiService) {
    T_Qor_MessagingController hc = nullptr;
    T_Qor_Int32 state = -1;
    if (Qor_IsSuccess(Qor_MessagingControllerGet(&hc)) && hc != nullptr)
      Qor_MessagingControllerGetServiceState(hc, uiService, &state);
    return state;
  }

  T_Qor_MSManager manager = nullptr;
  T_Qor_Contact alice = nullptr;
  Side* answering = nullptr;
  std::atomic<int> offeredKind{-1};  // the last offered IM session's kind, -1 none
  // Shown each offered IM session before it is accepted (on the SIP thread).
  std::function<void(T_Qor_ImSession)> onOffered;

 private:
  static void Offered(T_Qor_UserData u, T_Qor_Contact, T_Qor_Contact,
                      const T_Qor_MSIncomingService* p, T_Qor_UInt32 n) {
    auto* self = static_cast<ChatLine*>(u);
    std::vector<T_Qor_MSIncomingService> entries(p, p + n);
    for (T_Qor_MSIncomingService& e : entries) {
      e.bAccepted = 1;
      T_Qor_Int32 kind = -1;
      if (Qor_IsFailure(Qor_ImSessionGetKind(e.hService, &kind))) continue;
      self->offeredKind = kind;
      if (self->onOffered) self->onOffered(e.hService);
      if (self->answering == nullptr) continue;
      self->answering->h = e.hService;
      Qor_ImSessionAddListener(e.hService, SideListener(), self->answering,
                               &self->answering->listenerId);
    }
    Qor_MSManagerAcceptMedia(self->manager, entries.data(), n);
  }
  static void Withdrawn(T_Qor_UserData, T_Qor_Contact, T_Qor_Contact,
                        const T_Qor_MSIncomingService*, T_Qor_UInt32) {}

  T_Qor_ServiceManager m_h = nullptr;
};

// The running messaging controller (null when none).
inline T_Qor_MessagingController Controller() {
  Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
  T_Qor_MessagingController hc = nullptr;
  Qor_MessagingControllerGet(&hc);
  return hc;
}

// The outcome of a large message, waited for by a test (never under the
// ServiceManager mutex, which the sender's events need).
struct LargeOutcome {
  std::mutex lock;
  std::condition_variable told;
  bool bTold = false;
  T_Qor_Status status = e_Qor_Status_Success;
  static void On(void* pUser, T_Qor_Status eOutcome) {
    auto* p = static_cast<LargeOutcome*>(pUser);
    std::lock_guard<std::mutex> guard(p->lock);
    p->status = eOutcome;
    p->bTold = true;
    p->told.notify_all();
  }
  T_Qor_Status Await() {
    std::unique_lock<std::mutex> guard(lock);
    // Past the sender's own bound of 60 s, which tells 13 itself.
    if (!told.wait_for(guard, std::chrono::seconds(90), [this] { return bTold; }))
      return e_Qor_Status_Timeout;
    return status;
  }
};

// One page-mode text message from `from` to `to`; 10 once sent or queued,
// a large one once the peer took it (else the outcome). uiAsk: the
// notifications it asks for (e_Qor_ImdnAsk).
inline T_Qor_Status SendPage(T_Qor_Contact from, T_Qor_Contact to, const std::string& body,
                             T_Qor_UInt32 uiAsk = 0) {
  T_Qor_MessagingController hc = Controller();
  if (hc == nullptr) return e_Qor_Status_IllegalState;
  T_Qor_Vector hRecipients = nullptr, hParts = nullptr;
  T_Qor_ImRecipient* pRecipient = nullptr;
  T_Qor_ImPart* pPart = nullptr;
  T_Qor_HString hType = nullptr, hContent = nullptr;
  Qor_StringCreateFromAscii("text/plain", &hType);
  Qor_StringCreateFromUtf8(body.c_str(), &hContent);
  Qor_VectorCreate(&hRecipients);
  Qor_VectorCreate(&hParts);
  Qor_ImRecipientCreate(e_Qor_ImRecipientKind_To, &to, &pRecipient);
  Qor_ImPartCreate(hType, hContent, &pPart);
  Qor_VectorAddItem(hRecipients, pRecipient);
  Qor_VectorAddItem(hParts, pPart);
  LargeOutcome outcome;
  const T_Qor_MessagingSendOptions options{0, uiAsk, LargeOutcome::On, &outcome, nullptr};
  T_Qor_Bool bLater = 0;
  T_Qor_Status status =
      Qor_MessagingControllerSendMessageWith(hc, from, hParts, hRecipients, &options, &bLater);
  if (Qor_IsSuccess(status) && bLater != 0) status = outcome.Await();
  Qor_ImRecipientDestroy(&pRecipient);
  Qor_ImPartDestroy(&pPart);
  Qor_VectorDestroy(&hRecipients);
  Qor_VectorDestroy(&hParts);
  Qor_StringDestroy(&hType);
  Qor_StringDestroy(&hContent);
  return status;
}

// An IM asking for its delivery notification (IMDN Message-ID imdnId),
// written by hand and carried by h's line as a client that writes its own
// requests sends it: the From given, whoever it names, and, unless empty,
// an identity the sender asserts itself. Page mode never sends either (it
// neither asks for notifications nor sends as an identity not registered),
// so this is how a test plays such a client. The status of the final answer.
inline T_Qor_Status WriteImAskingForDelivery(T_Qor_ServiceManager h, const std::string& from,
                                             const std::string& to, const std::string& imdnId,
                                             const std::string& body,
                                             const std::string& asserted = "") {
  struct Answer {
    std::atomic<T_Qor_Status> status{0};
    static void On(T_Qor_UserData u, T_Qor_Status status, T_Qor_HSipMessage) {
      static_cast<Answer*>(u)->status = status;
    }
  } answer;
  T_Qor_ComponentHandle hComponent = nullptr;
  Qor_ServiceManagerGetSipAdapter(h, &hComponent);
  const auto hAdapter = static_cast<T_Qor_HSipAdapter>(hComponent);
  CoreText accept("*;+g.oma.sip-im"), id(imdnId.c_str()), type("text/plain");
  CoreText fromText(from.c_str()), toText(to.c_str()), assertedText(("<" + asserted + ">").c_str());
  T_Qor_HSipMessage hSip = nullptr;
  T_Qor_HSipRequest hRequest = nullptr;
  T_Qor_Status status = e_Qor_Status_Success;
  {
    Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
    status = Qor_SipMessageCreate(hAdapter, &hSip);
    if (Qor_IsSuccess(status))
      status = Qor_SipMessageSetHeader(hSip, e_Qor_SipHeader_AcceptContact, accept);
    if (Qor_IsSuccess(status) && !asserted.empty())
      status = Qor_SipMessageSetHeader(hSip, e_Qor_SipHeader_PAssertedIdentity, assertedText);
    if (Qor_IsSuccess(status)) status = Qor_ImdnAddRequestHeaders(hSip, id, 0);
    if (Qor_IsSuccess(status))
      status = Qor_ImSipMessageAddBody(hSip, type, nullptr, body.data(),
                                       static_cast<T_Qor_UInt16>(body.size()));
    if (Qor_IsSuccess(status)) status = Qor_SipRequestCreate(&hRequest, hAdapter);
    if (Qor_IsSuccess(status))
      status = Qor_SipRequestSetAddresses(hRequest, fromText, toText, e_Qor_SipMethod_Message,
                                          toText);
    if (Qor_IsSuccess(status))
      status = Qor_SipRequestSend(hRequest, Answer::On, &answer, hSip, nullptr);
    if (Qor_IsFailure(status)) Qor_SipMessageDestroy(&hSip);
  }
  // The transaction ends well within the bound, so the answer cannot come
  // after the request is gone.
  if (Qor_IsSuccess(status) &&
      !WaitUntil([&] { return answer.status != 0; }, std::chrono::seconds(90)))
    status = e_Qor_Status_Timeout;
  if (Qor_IsSuccess(status)) status = answer.status;
  Qor_SipRequestDestroy(&hRequest);
  return status;
}

// The line's settings with the chat tag registered. A large request goes
// over TCP, the rest over UDP, so answers may arrive out of order.
inline std::string ChatSettings(const std::string& extra = "",
                                const std::string& tags = "YES;+g.oma.sip-im;") {
  return LineConfig("NEVER", extra + Entry("ImServiceEnabled", tags) + Entry("ChatEnabled", tags));
}

// Signs the line in: empty once it is Online.
inline std::string SignIn(T_Qor_ServiceManager h) {
  Request online;
  if (Qor_IsFailure(Qor_ServiceManagerSwitchToOnline(h, Request::On, &online))) return "refused";
  if (!WaitUntil([&] { return online.calls.load() != 0; })) return "no answer";
  return online.status.load() == e_Qor_Status_Success ? "" : "the sign-in failed";
}

}  // namespace chat_line

#endif
