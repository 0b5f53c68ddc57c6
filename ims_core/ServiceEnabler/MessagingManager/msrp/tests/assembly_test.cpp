// The body of an incoming message from chunks in any order: the owner only
// ever gets bytes that follow what it had without a hole, each byte once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor_msrp.h"

namespace {

struct Piece {
  T_Qor_UInt64 start;
  std::string bytes;
};

class MsrpAssemblyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Qor_MsrpAssemblyCreate(&assembly_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MsrpContentInfoCreate(&info_), e_Qor_Status_Success);
  }
  void TearDown() override {
    Qor_MsrpContentInfoDestroy(&info_);
    Qor_MsrpAssemblyDestroy(&assembly_);
  }
  T_Qor_Status Put(const Piece& p) {
    return Qor_MsrpAssemblyPut(assembly_, p.start, p.bytes.data(), static_cast<T_Qor_UInt32>(p.bytes.size()));
  }
  std::string Take() {
    EXPECT_EQ(Qor_MsrpAssemblyTake(assembly_, info_->pContent), e_Qor_Status_Success);
    const T_Qor_MsrpContent* c = info_->pContent;
    return c->uiLength == 0 ? std::string() : std::string(reinterpret_cast<const char*>(c->pData), c->uiLength);
  }
  bool Gap() {
    T_Qor_UInt64 ready = 0;
    T_Qor_Bool gap = 0;
    Qor_MsrpAssemblyGetState(assembly_, &ready, &gap);
    return gap != 0;
  }

  T_Qor_MsrpAssembly* assembly_ = nullptr;
  T_Qor_MsrpContentInfo* info_ = nullptr;
};

TEST_F(MsrpAssemblyTest, ReorderedAndRepeatedPiecesGiveTheBodyOnceWithoutHoles) {
  const std::string body = "abcdefghijklmnopqrstuvwxyz";
  const std::vector<Piece> order = {{11, "klmno"}, {1, "abcde"}, {1, "abcde"}, {21, "uvwxyz"},
                                    {6, "fghij"},  {11, "klmno"}, {16, "pqrst"}, {3, "cdefgh"}};
  std::string got;
  for (const Piece& p : order) {
    ASSERT_EQ(Put(p), e_Qor_Status_Success);
    got += Take();
  }
  EXPECT_EQ(got, body);
  EXPECT_FALSE(Gap());
}

TEST_F(MsrpAssemblyTest, BytesBehindAGapWaitAndAreNeverPadded) {
  ASSERT_EQ(Put({1, "ab"}), e_Qor_Status_Success);
  ASSERT_EQ(Put({5, "ef"}), e_Qor_Status_Success);
  EXPECT_EQ(Take(), "ab");  // not "ab  ef"
  EXPECT_TRUE(Gap());        // a message ending now would be incomplete
  EXPECT_EQ(Take(), "");
  ASSERT_EQ(Put({3, "cd"}), e_Qor_Status_Success);
  EXPECT_EQ(Take(), "cdef");
  EXPECT_FALSE(Gap());
}

TEST_F(MsrpAssemblyTest, WhatWaitsBehindAGapIsBounded) {
  const std::string big(kQorMsrpMaxWaiting / 2, 'x');
  ASSERT_EQ(Put({100, big}), e_Qor_Status_Success);
  ASSERT_EQ(Put({100 + big.size(), big}), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Put({10 + 2 * big.size() + 100, "y"})), e_Qor_Status_SizeLimitation);
  EXPECT_EQ(Qor_StatusCode(Put({0, "z"})), e_Qor_Status_IllegalArgument);  // positions count from 1
  ASSERT_EQ(Put({1, std::string(99, 'w')}), e_Qor_Status_Success);  // the gap closes: all of it comes
  EXPECT_EQ(Take().size(), 99 + 2 * big.size());
  EXPECT_FALSE(Gap());
}

}  // namespace
