// Error and trace records: their exact bytes, the level test, texts and the
// behaviour without a log.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "captured_log_test.h"
#include "core_text.h"
#include "qor_datetime.h"
#include "qor_memory.h"
#include "qor_trace.h"

namespace {

// Joins the two 32-bit halves of the clock reading into one 64-bit millisecond count, the same
// form the first test rebuilds from a record, so the two compare directly.
uint64_t NowMs() {
  T_Qor_UInt32 high = 0, low = 0;
  Qor_DatetimeGetCurrentMilliseconds(&high, &low);
  // The cast must come before the shift, because shifting a 32-bit value by 32 bits is undefined.
  return static_cast<uint64_t>(high) << 32 | low;
}

// Skips the fixed 20-byte header. The record must hold at least 20 bytes, otherwise the range
// starts past its end.
Record Payload(const Record& r) { return Record(r.begin() + 20, r.end()); }

// Reads a text stored as one length byte at lengthAt with its characters right behind it. It does
// not fit records with two texts, where both length bytes come before the first character.
std::string TextAt(const Record& r, size_t lengthAt) {
  return std::string(r.begin() + lengthAt + 1, r.begin() + lengthAt + 1 + r[lengthAt]);
}

using TraceRecordTest = CapturedLogTest;

TEST_F(TraceRecordTest, ErrorRecordCarriesHeaderTimeThreadAndStatusCodeOnly) {
  // The two clock readings bracket the call, so the time in the record can be checked as a range
  // without knowing the exact moment.
  uint64_t before = NowMs();
  // The secondary value (high half) of the status never reaches the file.
  ASSERT_EQ(Qor_ErrorReport(163, 2617, 47, Qor_StatusMake(e_Qor_Status_NullPointer, 7)),
            e_Qor_Status_Success);
  uint64_t after = NowMs();
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 1u);
  const Record& r = traces[0];
  // 20 header bytes plus a 16-bit status code.
  ASSERT_EQ(r.size(), 22u);
  // Record kind 1, level 0, then three 16-bit numbers, low byte first: 0xA3 is 163, 0x0A39 is 2617
  // and 0x2F is 47.
  EXPECT_EQ(Record(r.begin(), r.begin() + 8),
            (Record{0x01, 0x00, 0xA3, 0x00, 0x39, 0x0A, 0x2F, 0x00}));
  // Time: the high 32 bits first, each half little-endian.
  uint64_t time = static_cast<uint64_t>(Le32(r, 8)) << 32 | Le32(r, 12);
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
  // The report was written by this same thread, so the id asked for here must match the one in the
  // header.
  T_Qor_UInt32 threadId = 0;
  Qor_GetCurrentThreadId(&threadId);
  EXPECT_EQ(Le32(r, 16), threadId);
  // The status was built with the secondary value 7. Only its 16-bit code appears, and no further
  // bytes follow.
  EXPECT_EQ(Payload(r), (Record{0x12, 0x00}));
}

TEST_F(TraceRecordTest, FailureExitWritesErrorThenCatchUnderTheSameNumbers) {
  // The macro hands back the status it was given, so it can stand in a return statement, and
  // writes its two records on the way.
  EXPECT_EQ(QOR_FAIL(e_Qor_Module_Socket, 33, e_Qor_Status_Timeout), e_Qor_Status_Timeout);
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0][0], 1);
  EXPECT_EQ(traces[0][1], 0);
  EXPECT_EQ(traces[1].size(), 26u);  // "CATCH": 21 + 5
  // The catch record has kind 2 and level 6, while the error before it has kind 1 and level 0. A
  // log level below 6 would therefore keep the error and drop the catch.
  EXPECT_EQ(traces[1][0], 2);
  EXPECT_EQ(traces[1][1], 6);
  EXPECT_EQ(TextAt(traces[1], 20), "CATCH");
  for (const Record& r : traces) {
    EXPECT_EQ(Le16(r, 2), e_Qor_Module_Socket);
    EXPECT_EQ(Le16(r, 6), 33);
    // The test passes only the module and 33, so it has no fixed value for the number at offset 4
    // and compares it with the first record instead.
    EXPECT_EQ(Le16(r, 4), Le16(traces[0], 4));
  }
}

TEST_F(TraceRecordTest, EveryMessageKindHasItsPayloadLayout) {
  struct Case {
    const char* name;
    // The call is stored, not made, so that it runs inside the loop after the sink has been
    // emptied.
    std::function<T_Qor_Status()> write;
    Record payload;  // from offset 20: sub-kind, number, values, lengths, texts
  };
  // Numbers are 16-bit and values 32-bit, both low byte first: 0x0102 becomes 02 01, and -2
  // becomes FE FF FF FF. With two texts, both lengths come first: "ab" and "cde" give 2, 3 and
  // then the five characters without a separator.
  const Case cases[] = {
      {"none", [] { return Qor_TraceMessage(3, 140, 1, 2, 0x0102); }, {1, 0x02, 0x01}},
      {"one value",
       [] { return Qor_TraceMessageValue(3, 140, 1, 2, 9, -2); },
       {2, 9, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"two values",
       [] { return Qor_TraceMessage2Values(3, 140, 1, 2, 9, 1, 0x01020304); },
       {3, 9, 0, 1, 0, 0, 0, 4, 3, 2, 1}},
      {"three values",
       [] { return Qor_TraceMessage3Values(3, 140, 1, 2, 9, 1, 2, 3); },
       {4, 9, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}},
      {"four values",
       [] { return Qor_TraceMessage4Values(3, 140, 1, 2, 9, 1, 2, 3, 4); },
       {5, 9, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}},
      {"one text",
       [] { return Qor_TraceMessageAscii(3, 140, 1, 2, 9, "ab"); },
       {6, 9, 0, 2, 'a', 'b'}},
      {"two texts",
       [] { return Qor_TraceMessage2Ascii(3, 140, 1, 2, 9, "ab", "cde"); },
       {7, 9, 0, 2, 3, 'a', 'b', 'c', 'd', 'e'}},
      {"null first text is empty",
       [] { return Qor_TraceMessage2Ascii(3, 140, 1, 2, 9, nullptr, "c"); },
       {7, 9, 0, 0, 1, 'c'}},
      {"value and text",
       [] { return Qor_TraceMessageValueAscii(3, 140, 1, 2, 9, 5, "x"); },
       {8, 9, 0, 5, 0, 0, 0, 1, 'x'}},
      {"null text with a value",
       [] { return Qor_TraceMessageValueAscii(3, 140, 1, 2, 9, 5, nullptr); },
       {8, 9, 0, 5, 0, 0, 0, 0}},
      {"two values and text",
       [] { return Qor_TraceMessage2ValuesAscii(3, 140, 1, 2, 9, 5, 6, "x"); },
       {9, 9, 0, 5, 0, 0, 0, 6, 0, 0, 0, 1, 'x'}},
      {"value and two texts",
       [] { return Qor_TraceMessageValue2Ascii(3, 140, 1, 2, 9, 5, "x", "yz"); },
       {10, 9, 0, 5, 0, 0, 0, 1, 2, 'x', 'y', 'z'}},
  };
  for (const Case& c : cases) {
    // Without this the records of earlier cases would still be there, and the check for exactly
    // one record would fail from the second case on.
    Sink().records.clear();
    ASSERT_EQ(c.write(), e_Qor_Status_Success) << c.name;
    auto traces = Traces();
    ASSERT_EQ(traces.size(), 1u) << c.name;
    // Kind 4 is shared by all message forms. The sub-kind at offset 20 tells a reader which layout
    // follows.
    EXPECT_EQ(traces[0][0], 4) << c.name;
    EXPECT_EQ(Payload(traces[0]), c.payload) << c.name;
  }
}

TEST_F(TraceRecordTest, CoreStringFormsWriteTheirAsciiText) {
  CoreText hello("hello");
  CoreText accented("caf\xC3\xA9");
  ASSERT_EQ(Qor_TraceMessageString(3, 140, 1, 2, 9, hello), e_Qor_Status_Success);
  ASSERT_EQ(Qor_TraceMessage2Strings(3, 140, 1, 2, 9, hello, accented), e_Qor_Status_Success);
  ASSERT_EQ(Qor_TraceMessageValueString(3, 140, 1, 2, 9, 7, hello), e_Qor_Status_Success);
  ASSERT_EQ(Qor_TraceMessage2ValuesString(3, 140, 1, 2, 9, 7, 8, hello), e_Qor_Status_Success);
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 4u);
  // The string forms use the same sub-kinds as the ASCII forms, 6 to 9, so a reader of the log
  // needs no separate layout for them.
  EXPECT_EQ(traces[0][20], 6);
  // The length byte sits at 23: 20 header bytes, one for the sub-kind and two for the number.
  EXPECT_EQ(TextAt(traces[0], 23), "hello");
  EXPECT_EQ(traces[1][20], 7);
  // Two length bytes at 23 and 24 put the first character at 25, and the second text follows the
  // first directly.
  EXPECT_EQ(std::string(traces[1].begin() + 25, traces[1].end()), "hellocaf ");  // 8-bit text
  EXPECT_EQ(traces[2][20], 8);
  // One 32-bit value before the length moves it from 23 to 27. The second value in the last record
  // moves it on to 31.
  EXPECT_EQ(TextAt(traces[2], 27), "hello");
  EXPECT_EQ(traces[3][20], 9);
  EXPECT_EQ(TextAt(traces[3], 31), "hello");
}

// A text length is a single byte, so 255 is the largest it can state, and the text has to be cut
// to match.
TEST_F(TraceRecordTest, TextsLongerThan255BytesAreCut) {
  std::string longText(300, 'x');
  ASSERT_EQ(Qor_TraceText(2, 130, 1, 1, longText.c_str()), e_Qor_Status_Success);
  ASSERT_EQ(Qor_TraceMessage2Ascii(2, 130, 1, 1, 5, longText.c_str(), "end"), e_Qor_Status_Success);
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].size(), 21u + 255u);
  EXPECT_EQ(traces[0][20], 255);
  // 25 bytes come before the texts: the header, the sub-kind, the number and two lengths. Only the
  // long text is cut, so the short one still arrives whole behind it.
  EXPECT_EQ(traces[1].size(), 25u + 255u + 3u);
  EXPECT_EQ(traces[1][23], 255);
  EXPECT_EQ(std::string(traces[1].end() - 3, traces[1].end()), "end");
}

TEST_F(TraceRecordTest, DumpRecordCarriesLengthAndBytes) {
  // The zeros at the start and in the last place show that the given size decides what is written,
  // not a terminating NUL.
  const uint8_t bytes[] = {0, 1, 2, 0xFF, 0};
  ASSERT_EQ(Qor_TraceDump(3, 140, 894, 4, sizeof bytes, bytes), e_Qor_Status_Success);
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0][0], 8);
  // The length is a 32-bit field, unlike the one-byte length of a text, so a dump is not bound to
  // 255 bytes.
  EXPECT_EQ(Payload(traces[0]), (Record{5, 0, 0, 0, 0, 1, 2, 0xFF, 0}));
}

TEST_F(TraceRecordTest, NullTextsAreRefusedOrSkippedAsTheFormSays) {
  // A lone null text writes no message at all.
  EXPECT_EQ(Qor_TraceMessageAscii(3, 140, 1, 2, 9, nullptr), e_Qor_Status_Success);
  EXPECT_TRUE(Traces().empty());
  // A null text record is a failure of the reporting operation itself.
  EXPECT_EQ(Qor_TraceText(3, 140, 1, 2, nullptr), e_Qor_Status_NullPointer);
  auto traces = Traces();
  // The refusal leaves the same pair as a failure exit: an error record, then "CATCH".
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0][0], 1);
  // The records name the trace module itself, not the 140 the caller passed, because the failure
  // lies in the reporting call.
  EXPECT_EQ(Le16(traces[0], 2), e_Qor_Module_Trace);
  EXPECT_EQ(Le16(traces[0], 6), 11);
  EXPECT_EQ(Le16(traces[0], 20), e_Qor_Status_NullPointer);
  EXPECT_EQ(TextAt(traces[1], 20), "CATCH");
}

TEST_F(TraceRecordTest, RecordsAboveTheLogLevelAreNotWritten) {
  // A record is written when its level is at or below the log level: at 4, the level-5 message and
  // dump are dropped and the level-4 message stays. A dropped record still answers success.
  ASSERT_EQ(Qor_LogSetLevel(Log(), 4), e_Qor_Status_Success);
  EXPECT_EQ(Qor_TraceMessage(5, 140, 1, 1, 1), e_Qor_Status_Success);
  EXPECT_EQ(Qor_TraceMessage(4, 140, 1, 1, 2), e_Qor_Status_Success);
  EXPECT_EQ(Qor_TraceDump(5, 140, 1, 1, 1, "x"), e_Qor_Status_Success);
  ASSERT_EQ(Qor_LogSetLevel(Log(), 6), e_Qor_Status_Success);
  EXPECT_EQ(Qor_TraceMessage(7, 140, 1, 1, 3), e_Qor_Status_Success);
  EXPECT_EQ(Qor_TraceText(255, 140, 1, 1, "never"), e_Qor_Status_Success);
  // At level 0 only level-0 records pass. The cleanup report is dropped here and the plain error
  // report is not.
  ASSERT_EQ(Qor_LogSetLevel(Log(), 0), e_Qor_Status_Success);
  EXPECT_EQ(Qor_ErrorReportCleanup(140, 1, 1, e_Qor_Status_UnknownFailure), e_Qor_Status_Success);
  EXPECT_EQ(Qor_ErrorReport(140, 1, 1, e_Qor_Status_UnknownFailure), e_Qor_Status_Success);
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(Le16(traces[0], 21), 2);  // the level-4 message
  EXPECT_EQ(traces[1][0], 1);         // the level-0 error record
  EXPECT_EQ(traces[1][1], 0);
}

// Plain TEST leaves out the capturing fixture that the other tests run on.
TEST(TraceWithoutLog, EveryOperationAnswers11AndWritesNothing) {
  CoreText text("t");
  // One operation captures text by reference, so text must be declared before this array and
  // outlive it.
  const std::function<T_Qor_Status()> operations[] = {
      [] { return Qor_ErrorReport(1, 1, 1, e_Qor_Status_UnknownFailure); },
      [] { return Qor_ErrorReportCleanup(1, 1, 1, e_Qor_Status_UnknownFailure); },
      [] { return Qor_TraceText(0, 1, 1, 1, "x"); },
      [] { return Qor_TraceMessage(0, 1, 1, 1, 1); },
      [] { return Qor_TraceMessage4Values(0, 1, 1, 1, 1, 1, 2, 3, 4); },
      [] { return Qor_TraceMessage2Ascii(0, 1, 1, 1, 1, "a", "b"); },
      [&] { return Qor_TraceMessageString(0, 1, 1, 1, 1, text); },
      [] { return Qor_TraceDump(0, 1, 1, 1, 1, "x"); },
  };
  for (const auto& operation : operations) EXPECT_EQ(operation(), e_Qor_Status_UnknownFailure);
}

TEST_F(TraceRecordTest, CredentialHeaderValuesNeverReachTheTrace) {
  const char message[] =
      "REGISTER sip:ims.example SIP/2.0\r\n"
      "Authorization: Digest username=\"alice\", response=\"6629fae49393a053\"\r\n"
      "proxy-authorization:Digest nonce=\"n\", response=\"r\"\r\n"
      "Via: SIP/2.0/UDP 10.0.0.1\r\n";
  ASSERT_EQ(Qor_TraceMessageAscii(3, 146, 1, 1, 1, message), e_Qor_Status_Success);
  // Subtracting one keeps the terminating NUL of the literal out of the dump.
  ASSERT_EQ(Qor_TraceDump(3, 146, 1, 1, sizeof message - 1, message), e_Qor_Status_Success);
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 2u);
  // The header names match in either letter case. The blank after the colon and the line end stay,
  // and only the value becomes three stars, whatever its length.
  EXPECT_EQ(TextAt(traces[0], 23),
            "REGISTER sip:ims.example SIP/2.0\r\n"
            "Authorization: ***\r\n"
            "proxy-authorization:***\r\n"
            "Via: SIP/2.0/UDP 10.0.0.1\r\n");
  // A dump keeps its length: the value bytes become '*' one for one.
  EXPECT_EQ(Le32(traces[1], 20), sizeof message - 1);
  // The bytes start at 24, after the 32-bit length. The two hidden values are 52 and 30 characters
  // long, which gives the star counts.
  EXPECT_EQ(std::string(traces[1].begin() + 24, traces[1].end()),
            "REGISTER sip:ims.example SIP/2.0\r\n"
            "Authorization: " +
                std::string(52, '*') +
                "\r\n"
                "proxy-authorization:" +
                std::string(30, '*') +
                "\r\n"
                "Via: SIP/2.0/UDP 10.0.0.1\r\n");
}

TEST_F(TraceRecordTest, CredentialValuesAreMaskedWhateverTheSpacingAndFolding) {
  struct Case {
    const char* input;
    const char* masked;  // as a text record carries it
    const char* dumped;  // as a dump carries it, same length as the input
  };
  // A line end followed by a blank or tab continues the value. A text record folds it all into one
  // "***", while a dump keeps the line end and stars the rest, including the leading blanks: 9 and
  // then 7 stars. A longer name that merely contains the header name, or a name without a colon,
  // is left alone.
  const Case cases[] = {
      {"Authorization : Digest x\r\nTo: b\r\n", "Authorization : ***\r\nTo: b\r\n",
       "Authorization : ********\r\nTo: b\r\n"},
      {"AUTHORIZATION\t:\tDigest x\r\n", "AUTHORIZATION\t:\t***\r\n",
       "AUTHORIZATION\t:\t********\r\n"},
      {"Proxy-Authorization:  Digest a,\r\n  b=\"c\"\r\nVia: v\r\n",
       "Proxy-Authorization:  ***\r\nVia: v\r\n",
       "Proxy-Authorization:  *********\r\n*******\r\nVia: v\r\n"},
      {"Authorization:\r\n\tDigest secret\nTo: t", "Authorization:***\nTo: t",
       "Authorization:\r\n**************\nTo: t"},
      {"Authorization: ab", "Authorization: ***", "Authorization: **"},
      {"X-Authorization-Info: kept\r\n", "X-Authorization-Info: kept\r\n",
       "X-Authorization-Info: kept\r\n"},
      {"Authorization", "Authorization", "Authorization"},
  };
  size_t dumps = 0;
  for (const Case& c : cases) {
    std::string input(c.input);
    // Redacting can lengthen a text: the value "ab" becomes "***". The buffer therefore has to be
    // larger than the input.
    std::string out(input.size() * 3 + 1, '\0');
    // The return value is the number of characters written, and resizing to it cuts off the unused
    // rest of the buffer.
    out.resize(Qor_TraceRedactSecrets(input.data(), input.size(), out.data(), out.size()));
    EXPECT_EQ(out, c.masked) << input;
    std::string dumped = std::string(c.dumped);
    // Checks the table itself, so a miscounted row of stars is reported as a fixture mistake.
    EXPECT_EQ(dumped.size(), input.size()) << "fixture: " << c.dumped;
    ASSERT_EQ(Qor_TraceDump(3, 146, 1, 1, static_cast<T_Qor_UInt32>(input.size()), input.data()),
              e_Qor_Status_Success);
    auto traces = Traces();
    // The sink is not cleared between cases, so the count grows by one each time and the newest
    // dump is the last record.
    ASSERT_EQ(traces.size(), ++dumps);
    EXPECT_EQ(std::string(traces.back().begin() + 24, traces.back().end()), dumped) << input;
  }
}

}  // namespace
