// Debug print and the print components of the stack kit.
#include <gtest/gtest.h>

#include <string>

#include "captured_log_test.h"
#include "core_text.h"
#include "qor_print.h"

namespace {

// Checks what the print calls send to two places, the debugger output, captured here from stderr,
// and the log, captured as records. The small helper returns the text of a record, which starts
// behind the 20-byte head and one length byte. Stderr capture is started before the print and
// ended by fetching the text. The component tests share one process-wide table, so ids handed out
// earlier in a run affect later registrations.
std::string Text(const Record& r) { return std::string(r.begin() + 21, r.end()); }

using DebugPrintTest = CapturedLogTest;

TEST_F(DebugPrintTest, FormatsToTheDebuggerAndATextRecordCutAt254) {
  std::string longText(300, 'z');
  testing::internal::CaptureStderr();
  EXPECT_EQ(Qor_DebugPrint(3, 146, 12, 5, "%d-%s", 42, "ok"), e_Qor_Status_Success);
  EXPECT_EQ(Qor_DebugPrint(3, 146, 12, 5, "%s", longText.c_str()), e_Qor_Status_Success);
  std::string output = testing::internal::GetCapturedStderr();
  // The 300 letters are cut to 254 on both outputs, and the line break is added after the cut.
  EXPECT_EQ(output, "42-ok\n" + longText.substr(0, 254) + "\n");
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(Text(traces[0]), "42-ok");
  EXPECT_EQ(Le16(traces[0], 2), 146);
  EXPECT_EQ(Le16(traces[0], 4), 12);
  EXPECT_EQ(Le16(traces[0], 6), 5);
  EXPECT_EQ(Text(traces[1]), longText.substr(0, 254));
}

TEST_F(DebugPrintTest, TaggedPrintJoinsTheTags) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Qor_DebugPrintTagged(2, "SIP", "TXN", "state %d", 3), e_Qor_Status_Success);
  // One call writes two debugger lines, with a colon and with a dot behind the tags, but only the
  // colon form becomes a log record.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SIP.TXN:state 3\nSIP.TXN.state 3\n");
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(Text(traces[0]), "SIP.TXN:state 3");
  EXPECT_EQ(Le16(traces[0], 2), e_Qor_Module_Print);
}

TEST_F(DebugPrintTest, FormatStringTraceUsesTheStringsText) {
  CoreText value("abc");
  testing::internal::CaptureStderr();
  // The string handle is passed where the format has %s; the call puts the string's text there.
  EXPECT_EQ(Qor_TraceFormatString(2, 143, 9, 4, "value=<%s>", value), e_Qor_Status_Success);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "value=<abc>\n");
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(Text(traces[0]), "value=<abc>");
}

TEST_F(DebugPrintTest, SecretsAreMaskedOnTheDebuggerOutputToo) {
  testing::internal::CaptureStderr();
  Qor_DebugPrint(2, 146, 1, 1, "Proxy-Authorization: Digest response=\"%s\"", "0123abcd");
  // Everything behind the header name is replaced, including the scheme, so neither output shows
  // the response value.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Proxy-Authorization: ***\n");
  EXPECT_EQ(Text(Traces()[0]), "Proxy-Authorization: ***");
}

TEST(PlatformQuery, AlwaysAnswersZero) {
  T_Qor_UInt32 value = 99;
  EXPECT_EQ(Qor_PlatformZeroQuery(nullptr, 1, 2, &value), e_Qor_Status_Success);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(Qor_PlatformZeroQuery(nullptr, 1, 2, nullptr), e_Qor_Status_Success);
}

// The component table is process-wide and entries are never unregistered,
// so the whole life of the table is one test.
using PrintComponentTest = CapturedLogTest;

TEST_F(PrintComponentTest, ComponentsPrintUpToTheirCappedLevelUntilTheTableIsFull) {
  // Starts at 0xAA so that the 0 for success must really have been stored.
  T_Qor_UInt8 sip = 0, rtp = 0, result = 0xAA;
  Qor_LogRegisterComponent("SipUA", 0, 6, &sip, &result);  // disabled still prints
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sip, 1);
  // Level -1 lies below every print level, so this component stays silent until it is updated
  // further down.
  Qor_LogRegisterComponent("Rtp", 1, -1, &rtp, &result);
  EXPECT_EQ(rtp, 2);

  Qor_LogPrintFunction(sip, 5, "IFX_SIP_SendRequest", "never %d", 1);  // level capped at 4
  // The first eight characters, IFX_SIP_, are dropped from the function name. A name shorter than
  // that, such as the one in the last print, leaves empty brackets.
  Qor_LogPrintFunction(sip, 4, "IFX_SIP_SendRequest", "sent %d", 7);
  Qor_LogPrint(sip, 1, 23, "plain text");
  Qor_LogPrint(sip, 1, 47, "Proxy", "10.0.0.1", 5060);
  Qor_LogPrint(sip, 1, 150, "no such row");
  Qor_LogPrintFunction(rtp, 0, "IFX_RTP_Open", "negative level prints nothing");
  Qor_LogPrintFunction(0, 0, "IFX_SIP_X", "id 0 prints nothing");
  Qor_LogPrintFunction(sip, 1, "short", "%s", "name shorter than the prefix");
  auto traces = Traces();
  // Of the eight calls, four print: the one at level 4, the plain text, the address row and the
  // short name. Level 5, the missing row, the silent component and id 0 give no record.
  ASSERT_EQ(traces.size(), 4u);
  EXPECT_EQ(Text(traces[0]), "[SipUA] <SendRequest> sent 7");
  EXPECT_EQ(traces[0][1], 4);
  EXPECT_EQ(Le16(traces[0], 2), e_Qor_Module_PrintComponents);
  EXPECT_EQ(Le16(traces[0], 4), 840);
  // The two print calls differ in this field as well: 7 for the function form, 8 for the other.
  EXPECT_EQ(Le16(traces[0], 6), 7);
  EXPECT_EQ(Text(traces[1]), "[SipUA] plain text");
  EXPECT_EQ(Le16(traces[1], 4), 874);
  EXPECT_EQ(Le16(traces[1], 6), 8);
  EXPECT_EQ(Text(traces[2]), "[SipUA] Proxy Addr: 10.0.0.1 Port: 5060");
  EXPECT_EQ(Text(traces[3]), "[SipUA] <> name shorter than the prefix");

  // An update needs both the id and the name the component was registered with; it raises the
  // level from -1 to 3, which lets the print below through.
  EXPECT_EQ(Qor_LogUpdateComponent("Rtp", rtp, 1, 3), 0);
  EXPECT_EQ(Qor_LogUpdateComponent("SipUA", rtp, 1, 3), e_Qor_PrintFailed);  // name mismatch
  EXPECT_EQ(Qor_LogUpdateComponent("Rtp", 0, 1, 3), 0);                      // id 0: nothing
  EXPECT_EQ(Qor_LogUpdateComponent("Rtp", 3, 1, 3), e_Qor_PrintFailed);      // not in use
  Sink().records.clear();
  Qor_LogPrintFunction(rtp, 3, "IFX_RTP_Open", "now %s", "printing");
  ASSERT_EQ(Traces().size(), 1u);
  EXPECT_EQ(Text(Traces()[0]), "[Rtp] <Open> now printing");

  // Ids 1 and 2 are taken, so the fillers get 3 up to the size of the table, in order.
  for (int i = 3; i <= e_Qor_PrintComponents; ++i) {
    T_Qor_UInt8 id = 0;
    Qor_LogRegisterComponent("Filler", 1, 1, &id, &result);
    EXPECT_EQ(id, i);
  }
  T_Qor_UInt8 id = 77;
  Qor_LogRegisterComponent("Late", 1, 1, &id, &result);
  EXPECT_EQ(result, e_Qor_PrintFailed);
  // A refused registration reports failure through the result and leaves the caller's id as it
  // was.
  EXPECT_EQ(id, 77);
}

TEST_F(PrintComponentTest, DumpIsALevelThreeRecordTaggedInTheFunctionField) {
  Qor_LogDump(5, 3, "abc");
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0][0], 8);
  EXPECT_EQ(traces[0][1], 3);
  EXPECT_EQ(Le16(traces[0], 4), 894);
  // The first argument of the dump call, 5, ends up in the 16-bit field at byte 6.
  EXPECT_EQ(Le16(traces[0], 6), 5);
  T_Qor_PrintTable hTable = nullptr;
  EXPECT_EQ(Qor_PrintTableGetInstance(&hTable), e_Qor_Status_Success);
  EXPECT_NE(hTable, nullptr);
  // Takes the address of the handle and sets it to null, so it cannot be used by mistake
  // afterwards.
  EXPECT_EQ(Qor_PrintTableRelease(&hTable), e_Qor_Status_Success);
  EXPECT_EQ(hTable, nullptr);
}

}  // namespace
