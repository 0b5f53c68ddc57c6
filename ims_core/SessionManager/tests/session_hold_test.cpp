// Our own hold and resume on a connected call: the direction the owner sets
// on the audio entry is the one the re-INVITE offers.
#include <gtest/gtest.h>

#include "session_world.h"
#include "wait_until.h"

namespace {

using namespace session_test;

// Runs hold and then resume on the same connected call. The answer at the end of each round brings
// the session back to Connected, which the next change needs.
TEST(SessionHold, TheReInviteOffersTheDirectionTheOwnerSet) {
  SessionWorld w;
  ASSERT_EQ(w.createStatus, e_Qor_Status_Success);
  T_Qor_HSession h = w.Outgoing();
  Qor_SessionManagerStart(h);
  T_Qor_SipCall* pCall = h->hSipCall;
  Msg ok(Response("200 OK", "", PeerSdp()));
  fake_call::Final(pCall, e_Qor_SipCallRequest_Invite, ok);
  fake_call::State(pCall, e_Qor_SipCallState_Established);
  ASSERT_EQ(w.State(h), e_Qor_SessionState_Connected);
  // The resume may leave the direction out: sendrecv is the default.
  struct Step {
    // The direction the owner sets, the attribute expected in the offer and the direction the peer
    // answers with. An empty expectation means none of the three restricting words appears.
    T_Qor_UInt32 eDirection;
    const char* pOffered;
    const char* pAnswer;
  };
  for (const Step& step : {Step{e_Qor_MediaDirection_SendOnly, "sendonly", "recvonly"},
                           Step{e_Qor_MediaDirection_SendRecv, "", "sendrecv"}}) {
    {
      // One lock covers finding the entry, changing it and asking for the re-INVITE. It is
      // released before the wait, so that the work behind the state change can get the mutex.
      Qor_MutexGuard lock(w.hMutex);
      T_Qor_MediaEntry* pAudio = nullptr;
      ASSERT_EQ(Qor_SessionManagerGetMediaAt(h->hCallInfo, 0, &pAudio), e_Qor_Status_Success);
      ASSERT_EQ(Qor_SessionManagerSetMediaDirection(pAudio, step.eDirection), e_Qor_Status_Success);
      ASSERT_EQ(Qor_SessionManagerModify(h), e_Qor_Status_Success);
    }
    ASSERT_TRUE(WaitUntil([&] { return w.State(h) == e_Qor_SessionState_LocalModifying; }));
    Qor_MutexGuard lock(w.hMutex);
    ASSERT_EQ(fake_call::Log(pCall).back(), "INVITE");
    // Refers into the sent list, so it is used only before the answer below, which may add a
    // message and move the elements.
    const std::string& offer = pCall->sent.back().body;
    std::string offered;
    // sendrecv is not searched for: an offer that states it and one that leaves it out both give
    // an empty result.
    for (const char* pWord : {"sendonly", "recvonly", "inactive"})
      if (offer.find(std::string("a=") + pWord) != std::string::npos) offered = pWord;
    EXPECT_EQ(offered, step.pOffered) << offer;
    Msg answered(Response("200 OK", "", PeerSdp(step.pAnswer)));
    fake_call::Final(pCall, e_Qor_SipCallRequest_Invite, answered);
    EXPECT_EQ(w.State(h), e_Qor_SessionState_Connected);
  }
}

}  // namespace
