// Precondition lines: the merge of a peer's lines into ours, the updates
// after a reservation, and the direction to reserve for.
#include <gtest/gtest.h>

#include "sdp_provider_world.h"

namespace {

// Checks how precondition lines change over an SDP exchange and a reservation. The merge tests set
// up an SdpWorld as answerer or offerer, negotiate a peer body against it and compare the curr,
// des, conf and direction lines of the encoded local SDP, order included. The main reservation
// test then works on one context, where each step builds on the one before. The last test compares
// plain direction numbers and needs no context.
const std::vector<std::string> kQos = {"a=curr",     "a=des",  "a=conf",
                                       "a=inactive", "a=send", "a=recv"};

const char* const kOfferLines =
    "m=audio 49170 RTP/AVP 0\r\n"
    "a=curr:qos local none\r\na=curr:qos remote none\r\n"
    "a=des:qos mandatory local sendrecv\r\na=des:qos mandatory remote sendrecv\r\n";

TEST(PreconditionMerge, AnsweringAnOffer) {
  struct Case {
    const char* what;
    std::string offer;
    std::vector<std::string> answer;
  } const cases[] = {
      {"nothing reserved yet: we ask for confirmation",
       kOfferLines,
       {"a=curr:qos local none", "a=curr:qos remote none", "a=des:qos mandatory local sendrecv",
        "a=des:qos mandatory remote sendrecv", "a=conf:qos remote sendrecv", "a=inactive"}},
      {"the peer has reserved: its curr local becomes our curr remote",
       "m=audio 49170 RTP/AVP 0\r\n"
       "a=curr:qos local sendrecv\r\na=curr:qos remote none\r\n"
       "a=des:qos mandatory local sendrecv\r\na=des:qos mandatory remote sendrecv\r\n",
       {"a=curr:qos local none", "a=curr:qos remote sendrecv", "a=des:qos mandatory local sendrecv",
        "a=des:qos mandatory remote sendrecv", "a=inactive"}},
      {"a send-only peer reservation is our receive side",
       "m=audio 49170 RTP/AVP 0\r\n"
       "a=curr:qos local send\r\na=curr:qos remote none\r\n"
       "a=des:qos optional local send\r\na=des:qos mandatory remote recv\r\n",
       {"a=curr:qos local none", "a=curr:qos remote recv", "a=des:qos optional local recv",
        "a=des:qos mandatory remote send", "a=inactive"}},
  };
  for (const auto& c : cases) {
    // The answerer flag keeps SdpWorld from setting up a local session, so the lines compared
    // below come out of the negotiation.
    SdpWorld w("PCMU;", 1);
    ASSERT_EQ(w.Negotiate(Offer(c.offer)), e_Qor_Status_Success) << c.what;
    EXPECT_EQ(LinesOf(w.Local(1), kQos), c.answer) << c.what;
  }
}

TEST(PreconditionMerge, TakingAnAnswer) {
  SdpWorld w("PCMU;");
  T_Qor_UInt8 index = 255;
  // We are the offerer here, so our line has to exist before the peer's answer is negotiated
  // against it.
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index),
            e_Qor_Status_Success);
  ASSERT_EQ(w.Negotiate(Offer(
                "m=audio 5000 RTP/AVP 0\r\n"
                "a=curr:qos local send\r\na=curr:qos remote none\r\n"
                "a=des:qos mandatory local sendrecv\r\na=des:qos mandatory remote sendrecv\r\n")),
            e_Qor_Status_Success);
  EXPECT_EQ(LinesOf(w.Local(1), kQos),
            (std::vector<std::string>{"a=curr:qos local none", "a=curr:qos remote recv",
                                      "a=des:qos mandatory local sendrecv",
                                      "a=des:qos mandatory remote sendrecv", "a=inactive"}));
}

TEST(Reservation, DirectionFollowsTheLinesAndTheMode) {
  SdpWorld w("PCMU;");
  T_Qor_UInt8 index = 255;
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index),
            e_Qor_Status_Success);
  T_Qor_UInt32 direction = 9;
  EXPECT_EQ(Qor_SdpProvider_GetReservationDirection(w.hContext, 0, &direction),
            e_Qor_Status_Success);
  EXPECT_EQ(direction, 3u);  // still to reserve, although the line is inactive
  // Neither 0 nor 1, so a call that returns success without writing its result fails the check.
  T_Qor_Bool met = 7;
  EXPECT_EQ(Qor_SdpProvider_ArePreconditionsMet(w.hContext, 0, &met), e_Qor_Status_Success);
  EXPECT_EQ(met, 0);

  Qor_SdpProvider_SetPreconditionMode(w.hContext, 2);
  ASSERT_EQ(Qor_SdpProvider_UpdateLocalPreconditions(w.hContext, 0, 1), e_Qor_Status_Success);
  // No direction line is expected any more. kQos matches prefixes, so a=send would pick up both
  // a=sendonly and a=sendrecv, and either one would fail this comparison.
  EXPECT_EQ(LinesOf(w.Local(1), kQos),
            (std::vector<std::string>{"a=curr:qos local sendrecv", "a=curr:qos remote none",
                                      "a=des:qos mandatory local sendrecv",
                                      "a=des:qos optional remote sendrecv"}));
  EXPECT_EQ(Qor_SdpProvider_ArePreconditionsMet(w.hContext, 0, &met), e_Qor_Status_Success);
  // Met although curr remote still reads none: the des line for the remote side is only optional
  // by now.
  EXPECT_EQ(met, 1);

  ASSERT_EQ(Qor_SdpProvider_AddConfirmation(w.hContext, 0), e_Qor_Status_Success);
  // The second call must leave the single conf line alone instead of adding a duplicate.
  ASSERT_EQ(Qor_SdpProvider_AddConfirmation(w.hContext, 0), e_Qor_Status_Success);
  EXPECT_EQ(LinesOf(w.Local(1), {"a=conf"}),
            std::vector<std::string>{"a=conf:qos remote sendrecv"});
}

TEST(Reservation, LinesWithoutPreconditionsCountAsMet) {
  SdpWorld w("PCMU;", 1);
  ASSERT_EQ(w.Receive(Offer("m=audio 49170 RTP/AVP 0\r\na=sendonly\r\n")), e_Qor_Status_Success);
  T_Qor_Bool met = 0;
  // The result is written even though the status is no success: met goes from 0 to 1 along with
  // NotFound, so a caller has to look at both.
  EXPECT_EQ(Qor_SdpProvider_AreRemotePreconditionsMet(w.hContext, 0, &met), e_Qor_Status_NotFound);
  EXPECT_EQ(met, 1);
}

TEST(Directions, CounterpartsAreNoMismatch) {
  // 1 and 2 are counterparts, while 3 and 4 match themselves. Zero depends on the pairing: remote
  // 3 against local 0 is no mismatch, remote 0 against local 4 is one.
  struct Case {
    T_Qor_UInt32 remote, local;
    T_Qor_Bool mismatch;
  } const cases[] = {{2, 1, 0}, {1, 2, 0}, {3, 3, 0}, {4, 4, 0},
                     {1, 3, 1}, {3, 1, 1}, {3, 0, 0}, {0, 4, 1}};
  for (const Case& c : cases) {
    T_Qor_Bool mismatch = 9;
    EXPECT_EQ(Qor_SdpProvider_IsDirectionMismatch(&mismatch, c.remote, c.local),
              e_Qor_Status_Success);
    EXPECT_EQ(mismatch, c.mismatch) << c.remote << " against " << c.local;
  }
}

}  // namespace
