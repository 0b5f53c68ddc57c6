// The change report, and what bad input leaves behind: nothing lost.
#include <gtest/gtest.h>

#include <utility>

#include "sdp_provider_world.h"

namespace {

using Entries = std::vector<std::pair<int, int>>;

struct Report {
  T_Qor_Status status = 0;
  // Starts at 9, a value no case expects, so a call that leaves it unwritten shows up.
  T_Qor_Bool groupsChanged = 9;
  Entries entries;
};

// Runs one of the two comparisons and copies its result, so the tests never hold the library's
// arrays. With savedRemote the remote SDP kept by SaveState is compared with the present one,
// otherwise our own SDP with the remote one.
Report Take(T_Qor_SdpContext hContext, bool savedRemote) {
  Report r;
  T_Qor_Bool unused = 9;
  T_Qor_UInt8 count = 0;
  T_Qor_UInt8* pMedia = nullptr;
  T_Qor_UInt16* pCodes = nullptr;
  r.status = savedRemote ? Qor_SdpProvider_CompareSavedRemoteMedia(
                               hContext, &unused, &r.groupsChanged, &count, &pMedia, &pCodes)
                         : Qor_SdpProvider_CompareRemoteMedia(hContext, &unused, &r.groupsChanged,
                                                              &count, &pMedia, &pCodes);
  EXPECT_EQ(unused, 0);
  // An empty report must come without arrays, not with arrays of length zero.
  if (count == 0) {
    EXPECT_EQ(pMedia, nullptr);
    EXPECT_EQ(pCodes, nullptr);
  }
  // The arrays run in parallel: entry i pairs a media line's index with its change code.
  for (T_Qor_UInt8 i = 0; i < count; ++i) r.entries.emplace_back(pMedia[i], pCodes[i]);
  // The caller owns both arrays, so they are freed here once their values are copied.
  Qor_Free(&pMedia);
  Qor_Free(&pCodes);
  return r;
}

const char* const kAudio =
    "m=audio 5000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n";
const char* const kVideo = "m=video 5002 RTP/AVP 31\r\n";

TEST(ChangeReport, SavedRemoteAgainstTheNewOne) {
  // A code is a sum of bits: 1 line removed, 2 line added or of another kind, 4 address or port, 8
  // direction, 16 number of formats, 32 same number but other formats or order. A new address with
  // sendonly gives 4 + 8 = 12; reordered codecs with a new address give 32 + 4 = 36. Unchanged
  // lines get no entry, and a change of groups is told by its flag alone.
  struct Case {
    const char* what;
    std::string before, after;
    Entries entries;
    T_Qor_Bool groups;
  } const cases[] = {
      {"identical", Offer(kAudio), Offer(kAudio), {}, 0},
      {"port only",
       Offer(kAudio),
       Offer("m=audio 5004 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"),
       {{0, 4}},
       0},
      {"video added", Offer(kAudio), Offer(std::string(kAudio) + kVideo), {{1, 2}}, 0},
      {"line removed",
       Offer(std::string(kAudio) + kVideo),
       Offer(std::string(kAudio) + "m=video 0 RTP/AVP 31\r\n"),
       {{1, 1}},
       0},
      {"other address and sendonly",
       Offer(kAudio),
       Offer("m=audio 5000 RTP/AVP 0 8\r\nc=IN IP4 192.0.2.7\r\na=sendonly\r\n"),
       {{0, 12}},
       0},
      {"direction only",
       Offer(kAudio),
       Offer("m=audio 5000 RTP/AVP 0 8\r\na=recvonly\r\n"),
       {{0, 8}},
       0},
      {"same types in another order",
       Offer(kAudio),
       Offer("m=audio 5000 RTP/AVP 8 0\r\n"),
       {{0, 32}},
       0},
      {"a format more", Offer(kAudio), Offer("m=audio 5000 RTP/AVP 0 8 3\r\n"), {{0, 16}}, 0},
      {"a payload type renamed",
       Offer(kAudio),
       Offer("m=audio 5000 RTP/AVP 0 8\r\na=rtpmap:8 PCMA/16000\r\n"),
       {{0, 32}},
       0},
      {"codec and address",
       Offer(kAudio),
       Offer("m=audio 5000 RTP/AVP 8 0\r\nc=IN IP4 192.0.2.7\r\n"),
       {{0, 36}},
       0},
      {"other kind", Offer(kAudio), Offer("m=message 5000 TCP/MSRP *\r\n"), {{0, 2}}, 0},
      {"fewer groups before: groups changed",
       Offer(std::string(kAudio) + kVideo),
       Offer(std::string("a=group:FID 1 2\r\n") + kAudio + "a=mid:1\r\n" + kVideo + "a=mid:2\r\n"),
       {},
       1},
  };
  for (const auto& c : cases) {
    // A new world for each case, so no saved state carries over from the case before.
    SdpWorld w("PCMU;", 1);
    ASSERT_EQ(w.Receive(c.before), e_Qor_Status_Success) << c.what;
    // Must stand between the two bodies: it keeps the first as the saved side before the second
    // replaces it.
    ASSERT_EQ(Qor_SdpProvider_SaveState(w.hContext), e_Qor_Status_Success);
    ASSERT_EQ(w.Receive(c.after), e_Qor_Status_Success) << c.what;
    const Report r = Take(w.hContext, true);
    EXPECT_EQ(r.status, e_Qor_Status_Success) << c.what;
    EXPECT_EQ(r.entries, c.entries) << c.what;
    EXPECT_EQ(r.groupsChanged, c.groups) << c.what;
  }
}

// Our offer (PCMU at 0, telephone-event at 97) against the peer's answer.
TEST(ChangeReport, OurSdpAgainstTheAnswer) {
  // Our default line is inactive, so the expected answer says inactive too, and one without a
  // direction, which means sendrecv, gives 8. A refused line reports 1 alone, although it also has
  // fewer formats.
  struct Case {
    const char* what;
    const char* answer;
    Entries entries;
  } const cases[] = {
      {"the expected answer",
       "m=audio 5000 RTP/AVP 0 97\r\na=rtpmap:97 telephone-event/8000\r\na=inactive\r\n",
       {}},
      {"sendrecv to our inactive line",
       "m=audio 5000 RTP/AVP 0 97\r\na=rtpmap:97 telephone-event/8000\r\n",
       {{0, 8}}},
      {"audio refused", "m=audio 0 RTP/AVP 0\r\n", {{0, 1}}},
      {"fewer formats", "m=audio 5000 RTP/AVP 0\r\na=inactive\r\n", {{0, 16}}},
  };
  for (const auto& c : cases) {
    SdpWorld w("PCMU;");
    T_Qor_UInt8 index = 255;
    ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index),
              e_Qor_Status_Success);
    ASSERT_EQ(w.Receive(Offer(c.answer, "127.0.0.1")), e_Qor_Status_Success) << c.what;
    const Report r = Take(w.hContext, false);
    EXPECT_EQ(r.entries, c.entries) << c.what;
  }
}

TEST(State, RestoreWithoutSaveKeepsBothSdps) {
  SdpWorld w("PCMU;", 1);
  ASSERT_EQ(w.Negotiate(Offer(kAudio)), e_Qor_Status_Success);
  const std::string before = w.Local();
  // The failed restore must leave our text and the peer's one media line as they were, which the
  // checks below confirm.
  EXPECT_EQ(Qor_SdpProvider_RestoreState(w.hContext), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(w.Local(), before);
  T_Qor_UInt8 count = 0;
  EXPECT_EQ(Qor_SdpProvider_GetRemoteMediaCount(w.hContext, &count), e_Qor_Status_Success);
  EXPECT_EQ(count, 1);
}

TEST(State, RestoreGoesBackToTheSavedSdps) {
  SdpWorld w("PCMU;", 1);
  ASSERT_EQ(w.Negotiate(Offer(kAudio)), e_Qor_Status_Success);
  const std::string before = w.Local();
  ASSERT_EQ(Qor_SdpProvider_SaveState(w.hContext), e_Qor_Status_Success);
  ASSERT_EQ(w.Negotiate(Offer(std::string(kAudio) + kVideo)), e_Qor_Status_Success);
  // Shows that the second negotiation did change our SDP; otherwise the last check would hold even
  // if the restore did nothing.
  EXPECT_NE(w.Local(), before);
  ASSERT_EQ(Qor_SdpProvider_RestoreState(w.hContext), e_Qor_Status_Success);
  EXPECT_EQ(w.Local(), before);
}

TEST(BadInput, NothingIsLost) {
  SdpWorld w("PCMU;", 1);
  ASSERT_EQ(w.Negotiate(Offer(kAudio)), e_Qor_Status_Success);
  const std::string before = w.Local();
  // Both bodies fail with the same status; only the mismatch flag tells an address family that
  // does not fit from text that is no SDP.
  struct Case {
    const char* what;
    std::string body;
    T_Qor_Bool mismatch;
  } const cases[] = {
      {"not SDP at all", "this is not a body", 0},
      {"an IPv6 line on an IPv4 session",
       Offer("m=audio 5000 RTP/AVP 0\r\nc=IN IP6 2001:db8::1\r\n"), 1},
  };
  // The cases share one world on purpose, so harm done by the first body would still show in the
  // second.
  for (const auto& c : cases) {
    T_Qor_Bool mismatch = 9;
    EXPECT_EQ(w.Receive(c.body, &mismatch), e_Qor_Status_UnknownFailure) << c.what;
    EXPECT_EQ(mismatch, c.mismatch) << c.what;
    EXPECT_EQ(w.Local(), before) << c.what;
  }
  // A body without media lines is taken; its c= line is of our family.
  EXPECT_EQ(w.Receive(Offer("")), e_Qor_Status_Success);
}

TEST(BadInput, GarbledFormatsRefuseThatCodecOnly) {
  SdpWorld w("AMR;PCMU;", 1);
  Qor_SdpProvider_SetPreconditionMode(w.hContext, 0);
  // AMR with clock 0 and a format without a name are passed over, and PCMU keeps the first line
  // alive. The second line has only AMR with mode-set=8, outside the modes 0 to 7, so nothing is
  // left and it is refused with port 0, still naming 98.
  ASSERT_EQ(w.Negotiate(Offer(
                "m=audio 49170 RTP/AVP 96 0 97\r\na=rtpmap:96 AMR/0\r\na=rtpmap:97 ///\r\n"
                "m=audio 49172 RTP/AVP 98\r\na=rtpmap:98 AMR/8000\r\na=fmtp:98 mode-set=8\r\n")),
            e_Qor_Status_Success);
  EXPECT_EQ(MediaLines(w.Local()),
            (std::vector<std::string>{"m=audio P RTP/AVP 0", "m=audio 0 RTP/AVP 98"}));
}

TEST(Capabilities, OptionsBodyListsOurCodecsOnARefusedLine) {
  SdpWorld w("AMR;PCMU;");
  CoreText loopback("127.0.0.1");
  char* pText = nullptr;
  T_Qor_UInt16 length = 0;
  // Works from the provider alone, without a session context. The refused line still lists
  // everything: 97 and 98 for AMR in its two alignments, 0 for PCMU, 99 for telephone-event.
  ASSERT_EQ(Qor_SdpProvider_CapabilityBody(w.hProvider, loopback, &pText, &length),
            e_Qor_Status_Success);
  // The text is taken by its length, then freed, as it belongs to the caller.
  const std::string body(pText, length);
  Qor_Free(&pText);
  EXPECT_EQ(MediaLines(body), std::vector<std::string>{"m=audio 0 RTP/AVP 97 98 0 99"});
  EXPECT_EQ(LinesOf(body, {"c="}), std::vector<std::string>{"c=IN IP4 127.0.0.1"});
}

}  // namespace
