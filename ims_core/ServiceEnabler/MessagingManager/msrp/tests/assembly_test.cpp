// The body of an incoming message from chunks in any order: the owner only
// ever gets bytes that follow what it had without a hole, each byte once;
// with spilling, what does not fit behind a gap comes at its place, still
// each byte once.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// Every piece the assembly hands on, written at its offset: each byte
// must come once and the whole body at the end, whatever the order.
class MsrpSpillTest : public MsrpAssemblyTest {
 protected:
  void SetUp() override {
    MsrpAssemblyTest::SetUp();
    ASSERT_EQ(Qor_MsrpAssemblySetSpill(assembly_, 1), e_Qor_Status_Success);
  }
  void TakeAll() {
    T_Qor_UInt64 offset = 0;
    while (Qor_MsrpAssemblyTakePiece(assembly_, info_->pContent, &offset) == e_Qor_Status_Success) {
      const T_Qor_MsrpContent* c = info_->pContent;
      ASSERT_GT(c->uiLength, 0u);
      ASSERT_LE(offset + c->uiLength, written_.size());
      for (T_Qor_UInt32 i = 0; i < c->uiLength; i++) {
        EXPECT_EQ(times_[offset + i]++, 0) << "byte " << offset + i << " came twice";
        written_[offset + i] = static_cast<char>(c->pData[i]);
      }
      pieces_++;
    }
  }
  std::string written_;
  std::vector<int> times_;
  int pieces_ = 0;
};

// A file four times the window in 2048-byte chunks, shuffled, with some
// chunks again and some again cut elsewhere (a relay's other chunking).
TEST_F(MsrpSpillTest, ShuffledChunksBeyondTheWindowComeAtTheirPlaceEachByteOnce) {
  const size_t size = 4 * kQorMsrpMaxWaiting + 777;
  std::string body(size, '\0');
  std::mt19937 random(11);
  for (char& c : body) c = static_cast<char>(random());
  std::vector<Piece> chunks;
  for (size_t at = 0; at < size; at += 2048) chunks.push_back({at + 1, body.substr(at, 2048)});
  for (size_t i = 0; i < chunks.size(); i += 97) chunks.push_back(chunks[i]);
  for (size_t at = 1000; at + 5000 < size; at += 300000) chunks.push_back({at + 1, body.substr(at, 5000)});
  std::shuffle(chunks.begin(), chunks.end(), random);
  written_.assign(size, '\0');
  times_.assign(size, 0);
  for (const Piece& p : chunks) {
    ASSERT_EQ(Put(p), e_Qor_Status_Success);
    TakeAll();
  }
  EXPECT_FALSE(Gap());
  EXPECT_EQ(std::count(times_.begin(), times_.end(), 1), static_cast<long>(size));
  EXPECT_TRUE(written_ == body);
  EXPECT_GT(pieces_, 100) << "most came at their place, not as one run";
}

// Within the window nothing is spilled: the owner gets runs in order.
TEST_F(MsrpSpillTest, WithinTheWindowPiecesStillComeInOrder) {
  written_.assign(26, '\0');
  times_.assign(26, 0);
  ASSERT_EQ(Put({11, "klmno"}), e_Qor_Status_Success);
  TakeAll();
  EXPECT_EQ(pieces_, 0);
  ASSERT_EQ(Put({1, "abcdefghij"}), e_Qor_Status_Success);
  T_Qor_UInt64 offset = 9;
  ASSERT_EQ(Qor_MsrpAssemblyTakePiece(assembly_, info_->pContent, &offset), e_Qor_Status_Success);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info_->pContent->pData), info_->pContent->uiLength),
            "abcdefghijklmno");
  EXPECT_EQ(Qor_MsrpAssemblyTakePiece(assembly_, info_->pContent, &offset), e_Qor_Status_NotFound);
}

}  // namespace
