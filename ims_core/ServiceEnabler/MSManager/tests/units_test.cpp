// A session's operation discipline and a service's four media slots.
#include <gtest/gtest.h>

#include <vector>

#include "captured_log_test.h"
#include "qor_ms_units_private.h"

namespace {

class OperationTest : public CapturedLogTest {};

TEST_F(OperationTest, KindsJoinOnlyWhereTheyCannotInterleave) {
  // open: the running kind; kind: the one asked; joins: whether it may.
  const struct {
    T_Qor_UInt8 open, kind;
    bool joins;
  } kCases[] = {
      {0, 8, true}, {0, 0, false}, {0, 1, false}, {0, 2, false}, {0, 3, false},
      {1, 1, true}, {1, 2, false}, {1, 3, false}, {1, 0, false}, {1, 8, true},
      {2, 2, true}, {2, 1, false}, {2, 3, false}, {2, 8, true},  {3, 1, true},
      {3, 2, true}, {3, 3, true},  {3, 0, false}, {3, 8, true},
  };
  for (const auto& c : kCases) {
    T_Qor_MSOperation operation = {};
    ASSERT_EQ(Qor_MSOperationBegin(&operation, c.open), e_Qor_Status_Success);
    EXPECT_EQ(Qor_MSOperationBegin(&operation, c.kind),
              c.joins ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure)
        << int(c.open) << " " << int(c.kind);
    EXPECT_EQ(operation.ucCount, c.joins ? 2 : 1);
    EXPECT_EQ(operation.eKind, c.open);
  }
}

TEST_F(OperationTest, EndServicesOpensAsGeneralAndDepthIsBounded) {
  T_Qor_MSOperation operation = {};
  ASSERT_EQ(Qor_MSOperationBegin(&operation, e_Qor_MSOperationEndServices), e_Qor_Status_Success);
  EXPECT_EQ(operation.eKind, e_Qor_MSOperationGeneral);
  EXPECT_EQ(Qor_MSOperationEnd(&operation), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSOperationEnd(&operation), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Qor_MSOperationBegin(&operation, 5), e_Qor_Status_IllegalArgument);
  for (int i = 0; i < 255; i++)
    ASSERT_EQ(Qor_MSOperationBegin(&operation, 3), e_Qor_Status_Success);
  // One more would wrap the depth to none while 255 holders still run.
  EXPECT_EQ(Qor_MSOperationBegin(&operation, 3), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(operation.ucCount, 255);
}

class SlotsTest : public CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    Qor_MSSlotsClear(&m_map);
  }
  T_Qor_MSSlotMap m_map;
};

TEST_F(SlotsTest, FiveNewMediaFillTheFourSlotsFromTheTop) {
  const T_Qor_UInt8 kIndexes[] = {10, 11, 12, 13, 14};
  T_Qor_UInt8 slots[5];
  ASSERT_EQ(Qor_MSSlotsPlace(&m_map, kIndexes, 5, slots), e_Qor_Status_Success);
  EXPECT_EQ(std::vector<T_Qor_UInt8>(slots, slots + 5),
            (std::vector<T_Qor_UInt8>{255, 0, 1, 2, 3}));
  EXPECT_EQ(std::vector<T_Qor_UInt8>(m_map.aucIndex, m_map.aucIndex + 4),
            (std::vector<T_Qor_UInt8>{11, 12, 13, 14}));
  // Full: a sixth finds nothing.
  const T_Qor_UInt8 kMore[] = {20};
  ASSERT_EQ(Qor_MSSlotsPlace(&m_map, kMore, 1, slots), e_Qor_Status_Success);
  EXPECT_EQ(slots[0], 255);
}

TEST_F(SlotsTest, NamedSlotsTranslateInAscendingSlotOrder) {
  m_map.aucIndex[0] = 7;
  m_map.aucIndex[2] = 4;
  const struct {
    std::vector<T_Qor_UInt8> slots;
    T_Qor_Status status;
    std::vector<T_Qor_UInt8> indexes;
  } kCases[] = {
      {{2, 0}, e_Qor_Status_Success, {7, 4}},
      {{0, 2}, e_Qor_Status_Success, {7, 4}},
      {{2}, e_Qor_Status_Success, {4}},
      {{1}, e_Qor_Status_UnknownFailure, {}},     // not held
      {{2, 2}, e_Qor_Status_UnknownFailure, {}},  // named twice
      {{0, 1, 2, 3, 0}, e_Qor_Status_IllegalArgument, {}},
  };
  for (const auto& c : kCases) {
    std::vector<T_Qor_UInt8> out(c.slots.size(), 99);
    EXPECT_EQ(Qor_MSSlotsToSession(&m_map, c.slots.data(),
                                   static_cast<T_Qor_UInt32>(c.slots.size()), out.data()),
              c.status);
    if (c.status == e_Qor_Status_Success) {
      EXPECT_EQ(out, c.indexes);
    }
  }
}

TEST_F(SlotsTest, EventsReachTheServiceUnderItsSlots) {
  // Slot 3 holds session medium 1 and slot 1 holds medium 3: a translated
  // entry "3" must not be taken again for medium 3.
  m_map.aucIndex[3] = 1;
  m_map.aucIndex[1] = 3;
  std::vector<T_Qor_UInt8> indexes = {3, 1, 1, 5};  // newest first
  const std::vector<T_Qor_Int32> events = {2, 4, 1, 4};
  T_Qor_Bool answered = 0;
  ASSERT_EQ(Qor_MSSlotsEventsToLocal(&m_map, indexes.data(), events.data(), 4, &answered),
            e_Qor_Status_Success);
  // The oldest event of medium 1 (removed) takes slot 3 and frees it; medium 3's
  // event (answered) takes slot 1; other events keep their session index.
  EXPECT_EQ(indexes, (std::vector<T_Qor_UInt8>{1, 1, 3, 5}));
  EXPECT_EQ(m_map.aucIndex[3], 255);
  EXPECT_EQ(m_map.aucIndex[1], 3);
  EXPECT_EQ(answered, 1);
}

}  // namespace

namespace {

TEST(EventMap, ChangeCodesBecomeServiceEvents) {
  // change code, event of the peer's change, event of our own change answered
  const struct {
    T_Qor_UInt16 change;
    T_Qor_Int32 remote, own;
  } kCases[] = {
      {1, 1, 1},   {2, 0, 2},   {4, 5, 14},  {8, 6, 15}, {12, 3, 0},
      {16, 7, 16}, {32, 4, 13}, {36, 3, 12}, {64, 0, 0}, {0, 0, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Qor_MSEventOfRemoteChange(c.change), c.remote) << c.change;
    EXPECT_EQ(Qor_MSEventOfOwnChange(c.change), c.own) << c.change;
  }
}

TEST(EventMap, TerminationsBecomeEndReasons) {
  const struct {
    T_Qor_Int32 kind;
    T_Qor_UInt16 status;
    T_Qor_Int32 reason;
  } kCases[] = {
      {0, 0, 1},    {1, 0, 2},   {2, 487, 3}, {3, 0, 4}, {4, 403, 15}, {4, 404, 25}, {4, 486, 17},
      {4, 603, 18}, {4, 480, 5}, {5, 0, 6},   {6, 0, 7}, {7, 0, 0},    {-1, 486, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Qor_MSEndReasonOf(c.kind, c.status), c.reason) << c.kind << " " << c.status;
  }
}

}  // namespace
