// The log object: the trace file's bytes, sinks, levels, nested reports and
// the log's lifetime.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "captured_log_test.h"
#include "core_text.h"
#include "qor_file.h"
#include "qor_log.h"
#include "qor_trace.h"
#include "temp_dir.h"

namespace {

// Drives one process-wide log through a slot that is claimed, given a log, usually reset and then
// given a sink, after which the tests report through free functions that take no log handle. What
// comes out is read back as raw records, either from a file on disk or from a capturing sink in
// memory. Attaching a sink writes a version record first, so the expected sizes and counts start
// from it. Sinks that live on a test's stack must be released before they go out of scope, which
// is why tests end with a reset or a destroy.
const std::string kVersionBytes = std::string("\x20\x11") + "IMS_WIN32.0.6.3.9";
// The second byte, 0x11, is 17, the length of the text behind it, so the record is 2 + 17 = 19
// bytes, the offset at which the first report starts in a file.
const Record kVersionRecord(kVersionBytes.begin(), kVersionBytes.end());

// Everything but the time (bytes 8..15) and the thread id (16..19).
Record WithoutTimeAndThread(Record r) {
  // The record must hold at least 20 bytes; zeroing the varying ones in place keeps every other
  // offset valid for the comparison.
  std::fill(r.begin() + 8, r.begin() + 20, 0);
  return r;
}

class TraceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Qor_LogClaimGlobalSlot(&m_phSlot);
    ASSERT_EQ(Qor_LogCreate(m_phSlot), e_Qor_Status_Success);
    // A reset leaves the new log without sinks and at level 6, so the file sink added below is the
    // only one and a level-6 text still gets through.
    ASSERT_EQ(Qor_LogReset(*m_phSlot), e_Qor_Status_Success);
    CoreText path(m_dir.File("imslogs.ilg").c_str());
    T_Qor_LogSink hSink = nullptr;
    ASSERT_EQ(Qor_LogCreateFileSink(path, &hSink), e_Qor_Status_Success);
    ASSERT_EQ(Qor_LogAddSink(*m_phSlot, hSink), e_Qor_Status_Success);
  }
  // Tests that destroy the log themselves are fine here, because destroying an empty slot
  // succeeds.
  void TearDown() override { Qor_LogDestroy(m_phSlot); }
  Record OnDisk() const { return ReadAll(m_dir.File("imslogs.ilg")); }

  TempDir m_dir;
  T_Qor_Log* m_phSlot = nullptr;
};

TEST_F(TraceFileTest, FileHoldsTheVersionRecordThenTheRecordsBackToBack) {
  ASSERT_EQ(Qor_ErrorReport(163, 2617, 47, e_Qor_Status_NullPointer), e_Qor_Status_Success);
  ASSERT_EQ(Qor_TraceText(6, 163, 2617, 47, "CATCH"), e_Qor_Status_Success);
  Qor_LogDestroy(m_phSlot);
  Record file = OnDisk();
  // An error record is a 20-byte head plus a 2-byte status, 22 in all; the text record is the
  // head, one length byte and the 5 letters of CATCH, 26 in all.
  ASSERT_EQ(file.size(), 19u + 22u + 26u);
  EXPECT_EQ(Record(file.begin(), file.begin() + 19), kVersionRecord);
  // Numbers are stored low byte first: 163 is A3 00, 2617 is 39 0A and 47 is 2F 00. The level is
  // 0, and the closing 12 00 is status 18, the null pointer.
  EXPECT_EQ(WithoutTimeAndThread(Record(file.begin() + 19, file.begin() + 41)),
            (Record{0x01, 0x00, 0xA3, 0x00, 0x39, 0x0A, 0x2F, 0x00, 0, 0,    0,
                    0,    0,    0,    0,    0,    0,    0,    0,    0, 0x12, 0x00}));
  EXPECT_EQ(WithoutTimeAndThread(Record(file.begin() + 41, file.end())),
            (Record{0x02, 0x06, 0xA3, 0x00, 0x39, 0x0A, 0x2F, 0x00, 0,   0,   0,   0,   0,
                    0,    0,    0,    0,    0,    0,    0,    5,    'C', 'A', 'T', 'C', 'H'}));
}

TEST_F(TraceFileTest, ErrorRecordsReachTheDiskBeforeTheLogCloses) {
  ASSERT_EQ(QOR_FAIL(163, 47, e_Qor_Status_NullPointer), e_Qor_Status_NullPointer);
  // The level-0 record is on disk while the log still holds the file; a
  // crash now would keep it.
  Record file = OnDisk();
  // Reads the file without destroying the log first, since closing it would hide a missing flush.
  ASSERT_GE(file.size(), 19u + 22u);
  EXPECT_EQ(file[19], 0x01);
}

TEST_F(TraceFileTest, OnlyItsOwnerMayReadTheFile) {
  struct stat info {};
  ASSERT_EQ(stat(m_dir.File("imslogs.ilg").c_str(), &info), 0);
  // The mask strips the file type bits, leaving only the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TraceFileTest, OpeningTheLogAgainEmptiesTheFile) {
  ASSERT_EQ(Qor_TraceText(1, 1, 1, 1, "old"), e_Qor_Status_Success);
  Qor_LogDestroy(m_phSlot);
  // Runs the whole fixture setup a second time on the same path, so the sink meets a file that
  // already holds the old text.
  SetUp();
  Qor_LogDestroy(m_phSlot);
  EXPECT_EQ(OnDisk(), kVersionRecord);
}

TEST(SystemLog, OpensImslogsInTheProgramDirectoryAtLevelFour) {
  ASSERT_EQ(Qor_LogOpen(), e_Qor_Status_Success);
  // A report above the level still answers success; only the file size below shows that it was not
  // written.
  EXPECT_EQ(Qor_TraceMessage(5, 1, 1, 1, 1), e_Qor_Status_Success);
  EXPECT_EQ(Qor_TraceMessage(4, 1, 1, 1, 2), e_Qor_Status_Success);
  ASSERT_EQ(Qor_LogClose(), e_Qor_Status_Success);
  T_Qor_HString hDirectory = nullptr;
  ASSERT_EQ(Qor_FileGetModuleDirectory(&hDirectory), e_Qor_Status_Success);
  // The name is appended without a separator, so the directory text has to end in one.
  Record file = ReadAll(Utf8Of(hDirectory) + "imslogs.ilg");
  Qor_StringDestroy(&hDirectory);
  // Only the level-4 message is there: a 20-byte head, one more byte and the 16-bit message number
  // make 23.
  ASSERT_EQ(file.size(), 19u + 23u);
  EXPECT_EQ(Record(file.begin(), file.begin() + 19), kVersionRecord);
  EXPECT_EQ(file[19 + 1], 4);
  EXPECT_EQ(Qor_TraceMessage(0, 1, 1, 1, 3), e_Qor_Status_UnknownFailure);
}

using LogSinkTest = CapturedLogTest;

TEST_F(LogSinkTest, EachAttachmentWritesTheVersionRecordToEverySink) {
  CaptureSink second;
  ASSERT_EQ(Qor_LogAddSink(Log(), second.Make()), e_Qor_Status_Success);
  // The first record came when the fixture attached its own sink, the second when this one joined.
  ASSERT_EQ(Sink().records.size(), 2u);
  EXPECT_EQ(Sink().records[1], kVersionRecord);
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_EQ(second.records[0], kVersionRecord);
  Qor_LogReset(Log());  // releases the sinks while they still exist
}

TEST_F(LogSinkTest, AFourthSinkIsRefusedAndChangesNothing) {
  CaptureSink second, third, fourth;
  ASSERT_EQ(Qor_LogAddSink(Log(), second.Make()), e_Qor_Status_Success);
  ASSERT_EQ(Qor_LogAddSink(Log(), third.Make()), e_Qor_Status_Success);
  // The handle is kept because a refused sink is not taken over by the log, so the test has to
  // destroy it itself.
  T_Qor_LogSink hFourth = fourth.Make();
  EXPECT_EQ(Qor_LogAddSink(Log(), hFourth), e_Qor_Status_OutOfBounds);
  EXPECT_TRUE(fourth.records.empty());
  Qor_LogDestroySink(&hFourth);
  EXPECT_EQ(Qor_LogAddSink(Log(), nullptr), e_Qor_Status_InvalidHandle);
  // Three sinks are attached at indexes 0 to 2, so 3 is the first index out of range. Index 0,
  // removed next, is the fixture's sink.
  EXPECT_EQ(Qor_LogRemoveSink(Log(), 3), e_Qor_Status_OutOfBounds);
  ASSERT_EQ(Qor_LogRemoveSink(Log(), 0), e_Qor_Status_Success);
  EXPECT_TRUE(Sink().released);
  second.records.clear();
  third.records.clear();
  Qor_TraceMessage(1, 1, 1, 1, 1);
  EXPECT_EQ(second.Traces().size(), 1u);
  EXPECT_EQ(third.Traces().size(), 1u);
  Qor_LogReset(Log());  // releases the sinks while they still exist
}

TEST_F(LogSinkTest, AFailingSinkIsDroppedWithoutStoppingTheOthers) {
  CaptureSink failing;
  ASSERT_EQ(Qor_LogAddSink(Log(), failing.Make()), e_Qor_Status_Success);
  // Set only after attaching, so that the version record is still accepted and the failure falls
  // on an ordinary report.
  failing.fail = true;
  EXPECT_EQ(Qor_TraceMessage(1, 1, 1, 1, 1), e_Qor_Status_Success);
  EXPECT_TRUE(failing.released);
  EXPECT_EQ(Qor_TraceMessage(1, 1, 1, 1, 2), e_Qor_Status_Success);
  // The failing sink's own error report came while the log was writing: dropped.
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 2u);
  // Both messages arrived, and the number at byte 21 shows that the second one followed the first
  // with nothing in between.
  EXPECT_EQ(Le16(traces[1], 21), 2);
}

TEST_F(LogSinkTest, LevelOutsideZeroToSixIsRefusedAndResetRestoresSix) {
  ASSERT_EQ(Qor_LogSetLevel(Log(), 2), e_Qor_Status_Success);
  for (T_Qor_Int8 level : {-1, 7, 100}) {
    EXPECT_EQ(Qor_LogSetLevel(Log(), level), e_Qor_Status_IllegalArgument);
  }
  T_Qor_Int8 level = -1;
  Qor_LogGetLevel(Log(), &level);
  // The three refused levels must have left the earlier 2 in place.
  EXPECT_EQ(level, 2);
  ASSERT_EQ(Qor_LogReset(Log()), e_Qor_Status_Success);
  Qor_LogGetLevel(Log(), &level);
  EXPECT_EQ(level, 6);
  EXPECT_TRUE(Sink().released);
  EXPECT_EQ(Qor_TraceMessage(6, 1, 1, 1, 1), e_Qor_Status_Success);  // accepted, goes nowhere
}

TEST_F(LogSinkTest, LevelZeroRecordsAreFlushedOthersAreNot) {
  Qor_TraceMessage(1, 1, 1, 1, 1);
  EXPECT_EQ(Sink().flushes, 0);
  Qor_ErrorReport(1, 1, 1, e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Sink().flushes, 1);
}

// A sink that reports from inside its write (as a sink does about its own
// failure) and meanwhile lets another thread report.
struct ReentrantSink : CaptureSink {
  // Started inside the write and joined by the test; it must be joined before the sink is
  // destroyed.
  std::thread other;
  static T_Qor_Status Write(void* context, T_Qor_UInt32 length, const T_Qor_UInt8* record) {
    auto* self = static_cast<ReentrantSink*>(context);
    CaptureSink::Write(context, length, record);
    // Record one is the version and record two is the first report, so this branch runs once;
    // later records do not start it again.
    if (self->records.size() == 2) {
      // It cannot be joined here: the new thread waits for the write in progress to end, and that
      // write would be waiting for the thread.
      self->other = std::thread([] { Qor_TraceText(1, 1, 1, 1, "other thread"); });
      Qor_TraceText(1, 1, 1, 1, "same thread, nested");
    }
    return e_Qor_Status_Success;
  }
};

TEST(LogNesting, NestedReportIsDroppedWhileOtherThreadsWaitTheirTurn) {
  T_Qor_Log* phSlot = nullptr;
  Qor_LogClaimGlobalSlot(&phSlot);
  ASSERT_EQ(Qor_LogCreate(phSlot), e_Qor_Status_Success);
  Qor_LogReset(*phSlot);
  ReentrantSink sink;
  T_Qor_LogSink hSink = nullptr;
  Qor_LogCreateSink(ReentrantSink::Write, nullptr, &sink, nullptr, &hSink);
  ASSERT_EQ(Qor_LogAddSink(*phSlot, hSink), e_Qor_Status_Success);
  ASSERT_EQ(Qor_TraceText(1, 1, 1, 1, "first"), e_Qor_Status_Success);
  // Joining first guarantees that the other thread's record is complete before the list is read.
  sink.other.join();
  auto traces = sink.Traces();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(std::string(traces[0].begin() + 21, traces[0].end()), "first");
  EXPECT_EQ(std::string(traces[1].begin() + 21, traces[1].end()), "other thread");
  // The sink is a local variable, so the log has to let go of it before the test returns.
  Qor_LogDestroy(phSlot);
}

TEST(LogLifetime, AfterDestroyReportsAnswer11AndTheSinkIsReleased) {
  T_Qor_Log* phSlot = nullptr;
  ASSERT_EQ(Qor_LogClaimGlobalSlot(&phSlot), e_Qor_Status_Success);
  EXPECT_EQ(Qor_LogClaimGlobalSlot(&phSlot), e_Qor_Status_UnknownFailure);  // already claimed
  // The refused second claim left phSlot usable, so the log is still created through it.
  ASSERT_EQ(Qor_LogCreate(phSlot), e_Qor_Status_Success);
  CaptureSink sink;
  ASSERT_EQ(Qor_LogAddSink(*phSlot, sink.Make()), e_Qor_Status_Success);
  T_Qor_Log hFound = nullptr;
  EXPECT_EQ(Qor_LogGetInstance(&hFound), e_Qor_Status_Success);
  EXPECT_EQ(hFound, *phSlot);
  ASSERT_EQ(Qor_LogDestroy(phSlot), e_Qor_Status_Success);
  EXPECT_EQ(*phSlot, nullptr);
  EXPECT_TRUE(sink.released);
  EXPECT_EQ(Qor_LogGetInstance(&hFound), e_Qor_Status_UnknownFailure);
  // The handle found earlier is overwritten with null, so a caller is not left with a stale one.
  EXPECT_EQ(hFound, nullptr);
  EXPECT_EQ(Qor_ErrorReport(1, 1, 1, e_Qor_Status_UnknownFailure), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Qor_LogDestroy(phSlot), e_Qor_Status_Success);  // nothing left to destroy
}

}  // namespace
