// Call control on bad input from a raw peer on loopback: malformed or too
// short session timers, a PRACK for no reliable response or with a RAck
// that does not read, an ACK for no 2xx, a request out of CSeq order, and
// requests for dialogs that do not exist. Each is answered or dropped as
// RFC 3261, 3262 and 4028 say, and the dialog goes on.
#include <gtest/gtest.h>

#include "cc_test_core.h"
#include "kit_sipp.h"

namespace {

// A peer that writes SIP text by hand ("PORT" stands for its own port) and
// reads what comes back, 100 Trying left out.
class RawPeer {
 public:
  void Send(uint16_t usTo, std::string sText) const {
    for (size_t at = sText.find("PORT"); at != std::string::npos; at = sText.find("PORT"))
      sText.replace(at, 4, std::to_string(m_peer.Port()));
    m_peer.SendText(usTo, sText);
  }
  std::string Next(int iWaitMs = 2000) const {
    for (std::string sText = m_peer.Next(iWaitMs);; sText = m_peer.Next(iWaitMs))
      if (sText.rfind("SIP/2.0 100 ", 0) != 0) return sText;
  }
  // The next of them with this Call-ID: with T1 this short, a reader
  // running late finds copies of earlier calls' final answers (never ACKed
  // here) first.
  std::string NextOf(const std::string& sCallId) const {
    for (std::string sText = Next();; sText = Next())
      if (sText.empty() || sText.find("\r\nCall-ID: " + sCallId + "\r\n") != std::string::npos)
        return sText;
  }

 private:
  UdpPeer m_peer;
};

// A request of the peer; requests with one Call-ID belong to one dialog.
std::string Request(const std::string& sMethod, const std::string& sBranch, int iCSeq,
                    const std::string& sToTag, const std::string& sExtra,
                    const std::string& sCallId = "bad-input-call") {
  return sMethod + " sip:kit@127.0.0.1 SIP/2.0\r\n" +
         "Via: SIP/2.0/UDP 127.0.0.1:PORT;branch=z9hG4bK" + sBranch + "\r\n" +
         "From: <sip:peer@127.0.0.1>;tag=peer1\r\n" + "To: <sip:kit@127.0.0.1>" +
         (sToTag.empty() ? "" : ";tag=" + sToTag) + "\r\n" + "Call-ID: " + sCallId + "\r\n" +
         "CSeq: " + std::to_string(iCSeq) + " " + sMethod + "\r\n" +
         "Contact: <sip:peer@127.0.0.1:PORT>\r\n" + "Max-Forwards: 70\r\n" + sExtra +
         "Content-Length: 0\r\n\r\n";
}

std::string StatusOf(const std::string& sMessage) { return sMessage.substr(0, 11); }

std::string ToTagOf(const std::string& sMessage) {
  size_t at = sMessage.find("\nTo:");
  at = sMessage.find("tag=", at);
  return sMessage.substr(at + 4, sMessage.find_first_of(";\r\n", at + 4) - at - 4);
}

constexpr uint16_t kT1Ms = 40;

// Counts the copies of one status that arrive until another one (or nothing) comes.
int CopiesUntilOther(RawPeer& peer, const std::string& sStatus, std::string* psOther) {
  int iCopies = 0;
  for (std::string sNext = peer.Next(); !sNext.empty(); sNext = peer.Next()) {
    if (StatusOf(sNext) != sStatus) {
      *psOther = StatusOf(sNext);
      return iCopies;
    }
    ++iCopies;
  }
  return iCopies;
}

class CallControlBadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { KitUa::EnsureSockets(); }
  void SetUp() override {
    m_ua.ServeCalls(CcCore::Callbacks(), 90);
    // A short T1, so that giving up after 64 T1 takes seconds.
    ASSERT_TRUE(m_ua.Start(FreeLoopbackPort(), 0, kT1Ms));
  }
  void TearDown() override { m_ua.Stop(); }
  KitUa m_ua;
  CcCore m_core;
  RawPeer m_peer;
};

TEST_F(CallControlBadInput, InvitesWithUnusableSessionTimersAreRefusedBeforeAnyCall) {
  struct Case {
    const char* pcHeaders;
    const char* pcStatus;
  } cases[] = {
      {"Session-Expires: soon\r\n", "SIP/2.0 400"},
      {"Session-Expires: 1800;refresher=uac\r\nMin-SE: -5\r\n", "SIP/2.0 400"},
      {"Min-SE: 99999999999999\r\n", "SIP/2.0 400"},
      {"Session-Expires: 30\r\n", "SIP/2.0 422"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string sKey = "se" + std::to_string(++n);
    m_peer.Send(m_ua.Port(), Request("INVITE", sKey, 1, "", c.pcHeaders, sKey));
    const std::string sAnswer = m_peer.NextOf(sKey);
    EXPECT_EQ(StatusOf(sAnswer), c.pcStatus) << c.pcHeaders;
    if (std::string(c.pcStatus) == "SIP/2.0 422") {
      EXPECT_NE(sAnswer.find("Min-SE: 90"), std::string::npos) << sAnswer;
    }
  }
  EXPECT_EQ(m_core.CountNow([](const CcReport& r) { return r.kind == "request"; }), 0u);
}

TEST_F(CallControlBadInput, StrayPrackAckAndOutOfOrderRequestsLeaveTheDialogWorking) {
  m_core.answer = Answer::Ring;
  m_peer.Send(m_ua.Port(), Request("INVITE", "d1", 1, "", "Supported: 100rel\r\n"));
  std::string sRinging = m_peer.Next();
  ASSERT_EQ(StatusOf(sRinging), "SIP/2.0 180");
  const std::string sTag = ToTagOf(sRinging);
  struct Case {
    std::string sRequest;
    const char* pcStatus;  // "" when nothing may come back
  } cases[] = {
      // No reliable provisional response is waiting for a PRACK.
      {Request("PRACK", "p1", 2, sTag, "RAck: 1 1 INVITE\r\n"), "SIP/2.0 481"},
      {Request("PRACK", "p2", 3, sTag, "RAck: one 1 INVITE\r\n"), "SIP/2.0 400"},
      {Request("PRACK", "p3", 4, sTag, ""), "SIP/2.0 400"},
      // An ACK for no 2xx is dropped without an answer.
      {Request("ACK", "a1", 1, sTag, ""), ""},
      // Lower than the last CSeq seen in the dialog.
      {Request("UPDATE", "u1", 2, sTag, ""), "SIP/2.0 500"},
      // A dialog that does not exist.
      {Request("BYE", "b0", 9, "nosuchtag", ""), "SIP/2.0 481"},
  };
  for (const Case& c : cases) {
    m_peer.Send(m_ua.Port(), c.sRequest);
    EXPECT_EQ(StatusOf(m_peer.Next(*c.pcStatus == '\0' ? 300 : 2000)), c.pcStatus)
        << c.sRequest.substr(0, 12);
  }
  EXPECT_EQ(m_core.CountNow([](const CcReport& r) { return r.kind == "request"; }), 1u);
  // The dialog is intact: a BYE in it reaches the core and is answered.
  m_peer.Send(m_ua.Port(), Request("BYE", "b1", 10, sTag, ""));
  EXPECT_EQ(StatusOf(m_peer.Next()), "SIP/2.0 200");
  EXPECT_TRUE(m_core.WaitFor([](const CcReport& r) { return r.method == "BYE"; }));
}

TEST_F(CallControlBadInput, AReliableProvisionalNeverPrackedIsRepeatedThenTheInviteGets500) {
  m_core.answer = Answer::ReliableThenAccept;
  m_peer.Send(m_ua.Port(), Request("INVITE", "r1", 1, "", "Supported: 100rel\r\n", "no-prack"));
  std::string sOther;
  EXPECT_GE(CopiesUntilOther(m_peer, "SIP/2.0 183", &sOther), 4);  // T1, 2 T1, 4 T1 ...
  EXPECT_EQ(sOther, "SIP/2.0 500");
  EXPECT_TRUE(m_core.WaitFor([](const CcReport& r) { return r.event == IFX_SIP_CC_EV_NO_PRACK; }));
}

TEST_F(CallControlBadInput, A2xxNeverAcknowledgedIsRepeatedThenReported) {
  m_peer.Send(m_ua.Port(), Request("INVITE", "k1", 1, "", "", "no-ack"));
  std::string sRinging = m_peer.Next();
  ASSERT_EQ(StatusOf(sRinging), "SIP/2.0 180");
  std::string sOther;
  EXPECT_GE(CopiesUntilOther(m_peer, "SIP/2.0 200", &sOther), 4);
  EXPECT_TRUE(sOther.empty());
  EXPECT_TRUE(m_core.WaitFor([](const CcReport& r) { return r.event == IFX_SIP_CC_EV_NO_ACK; }));
}

TEST_F(CallControlBadInput, AnOfferedCallLetGoUnansweredStillAnswersItsInvite) {
  m_core.answer = Answer::None;
  m_peer.Send(m_ua.Port(), Request("INVITE", "g1", 1, "", "", "let-go"));
  ASSERT_TRUE(m_core.WaitFor([](const CcReport& r) { return r.method == "INVITE"; }));
  EXPECT_EQ(IFX_SIP_CC_ReleaseCall(m_core.Reports()[0].call), 0);
  EXPECT_EQ(StatusOf(m_peer.Next()), "SIP/2.0 500");
  // Its repetition is absorbed, not offered as a new call.
  m_peer.Send(m_ua.Port(), Request("INVITE", "g1", 1, "", "", "let-go"));
  EXPECT_EQ(StatusOf(m_peer.Next()), "SIP/2.0 500");
  EXPECT_EQ(m_core.CountNow([](const CcReport& r) { return r.method == "INVITE"; }), 1u);
}

}  // namespace
