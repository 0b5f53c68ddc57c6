// The entry's life and the rows an install is made from.
#include "security_test_support.h"

namespace {

// Follows one entry from creation to a repeated destroy, then hands Install entries whose rows
// cannot be built. The bad input goes in through a PairSpec or a bare pair, and the returned
// status tells which check refused it.
TEST(SecurityEntry, StartsEmptyAndKeepsItsOwnCopiesOfTheKeyTexts) {
  T_Qor_HString ik = Text("IK"), ck = Text("CK");
  T_Qor_SecurityEntry* pEntry = nullptr;
  ASSERT_EQ(Qor_SecurityProviderCreateEntry(ik, ck, &pEntry), T_Qor_Status{e_Qor_Status_Success});
  Qor_StringDestroy(&ik);  // the caller releases its own handles
  Qor_StringDestroy(&ck);
  // Starts at 99 so that a size call that writes nothing cannot pass for an empty list.
  T_Qor_UInt32 count = 99;
  Qor_VectorGetSize(pEntry->hPairs, &count);
  EXPECT_EQ(count, 0u);
  T_Qor_Int8 same = 1;
  Qor_StringCompareAscii(pEntry->hFirst, "IK", &same);
  EXPECT_EQ(same, 0);
  Qor_VectorAddItem(pEntry->hPairs, MakePair(ThreePairs()[0]));
  Qor_SecurityProviderDestroyEntry(&pEntry);  // pair, records and texts: leaks show under ASan
  EXPECT_EQ(pEntry, nullptr);
  // The handle is null by now, so this checks that a second destroy does no harm.
  Qor_SecurityProviderDestroyEntry(&pEntry);
}

TEST(SecurityEntry, RandomSpanIsTwenty) {
  T_Qor_UInt32 span = 0;
  EXPECT_EQ(Qor_SecurityProviderGetRandomSpan(&span, 12345), T_Qor_Status{e_Qor_Status_Success});
  EXPECT_EQ(span, 20u);
}

TEST(SecurityRows, AddressesThatAreNoAddressTextAreRefusedBeforeTheKernelIsCalled) {
  // The last text holds digits only, so its length, above the 64 allowed, is what gets it refused.
  const char* const bad[] = {
      "",
      "10.0.0.1 10.0.0.2",
      "10.0.0.1\n2 9 x",
      "-h",
      "../x",
      "0123456789012345678901234567890123456789012345678901234567890123456789"};
  for (const char* address : bad) {
    SCOPED_TRACE(address);
    PairSpec pair = ThreePairs()[0];
    pair.remote = address;
    // Rows are built from the last pair back, so the bad address is met before the good pair.
    Entry entry({ThreePairs()[1], pair});
    EXPECT_EQ(Qor_SecurityProviderInstall(entry.Get()),
              T_Qor_Status{e_Qor_Status_InvalidParameter});
  }
}

TEST(SecurityRows, PairWithoutItsRecordsOrNullEntryIsRefused) {
  Entry entry({});
  T_Qor_SecurityPair* pPair = nullptr;
  // Neither record is attached; the expected status relies on the new pair's record pointers being
  // null.
  Qor_AllocT(sizeof(T_Qor_SecurityPair), &pPair);
  Qor_VectorAddItem(entry.Get()->hPairs, pPair);
  EXPECT_EQ(Qor_SecurityProviderInstall(entry.Get()), T_Qor_Status{e_Qor_Status_InvalidHandle});
  EXPECT_EQ(Qor_SecurityProviderInstall(nullptr), T_Qor_Status{e_Qor_Status_InvalidHandle});
}

}  // namespace
