// The id-keyed list: ids handed out in order and never shared, unlinking at
// any position, walking, and refused arguments.
#include <gtest/gtest.h>

#include <vector>

#include "captured_log_test.h"
#include "qor_linkedlist.h"

namespace {

// Fixture that gives each test its own empty list. SetUp creates it and TearDown expects
// destroying it to succeed, so a test that destroys the list itself must put a new one in m_hList
// before it returns.
class LinkedListTest : public CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    ASSERT_EQ(Qor_LinkedListCreate(&m_hList), e_Qor_Status_Success);
  }
  void TearDown() override {
    EXPECT_EQ(Qor_LinkedListDestroy(&m_hList), e_Qor_Status_Success);
    // Destroy takes the handle's address because it must null the owner's variable as well as free
    // the list.
    EXPECT_EQ(m_hList, nullptr);
    CapturedLogTest::TearDown();
  }
  // Uses EXPECT_EQ because ASSERT_EQ returns without a value and so needs a void function. After a
  // failed add the test goes on with whatever id holds, which starts at 0.
  T_Qor_UInt32 Add(void* pData) {
    T_Qor_UInt32 id = 0;
    EXPECT_EQ(Qor_LinkedListAdd(m_hList, pData, &id), e_Qor_Status_Success);
    return id;
  }
  // The user pointers from head to tail.
  std::vector<void*> Walk() const {
    std::vector<void*> items;
    // Starting from null makes a GetFirst that writes nothing read as an empty walk.
    T_Qor_LinkedListElement h = nullptr;
    Qor_LinkedListGetFirst(m_hList, &h);
    while (h != nullptr) {
      void* p = nullptr;
      Qor_LinkedListGetData(h, &p);
      items.push_back(p);
      // The handle goes in by value, so h can be both the current element and the out value. The
      // loop ends because GetNext answers null after the tail.
      Qor_LinkedListGetNext(h, &h);
    }
    return items;
  }
  T_Qor_UInt32 Count() const {
    T_Qor_UInt32 count = 0;
    Qor_LinkedListGetCount(m_hList, &count);
    return count;
  }

  T_Qor_LinkedList m_hList = nullptr;
  // Mostly the addresses matter, not the values. Element 3 is never added to a list, so its
  // address can mark an out value that must stay unwritten.
  int m_items[4] = {};
};

TEST_F(LinkedListTest, IdsStartBelow4095AndRiseByOnePerAdd) {
  const T_Qor_UInt32 first = Add(&m_items[0]);
  EXPECT_LT(first, 4095u);
  EXPECT_EQ(Add(&m_items[1]), first + 1);
  void* p = nullptr;
  ASSERT_EQ(Qor_LinkedListRemove(m_hList, &p, first + 1), e_Qor_Status_Success);
  // A removed id is not handed out again while the counter has not wrapped.
  EXPECT_EQ(Add(&m_items[2]), first + 2);
}

TEST_F(LinkedListTest, AddWithBaseNamesTheOwnerInTheHighBits) {
  // The base 7 << 16 is 458752. A 16-bit id fills only the low half, so an id of 100 gives 458852
  // and the shift below still yields 7.
  T_Qor_UInt32 id = 7u << 16;
  ASSERT_EQ(Qor_LinkedListAddWithBase(m_hList, &m_items[0], &id), e_Qor_Status_Success);
  EXPECT_EQ(id >> 16, 7u);
  void* p = nullptr;
  ASSERT_EQ(Qor_LinkedListFind(m_hList, &p, id), e_Qor_Status_Success);
  EXPECT_EQ(p, &m_items[0]);
}

// Which element goes, and what stays, from head to tail.
struct RemoveCase {
  int removed;  // position among three, or -1 for an id not in the list
  // Indexes into m_items, in the order the walk must meet them.
  std::vector<int> left;
};

TEST_F(LinkedListTest, RemovingAnyPositionRelinksTheRest) {
  const RemoveCase kCases[] = {
      {0, {1, 2}},
      {1, {0, 2}},
      {2, {0, 1}},
      {-1, {0, 1, 2}},
  };
  // All cases share one list, so each must leave it empty for the next.
  for (const RemoveCase& c : kCases) {
    T_Qor_UInt32 ids[3];
    for (int i = 0; i < 3; i++) ids[i] = Add(&m_items[i]);
    void* p = &m_items[3];
    // Ids rise with each add, so 100 past the newest one has not been handed out.
    const T_Qor_UInt32 id = c.removed < 0 ? ids[2] + 100 : ids[c.removed];
    ASSERT_EQ(Qor_LinkedListRemove(m_hList, &p, id), e_Qor_Status_Success);
    EXPECT_EQ(p, c.removed < 0 ? &m_items[3] : &m_items[c.removed]) << c.removed;
    std::vector<void*> expected;
    for (int i : c.left) expected.push_back(&m_items[i]);
    EXPECT_EQ(Walk(), expected) << c.removed;
    EXPECT_EQ(Count(), c.left.size());
    // Takes out the remaining elements by their own ids, which also shows that relinking left
    // those ids valid.
    for (int i : c.left) ASSERT_EQ(Qor_LinkedListRemove(m_hList, &p, ids[i]), e_Qor_Status_Success);
    EXPECT_TRUE(Walk().empty());
    EXPECT_EQ(Count(), 0u);
  }
}

TEST_F(LinkedListTest, FindAndGetIdLeaveOutValuesAloneWhenAbsent) {
  const T_Qor_UInt32 id = Add(&m_items[0]);
  Add(&m_items[0]);  // the same pointer twice: the first from the head counts
  T_Qor_Int32 found = 0;
  ASSERT_EQ(Qor_LinkedListGetId(m_hList, &m_items[0], &found), e_Qor_Status_Success);
  EXPECT_EQ(found, static_cast<T_Qor_Int32>(id));
  // Unlike Find, GetId does write its out value for an absent pointer: -1 replaces the id left by
  // the lookup above.
  ASSERT_EQ(Qor_LinkedListGetId(m_hList, &m_items[1], &found), e_Qor_Status_Success);
  EXPECT_EQ(found, -1);
  void* p = &m_items[3];
  ASSERT_EQ(Qor_LinkedListFind(m_hList, &p, id + 1000), e_Qor_Status_Success);
  EXPECT_EQ(p, &m_items[3]);
}

TEST_F(LinkedListTest, WrappedCounterSkipsIdsStillInUse) {
  const T_Qor_UInt32 kept = Add(&m_items[0]);
  // Run the 16-bit counter once round: every later id is released again.
  void* p = nullptr;
  // With kept at 100, the 65535 rounds hand out 101 to 65535 and then 0 to 99. The counter is then
  // back at 100, which is still in use, so the next add must answer 101.
  for (T_Qor_UInt32 i = 0; i < 0xFFFF; i++) {
    ASSERT_EQ(Qor_LinkedListRemove(m_hList, &p, Add(&m_items[1])), e_Qor_Status_Success);
  }
  const T_Qor_UInt32 next = Add(&m_items[2]);
  EXPECT_NE(next, kept);
  EXPECT_EQ(next, (kept + 1) & 0xFFFF);
  ASSERT_EQ(Qor_LinkedListFind(m_hList, &p, kept), e_Qor_Status_Success);
  EXPECT_EQ(p, &m_items[0]);
}

TEST_F(LinkedListTest, DestroyLeavesTheUserDataAlone) {
  for (int i = 0; i < 3; i++) Add(&m_items[i]);
  m_items[1] = 42;
  ASSERT_EQ(Qor_LinkedListDestroy(&m_hList), e_Qor_Status_Success);
  EXPECT_EQ(m_items[1], 42);
  // TearDown will destroy m_hList again and expects success, so it needs a live list.
  ASSERT_EQ(Qor_LinkedListCreate(&m_hList), e_Qor_Status_Success);
}

TEST_F(LinkedListTest, RefusedArguments) {
  T_Qor_UInt32 id = 0;
  void* p = nullptr;
  T_Qor_LinkedListElement h = nullptr;
  // Each call has one bad argument, so the status expected can only come from that one.
  EXPECT_EQ(Qor_LinkedListAdd(nullptr, &m_items[0], &id), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_LinkedListAdd(m_hList, &m_items[0], nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_LinkedListAddWithBase(m_hList, &m_items[0], nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_LinkedListRemove(m_hList, nullptr, 1), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_LinkedListFind(nullptr, &p, 1), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_LinkedListGetCount(m_hList, nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_LinkedListGetFirst(m_hList, nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_LinkedListGetNext(nullptr, &h), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_LinkedListGetData(nullptr, &p), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_LinkedListCreate(nullptr), e_Qor_Status_NullPointer);
  // The add refused for its null id pointer must not have left an element behind.
  EXPECT_EQ(Count(), 0u);
}

}  // namespace
