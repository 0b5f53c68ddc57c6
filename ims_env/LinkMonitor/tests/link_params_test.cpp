// The parameter file's limits, profiles and rules, and the QoS that the
// rules give a request, as tables of sample files.
#include <gtest/gtest.h>

#include <string>

#include "qor_link_internal.h"

namespace {

T_Qor_LinkParams Parse(const std::string& text) {
  T_Qor_LinkParams params;
  EXPECT_EQ(e_Qor_Status_Success, Qor_LinkParamsParse(text.data(), text.size(), &params));
  return params;
}

struct LimitCase {
  const char* file;
  T_Qor_UInt8 primary, secondary, minWiFi, maxWiFi;
};

TEST(LinkParamsFile, LimitsComeFromTheFileOrKeepTheirDefaults) {
  const LimitCase cases[] = {
      {"", 1, 4, 50, 90},
      {"Max_PrimaryPDPCtxt|3\nMax_SecondaryPDPCtxt|8\nMin_WiFiStrength|10\nMax_WiFiStrength|99\n",
       3, 8, 10, 99},
      {"  \t\r\nmax_primarypdpctxt|2|\r\n", 2, 4, 50, 90},  // key in any case, final bar
      {"#Max_PrimaryPDPCtxt|3\n", 1, 4, 50, 90},            // comment
      {"Max_PrimaryPDPCtxt|300\nMax_SecondaryPDPCtxt|x\n", 1, 4, 50,
       90},                                               // out of 8 bits, not a number
      {"Unknown|7\nMax_PrimaryPDPCtxt\n", 1, 4, 50, 90},  // other key, no value
      {"Max_PrimaryPDPCtxt|2\rMax_SecondaryPDPCtxt|6", 2, 6, 50, 90},  // CR alone ends a line
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.file);
    const T_Qor_LinkParams p = Parse(c.file);
    EXPECT_EQ(c.primary, p.ucMaxPrimary);
    EXPECT_EQ(c.secondary, p.ucMaxSecondary);
    EXPECT_EQ(c.minWiFi, p.ucMinWiFiStrength);
    EXPECT_EQ(c.maxWiFi, p.ucMaxWiFiStrength);
  }
}

TEST(LinkParamsFile, AnOverlongLineIsDroppedWholeNotCut) {
  // Cut at 1023 characters the line would read as a limit of 1.
  const std::string line = "Max_PrimaryPDPCtxt|1" + std::string(1100, '0');
  const T_Qor_LinkParams p = Parse(line + "\nMax_SecondaryPDPCtxt|6\n");
  EXPECT_EQ(1, p.ucMaxPrimary);
  EXPECT_EQ(6, p.ucMaxSecondary);
  const std::string fits = "Max_PrimaryPDPCtxt|2|" + std::string(1023 - 21, ' ');
  EXPECT_EQ(2, Parse(fits).ucMaxPrimary);
}

TEST(LinkParamsFile, ProfilesKeepFileOrderAndMapTheirFourValues) {
  const T_Qor_LinkParams p = Parse(
      "Profile|7|Conversational|64|32|16|8\n"
      "Profile|9|stream|1|2|3|4\n"
      "Profile|5|Unknown|1|2|3|4\n"        // unknown class: dropped
      "Profile|6|Background|1|2|3\n"       // six fields: dropped
      "Profile|8|Interactive|1|2|3|256\n"  // a value beyond 8 bits: dropped
      "Profile|4|Background|9|9|9|9\n");
  ASSERT_EQ(3u, p.profiles.size());
  EXPECT_EQ(7, p.profiles[0].usId);
  // a is value 1, b value 3, c value 2, d value 4.
  EXPECT_EQ(64u, p.profiles[0].qos.uiMaxBitRateDl);
  EXPECT_EQ(16u, p.profiles[0].qos.uiMaxBitRateUl);
  EXPECT_EQ(32u, p.profiles[0].qos.uiGuaranteedBitRateDl);
  EXPECT_EQ(8u, p.profiles[0].qos.uiGuaranteedBitRateUl);
  EXPECT_EQ(4u, p.profiles[0].qos.eTrafficClass);
  EXPECT_EQ(3u, p.profiles[1].qos.eTrafficClass);
  EXPECT_EQ(4, p.profiles[2].usId);
}

TEST(LinkParamsFile, ASlotTakesOneRuleOrAnyNumberOfMappings) {
  const T_Qor_LinkParams p = Parse(
      "Rule|0|Primary|Activation|33\n"
      "Rule|1|Primary|Activation|50|50|50|50\n"       // slot taken: refused
      "Rule|2|Primary|Activation|Conversational|7\n"  // mapping onto a rule: refused
      "Rule|2|Secondary|Activation|Conversational|7\n"
      "Rule|2|Secondary|Activation|Stream|8\n"     // mappings accumulate
      "Rule|1|Secondary|Activation|50|50|50|50\n"  // rule onto mappings: refused
      "Rule|3|Primary|Modification|1\n"            // unknown type: ignored
      "Rule|1|Sideways|Modification|1|1|1|1\n"     // unknown direction: ignored
      "Rule|1|Primary|Modification|10|20|30\n");   // too few fields: refused
  EXPECT_EQ(e_Qor_LinkRule_Refuse, p.slots[0][0].type);
  EXPECT_EQ(33, p.slots[0][0].usCause);
  EXPECT_EQ(e_Qor_LinkRule_Map, p.slots[1][0].type);
  ASSERT_EQ(2u, p.slots[1][0].mappings.size());
  EXPECT_EQ(3u, p.slots[1][0].mappings[1].trafficClass);
  EXPECT_EQ(e_Qor_LinkRule_Empty, p.slots[0][1].type);
}

struct RuleCase {
  const char* file;
  T_Qor_UInt32 direction, operation;
  bool bRequest;
  T_Qor_QosParams request;
  T_Qor_UInt16 cause;
  bool bHasQos;
  T_Qor_QosParams expected;
};

constexpr T_Qor_QosParams kDefault = {128, 128, 128, 128, 4};
constexpr T_Qor_QosParams kRequest = {200, 100, 60, 40, 4};
constexpr T_Qor_QosParams kStreaming = {200, 100, 60, 40, 3};
constexpr const char* kMapFile =
    "Profile|7|Conversational|64|32|64|32\nRule|2|Secondary|Activation|Conversational|7\n";

TEST(LinkRules, GiveTheQosOfTheirSlot) {
  const RuleCase cases[] = {
      // No rule: the request, or the default without one.
      {"", 0, 0, true, kRequest, 0, true, kRequest},
      {"", 1, 1, false, {}, 0, true, kDefault},
      // Refuse with a cause, no QoS.
      {"Rule|0|Secondary|Activation|33", 1, 0, true, kRequest, 33, false, {}},
      // Scale: value 1 by p1, value 3 by p2, value 2 by p3, value 4 by p4.
      {"Rule|1|Primary|Modification|50|100|100|100",
       0,
       1,
       true,
       kRequest,
       0,
       true,
       {100, 100, 60, 40, 4}},
      {"Rule|1|Primary|Modification|10|50|200|25",
       0,
       1,
       true,
       kRequest,
       0,
       true,
       {20, 200, 30, 10, 4}},
      {"Rule|1|Primary|Modification|10|50|200|25", 0, 1, false, {}, 0, true, kDefault},
      // A rule of another slot does not apply.
      {"Rule|1|Primary|Modification|50|50|50|50", 0, 0, true, kRequest, 0, true, kRequest},
      // Map a class to a profile: a is value 1, b value 3, c value 2, d value 4.
      {kMapFile, 1, 0, true, kRequest, 0, true, {64, 64, 32, 32, 4}},
      {kMapFile, 1, 0, true, kStreaming, 0, true, kDefault},
      {kMapFile, 1, 0, false, {}, 0, true, {64, 64, 32, 32, 4}},
      {"Rule|2|Secondary|Activation|Conversational|9", 1, 0, true, kRequest, 0, true,
       kDefault},  // no profile 9
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " dir " + std::to_string(c.direction) + " op " +
                 std::to_string(c.operation) + (c.bRequest ? " with request" : " without request"));
    const T_Qor_LinkParams p = Parse(c.file);
    const T_Qor_LinkRuleResult r =
        Qor_LinkRulesApply(p, c.direction, c.operation, c.bRequest ? &c.request : nullptr);
    EXPECT_EQ(c.cause, r.usCause);
    ASSERT_EQ(c.bHasQos, r.bHasQos != 0);
    if (!c.bHasQos) continue;
    EXPECT_EQ(c.expected.uiMaxBitRateDl, r.qos.uiMaxBitRateDl);
    EXPECT_EQ(c.expected.uiMaxBitRateUl, r.qos.uiMaxBitRateUl);
    EXPECT_EQ(c.expected.uiGuaranteedBitRateDl, r.qos.uiGuaranteedBitRateDl);
    EXPECT_EQ(c.expected.uiGuaranteedBitRateUl, r.qos.uiGuaranteedBitRateUl);
    EXPECT_EQ(c.expected.eTrafficClass, r.qos.eTrafficClass);
  }
}

TEST(LinkRules, ScalingALargeRateHoldsAtTheMaximumInsteadOfWrapping) {
  const T_Qor_LinkParams p = Parse("Rule|1|Primary|Activation|255|100|100|100");
  const T_Qor_QosParams large = {0xF0000000u, 1, 1, 1, 4};
  EXPECT_EQ(0xFFFFFFFFu, Qor_LinkRulesApply(p, 0, 0, &large).qos.uiMaxBitRateDl);
}

}  // namespace
