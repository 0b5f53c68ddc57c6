// The trace file decoder: the record layouts it reads, damaged input, and
// the ilgdump program on a file written by several threads at once.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ilg_decoder.h"
#include "qor_log.h"
#include "qor_string.h"
#include "qor_trace.h"
#include "temp_dir.h"
#include "test_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An error record: module 163, line 2617, function 47, status 18, time
// 4294967301 ms (high half 1, low half 5), thread 0x01020304.
const Bytes kErrorRecord = {0x01, 0x00, 0xA3, 0x00, 0x39, 0x0A, 0x2F, 0x00, 0x01, 0x00, 0x00,
                            0x00, 0x05, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x12, 0x00};

// Joins the parts in order, so a case can be written as a common header followed by its own
// payload.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Header(uint8_t kind) {
  return {kind, 6, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0};
}

TEST(IlgDecoder, ReadsEveryRecordKindAsTheLogWritesIt) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string line;  // the formatted line after the time
  };
  // Numbers are little-endian and signed when printed: in the sub-kind 10 case FE FF FF FF is -2,
  // then the lengths 1 and 2 split "xyz" into "x" and "yz". The version text is 0x11, or 17, bytes
  // long.
  const Case cases[] = {
      {"version",
       Concat({{0x20, 0x11},
               Bytes{'I', 'M', 'S', '_', 'W', 'I', 'N', '3', '2', '.', '0', '.', '6', '.', '3', '.',
                     '9'}}),
       "VERSION \"IMS_WIN32.0.6.3.9\""},
      {"error", kErrorRecord, "T16909060 L0 M163 @2617 F47 ERROR 18 (Null Pointer)"},
      {"text", Concat({Header(2), {5, 'C', 'A', 'T', 'C', 'H'}}), "T9 L6 M1 @2 F3 TEXT \"CATCH\""},
      {"text with line ends", Concat({Header(2), {3, 'a', '\r', '\n'}}),
       "T9 L6 M1 @2 F3 TEXT \"a\\x0D\\x0A\""},
      {"message, no payload", Concat({Header(4), {1, 7, 0}}), "T9 L6 M1 @2 F3 MSG 7/1"},
      {"message, value and two texts",
       Concat({Header(4), {10, 7, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 2, 'x', 'y', 'z'}}),
       "T9 L6 M1 @2 F3 MSG 7/10 -2 \"x\" \"yz\""},
      {"message, two values and a text",
       Concat({Header(4), {9, 7, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 'q'}}),
       "T9 L6 M1 @2 F3 MSG 7/9 1 2 \"q\""},
      {"dump", Concat({Header(8), {2, 0, 0, 0, 0xAB, 0x00}}), "T9 L6 M1 @2 F3 DUMP 2: AB 00"},
  };
  for (const Case& c : cases) {
    IlgRecord record;
    size_t used = 0;
    // Stops the test on failure, because IlgFormat would index texts that a refused record may
    // lack.
    ASSERT_EQ(IlgDecode(c.bytes.data(), c.bytes.size(), &record, &used), IlgResult::Record)
        << c.name;
    // The length must cover the whole input, as a caller adds it to its position to find the next
    // record.
    EXPECT_EQ(used, c.bytes.size()) << c.name;
    std::string line = IlgFormat(record);
    // Only the tail is compared, which leaves the date and time out of the expected lines.
    EXPECT_EQ(line.substr(line.size() - c.line.size()), c.line) << c.name;
  }
  IlgRecord error;
  size_t used = 0;
  // Halves 1 and 5 make 1 * 4294967296 + 5; taken the other way round they would give 21474836481.
  IlgDecode(kErrorRecord.data(), kErrorRecord.size(), &error, &used);
  EXPECT_EQ(error.time, 4294967301u);  // high half first
}

TEST(IlgDecoder, CutOrUnknownRecordsAreRefusedWithoutReadingPastTheEnd) {
  // Three records of 22, 32 and 27 bytes. The message has a value and two texts, so the cuts also
  // fall within its numbers, between its lengths and inside its texts.
  const Bytes stream = Concat({kErrorRecord,
                               Header(4),
                               {10, 7, 0, 1, 0, 0, 0, 2, 1, 'a', 'b', 'c'},
                               Header(8),
                               {3, 0, 0, 0, 1, 2, 3}});
  // Every cut inside a record is reported as truncated, never as a record.
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    Bytes prefix(stream.begin(), stream.begin() + cut);  // exact size: ASan sees over-reads
    size_t at = 0, used = 0;
    IlgRecord record;
    IlgResult result = IlgResult::Record;
    // Walks the prefix as ilgdump does. With a cut at 30 the error record is read, at stops at 22
    // and the 8 bytes left are too few for a message header.
    while (at < prefix.size() && (result = IlgDecode(prefix.data() + at, prefix.size() - at,
                                                     &record, &used)) == IlgResult::Record) {
      at += used;
    }
    // The ends of whole records: nothing, the first record, and the first two. Here the loop runs
    // out of bytes instead of meeting a refusal, so result stays Record and is not checked.
    bool onBoundary = cut == 0 || cut == 22 || cut == 22 + 32;
    EXPECT_EQ(at == prefix.size(), onBoundary) << cut;
    if (!onBoundary) {
      EXPECT_EQ(result, IlgResult::Truncated) << cut;
    }
  }
  IlgRecord record;
  size_t used = 0;
  // Kinds are matched as whole values, so 3 is unknown although it is the sum of the error and
  // text kinds.
  const Bytes unknownKind = {0x03, 0, 0};
  EXPECT_EQ(IlgDecode(unknownKind.data(), unknownKind.size(), &record, &used),
            IlgResult::UnknownKind);
  // 11 is one past the last sub-kind. The header and message number are complete, so the answer
  // must be UnknownKind and not Truncated.
  const Bytes unknownSubKind = Concat({Header(4), {11, 7, 0}});
  EXPECT_EQ(IlgDecode(unknownSubKind.data(), unknownSubKind.size(), &record, &used),
            IlgResult::UnknownKind);
}

struct ProgramRun {
  int exitCode = -1;
  std::vector<std::string> lines;
  std::string summary;
};

// Runs the program through the shell, with its two output streams sent to files in dir. Each run
// overwrites them, so they are read back before returning.
ProgramRun RunIlgdump(const TempDir& dir, const std::string& file) {
  std::string out = dir.File("out.txt"), err = dir.File("err.txt");
  std::string command =
      std::string(ILGDUMP_PROGRAM) + " '" + file + "' > '" + out + "' 2> '" + err + "'";
  ProgramRun run;
  int status = std::system(command.c_str());
  // system() returns a wait status, not the exit code; -1 marks a run that did not exit normally.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream lines(out);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  std::getline(std::ifstream(err), run.summary);
  return run;
}

// Each thread reports a numbered series of every record kind; the log's lock
// must keep records whole, so the file decodes to its last byte.
void ReportSeries(int thread, int count) {
  // The line end inside the text would split a printed record in two if it were not escaped, and
  // the line count would then be wrong.
  std::string text = "thread " + std::to_string(thread) + "\r\nwith a line end";
  uint8_t bytes[37] = {};
  for (int i = 0; i < count; ++i) {
    // Goes into the function field, where the test reads it back as F0, F1 and so on.
    T_Qor_UInt16 number = static_cast<T_Qor_UInt16>(i);
    // Five calls in turn, so 300 records hold 60 of each. Their lengths differ, which makes a
    // record broken into by another thread likely to upset the decoding after it.
    switch (i % 5) {
      case 0: Qor_ErrorReport(e_Qor_Module_Socket, 10, number, e_Qor_Status_Timeout); break;
      case 1: Qor_TraceText(3, e_Qor_Module_Socket, 11, number, text.c_str()); break;
      case 2:
        Qor_TraceMessageValue2Ascii(3, e_Qor_Module_Socket, 12, number, 1, thread, "a",
                                    text.c_str());
        break;
      case 3: Qor_TraceDump(3, e_Qor_Module_Socket, 13, number, sizeof bytes, bytes); break;
      default:
        Qor_TraceMessage4Values(3, e_Qor_Module_Socket, 14, number, 2, thread, i, -i, 0);
        break;
    }
  }
}

TEST(Ilgdump, FileWrittenByManyThreadsDecodesToItsEndInEachThreadsOrder) {
  TempDir dir;
  T_Qor_Log* phSlot = nullptr;
  // ReportSeries passes no log to its calls, so its records reach the file only through the log
  // set up in this slot. The sink must be in place before the threads start.
  Qor_LogClaimGlobalSlot(&phSlot);
  ASSERT_EQ(Qor_LogCreate(phSlot), e_Qor_Status_Success);
  Qor_LogReset(*phSlot);
  T_Qor_HString hPath = nullptr;
  Qor_StringCreateFromUtf8(dir.File("imslogs.ilg").c_str(), &hPath);
  T_Qor_LogSink hSink = nullptr;
  ASSERT_EQ(Qor_LogCreateFileSink(hPath, &hSink), e_Qor_Status_Success);
  Qor_StringDestroy(&hPath);
  ASSERT_EQ(Qor_LogAddSink(*phSlot, hSink), e_Qor_Status_Success);

  constexpr int kThreads = 6, kRecords = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(ReportSeries, t, kRecords);
  // Waits for all the threads before the log is destroyed, so none is still reporting to it.
  for (std::thread& thread : threads) thread.join();
  Qor_LogDestroy(phSlot);

  ProgramRun run = RunIlgdump(dir, dir.File("imslogs.ilg"));
  EXPECT_EQ(run.exitCode, 0) << run.summary;
  EXPECT_NE(run.summary.find(" 0 bytes left over"), std::string::npos) << run.summary;
  // The version line plus 6 * 300 records, 1801 lines. Stops on failure because the first line is
  // indexed next.
  ASSERT_EQ(run.lines.size(), 1u + kThreads * kRecords);
  EXPECT_EQ(run.lines[0], "VERSION \"IMS_WIN32.0.6.3.9\"");
  // Records of one thread keep their order: their function numbers count up.
  std::map<std::string, int> next;
  // Starts after the version line, which has no thread. The map gives 0 for a thread seen for the
  // first time, so each series must begin at F0 and rise by one, however the threads are
  // interleaved.
  for (size_t i = 1; i < run.lines.size(); ++i) {
    std::istringstream fields(run.lines[i]);
    std::string date, time, thread, level, module, line, function;
    // The time is printed with a space after the date, so it takes two fields.
    fields >> date >> time >> thread >> level >> module >> line >> function;
    EXPECT_EQ(function, "F" + std::to_string(next[thread]++)) << run.lines[i];
  }
  EXPECT_EQ(next.size(), static_cast<size_t>(kThreads));

  // A file cut in the middle of a record is reported, not half-printed.
  Record whole = ReadAll(dir.File("imslogs.ilg"));
  // Three bytes are fewer than any record's header, so only the last record is damaged. The
  // temporary stream closes at the end of the statement, before the program opens the file.
  std::ofstream(dir.File("cut.ilg"), std::ios::binary)
      .write(reinterpret_cast<const char*>(whole.data()),
             static_cast<std::streamsize>(whole.size() - 3));
  ProgramRun cut = RunIlgdump(dir, dir.File("cut.ilg"));
  EXPECT_EQ(cut.exitCode, 1);
  // The version line and the 1799 whole records are still printed: 1801 lines less the cut one.
  EXPECT_EQ(cut.lines.size(), static_cast<size_t>(kThreads * kRecords));
}

}  // namespace
