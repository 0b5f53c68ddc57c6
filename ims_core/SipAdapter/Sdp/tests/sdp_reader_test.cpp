// The SDP reader: received bodies into the model, structured attributes,
// hold, defaults, and the failures a malformed body must give.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qor_sdp_reader_internal.h"
#include "sdp_test_support.h"

namespace {

// Lines appended right after t= belong to the session until the first m= line opens a section.
// Both o= and t= have to stay, because the reader refuses a body that lacks either.
const std::string kHead =
    "v=0\r\n"
    "o=alice 2890844526 2890844527 IN IP4 10.0.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 10.0.0.1\r\n"
    "t=0 0\r\n";

// Reads the head plus the given lines into a fresh session.
class Read {
 public:
  explicit Read(const std::string& lines, const std::string& head = kHead)
      : status(Decode(sdp, head + lines)) {}
  T_Qor_HSdpMedia Media(T_Qor_UInt32 i = 0) const { return MediaAt(sdp, i); }
  // The format index comes first and the section index second, the reverse of how they nest:
  // Format(1) is the second format of the first section.
  T_Qor_HSdpFormat Format(T_Qor_UInt32 i, T_Qor_UInt32 media = 0) const {
    return FormatAt(Media(media), i);
  }
  // Must stay declared before status. Members are initialized in declaration order, and the
  // initializer of status decodes into sdp, which has to be constructed by then.
  Session sdp;
  T_Qor_Status status;
};

// For a format without a usable rtpmap the tests expect an empty string here, which differs from
// the "<null>" that TakeUtf8 gives for an absent accept subtype.
std::string EncodingName(T_Qor_HSdpFormat hFormat) {
  T_Qor_HString hName = nullptr;
  Qor_SdpFormatGetEncodingName(hFormat, &hName);
  return TakeUtf8(hName);
}

// Asks for the count first and sizes the vector by it, so the modes come back in stored order and
// a comparison checks order as well as content. A count left at 0 gives an empty vector.
std::vector<T_Qor_Int32> Modes(T_Qor_HSdpFormat hFormat) {
  T_Qor_Int32 count = 0;
  Qor_SdpFormatGetModeCount(hFormat, &count);
  std::vector<T_Qor_Int32> modes(static_cast<size_t>(count));
  for (T_Qor_Int32 i = 0; i < count; ++i)
    Qor_SdpFormatGetModeAt(hFormat, static_cast<T_Qor_UInt32>(i), &modes[i]);
  return modes;
}

e_Qor_SdpDirection Direction(T_Qor_HSdpMedia hMedia) {
  // Starts from a value that no test expects, so a getter that writes nothing makes the comparison
  // fail instead of matching an enumerator by chance.
  e_Qor_SdpDirection e = static_cast<e_Qor_SdpDirection>(99);
  Qor_SdpMediaGetDirection(hMedia, &e);
  return e;
}

TEST(SdpReader, ReadsTheSessionPart) {
  // Uses its own head because the session's b= line has to stand between c= and t=, where appended
  // lines cannot reach.
  const std::string head =
      "v=0\r\no=alice 2890844526 2890844527 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 "
      "10.0.0.1\r\nb=AS:128\r\nt=0 0\r\n";
  Read r("a=group:FID 1 2\r\na=auto-answer:TRUE\r\n", head);
  ASSERT_EQ(r.status, e_Qor_Status_Success);
  const T_Qor_Sdp* p = r.sdp;
  EXPECT_EQ(p->uiVersion, 0u);
  T_Qor_HString hVersion = nullptr;
  Qor_SdpGetOriginVersion(r.sdp, &hVersion);
  // The id and the version in the o= line differ in their last digit, so a reader that mixed up
  // the two fields would fail here.
  EXPECT_EQ(TakeUtf8(hVersion), "2890844527");
  T_Qor_HString hName = nullptr;
  Qor_SdpGetSessionName(r.sdp, &hName);
  EXPECT_EQ(TakeUtf8(hName), "-");
  T_Qor_HString hAddress = nullptr;
  Qor_SdpGetConnectionAddress(r.sdp, &hAddress);
  EXPECT_EQ(TakeUtf8(hAddress), "10.0.0.1");
  EXPECT_EQ(p->iStartTime, 0);
  ASSERT_NE(p->pBandwidth, nullptr);
  EXPECT_EQ(p->pBandwidth->eModifier, e_Qor_SdpBandwidthModifier_AS);
  EXPECT_EQ(p->pBandwidth->iValue, 128);
  // The value in the body is TRUE in capitals and must still read as 1.
  EXPECT_EQ(p->bAutoAnswer, 1);
  T_Qor_UInt8 count = 0;
  T_Qor_UInt8* pMids = nullptr;
  e_Qor_SdpGroupSemantics semantics = e_Qor_SdpGroupSemantics_None;
  ASSERT_EQ(Qor_SdpGetGroup(r.sdp, 0, &count, &pMids, &semantics), e_Qor_Status_Success);
  EXPECT_EQ(semantics, e_Qor_SdpGroupSemantics_FID);
  ASSERT_EQ(count, 2);
  // The group's identifiers come back one lower than written: "FID 1 2" gives 0 and 1. A section's
  // own a=mid is not shifted, as a=mid:3 is read as 3 further down.
  EXPECT_EQ(pMids[0], 0);
  EXPECT_EQ(pMids[1], 1);
  // The array was handed over by Qor_SdpGetGroup, so the test has to free it. Qor_Free takes the
  // address of the pointer.
  Qor_Free(&pMids);
  T_Qor_UInt32 attributes = 0;
  Qor_SdpGetAttributeCount(r.sdp, &attributes);
  // The group and auto-answer lines fill their own fields and are also counted as attributes,
  // hence 2 and not 0.
  EXPECT_EQ(attributes, 2u);
}

// Builds the second body by dropping each CR from the first, so the two differ in line ends alone,
// and compares what the writer makes of both models.
TEST(SdpReader, ReadsABodyWithBareLineFeedsAsWithCrLf) {
  const std::string crlf =
      kHead + "m=audio 6000 RTP/AVP 97 8\r\na=rtpmap:97 AMR/8000/1\r\na=sendonly\r\n";
  std::string lf;
  for (char c : crlf) {
    if (c != '\r') lf.push_back(c);
  }
  Session a, b;
  ASSERT_EQ(Decode(a, crlf), e_Qor_Status_Success);
  ASSERT_EQ(Decode(b, lf), e_Qor_Status_Success);
  EXPECT_EQ(Encode(a), Encode(b));
  // Equal output alone would also hold if both reads had lost the same line, so one known line is
  // looked for too.
  EXPECT_NE(Encode(a).find("a=rtpmap:97 AMR/8000/1\r\n"), std::string::npos);
}

TEST(SdpReader, ClosesEveryBodyWithOneMoreLineEnd) {
  // Each LF, with or without a CR before it, becomes one CRLF, and one more CRLF closes the text.
  // So "v=0\n" gets two line ends, while the lone CR at the end of "v=0\r" merges into the closing
  // one. The CRLF inside "a\nb\r\nc" is not doubled, and empty input still gives one line end.
  const std::pair<std::string, std::string> cases[] = {{"v=0", "v=0\r\n"},
                                                       {"v=0\r", "v=0\r\n"},
                                                       {"v=0\n", "v=0\r\n\r\n"},
                                                       {"a\nb\r\nc", "a\r\nb\r\nc\r\n"},
                                                       {"", "\r\n"}};
  for (const auto& c : cases) {
    T_Qor_UInt32 length = 0;
    char* pCopy = nullptr;
    ASSERT_EQ(Qor_SdpLineBreaksToCrLf(c.first.data(), static_cast<T_Qor_UInt32>(c.first.size()),
                                      &length, &pCopy),
              e_Qor_Status_Success);
    // Built from the returned length, not up to the first NUL, so a wrong length shows: "v=0" goes
    // in with 3 characters and must come out with 5.
    EXPECT_EQ(std::string(pCopy, length), c.second);
    // The copy also ends in a NUL that the length does not count.
    EXPECT_EQ(pCopy[length], '\0');
    Qor_Free(&pCopy);
  }
}

TEST(SdpReader, ReadsTheRtpmapNameClockRateAndChannels) {
  // An rtpmap that cannot be used is skipped and the body still reads. An empty clock rate, as in
  // "x//2", discards the whole line including the name, whereas an empty channel count, as in
  // "AMR/8000/", only leaves the channels at -1, the value for not given.
  const struct {
    const char* pLine;
    const char* pName;
    T_Qor_Int32 clock;
    T_Qor_Int32 channels;
  } cases[] = {
      {"a=rtpmap:97 AMR/8000", "AMR", 8000, -1},
      {"a=rtpmap:97 AMR-WB/16000/1", "AMR-WB", 16000, 1},
      {"a=rtpmap:97 telephone-event", "", -1, -1},  // no clock rate: no rtpmap
      {"a=rtpmap:97 x//2", "", -1, -1},
      {"a=rtpmap:97  AMR/8000/", "AMR", 8000, -1},
      {"a=rtpmap:98 AMR/8000", "", -1, -1},    // another payload type
      {"a=rtpmap:TBCP AMR/8000", "", -1, -1},  // no payload type at all
  };
  for (const auto& c : cases) {
    // The m= line lists 97 alone, so an rtpmap for 98 or for TBCP finds no format to describe and
    // leaves format 0 untouched.
    Read r(std::string("m=audio 6000 RTP/AVP 97\r\n") + c.pLine + "\r\n");
    ASSERT_EQ(r.status, e_Qor_Status_Success) << c.pLine;
    EXPECT_EQ(EncodingName(r.Format(0)), c.pName) << c.pLine;
    EXPECT_EQ(Param(r.Format(0), e_Qor_SdpFormatParam_ClockRate), c.clock) << c.pLine;
    EXPECT_EQ(Param(r.Format(0), e_Qor_SdpFormatParam_Channels), c.channels) << c.pLine;
  }
}

// One token can land in two lists. Of "97 TBCP 8" all three become formats in line order, and TBCP
// is also entry 0 of the name list although it is format 1. A textual format reports payload type
// -1.
TEST(SdpReader, KeepsPayloadTypesAsFormatsAndTextualTokensAlsoAsNames) {
  Read r("m=application 6000 udp 97 TBCP 8\r\n");
  ASSERT_EQ(r.status, e_Qor_Status_Success);
  T_Qor_UInt32 formats = 0, names = 0;
  Qor_SdpMediaGetFormatCount(r.Media(), &formats);
  Qor_SdpMediaGetFormatNameCount(r.Media(), &names);
  ASSERT_EQ(formats, 3u);
  ASSERT_EQ(names, 1u);
  EXPECT_EQ(Param(r.Format(0), e_Qor_SdpFormatParam_PayloadType), 97);
  EXPECT_EQ(Param(r.Format(1), e_Qor_SdpFormatParam_PayloadType), -1);
  EXPECT_EQ(Param(r.Format(2), e_Qor_SdpFormatParam_PayloadType), 8);
  T_Qor_HString hName = nullptr;
  Qor_SdpMediaGetFormatNameAt(r.Media(), 0, &hName);
  EXPECT_EQ(TakeUtf8(hName), "TBCP");
}

// RTP has seven bits for the payload type: a larger number is no format
// media can flow in, so it is dropped and the rest of the line is kept.
TEST(SdpReader, LeavesOutPayloadTypesBeyondSevenBits) {
  // The cases sit on both sides of the limit: 127 is kept and 128 is dropped. In the first case
  // the section ends up with no format at all and its rtpmap has nothing to attach to, yet the
  // read succeeds.
  const struct {
    const char* pLine;
    std::vector<T_Qor_Int32> types;
  } cases[] = {
      {"m=audio 6000 RTP/AVP 999\r\na=rtpmap:999 PCMU/8000\r\n", {}},
      {"m=audio 6000 RTP/AVP 999 0\r\n", {0}},
      {"m=audio 6000 RTP/AVP 128 127 0\r\n", {127, 0}},
  };
  for (const auto& c : cases) {
    Read r(c.pLine);
    ASSERT_EQ(r.status, e_Qor_Status_Success) << c.pLine;
    T_Qor_UInt32 formats = 0;
    Qor_SdpMediaGetFormatCount(r.Media(), &formats);
    // Collected in index order, so the comparison also shows that the kept formats close up: after
    // 128 is dropped, 127 is format 0 and payload type 0 is format 1.
    std::vector<T_Qor_Int32> types;
    for (T_Qor_UInt32 i = 0; i < formats; ++i)
      types.push_back(Param(r.Format(i), e_Qor_SdpFormatParam_PayloadType));
    EXPECT_EQ(types, c.types) << c.pLine;
  }
}

// The fmtp line finds its format by name here, since there is no payload type to match. A
// parameter the line does not give, such as TbGranted, stays at -1.
TEST(SdpReader, ReadsTalkBurstControlParametersOfATextualFormat) {
  Read r("m=application 2000 udp TBCP\r\na=fmtp:TBCP queuing=1;tb_priority=2\r\n");
  ASSERT_EQ(r.status, e_Qor_Status_Success);
  T_Qor_HSdpFormat hFormat = r.Format(0);
  EXPECT_EQ(Param(hFormat, e_Qor_SdpFormatParam_PayloadType), -1);
  EXPECT_TRUE(Qor_SdpEqualsAscii(hFormat->hFormatName, "TBCP"));
  EXPECT_EQ(Param(hFormat, e_Qor_SdpFormatParam_Queuing), 1);
  EXPECT_EQ(Param(hFormat, e_Qor_SdpFormatParam_TbPriority), 2);
  EXPECT_EQ(Param(hFormat, e_Qor_SdpFormatParam_TbGranted), -1);
}

TEST(SdpReader, ReadsTheAmrFmtpAndKeepsOnlyWhatItDoesNotStructureAsText) {
  // Parameters that have fields of their own are taken out of the list, and what remains is kept
  // as one text in its original order. In the second case max-red=220 stands between two
  // structured parameters and must come out without the blank before it or the semicolon after it.
  struct Case {
    const char* pParams;
    const char* pText;  // null: no text kept
  } const cases[] = {
      {"mode-set=0,2,5,7;octet-align=1", nullptr},
      {"mode-set=0,2,5,7; max-red=220;octet-align=1", "max-red=220"},
      {"octet-align=1;mode-set=0,2,5,7;robust-sorting=0; 0-15 x", "robust-sorting=0; 0-15 x"},
  };
  for (const Case& c : cases) {
    Read r(std::string("m=audio 6000 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\na=fmtp:97 ") +
           c.pParams + "\r\n");
    ASSERT_EQ(r.status, e_Qor_Status_Success) << c.pParams;
    T_Qor_HSdpFormat hFormat = r.Format(0);
    EXPECT_EQ(Modes(hFormat), (std::vector<T_Qor_Int32>{0, 2, 5, 7})) << c.pParams;
    EXPECT_EQ(Param(hFormat, e_Qor_SdpFormatParam_OctetAlign), 1) << c.pParams;
    T_Qor_HString hText = nullptr;
    if (c.pText == nullptr) {
      // When every parameter is structured there must be no text entry at all, which is different
      // from an empty one: index 0 is already out of bounds.
      EXPECT_EQ(Qor_SdpFormatGetFmtpTextAt(hFormat, 0, &hText), e_Qor_Status_OutOfBounds)
          << c.pParams;
      continue;
    }
    ASSERT_EQ(Qor_SdpFormatGetFmtpTextAt(hFormat, 0, &hText), e_Qor_Status_Success) << c.pParams;
    EXPECT_TRUE(Qor_SdpEqualsAscii(hText, c.pText)) << c.pParams;
  }
}

// A broken parameter list fails the whole body, unlike an unusable rtpmap, which is skipped. The
// cases are an empty value at the end, a closing semicolon with only a blank after it, and an
// empty value followed by a good parameter.
TEST(SdpReader, FailsOnMalformedFmtpParameterLists) {
  const char* const lines[] = {
      "a=fmtp:97 mode-set=",
      "a=fmtp:97 mode-set=0,2; ",
      "a=fmtp:97 octet-align=;mode-set=1",
  };
  for (const char* pLine : lines) {
    Read r(std::string("m=audio 6000 RTP/AVP 97\r\n") + pLine + "\r\n");
    EXPECT_EQ(r.status, e_Qor_Status_UnknownFailure) << pLine;
  }
}

TEST(SdpReader, RefusesAThirtySecondMode) {
  // The value is 32 digits without a comma, and the expected status is the one for lack of room,
  // not the MathError that an overlong number gives for ptime. Each digit therefore counts as a
  // mode, and 31 is the most a format takes.
  Read r("m=audio 6000 RTP/AVP 97\r\na=fmtp:97 mode-set=" + std::string(32, '1') + "\r\n");
  EXPECT_EQ(r.status, e_Qor_Status_InsufficientBuffer);
}

TEST(SdpReader, ReadsProfileLevelIdInHexOnlyForH264) {
  // The same text "42e00a" is read in the base the encoding name calls for: 0x42E00A for H264, but
  // 42 for MP4V-ES, where decimal reading stops at the e. The rtpmap comes before the fmtp, so the
  // name is known by then.
  const std::pair<const char*, T_Qor_Int32> cases[] = {{"H264", 0x42E00A}, {"MP4V-ES", 42}};
  for (const auto& c : cases) {
    Read r(std::string("m=video 5004 RTP/AVP 98\r\na=rtpmap:98 ") + c.first +
           "/90000\r\na=fmtp:98 profile-level-id=42e00a; Packetization-Mode=1; config=ABC\r\n");
    ASSERT_EQ(r.status, e_Qor_Status_Success) << c.first;
    EXPECT_EQ(Param(r.Format(0), e_Qor_SdpFormatParam_ProfileLevelId), c.second) << c.first;
    // The body spells this parameter Packetization-Mode, so parameter names must match regardless
    // of case.
    EXPECT_EQ(Param(r.Format(0), e_Qor_SdpFormatParam_PacketizationMode), 1) << c.first;
    T_Qor_HString hConfig = nullptr;
    Qor_SdpFormatGetConfig(r.Format(0), &hConfig);
    EXPECT_EQ(TakeUtf8(hConfig), "ABC");
  }
}

TEST(SdpReader, ReadsFrameSize) {
  Read r("m=video 5004 RTP/AVP 98 99\r\na=framesize:99 352-288\r\n");
  ASSERT_EQ(r.status, e_Qor_Status_Success);
  T_Qor_Int32 w = 0, h = 0;
  Qor_SdpFormatGetFrameSize(r.Format(1), &w, &h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(352, 288));
  // Both variables still hold 352 and 288 from the call before, so reading -1 proves that the
  // getter writes the unset size and does not leave its arguments alone.
  Qor_SdpFormatGetFrameSize(r.Format(0), &w, &h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(-1, -1));
}

TEST(SdpReader, ReadsPreconditionLines) {
  // The fields follow the getter's order, status before strength, whereas a des line gives the
  // strength first. A curr or conf line carries no strength and reads as None, the same value as a
  // des line that says "none".
  const struct {
    const char* pLine;
    e_Qor_SdpPreconditionLine line;
    e_Qor_SdpPreconditionStatus status;
    e_Qor_SdpPreconditionStrength strength;
    e_Qor_SdpPreconditionDirection direction;
  } cases[] = {
      {"a=des:qos mandatory e2e sendrecv", e_Qor_SdpPreconditionLine_Des,
       e_Qor_SdpPreconditionStatus_E2e, e_Qor_SdpPreconditionStrength_Mandatory,
       e_Qor_SdpPreconditionDirection_SendRecv},
      {"a=curr:qos local none", e_Qor_SdpPreconditionLine_Curr, e_Qor_SdpPreconditionStatus_Local,
       e_Qor_SdpPreconditionStrength_None, e_Qor_SdpPreconditionDirection_None},
      {"a=conf:qos remote recv", e_Qor_SdpPreconditionLine_Conf, e_Qor_SdpPreconditionStatus_Remote,
       e_Qor_SdpPreconditionStrength_None, e_Qor_SdpPreconditionDirection_Recv},
      {"a=des:qos mandatory local none", e_Qor_SdpPreconditionLine_Des,
       e_Qor_SdpPreconditionStatus_Local, e_Qor_SdpPreconditionStrength_Mandatory,
       e_Qor_SdpPreconditionDirection_None},
      {"a=des:qos none remote sendrecv", e_Qor_SdpPreconditionLine_Des,
       e_Qor_SdpPreconditionStatus_Remote, e_Qor_SdpPreconditionStrength_None,
       e_Qor_SdpPreconditionDirection_SendRecv},
  };
  for (const auto& c : cases) {
    Read r(std::string("m=audio 6000 RTP/AVP 0\r\n") + c.pLine + "\r\n");
    ASSERT_EQ(r.status, e_Qor_Status_Success) << c.pLine;
    e_Qor_SdpPreconditionLine line;
    e_Qor_SdpPreconditionStatus status;
    e_Qor_SdpPreconditionStrength strength;
    e_Qor_SdpPreconditionDirection direction;
    // The four variables above have no initial value, so the test must stop here if the getter
    // fails.
    ASSERT_EQ(Qor_SdpMediaGetPrecondition(r.Media(), 0, &line, &status, &strength, &direction),
              e_Qor_Status_Success);
    EXPECT_EQ(line, c.line) << c.pLine;
    EXPECT_EQ(status, c.status) << c.pLine;
    EXPECT_EQ(strength, c.strength) << c.pLine;
    EXPECT_EQ(direction, c.direction) << c.pLine;
  }
}

TEST(SdpReader, ReadsBothFormsOfRtcp) {
  Read portOnly("m=audio 6000 RTP/AVP 0\r\na=rtcp:5001\r\n");
  ASSERT_EQ(portOnly.status, e_Qor_Status_Success);
  T_Qor_UInt32 port = 0;
  T_Qor_HString hAddress = nullptr, hType = nullptr, hNet = nullptr;
  ASSERT_EQ(Qor_SdpMediaGetRtcp(portOnly.Media(), &port, &hAddress, &hType, &hNet),
            e_Qor_Status_Success);
  EXPECT_EQ(port, 5001u);
  // A null address tells the short form from the full one; the port alone cannot, as both bodies
  // use 5001.
  EXPECT_EQ(hAddress, nullptr);
  Read full("m=audio 6000 RTP/AVP 0\r\na=rtcp:5001 IN IP4 10.0.0.9\r\n");
  ASSERT_EQ(Qor_SdpMediaGetRtcp(full.Media(), &port, &hAddress, &hType, &hNet),
            e_Qor_Status_Success);
  EXPECT_EQ(port, 5001u);
  EXPECT_EQ(TakeUtf8(hAddress), "10.0.0.9");
  EXPECT_EQ(TakeUtf8(hType), "IP4");
  EXPECT_EQ(TakeUtf8(hNet), "IN");
}

TEST(SdpReader, ASessionOnHoldMakesSectionsWithoutDirectionInactive) {
  // The hold is in the session's c= line and neither section has a c= of its own, so both inherit
  // 0.0.0.0. Only the second gives a direction, and that wins over the hold.
  const std::string head = "v=0\r\no=a 1 2 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n";
  Read r("m=audio 6000 RTP/AVP 0\r\nm=audio 6002 RTP/AVP 0\r\na=sendonly\r\n", head);
  ASSERT_EQ(r.status, e_Qor_Status_Success);
  EXPECT_EQ(Direction(r.Media(0)), e_Qor_SdpDirection_Inactive);
  EXPECT_EQ(Direction(r.Media(1)), e_Qor_SdpDirection_SendOnly);
}

TEST(SdpReader, TakesTheDirectionFromMediaSessionOrHold) {
  const std::pair<std::string, e_Qor_SdpDirection> cases[] = {
      {"m=audio 6000 RTP/AVP 0\r\n", e_Qor_SdpDirection_SendRecv},
      {"a=recvonly\r\nm=audio 6000 RTP/AVP 0\r\n", e_Qor_SdpDirection_RecvOnly},
      {"a=recvonly\r\nm=audio 6000 RTP/AVP 0\r\na=inactive\r\n", e_Qor_SdpDirection_Inactive},
      {"m=audio 6000 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\n", e_Qor_SdpDirection_Inactive},
      {"m=audio 6000 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=sendrecv\r\n", e_Qor_SdpDirection_SendRecv},
  };
  for (const auto& c : cases) {
    Read r(c.first);
    ASSERT_EQ(r.status, e_Qor_Status_Success) << c.first;
    EXPECT_EQ(Direction(r.Media()), c.second) << c.first;
  }
}

TEST(SdpReader, ASectionWithoutConnectionSharesTheSessionOne) {
  Read r("m=audio 6000 RTP/AVP 0\r\nm=video 6002 RTP/AVP 31\r\nc=IN IP6 ::1\r\n");
  ASSERT_EQ(r.status, e_Qor_Status_Success);
  T_Qor_HString hAddress = nullptr, hType = nullptr, hNet = nullptr;
  Qor_SdpMediaGetConnection(r.Media(0), &hAddress, &hType, &hNet);
  EXPECT_EQ(TakeUtf8(hAddress) + " " + TakeUtf8(hType) + " " + TakeUtf8(hNet), "10.0.0.1 IP4 IN");
  Qor_SdpMediaGetConnection(r.Media(1), &hAddress, &hType, &hNet);
  EXPECT_EQ(TakeUtf8(hAddress) + " " + TakeUtf8(hType) + " " + TakeUtf8(hNet), "::1 IP6 IN");
}

TEST(SdpReader, ReadsMsrpAcceptTypesPathAndMid) {
  Read r(
      "m=message 2855 TCP/MSRP *\r\na=accept-types:message/cpim text/plain *\r\n"
      "a=path:msrp://10.0.0.1:2855/abc;tcp\r\na=mid:3\r\n");
  ASSERT_EQ(r.status, e_Qor_Status_Success);
  // A lone "*" has no slash, so its subtype handle is null, which TakeUtf8 shows as "<null>".
  const std::pair<const char*, const char*> expected[] = {
      {"message", "cpim"}, {"text", "plain"}, {"*", "<null>"}};
  T_Qor_UInt32 count = 0;
  Qor_SdpMediaGetAcceptTypeCount(r.Media(), &count);
  ASSERT_EQ(count, 3u);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_HString hType = nullptr, hSubtype = nullptr;
    Qor_SdpMediaGetAcceptTypeAt(r.Media(), i, &hType, &hSubtype);
    EXPECT_EQ(TakeUtf8(hType), expected[i].first);
    EXPECT_EQ(TakeUtf8(hSubtype), expected[i].second);
  }
  T_Qor_HString hPath = nullptr;
  Qor_SdpMediaGetPath(r.Media(), &hPath);
  EXPECT_EQ(TakeUtf8(hPath), "msrp://10.0.0.1:2855/abc;tcp");
  EXPECT_EQ(r.Media()->iMid, 3);
  // The "*" on the m= line is no payload type, so it is kept as a format with a name, like TBCP.
  EXPECT_TRUE(Qor_SdpEqualsAscii(r.Format(0)->hFormatName, "*"));
}

// The defaults apply per value. The first section takes ptime 30 from the session and has maxptime
// -1 because nobody gave one; the second replaces both with 20 and 60.
TEST(SdpReader, SessionPacketTimesAreTheDefaultOfEverySection) {
  Read r(
      "a=ptime:30\r\nm=audio 6000 RTP/AVP 0\r\nm=audio 6002 RTP/AVP "
      "0\r\na=ptime:20\r\na=maxptime:60\r\n");
  ASSERT_EQ(r.status, e_Qor_Status_Success);
  T_Qor_Int32 ptime = 0, maxptime = 0;
  Qor_SdpMediaGetPacketTimes(r.Media(0), &ptime, &maxptime);
  EXPECT_EQ(std::make_pair(ptime, maxptime), std::make_pair(30, -1));
  Qor_SdpMediaGetPacketTimes(r.Media(1), &ptime, &maxptime);
  EXPECT_EQ(std::make_pair(ptime, maxptime), std::make_pair(20, 60));
}

TEST(SdpReader, ReportsMalformedBodies) {
  // Numbers fail in different ways: "x" is malformed, -20 is an illegal argument, and 99999999999
  // exceeds 32 bits and is a MathError. The NUL case needs the explicit length 7, since the string
  // would otherwise end at "a=x". In "\x07y" the escape ends because y is no hex digit; a letter
  // from a to f there would become part of it.
  const std::pair<std::string, T_Qor_UInt16> cases[] = {
      {"v=0\r\no=a 1 2 IN IP4 1.2.3.4\r\ns=-\r\nm=audio 6000 RTP/AVP 0\r\n",
       e_Qor_Status_UnknownFailure},                             // no t=
      {"v=0\r\ns=-\r\nt=0 0\r\n", e_Qor_Status_UnknownFailure},  // no o=
      {"hello", e_Qor_Status_UnknownFailure},
      {"", e_Qor_Status_UnknownFailure},
      {kHead + "m=audio 70000 RTP/AVP 0\r\n", e_Qor_Status_UnknownFailure},  // port beyond 16 bits
      {kHead + "m=audio 6000 RTP/AVP 0\r\nb=AS:x\r\n", e_Qor_Status_UnknownFailure},
      {kHead + std::string("a=x\0y\r\n", 7), e_Qor_Status_UnknownFailure},  // a NUL inside the body
      {kHead + "m=audio 6000 RTP/AVP 0\r\na=ptime:-20\r\n", e_Qor_Status_IllegalArgument},
      {kHead + "a=maxptime:-1\r\n", e_Qor_Status_IllegalArgument},
      {kHead + "m=audio 6000 RTP/AVP 0\r\na=mid:-1\r\n", e_Qor_Status_IllegalArgument},
      {kHead + "m=audio 6000 RTP/AVP 0\r\na=ptime:99999999999\r\n", e_Qor_Status_MathError},
      {kHead + "a=group:FID " + std::string(300, '1') + "\r\n", e_Qor_Status_InsufficientBuffer},
      // What the model could not write back as it came:
      {kHead + "a=tool:x\x07y\r\n", e_Qor_Status_UnknownFailure},   // a control byte
      {kHead + "a=tool:caf\xc3\r\n", e_Qor_Status_UnknownFailure},  // a cut UTF-8 sequence
      {"v=0\r\no=a 1 2 IN IP3 1.2.3.4\r\ns=-\r\nt=0 0\r\n",
       e_Qor_Status_UnknownFailure},  // unknown address type
      {kHead + "m=audio 6000 RTP/AVP \xc3\xa9\r\n",
       e_Qor_Status_UnknownFailure},                              // a format beyond ASCII
      {kHead + "a=\xc3\xa9:1\r\n", e_Qor_Status_UnknownFailure},  // an attribute name beyond ASCII
      {kHead + "m=audio 6000 RTP/AVP 98 0 98\r\n",
       e_Qor_Status_UnknownFailure},  // a format listed twice
      {kHead + "m=audio 6000 RTP/AVP 8 08\r\n",
       e_Qor_Status_UnknownFailure},  // the same payload type
      {kHead + "m=audio 6000 RTP/AVP 8x\r\n", e_Qor_Status_UnknownFailure},  // no number, no name
      {kHead + "m=audio 6000 RTP/AVP 0\r\na=rtcp:53 IN 1.2.3.4\r\n",
       e_Qor_Status_UnknownFailure},  // no addrtype
  };
  for (const auto& c : cases) {
    // A fresh session for each case, because a session that is read into again keeps its earlier
    // attributes.
    Session sdp;
    EXPECT_EQ(Qor_StatusCode(Decode(sdp, c.first)), c.second) << c.first;
  }
}

TEST(SdpReader, RefusesNullArguments) {
  Session sdp;
  // The length 3 fits "v=0", so the null handle is the only thing wrong with this call, as the
  // null text is with the next.
  EXPECT_EQ(Qor_SdpDecode(nullptr, 3, "v=0"), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_SdpDecode(sdp, 3, nullptr), e_Qor_Status_InvalidHandle);
}

TEST(SdpReader, ReadsOnlyWithinTheGivenLength) {
  const std::string body = kHead + "m=audio 6000 RTP/AVP 0\r\n";
  // The m=video line follows directly after the given length with no NUL between, so a reader that
  // looked for a terminator would count two sections.
  const std::string padded = body + "m=video 1 RTP/AVP 31\r\n";
  Session sdp;
  ASSERT_EQ(Qor_SdpDecode(sdp, static_cast<T_Qor_UInt32>(body.size()), padded.data()),
            e_Qor_Status_Success);
  T_Qor_UInt32 count = 0;
  Qor_SdpGetMediaCount(sdp, &count);
  EXPECT_EQ(count, 1u);
}

// Sections are replaced, from two down to one, while the attributes add up: tool:x from the first
// read and tool:y from the second make 2. A caller that wants only the new body's attributes needs
// a new session.
TEST(SdpReader, ASecondReadReplacesMediaButKeepsSessionAttributes) {
  Session sdp;
  ASSERT_EQ(Decode(sdp, kHead + "a=tool:x\r\nm=audio 6000 RTP/AVP 0\r\nm=audio 6002 RTP/AVP 0\r\n"),
            e_Qor_Status_Success);
  ASSERT_EQ(Decode(sdp, kHead + "a=tool:y\r\nm=video 7000 RTP/AVP 31\r\n"), e_Qor_Status_Success);
  T_Qor_UInt32 media = 0, attributes = 0;
  Qor_SdpGetMediaCount(sdp, &media);
  Qor_SdpGetAttributeCount(sdp, &attributes);
  EXPECT_EQ(media, 1u);
  EXPECT_EQ(attributes, 2u);
}

}  // namespace
