// The registry of live handles at the border: one id per live handle, and
// an id that outlived its handle finds nothing, not even the handle that
// took its slot next.
#include <gtest/gtest.h>

#include "ims_service_api_private.h"

namespace {

void* HandleAt(uintptr_t address) { return reinterpret_cast<void*>(address); }

T_Qor_Status Find(T_Qor_UInt32 id, void** ppHandle) { return ims_api::HandleFind(id, ppHandle); }

TEST(LiveHandles, AnIdFindsItsHandleOnlyWhileTheHandleIsRegistered) {
  // From an empty registry: cases run before this one in the same program
  // may have left handles in the slots the ids below are read against.
  ims_api::HandleRemoveAll();
  T_Qor_UInt32 first = 0, again = 0, second = 0;
  ASSERT_EQ(ims_api::HandleAdd(HandleAt(0x1000), &first), e_Qor_Status_Success);
  ASSERT_EQ(ims_api::HandleAdd(HandleAt(0x1000), &again), e_Qor_Status_Success);
  ASSERT_EQ(ims_api::HandleAdd(HandleAt(0x2000), &second), e_Qor_Status_Success);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(again, first);
  EXPECT_NE(second, first);
  void* p = nullptr;
  ASSERT_EQ(Find(first, &p), e_Qor_Status_Success);
  EXPECT_EQ(p, HandleAt(0x1000));

  // The handle goes; a new one takes its slot under a new id.
  ims_api::HandleRemove(first);
  EXPECT_EQ(Find(first, &p), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(p, nullptr);
  T_Qor_UInt32 next = 0;
  ASSERT_EQ(ims_api::HandleAdd(HandleAt(0x3000), &next), e_Qor_Status_Success);
  EXPECT_EQ(next & 0xFFFF, first & 0xFFFF);  // the same slot
  EXPECT_NE(next, first);
  EXPECT_EQ(Find(first, &p), e_Qor_Status_InvalidHandle);
  ims_api::HandleRemove(first);  // a stale id removes nothing
  EXPECT_EQ(Find(next, &p), e_Qor_Status_Success);

  // Ids that were never handed out, and every id once all go.
  for (T_Qor_UInt32 id : {0u, 0xFFFFu, next ^ 0x10000u, second ^ 0x10000u})
    EXPECT_EQ(Find(id, &p), e_Qor_Status_InvalidHandle) << id;
  ims_api::HandleRemoveAll();
  for (T_Qor_UInt32 id : {second, next}) EXPECT_EQ(Find(id, &p), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(ims_api::HandleAdd(nullptr, &next), e_Qor_Status_NullPointer);
}

}  // namespace
