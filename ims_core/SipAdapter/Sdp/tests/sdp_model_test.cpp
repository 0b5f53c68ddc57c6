// The SDP object model: defaults, the rules of its setters, ownership and
// deep copy.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qor_sdp_internal.h"
#include "sdp_test_support.h"

namespace {

// Checks the SDP object model through its public calls: what new records hold, which values and
// texts the setters take or refuse, and who owns the strings and entries. Each test starts from a
// session that already has one media section with one format. Results are read back through
// getters, straight from the record fields, or by encoding the session to text. The preset section
// has no type or protocol, so the writer skips it until a test sets both.
class SdpModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The section comes first because the format is added to it. A failed ASSERT in SetUp keeps
    // the test body from running, so no test works with null handles.
    ASSERT_EQ(Qor_SdpAddMedia(sdp, &media), e_Qor_Status_Success);
    ASSERT_EQ(Qor_SdpMediaAddFormat(media, &format), e_Qor_Status_Success);
  }
  Session sdp;
  // Both handles point at entries of sdp, and the fixture does not free them itself. Once a test
  // removes the entry, its handle must not be used again.
  T_Qor_HSdpMedia media = nullptr;
  T_Qor_HSdpFormat format = nullptr;
};

TEST_F(SdpModel, NewRecordsHoldTheirSentinels) {
  const T_Qor_Sdp* p = sdp;
  EXPECT_TRUE(Qor_SdpEqualsAscii(p->hOriginNetworkType, "IN"));
  EXPECT_TRUE(Qor_SdpEqualsAscii(p->hConnectionAddressType, "IP4"));
  EXPECT_EQ(p->iStartTime, -1);
  EXPECT_EQ(p->iStopTime, -1);
  // These start at 0, a value none of the checks expects, so a getter that wrote nothing would be
  // noticed.
  T_Qor_Int32 port = 0, ptime = 0, maxptime = 0;
  Qor_SdpMediaGetPort(media, &port);
  Qor_SdpMediaGetPacketTimes(media, &ptime, &maxptime);
  // The port has its own marker, -4 instead of -1. The writer treats a port that is not above zero
  // as inactive, so such a section gets no bandwidth or precondition lines.
  EXPECT_EQ(port, -4);
  EXPECT_EQ(ptime, -1);
  EXPECT_EQ(maxptime, -1);
  EXPECT_EQ(media->iMid, -1);
  EXPECT_EQ(media->eDirection, e_Qor_SdpDirection_None);
  EXPECT_EQ(media->pAs, nullptr);
  // Not every parameter rests at -1: OctetAlign starts at 0 and PacketizationMode at 255, since 0
  // is a real packetization mode. Code that tests for "not set" has to use the value that belongs
  // to the field.
  const std::pair<e_Qor_SdpFormatParam, T_Qor_Int32> params[] = {
      {e_Qor_SdpFormatParam_PayloadType, -1},       {e_Qor_SdpFormatParam_ClockRate, -1},
      {e_Qor_SdpFormatParam_Channels, -1},          {e_Qor_SdpFormatParam_OctetAlign, 0},
      {e_Qor_SdpFormatParam_Queuing, -1},           {e_Qor_SdpFormatParam_ProfileLevelId, -1},
      {e_Qor_SdpFormatParam_PacketizationMode, 255}};
  for (const auto& param : params)
    EXPECT_EQ(Param(format, param.first), param.second) << param.first;
  EXPECT_EQ(Param(format, static_cast<e_Qor_SdpFormatParam>(18)),
            12345);  // unknown kind: untouched
}

TEST_F(SdpModel, BandwidthRecordsMustBeAddedBeforeTheyAreSet) {
  T_Qor_Int32 value = -1;
  Qor_SdpMediaAddBandwidth(media, e_Qor_SdpBandwidthModifier_AS);
  Qor_SdpMediaGetBandwidth(media, e_Qor_SdpBandwidthModifier_AS, &value);
  // A record that was just added already reads 16000, before anything is set.
  EXPECT_EQ(value, 16000);
  Qor_SdpMediaGetBandwidth(media, e_Qor_SdpBandwidthModifier_RR, &value);
  // value still held 16000 from the read before, so the 0 shows that the getter writes a result
  // for a record that does not exist.
  EXPECT_EQ(value, 0);
  // Setting a record that was not added reports success but creates nothing, as the null pRr below
  // shows. A caller cannot tell from the status that the value was dropped.
  EXPECT_EQ(Qor_SdpMediaSetBandwidth(media, e_Qor_SdpBandwidthModifier_RR, 500),
            e_Qor_Status_Success);
  EXPECT_EQ(media->pRr, nullptr);
  Qor_SdpMediaSetBandwidth(media, e_Qor_SdpBandwidthModifier_AS, 64);
  Qor_SdpMediaAddBandwidth(media, e_Qor_SdpBandwidthModifier_AS);  // already there: kept
  Qor_SdpMediaGetBandwidth(media, e_Qor_SdpBandwidthModifier_AS, &value);
  // A second add is harmless: the 64 stays and does not fall back to the initial 16000.
  EXPECT_EQ(value, 64);
  EXPECT_EQ(media->pAs->eModifier, e_Qor_SdpBandwidthModifier_AS);
}

TEST_F(SdpModel, AFormatIsEitherNumericOrTextual) {
  CoreText tbcp("TBCP");
  Qor_SdpFormatSetParam(format, e_Qor_SdpFormatParam_PayloadType, 97);
  Qor_SdpFormatSetName(format, tbcp);
  // Giving the format a name clears its payload type to -1. The next step shows the reverse, where
  // a new payload type drops the name, so the writer does not meet both in one format.
  EXPECT_EQ(Param(format, e_Qor_SdpFormatParam_PayloadType), -1);
  Qor_SdpFormatSetParam(format, e_Qor_SdpFormatParam_PayloadType, 98);
  EXPECT_EQ(format->hFormatName, nullptr);
  // 0x101 is 257, which does not fit the one byte kept for this field; its low byte, 1, is what
  // remains.
  Qor_SdpFormatSetParam(format, e_Qor_SdpFormatParam_PacketizationMode, 0x101);
  EXPECT_EQ(Param(format, e_Qor_SdpFormatParam_PacketizationMode), 1);  // the low byte
}

TEST_F(SdpModel, HoldsThirtyOneModesAndKeepsTheirOrderOnRemoval) {
  // Since i % 9 runs from 0 to 8 and starts again, the list holds repeated modes: duplicates are
  // accepted, and 31 is a limit on entries. The position output is optional, so null may be passed
  // for it.
  for (T_Qor_Int32 i = 0; i < 31; ++i)
    ASSERT_EQ(Qor_SdpFormatAddMode(format, i % 9, nullptr), e_Qor_Status_Success);
  EXPECT_EQ(Qor_SdpFormatAddMode(format, 1, nullptr), e_Qor_Status_InsufficientBuffer);
  // The fixture's format is now full, so the removal is tried on a second one.
  T_Qor_HSdpFormat three = nullptr;
  Qor_SdpMediaAddFormat(media, &three);
  T_Qor_UInt32 index = 0;
  for (T_Qor_Int32 mode : {4, 5, 6}) Qor_SdpFormatAddMode(three, mode, &index);
  // The index reports the zero-based position of the mode just added: 2 for the third.
  EXPECT_EQ(index, 2u);
  // Removing position 0 from 4, 5, 6 moves the others down, leaving 5 at 0 and 6 at 1. Position 2,
  // valid before, is then out of bounds.
  ASSERT_EQ(Qor_SdpFormatRemoveModeAt(three, 0), e_Qor_Status_Success);
  T_Qor_Int32 count = 0, first = 0, second = 0;
  Qor_SdpFormatGetModeCount(three, &count);
  Qor_SdpFormatGetModeAt(three, 0, &first);
  Qor_SdpFormatGetModeAt(three, 1, &second);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 6);
  EXPECT_EQ(Qor_SdpFormatGetModeAt(three, 2, &first), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_SdpFormatRemoveModeAt(three, 2), e_Qor_Status_OutOfBounds);
}

TEST_F(SdpModel, RtcpKeepsItsFirstPortAndTakesTheLatestAddress) {
  T_Qor_UInt32 port = 0;
  T_Qor_HString hAddress = nullptr, hType = nullptr, hNet = nullptr;
  // Before any RTCP data is set the getter answers NotFound, which sets a missing record apart
  // from a bad handle.
  EXPECT_EQ(Qor_SdpMediaGetRtcp(media, &port, &hAddress, &hType, &hNet), e_Qor_Status_NotFound);
  CoreText first("10.0.0.1"), second("10.0.0.2"), ip4("IP4"), in("IN");
  Qor_SdpMediaSetRtcp(media, 5001, first, ip4, in);
  Qor_SdpMediaSetRtcp(media, 6001, second, ip4, in);
  ASSERT_EQ(Qor_SdpMediaGetRtcp(media, &port, &hAddress, &hType, &hNet), e_Qor_Status_Success);
  // The second call does not replace the port: 5001 stays and 6001 is ignored. The address does
  // change, so the record ends up with values from both calls.
  EXPECT_EQ(port, 5001u);
  EXPECT_EQ(TakeUtf8(hAddress), "10.0.0.2");
  // The texts are not checked; the calls are here to give up the handles the getter handed out.
  TakeUtf8(hType);
  TakeUtf8(hNet);
  EXPECT_EQ(Qor_SdpMediaSetRtcp(media, 1, nullptr, ip4, in), e_Qor_Status_InvalidHandle);
}

TEST_F(SdpModel, AnIpv6OriginStaysIpv6) {
  CoreText user("bob"), id("1"), version("1"), address("::1");
  Qor_SdpSetOrigin(sdp, user, id, version, address, 0);
  // The two calls differ in the last argument alone, 0 and then 1. The type must still read IP6
  // after the second, so a later 1 does not turn the origin into IPv4.
  Qor_SdpSetOrigin(sdp, user, id, version, address, 1);
  EXPECT_TRUE(Qor_SdpEqualsAscii(static_cast<T_Qor_Sdp*>(sdp)->hOriginAddressType, "IP6"));
  EXPECT_EQ(Qor_SdpSetOrigin(sdp, nullptr, id, version, address, 1), e_Qor_Status_InvalidHandle);
}

TEST_F(SdpModel, SettersShareTheCallersTextAndGettersHandOutNewHandles) {
  CoreText name("talk");
  Qor_SdpSetSessionName(sdp, name);
  Qor_StringAssignAscii(name,
                        "changed");  // the caller's edit copies first: the session keeps its text
  // A junk value that is not null: the getter has to overwrite the handle without releasing what
  // it held, as there is no string at address 1.
  T_Qor_HString hName = reinterpret_cast<T_Qor_HString>(1);
  ASSERT_EQ(Qor_SdpGetSessionName(sdp, &hName), e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(hName), "talk");
  EXPECT_EQ(Qor_SdpSetSessionName(sdp, nullptr), e_Qor_Status_InvalidHandle);
}

TEST_F(SdpModel, AMissingAttributeLeavesTheCallersHandle) {
  CoreText name("label"), value("1"), other("other");
  Qor_SdpMediaAddAttribute(media, name, value);
  T_Qor_HString hValue = reinterpret_cast<T_Qor_HString>(0x10);
  // A name that is not found still gives success and leaves the output alone. A caller has to
  // preset the handle, to null for instance, and check it afterwards to tell "missing" from
  // "found".
  EXPECT_EQ(Qor_SdpMediaGetAttributeValue(media, other, &hValue), e_Qor_Status_Success);
  EXPECT_EQ(hValue, reinterpret_cast<T_Qor_HString>(0x10));
  ASSERT_EQ(Qor_SdpMediaGetAttributeValue(media, name, &hValue), e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(hValue), "1");
}

TEST_F(SdpModel, ARefusedAddLeavesNoEntryBehind) {
  CoreText name("label"), type("text");
  EXPECT_EQ(Qor_SdpMediaAddAttribute(media, name, nullptr), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_SdpMediaAddAttribute(media, nullptr, name), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_SdpMediaAddAcceptType(media, nullptr, type), e_Qor_Status_InvalidHandle);
  // The refused calls returned an error, but the lists must be checked too: an entry added before
  // the texts were tested would stay behind half filled.
  EXPECT_EQ(Qor_SdpCount(media->hAttributes), 0u);
  EXPECT_EQ(Qor_SdpCount(media->hAcceptTypes), 0u);
  // The version is the one line left. User, session name and connection address are empty, the
  // times are absent, and the writer skips a section without a type.
  EXPECT_EQ(Encode(sdp), "v=0\r\n");
}

// A text that would end its line (CR, LF) or be cut short (NUL) is refused
// by every setter that writes it into a line: a file name in a file-transfer
// attribute must not add lines of its own to the offer.
TEST_F(SdpModel, SettersRefuseTextsThatWouldBreakTheirLine) {
  CoreText good("x");
  // Each entry puts the text under test into one argument and a valid text into the others where a
  // text is needed, so a refusal points at that argument. A new setter that takes a text for a
  // line belongs in this list.
  const std::vector<std::function<T_Qor_Status(T_Qor_HString)>> setters = {
      [&](T_Qor_HString h) { return Qor_SdpSetOrigin(sdp, h, good, good, good, 1); },
      [&](T_Qor_HString h) { return Qor_SdpSetOriginVersion(sdp, h); },
      [&](T_Qor_HString h) { return Qor_SdpSetSessionName(sdp, h); },
      [&](T_Qor_HString h) { return Qor_SdpSetConnectionAddress(sdp, h); },
      [&](T_Qor_HString h) { return Qor_SdpSetConnectionAddressType(sdp, h); },
      [&](T_Qor_HString h) { return Qor_SdpAddAttribute(sdp, good, h); },
      [&](T_Qor_HString h) { return Qor_SdpAddAttribute(sdp, h, nullptr); },
      [&](T_Qor_HString h) { return Qor_SdpMediaSetType(media, h); },
      [&](T_Qor_HString h) { return Qor_SdpMediaSetProtocol(media, h); },
      [&](T_Qor_HString h) { return Qor_SdpMediaSetPath(media, h); },
      [&](T_Qor_HString h) { return Qor_SdpMediaSetConnection(media, h, good, good); },
      [&](T_Qor_HString h) { return Qor_SdpMediaSetRtcp(media, 9, good, good, h); },
      [&](T_Qor_HString h) { return Qor_SdpMediaAddFormatName(media, h); },
      [&](T_Qor_HString h) { return Qor_SdpMediaAddAttribute(media, good, h); },
      [&](T_Qor_HString h) { return Qor_SdpMediaAddAcceptType(media, good, h); },
      [&](T_Qor_HString h) { return Qor_SdpFormatSetEncodingName(format, h); },
      [&](T_Qor_HString h) { return Qor_SdpFormatSetName(format, h); },
      [&](T_Qor_HString h) { return Qor_SdpFormatSetConfig(format, h); },
      [&](T_Qor_HString h) {
        T_Qor_UInt32 index = 0;
        return Qor_SdpFormatAddFmtpText(format, h, &index);
      },
  };
  // The NUL case is built from a count and a character because a plain literal would end at the
  // NUL and give an empty string.
  for (const std::u16string& breaks : {std::u16string(u"\r"), std::u16string(u"\n"),
                                       std::u16string(u"\r\n"), std::u16string(1, u'\0')}) {
    CoreText bad("a.txt");
    // The break is added character by character, since an append that takes a zero-terminated text
    // would stop at the NUL.
    for (char16_t c : breaks) Qor_StringAppendChar(bad, c);
    // Text after the break makes the harm visible: if the value were stored and written, this part
    // would start a line of its own.
    Qor_StringAppendAscii(bad, "a=file-selector:name:\"x\"");
    for (size_t i = 0; i < setters.size(); ++i)
      EXPECT_EQ(setters[i](bad), e_Qor_Status_InvalidParameter) << "setter " << i;
  }
  EXPECT_EQ(Encode(sdp).find("file-selector"), std::string::npos);
  // The same setters must accept a plain "x", which shows that the refusals above came from the
  // break and not from the other arguments. This runs after the encoding check because it fills
  // the model.
  for (size_t i = 0; i < setters.size(); ++i)
    EXPECT_EQ(setters[i](good), e_Qor_Status_Success) << "setter " << i;
}

TEST_F(SdpModel, IndexesPastTheEndGiveOutOfBounds) {
  T_Qor_HSdpMedia hMedia = nullptr;
  T_Qor_HSdpFormat hFormat = nullptr;
  T_Qor_HString hA = nullptr, hB = nullptr;
  T_Qor_UInt8 count = 0;
  T_Qor_UInt8* pMids = nullptr;
  e_Qor_SdpGroupSemantics semantics;
  // The fixture holds one section and one format, so index 1 is the first past the end for those.
  // The other lists are empty, and there index 0 is already too far.
  EXPECT_EQ(Qor_SdpGetMediaAt(sdp, 1, &hMedia), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_SdpMediaGetFormatAt(media, 1, &hFormat), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_SdpMediaRemoveFormatAt(media, 1), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_SdpGetAttributeAt(sdp, 0, &hA, &hB), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_SdpRemoveAttributeAt(sdp, 0), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_SdpGetGroup(sdp, 0, &count, &pMids, &semantics), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_SdpMediaRemovePreconditionAt(media, 0), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_SdpMediaGetAcceptTypeAt(media, 0, &hA, &hB), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_SdpFormatGetFmtpTextAt(format, 0, &hA), e_Qor_Status_OutOfBounds);
  // A frame size with a zero side is refused with a different status, as the fault is in the value
  // and not in an index.
  EXPECT_EQ(Qor_SdpFormatSetFrameSize(format, 0, 144), e_Qor_Status_IllegalArgument);
}

TEST_F(SdpModel, NullHandlesAreRefused) {
  T_Qor_HString h = nullptr;
  T_Qor_UInt32 n = 0;
  T_Qor_Int32 i = 0;
  T_Qor_HSdp hCopy = nullptr;
  // Null outputs and null texts give the same status as a null handle. The last entry also asks
  // for index 0 of an empty list, so it shows that the null check comes before the bounds check.
  const T_Qor_Status statuses[] = {
      Qor_SdpCreate(nullptr),
      Qor_SdpCopy(nullptr, &hCopy),
      Qor_SdpSetVersion(nullptr, 0),
      Qor_SdpGetSessionName(nullptr, &h),
      Qor_SdpGetMediaCount(nullptr, &n),
      Qor_SdpAddMedia(sdp, nullptr),
      Qor_SdpMediaSetPort(nullptr, 1),
      Qor_SdpMediaGetFormatCount(nullptr, &n),
      Qor_SdpMediaAddPrecondition(nullptr, &n),
      Qor_SdpFormatGetParam(nullptr, e_Qor_SdpFormatParam_Crc, &i),
      Qor_SdpFormatAddFmtpText(format, nullptr, &n),
      Qor_SdpFormatGetFmtpTextAt(format, 0, nullptr),
  };
  for (T_Qor_Status status : statuses) EXPECT_EQ(status, e_Qor_Status_InvalidHandle);
  // Destroy has to accept both a null pointer and a pointer to a null handle. There is no status
  // to check; returning is the whole test.
  Qor_SdpDestroy(nullptr);
  T_Qor_HSdp hNull = nullptr;
  Qor_SdpDestroy(&hNull);
}

TEST_F(SdpModel, ACopyCarriesEverythingAndOutlivesItsSource) {
  // A separate session, not the fixture's, because the test destroys it halfway through.
  T_Qor_HSdp hSource = nullptr;
  ASSERT_EQ(Qor_SdpCreate(&hSource), e_Qor_Status_Success);
  CoreText user("alice"), id("1"), version("7"), address("10.0.0.1"), name("chat"), tool("tool"),
      x("x");
  CoreText message("message"), tcp("TCP/MSRP"), any("*"), cpim("cpim"), path("msrp://a/b;tcp"),
      ip4("IP4"), in("IN");
  Qor_SdpSetOrigin(hSource, user, id, version, address, 1);
  Qor_SdpSetSessionName(hSource, name);
  // Zero is a real time, unlike the -1 of a new session, so the encoded text gets the line "t=0
  // 0".
  Qor_SdpSetTimes(hSource, 0, 0);
  Qor_SdpAddAttribute(hSource, tool, x);
  Qor_SdpAddAttribute(hSource, x, nullptr);
  const T_Qor_UInt8 mids[] = {0, 1};
  T_Qor_SdpGroup* pGroup = nullptr;
  Qor_SdpAddGroup(hSource, 2, mids, e_Qor_SdpGroupSemantics_LS, &pGroup);
  T_Qor_HSdpMedia hMedia = nullptr;
  Qor_SdpAddMedia(hSource, &hMedia);
  Qor_SdpMediaSetType(hMedia, message);
  Qor_SdpMediaSetPort(hMedia, 2855);
  Qor_SdpMediaSetProtocol(hMedia, tcp);
  Qor_SdpMediaAddFormatName(hMedia, any);
  Qor_SdpMediaAddAcceptType(hMedia, any, nullptr);
  Qor_SdpMediaAddAcceptType(hMedia, message, cpim);
  Qor_SdpMediaSetPath(hMedia, path);
  Qor_SdpMediaSetRtcp(hMedia, 9, address, ip4, in);
  Qor_SdpMediaSetConnection(hMedia, address, ip4, in);
  // The record has to be added first, or the 32 set next would be dropped without an error.
  Qor_SdpMediaAddBandwidth(hMedia, e_Qor_SdpBandwidthModifier_AS);
  Qor_SdpMediaSetBandwidth(hMedia, e_Qor_SdpBandwidthModifier_AS, 32);
  T_Qor_UInt32 index = 0;
  Qor_SdpMediaAddPrecondition(hMedia, &index);
  Qor_SdpMediaSetPrecondition(
      hMedia, e_Qor_SdpPreconditionLine_Des, e_Qor_SdpPreconditionStrength_Optional,
      e_Qor_SdpPreconditionStatus_E2e, e_Qor_SdpPreconditionDirection_Send, index);
  T_Qor_HSdpFormat hFormat = nullptr;
  Qor_SdpMediaAddFormat(hMedia, &hFormat);
  // The name makes this a textual format without a payload number. The writer then leaves its
  // modes out, so the mode added next does not appear in the encoded text.
  Qor_SdpFormatSetName(hFormat, any);
  Qor_SdpFormatAddMode(hFormat, 3, nullptr);
  Qor_SdpFormatAddFmtpText(hFormat, x, &index);
  // Taken while the source still exists, to be compared with the copy's text after the source is
  // gone.
  const std::string expected = Encode(hSource, 1);

  T_Qor_HSdp hCopy = nullptr;
  ASSERT_EQ(Qor_SdpCopy(hSource, &hCopy), e_Qor_Status_Success);
  // Destroying the source before the copy is read is the point of the test: a pointer still shared
  // with the source would now lead to freed memory. The call also resets the caller's handle to
  // null.
  Qor_SdpDestroy(&hSource);
  EXPECT_EQ(hSource, nullptr);
  EXPECT_EQ(Encode(hCopy, 1), expected);
  T_Qor_HSdpMedia hCopied = MediaAt(hCopy, 0);
  // Preset to junk, so the null checked below must come from the getter: an entry without a
  // subtype reports null. A lookup of an unknown attribute name differs, as it leaves the handle
  // alone.
  T_Qor_HString hType = nullptr, hSubtype = reinterpret_cast<T_Qor_HString>(1);
  Qor_SdpMediaGetAcceptTypeAt(hCopied, 0, &hType, &hSubtype);
  EXPECT_EQ(TakeUtf8(hType), "*");
  EXPECT_EQ(hSubtype, nullptr);
  T_Qor_UInt32 groups = 0;
  Qor_SdpGetGroupCount(hCopy, &groups);
  EXPECT_EQ(groups, 1u);
  T_Qor_HString hName = nullptr, hValue = reinterpret_cast<T_Qor_HString>(1);
  // Index 1 is the second attribute, "x", which was added without a value. The copy must keep that
  // value null and keep the order of the list.
  Qor_SdpGetAttributeAt(hCopy, 1, &hName, &hValue);
  EXPECT_EQ(TakeUtf8(hName), "x");
  EXPECT_EQ(hValue, nullptr);
  EXPECT_EQ(Param(FormatAt(hCopied, 0), e_Qor_SdpFormatParam_PayloadType), -1);
  T_Qor_Int32 mode = 0;
  // Read directly because the text comparison cannot show it: the modes of a textual format are
  // not written.
  Qor_SdpFormatGetModeAt(FormatAt(hCopied, 0), 0, &mode);
  EXPECT_EQ(mode, 3);
  Qor_SdpDestroy(&hCopy);
}

TEST_F(SdpModel, RemovingEntriesFreesThemAndKeepsTheRest) {
  CoreText a("a"), b("b"), type("text"), sub("plain");
  Qor_SdpAddAttribute(sdp, a, nullptr);
  Qor_SdpAddAttribute(sdp, b, nullptr);
  ASSERT_EQ(Qor_SdpRemoveAttributeAt(sdp, 0), e_Qor_Status_Success);
  T_Qor_HString hName = nullptr, hValue = nullptr;
  // The entry at 0 is gone and "b" has moved down from 1 to 0, so a loop that removes by index
  // must not step forward after a removal.
  Qor_SdpGetAttributeAt(sdp, 0, &hName, &hValue);
  EXPECT_EQ(TakeUtf8(hName), "b");
  Qor_SdpMediaAddAcceptType(media, type, sub);
  EXPECT_EQ(Qor_SdpMediaRemoveAcceptTypeAt(media, 0), e_Qor_Status_Success);
  // count starts at 9 so that the 0 expected below has to come from the getter.
  T_Qor_UInt32 index = 0, count = 9;
  Qor_SdpMediaAddPrecondition(media, &index);
  EXPECT_EQ(Qor_SdpMediaRemovePreconditionAt(media, index), e_Qor_Status_Success);
  Qor_SdpMediaGetPreconditionCount(media, &count);
  EXPECT_EQ(count, 0u);
  // This removes the format made in SetUp, so the fixture's format handle is not used after this
  // point.
  EXPECT_EQ(Qor_SdpMediaRemoveFormatAt(media, 0), e_Qor_Status_Success);
  Qor_SdpMediaGetFormatCount(media, &count);
  EXPECT_EQ(count, 0u);
}

}  // namespace
