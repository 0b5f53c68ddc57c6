// What the core string writes into the trace log: an error record and
// "CATCH" for a failure, "CATCH" alone for a missing handle, and the trace
// of a large reserved capacity.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core_text.h"
#include "qor_log.h"

namespace {

// One captured record: its kind, level, module and function number (the
// fixed head of every record), and the message number and first value of a
// message record.
struct Seen {
  T_Qor_UInt8 kind;
  T_Qor_UInt8 level;
  T_Qor_UInt16 module;
  T_Qor_UInt16 function;
  T_Qor_UInt16 message;
  T_Qor_Int32 value;
  // All fields take part, so comparing two vectors of records checks content, number and order at
  // once.
  bool operator==(const Seen& o) const {
    return kind == o.kind && level == o.level && module == o.module && function == o.function &&
           message == o.message && value == o.value;
  }
};

// GoogleTest finds this function by its name and argument type, and uses it to print records when
// an expectation fails.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{kind " << int(s.kind) << ", level " << int(s.level) << ", module " << s.module
      << ", function " << s.function << ", message " << s.message << ", value " << s.value << "}";
}

constexpr T_Qor_UInt8 kError = 1, kText = 2, kMessage = 4;
constexpr T_Qor_UInt16 kStringModule = 128;

T_Qor_UInt16 U16(const T_Qor_UInt8* p) { return static_cast<T_Qor_UInt16>(p[0] | p[1] << 8); }

class StringReports : public testing::Test {
 protected:
  // The slot must be claimed and the log created before a sink can join. Level 6 is needed because
  // the "CATCH" texts are written at that level.
  void SetUp() override {
    ASSERT_EQ(Qor_LogClaimGlobalSlot(&slot_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_LogCreate(slot_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_LogSetLevel(*slot_, 6), e_Qor_Status_Success);
    T_Qor_LogSink sink = nullptr;
    ASSERT_EQ(Qor_LogCreateSink(&Capture, nullptr, this, nullptr, &sink), e_Qor_Status_Success);
    ASSERT_EQ(Qor_LogAddSink(*slot_, sink), e_Qor_Status_Success);
    Take();  // whatever the log writes when a sink joins
  }
  void TearDown() override {
    T_Qor_Log log = *slot_;
    Qor_LogDestroy(&log);
  }

  // The sink calls a plain function, so the fixture travels as the context pointer. Records
  // shorter than the 20 bytes of the fixed head are skipped but still answered with success.
  static T_Qor_Status Capture(void* context, T_Qor_UInt32 length, const T_Qor_UInt8* r) {
    auto* self = static_cast<StringReports*>(context);
    if (length < 20) return e_Qor_Status_Success;
    Seen seen{r[0], r[1], U16(r + 2), U16(r + 6), 0, 0};
    // The value ends at byte 26, hence the minimum of 27. Its top byte is widened to unsigned
    // first, because shifting a large byte by 24 would overflow a signed int.
    if (r[0] == kMessage && length >= 27) {
      seen.message = U16(r + 21);
      seen.value =
          static_cast<T_Qor_Int32>(r[23] | r[24] << 8 | r[25] << 16 | T_Qor_UInt32{r[26]} << 24);
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->seen_.push_back(seen);
    return e_Qor_Status_Success;
  }

  // Taking also empties the list, so each expectation sees only the records written since the
  // previous call.
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Seen> taken;
    taken.swap(seen_);
    return taken;
  }

  // The error record at level 0 comes first and the text at level 6 second. Message and value stay
  // 0, since only message records fill them.
  static std::vector<Seen> FailureOf(T_Qor_UInt16 function) {
    return {{kError, 0, kStringModule, function, 0, 0}, {kText, 6, kStringModule, function, 0, 0}};
  }
  static std::vector<Seen> CatchOf(T_Qor_UInt16 function) {
    return {{kText, 6, kStringModule, function, 0, 0}};
  }

 private:
  T_Qor_Log* slot_ = nullptr;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST_F(StringReports, FailuresWriteErrorRecordAndCatchUnderTheOperationsNumber) {
  CoreText s("abc");
  T_Qor_Char16 c = 0;
  T_Qor_UInt32 at = 0;
  EXPECT_EQ(Qor_StringGetCharAt(s, 3, &c), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Take(), FailureOf(54));
  EXPECT_EQ(Qor_StringAssign(s, s), e_Qor_Status_InvalidParameter);
  EXPECT_EQ(Take(), FailureOf(49));
  EXPECT_EQ(Qor_StringCountChar(s, 'a', 3, &at), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Take(), FailureOf(92));
  EXPECT_EQ(Qor_StringCreateNullString(nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Take(), FailureOf(34));
}

TEST_F(StringReports, MissingHandlesAndFindsPastTheEndWriteOnlyCatch) {
  CoreText s("abc");
  T_Qor_UInt32 length = 0;
  T_Qor_UInt32 at = 0;
  EXPECT_EQ(Qor_StringGetLength(nullptr, &length), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Take(), CatchOf(51));
  // A find starting at the length writes only the text record, although counting from the same
  // position, in the test above, also writes an error record for the same status.
  EXPECT_EQ(Qor_StringFindChar(s, 'a', 3, &at), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Take(), CatchOf(83));
}

TEST_F(StringReports, SuccessfulAndNotANumberAnswersWriteNothing) {
  CoreText s("abc");
  T_Qor_Int32 value = 0;
  // This answer is not a success, yet it leaves no trace: text that is not a number is treated as
  // an ordinary outcome.
  EXPECT_EQ(Qor_StringParseInteger("abc", &value), e_Qor_Status_NotANumber);
  EXPECT_EQ(Qor_StringAppendAscii(s, "def"), e_Qor_Status_Success);
  EXPECT_TRUE(Take().empty());
}

TEST_F(StringReports, OnlyCapacitiesAbove1000AreTraced) {
  CoreText small;
  ASSERT_EQ(Qor_StringCreateWithCapacity(1000, &small.h), e_Qor_Status_Success);
  EXPECT_TRUE(Take().empty());
  CoreText large;
  ASSERT_EQ(Qor_StringCreateWithCapacity(2000, &large.h), e_Qor_Status_Success);
  // The message record carries the requested capacity as its first value. The limit itself, 1000,
  // stays silent above.
  EXPECT_EQ(Take(), (std::vector<Seen>{{kMessage, 2, kStringModule, 35, 131, 2000}}));
}

}  // namespace
