// Heap blocks, the overlap-refusing copy, compares, the bounded text
// wrappers and the program-wide allocator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <unistd.h>

#include "machine_limit.h"
#include "qor_memory.h"

// Huge requests must come back as a refusal, not as a sanitizer abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
// The ThreadSanitizer runtime looks this function up by its plain name, hence the C linkage.
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Large enough that no allocator grants it, small enough to be a valid size.
volatile size_t g_hugeSize = SIZE_MAX / 4;

// Qor_Free takes the address of the pointer, which lets it store null there; a second call through
// the same variable then finds nothing to free.
TEST(MemoryBlocks, FreeClearsThePointerAndIgnoresNulls) {
  void* pBlock = nullptr;
  ASSERT_EQ(Qor_Alloc(16, &pBlock), e_Qor_Status_Success);
  ASSERT_NE(pBlock, nullptr);
  Qor_Free(&pBlock);
  EXPECT_EQ(pBlock, nullptr);
  Qor_Free(&pBlock);  // null pointer: nothing
  Qor_Free(nullptr);  // null address: nothing
}

TEST(MemoryBlocks, RefusedAllocationAnswers15AndStoresNull) {
  int sentinel = 0;
  // Starts out non-null so that the null stored by the refused request can be told from a variable
  // left alone.
  void* pBlock = &sentinel;
  EXPECT_EQ(Qor_StatusCode(Qor_Alloc(g_hugeSize, &pBlock)), e_Qor_Status_InsufficientMemory);
  EXPECT_EQ(pBlock, nullptr);
  EXPECT_EQ(Qor_StatusCode(Qor_Alloc(8, nullptr)), e_Qor_Status_NullPointer);
}

// 33 is one more than a multiple of 8, so a fill that worked in whole words only would miss the
// last byte.
TEST(MemoryBlocks, AllocAndFillFillsTheWholeBlock) {
  T_Qor_UInt8* pBlock = nullptr;
  ASSERT_EQ(Qor_AllocAndFill(33, 0x5A, reinterpret_cast<void**>(&pBlock)), e_Qor_Status_Success);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(pBlock[i], 0x5A) << i;
  Qor_Free(&pBlock);
}

// Ranges given as offsets into one buffer: destination, source, count.
struct CopyCase {
  // Both offsets plus the count must stay within the 64-byte buffer of the test below.
  size_t dest, source, count;
  T_Qor_UInt16 expected;
};

// The rows follow one rule: a copy is refused when the distance between the two starts is not
// greater than the count. Distance 4 with count 4 is refused and distance 5 passes; distance 0
// with count 0 is refused as well, while 40 with 0 passes.
TEST(MemoryCopy, RefusesRangesThatOverlapOrTouch) {
  const CopyCase cases[] = {
      {0, 4, 4, e_Qor_Status_IllegalArgument},  // source directly behind the destination
      {0, 5, 4, e_Qor_Status_Success},          // one byte of gap
      {4, 0, 4, e_Qor_Status_IllegalArgument},  // destination directly behind the source
      {5, 0, 4, e_Qor_Status_Success},
      {0, 2, 4, e_Qor_Status_IllegalArgument},  // true overlap
      {3, 3, 0, e_Qor_Status_IllegalArgument},  // onto itself, even of nothing
      {0, 40, 0, e_Qor_Status_Success},         // nothing between distinct places
  };
  for (const CopyCase& c : cases) {
    char buffer[64];
    // Every byte holds its own index, so a byte copied from or to the wrong place shows up.
    for (int i = 0; i < 64; ++i) buffer[i] = static_cast<char>(i);
    char before[64];
    memcpy(before, buffer, sizeof buffer);
    T_Qor_Status status = Qor_MemCopy(buffer + c.dest, buffer + c.source, c.count);
    EXPECT_EQ(Qor_StatusCode(status), c.expected) << c.dest << "<-" << c.source << " n=" << c.count;
    if (c.expected != e_Qor_Status_Success) {
      EXPECT_EQ(memcmp(buffer, before, 64), 0) << "a refused copy must copy nothing";
    } else {
      // Compares with the snapshot, not the live buffer, so a source changed by the copy would be
      // noticed too.
      EXPECT_EQ(memcmp(buffer + c.dest, before + c.source, c.count), 0);
    }
  }
}

TEST(MemoryCopy, NullPointersAnswer18) {
  char buffer[4] = {};
  EXPECT_EQ(Qor_StatusCode(Qor_MemCopy(nullptr, buffer, 1)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_MemCopy(buffer, nullptr, 1)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_MemMove(nullptr, buffer, 1)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_MemSet(nullptr, 0, 1)), e_Qor_Status_NullPointer);
  // The raw copy differs from the others here: a null destination answers the invalid-handle code,
  // not the null-pointer one.
  EXPECT_EQ(Qor_StatusCode(Qor_MemCopyRaw(nullptr, buffer, 1)), e_Qor_Status_InvalidHandle);
}

TEST(MemoryCopy, MoveHandlesOverlap) {
  char text[] = "abcdef";
  // The ranges 0..3 and 1..4 overlap. A plain forward byte loop would smear the first letter and
  // give aaaaaf; the right result keeps abcd and overwrites only the e.
  ASSERT_EQ(Qor_MemMove(text + 1, text, 4), e_Qor_Status_Success);
  EXPECT_STREQ(text, "aabcdf");
}

// The result is reduced to -1, 0 or 1. In the third row 0x80 is 128 unsigned and beats 1, whereas
// a signed comparison would see -128 and answer -1. The second row stops after two bytes and never
// reaches the difference.
TEST(MemoryCompare, SignOfTheFirstDifferingByteAsUnsigned) {
  struct Case {
    const char* first;
    const char* second;
    size_t count;
    T_Qor_Int8 expected;
  };
  const Case cases[] = {
      {"abc", "abd", 3, -1},
      {"abc", "abd", 2, 0},
      {"\x80", "\x01", 1, 1},
      {"x", "y", 0, 0},
  };
  for (const Case& c : cases) {
    // 42 is not a possible answer, so a call that succeeds without storing a result is caught.
    T_Qor_Int8 result = 42;
    ASSERT_EQ(Qor_MemCompare(c.first, c.second, c.count, &result), e_Qor_Status_Success);
    EXPECT_EQ(result, c.expected) << c.first << " vs " << c.second << " over " << c.count;
  }
  T_Qor_Int8 result = 0;
  EXPECT_EQ(Qor_StatusCode(Qor_MemCompare("a", "a", 1, nullptr)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_MemCompare(nullptr, "a", 1, &result)), e_Qor_Status_NullPointer);
}

// Both the core allocator and operator new hand out zero-filled blocks, also
// when the heap gives back a block that was just freed dirty.
TEST(GlobalAllocator, GivesZeroFilledBlocksEvenWhenReusingDirtyMemory) {
  // Each round dirties a block, frees it and asks for the same size again, which makes reuse of
  // that memory likely; several rounds raise the chance further.
  for (int round = 0; round < 8; ++round) {
    void* pDirty = nullptr;
    ASSERT_EQ(Qor_Alloc(256, &pDirty), e_Qor_Status_Success);
    memset(pDirty, 0xAB, 256);
    Qor_Free(&pDirty);
    // The language promises no contents for this form of new, so the zeros checked below have to
    // come from the allocator itself.
    unsigned char* pFresh = new unsigned char[256];
    for (int i = 0; i < 256; ++i) ASSERT_EQ(pFresh[i], 0) << "byte " << i;
    // Dirties the block once more, so that the core allocation that follows may also be handed
    // used memory.
    memset(pFresh, 0xCD, 256);
    delete[] pFresh;
    unsigned char* pCore = nullptr;
    ASSERT_EQ(Qor_AllocT(256, &pCore), e_Qor_Status_Success);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(pCore[i], 0) << "core byte " << i;
    Qor_Free(&pCore);
  }
}

// The language requires a non-null result even for a size of zero, and different addresses while
// both blocks are alive.
TEST(GlobalAllocator, ZeroBytesGiveDistinctBlocks) {
  char* pFirst = new char[0];
  char* pSecond = new char[0];
  EXPECT_NE(pFirst, nullptr);
  EXPECT_NE(pFirst, pSecond);
  delete[] pFirst;
  delete[] pSecond;
}

TEST(GlobalAllocator, RefusalThrowsBadAllocAndNothrowFormAnswersNull) {
#ifdef __SANITIZE_THREAD__
  // With that replacement in place the checks below would not exercise the program's own
  // allocator.
  GTEST_SKIP() << MachineLimit("ThreadSanitizer puts its own operator new in place of the program's");
#endif
  // The operator functions themselves: an optimiser may drop a new
  // expression whose block is never used, and with it the refusal.
  EXPECT_THROW(static_cast<void>(::operator new[](g_hugeSize)), std::bad_alloc);
  // The nothrow form must turn the same refusal into null and let no exception out.
  EXPECT_EQ(::operator new[](g_hugeSize, std::nothrow), nullptr);
}

TEST(ThreadIds, EachThreadHasItsOwnAndNullAddressAnswers12) {
  T_Qor_UInt32 mine = 0, other = 0;
  ASSERT_EQ(Qor_GetCurrentThreadId(&mine), e_Qor_Status_Success);
  // The join comes before the checks, so the write to other is complete when it is read.
  std::thread([&] { Qor_GetCurrentThreadId(&other); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(mine, other);
  EXPECT_EQ(Qor_StatusCode(Qor_GetCurrentThreadId(nullptr)), e_Qor_Status_InvalidHandle);
}

// The parent asks for its id before the fork, so an id remembered from then would be wrong in the
// child. A child process has a single thread, whose id on Linux equals the process id; the child
// reports the outcome through its exit code.
TEST(ThreadIds, AForkedChildSeesItsOwnId) {
  T_Qor_UInt32 parent = 0;
  ASSERT_EQ(Qor_GetCurrentThreadId(&parent), e_Qor_Status_Success);
  EXPECT_EXIT(
      {
        T_Qor_UInt32 child = 0;
        Qor_GetCurrentThreadId(&child);
        exit(child == static_cast<T_Qor_UInt32>(getpid()) && child != parent ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(FatalExit, EndsTheProcessWithTheCallersCode) {
  // Runs in a child process, since the call does not return; both the exit code and the text
  // written to stderr beforehand are checked.
  EXPECT_EXIT(
      {
        fputs("pending record", stderr);
        Qor_Exit(18);
      },
      testing::ExitedWithCode(18), "pending record");
}

// ---- bounded text wrappers --------------------------------------------------

TEST(TextCopies, RefuseWhatDoesNotFitAndLeaveAValidText) {
  // Six bytes hold hello and its terminator exactly. The longer text needs eight, so it is refused
  // with null and the earlier text stays whole.
  char buffer[6] = "old";
  EXPECT_EQ(Qor_StrCpy(buffer, sizeof buffer, "hello"), buffer);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(Qor_StrCpy(buffer, sizeof buffer, "toolong"), nullptr);
  EXPECT_STREQ(buffer, "hello");

  char joined[8] = "ab";
  // 2 + 5 letters and the terminator fill all 8 bytes, so even one further letter is refused.
  EXPECT_EQ(Qor_StrCat(joined, sizeof joined, "cdefg"), joined);
  EXPECT_STREQ(joined, "abcdefg");
  EXPECT_EQ(Qor_StrCat(joined, sizeof joined, "h"), nullptr);
  EXPECT_STREQ(joined, "abcdefg");

  char partial[8] = "ab";
  // The last argument limits how many characters are taken: two of cdefgh give abcd. A limit of 0
  // appends nothing and still counts as success.
  EXPECT_EQ(Qor_StrNCat(partial, sizeof partial, "cdefgh", 2), partial);
  EXPECT_STREQ(partial, "abcd");
  EXPECT_EQ(Qor_StrNCat(partial, sizeof partial, "xyz", 0), partial);
  EXPECT_EQ(Qor_StrCpy(nullptr, 4, "a"), nullptr);
  EXPECT_EQ(Qor_StrCat(partial, sizeof partial, nullptr), nullptr);
}

TEST(RandomNumbers, ASeedDoesNotMakeTheSequenceRepeatable) {
  auto draw = [] {
    // Both draws use the same seed; with a repeatable generator the two lists would be equal.
    Qor_SRand(1);
    std::vector<int> values;
    for (int i = 0; i < 4; ++i) values.push_back(Qor_Rand());
    return values;
  };
  std::vector<int> first = draw();
  for (int value : first) {
    EXPECT_GE(value, 0);
    EXPECT_LE(value, RAND_MAX);
  }
  EXPECT_NE(first, draw());
}

TEST(TextCopies, SprintfRefusesOverflowInsteadOfCutting) {
  char buffer[8];
  EXPECT_EQ(Qor_Sprintf(buffer, sizeof buffer, "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(buffer, "12-ab");
  // Eight characters need nine bytes with the terminator. Unlike the refused copies, this one
  // empties the buffer instead of keeping the earlier text.
  EXPECT_EQ(Qor_Sprintf(buffer, sizeof buffer, "%s", "12345678"), -1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(Qor_Sprintf(buffer, 0, "x"), -1);
}

TEST(TextCompares, NullArgumentsGiveTheNeutralResult) {
  EXPECT_EQ(Qor_StrCmp("a", "b"), -1);
  EXPECT_EQ(Qor_StrCmp("b", "a"), 1);
  EXPECT_EQ(Qor_StrCmp("\x80", "a"), 1);  // bytes compare unsigned
  EXPECT_EQ(Qor_StrCmp(nullptr, "a"), 0);
  EXPECT_EQ(Qor_StrLen(nullptr), 0u);
  EXPECT_EQ(Qor_StrICmp("SIP", "sip"), 0);
  EXPECT_EQ(Qor_StrChr(nullptr, 'a'), nullptr);
  // 0x3D | 0x100 is 0x13D; dropping the upper bits gives the equals sign back.
  EXPECT_STREQ(Qor_StrChr("a=b", '=' | 0x100), "=b");  // low 8 bits of the character
  EXPECT_EQ(Qor_AtoI(nullptr), 0);
}

// 0x0137 and 0x0141 have the low bytes of 7 and A. Cutting them to one byte would wrongly class
// them as a digit and a letter.
TEST(CharacterClasses, UnitsBeyondOneByteAreInNoClass) {
  EXPECT_TRUE(Qor_IsDigit('7'));
  EXPECT_FALSE(Qor_IsDigit(0x0100 + '7'));
  EXPECT_FALSE(Qor_IsAlpha(0x0141));
  EXPECT_TRUE(Qor_IsXDigit('F'));
  EXPECT_EQ(Qor_IsAscii(0x7F), 1);
  EXPECT_EQ(Qor_IsAscii(0x80), 0);
}

}  // namespace
