// Against kamailio on loopback: it challenges out-of-dialog MESSAGEs with
// qop auth, checks the nonce count and answers 200 only to credentials that
// verify. The test writes its configuration
// and starts and stops it.
#include <gtest/gtest.h>

#include <string>

#include "auth_line.h"
#include "peer_process.h"
#include "udp_peer.h"

namespace {

// Sends MESSAGE requests with digest credentials to a kamailio started for each test and checks
// the status codes that come back. The fixture owns the proxy, a UDP socket and the authentication
// context. Send does one round trip and feeds the answer to that context, so a challenge seen by
// one call supplies the credentials of the next. SetUp therefore has to draw the first 407 before
// a test body runs. In the route, exit after the challenge keeps an unverified request from
// reaching the 200.
std::string ChallengingProxy() {
  return KamailioRoute(
      "loadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"auth.so\"\n"
      "modparam(\"auth\", \"nonce_count\", 1)\n",
      "  if (!pv_proxy_authenticate(\"ostrel.test\", \"s3cr3t-Pa55\", \"0\")) {\n"
      "    proxy_challenge(\"ostrel.test\", \"1\"); exit; }\n"
      "  sl_send_reply(\"200\", \"OK\");\n");
}

struct AgainstKamailio : ::testing::Test {
  UdpPeer udp;
  uint16_t port = FreeLoopbackPort();
  // Members are initialised in the order declared, so port has to stand above kamailio and hop,
  // which both use it.
  KamailioPeer kamailio{port, ChallengingProxy()};
  const std::string hop = "127.0.0.1:" + std::to_string(port);
  AuthLine line;
  int cseq = 0;

  std::string Message(const std::string& user, const std::string& body) {
    // Counting first gives each request a new CSeq and branch, starting at 1, so the proxy sees a
    // new request and not a retransmission.
    ++cseq;
    return "MESSAGE sip:" + user +
           "@ostrel.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(udp.Port()) +
           ";branch=z9hG4bK-" + std::to_string(cseq) + "\r\n" +
           "From: <sip:alice@ostrel.test>;tag=1\r\nTo: <sip:" + user +
           "@ostrel.test>\r\nCall-ID: kam-1@127.0.0.1\r\nCSeq: " + std::to_string(cseq) +
           " MESSAGE\r\nMax-Forwards: 70\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // One request through the context to kamailio; answers the status code
  // and the credentials it carried.
  int Send(const std::string& user, const std::string& body, std::string* pCredentials = nullptr) {
    KitMessage request(Message(user, body));
    EXPECT_TRUE(request.Ok());
    // Credentials must be added before encoding, because the wire bytes are taken from this
    // message.
    EXPECT_EQ(Qor_SipAuthAddCredentials(line.h, request.Get(), hop.c_str()),
              e_Qor_Status_Success);
    if (pCredentials != nullptr) *pCredentials = request.Header("Proxy-Authorization");
    std::vector<char> wire(IFX_SIP_MAX_MESSAGE + 1);
    uint32_t len = 0;
    EXPECT_EQ(
        IFX_SIP_MsgEncode(request.Get(), wire.data(), static_cast<uint32_t>(wire.size()), &len), 0);
    const std::string answer = udp.Exchange(std::string(wire.data(), len), port);
    // 0 means no answer came in time; it cannot be mistaken for a SIP status.
    if (answer.empty()) return 0;
    KitMessage response(answer);
    const int code = IFX_SIP_MsgGetStatusCode(response.Get());
    if (code == 401 || code == 407) {
      EXPECT_EQ(Qor_SipAuthHandleChallenge(line.h, response.Get(), hop.c_str()),
                e_Qor_Status_Success);
    } else if (code >= 200 && code < 300) {
      EXPECT_EQ(Qor_SipAuthCheckAuthenticationInfo(line.h, response.Get()), e_Qor_Status_Success);
    }
    return code;
  }

  void SetUp() override {
    ASSERT_TRUE(kamailio.Listening()) << "kamailio could not be started";
    line.Create();
    ASSERT_EQ(Send("bob", ""), 407);
  }
};

TEST_F(AgainstKamailio, ChallengedMessagesAreAcceptedWithCountedNoncesAndAuthInt) {
  std::string credentials;
  EXPECT_EQ(Send("bob", "hi", &credentials), 200);
  // SetUp's request carried no credentials, so this is the nonce's first use and the count starts
  // at 1.
  EXPECT_EQ(Items(credentials)["nc"], "00000001");
  EXPECT_EQ(Send("bob", "again", &credentials), 200) << "the same nonce, counted on";
  EXPECT_EQ(Items(credentials)["nc"], "00000002");
}

TEST_F(AgainstKamailio, AWrongPasswordIsNotAccepted) {
  static const char kWrong[] = "not-the-password";
  AuthLine wrong;
  wrong.settings.pucPassword = reinterpret_cast<const T_Qor_UInt8*>(kWrong);
  // The length leaves out the terminating null: 17 bytes of array, 16 of password.
  wrong.settings.uiPasswordLength = sizeof kWrong - 1;
  Qor_SipAuthDestroyContext(&line.h);
  ASSERT_EQ(Qor_SipAuthCreateContext(&wrong.settings, &line.h), e_Qor_Status_Success);
  // The new context has seen no challenge, so this request goes without credentials; only the next
  // one tests the wrong password.
  EXPECT_EQ(Send("bob", "hi"), 407);
  EXPECT_NE(Send("bob", "hi"), 200);
}

}  // namespace
