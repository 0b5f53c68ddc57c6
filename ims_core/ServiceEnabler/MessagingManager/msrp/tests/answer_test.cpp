// What a received request is answered with, and the response that says it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "msrp_test_util.h"
#include "qor_msrp.h"
#include "qor_msrp_private.h"

namespace {

// Checks which status code a received request gets, the response and REPORT written back for it,
// how the first line of a response is read, and which content types are accepted. Requests are
// composed as text, parsed by ReadChunk and handed to the function under test, and what comes out
// is compared as bytes through Written. Paths, strings, transfers and records come from create or
// build calls, and the tests release them through the address of the pointer. Several results are
// preset to a value the right answer differs from, so a call that leaves its result untouched is
// noticed.
const std::string kOurs = "msrp://10.0.0.1:2855/ours;tcp";
const std::string kPeer = "msrp://10.0.0.2:7000/peer;tcp";

// The defaults make an acceptable request, so a case changes just the argument whose rule it
// breaks. The body is fixed to the two bytes "hi", which is why the default range is 1-2/2; an
// empty range leaves the Byte-Range line out altogether. The end line repeats the id t1 of the
// first line, followed by the flag.
std::string Request(const std::string& to, const std::string& from, const std::string& method = "SEND",
                    const std::string& type = "text/plain", char flag = '$', const std::string& range = "1-2/2",
                    const std::string& extra = "") {
  return "MSRP t1 " + method + "\r\nTo-Path: " + to + "\r\nFrom-Path: " + from + "\r\nMessage-ID: m1\r\n" +
         (range.empty() ? "" : "Byte-Range: " + range + "\r\n") + extra + "Content-Type: " + type +
         "\r\n\r\nhi\r\n-------t1" + flag + "\r\n";
}

// Takes bare URLs, separated by spaces if there are several, and adds the header name and line end
// that the parser is fed with. The caller owns the path and must destroy it.
T_Qor_MsrpPath* PathOf(const std::string& urls) {
  const std::string line = "To-Path: " + urls + "\r\n";
  T_Qor_MsrpPath* pPath = nullptr;
  Qor_MsrpPathCreate(&pPath);
  const char* pNext = nullptr;
  Qor_MsrpPathParse(pPath, line.data(), line.data() + line.size(), &pNext);
  return pPath;
}

struct AnswerCase {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold letters,
  // digits and underscores alone.
  const char* what;
  std::string request;
  // Goes into the rules as the third field. When it is set, From-Path is held against the peer's
  // path; a stranger gets 403 then, but 200 once it is clear.
  bool first;
  // Request writes no Success-Report line here, so a transfer that already has Yes disagrees with
  // the chunk, and the answer is 400.
  bool transferAsksReports;
  T_Qor_UInt32 code;
};

class MsrpAnswerTest : public ::testing::TestWithParam<AnswerCase> {
 protected:
  void SetUp() override {
    local_ = PathOf(kOurs);
    remote_ = PathOf(kPeer);
    Qor_StringCreateFromAscii("text/*", &types_[0]);
    Qor_StringCreateFromAscii("message/CPIM", &types_[1]);
  }
  void TearDown() override {
    Qor_MsrpPathDestroy(&local_);
    Qor_MsrpPathDestroy(&remote_);
    for (T_Qor_HString& h : types_) Qor_StringDestroy(&h);
  }
  T_Qor_MsrpPath* local_ = nullptr;
  T_Qor_MsrpPath* remote_ = nullptr;
  // Must stay as long as the count given in the rules, which is written there as a plain 2.
  T_Qor_HString types_[2] = {};
};

// The transfer is made from the chunk's own Message-ID, as if an earlier chunk had opened it, and
// its report mode is set by hand. The call itself must succeed even where the request is refused:
// the refusal is told by the code, not by the returned status.
TEST_P(MsrpAnswerTest, AnswersTheFirstBrokenRule) {
  const AnswerCase& c = GetParam();
  ReadChunk chunk(c.request);
  T_Qor_MsrpTransfer* pTransfer = nullptr;
  ASSERT_EQ(Qor_MsrpTransferCreate(chunk.Headers()->hMessageId, &pTransfer), e_Qor_Status_Success);
  pTransfer->iSuccessReport = c.transferAsksReports ? e_Qor_MsrpReport_Yes : e_Qor_MsrpReport_Omit;
  // Built on the spot from the fixture's pointers, so local_, remote_ and types_ have to outlive
  // the call; the fixture keeps them until TearDown.
  const T_Qor_MsrpAnswerRules rules = {local_, remote_, c.first ? T_Qor_Bool(1) : T_Qor_Bool(0), types_, 2};
  T_Qor_UInt32 code = 0;
  ASSERT_EQ(Qor_MsrpAnswerCode(chunk.p, pTransfer, &rules, &code), e_Qor_Status_Success);
  EXPECT_EQ(code, c.code);
  Qor_MsrpTransferDestroy(&pTransfer);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MsrpAnswerTest,
    ::testing::Values(
        AnswerCase{"acceptable", Request(kOurs, kPeer), true, false, 200},
        AnswerCase{"wrapped_type", Request(kOurs, kPeer, "SEND", "Message/CPIM"), true, false, 200},
        AnswerCase{"type_with_parameters", Request(kOurs, kPeer, "SEND", "text/html; charset=utf-8"), true, false, 200},
        AnswerCase{"another_session", Request("msrp://10.0.0.1:2855/theirs;tcp", kPeer), false, false, 481},
        AnswerCase{"first_from_a_stranger", Request(kOurs, "msrp://10.6.6.6:7000/peer;tcp"), true, false, 403},
        AnswerCase{"stranger_after_binding", Request(kOurs, "msrp://10.6.6.6:7000/peer;tcp"), false, false, 200},
        AnswerCase{"transport_case_ignored", Request(kOurs, "msrp://10.0.0.2:7000/peer;TCP"), true, false, 200},
        AnswerCase{"more_without_range", Request(kOurs, kPeer, "SEND", "text/plain", '+', ""), false, false, 400},
        AnswerCase{"other_method", Request(kOurs, kPeer, "FETCH"), false, false, 501},
        AnswerCase{"type_not_accepted", Request(kOurs, kPeer, "SEND", "image/png"), false, false, 415},
        AnswerCase{"report_modes_differ", Request(kOurs, kPeer), false, true, 400},
        AnswerCase{"reader_refused", Request(kOurs, kPeer, "SEND", "text/plain", '$', "1-9/2"), false, false, 400}),
    [](const auto& info) { return std::string(info.param.what); });

// The request's From-Path names the peer and then a relay, but the response goes to the first URL
// alone, with our URL as its From-Path. The request's Byte-Range 1-2/2 and id t1 come back
// unchanged.
TEST(MsrpResponseBuildTest, AnswersThePreviousHopFromOurOwnUrl) {
  ReadChunk chunk(Request(kOurs, kPeer + " msrp://relay.example.com:2855/r1;tcp"));
  T_Qor_MsrpPath* pLocal = PathOf(kOurs);
  T_Qor_MsrpResponse* pResponse = nullptr;
  ASSERT_EQ(Qor_MsrpResponseBuild(chunk.p->pMessage, 200, pLocal, &pResponse), e_Qor_Status_Success);
  EXPECT_EQ(Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) { return Qor_MsrpResponseWrite(pResponse, b, c, l); }),
            "MSRP t1 200 OK\r\nTo-Path: " + kPeer + "\r\nFrom-Path: " + kOurs + "\r\nByte-Range: 1-2/2\r\n-------t1$\r\n");
  Qor_MsrpResponseDestroy(&pResponse);
  ASSERT_EQ(Qor_MsrpResponseBuild(chunk.p->pMessage, 481, pLocal, &pResponse), e_Qor_Status_Success);
  // The first 36 characters are exactly the status line: 12 for "MSRP t1 481 ", 22 for the phrase
  // and 2 for the line end. The headers after it were compared in full above.
  EXPECT_EQ(Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) { return Qor_MsrpResponseWrite(pResponse, b, c, l); })
                .substr(0, 36),
            "MSRP t1 481 Session Does Not Exist\r\n");
  Qor_MsrpResponseDestroy(&pResponse);
  Qor_MsrpPathDestroy(&pLocal);
}

// The session writes its answers straight from the request's fields; the
// bytes must be those of the response record built and written.
TEST(MsrpResponseBuildTest, TheSessionsDirectAnswerIsTheBuiltResponsesBytes) {
  struct Case {
    const char* what;
    std::string request;
    T_Qor_UInt16 code;
  };
  const std::string kIpv6 = "msrp://alice@[2001:db8::1]:7000/v6;tcp;x=1";
  // The cases vary what the direct writer has to copy or leave out: a user part, brackets and a
  // parameter in the URL, a second hop, a missing range, a code without a known phrase, and a host
  // of 1500 characters.
  const Case cases[] = {
      {"one_hop", Request(kOurs, kPeer), 200},
      {"user_brackets_parameters", Request(kOurs, kIpv6), 200},
      {"relayed", Request(kOurs, kPeer + " msrp://relay.example.com:2855/r1;tcp"), 200},
      {"no_range", Request(kOurs, kPeer, "SEND", "text/plain", '$', ""), 200},
      {"refused_without_text", Request(kOurs, kPeer), 400},
      {"unknown_code", Request(kOurs, kPeer), 299},
      {"long_path", Request(kOurs, "msrp://" + std::string(1500, 'h') + ":1/p;tcp"), 413},
  };
  T_Qor_MsrpPath* pLocal = PathOf(kOurs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadChunk chunk(c.request);
    T_Qor_MsrpResponse* pResponse = nullptr;
    ASSERT_EQ(Qor_MsrpResponseBuild(chunk.p->pMessage, c.code, pLocal, &pResponse), e_Qor_Status_Success);
    const std::string built =
        Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) { return Qor_MsrpResponseWrite(pResponse, b, n, l); });
    Qor_MsrpResponseDestroy(&pResponse);
    const std::string direct = Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
      return qor_msrp::WriteResponseTo(chunk.p->pMessage, c.code, pLocal, b, n, l);
    });
    // Without this check two writers that both produced nothing would pass as equal.
    EXPECT_FALSE(built.empty());
    EXPECT_EQ(direct, built);
  }
  Qor_MsrpPathDestroy(&pLocal);
}

// A session reads an answer to its chunk only for the transaction id and
// the code of its first line; a line of any other form is no answer. An
// answer of the usual form (single spaces) is framed straight from the
// bytes, as the framer would frame it; any other is left to the framer.
TEST(MsrpResponseStartTest, ReadsTheIdAndCodeOfTheFirstLineInPlace) {
  struct Case {
    std::string bytes;
    bool read, framed;
    std::string id;
    T_Qor_UInt32 code;
  };
  // A code needs exactly three digits, so 20 and 2000 are refused. Extra spaces before the code
  // still allow it to be read but not framed, while one space with no phrase after it allows both.
  // The string with a zero byte is given a length, as the literal alone would end at that byte.
  const Case cases[] = {
      {"MSRP a1 200 OK\r\nTo-Path: " + kOurs + "\r\nFrom-Path: " + kPeer + "\r\n-------a1$\r\n", true, true, "a1", 200},
      {"MSRP a1   413\r\n-------a1$\r\n", true, false, "a1", 413},
      {"MSRP a1 481 \r\n-------a1$\r\n", true, true, "a1", 481},
      {"MSRP a1 299 Something\r\n-------a1$\r\n", true, true, "a1", 0},  // a code we do not know
      {"MSRP a1 2000\r\n-------a1$\r\n", false, false, "", 0},
      {"MSRP a1 20\r\n-------a1$\r\n", false, false, "", 0},
      {"MSRP a1\r\n-------a1$\r\n", false, false, "", 0},
      {"MSRP a1 200 OK", false, false, "", 0},  // no end of line within the bytes
      {"MSRP a1 200 OK\r\n\r\n-------a1$\r\n", true, false, "a1", 200},  // an empty line begins a body
      {"MSRP a1 200 OK\r\n-------a2$\r\n", true, false, "a1", 200},      // not its own end line
      {std::string("MSRP a1 200 O\0K\r\n-------a1$\r\n", 30), false, false, "", 0},
      {"MSRP a1 200 O\rK\r\n-------a1$\r\n", false, false, "", 0},
      {"MSRPa1 200 OK\r\n", false, false, "", 0},
  };
  for (const Case& c : cases) {
    std::string_view id;
    // 7 is neither a code in the table nor the 0 reported for an unknown code, so a result that
    // was not written shows up.
    T_Qor_UInt32 code = 7;
    EXPECT_EQ(qor_msrp::ReadResponseStart(c.bytes, &id, &code), c.read) << c.bytes;
    if (c.read) {
      EXPECT_EQ(id, c.id) << c.bytes;
      // The id starts after the five characters of "MSRP ".
      EXPECT_EQ(id.data(), c.bytes.data() + 5) << "a view into the bytes, not a copy";
      EXPECT_EQ(code, c.code) << c.bytes;
    }
    size_t length = 0;
    code = 7;
    // The length must come out as that of the answer alone, though more bytes are there. The id is
    // now a view into this string, which therefore has to live until the checks below are done.
    const std::string stream = c.bytes + "MSRP next";  // what follows it is not framed with it
    EXPECT_EQ(qor_msrp::FrameResponse(stream, &id, &code, &length), c.framed) << c.bytes;
    if (!c.framed) continue;
    EXPECT_EQ(length, c.bytes.size()) << c.bytes;
    EXPECT_EQ(id, c.id) << c.bytes;
    EXPECT_EQ(code, c.code) << c.bytes;
  }
}

// For status 200 the success mode decides, and a report is due for Yes alone. For 400 and 413 the
// failure mode decides, and a report is due unless it is No, so leaving the header out counts as
// asking.
TEST(MsrpReportTest, IsDueAsTheSenderAskedAndCarriesTheOutcome) {
  const struct {
    T_Qor_Int32 success, failure;
    T_Qor_UInt32 status;
    T_Qor_Bool due;
  } cases[] = {{e_Qor_MsrpReport_Yes, 0, 200, 1},  {e_Qor_MsrpReport_Omit, 0, 200, 0},
               {e_Qor_MsrpReport_No, 0, 200, 0},   {0, e_Qor_MsrpReport_Omit, 413, 1},
               {0, e_Qor_MsrpReport_Yes, 400, 1},  {0, e_Qor_MsrpReport_Partial, 400, 1},
               {0, e_Qor_MsrpReport_No, 413, 0}};
  ReadChunk chunk(Request(kOurs, kPeer));
  T_Qor_MsrpTransfer* pTransfer = nullptr;
  ASSERT_EQ(Qor_MsrpTransferCreate(chunk.Headers()->hMessageId, &pTransfer), e_Qor_Status_Success);
  for (const auto& c : cases) {
    pTransfer->iSuccessReport = c.success;
    pTransfer->iFailureReport = c.failure;
    T_Qor_Bool due = 9;
    ASSERT_EQ(Qor_MsrpReportRequired(pTransfer, c.status, &due), e_Qor_Status_Success);
    EXPECT_EQ(due, c.due) << c.success << " " << c.failure << " " << c.status;
  }
  // Set by hand, since no chunk was put through this transfer. The parsed request says 1-2/2, so
  // the 1-4596/4596 expected below proves that the range comes from the received count and the
  // transfer's total.
  pTransfer->iTotalSize = 4596;
  pTransfer->iEndFlag = '$';
  T_Qor_MsrpPath* pLocal = PathOf(kOurs);
  T_Qor_MsrpReport* pReport = nullptr;
  ASSERT_EQ(Qor_MsrpReportBuild(chunk.p->pMessage, pTransfer, 200, 4596, pLocal, &pReport), e_Qor_Status_Success);
  const std::string text = Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
    return Qor_MsrpRequestWrite(pReport->pMessage, 0, 0, b, n, l);
  });
  // The id is made afresh for the report, so the pattern captures it and the back-reference
  // requires the end line to repeat it.
  EXPECT_TRUE(std::regex_match(text, std::regex("MSRP ([A-Za-z0-9]{16}) REPORT\r\nTo-Path: msrp://10.0.0.2:7000/peer;tcp\r\n"
                                                "From-Path: msrp://10.0.0.1:2855/ours;tcp\r\nMessage-ID: m1\r\n"
                                                "Byte-Range: 1-4596/4596\r\nStatus: 000 200 OK\r\n-------\\1\\$\r\n")))
      << text;
  Qor_MsrpReportDestroy(&pReport);
  // RFC 4975 §7.1.2: a REPORT is never chunked, so it ends with '$' also for
  // an interrupted message, and it goes back along the request's whole
  // From-Path, relays included; its Status carries the reason.
  ReadChunk relayed(Request(kOurs, kPeer + " msrp://relay.example.com:2855/r1;tcp"));
  pTransfer->iEndFlag = '#';
  // The total of 4596 is still set from above, so 2048 bytes received give the range 1-2048/4596.
  ASSERT_EQ(Qor_MsrpReportBuild(relayed.p->pMessage, pTransfer, 413, 2048, pLocal, &pReport), e_Qor_Status_Success);
  const std::string failed = Written([&](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
    return Qor_MsrpRequestWrite(pReport->pMessage, 0, 0, b, n, l);
  });
  EXPECT_TRUE(std::regex_match(failed, std::regex("MSRP ([A-Za-z0-9]{16}) REPORT\r\nTo-Path: " + kPeer +
                                                  " msrp://relay.example.com:2855/r1;tcp\r\n"
                                                  "From-Path: msrp://10.0.0.1:2855/ours;tcp\r\nMessage-ID: m1\r\n"
                                                  "Byte-Range: 1-2048/4596\r\nStatus: 000 413 Message Too Large\r\n"
                                                  "-------\\1\\$\r\n")))
      << failed;
  Qor_MsrpReportDestroy(&pReport);
  Qor_MsrpPathDestroy(&pLocal);
  Qor_MsrpTransferDestroy(&pTransfer);
}

TEST(MsrpAcceptTypesTest, AnEmptyListAcceptsNothingAndAStarEverything) {
  T_Qor_HString hType = nullptr, hStar = nullptr;
  Qor_StringCreateFromAscii("application/octet-stream", &hType);
  Qor_StringCreateFromAscii("*", &hStar);
  // Starts at the opposite of the first expected answer, and the 0 left by that call is the
  // opposite of the second, so both calls must really write it.
  T_Qor_Bool accepted = 1;
  ASSERT_EQ(Qor_MsrpContentTypeAccepted(nullptr, 0, hType, &accepted), e_Qor_Status_Success);
  EXPECT_EQ(accepted, 0);
  ASSERT_EQ(Qor_MsrpContentTypeAccepted(&hStar, 1, hType, &accepted), e_Qor_Status_Success);
  EXPECT_EQ(accepted, 1);
  Qor_StringDestroy(&hType);
  Qor_StringDestroy(&hStar);
}

}  // namespace
