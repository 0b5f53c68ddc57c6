// What received RTP asks of the call, judged on the RTP thread: the first
// packet lets playback start, a run of another codec of the remote list
// moves the send codec, and nothing else does: not comfort noise, not an
// unlisted type, not telephone events, which are not even played.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor_voip_call_tap.h"

namespace {

constexpr T_Qor_UInt8 kPcmu = 0, kPcma = 8, kEvents = 101, kUnlisted = 96;

struct Packets {
  T_Qor_UInt8 ucType;
  int iCount;
};

// What the tap asked of the call after the packets, in order.
std::vector<std::string> Asked(const std::vector<Packets>& packets, bool bFollow = true) {
  qor_voip::MediaTap tap(1, 1);
  const T_Qor_UInt8 listed[] = {kPcma, kPcmu};
  const T_Qor_UInt8 events[] = {kEvents};
  qor_voip::Fill(tap.m_aListed, listed, 2);
  qor_voip::Fill(tap.m_aEvents, events, 1);
  tap.m_bFollow = bFollow;
  std::vector<std::string> asked;
  for (const Packets& run : packets) {
    for (int i = 0; i < run.iCount; i++) {
      const T_Qor_Status status = tap.OnRtp(run.ucType);
      if (status != e_Qor_Status_Success) asked.push_back("drop " + std::to_string(run.ucType));
    }
  }
  for (const qor_voip::Work& work : tap.Take()) {
    asked.push_back(work.eKind == qor_voip::kApply ? "apply"
                                                   : "switch " + std::to_string(work.uiA));
  }
  return asked;
}

TEST(PayloadFollow, OnlyARunOfAnotherListedCodecMovesTheSendCodec) {
  const struct {
    const char* name;
    std::vector<Packets> packets;
    std::vector<std::string> asked;
  } kCases[] = {
      {"the first packet lets playback start", {{kPcma, 1}}, {"apply"}},
      {"33 in a row of another codec", {{kPcma, 5}, {kPcmu, 33}}, {"apply", "switch 0"}},
      {"32 in a row are not enough", {{kPcma, 5}, {kPcmu, 32}}, {"apply"}},
      {"a packet of the followed codec ends the run",
       {{kPcma, 1}, {kPcmu, 20}, {kPcma, 1}, {kPcmu, 20}},
       {"apply"}},
      {"the run follows on once more after a switch",
       {{kPcma, 1}, {kPcmu, 33}, {kPcma, 33}},
       {"apply", "switch 0", "switch 8"}},
      {"comfort noise every 200 ms over a long call",
       {{kPcma, 1},  {kPcma, 10}, {13, 1},     {kPcma, 10}, {13, 1},     {kPcma, 10}, {13, 1},
        {kPcma, 10}, {13, 1},     {kPcma, 10}, {13, 1},     {kPcma, 10}, {13, 1},     {kPcma, 10},
        {13, 1},     {kPcma, 10}, {13, 1},     {kPcma, 10}, {13, 1},     {kPcma, 10}, {13, 40}},
       {"apply"}},
      {"comfort noise inside a run neither counts nor ends it",
       {{kPcma, 1}, {kPcmu, 20}, {13, 5}, {kPcmu, 13}},
       {"apply", "switch 0"}},
      {"a type the remote side never offered", {{kPcma, 1}, {kUnlisted, 100}}, {"apply"}},
      {"telephone events are dropped and never count",
       {{kPcma, 1}, {kEvents, 40}},
       {"drop 101", "apply"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked = Asked(c.packets);
    // Drops come before the queued work in the answer; keep one of each kind.
    std::vector<std::string> compact;
    for (const std::string& a : asked) {
      if (compact.empty() || compact.back() != a) compact.push_back(a);
    }
    EXPECT_EQ(compact, c.asked);
  }
}

// Before the call is connected with capture running, nothing is followed.
TEST(PayloadFollow, NothingIsFollowedUntilTheCallSends) {
  EXPECT_EQ(Asked({{kPcma, 1}, {kPcmu, 100}}, false), std::vector<std::string>{"apply"});
}

}  // namespace
