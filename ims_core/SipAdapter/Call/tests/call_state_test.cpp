// SIP calls against a fake kit and a fake clock: the state table of sending
// and receiving (each step: what the owner or the network does, the state
// after it, what the kit was asked, what the observers heard), destruction
// inside an observer, and the mends: the ACK copy that answers late 2xx
// repetitions, the ACK timers of incoming calls, the lock order, requests
// postponed while the link is down, 32-bit session intervals, and responses
// for calls that are gone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller_world.h"
#include "qor_line.h"
#include "qor_service_manager.h"
#include "qor_sip_call_private.h"
#include "qor_timer.h"

namespace {

using controller_test::Entry;
using controller_test::World;

// The fake kit: records each operation by name; the fake clock keeps the
// started timers so that a test fires them.
struct Fake {
  std::mutex lock;
  std::vector<std::string> ops;
  std::map<T_Qor_Timer, std::pair<T_Qor_TimerCallback, T_Qor_UserData>> timers;
  std::map<T_Qor_Timer, T_Qor_UInt32> delays;
  std::string lastAck;  // the body of the last ACK the kit was given
  bool reliable = false;
  int failNext = 0;  // the next kit operation fails
};
Fake* g_fake = nullptr;

int Op(const std::string& name, const x_IFX_SIP_Message* pMsg = nullptr) {
  std::lock_guard<std::mutex> guard(g_fake->lock);
  g_fake->ops.push_back(name);
  if (name == "ack") {
    uint32_t uiLength = 0;
    const char* pBody = pMsg != nullptr ? IFX_SIP_MsgGetBody(pMsg, &uiLength) : nullptr;
    g_fake->lastAck = pBody != nullptr ? std::string(pBody, uiLength) : std::string();
  }
  if (g_fake->failNext > 0) {
    --g_fake->failNext;
    return -1;
  }
  return 0;
}

const T_Qor_SipCallKit kFakeKit{
    [](uint8_t, void*, x_IFX_SIP_CallId* p) {
      *p = 7;
      return Op("create");
    },
    [](x_IFX_SIP_CallId, const char*, uint16_t, uint16_t, uint8_t) { return Op("nexthop"); },
    [](x_IFX_SIP_CallId, uint8_t, uint8_t) { return Op("bind"); },
    [](x_IFX_SIP_CallId, const x_IFX_SIP_Message*, const char*, const char*, uint16_t) {
      return Op("dial");
    },
    [](x_IFX_SIP_CallId, uint32_t uiInterval, uint32_t, uint8_t) {
      return Op("timer " + std::to_string(uiInterval));
    },
    [](x_IFX_SIP_CallId, const x_IFX_SIP_Message*, x_IFX_SIP_DialogId, uint8_t) {
      return Op("refresh");
    },
    [](x_IFX_SIP_CallId, const x_IFX_SIP_Message*, x_IFX_SIP_DialogId, const char* m) {
      return Op(std::string("request ") + m);
    },
    [](x_IFX_SIP_CallId, const x_IFX_SIP_Message* pMsg, x_IFX_SIP_DialogId) {
      return Op("ack", pMsg);
    },
    [](x_IFX_SIP_CallId, const x_IFX_SIP_Message*) { return Op("end"); },
    [](x_IFX_SIP_CallId) { return Op("release"); },
    [](x_IFX_SIP_CallId, const x_IFX_SIP_Message*, int iCode, uint8_t bReliable) {
      return Op("provisional " + std::to_string(iCode) + (bReliable ? " reliable" : ""));
    },
    [](x_IFX_SIP_CallId, const x_IFX_SIP_Message*) { return Op("accept"); },
    [](x_IFX_SIP_CallId, const x_IFX_SIP_Message*, int iCode, const char*) {
      return Op("reject " + std::to_string(iCode));
    },
    [](x_IFX_SIP_CallId, const x_IFX_SIP_Message*, int iCode, const char*, x_IFX_SIP_DialogId,
       const char* m) { return Op("respond " + std::to_string(iCode) + " " + m); },
    [](const x_IFX_SIP_Message*) -> uint8_t { return g_fake->reliable ? 1 : 0; },
    [](x_IFX_SIP_DialogId, char* a, uint32_t, char* b, uint32_t, char* c, uint32_t) {
      strcpy(a, "cid@host");
      strcpy(b, "ours");
      c[0] = '\0';
      return 0;
    },
    [](x_IFX_SIP_CallId, uint8_t* pucInstance, uint8_t* pucInterface) {
      *pucInstance = *pucInterface = 0;
      return 0;
    },
    [](T_Qor_Timer hTimer, T_Qor_TimerCallback fn, T_Qor_UserData user, T_Qor_UInt32 uiMs) {
      std::lock_guard<std::mutex> guard(g_fake->lock);
      g_fake->timers[hTimer] = {fn, user};
      g_fake->delays[hTimer] = uiMs;
      return static_cast<T_Qor_Status>(e_Qor_Status_Success);
    },
    [](T_Qor_Timer hTimer) {
      std::lock_guard<std::mutex> guard(g_fake->lock);
      g_fake->timers.erase(hTimer);
      return static_cast<T_Qor_Status>(e_Qor_Status_Success);
    },
};

// What the observers heard, in order: "state 1", "response 0 200", "request 7", "failure 3" ...
struct Heard {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> items;
  std::vector<std::thread::id> threads;  // where each item was heard
  bool destroyInside = false;  // the observer destroys the call when it hears a request
  bool ackInside = false;      // the observer acknowledges a 2xx of the INVITE as it hears it
  T_Qor_HSipCall* phCall = nullptr;
  void Add(const std::string& item) {
    std::lock_guard<std::mutex> guard(lock);
    items.push_back(item);
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
};

std::string Code(T_Qor_HSipMessage hMessage) {
  T_Qor_UInt16 usCode = 0;
  Qor_SipMessageGetStatusCode(hMessage, &usCode);
  return std::to_string(usCode);
}

const T_Qor_SipCallObserver kObserver{
    [](T_Qor_UserData u, T_Qor_HSipCall, T_Qor_Int32, T_Qor_Int32 s) {
      static_cast<Heard*>(u)->Add("state " + std::to_string(s));
      return static_cast<T_Qor_Status>(10);
    },
    [](T_Qor_UserData u, T_Qor_HSipCall, T_Qor_HSipMessage m) {
      static_cast<Heard*>(u)->Add("provisional " + Code(m));
      return static_cast<T_Qor_Status>(10);
    },
    [](T_Qor_UserData u, T_Qor_HSipCall, T_Qor_HSipMessage m) {
      static_cast<Heard*>(u)->Add("reliable " + Code(m));
      return static_cast<T_Qor_Status>(10);
    },
    [](T_Qor_UserData u, T_Qor_HSipCall, T_Qor_Int32 k, T_Qor_HSipMessage m) {
      Heard* h = static_cast<Heard*>(u);
      h->Add("response " + std::to_string(k) + " " + Code(m));
      if (h->ackInside && k == e_Qor_SipCallRequest_Invite && Code(m)[0] == '2')
        Qor_SipCallSendRequest(*h->phCall, e_Qor_SipCallRequest_Ack);
      return static_cast<T_Qor_Status>(10);
    },
    [](T_Qor_UserData u, T_Qor_HSipCall, T_Qor_Int32 k, T_Qor_HSipMessage) {
      Heard* h = static_cast<Heard*>(u);
      h->Add("request " + std::to_string(k));
      if (h->destroyInside) Qor_SipCallDestroy(h->phCall);
      return static_cast<T_Qor_Status>(10);
    },
    [](T_Qor_UserData u, T_Qor_HSipCall) {
      static_cast<Heard*>(u)->Add("refresh");
      return static_cast<T_Qor_Status>(10);
    },
    [](T_Qor_UserData u, T_Qor_HSipCall) {
      static_cast<Heard*>(u)->Add("expired");
      return static_cast<T_Qor_Status>(10);
    },
    [](T_Qor_UserData u, T_Qor_HSipCall, T_Qor_Int32 e, T_Qor_Int32, T_Qor_UInt8) {
      static_cast<Heard*>(u)->Add("failure " + std::to_string(e));
      return static_cast<T_Qor_Status>(10);
    },
};

x_IFX_SIP_Message* KitMessage(const std::string& sText) {
  x_IFX_SIP_Message* pMsg = nullptr;
  IFX_SIP_MsgAlloc(&pMsg);
  IFX_SIP_MsgDecode(pMsg, sText.data(), static_cast<uint32_t>(sText.size()));
  return pMsg;
}

std::string Response(int iCode, const char* pcMethod, const char* pcBody = "") {
  return "SIP/2.0 " + std::to_string(iCode) +
         " X\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n"
         "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>;tag=2\r\nCall-ID: c\r\nCSeq: 1 " +
         pcMethod + "\r\nContent-Length: " + std::to_string(strlen(pcBody)) + "\r\n\r\n" + pcBody;
}

std::string Request(const char* pcMethod, const char* pcExtra = "") {
  return std::string(pcMethod) +
         " sip:a@h SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK2\r\n"
         "From: <sip:b@h>;tag=2\r\nTo: <sip:a@h>;tag=1\r\nCall-ID: c\r\nCSeq: 2 " +
         pcMethod + "\r\n" + pcExtra + "Content-Length: 0\r\n\r\n";
}

bool g_linkUp = true;

class CallStates : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    T_Qor_HString hProxy = nullptr;
    Qor_StringCreateFromAscii("127.0.0.1", &hProxy);
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ServiceManagerSetLineProxyAddress(world_.manager, 0, hProxy));
    Qor_StringDestroy(&hProxy);
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterCreateContext(0, &adapter_));
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetSipAdapter(world_.manager, adapter_));
    g_linkUp = true;
    Qor_SipAdapterUseLinkSource(
        adapter_, [](T_Qor_UserData) -> T_Qor_Bool { return g_linkUp ? 1 : 0; }, nullptr);
    g_fake = &fake_;
    Qor_SipCallUseKit(&kFakeKit);
  }
  void TearDown() override {
    Qor_SipCallDestroy(&call_);
    // State reports still queued for the timer worker (about 10 ms) end
    // before the world goes, so that their records are freed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Qor_SipCallUseKit(nullptr);
    g_fake = nullptr;
    Qor_ServiceManagerSetSipAdapter(world_.manager, nullptr);
    Qor_SipAdapterDestroyContext(&adapter_);
  }

  void Outgoing() {
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipCallCreate(adapter_, &call_));
    Observe();
  }
  void Incoming(const char* pcExtra = "") {
    x_IFX_SIP_Message* pInvite = KitMessage(Request("INVITE", pcExtra));
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipCallCreateIncoming(&call_, adapter_, 9, pInvite));
    IFX_SIP_MsgRelease(&pInvite);
    Observe();
  }
  void Observe() {
    T_Qor_UInt16 usId = 0;
    heard_.phCall = &call_;
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipCallAddObserver(call_, &heard_, &kObserver, &usId));
  }
  // The network's side, as the kit's routing hands it on (ServiceManager mutex held).
  T_Qor_Status Receive(const std::string& sText) {
    x_IFX_SIP_Message* pMsg = KitMessage(sText);
    const T_Qor_Status status = IFX_SIP_MsgGetKind(pMsg) == IFX_SIP_MSG_REQUEST
                                    ? Qor_SipCallHandleRequest(call_, pMsg, 9)
                                    : Qor_SipCallHandleResponse(call_, pMsg);
    IFX_SIP_MsgRelease(&pMsg);
    return status;
  }
  T_Qor_Int32 State() {
    T_Qor_Int32 iState = -1;
    Qor_SipCallGetState(call_, &iState);
    return iState;
  }
  // Waits (bounded) until the observers heard the item, deferred ones included.
  bool HeardItem(const std::string& item) {
    std::unique_lock<std::mutex> lock(heard_.lock);
    return heard_.changed.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const std::string& i : heard_.items)
        if (i == item) return true;
      return false;
    });
  }
  std::string LastOp() {
    std::lock_guard<std::mutex> guard(fake_.lock);
    return fake_.ops.empty() ? std::string() : fake_.ops.back();
  }
  void Fire(T_Qor_Timer hTimer) {
    std::pair<T_Qor_TimerCallback, T_Qor_UserData> entry;
    {
      std::lock_guard<std::mutex> guard(fake_.lock);
      auto it = fake_.timers.find(hTimer);
      ASSERT_NE(it, fake_.timers.end()) << "the timer is not running";
      entry = it->second;
      fake_.timers.erase(it);
    }
    entry.first(entry.second, e_Qor_Status_Success);
  }
  bool Running(T_Qor_Timer hTimer) {
    std::lock_guard<std::mutex> guard(fake_.lock);
    return fake_.timers.count(hTimer) != 0;
  }
  void SetOutgoingHeaders() {
    T_Qor_HSipMessage hOut = nullptr;
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipCallGetOutgoingMessage(call_, &hOut));
    T_Qor_HString hFrom = nullptr, hTo = nullptr;
    Qor_StringCreateFromAscii("<sip:alice@h>", &hFrom);
    Qor_StringCreateFromAscii("<sip:bob@h>", &hTo);
    Qor_SipMessageSetHeader(hOut, e_Qor_SipHeader_From, hFrom);
    Qor_SipMessageSetHeader(hOut, e_Qor_SipHeader_To, hTo);
    Qor_StringDestroy(&hFrom);
    Qor_StringDestroy(&hTo);
  }

  World world_{Entry("PrivateId", "alice@h") + Entry("SipPort", "5070") +
               Entry("OutboundProxyPort", "5080") +
               controller_test::PuidListEntry({"sip:alice@h", "sip:a@h"})};
  T_Qor_HSipAdapter adapter_ = nullptr;
  T_Qor_HSipCall call_ = nullptr;
  Fake fake_;
  Heard heard_;
};

// One step of the table: what happens, the state after it, the kit's last
// operation ("" for none asked), and what the observers heard ("" for nothing checked).
struct Step {
  std::string sDoes;  // "send N", "respond K CODE [r]", or a received message
  T_Qor_Int32 iState;
  std::string sKit;
  std::string sHeard;
};

void RunTable(CallStates& t, const std::vector<Step>& steps,
              const std::function<T_Qor_Status(const std::string&)>& act,
              const std::function<T_Qor_Int32()>& state, const std::function<std::string()>& op,
              const std::function<bool(const std::string&)>& heard) {
  for (const Step& s : steps) {
    act(s.sDoes);
    if (!s.sHeard.empty()) {
      EXPECT_TRUE(heard(s.sHeard)) << s.sDoes << ": " << s.sHeard;
    }
    EXPECT_EQ(state(), s.iState) << s.sDoes;
    if (!s.sKit.empty()) {
      EXPECT_EQ(op(), s.sKit) << s.sDoes;
    }
  }
  (void)t;
}

TEST_F(CallStates, OutgoingCallThroughItsStates) {
  Outgoing();
  SetOutgoingHeaders();
  const std::vector<Step> steps = {
      {"send 0", 1, "dial", "state 1"},         {"100 INVITE", 1, "", ""},
      {"180 INVITE", 2, "", "provisional 180"}, {"200 INVITE", 2, "", "response 0 200"},
      {"send 5", 7, "ack", "state 7"},          {"send 2", 7, "request UPDATE", ""},
      {"200 UPDATE", 7, "", "response 2 200"},  {"send 0", 10, "request INVITE", "state 10"},
      {"488 INVITE", 7, "", "response 0 488"},  {"send 7", 8, "end", "state 8"},
      {"200 BYE", 9, "", "response 7 200"},
  };
  RunTable(
      *this, steps,
      [&](const std::string& d) {
        if (d.rfind("send ", 0) == 0) return Qor_SipCallSendRequest(call_, std::stoi(d.substr(5)));
        return Receive(Response(std::stoi(d), d.substr(4).c_str()));
      },
      [&] { return State(); }, [&] { return LastOp(); },
      [&](const std::string& i) { return HeardItem(i); });
  // The kit keeps its call until released, even after the BYE.
  Qor_SipCallDestroy(&call_);
  EXPECT_EQ(LastOp(), "release");
}

TEST_F(CallStates, IncomingCallThroughItsStates) {
  Incoming();
  EXPECT_EQ(State(), e_Qor_SipCallState_Offered);
  const std::vector<Step> steps = {
      {"respond 0 180 r", 4, "provisional 180 reliable", ""},
      {"PRACK", 4, "", "request 1"},
      {"respond 1 200", 4, "respond 200 PRACK", ""},
      {"respond 0 200", 5, "accept", "state 5"},
      {"ACK", 7, "", "state 7"},
      {"INVITE", 10, "", "request 0"},
      {"respond 0 200", 10, "respond 200 INVITE", ""},
      {"ACK", 7, "", ""},
      {"BYE", 9, "", "request 7"},
      {"respond 7 200", 9, "respond 200 BYE", ""},
  };
  RunTable(
      *this, steps,
      [&](const std::string& d) {
        if (d.rfind("respond ", 0) == 0)
          return Qor_SipCallSendResponse(call_, d[8] - '0',
                                         static_cast<T_Qor_UInt16>(std::stoi(d.substr(10, 3))),
                                         d.size() > 14 ? 1 : 0);
        return Receive(Request(d.c_str()));
      },
      [&] { return State(); }, [&] { return LastOp(); },
      [&](const std::string& i) { return HeardItem(i); });
}

// An incoming call stands for the identity its To names when a line has
// it; otherwise for the first identity of the line it arrived on.
TEST_F(CallStates, AnIncomingCallTakesTheIdentityOfItsLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sip:a@h", "sip:a@h"},
      {"sip:stranger@h", "sip:alice@h"},
  };
  for (const auto& c : cases) {
    std::string text = Request("INVITE");
    text.replace(text.find("To: <sip:a@h>;tag=1"), 19, "To: <" + c.first + ">");
    x_IFX_SIP_Message* pInvite = KitMessage(text);
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipCallCreateIncoming(&call_, adapter_, 9, pInvite));
    IFX_SIP_MsgRelease(&pInvite);
    T_Qor_HSipUri hUri = nullptr;
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipCallGetIdentityUri(call_, &hUri)) << c.first;
    T_Qor_HString hText = nullptr;
    Qor_SipUriToString(hUri, &hText, 0);
    EXPECT_EQ(controller_test::Take(&hText), c.second) << c.first;
    Qor_SipUriDestroy(&hUri);
    T_Qor_UInt8 ucLine = 9;
    Qor_SipCallGetLineId(call_, &ucLine);
    EXPECT_EQ(ucLine, 0);
    Qor_SipCallDestroy(&call_);
  }
}

TEST_F(CallStates, RefusalsAndCancels) {
  Incoming();
  EXPECT_EQ(Qor_SipCallSendResponse(call_, 0, 99, 0), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_SipCallSendResponse(call_, 0, 700, 0), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_SipCallSendResponse(call_, 5, 200, 0), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Receive(Request("CANCEL")), e_Qor_Status_Success);
  EXPECT_EQ(State(), e_Qor_SipCallState_CancelReceived);
  EXPECT_EQ(Qor_SipCallSendResponse(call_, 6, 200, 0), e_Qor_Status_Success);
  EXPECT_EQ(LastOp(), "respond 200 CANCEL");
  EXPECT_TRUE(HeardItem("state 11"));
  EXPECT_EQ(Qor_SipCallSendResponse(call_, 0, 487, 0), e_Qor_Status_IllegalArgument);  // ended

  Qor_SipCallDestroy(&call_);
  Incoming();
  EXPECT_EQ(Qor_SipCallSendResponse(call_, 0, 486, 0), e_Qor_Status_Success);
  EXPECT_EQ(LastOp(), "reject 486");
  EXPECT_TRUE(call_->bRejected);
  EXPECT_TRUE(HeardItem("state 11"));

  // CANCEL before any 100 sends nothing and gives the kit call up.
  Qor_SipCallDestroy(&call_);
  Outgoing();
  SetOutgoingHeaders();
  EXPECT_EQ(Qor_SipCallSendRequest(call_, 0), e_Qor_Status_Success);
  EXPECT_TRUE(HeardItem("state 1"));
  EXPECT_EQ(Qor_SipCallSendRequest(call_, 6), e_Qor_Status_Success);
  EXPECT_EQ(LastOp(), "release");
  EXPECT_TRUE(HeardItem("state 11"));
}

TEST_F(CallStates, ACancelledCallAnsweredAnywayIsAcknowledgedAndEnded) {
  Outgoing();
  SetOutgoingHeaders();
  ASSERT_EQ(Qor_SipCallSendRequest(call_, 0), e_Qor_Status_Success);
  Receive(Response(180, "INVITE"));
  EXPECT_EQ(Qor_SipCallSendRequest(call_, 6), e_Qor_Status_Success);
  EXPECT_EQ(State(), e_Qor_SipCallState_Cancelling);  // at once
  EXPECT_EQ(Qor_StatusCode(Receive(Response(200, "INVITE"))), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(LastOp(), "end");
  EXPECT_EQ(Receive(Response(200, "BYE")), e_Qor_Status_Success);
  EXPECT_EQ(State(), e_Qor_SipCallState_Terminated);
}

TEST_F(CallStates, KitEventsReachTheObservers) {
  Outgoing();
  SetOutgoingHeaders();
  ASSERT_EQ(Qor_SipCallSendRequest(call_, 0), e_Qor_Status_Success);
  EXPECT_EQ(Qor_SipCallHandleEvent(call_, IFX_SIP_CC_EV_REFRESH_DUE), e_Qor_Status_Success);
  EXPECT_EQ(Qor_SipCallHandleEvent(call_, IFX_SIP_CC_EV_SESSION_EXPIRED), e_Qor_Status_Success);
  EXPECT_EQ(Qor_SipCallHandleEvent(call_, IFX_SIP_CC_EV_NO_ACK), e_Qor_Status_Success);
  EXPECT_TRUE(HeardItem("refresh"));
  EXPECT_TRUE(HeardItem("expired"));
  EXPECT_TRUE(HeardItem("failure 3"));
  // A time-out of the pending INVITE ends the call.
  EXPECT_EQ(Qor_StatusCode(Qor_SipCallHandleEvent(call_, IFX_SIP_CC_EV_TIMEOUT)),
            e_Qor_Status_UnknownFailure);
  EXPECT_EQ(State(), e_Qor_SipCallState_Terminated);
  EXPECT_TRUE(HeardItem("failure 1"));
}

TEST_F(CallStates, ProvisionalGuardStartsOnceAndReportsItsExpiry) {
  Outgoing();
  SetOutgoingHeaders();
  ASSERT_EQ(Qor_SipCallSendRequest(call_, 0), e_Qor_Status_Success);
  Receive(Response(180, "INVITE"));
  EXPECT_EQ(fake_.delays[call_->hProvisionalGuard], 120000u);
  Fire(call_->hProvisionalGuard);
  EXPECT_TRUE(HeardItem("failure 2"));
  EXPECT_EQ(State(), e_Qor_SipCallState_Early);
}

TEST_F(CallStates, DestroyInsideAnObserverAnswers24AndFreesTheCallAfterwards) {
  Incoming();
  heard_.destroyInside = true;
  EXPECT_EQ(Receive(Request("BYE")), e_Qor_Status_EndedLifetime);
  EXPECT_EQ(call_, nullptr);
}

// Mend: the ACK copy answers a 2xx repeated after the ACK window too (it
// stays until the guard ends), never an ACK built from an empty message.
TEST_F(CallStates, A2xxRepeatedAfterTheWindowIsAnsweredWithTheStoredAck) {
  Outgoing();
  SetOutgoingHeaders();
  ASSERT_EQ(Qor_SipCallSendRequest(call_, 0), e_Qor_Status_Success);
  Receive(Response(200, "INVITE"));
  T_Qor_HSipMessage hOut = nullptr;
  Qor_SipCallGetOutgoingMessage(call_, &hOut);
  T_Qor_HString hType = nullptr;
  Qor_StringCreateFromAscii("application/sdp", &hType);
  Qor_SipMessageAddBodyData(hOut, 9, "v=0 ack\r\n", hType);
  Qor_StringDestroy(&hType);
  ASSERT_EQ(Qor_SipCallSendRequest(call_, 5), e_Qor_Status_Success);
  EXPECT_EQ(fake_.lastAck, "v=0 ack\r\n");
  fake_.lastAck.clear();
  Receive(Response(200, "INVITE"));  // within the window
  EXPECT_EQ(fake_.lastAck, "v=0 ack\r\n");
  Fire(call_->hAckWindow);
  EXPECT_FALSE(Running(call_->hAckGuard));  // the exchange is over: the call lives on
  fake_.lastAck.clear();
  Receive(Response(200, "INVITE"));  // after the window
  EXPECT_EQ(fake_.lastAck, "v=0 ack\r\n");
  EXPECT_EQ(State(), e_Qor_SipCallState_Established);
}

// The session layer acknowledges the set-up's 2xx while it hears it; the
// call's Established then follows that report at once on the same thread
// (it used to wait 10 ms for the timer worker, the whole of a placed call's
// lag behind a plain UA), and the deferred report it replaces stays silent.
TEST_F(CallStates, AnAckSentWhileHearingTheSetUps2xxIsReportedRightAfterItOnce) {
  Outgoing();
  SetOutgoingHeaders();
  ASSERT_EQ(Qor_SipCallSendRequest(call_, e_Qor_SipCallRequest_Invite), e_Qor_Status_Success);
  ASSERT_TRUE(HeardItem("state 1"));
  Receive(Response(180, "INVITE"));
  heard_.ackInside = true;
  EXPECT_EQ(Receive(Response(200, "INVITE")), e_Qor_Status_Success);
  EXPECT_EQ(LastOp(), "ack");
  {
    std::lock_guard<std::mutex> guard(heard_.lock);
    ASSERT_GE(heard_.items.size(), 2u);
    const size_t n = heard_.items.size();
    EXPECT_EQ(heard_.items[n - 2], "response 0 200");
    EXPECT_EQ(heard_.items[n - 1], "state 7") << "Established waits for the timer worker";
    EXPECT_EQ(heard_.threads[n - 1], std::this_thread::get_id());
  }
  // Well past the 10 ms the deferred report would have waited.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard<std::mutex> guard(heard_.lock);
  EXPECT_EQ(std::count(heard_.items.begin(), heard_.items.end(), "state 7"), 1);
}

// Mend: a call of an incoming INVITE has the ACK window and guard too.
TEST_F(CallStates, IncomingCallsHaveTheAckTimersToo) {
  Incoming();
  Qor_SipCallSendResponse(call_, 0, 200, 0);
  Receive(Request("ACK"));
  // Its own re-INVITE, answered 200, acknowledged by this side.
  ASSERT_EQ(Qor_SipCallSendRequest(call_, 0), e_Qor_Status_Success);
  Receive(Response(200, "INVITE"));
  ASSERT_EQ(Qor_SipCallSendRequest(call_, 5), e_Qor_Status_Success);
  EXPECT_TRUE(Running(call_->hAckWindow));
  EXPECT_TRUE(Running(call_->hAckGuard));
  Fire(call_->hAckGuard);  // 2xx repeated for 128 s: the call ends
  EXPECT_EQ(State(), e_Qor_SipCallState_Terminated);
}

// Mend: a request postponed while the link is down goes as itself; a
// response sent meanwhile does not turn it into a response with status 0.
TEST_F(CallStates, APostponedRequestGoesAsItselfWhenTheLinkReturns) {
  Incoming();
  Qor_SipCallSendResponse(call_, 0, 200, 0);
  Receive(Request("ACK"));
  g_linkUp = false;
  EXPECT_EQ(Qor_SipCallSendRequest(call_, 0), e_Qor_Status_Success);  // re-INVITE waits
  EXPECT_TRUE(call_->bLinkWaitArmed);
  EXPECT_EQ(Qor_SipCallSendResponse(call_, 2, 200, 0), e_Qor_Status_IllegalState);
  g_linkUp = true;
  // Any change of the list has it look at the link again (on the timer worker).
  T_Qor_UInt16 usOther = 0;
  Qor_SipTimerListAdd(
      adapter_, [](T_Qor_UserData, T_Qor_Status, T_Qor_Bool) {}, nullptr, 1000, 1000, &usOther);
  EXPECT_TRUE(HeardItem("state 10"));
  EXPECT_EQ(LastOp(), "request INVITE");
  EXPECT_FALSE(call_->bLinkWaitArmed);
}

// Mend: session intervals keep their 32 bits.
TEST_F(CallStates, SessionIntervalsKeepTheirThirtyTwoBits) {
  Outgoing();
  SetOutgoingHeaders();
  ASSERT_EQ(Qor_SipCallSetSessionTimer(call_, 90000, 90000), e_Qor_Status_Success);
  Qor_SipCallSendRequest(call_, 0);
  EXPECT_NE(std::find(fake_.ops.begin(), fake_.ops.end(), "timer 90000"), fake_.ops.end());
}

// Mend: a response of a call that is gone is sent undecorated and leaves the call alone.
TEST_F(CallStates, AResponseForACallThatIsGoneGoesOutUndecorated) {
  Incoming();
  T_Qor_HSipCall hGone = call_;
  Qor_SipCallDestroy(&call_);
  x_IFX_SIP_Message* pResponse = KitMessage(Response(200, "BYE"));
  x_IFX_SIP_Message* pRequest = KitMessage(Request("BYE"));
  EXPECT_EQ(Qor_SipAdapterOnCallEncode(pResponse, hGone), 0);
  EXPECT_EQ(IFX_SIP_HeaderCount(pResponse, IFX_SIP_HDR_CONTACT), 0u);
  EXPECT_EQ(Qor_SipAdapterOnCallEncode(pRequest, hGone), -1);
  IFX_SIP_MsgRelease(&pResponse);
  IFX_SIP_MsgRelease(&pRequest);
  // A BYE for it is still answered 200.
  x_IFX_SIP_Message* pBye = KitMessage(Request("BYE"));
  EXPECT_EQ(Qor_SipCallHandleRequest(hGone, pBye, 9), e_Qor_Status_Success);
  EXPECT_EQ(LastOp(), "respond 200 BYE");
  IFX_SIP_MsgRelease(&pBye);
}

// The far end's BYE comes in before the timer worker could report
// that our ACK established the call (here the test holds the ServiceManager
// mutex, which that report waits for). The observers still hear every state
// in the order it was reached, each once.
TEST_F(CallStates, TheirByeBeforeOurAckWasReportedComesAfterIt) {
  Outgoing();
  SetOutgoingHeaders();
  T_Qor_Mutex hManager = nullptr;
  Qor_ServiceManagerGetMutex(world_.manager, &hManager);
  Qor_MutexLock(hManager);
  Qor_SipCallSendRequest(call_, e_Qor_SipCallRequest_Invite);
  Receive(Response(180, "INVITE"));
  Receive(Response(200, "INVITE"));
  Qor_SipCallSendRequest(call_, e_Qor_SipCallRequest_Ack);
  Receive(Request("BYE"));
  Qor_MutexUnlock(hManager);
  // A timer started now runs after the reports posted before it.
  std::promise<void> drained;
  T_Qor_Timer hAfter = nullptr;
  ASSERT_EQ(Qor_TimerCreate(&hAfter), e_Qor_Status_Success);
  Qor_TimerStart(
      hAfter, [](T_Qor_UserData u, T_Qor_Status) { static_cast<std::promise<void>*>(u)->set_value(); },
      &drained, 0);
  EXPECT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Qor_TimerDestroyWaiting(&hAfter);
  std::vector<std::string> states;
  {
    std::lock_guard<std::mutex> guard(heard_.lock);
    for (const std::string& item : heard_.items)
      if (item.rfind("state ", 0) == 0) states.push_back(item);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"state 1", "state 2", "state 7", "state 9"}));
}

// A chain of link-wait entries, each reaching the call on the timer worker
// with an in-dialog UPDATE and adding the next until told to stop.
struct UpdateChain {
  T_Qor_HSipAdapter hAdapter;
  T_Qor_HSipCall hCall;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
};

void UpdateFromLinkWait(T_Qor_UserData pUser, T_Qor_Status, T_Qor_Bool) {
  auto* chain = static_cast<UpdateChain*>(pUser);
  x_IFX_SIP_Message* pUpdate = KitMessage(Request("UPDATE"));
  Qor_SipCallHandleRequest(chain->hCall, pUpdate, 9);
  IFX_SIP_MsgRelease(&pUpdate);
  T_Qor_UInt16 usId = 0;
  if (chain->stop ||
      Qor_IsFailure(Qor_SipTimerListAdd(chain->hAdapter, UpdateFromLinkWait, chain, 0, 0, &usId)))
    chain->ended = true;
}

// One lock order: the ServiceManager mutex, an owner's lock, the call's
// lock, the adapter lock. An owner calls the call under its own lock (as a
// session does) and its observer takes that lock again; a core thread's
// call operations take the adapter lock under the call's (the registry
// check), and the adapter's own threads reach a call with the adapter lock
// let go (here the link-wait list on the timer worker). ThreadSanitizer
// reports any pair taken in opposite orders.
TEST_F(CallStates, CoreAndSipThreadsShareOneLockOrder) {
  Incoming();
  Qor_SipCallSendResponse(call_, 0, 200, 0);
  Receive(Request("ACK"));
  T_Qor_Mutex hManager = nullptr;
  Qor_ServiceManagerGetMutex(world_.manager, &hManager);
  UpdateChain chain;
  chain.hAdapter = adapter_;
  chain.hCall = call_;
  T_Qor_UInt16 usId = 0;
  ASSERT_EQ(Qor_SipTimerListAdd(adapter_, UpdateFromLinkWait, &chain, 0, 0, &usId),
            e_Qor_Status_Success);
  for (int n = 0; n < 300; ++n) {
    T_Qor_Int32 iState = 0;
    {
      Qor_MutexGuard manager(hManager);  // as a session does: this mutex, then its own lock
      std::lock_guard<std::mutex> owner(heard_.lock);
      EXPECT_EQ(Qor_SipCallGetState(call_, &iState), e_Qor_Status_Success);
    }
    Qor_SipCallSendResponse(call_, 2, 200, 0);
  }
  chain.stop = true;
  EXPECT_TRUE(WaitUntil([&] { return chain.ended.load(); }));
}

}  // namespace
