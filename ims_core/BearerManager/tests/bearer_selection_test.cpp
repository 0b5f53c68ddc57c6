// Bearer selection: the profile and the limit of a media by kind, direction
// and bandwidth, the bound at 16000 kbit/s, cap, covers and merge, and the
// search for a bearer that can carry a media.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "qor_bearer_selection.h"

namespace {

// These numbers mirror the codes the bearer functions take for kind and direction. They are
// written out again here, so a changed code shows up as a failing row.
constexpr T_Qor_UInt32 kAudio = 1, kVideo = 2, kMessage = 8;
constexpr T_Qor_UInt32 kSend = 1, kRecv = 2, kSendRecv = 3, kInactive = 4;

// Puts the five fields into one line, so a single comparison covers the whole profile and a
// failure prints all of it. The class comes first here although it is the last field in the
// profile's own order: {100, 50, 90, 40, 4} reads "class 4 max 100/50 gbr 90/40", downlink before
// uplink.
std::string Show(const T_Qor_QosProfile& p) {
  return "class " + std::to_string(p.eTrafficClass) + " max " + std::to_string(p.uiMaxBitRateDl) +
         "/" + std::to_string(p.uiMaxBitRateUl) + " gbr " +
         std::to_string(p.uiGuaranteedBitRateDl) + "/" + std::to_string(p.uiGuaranteedBitRateUl);
}

struct ProfileCase {
  const char* name;
  T_Qor_QosMediaFacts facts;
  T_Qor_Status status;
  const char* profile;  // Show() of the outcome, from a profile of 7s in every field
};

class MediaProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(MediaProfile, FollowsKindDirectionAndBandwidth) {
  const ProfileCase& c = GetParam();
  // The 7s make a field that the function leaves alone visible: MessageRecvKeepsUplink expects
  // 20/7, so just the downlink rates were written. Starting from zeros, an untouched field could
  // not be told from one set to 0.
  T_Qor_QosProfile p = {7, 7, 7, 7, 7};
  EXPECT_EQ(Qor_QosProfileOfMedia(c.facts, &p), c.status);
  // What a failed call leaves in the profile is not checked, which is why the failing rows carry
  // an empty text.
  if (c.status == e_Qor_Status_Success) {
    EXPECT_EQ(Show(p), c.profile);
  }
}

// A two-way line counts the RTCP share on twice the AS, cut to whole kbit/s: 64 + 128 * 25 / 1000
// = 64 + 3 = 67 both ways. A one-way line counts it on the AS alone and leaves just the share on
// the other side: 64 + 1 = 65 against 1, and for video 384 + 9 = 393 against 9. Two-way audio
// expects class 4, one-way audio or video class 3, messages class 1, and an inactive audio line
// class 0.
INSTANTIATE_TEST_SUITE_P(
    Table, MediaProfile,
    ::testing::Values(
        ProfileCase{
            "AudioSendRecv64", {kAudio, kSendRecv, 64, 0, 0, 0}, 10, "class 4 max 67/67 gbr 67/67"},
        ProfileCase{"AudioRecv64", {kAudio, kRecv, 64, 0, 0, 0}, 10, "class 3 max 65/1 gbr 65/1"},
        ProfileCase{
            "VideoSend384", {kVideo, kSend, 384, 0, 0, 0}, 10, "class 3 max 9/393 gbr 9/393"},
        ProfileCase{
            "AudioInactive", {kAudio, kInactive, 64, 0, 0, 0}, 10, "class 0 max 0/0 gbr 0/0"},
        ProfileCase{"MessageSendRecvNoBandwidth",
                    {kMessage, kSendRecv, 0, 0, 0, 2},
                    10,
                    "class 1 max 0/0 gbr 0/0"},
        ProfileCase{"MessageRecvKeepsUplink",
                    {kMessage, kRecv, 20, 0, 0, 2},
                    10,
                    "class 1 max 20/7 gbr 20/7"},
        ProfileCase{"MessageSendKeepsDownlink",
                    {kMessage, kSend, 20, 0, 0, 2},
                    10,
                    "class 1 max 7/20 gbr 7/20"},
        ProfileCase{
            "MessageNoDirection", {kMessage, 0, 20, 0, 0, 2}, 10, "class 0 max 0/0 gbr 0/0"},
        ProfileCase{
            "MessageOddDirection", {kMessage, 9, 20, 0, 0, 2}, 10, "class 1 max 0/0 gbr 0/0"},
        // 16191 + 32382 * 25 / 1000 = 17000: the guaranteed rates are cut to 16000.
        ProfileCase{"GuaranteedClampedAt16000",
                    {kAudio, kSendRecv, 16191, 0, 0, 0},
                    10,
                    "class 4 max 17000/17000 gbr 16000/16000"},
        // 16762 + 838 = 17600: 10 % above the bound.
        ProfileCase{"GuaranteedFailsAt17600", {kAudio, kSendRecv, 16762, 0, 0, 0}, 11, ""},
        // 2 * AS counts on 16 bits: 40000 + (80000 - 65536) * 25 / 1000.
        ProfileCase{"DoubledRateWrapsAt16Bits", {kAudio, kSendRecv, 40000, 0, 0, 0}, 11, ""}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

// The limit differs from the profile in its RTCP part. With both RTCP bandwidths 0 the share is 5
// % of the AS, so 64 gives 3 and 100 gives 5; otherwise it is their sum in bit/s brought to
// kbit/s, so 4000 gives 4 and 2000 + 1500 gives 3.
TEST(MediaLimit, AddsTheRtcpShareAndKeepsTheBound) {
  struct Row {
    T_Qor_QosMediaFacts facts;
    T_Qor_Status status;
    T_Qor_UInt16 dl, ul;
    T_Qor_Int32 cls;
  };
  // One-way rows put the AS plus the share on the active side and the share alone on the other:
  // 67/3 and 5/105. The message row stays at 30 in spite of its RTCP values. At the bound, 16000 +
  // 2 is cut to 16000, while 17000 + 600 = 17600 fails.
  const Row rows[] = {
      {{kAudio, kSendRecv, 64, 0, 0, 0}, 10, 67, 67, 4},
      {{kAudio, kSendRecv, 64, 2000, 1500, 0}, 10, 67, 67, 4},
      {{kAudio, kSendRecv, 64, 0, 4000, 0}, 10, 68, 68, 4},
      {{kAudio, kRecv, 64, 0, 0, 0}, 10, 67, 3, 3},
      {{kVideo, kSend, 100, 0, 0, 0}, 10, 5, 105, 3},
      {{kAudio, kInactive, 64, 800, 800, 0}, 10, 0, 0, 0},
      {{kMessage, kSendRecv, 30, 5000, 5000, 2}, 10, 30, 30, 1},
      {{kMessage, kInactive, 30, 0, 0, 2}, 10, 0, 0, 0},
      {{kAudio, kRecv, 16000, 1000, 1000, 0}, 10, 16000, 2, 3},
      {{kAudio, kRecv, 17000, 600000, 0, 0}, 11, 0, 0, 0},
  };
  for (const Row& r : rows) {
    T_Qor_QosLimit limit = {};
    ASSERT_EQ(Qor_QosLimitOfMedia(r.facts, &limit), r.status) << r.facts.usAs;
    // The zeros in a failing row are fillers and are not compared.
    if (r.status != e_Qor_Status_Success) continue;
    EXPECT_EQ(limit.usMaxBitRateDl, r.dl) << r.facts.usAs;
    EXPECT_EQ(limit.usMaxBitRateUl, r.ul) << r.facts.usAs;
    EXPECT_EQ(limit.eTrafficClass, r.cls) << r.facts.usAs;
  }
}

TEST(ProfileArithmetic, CapCoversAndMerge) {
  T_Qor_QosProfile p = {100, 50, 90, 40, 4};
  // The one maximum of a direction bounds both its maximum and its guaranteed rate: downlink 100
  // and 90 both fall to 67. Uplink 50 and 40 lie under 60 and stay, and class 4 drops to 3.
  Qor_QosCap(&p, {67, 60, 3});
  EXPECT_EQ(Show(p), "class 3 max 67/50 gbr 67/40");

  const T_Qor_QosProfile requested = {67, 67, 67, 67, 4};
  EXPECT_TRUE(Qor_QosCovers({67, 67, 10, 10, 4}, requested));  // guaranteed rates not compared
  // Full rates do not make up for a lower class, and in the next line one kbit/s too little in one
  // direction is enough to refuse.
  EXPECT_FALSE(Qor_QosCovers({67, 67, 67, 67, 3}, requested));
  EXPECT_FALSE(Qor_QosCovers({66, 67, 67, 67, 4}, requested));

  // The classes differ here, and the expected downlink is the sum, 67 + 100 = 167, while the
  // uplink stays at 67 beside 10. With equal classes, below, the larger downlink 100 replaces 67
  // and nothing is added.
  T_Qor_QosProfile target = {67, 67, 67, 67, 4};
  Qor_QosMerge(&target, {100, 10, 100, 10, 3});
  EXPECT_EQ(Show(target), "class 4 max 167/67 gbr 167/67");
  target = {67, 67, 67, 67, 4};
  Qor_QosMerge(&target, {100, 10, 100, 10, 4});
  EXPECT_EQ(Show(target), "class 4 max 100/67 gbr 100/67");
}

// ---- Finding a bearer ----

T_Qor_QosSession SessionA() { return reinterpret_cast<T_Qor_QosSession>(0xA); }
// The session handles are made-up numbers: the cases need two different owners and nothing behind
// them, so code that follows such a handle would crash here.
T_Qor_QosSession SessionB() { return reinterpret_cast<T_Qor_QosSession>(0xB); }

// Maximum and guaranteed rates get the same numbers, so a row's outcome does not depend on which
// of the two the search compares.
T_Qor_Bearer Bearer(T_Qor_UInt32 dl, T_Qor_UInt32 ul, T_Qor_Int32 cls, bool token,
                    T_Qor_QosSession owner) {
  T_Qor_Bearer b = {};
  b.Granted = {dl, ul, dl, ul, cls};
  b.bHasToken = token;
  b.hOwner = owner;
  return b;
}

// Sets the requested profile alone; limit, flows and media index stay empty because the search
// cases need no SDP.
T_Qor_QosMedia Media(T_Qor_UInt32 dl, T_Qor_UInt32 ul, T_Qor_Int32 cls) {
  T_Qor_QosMedia m = {};
  m.Profile = {dl, ul, dl, ul, cls};
  return m;
}

// The class of the media decides which lists are searched and where the search starts. A bearer in
// them must fit the token rule before its size counts, and the primary bearer comes in when the
// lists gave no eligible one.
TEST(FindBearer, SearchesTheListsOfTheClassInOrder) {
  T_Qor_Bearer smallConv = Bearer(30, 30, 4, false, SessionB());
  T_Qor_Bearer bigConv = Bearer(100, 100, 4, false, SessionB());
  T_Qor_Bearer tokenConv = Bearer(100, 100, 4, true, SessionB());
  T_Qor_Bearer stream = Bearer(80, 80, 3, false, SessionB());
  T_Qor_Bearer interactive = Bearer(80, 80, 2, false, SessionB());
  T_Qor_Bearer primary = Bearer(200, 200, 4, false, SessionB());
  T_Qor_BearerLists lists;
  // The order matters: the one that fits stands last, so a search for 67/67 without a token has to
  // pass one bearer that is too small and one that belongs to another session's token.
  lists.conversational = {&smallConv, &tokenConv, &bigConv};
  lists.streaming = {&stream};
  lists.other = {&interactive};
  lists.pPrimary = &primary;

  struct Row {
    const char* name;
    T_Qor_QosMedia media;
    bool token;
    T_Qor_QosSession session;
    T_Qor_Bearer* expect;
    // Expected when the bearer handed back was eligible but its granted rates do not cover the
    // media.
    bool tooSmall;
  };
  // The request for 150 returns bigConv marked as too small although the primary has 200, so an
  // eligible bearer that is too small still keeps the primary out. For streaming at 90 the search
  // passes the stream bearer with 80 and goes on to bigConv with 100. SessionB also owns smallConv
  // and bigConv, yet with a token it gets tokenConv, the one bearer that has a token.
  const Row rows[] = {
      {"ConversationalSkipsSmallAndForeignToken", Media(67, 67, 4), false, SessionA(), &bigConv,
       false},
      {"StreamingFirstInItsOwnList", Media(65, 1, 3), false, SessionA(), &stream, false},
      {"StreamingFallsToConversational", Media(90, 1, 3), false, SessionA(), &bigConv, false},
      {"InteractiveStartsWithTheThirdList", Media(50, 50, 2), false, SessionA(), &interactive,
       false},
      {"TooBigForAllKeepsTheLastEligible", Media(150, 150, 4), false, SessionA(), &bigConv, true},
      {"TokenOnlyUsesOwnTokenBearers", Media(67, 67, 4), true, SessionB(), &tokenConv, false},
      {"BackgroundSearchesNoListButThePrimary", Media(10, 10, 1), false, SessionA(), &primary,
       false},
      {"TokenOfAnotherSessionLeavesThePrimary", Media(67, 67, 4), true, SessionA(), &primary,
       false},
  };
  for (const Row& r : rows) {
    const T_Qor_BearerFound found = Qor_QosFindBearer(lists, r.session, r.media, r.token);
    EXPECT_EQ(found.pBearer, r.expect) << r.name;
    EXPECT_EQ(found.bTooSmall, r.tooSmall) << r.name;
  }
  // Without a primary there is nothing to fall back on, and a token request from a session that
  // owns no token bearer ends with null.
  lists.pPrimary = nullptr;
  EXPECT_EQ(Qor_QosFindBearer(lists, SessionA(), Media(67, 67, 4), true).pBearer, nullptr);
}

// ---- Media computation through the SDP seam ----

struct FakeSdp {
  // Keyed by media index. An index that is not in the map stands for a media the SDP does not
  // have.
  std::map<T_Qor_UInt8, T_Qor_QosMediaFacts> media;
};

// Builds the query table over a FakeSdp passed as the SDP context. Queries that are not set here
// stay null from the initialisation, among them the one for the remote address, which the request
// test adds itself.
T_Qor_BearerSdpQueries FakeQueries() {
  T_Qor_BearerSdpQueries q = {};
  auto facts = [](T_Qor_QosSdpContext h, T_Qor_UInt8 i) -> const T_Qor_QosMediaFacts* {
    auto* sdp = static_cast<FakeSdp*>(h);
    auto it = sdp->media.find(i);
    return it == sdp->media.end() ? nullptr : &it->second;
  };
  // The queries are plain function pointers, so their lambdas cannot capture anything. A static
  // local can be named without a capture, which is how they all reach the one lookup.
  static decltype(facts) s_facts = facts;
  q.pfnGetMediaPort = [](T_Qor_QosSdpContext h, T_Qor_UInt8 i, T_Qor_UInt16* p) {
    // The port query is the one that reports an unknown media; the queries below follow the
    // looked-up pointer without a check. Code under test must therefore ask for the port first and
    // stop when that fails.
    if (s_facts(h, i) == nullptr) return T_Qor_Status{e_Qor_Status_UnknownFailure};
    *p = 5000;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  q.pfnGetMediaKind = [](T_Qor_QosSdpContext h, T_Qor_UInt8 i, T_Qor_UInt32* p) {
    *p = s_facts(h, i)->uiKind;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  q.pfnGetReservationDirection = [](T_Qor_QosSdpContext h, T_Qor_UInt8 i, T_Qor_UInt32* p) {
    *p = s_facts(h, i)->uiDirection;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  q.pfnGetMediaBandwidth = [](T_Qor_QosSdpContext h, T_Qor_UInt8 i, T_Qor_UInt32 m,
                              T_Qor_UInt32* p) {
    // The selector is 1 for AS and 2 for RR, and another number gives RS.
    const T_Qor_QosMediaFacts* f = s_facts(h, i);
    *p = m == 1 ? f->usAs : m == 2 ? f->uiRr : f->uiRs;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  q.pfnGetMediaTransport = [](T_Qor_QosSdpContext h, T_Qor_UInt8 i, T_Qor_UInt32* p) {
    *p = s_facts(h, i)->uiTransport;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  return q;
}

TEST(MediaComputation, ProfileFlowsAndTokenCap) {
  FakeSdp sdp;
  sdp.media[0] = {kAudio, kSendRecv, 64, 0, 4000, 0};
  sdp.media[1] = {kMessage, kInactive, 0, 0, 0, 2};
  T_Qor_QosMedia media = {};
  EXPECT_EQ(Qor_QosComputeMedia(&sdp, &media, false), e_Qor_Status_NullPointer);  // no queries yet
  const T_Qor_BearerSdpQueries queries = FakeQueries();
  Qor_QosSetSdpQueries(&queries);

  ASSERT_EQ(Qor_QosComputeMedia(&sdp, &media, true), e_Qor_Status_Success);
  EXPECT_EQ(Show(media.Profile), "class 4 max 67/67 gbr 67/67");  // under the limit of 68
  EXPECT_EQ(media.Limit.usMaxBitRateDl, 68);
  // Audio on transport 0 is RTP, so a second flow for RTCP follows the media flow and carries
  // number 2.
  ASSERT_EQ(media.flowIds.size(), 2u);
  EXPECT_EQ(media.flowIds[1].usFlowNumber, 2);

  // A media that now needs nothing keeps the profile and limit it had.
  T_Qor_QosMedia msrp = media;
  msrp.ucMediaIndex = 1;
  // The copy brought two flow ids along. They are cleared so that the single one counted below can
  // come from this computation alone.
  msrp.flowIds.clear();
  ASSERT_EQ(Qor_QosComputeMedia(&sdp, &msrp, true), e_Qor_Status_Success);
  EXPECT_EQ(Show(msrp.Profile), Show(media.Profile));
  EXPECT_EQ(msrp.Limit.usMaxBitRateDl, 68);
  ASSERT_EQ(msrp.flowIds.size(), 1u);  // not RTP: no RTCP flow

  T_Qor_QosMedia missing = {};
  // Index 5 is not in the fake, so its port query fails, and that status is expected to come out
  // unchanged.
  missing.ucMediaIndex = 5;
  EXPECT_EQ(Qor_QosComputeMedia(&sdp, &missing, false), e_Qor_Status_UnknownFailure);
  // The queries are shared by the whole process. They are taken out again because the first check
  // of this test expects to find none, also when the tests run repeatedly or in another order.
  Qor_QosSetSdpQueries(nullptr);
}

}  // namespace

namespace {

TEST(QosRequest, CarriesProfileFirstFlowTokenAndOneFilter) {
  FakeSdp sdp;
  sdp.media[2] = {kAudio, kSendRecv, 64, 0, 0, 0};
  T_Qor_BearerSdpQueries queries = FakeQueries();
  queries.pfnGetRemoteMediaAddress = [](T_Qor_QosSdpContext, T_Qor_UInt8 i, T_Qor_HString h,
                                        T_Qor_Bool* p) {
    *p = 1;
    // Index 2 alone has a remote address; the failure for the others serves the second request
    // below.
    return i == 2 ? Qor_StringAssignAscii(h, "192.0.2.9")
                  : T_Qor_Status{e_Qor_Status_UnknownFailure};
  };
  Qor_QosSetSdpQueries(&queries);
  T_Qor_QosMedia media = {};
  media.ucMediaIndex = 2;
  ASSERT_EQ(Qor_QosComputeMedia(&sdp, &media, false), e_Qor_Status_Success);
  T_Qor_HString token = nullptr;
  Qor_StringCreateFromAscii("token-1", &token);

  Qor_QosRequestRecord request;
  ASSERT_EQ(request.FillFromMedia(&sdp, media, token), e_Qor_Status_Success);
  // A record can be filled once; a second call is refused even with the same media.
  EXPECT_EQ(request.FillFromMedia(&sdp, media, token), e_Qor_Status_IllegalState);
  const T_Qor_QosRequest* r = request.Get();
  EXPECT_EQ(r->pProfile->uiMaxBitRateDl, 67u);
  EXPECT_EQ(r->pProfile->eTrafficClass, 4u);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(r->pAuthorization->hFlowIds, &count);
  // The computed media is RTP audio with two flows, but the request carries the first one alone,
  // number 1.
  ASSERT_EQ(count, 1u);
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(r->pAuthorization->hFlowIds, 0, &item);
  EXPECT_EQ(static_cast<T_Qor_QosFlowId*>(item)->usMediaIndex, 2);
  EXPECT_EQ(static_cast<T_Qor_QosFlowId*>(item)->usFlowNumber, 1);
  T_Qor_UInt32 tokenSize = 0;
  Qor_StringGetAsciiSize(r->pAuthorization->hToken, &tokenSize);
  // The size counts the terminating null: seven characters and one more.
  EXPECT_EQ(tokenSize, 8u);
  Qor_VectorGetSize(r->hPacketFilters, &count);
  ASSERT_EQ(count, 1u);
  Qor_VectorGetItemAt(r->hPacketFilters, 0, &item);
  const T_Qor_QosPacketFilter& f = *static_cast<T_Qor_QosPacketFilter*>(item);
  EXPECT_EQ(f.ucFilterByte, 3);
  // 17 is the IP protocol number of UDP.
  EXPECT_EQ(f.ucProtocol, 17);
  // The result is 255 only when all three markers are 255, so one check covers them.
  EXPECT_EQ(f.ucMarker1 & f.ucMarker2 & f.ucMarker3, 255);
  char address[32] = {};
  Qor_StringConvertStringToAsciiQuiet(f.hRemoteAddress, address);
  EXPECT_STREQ(address, "192.0.2.9");

  // A media without a remote address still gets its filter, with an empty address.
  T_Qor_QosMedia other = media;
  // The copy keeps the computed profile and flows, and just the index changes. The address query
  // fails for 7, which must not make the whole request fail.
  other.ucMediaIndex = 7;
  Qor_QosRequestRecord second;
  ASSERT_EQ(second.FillFromMedia(&sdp, other, nullptr), e_Qor_Status_Success);
  Qor_VectorGetItemAt(second.Get()->hPacketFilters, 0, &item);
  T_Qor_UInt32 size = 0;
  Qor_StringGetAsciiSize(static_cast<T_Qor_QosPacketFilter*>(item)->hRemoteAddress, &size);
  // A size of 1 is the terminator alone: the address is an empty string and not a missing one.
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(second.Get()->pAuthorization->hToken, nullptr);
  Qor_StringDestroy(&token);
  Qor_QosSetSdpQueries(nullptr);
}

}  // namespace
