// Details the state tables leave out: the media binding lookup that waits a
// bounded time and falls back to the local address, the geolocation body
// written whole, a listener refusing the media of an answer, and the
// session lock that comes after the ServiceManager mutex.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qor_nat_traversal.h"
#include "session_world.h"
#include "wait_until.h"

namespace {

using namespace session_test;

// A STUN server that never answers: the lookup of each media is bounded.
TEST(SessionBinding, AnUnansweredLookupLetsTheInviteGoWithTheLocalAddress) {
  // A bound UDP socket that is never read: requests reach a real port but get no answer.
  const int silent = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The bind used port 0, so the system picked a free one. It has to be read back before it can go
  // into the configuration.
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  SessionWorld w(controller_test::Entry("ImsStunServer", "127.0.0.1") +
                 controller_test::Entry("ImsStunPort", std::to_string(ntohs(address.sin_port))));
  ASSERT_EQ(Qor_StunStart(), e_Qor_Status_Success);
  // Set before the session starts, since the start decides whether the media address is looked up.
  Qor_ServiceManagerSetLineNatType(w.world.manager, 0, 1);  // cone NAT: look the media up
  T_Qor_HSession h = w.Outgoing();
  const double start = NowMs();
  ASSERT_EQ(Qor_SessionManagerStart(h), e_Qor_Status_Success);
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Idle) << "the INVITE waits for the lookup";
  ASSERT_TRUE(WaitUntil([&] { return w.State(h) == e_Qor_SessionState_Connecting; }));
  // The lower limit shows that the INVITE was held back for the lookup and did not go out at once.
  EXPECT_GE(NowMs() - start, 1900.0);
  {
    // The session moved on while the test was only polling, so the sent list is read under the
    // mutex.
    Qor_MutexGuard lock(w.hMutex);
    EXPECT_NE(h->hSipCall->sent[0].body.find("c=IN IP4 127.0.0.1"), std::string::npos);
  }
  // The service stops before the socket it was asking is closed.
  Qor_StunStop();
  close(silent);
}

// Same NAT type as above, but the STUN service was never started. The session is Connecting as
// soon as the start returns, without any polling.
TEST(SessionBinding, WithoutTheStunServiceTheInviteGoesAtOnce) {
  SessionWorld w;
  Qor_ServiceManagerSetLineNatType(w.world.manager, 0, 1);
  T_Qor_HSession h = w.Outgoing();
  ASSERT_EQ(Qor_SessionManagerStart(h), e_Qor_Status_Success);
  EXPECT_EQ(w.State(h), e_Qor_SessionState_Connecting);
}

TEST(SessionGeolocation, TheInviteCarriesThePidfBodyWhole) {
  SessionWorld w;
  T_Qor_HSession h = w.Outgoing();
  // A coordinate of 1503 characters, so a body cut at a smaller fixed size would lose the position
  // or the closing tag checked below.
  const std::string longitude = "11." + std::string(1500, '5');
  Qor_StringCreateFromAscii("48.1", &h->hCallInfo->hLatitude);
  Qor_StringCreateFromAscii(longitude.c_str(), &h->hCallInfo->hLongitude);
  ASSERT_EQ(Qor_SessionManagerStart(h), e_Qor_Status_Success);
  const FakeSent& invite = h->hSipCall->sent[0];
  EXPECT_EQ(Header(invite.headers, "Geolocation"),
            "<cid:237648@127.0.0.1>;inserted-by=\"127.0.0.1\"");
  EXPECT_EQ(Header(invite.headers, "Accept"), "application/sdp, application/pidf+xml");
  EXPECT_NE(Header(invite.headers, "Supported").find("geolocation"), std::string::npos);
  EXPECT_NE(invite.body.find("entity=\"pres:alice@127.0.0.1\""), std::string::npos);
  // The position holds latitude, one space, then longitude, both exactly as they were set.
  EXPECT_NE(invite.body.find("<gml:pos>48.1 " + longitude + "</gml:pos>"), std::string::npos);
  EXPECT_NE(invite.body.find("</presence>\r\n"), std::string::npos) << "the document ends whole";
}

TEST(SessionMediaOffer, AListenerThatRefusesTheAnswersMediaEndsTheSession) {
  SessionWorld w;
  T_Qor_HSession h = w.Outgoing();
  Qor_SessionManagerStart(h);
  T_Qor_SipCall* pCall = h->hSipCall;
  // Makes the listener refuse the media. It must be set before the 200 is delivered, because the
  // listener is asked while that response is handled.
  w.heard.keep = 0;
  Msg ok(Response("200 OK", "", PeerSdp("sendonly")));
  fake_call::Final(pCall, e_Qor_SipCallRequest_Invite, ok);
  EXPECT_TRUE(w.HeardSlot("slot 3"));
  // The 200 has set up a dialog, so it is still acknowledged and the call is then ended with BYE;
  // CANCEL would be too late.
  EXPECT_EQ(fake_call::Log(pCall), (std::vector<std::string>{"INVITE", "ACK", "BYE"}));
  EXPECT_TRUE(w.HeardSlot("slot 13 reason 0"));
}

// Locks a session from outside, works on it while locked, then tries the lock again on a destroyed
// session.
TEST(SessionLock, TheSessionLockComesWithTheServiceManagerMutex) {
  SessionWorld w;
  T_Qor_HSession h = w.Outgoing();
  ASSERT_EQ(Qor_SessionManagerLockSession(h), e_Qor_Status_Success);
  T_Qor_Int32 iCount = 0;
  Qor_MutexGetLockCount(w.hMutex, &iCount);
  // One session lock takes the ServiceManager mutex exactly once, so one unlock is enough to give
  // it back.
  EXPECT_EQ(iCount, 1);
  EXPECT_EQ(Qor_SessionManagerStart(h), e_Qor_Status_Success);  // no inverted order inside
  EXPECT_EQ(Qor_SessionManagerUnlockSession(h), e_Qor_Status_Success);
  // The destroy call gets a copy, so h keeps the old value. Locking with that old handle must
  // report the ended lifetime.
  T_Qor_HSession hGone = h;
  Qor_SessionManagerDestroySession(&hGone);
  EXPECT_EQ(Qor_SessionManagerLockSession(h), e_Qor_Status_EndedLifetime);
}

}  // namespace
