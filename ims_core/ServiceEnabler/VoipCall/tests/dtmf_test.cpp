// The telephone-event packets of DTMF digits (RFC 4733): what each start,
// tick and stop puts on the wire, and the payload bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor_voip_dtmf.h"

namespace {

using qor_voip::TePacket;

enum Op { kStart, kTick, kStop };
struct Step {
  Op op;
  T_Qor_UInt32 uiNow;
  T_Qor_UInt8 ucDigit = 0;  // for a start
};

std::string Show(const TePacket& p) {
  return std::to_string(p.ucEvent) + (p.bEnd ? " E" : " -") + " d" + std::to_string(p.usDuration) +
         " t" + std::to_string(p.uiTimestamp) + (p.bMarker ? " M" : "");
}

std::vector<std::string> Wire(const std::vector<Step>& steps) {
  qor_voip::DtmfState state;
  qor_voip::DtmfReset(&state);
  std::vector<std::string> wire;
  for (const Step& step : steps) {
    qor_voip::TePackets out{};
    T_Qor_Status status = e_Qor_Status_Success;
    if (step.op == kStart) status = qor_voip::DtmfStart(&state, step.ucDigit, step.uiNow);
    if (step.op == kStop) status = qor_voip::DtmfStop(&state, step.uiNow, &out);
    if (step.op == kTick) qor_voip::DtmfTick(&state, step.uiNow, &out);
    if (status != e_Qor_Status_Success) wire.push_back("status " + std::to_string(status));
    for (T_Qor_UInt32 i = 0; i < out.uiCount; i++) wire.push_back(Show(out.a[i]));
    if (step.op == kTick && out.uiCount == 0) wire.push_back("rest");
  }
  return wire;
}

TEST(Dtmf, EachDigitsPacketsOnTheWire) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> wire;
  } kCases[] = {
      {"a digit: marked first update, rising durations, final update, three ends",
       {{kStart, 1000, 5},
        {kTick, 1160},
        {kTick, 1320},
        {kTick, 1480},
        {kTick, 1640},
        {kTick, 1800},
        {kStop, 1900},
        {kTick, 2060},
        {kTick, 2220},
        {kTick, 2380},
        {kTick, 2540}},
       {"5 - d160 t1000 M", "5 - d320 t1000", "5 - d480 t1000", "5 - d640 t1000", "5 - d800 t1000",
        "5 - d900 t1000", "5 E d900 t1000", "5 E d900 t1000", "5 E d900 t1000", "rest"}},
      {"stopped at once: it still lasts 100 ms, then its ends",
       {{kStart, 7, 11},
        {kStop, 47},
        {kTick, 207},
        {kTick, 367},
        {kTick, 527},
        {kTick, 687},
        {kTick, 847},
        {kTick, 1007},
        {kTick, 1167},
        {kTick, 1327},
        {kTick, 1487}},
       {"11 - d200 t7 M", "11 - d360 t7", "11 - d520 t7", "11 - d680 t7", "11 - d840 t7",
        "11 E d840 t7", "11 E d840 t7", "11 E d840 t7", "rest"}},
      {"a key pressed while the last still lasts waits for its ends, then begins at a tick",
       {{kStart, 0, 1},
        {kStop, 10},
        {kStart, 20, 2},
        {kStop, 30},
        {kTick, 200},
        {kTick, 400},
        {kTick, 600},
        {kTick, 800},
        {kTick, 1000},
        {kTick, 1200},
        {kTick, 1400},
        {kTick, 1600},
        {kTick, 1800},
        {kTick, 2000},
        {kTick, 2200},
        {kTick, 2400},
        {kTick, 2600}},
       {"1 - d200 t0 M", "1 - d400 t0", "1 - d600 t0", "1 - d800 t0", "1 E d800 t0", "1 E d800 t0",
        "1 E d800 t0", "rest", "2 - d200 t1600 M", "2 - d400 t1600", "2 - d600 t1600",
        "2 - d800 t1600", "2 E d800 t1600"}},
      {"a key pressed while the one before it still waits and is held: refused",
       {{kStart, 0, 1}, {kStop, 10}, {kStart, 20, 2}, {kStart, 30, 3}},
       {"status 14"}},
      {"the next digit started before the last one's ends went: those go first, on their "
       "timestamp",
       {{kStart, 100, 1}, {kTick, 900}, {kStop, 1000}, {kStart, 1100, 2}, {kTick, 1260},
        {kTick, 1420}},
       {"1 - d800 t100 M", "1 - d900 t100", "1 E d900 t100", "1 E d900 t100", "1 E d900 t100",
        "2 - d160 t1100 M", "2 - d320 t1100"}},
      {"one end already out when the next digit starts",
       {{kStart, 100, 1}, {kTick, 900}, {kStop, 1000}, {kTick, 1160}, {kStart, 1200, 2},
        {kTick, 1360}, {kTick, 1520}},
       {"1 - d800 t100 M", "1 - d900 t100", "1 E d900 t100", "1 E d900 t100", "1 E d900 t100",
        "2 - d160 t1200 M", "2 - d320 t1200"}},
      {"over the clock's wrap the duration field fills: that packet closes the segment, the next "
       "begins",
       {{kStart, 4294967000u, 9}, {kTick, 65400}, {kTick, 65560}, {kStop, 66300}},
       {"9 - d65535 t4294967000 M", "9 - d160 t65400", "9 - d900 t65400"}},
      {"a clock stepped back behind the digit's start has not moved for it: one segment",
       {{kStart, 1000, 5}, {kTick, 1160}, {kTick, 600}, {kStop, 700}, {kTick, 860}},
       {"5 - d160 t1000 M", "rest", "5 - d160 t1000", "5 E d160 t1000"}},
      {"a tick on the clock reading of the last update sends nothing",
       {{kStart, 1000, 5}, {kTick, 1160}, {kTick, 1160}, {kTick, 1320}},
       {"5 - d160 t1000 M", "rest", "5 - d320 t1000"}},
      {"no digit: nothing to stop, ticks rest", {{kStop, 10}, {kTick, 20}}, {"status 14", "rest"}},
      {"a second start while one runs",
       {{kStart, 10, 3}, {kStart, 20, 4}, {kTick, 30}},
       {"status 14", "3 - d20 t10 M"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Wire(c.steps), c.wire);
  }
}

// Keys pressed faster than they can last (a number dialled from a list),
// read as a common receiver reads them: an update after an end, or of
// another key, is a new press. Each key is heard once, in order, and
// lasts at least 100 ms.
TEST(Dtmf, KeysDialledQuicklyAreEachHeardOnce) {
  const std::string keys = "0123456789";
  std::vector<Step> steps;
  T_Qor_UInt32 now = 0;
  for (char key : keys) {
    steps.push_back({kStart, now, static_cast<T_Qor_UInt8>(key - '0')});
    steps.push_back({kTick, now += 160});
    steps.push_back({kTick, now += 160});
    steps.push_back({kStop, now += 80});
    steps.push_back({kTick, now += 80});  // one end out, the next key already down
  }
  // Each key lasts its 100 ms and waits for the ends before it: the ticks
  // go on until the last one is out.
  for (int i = 0; i < 200; i++) steps.push_back({kTick, now += 160});
  std::string heard;
  std::string last = "none";
  for (const std::string& packet : Wire(steps)) {
    ASSERT_EQ(packet.find("status"), std::string::npos) << packet;
    if (packet == "rest") continue;
    const std::string event = packet.substr(0, packet.find(' '));
    if (packet.find(" E ") != std::string::npos) {
      EXPECT_GE(std::stoul(packet.substr(packet.find(" d") + 2)), 800u) << packet;
      last = "none";
    } else if (event != last) {
      heard += static_cast<char>('0' + std::stoi(event));
      last = event;
    }
  }
  EXPECT_EQ(heard, keys);
}

// Held on and on: 129 updates, then it stops by itself as the user would,
// its three ends following.
TEST(Dtmf, AHeldDigitStopsAfter129Updates) {
  std::vector<Step> steps = {{kStart, 0, 0}};
  for (T_Qor_UInt32 i = 1; i <= 134; i++) steps.push_back({kTick, i * 160});
  const std::vector<std::string> wire = Wire(steps);
  ASSERT_EQ(wire.size(), 134u);
  EXPECT_EQ(wire[0], "0 - d160 t0 M");
  EXPECT_EQ(wire[128], "0 - d20640 t0");  // the 129th update
  EXPECT_EQ(wire[129], "0 - d20800 t0");  // the final update
  EXPECT_EQ(wire[130], "0 E d20800 t0");
  EXPECT_EQ(wire[131], "0 E d20800 t0");
  EXPECT_EQ(wire[132], "0 E d20800 t0");
  EXPECT_EQ(wire[133], "rest");
}

// Ticks are wanted while a digit runs, also after a tick that had nothing
// to send, and until its three ends are out; then the timer may rest.
TEST(Dtmf, TicksAreWantedUntilTheLastEndIsOut) {
  qor_voip::DtmfState state;
  qor_voip::DtmfReset(&state);
  EXPECT_FALSE(qor_voip::DtmfTicking(&state)) << "no digit";
  ASSERT_EQ(qor_voip::DtmfStart(&state, 5, 1000), e_Qor_Status_Success);
  const struct {
    Op op;
    T_Qor_UInt32 uiNow;
    T_Qor_UInt32 uiSent;
    bool bTicking;
  } kSteps[] = {
      {kTick, 1160, 1, true},  {kTick, 1160, 0, true},  // the clock where it was: nothing, goes on
      {kTick, 1320, 1, true},  {kStop, 1400, 0, true},  // too soon: it goes on
      {kTick, 1900, 1, true},                           // the final update
      {kTick, 2060, 1, true},  {kTick, 2220, 1, true},
      {kTick, 2380, 1, false},  // the third end: done
  };
  for (const auto& s : kSteps) {
    qor_voip::TePackets out{};
    if (s.op == kTick) qor_voip::DtmfTick(&state, s.uiNow, &out);
    if (s.op == kStop) {
      ASSERT_EQ(qor_voip::DtmfStop(&state, s.uiNow, &out), e_Qor_Status_Success);
    }
    EXPECT_EQ(out.uiCount, s.uiSent) << "at " << s.uiNow;
    EXPECT_EQ(qor_voip::DtmfTicking(&state), s.bTicking) << "at " << s.uiNow;
  }
}

TEST(Dtmf, PayloadBytes) {
  const struct {
    TePacket packet;
    std::vector<int> bytes;
  } kCases[] = {
      {{5, 0, 160, 0, 1}, {5, 0x14, 0x00, 0xA0}},
      {{11, 1, 65535, 0, 0}, {11, 0x94, 0xFF, 0xFF}},
      {{16, 0, 0x1234, 0, 0}, {16, 0x14, 0x12, 0x34}},
  };
  for (const auto& c : kCases) {
    T_Qor_UInt8 out[4] = {};
    qor_voip::DtmfPayload(c.packet, out);
    EXPECT_EQ(std::vector<int>(out, out + 4), c.bytes);
  }
}

}  // namespace
