// The kit's register engine against sipp as registrar on loopback: one
// Call-ID and From tag for a client's life with CSeq rising by one, Expires
// and To as asked, every final response reported to the register-client set
// with its state, the client ended after its de-REGISTER; and the failures
// that never reach a registrar: a name that does not resolve, no answer,
// an encode hook that refuses.
#include <map>
#include <mutex>

#include "ifx_sip_register.h"
#include "kit_sipp.h"
#include "loopback_dns.h"
#include "qor_socket.h"

namespace {

// One callback of the register-client set as the engine made it.
struct RegCall {
  // Slots follow the order in which SetUp fills x_IFX_SIP_RegClientCallbacks: 0 time-out, 2
  // response, 3 next hop, 4 state. Slot 1, the encode hook, makes no RegCall; it fills
  // RegRecorder::sent instead. -1 means not set.
  int slot = -1;
  int value = 0;  // time-out type, state, or the response's status code
  std::string host;
  uint16_t port = 0;
  // Filled in by Add on whichever thread runs the callback, so a test can compare it with the user
  // agent's SIP thread.
  uint32_t thread = 0;
};

// What the engine reported, and the headers of every REGISTER it encoded.
struct RegRecorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<RegCall> calls;
  // One map per REGISTER, keyed by header id, with the request URI under key -1. An entry is kept
  // even when the hook then refuses the send.
  std::vector<std::map<int32_t, std::string>> sent;
  // What OnEncode returns to the engine: 0 lets the REGISTER go out, and the -1 a test sets here
  // makes the send fail.
  int encodeAnswer = 0;

  // The callbacks are static so that they fit C function pointers; the application pointer given
  // to IFX_SIP_RegClientCreate leads them back to the fixture's recorder.
  static RegRecorder* Of(void* pAppData) { return static_cast<RegRecorder*>(pAppData); }
  void Add(int slot, int value, const char* pHost = "", uint16_t port = 0) {
    RegCall call;
    call.slot = slot;
    call.value = value;
    call.host = pHost;
    call.port = port;
    Qor_GetCurrentThreadId(&call.thread);
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(call);
    changed.notify_all();
  }
  // Returns a copy taken under the lock, so a test can index it while the engine goes on
  // reporting. After 20 seconds it returns whatever has arrived, and it may also return more than
  // was asked for, so callers check the size before they index. A count of 0 returns at once.
  std::vector<RegCall> WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::seconds(20), [&] { return calls.size() >= count; });
    return calls;
  }
  // Reads the first instance of the header. A missing header and a value that cannot be read both
  // come back as an empty string.
  static std::string Header(x_IFX_SIP_Message* pMsg, int32_t iId) {
    x_IFX_SIP_Header xHeader{};
    char acValue[512] = {};
    if (IFX_SIP_GetHeader(pMsg, iId, 1, &xHeader) != 0 ||
        IFX_SIP_HdrGetValue(&xHeader, acValue, sizeof acValue) != 0)
      return std::string();
    return acValue;
  }
  static int OnTimeout(void* pType, void*, void* pApp) {
    // The time-out type travels in the pointer's own value, not in memory it points to, hence the
    // cast through intptr_t; states and ports arrive the same way.
    Of(pApp)->Add(0, static_cast<int>(reinterpret_cast<intptr_t>(pType)));
    return 0;
  }
  // Takes the header values as text before it takes the lock, and adds nothing to calls. The
  // counts handed to Outcome therefore leave encoding out.
  static int OnEncode(void* pMsg, void*, void* pApp) {
    auto* pRequest = static_cast<x_IFX_SIP_Message*>(pMsg);
    std::map<int32_t, std::string> headers;
    for (int32_t iId : {IFX_SIP_HDR_CALL_ID, IFX_SIP_HDR_CSEQ, IFX_SIP_HDR_FROM, IFX_SIP_HDR_TO,
                        IFX_SIP_HDR_EXPIRES})
      headers[iId] = Header(pRequest, iId);
    char acUri[256] = {};
    IFX_SIP_MsgGetRequestUri(pRequest, acUri, sizeof acUri);
    headers[-1] = acUri;
    std::lock_guard<std::mutex> guard(Of(pApp)->lock);
    Of(pApp)->sent.push_back(headers);
    return Of(pApp)->encodeAnswer;
  }
  static int OnResponse(void* pMsg, void*, void* pApp) {
    Of(pApp)->Add(2, IFX_SIP_MsgGetStatusCode(static_cast<x_IFX_SIP_Message*>(pMsg)));
    return 0;
  }
  static int OnNextHop(void* pHost, void* pPort, void* pApp) {
    Of(pApp)->Add(3, 0, static_cast<const char*>(pHost),
                  static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pPort)));
    return 0;
  }
  static int OnState(void* pState, void*, void* pApp) {
    Of(pApp)->Add(4, static_cast<int>(reinterpret_cast<intptr_t>(pState)));
    return 0;
  }
};

class KitRegisterEngine : public KitWithSipp<::testing::Test> {
 protected:
  // A skip in the base SetUp leaves only that function, so IsSkipped is asked before the user
  // agent is used.
  void SetUp() override {
    KitWithSipp::SetUp();
    if (IsSkipped()) return;
    const x_IFX_SIP_RegClientCallbacks xSet{{RegRecorder::OnTimeout, RegRecorder::OnEncode,
                                             RegRecorder::OnResponse, RegRecorder::OnNextHop,
                                             RegRecorder::OnState}};
    ASSERT_EQ(IFX_SIP_RegisterRegClientCallbacks(m_ua.Instance(), &xSet), 0);
    // The recorder's address becomes the application pointer of each callback. The recorder is a
    // fixture member, so it outlives the client that TearDown releases.
    ASSERT_EQ(IFX_SIP_RegClientCreate(&recorder_, &client_), 0);
    ASSERT_EQ(IFX_SIP_RegClientBind(client_, m_ua.Instance(), 0), 0);
  }
  void TearDown() override {
    // The result is ignored on purpose: after a de-REGISTER the client has already ended and this
    // release returns -1. It comes before the base TearDown because the client is bound to that
    // fixture's user agent.
    IFX_SIP_RegClientRelease(client_);
    KitWithSipp::TearDown();
  }
  // The first address is the registrar, which shows up as the request URI without its brackets;
  // the second is written to To as it stands. An uiExpires of 0 makes the request a de-REGISTER.
  int Send(uint32_t uiExpires) {
    return IFX_SIP_SendRegisterRequest(client_, nullptr, uiExpires, "<sip:example.net>",
                                       "<sip:alice@example.net>", 0);
  }
  // Waits (bounded) until uiCount calls have been made; all of them.
  std::vector<RegCall> Outcome(size_t uiCount) { return recorder_.WaitFor(uiCount); }
  RegRecorder recorder_;
  x_IFX_SIP_RegClientId client_ = 0;
};

TEST_F(KitRegisterEngine, OneCallIdForTheClientsLifeCSeqRisingAndEveryResponseWithItsState) {
  SippServer sipp("uas_register_in_turn.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  ASSERT_EQ(IFX_SIP_RegClientSetNextHop(client_, "127.0.0.1", 0, sipp.Port(), IFX_SIP_UDP), 0);
  // Each REGISTER's outcome: next hop, response, and the state it leads to.
  struct Row {
    uint32_t expires;
    int code;
    int state;  // 0: none
  };
  // The rows run in order on one client. A challenge, a redirect and a 500 leave it usable for the
  // next row, a 200 to a registration reports no state, and the row with expires 0 ends the
  // client, so it must stay last.
  const Row rows[] = {{3600, 401, IFX_SIP_REG_STATE_AUTH},
                      {3600, 407, IFX_SIP_REG_STATE_PROXY_AUTH},
                      {3600, 302, IFX_SIP_REG_STATE_REDIRECTED},
                      {3600, 500, IFX_SIP_REG_STATE_FAILED},
                      {3600, 200, 0},
                      {0, 200, IFX_SIP_REG_STATE_UNREGISTERED}};
  size_t uiSeen = 0;
  for (const Row& row : rows) {
    ASSERT_EQ(Send(row.expires), 0) << row.code;
    // Running total of calls: a row adds next hop and response, and one more if a state follows.
    // The six rows bring it to 3, 6, 9, 12, 14 and 17.
    uiSeen += row.state != 0 ? 3 : 2;
    std::vector<RegCall> calls = Outcome(uiSeen);
    ASSERT_EQ(calls.size(), uiSeen) << row.code;
    const RegCall* pLast = &calls[uiSeen - 1];
    const RegCall* pResponse = row.state == 0 ? pLast : &calls[uiSeen - 2];
    // For the de-REGISTER the state is reported before the response: of calls 14 to 16, 14 is the
    // next hop, 15 the state and 16 the response. In the other rows with a state the response
    // comes first.
    if (row.state == IFX_SIP_REG_STATE_UNREGISTERED) std::swap(pLast, pResponse);
    EXPECT_EQ(calls[uiSeen - (row.state != 0 ? 3 : 2)].slot, 3);
    EXPECT_EQ(calls[uiSeen - (row.state != 0 ? 3 : 2)].host, "127.0.0.1");
    EXPECT_EQ(calls[uiSeen - (row.state != 0 ? 3 : 2)].port, sipp.Port());
    EXPECT_EQ(pResponse->slot, 2);
    EXPECT_EQ(pResponse->value, row.code);
    EXPECT_EQ(pResponse->thread, m_ua.SipThread());
    if (row.state != 0) {
      EXPECT_EQ(pLast->slot, 4) << row.code;
      EXPECT_EQ(pLast->value, row.state) << row.code;
    }
    x_IFX_SIP_Message* pLastResponse = nullptr;
    // The de-REGISTER has ended the client by now, so its last response is not asked for.
    if (row.state != IFX_SIP_REG_STATE_UNREGISTERED) {
      ASSERT_EQ(IFX_SIP_RegClientGetLastResponse(client_, &pLastResponse), 0);
      EXPECT_EQ(IFX_SIP_MsgGetStatusCode(pLastResponse), row.code);
      IFX_SIP_MsgRelease(&pLastResponse);
    }
  }
  EXPECT_EQ(sipp.Finish(), 0);
  EXPECT_EQ(Send(3600), -1) << "the client ended with its de-REGISTER";
  // The id is already gone, so releasing it a second time is refused.
  EXPECT_EQ(IFX_SIP_RegClientRelease(client_), -1);
  ASSERT_EQ(recorder_.sent.size(), 6u);
  for (size_t i = 0; i < recorder_.sent.size(); ++i) {
    auto& headers = recorder_.sent[i];
    EXPECT_EQ(headers[IFX_SIP_HDR_CALL_ID], recorder_.sent[0][IFX_SIP_HDR_CALL_ID]);
    EXPECT_EQ(headers[IFX_SIP_HDR_FROM], recorder_.sent[0][IFX_SIP_HDR_FROM]);
    // CSeq starts at 1 and rises by one over challenges and failures alike: i = 0 gives "1
    // REGISTER", i = 5 gives "6 REGISTER".
    EXPECT_EQ(headers[IFX_SIP_HDR_CSEQ], std::to_string(i + 1) + " REGISTER");
    EXPECT_EQ(headers[IFX_SIP_HDR_TO], "<sip:alice@example.net>");
    EXPECT_EQ(headers[IFX_SIP_HDR_EXPIRES], i + 1 < recorder_.sent.size() ? "3600" : "0");
    EXPECT_EQ(headers[-1], "sip:example.net");
  }
  const std::string from = recorder_.sent[0][IFX_SIP_HDR_FROM];
  // rfind with position 0 can match only at the start, so this is a prefix test. What follows the
  // prefix is the tag: 16 hex digits of 4 bits each.
  EXPECT_EQ(from.rfind("<sip:alice@example.net>;tag=", 0), 0u) << from;
  const std::string tag = from.substr(std::string("<sip:alice@example.net>;tag=").size());
  EXPECT_EQ(tag.size(), 16u) << "64 random bits";
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
}

TEST_F(KitRegisterEngine, ANameThatDoesNotResolveIsReportedAsItsStateOnTheSipThread) {
  ASSERT_EQ(IFX_SIP_RegClientSetNextHop(client_, "registrar.invalid", 0, 5060, IFX_SIP_UDP), 0);
  // The send itself succeeds, because the lookup's failure arrives later as a state. No next hop
  // is reported and the encode hook does not run, so sent stays empty.
  ASSERT_EQ(Send(3600), 0);
  std::vector<RegCall> calls = Outcome(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, 4);
  EXPECT_EQ(calls[0].value, IFX_SIP_REG_STATE_DNS_FAILED);
  EXPECT_EQ(calls[0].thread, m_ua.SipThread());
  EXPECT_TRUE(recorder_.sent.empty());
}

// Without a next hop the registrar is located from its URI (RFC 3263, here
// its name's address record and the URI's port); the next-hop callback
// names where the answer came from. A domain that leads nowhere is the
// lookup's failure, not a time-out.
TEST_F(KitRegisterEngine, WithoutANextHopTheRegistrarIsLocatedFromItsUri) {
  LoopbackDns dns("registrar.test", {1});
  ASSERT_EQ(Qor_SocketsSetDnsServers(dns.Server().c_str()), e_Qor_Status_Success);
  SippServer sipp("uas_register_challenge.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  // The URI carries sipp's own port, since the address record for the name supplies the address
  // alone.
  const std::string registrar = "<sip:registrar.test:" + std::to_string(sipp.Port()) + ">";
  ASSERT_EQ(IFX_SIP_SendRegisterRequest(client_, nullptr, 3600, registrar.c_str(),
                                        "<sip:alice@registrar.test>", 0),
            0);
  std::vector<RegCall> calls = Outcome(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].slot, 3);
  EXPECT_EQ(calls[0].host, "127.0.0.1");
  EXPECT_EQ(calls[0].port, sipp.Port());
  EXPECT_EQ(calls[1].slot, 2);
  EXPECT_EQ(calls[1].value, 401);
  EXPECT_EQ(calls[2].value, IFX_SIP_REG_STATE_AUTH);
  EXPECT_GE(dns.Queries(), 1u);
  EXPECT_EQ(sipp.Finish(), 0);
  ASSERT_EQ(IFX_SIP_SendRegisterRequest(client_, nullptr, 3600, "<sip:nowhere.test>",
                                        "<sip:alice@nowhere.test>", 0),
            0);
  // One call more than before: a failed lookup reports its state without a next hop or a response.
  calls = Outcome(4);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].slot, 4);
  EXPECT_EQ(calls[3].value, IFX_SIP_REG_STATE_DNS_FAILED);
  // dns is a local object that goes away when the test returns, so the sockets are taken off its
  // address first.
  Qor_SocketsSetDnsServers(nullptr);
}

class KitRegisterEngineQuickTimeout : public KitRegisterEngine {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs, so that the short time-out is in place when the user agent
    // is set up.
    m_uiTransactionTimeoutMs = 300;
    KitRegisterEngine::SetUp();
  }
};

TEST_F(KitRegisterEngineQuickTimeout, NoFinalResponseIsATimeOutOfKindEight) {
  uint16_t usSilent = FreeLoopbackPort();
  ASSERT_EQ(IFX_SIP_RegClientSetNextHop(client_, "127.0.0.1", 0, usSilent, IFX_SIP_UDP), 0);
  ASSERT_EQ(Send(3600), 0);
  EXPECT_EQ(Send(3600), -1) << "a second REGISTER while one runs";
  // The refused second send adds no call: the two are the next hop and the time-out of the first
  // REGISTER.
  std::vector<RegCall> calls = Outcome(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].slot, 0);
  EXPECT_TRUE(calls[1].value == IFX_SIP_REG_TIMEOUT_NO_RESPONSE ||
              calls[1].value == IFX_SIP_REG_TIMEOUT_TRANSPORT)
      << calls[1].value;  // an ICMP refusal on loopback may come first
  EXPECT_EQ(Send(3600), 0) << "the client may send again";
  // Lets the second REGISTER run to its own next hop and time-out before TearDown releases the
  // client.
  Outcome(4);
}

void IgnoreTimer(void*) {}

// With the timer table full the REGISTER is not sent, and the send says so
// at once: never a time-out that did not wait.
TEST_F(KitRegisterEngine, ARegisterThatFindsNoTimerSlotFailsAtOnceSayingSo) {
  std::vector<T_Qor_UInt16> held;
  // Starts timers until the table takes no more and keeps the ids, so that exactly these can be
  // stopped again.
  for (T_Qor_UInt16 id = 0; IFX_SIP_StartTimer(600000, IgnoreTimer, nullptr, &id) == 0;)
    held.push_back(id);
  ASSERT_EQ(IFX_SIP_RegClientSetNextHop(client_, "127.0.0.1", 0, FreeLoopbackPort(), IFX_SIP_UDP),
            0);
  const int iSent = Send(3600);
  // The slots are given back before the checks, as the second Send below needs one.
  for (T_Qor_UInt16 id : held) IFX_SIP_StopTimer(id);
  EXPECT_EQ(iSent, IFX_SIP_ERR_NO_TIMER);
  // WaitFor(0) does not wait: it looks at what has been recorded so far, where slot 0 would be a
  // time-out.
  for (const RegCall& call : recorder_.WaitFor(0)) EXPECT_NE(call.slot, 0) << call.value;
  EXPECT_EQ(Send(3600), 0) << "the client may send again";
}

TEST_F(KitRegisterEngine, AnEncodeHookThatRefusesCancelsTheSendAndLeavesTheClientIdle) {
  recorder_.encodeAnswer = -1;
  ASSERT_EQ(IFX_SIP_RegClientSetNextHop(client_, "127.0.0.1", 0, 5060, IFX_SIP_UDP), 0);
  EXPECT_EQ(Send(3600), -1);
  recorder_.encodeAnswer = 0;
  EXPECT_EQ(IFX_SIP_RegClientSetNextHop(client_, "127.0.0.1", 0, FreeLoopbackPort(), 9), -1)
      << "an unknown transport";
  EXPECT_EQ(IFX_SIP_SendRegisterRequest(client_, nullptr, 60, nullptr, "<sip:a@b>", 0), -1);
  // 0 is the value client_ has before a client is created, and it is refused as a client id.
  EXPECT_EQ(IFX_SIP_SendRegisterRequest(0, nullptr, 60, "sip:b", "<sip:a@b>", 0), -1);
}

}  // namespace
