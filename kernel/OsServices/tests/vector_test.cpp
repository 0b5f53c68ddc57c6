// The vector: items stay in order across growth, insertion and removal move
// exactly the right slots, out-of-range indexes change nothing, and the
// vector never frees what its slots point to.
#include <gtest/gtest.h>

#include <vector>

#include "qor_vector.h"

namespace {

// Ties a vector to a scope, so that it is destroyed even when a fatal assertion leaves the test
// early. Do not copy it: both copies would destroy the same handle.
struct OwnedVector {
  T_Qor_Vector h = nullptr;
  OwnedVector() { EXPECT_EQ(Qor_VectorCreate(&h), e_Qor_Status_Success); }
  ~OwnedVector() { Qor_VectorDestroy(&h); }
};

// Stable, distinct pointers to store.
int g_cells[64];
// Only the addresses matter, never the values. The index must stay within 0 to 63.
T_Qor_VectorItem Item(int i) { return &g_cells[i]; }

// Reads the vector back through its public calls, so a whole state can be compared at once. A
// failed read is reported and leaves a null entry in the result.
std::vector<T_Qor_VectorItem> Contents(T_Qor_Vector v) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(v, &count);
  std::vector<T_Qor_VectorItem> out(count);
  for (T_Qor_UInt32 i = 0; i < count; ++i)
    EXPECT_EQ(Qor_VectorGetItemAt(v, i, &out[i]), e_Qor_Status_Success);
  return out;
}

// Builds the expected side of a comparison from cell indexes, in the order given.
std::vector<T_Qor_VectorItem> Items(std::initializer_list<int> indexes) {
  std::vector<T_Qor_VectorItem> out;
  for (int i : indexes) out.push_back(Item(i));
  return out;
}

// Appends items 0 to count - 1. A failed assertion ends only this helper, not the test that called
// it.
void Fill(T_Qor_Vector v, int count) {
  for (int i = 0; i < count; ++i) ASSERT_EQ(Qor_VectorAddItem(v, Item(i)), e_Qor_Status_Success);
}

TEST(VectorGrowth, ItemsKeepTheirOrderAcrossEveryGrowthStep) {
  // 5 slots at first, then steps of 10: 6, 16 and 26 items each cross a step.
  for (int count : {5, 6, 16, 26, 60}) {
    // Each count starts from a fresh vector. Five items just fill the first slots, 6 need 15
    // slots, 16 need 25, 26 need 35, and 60 pass through every step up to 65.
    OwnedVector v;
    Fill(v.h, count);
    std::vector<T_Qor_VectorItem> expected;
    for (int i = 0; i < count; ++i) expected.push_back(Item(i));
    EXPECT_EQ(Contents(v.h), expected) << count << " items";
  }
}

TEST(VectorGrowth, ReservingFarAheadStillAcceptsEveryLaterAdd) {
  // Reserve grows by one step only, whatever was asked; later adds grow on.
  OwnedVector v;
  EXPECT_EQ(Qor_VectorReserve(v.h, 3), e_Qor_Status_Success);
  EXPECT_EQ(Qor_VectorReserve(v.h, 100), e_Qor_Status_Success);
  // Even if both calls above had added a step, there would be 5 + 10 + 10 = 25 slots, so 40 items
  // force the adds to grow the vector themselves.
  Fill(v.h, 40);
  EXPECT_EQ(Contents(v.h).size(), 40u);
  EXPECT_EQ(Contents(v.h)[39], Item(39));
}

TEST(VectorInsert, InsertionMovesTheLaterItemsUpAndAppendsAtTheCount) {
  OwnedVector v;
  Fill(v.h, 3);
  EXPECT_EQ(Qor_VectorInsertItemAt(v.h, 0, Item(10)), e_Qor_Status_Success);
  EXPECT_EQ(Contents(v.h), Items({10, 0, 1, 2}));
  // The index refers to the list as it stands now: Item(1) is at 2 after the first insertion and
  // moves to 3.
  EXPECT_EQ(Qor_VectorInsertItemAt(v.h, 2, Item(11)), e_Qor_Status_Success);
  EXPECT_EQ(Contents(v.h), Items({10, 0, 11, 1, 2}));
  // Five items fill the first five slots, so this insertion has to grow the vector as well as
  // append.
  EXPECT_EQ(Qor_VectorInsertItemAt(v.h, 5, Item(12)), e_Qor_Status_Success);  // at count, growing
  EXPECT_EQ(Contents(v.h), Items({10, 0, 11, 1, 2, 12}));
}

TEST(VectorInsert, InsertingBeyondTheCountIsRefusedAndChangesNothing) {
  OwnedVector v;
  Fill(v.h, 3);
  // With three items, index 3 would still append, so 4 is the first index to be refused.
  EXPECT_EQ(Qor_VectorInsertItemAt(v.h, 4, Item(10)), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Contents(v.h), Items({0, 1, 2}));
}

TEST(VectorRemove, RemovalClosesTheGapAndKeepsTheOrder) {
  OwnedVector v;
  Fill(v.h, 5);
  EXPECT_EQ(Qor_VectorRemoveItemAt(v.h, 1), e_Qor_Status_Success);
  EXPECT_EQ(Contents(v.h), Items({0, 2, 3, 4}));
  EXPECT_EQ(Qor_VectorRemoveLast(v.h), e_Qor_Status_Success);
  EXPECT_EQ(Contents(v.h), Items({0, 2, 3}));
  // Indexes shift after each removal, so 0 always means the item that is first at that moment.
  EXPECT_EQ(Qor_VectorRemoveItemAt(v.h, 0), e_Qor_Status_Success);
  EXPECT_EQ(Contents(v.h), Items({2, 3}));
}

TEST(VectorRemove, RemovingByPointerTakesOnlyTheFirstOccurrence) {
  OwnedVector v;
  // Item(1) is stored at 0 and 2, so the result shows which of the two was removed.
  for (int i : {1, 2, 1, 3}) Qor_VectorAddItem(v.h, Item(i));
  EXPECT_EQ(Qor_VectorRemoveItem(v.h, Item(1)), e_Qor_Status_Success);
  EXPECT_EQ(Contents(v.h), Items({2, 1, 3}));
  EXPECT_EQ(Qor_VectorRemoveItem(v.h, Item(9)), e_Qor_Status_Success);  // absent: nothing changes
  EXPECT_EQ(Contents(v.h), Items({2, 1, 3}));
}

TEST(VectorBounds, IndexesAtOrBeyondTheCountAnswerOutOfBoundsAndChangeNothing) {
  OwnedVector empty;
  // A known value goes in first, so the check after the failed calls can show that they left the
  // output untouched.
  T_Qor_VectorItem item = Item(9);
  EXPECT_EQ(Qor_VectorGetItemAt(empty.h, 0, &item), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_VectorGetLastItem(empty.h, &item), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_VectorRemoveItemAt(empty.h, 0), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_VectorRemoveLast(empty.h), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(item, Item(9));

  OwnedVector v;
  Fill(v.h, 2);
  EXPECT_EQ(Qor_VectorGetItemAt(v.h, 2, &item), e_Qor_Status_OutOfBounds);
  // Unlike an insertion, setting at the count does not append: the slot must already hold an item.
  EXPECT_EQ(Qor_VectorSetItemAt(v.h, 2, Item(9)), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_VectorRemoveItemAt(v.h, 2), e_Qor_Status_OutOfBounds);
  // Index 0 is valid here, which leaves the missing output pointer as the only reason to refuse.
  EXPECT_EQ(Qor_VectorGetItemAt(v.h, 0, nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Contents(v.h), Items({0, 1}));
  EXPECT_EQ(Qor_VectorSetItemAt(v.h, 1, Item(7)), e_Qor_Status_Success);
  EXPECT_EQ(Qor_VectorGetLastItem(v.h, &item), e_Qor_Status_Success);
  EXPECT_EQ(item, Item(7));
}

TEST(VectorHandles, ANullHandleIsRefusedByEveryOperationButTheSizeQuery) {
  T_Qor_VectorItem item = nullptr;
  // The calls run while the array is being filled. Each one gets otherwise usable arguments, so
  // the null handle alone accounts for the answer.
  const T_Qor_Status refused[] = {Qor_VectorReserve(nullptr, 1),
                                  Qor_VectorAddItem(nullptr, Item(0)),
                                  Qor_VectorAppendItem(nullptr, Item(0)),
                                  Qor_VectorInsertItemAt(nullptr, 0, Item(0)),
                                  Qor_VectorRemoveItemAt(nullptr, 0),
                                  Qor_VectorRemoveItem(nullptr, Item(0)),
                                  Qor_VectorRemoveLast(nullptr),
                                  Qor_VectorGetItemAt(nullptr, 0, &item),
                                  Qor_VectorSetItemAt(nullptr, 0, Item(0)),
                                  Qor_VectorGetLastItem(nullptr, &item)};
  for (T_Qor_Status status : refused) EXPECT_EQ(status, e_Qor_Status_InvalidHandle);

  // The size query answers success on a null handle without writing the count. A caller must set
  // its variable beforehand, as Contents does with 0.
  T_Qor_UInt32 count = 77;
  EXPECT_EQ(Qor_VectorGetSize(nullptr, &count), e_Qor_Status_Success);
  EXPECT_EQ(count, 77u);
  // Create and destroy take the address of a handle, so null here is a missing pointer and not an
  // invalid handle.
  EXPECT_EQ(Qor_VectorCreate(nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_VectorDestroy(nullptr), e_Qor_Status_NullPointer);
}

TEST(VectorOwnership, DestroyingTheVectorLeavesItsItemsToTheCaller) {
  // Items on the heap: freeing them here after the destroy must be the only
  // free (the sanitizer build reports a double free otherwise).
  std::vector<int*> items;
  // A bare handle is used because the test destroys the vector itself and then looks at what
  // remains.
  T_Qor_Vector v = nullptr;
  ASSERT_EQ(Qor_VectorCreate(&v), e_Qor_Status_Success);
  for (int i = 0; i < 8; ++i) {
    items.push_back(new int(i));
    Qor_VectorAppendItem(v, items.back());
  }
  EXPECT_EQ(Qor_VectorDestroy(&v), e_Qor_Status_Success);
  EXPECT_EQ(v, nullptr);
  // The first destroy set the handle to null, which is what makes a repeated call harmless.
  EXPECT_EQ(Qor_VectorDestroy(&v), e_Qor_Status_Success);  // a null handle is left alone
  for (size_t i = 0; i < items.size(); ++i) {
    // Reading each value before the delete shows that the integers outlived the vector with their
    // contents intact.
    EXPECT_EQ(*items[i], static_cast<int>(i));
    delete items[i];
  }
}

}  // namespace
