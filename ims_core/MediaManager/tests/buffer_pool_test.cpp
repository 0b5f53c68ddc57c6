// The media buffer pool: classes run out and come back, references count,
// and addresses that are no buffer are refused.
#include <gtest/gtest.h>

#include "qor_avm_buffer_pool.h"

namespace {

// Draws buffers from a real pool, gives them back, and checks both the status answered and the
// counts left behind. The fixture makes a fresh pool for each test and destroys it afterwards, so
// no test sees another's buffers. Ordinary buffers go through Get and Release, the encoder's
// through a pair of their own, and InUse shows that the two are counted apart. Status 10 is the
// answer on success.
class BufferPool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Qor_AvmBufferPoolCreate(&m_hPool), 10u); }
  // Some tests end with buffers still held, so destroying a pool with buffers out must answer 10
  // as well.
  void TearDown() override { EXPECT_EQ(Qor_AvmBufferPoolDestroy(&m_hPool), 10u); }
  T_Qor_AvmBufferPool m_hPool = nullptr;
};

TEST_F(BufferPool, AnExhaustedClassRefusesUntilOneComesBack) {
  T_Qor_AvmMediaBuffer *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(Qor_AvmBufferPoolGet(m_hPool, 1, &a), 10u);
  ASSERT_EQ(Qor_AvmBufferPoolGet(m_hPool, 1, &b), 10u);
  EXPECT_EQ(a->m_uiCapacity, kQorAvmLargeSize);
  // Class 1 holds two buffers: with a and b out, a third request is refused and c stays null.
  EXPECT_EQ(Qor_AvmBufferPoolGet(m_hPool, 1, &c), 11u);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(Qor_AvmBufferPoolRelease(m_hPool, a), 10u);
  ASSERT_EQ(Qor_AvmBufferPoolGet(m_hPool, 1, &c), 10u);
  // With b still out, the buffer just released is the only free one. It must come back as new: one
  // reference, position at the data start, length reset to the full capacity.
  EXPECT_EQ(c, a);
  EXPECT_EQ(c->m_ucRefCount, 1);
  EXPECT_EQ(c->m_pPos, c->m_pData);
  EXPECT_EQ(c->m_uiLength, c->m_uiCapacity);
}

TEST_F(BufferPool, EveryClassHasItsCountAndExhaustionAnswer) {
  struct Case {
    T_Qor_UInt8 cls;
    T_Qor_UInt32 count;
    T_Qor_Status exhausted;
  };
  // InUse numbers its classes differently from Get: buffers taken from class 0 are counted under
  // 1. A row for class 1 would need a branch of its own, since get asks for class 0 whenever cls
  // is not 2.
  for (const Case& k : {Case{0, kQorAvmSmallBuffers, 11u}, Case{2, kQorAvmEncoderBuffers, 15u}}) {
    std::vector<T_Qor_AvmMediaBuffer*> taken(k.count);
    T_Qor_AvmMediaBuffer* extra = nullptr;
    auto get = [&](T_Qor_AvmMediaBuffer** pp) {
      return k.cls == 2 ? Qor_AvmBufferPoolGetEncoderBuffer(m_hPool, pp)
                        : Qor_AvmBufferPoolGet(m_hPool, 0, pp);
    };
    for (auto& p : taken) ASSERT_EQ(get(&p), 10u);
    EXPECT_EQ(get(&extra), k.exhausted);
    EXPECT_EQ(Qor_AvmBufferPoolInUse(m_hPool, k.cls == 2 ? 2 : 1), k.count);
    for (auto* p : taken) {
      EXPECT_EQ(k.cls == 2 ? Qor_AvmBufferPoolReleaseEncoderBuffer(m_hPool, p)
                           : Qor_AvmBufferPoolRelease(m_hPool, p),
                10u);
    }
    EXPECT_EQ(Qor_AvmBufferPoolInUse(m_hPool, k.cls == 2 ? 2 : 1), 0u);
  }
}

TEST_F(BufferPool, ABufferWithTwoReferencesNeedsTwoReleases) {
  T_Qor_AvmMediaBuffer* a = nullptr;
  ASSERT_EQ(Qor_AvmBufferPoolGet(m_hPool, 0, &a), 10u);
  ASSERT_EQ(Qor_AvmBufferPoolAddRef(m_hPool, a), 10u);
  EXPECT_EQ(Qor_AvmBufferPoolRelease(m_hPool, a), 10u);
  // The references go 1, 2, 1, 0, and the buffer leaves the in-use count only at 0.
  EXPECT_EQ(Qor_AvmBufferPoolInUse(m_hPool, 1), 1u);
  EXPECT_EQ(Qor_AvmBufferPoolRelease(m_hPool, a), 10u);
  EXPECT_EQ(Qor_AvmBufferPoolInUse(m_hPool, 1), 0u);
  // A further release of the freed buffer finds no class in use.
  EXPECT_EQ(Qor_AvmBufferPoolRelease(m_hPool, a), 11u);
}

TEST_F(BufferPool, AReferenceCountNeverWrapsToZero) {
  T_Qor_AvmMediaBuffer* a = nullptr;
  ASSERT_EQ(Qor_AvmBufferPoolGet(m_hPool, 0, &a), 10u);
  // Get leaves the count at 1 and the loop adds 254, which makes 255. One more is refused with 4
  // and must leave the count as it was.
  for (int i = 1; i < 255; ++i) ASSERT_EQ(Qor_AvmBufferPoolAddRef(m_hPool, a), 10u);
  EXPECT_EQ(Qor_AvmBufferPoolAddRef(m_hPool, a), 4u);
  EXPECT_EQ(a->m_ucRefCount, 255);
}

TEST_F(BufferPool, AddressesThatAreNoBufferAreRefused) {
  T_Qor_AvmMediaBuffer* a = nullptr;
  T_Qor_AvmMediaBuffer* e = nullptr;
  ASSERT_EQ(Qor_AvmBufferPoolGet(m_hPool, 0, &a), 10u);
  ASSERT_EQ(Qor_AvmBufferPoolGetEncoderBuffer(m_hPool, &e), 10u);
  T_Qor_AvmMediaBuffer local{};
  EXPECT_EQ(Qor_AvmBufferPoolRelease(m_hPool, reinterpret_cast<T_Qor_AvmMediaBuffer*>(a->m_pData)),
            22u);
  EXPECT_EQ(Qor_AvmBufferPoolRelease(m_hPool, &local), 22u);
  // A genuine buffer is refused too when it goes to the other kind's release, here and the other
  // way round below.
  EXPECT_EQ(Qor_AvmBufferPoolRelease(m_hPool, e), 22u);
  EXPECT_EQ(Qor_AvmBufferPoolRelease(m_hPool, nullptr), 12u);
  EXPECT_EQ(Qor_AvmBufferPoolReleaseEncoderBuffer(m_hPool, a), 11u);
  // None of the refusals may have cost a real buffer its reference.
  EXPECT_EQ(Qor_AvmBufferPoolInUse(m_hPool, 1), 1u);
  EXPECT_EQ(Qor_AvmBufferPoolInUse(m_hPool, 2), 1u);
}

TEST_F(BufferPool, FindAnswersByDataStartOrCurrentPosition) {
  T_Qor_AvmMediaBuffer* a = nullptr;
  ASSERT_EQ(Qor_AvmBufferPoolGet(m_hPool, 0, &a), 10u);
  EXPECT_EQ(Qor_AvmBufferPoolFind(m_hPool, a->m_pData), a);
  // Find compares exact addresses: once the position is 12 bytes in, 12 answers and 13 does not.
  a->m_pPos = a->m_pData + 12;
  EXPECT_EQ(Qor_AvmBufferPoolFind(m_hPool, a->m_pData + 12), a);
  EXPECT_EQ(Qor_AvmBufferPoolFind(m_hPool, a->m_pData + 13), nullptr);
}

}  // namespace
