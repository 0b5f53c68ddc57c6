// Header codec edges: received header layouts, number limits, refused
// values, headers kept by name and the forms the core never builds.
#include <gtest/gtest.h>

#include <string>

#include "sip_message_test_support.h"

namespace {

// The line break at the end lets a case's own header text follow directly. Where a plain literal
// follows instead of a std::string, this pointer must be wrapped in a std::string first, because
// two char pointers cannot be added.
const char* kHead = "Call-ID: 1@x\n";

// Every occurrence of a header read by core id from a received request.
std::string Read(const std::string& headers, T_Qor_Int32 eHeader, T_Qor_UInt8 occurrence = 0) {
  // Text the kit cannot parse ends the read here, before a core message exists, so a refusal on
  // the wire can be told apart from a header the core fails to deliver.
  Wire wire(WireText("OPTIONS sip:b@x SIP/2.0", kHead + headers));
  if (!wire.Ok()) return "<wire refused>";
  T_Qor_HSipMessage m = nullptr;
  Qor_SipMessageCreateFromStack(TestAdapter(), wire, &m);
  T_Qor_HString h = nullptr;
  // One call reads one occurrence, counted from 0.
  T_Qor_Status status = Qor_SipMessageGetHeaderValue(m, occurrence, eHeader, &h);
  Qor_SipMessageDestroy(&m);
  // A failed read returns its status number in angle brackets, so a test can expect "<30>" where
  // it would otherwise expect the header text.
  return status == e_Qor_Status_Success ? TakeUtf8(h) : "<" + std::to_string(status) + ">";
}

std::string ReadByName(const std::string& headers, const char* pName) {
  Wire wire(WireText("OPTIONS sip:b@x SIP/2.0", kHead + headers));
  T_Qor_HSipMessage m = nullptr;
  Qor_SipMessageCreateFromStack(TestAdapter(), wire, &m);
  T_Qor_UInt16* pIt = nullptr;
  T_Qor_HString h = nullptr;
  std::string out;
  // Mode 0 looks for the first header of that name and sets up the iterator, and mode 1 steps on
  // from it. The loop ends at the first status other than success, so a name with no readable
  // value leaves the result empty.
  for (T_Qor_Int32 mode = 0;
       Qor_SipMessageGetHeaderByName(m, CoreText(pName), mode, &pIt, &h) == e_Qor_Status_Success;
       mode = 1) {
    out += "[" + TakeUtf8(h) + "]";
  }
  // Running out of headers does not release the iterator, so it is freed here however the loop
  // ended.
  Qor_SipMessageFreeHeaderIterator(&pIt);
  Qor_SipMessageDestroy(&m);
  return out;
}

TEST(SipHeaderDecode, ReceivedHeadersTakeTheirStatedLayout) {
  // Expected texts are rebuilt from the decoded fields, not copied from the wire, so they may
  // differ from the input. A Via without a port reads back with ":0", a bare Route address gains
  // angle brackets with its lr parameter outside them, and Accept-Language loses its q value.
  struct Case {
    const char* pHeaders;
    // The name asked for need not be spelled as on the wire: "c" finds Content-Type, "f" finds
    // From, and "x-custom" finds both X-Custom lines.
    const char* pName;
    // Spacing is part of the check. Content-Type gets a blank after its semicolon, while the same
    // parameter under Accept does not.
    const char* pExpected;
  } cases[] = {
      {"Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1", "Via",
       "[SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1]"},
      {"v: SIP/2.0/TCP host.example;branch=z9hG4bK2;rport", "Via",
       "[SIP/2.0/TCP host.example:0;branch=z9hG4bK2;rport]"},
      {"Content-Type: application/sdp", "c", "[application/sdp]"},
      {"Accept: text/plain;charset=utf-8", "Accept", "[text/plain;charset=utf-8]"},
      {"Accept: */*, text/*", "Accept", "[*/*][text/*]"},
      {"CSeq: 0 OPTIONS", "CSeq", "[0 OPTIONS]"},
      {"Content-Type: text/plain;charset=utf-8", "Content-Type", "[text/plain; charset=utf-8]"},
      {"From: \"Al Bo\" <sip:al@x>;tag=77", "f", "[\"Al Bo\"<sip:al@x>;tag=77]"},
      {"Route: sip:p1@x;lr", "Route", "[<sip:p1@x>;lr]"},
      {"Date: Sat, 13 Nov 2010 23:29:00 GMT", "Date", "[Sat, 13 Nov 2010 23:29:00 GMT]"},
      {"Accept-Encoding: gzip;q=0.5", "Accept-Encoding", "[gzip;q=0.5]"},
      {"Accept-Language: en;q=0.5", "Accept-Language", "[en]"},
      {"Max-Forwards: 70", "Max-Forwards", "[70]"},
      {"Retry-After: 120 (lunch);duration=60", "Retry-After", "[120(lunch);duration=60]"},
      {"Allow: INVITE, ACK", "Allow", "[INVITE][ACK]"},
      {"Warning: 399 example.com \"Busy, sorry\"", "Warning", "[399 example.com \"Busy, sorry\"]"},
      {"Diversion: <sip:d@x>;reason=busy", "Diversion", "[<sip:d@x>;reason=busy]"},
      {"X-Custom: one\nX-Custom: two", "x-custom", "[one][two]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadByName(c.pHeaders, c.pName), c.pExpected) << c.pHeaders;
}

// Values a peer sends are read as they were meant, or not at all (a message
// with a number no field holds never reaches the core).
TEST(SipHeaderDecode, ValuesAreReadAsMeantOrNotAtAll) {
  // An empty expected text means that the message was accepted but the header gave no value. A
  // Date in EST or with a +0500 offset ends that way, while the same time in GMT is read.
  struct Case {
    const char* pHeaders;
    const char* pName;
    const char* pExpected;
  } cases[] = {
      {"Date: Sat, 13 Nov 2010 16:00:00 EST", "Date", ""},
      {"Date: Sat, 13 Nov 2010 16:00:00 +0500", "Date", ""},
      {"Date: Sat, 13 Nov 2010 16:00:00 GMT", "Date", "[Sat, 13 Nov 2010 16:00:00 GMT]"},
      {"Max-Forwards: 300", "Max-Forwards", "[300]"},
      {"CSeq: 4294967295 OPTIONS", "CSeq", "[4294967295 OPTIONS]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadByName(c.pHeaders, c.pName), c.pExpected) << c.pHeaders;
  // 4294967296 is one more than an unsigned 32-bit field can hold, and 4294967295 in the table
  // above is the largest value that fits. The id passed to Read plays no part here, because Read
  // returns before using it.
  for (const char* pRefused :
       {"CSeq: 4294967296 OPTIONS", "Expires: 4294967296", "Max-Forwards: x"}) {
    EXPECT_EQ(Read(pRefused, e_Qor_SipHeader_Expires), "<wire refused>") << pRefused;
  }
}

TEST(SipHeaderDecode, OccurrencesBeyondWhatTheKitHoldsAreAbsent) {
  EXPECT_EQ(Read("Expires: 60", e_Qor_SipHeader_Expires), "60");
  // The message holds one Expires header at occurrence 0, so occurrence 1 is already past the end
  // and gives status 30.
  EXPECT_EQ(Read("Expires: 60", e_Qor_SipHeader_Expires, 1), "<30>");
  // Occurrences run across repeated header lines, so index 1 is the value of the second Require
  // line.
  EXPECT_EQ(Read("Require: 100rel\nRequire: precondition", e_Qor_SipHeader_Require, 1),
            "precondition");
  EXPECT_EQ(Read("Subject: x", 25),
            "<30>");  // an id without a row reaches the generic row: no name, no header
}

TEST(SipHeaderDecode, AcceptContactIsReadUnderItsFullNameFirstThenItsCompactForm) {
  EXPECT_EQ(Read("a: *;+g.3gpp.icsi-ref", e_Qor_SipHeader_AcceptContact), "*;+g.3gpp.icsi-ref");
  const std::string both = "Accept-Contact: x\na: y";
  // Once the full name is present, the compact line is not read: occurrence 0 is "x", and
  // occurrence 1 is refused instead of giving "y".
  EXPECT_EQ(Read(both, e_Qor_SipHeader_AcceptContact), "x");
  EXPECT_EQ(Read(both, e_Qor_SipHeader_AcceptContact, 1), "<30>");
  Wire wire(WireText("OPTIONS sip:b@x SIP/2.0", kHead + both +
                                                    "\nP-Asserted-Identity: <sip:a@x>\n"
                                                    "P-Asserted-Identity: <tel:+1>"));
  T_Qor_HSipMessage m = nullptr;
  ASSERT_EQ(Qor_SipMessageCreateFromStack(TestAdapter(), wire, &m), e_Qor_Status_Success);
  T_Qor_UInt8 count = 0;
  Qor_SipMessageHasHeader(m, e_Qor_SipHeader_AcceptContact, &count);
  // The count adds both spellings, one full and one compact, although the read by id above reaches
  // just one of them. A count from this call is therefore no proof that the last occurrence can be
  // read.
  EXPECT_EQ(count, 2);
  Qor_SipMessageHasHeader(m, e_Qor_SipHeader_PAssertedIdentity, &count);
  EXPECT_EQ(count, 2);
  Qor_SipMessageDestroy(&m);
}

TEST(SipHeaderDecode, FormsTheCoreNeverReadsLeaveTheValueAlone) {
  Wire wire(WireText("OPTIONS sip:b@x SIP/2.0", std::string(kHead) + "RSeq: 5\nRAck: 5 1 INVITE"));
  T_Qor_HSipMessage m = nullptr;
  ASSERT_EQ(Qor_SipMessageCreateFromStack(TestAdapter(), wire, &m), e_Qor_Status_Success);
  // RSeq and RAck are in the message and P-Charging-Vector is not, yet the three names must give
  // the same answer: success, a null value and no iterator. A caller has to test the handle as
  // well as the status.
  for (const char* pName : {"RSeq", "RAck", "P-Charging-Vector"}) {
    T_Qor_UInt16* pIt = nullptr;
    T_Qor_HString h = nullptr;
    EXPECT_EQ(Qor_SipMessageGetHeaderByName(m, CoreText(pName), 0, &pIt, &h), e_Qor_Status_Success)
        << pName;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(pIt, nullptr);
  }
  Qor_SipMessageDestroy(&m);
}

// One value encoded by name into an empty kit message: its status and wire lines.
std::string Encode(const char* pName, const char* pValue, T_Qor_Status* pStatus) {
  // The status is cut to its low 16 bits so that it can be compared with the plain status codes in
  // the table.
  Wire wire;
  *pStatus = Qor_SipMessageEncodeHeaderByName(CoreText(pName), CoreText(pValue), wire) & 0xFFFF;
  // Method and Request-URI are set after the header under test. They supply the start line that
  // the slicing below cuts off.
  IFX_SIP_MsgSetMethod(wire, "OPTIONS");
  IFX_SIP_MsgSetRequestUri(wire, "sip:b@x");
  std::string text = wire.Encode();
  // The header block starts after the first line break and ends before the empty line.
  size_t start = text.find("\r\n") + 2;
  std::string lines = text.substr(start, text.find("\r\n\r\n") - start);
  // The kit's own Content-Length line is removed together with the line break before it. In
  // "Max-Forwards: 70" plus that line, the match is at 18 and the cut at 16. A match at 0 has no
  // line break before it, so the cut starts there and leaves an empty text.
  size_t length = lines.find("Content-Length: 0");
  if (length != std::string::npos) lines.erase(length > 2 ? length - 2 : length);
  return lines;
}

TEST(SipHeaderEncode, NumbersAndFixedLayoutsAtTheirEdges) {
  // Numbers are handled differently per header: Max-Forwards above 255 is written as 255, Expires
  // stops at the first character after its digits, so "3600 and more" gives 3600, and a Via port
  // of 70000 is refused as too large for 16 bits.
  struct Case {
    const char* pName;
    const char* pValue;
    T_Qor_Status status;
    // The expected lines may be empty even on success: RAck and P-Charging-Vector report success
    // and write nothing. A Warning with a code alone keeps the two blanks that separate its
    // missing parts.
    const char* pLines;
  } cases[] = {
      {"Max-Forwards", "70", e_Qor_Status_Success, "Max-Forwards: 70"},
      {"Max-Forwards", "300", e_Qor_Status_Success, "Max-Forwards: 255"},
      {"Max-Forwards", "256", e_Qor_Status_Success, "Max-Forwards: 255"},
      {"Max-Forwards", "255", e_Qor_Status_Success, "Max-Forwards: 255"},
      {"Date", "Sat, 13 Nov 2010 16:00:00 EST", e_Qor_Status_UnknownFailure, ""},
      {"Date", "Sat, 13 Nov 2010 16:00:00 GMTX", e_Qor_Status_InvalidParameter, ""},
      {"Expires", "", e_Qor_Status_NotANumber, "Expires: 0"},
      {"Expires", "soon", e_Qor_Status_NotANumber, "Expires: 0"},
      {"Expires", "3600 and more", e_Qor_Status_Success, "Expires: 3600"},
      {"Expires", "+5", e_Qor_Status_InvalidParameter, ""},
      {"Expires", "99999999999", e_Qor_Status_MathError, ""},
      {"Via", "SIP/2.0/UDP 192.0.2.1", e_Qor_Status_NotANumber, "Via: SIP/2.0/UDP 192.0.2.1"},
      {"Via", "SIP/2.0/UDP 192.0.2.1:70000", e_Qor_Status_MathError, ""},
      {"Date", "Sat,13 Nov 2010 23:29:00 GMT", e_Qor_Status_UnknownFailure, ""},
      {"Date", "Sat, 13 Nov 2010 23:29", e_Qor_Status_UnknownFailure, ""},
      {"CSeq", "12", e_Qor_Status_UnknownFailure, ""},
      {"CSeq", "12   INVITE", e_Qor_Status_Success, "CSeq: 12 INVITE"},
      {"CSeq", "4294967295 INVITE", e_Qor_Status_Success, "CSeq: 4294967295 INVITE"},
      {"Authorization", "digest username=\"a\"", e_Qor_Status_UnknownFailure, ""},
      {"Retry-After", "(gone fishing)", e_Qor_Status_Success, "Retry-After: 0 (gone fishing)"},
      {"P-Answer-State", "Unconfirmed", e_Qor_Status_Success, "P-Answer-State: Unconfirmed"},
      {"RAck", "1 1 INVITE", e_Qor_Status_Success, ""},
      {"P-Charging-Vector", "icid-value=1", e_Qor_Status_Success, ""},
      {"Warning", "399", e_Qor_Status_Success, "Warning: 399  "},
  };
  for (const auto& c : cases) {
    T_Qor_Status status = 0;
    std::string lines = Encode(c.pName, c.pValue, &status);
    EXPECT_EQ(status, c.status) << c.pName << ": " << c.pValue;
    // The text is compared when the status matched and is at most 10. For a row with a higher
    // status, the expected lines are not looked at.
    if (status == c.status && status <= 10) {
      EXPECT_EQ(lines, c.pLines) << c.pName << ": " << c.pValue;
    }
  }
}

TEST(SipHeaderEncode, IdsAndArgumentsTheTableCannotServe) {
  Wire wire;
  EXPECT_EQ(Qor_SipMessageEncodeHeader(30, CoreText("x"), wire), e_Qor_Status_UnknownFailure);
  // The two null arguments give different codes: a missing value is an invalid handle, while a
  // missing kit message is an illegal argument.
  EXPECT_EQ(Qor_SipMessageEncodeHeader(e_Qor_SipHeader_Expires, nullptr, wire),
            e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_SipMessageEncodeHeader(e_Qor_SipHeader_Expires, CoreText("1"), nullptr),
            e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_SipMessageEncodeHeaderByName(nullptr, CoreText("1"), wire),
            e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_SipMessageEncodeHeader(e_Qor_SipHeader_PAnswerState, CoreText("Confirmed"), wire),
            e_Qor_Status_Success);
  x_IFX_SIP_Header hdr{};
  // The kit itself is asked for the header, so the encode is judged by what it left in the message
  // and not just by its status.
  ASSERT_EQ(IFX_SIP_GetHeaderByName(wire, "P-Answer-State", 1, &hdr), 0);
}

}  // namespace
