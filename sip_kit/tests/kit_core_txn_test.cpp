// Transactions the core owns, against sipp on loopback: the core's data
// comes back with the response and the transaction stays until released;
// a request released unsent still reports its end; a kept request is
// answered later from another thread, or 500 when released unanswered; and
// callbacks run without the kit mutex, so a core thread that holds its own
// lock while it calls the kit cannot deadlock with them; a request with
// escaped NULs and control bytes is answered with its headers as they came.
#include <atomic>
#include <chrono>
#include <mutex>

#include "escaped_byte_messages.h"
#include "kit_sipp.h"
#include "wait_until.h"

namespace {

class KitCoreTransactions : public KitWithSipp<::testing::Test> {
 protected:
  // Runs a client scenario against the kit's user agent on a thread of its own.
  std::thread RunClient(const char* pScenario, int* piExit) {
    std::vector<std::string> args = SippArgs(pScenario, "u1", FreeLoopbackPort());
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(m_ua.Port()));
    return std::thread([args, piExit] { *piExit = RunSipp(args); });
  }
  // A new transaction of the core aimed at sipp.
  x_IFX_SIP_TxnId AimedAt(uint16_t usPort, void* pData) {
    x_IFX_SIP_TxnId uiTxn = 0;
    EXPECT_EQ(IFX_SIP_TransactionCreate(m_ua.Instance(), pData, &uiTxn), 0);
    EXPECT_EQ(IFX_SIP_TransactionSetNextHop(uiTxn, "127.0.0.1", 0, usPort, IFX_SIP_UDP), 0);
    return uiTxn;
  }
  int marker_ = 0;
};

TEST_F(KitCoreTransactions,
       TheCoresDataComesBackWithTheResponseAndTheTransactionStaysUntilReleased) {
  SippServer sipp("uas_message.xml", "u1");
  ASSERT_TRUE(sipp.Listening());
  x_IFX_SIP_TxnId uiTxn = AimedAt(sipp.Port(), &marker_);
  std::string to = "sip:sipp@127.0.0.1:" + std::to_string(sipp.Port());
  ASSERT_EQ(IFX_SIP_TransactionSendRequest(uiTxn, "MESSAGE", to.c_str(), "sip:kit@127.0.0.1",
                                           m_ua.Port(), nullptr),
            0);
  std::vector<Received> received = m_ua.WaitFor(1);
  EXPECT_EQ(sipp.Finish(), 0) << "sipp got no complete MESSAGE";
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].status, 200);
  EXPECT_EQ(received[0].txn, uiTxn);
  EXPECT_EQ(received[0].appData, &marker_);
  EXPECT_EQ(received[0].thread, m_ua.SipThread());
  // A second send on the same transaction is refused; the release is the core's, once.
  EXPECT_EQ(
      IFX_SIP_TransactionSendRequest(uiTxn, "MESSAGE", to.c_str(), "sip:kit@127.0.0.1", 0, nullptr),
      -1);
  EXPECT_EQ(IFX_SIP_TransactionRelease(uiTxn), 0);
  EXPECT_EQ(IFX_SIP_TransactionRelease(uiTxn), -1);
}

// The core may write the From itself; the kit still gives it the new tag a
// request outside a dialog must carry, and keeps one the core chose.
TEST_F(KitCoreTransactions, TheCoresOwnFromGetsATagUnlessItHasOne) {
  for (const char* pcFrom : {"<sip:kit@127.0.0.1>", "<sip:kit@127.0.0.1>;tag=mine"}) {
    SCOPED_TRACE(pcFrom);
    UdpPeer peer;
    x_IFX_SIP_TxnId uiTxn = AimedAt(peer.Port(), nullptr);
    x_IFX_SIP_Message* pMsg = nullptr;
    ASSERT_EQ(IFX_SIP_MsgAlloc(&pMsg), 0);
    x_IFX_SIP_Header xFrom{};
    ASSERT_EQ(IFX_SIP_AddHeader(pMsg, IFX_SIP_HDR_FROM, pcFrom, &xFrom), 0);
    const std::string to = "sip:peer@127.0.0.1:" + std::to_string(peer.Port());
    ASSERT_EQ(IFX_SIP_TransactionSendRequest(uiTxn, "MESSAGE", to.c_str(), "sip:kit@127.0.0.1",
                                             m_ua.Port(), pMsg),
              0);
    IFX_SIP_MsgRelease(&pMsg);
    const std::string text = peer.Next();
    const size_t at = text.find("\r\nFrom: ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string from = text.substr(at + 8, text.find("\r\n", at + 2) - at - 8);
    EXPECT_EQ(from.find(";tag="), from.rfind(";tag=")) << "one tag: " << from;
    EXPECT_NE(from.find(";tag="), std::string::npos) << from;
    if (std::string(pcFrom).find("mine") != std::string::npos) {
      EXPECT_NE(from.find(";tag=mine"), std::string::npos) << from;
    }
    EXPECT_EQ(IFX_SIP_TransactionRelease(uiTxn), 0);
  }
}

TEST_F(KitCoreTransactions, ASendFromAnotherLocalPortThanTheInterfacesIsRefused) {
  x_IFX_SIP_TxnId uiTxn = AimedAt(5060, &marker_);
  EXPECT_EQ(IFX_SIP_TransactionSendRequest(uiTxn, "OPTIONS", "sip:a@127.0.0.1", "sip:kit@127.0.0.1",
                                           static_cast<uint16_t>(m_ua.Port() + 1), nullptr),
            -1);
  EXPECT_EQ(IFX_SIP_TransactionRelease(uiTxn), 0);
  m_ua.WaitFor(1);  // its end, before the fixture stops the kit
}

TEST_F(KitCoreTransactions, ARequestReleasedUnsentStillReportsItsEndOnTheSipThread) {
  int other = 0;
  x_IFX_SIP_TxnId uiFirst = AimedAt(5060, &marker_);
  x_IFX_SIP_TxnId uiSecond = AimedAt(5060, &other);
  EXPECT_EQ(IFX_SIP_TransactionRelease(uiFirst), 0);
  EXPECT_EQ(IFX_SIP_TransactionRelease(uiSecond), 0);
  EXPECT_EQ(IFX_SIP_TransactionSetNextHop(uiFirst, "127.0.0.1", 0, 5060, IFX_SIP_UDP), -1)
      << "a released id lives on";
  std::vector<Received> received = m_ua.WaitFor(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].error, IFX_SIP_TRANS_ERR_ENDED_UNSENT);
  EXPECT_EQ(received[0].txn, uiFirst);
  EXPECT_EQ(received[0].appData, &marker_);
  EXPECT_EQ(received[0].thread, m_ua.SipThread());
  EXPECT_EQ(received[1].txn, uiSecond) << "the first end was reported twice";
  EXPECT_EQ(received[1].appData, &other);
}

TEST_F(KitCoreTransactions, AKeptRequestIsAnsweredLaterFromAnotherThread) {
  m_ua.KeepRequests();
  int exit = -1;
  std::thread sipp = RunClient("uac_message_expect_200.xml", &exit);
  std::vector<Received> received = m_ua.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "MESSAGE");
  // Answered from this thread, well after the callback returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(IFX_SIP_TransactionRespond(received[0].txn, 200, "OK", nullptr), 0);
  sipp.join();
  EXPECT_EQ(exit, 0) << "sipp got no 200";
  EXPECT_EQ(IFX_SIP_TransactionRespond(received[0].txn, 200, "OK", nullptr), -1)
      << "answered twice";
  EXPECT_EQ(IFX_SIP_TransactionRelease(received[0].txn), 0);
}

void IgnoreTimer(void*) {}

// With the timer table full the core's own request is not sent, and the
// send says so at once: never a time-out that did not wait.
TEST_F(KitCoreTransactions, ARequestOfTheCoreThatFindsNoTimerSlotFailsAtOnceSayingSo) {
  std::vector<T_Qor_UInt16> held;
  for (T_Qor_UInt16 id = 0; IFX_SIP_StartTimer(600000, IgnoreTimer, nullptr, &id) == 0;)
    held.push_back(id);
  UdpPeer silent;
  x_IFX_SIP_TxnId uiTxn = AimedAt(silent.Port(), &marker_);
  const std::string to = "sip:silent@127.0.0.1:" + std::to_string(silent.Port());
  const int iSent = IFX_SIP_TransactionSendRequest(uiTxn, "MESSAGE", to.c_str(),
                                                   "sip:kit@127.0.0.1", 0, nullptr);
  for (T_Qor_UInt16 id : held) IFX_SIP_StopTimer(id);
  EXPECT_EQ(iSent, IFX_SIP_ERR_NO_TIMER);
  EXPECT_EQ(silent.Next(300), "") << "nothing went out";
  EXPECT_EQ(IFX_SIP_TransactionRelease(uiTxn), 0);
  for (const Received& item : m_ua.WaitFor(1)) {
    EXPECT_NE(item.error, IFX_SIP_TRANS_ERR_TIMEOUT) << "a time-out that never waited";
  }
}

// A peer's request with a NUL, BEL or DEL escaped in a display name or a
// NUL escaped in a URI is taken, and the answer echoes its Via, From, To,
// Call-ID and CSeq byte for byte.
TEST_F(KitCoreTransactions, RequestsWithEscapedNulsAndControlBytesAreAnsweredWithTheirHeaders) {
  m_ua.KeepRequests();
  UdpPeer peer;
  const std::vector<EscapedByteMessage> messages = EscapedByteMessages();
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(messages[i].what);
    const std::string via =
        "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port()) + ";branch=z9hG4bKnul" +
        std::to_string(i);
    peer.SendText(m_ua.Port(), EscapedByteRequest(messages[i], via));
    const std::vector<Received> received = m_ua.WaitFor(i + 1);
    ASSERT_EQ(received.size(), i + 1) << "the request was refused";
    EXPECT_EQ(received[i].method, "OPTIONS");
    ASSERT_EQ(IFX_SIP_TransactionRespond(received[i].txn, 200, "OK", nullptr), 0);
    const std::string answer = peer.Next();
    EXPECT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << answer;
    for (const std::string& line :
         {"\r\nVia: " + via + "\r\n", "\r\nFrom: " + messages[i].from + "\r\n",
          std::string("\r\nTo: <sip:b@h>;tag="), std::string("\r\nCall-ID: c1\r\nCSeq: 1 OPTIONS\r\n")})
      EXPECT_NE(answer.find(line), std::string::npos) << line << " not in\n" << answer;
    EXPECT_EQ(IFX_SIP_TransactionRelease(received[i].txn), 0);
  }
}

TEST_F(KitCoreTransactions, AKeptRequestReleasedUnansweredIsRefusedWith500) {
  m_ua.KeepRequests();
  int exit = -1;
  std::thread sipp = RunClient("uac_message_expect_500.xml", &exit);
  std::vector<Received> received = m_ua.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(IFX_SIP_TransactionRelease(received[0].txn), 0);
  sipp.join();
  EXPECT_EQ(exit, 0) << "sipp got no 500";
}

// A kept request answered is over when its timer J ends: the core hears
// so (error 6) on the SIP thread with its data, the kit lets go of the
// transaction though the core never released it, and the instance's
// transactions are back at their resting counts.
class KitCoreTransactionsEnding : public KitCoreTransactions {
 protected:
  KitCoreTransactionsEnding() { m_uiTransactionTimeoutMs = 1000; }
};

struct Counts {
  uint32_t live = 0, held = 0;
};

Counts CountsOf(uint8_t ucInstance) {
  Counts counts;
  EXPECT_EQ(IFX_SIP_TransactionCounts(ucInstance, &counts.live, &counts.held), 0);
  return counts;
}

TEST_F(KitCoreTransactionsEnding, AKeptRequestAnsweredEndsWithItsTimerThoughTheCoreHoldsIt) {
  m_ua.KeepRequests();
  UdpPeer peer;
  const std::string request =
      "MESSAGE sip:kit@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
      std::to_string(peer.Port()) +
      ";branch=z9hG4bKkept1\r\nFrom: <sip:p@127.0.0.1>;tag=1\r\nTo: <sip:kit@127.0.0.1>\r\n"
      "Call-ID: kept1\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
  peer.SendText(m_ua.Port(), request);
  std::vector<Received> received = m_ua.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  const x_IFX_SIP_TxnId uiTxn = received[0].txn;
  EXPECT_EQ(CountsOf(m_ua.Instance()).live, 1u);
  ASSERT_EQ(IFX_SIP_TransactionRespond(uiTxn, 200, "OK", nullptr), 0);
  EXPECT_EQ(peer.Next().rfind("SIP/2.0 200 OK", 0), 0u);
  received = m_ua.WaitFor(2);
  ASSERT_EQ(received.size(), 2u) << "the core never heard the end";
  EXPECT_EQ(received[1].error, IFX_SIP_TRANS_ERR_OVER);
  EXPECT_EQ(received[1].txn, uiTxn);
  EXPECT_EQ(received[1].appData, &m_ua);
  EXPECT_EQ(received[1].thread, m_ua.SipThread());
  // The kit lets go once the core's callback has returned, on its own
  // thread: the end is heard a moment before.
  EXPECT_TRUE(WaitUntil([&] {
    const Counts now = CountsOf(m_ua.Instance());
    return now.live == 0 && now.held == 0;
  }));
  EXPECT_EQ(IFX_SIP_TransactionRelease(uiTxn), -1) << "the kit let go of it";
  const Counts counts = CountsOf(m_ua.Instance());
  EXPECT_EQ(counts.live, 0u);
  EXPECT_EQ(counts.held, 0u);
}

// The core's callbacks take the core's lock; core threads hold that lock
// while they call the kit. A kit that kept its mutex across the callback
// would leave both waiting for each other.
TEST_F(KitCoreTransactions, ACoreThreadHoldingItsLockCallsTheKitWhileACallbackWaitsForThatLock) {
  // Tried in a bounded loop: ThreadSanitizer does not see a timed lock's
  // clock wait, and would take the unlock for one of an unlocked mutex.
  std::mutex coreLock;
  std::atomic<bool> inCallback{false};
  std::atomic<bool> callbackGotLock{false};
  m_ua.OnEveryRequest([&] {
    inCallback = true;
    for (int i = 0; i < 300 && !callbackGotLock; ++i) {
      if (coreLock.try_lock()) {
        callbackGotLock = true;
        coreLock.unlock();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  });
  coreLock.lock();
  int exit = -1;
  std::thread sipp = RunClient("uac_message_expect_200.xml", &exit);
  for (int i = 0; i < 400 && !inCallback; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(inCallback);
  x_IFX_SIP_TxnId uiTxn = 0;
  EXPECT_EQ(IFX_SIP_TransactionCreate(m_ua.Instance(), nullptr, &uiTxn), 0);
  coreLock.unlock();
  sipp.join();
  EXPECT_TRUE(callbackGotLock)
      << "the callback held the kit mutex while it waited for the core's lock";
  EXPECT_EQ(exit, 0);
  EXPECT_EQ(IFX_SIP_TransactionRelease(uiTxn), 0);
  m_ua.WaitFor(2);
}

}  // namespace
