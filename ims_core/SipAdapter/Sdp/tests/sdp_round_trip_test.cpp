// Offers written by the writer read back by the reader, and the reader on
// the offer/answer examples published with the SDP offer/answer model.
#include <gtest/gtest.h>

#include <string>

#include "qor_sdp_internal.h"
#include "sdp_test_support.h"

namespace {

// Lets one helper serve every section setter that takes a single string. The CoreText lives only
// until this function returns, while the offer is encoded later, so a setter passed in here must
// not depend on the caller's handle staying alive.
void SetText(T_Qor_Status (*fnSet)(T_Qor_HSdpMedia, T_Qor_HString), T_Qor_HSdpMedia hMedia,
             const char* pText) {
  CoreText text(pText);
  fnSet(hMedia, text);
}

// The status of each call is dropped, so a failed setter shows up only when the text is read back.
// Sections are found again by the order they were added in, which is why the offer's audio, video
// and chat are 0, 1 and 2.
T_Qor_HSdpMedia AddSection(T_Qor_HSdp hSdp, const char* pType, T_Qor_Int32 port,
                           const char* pProtocol) {
  T_Qor_HSdpMedia hMedia = nullptr;
  Qor_SdpAddMedia(hSdp, &hMedia);
  SetText(Qor_SdpMediaSetType, hMedia, pType);
  Qor_SdpMediaSetPort(hMedia, port);
  SetText(Qor_SdpMediaSetProtocol, hMedia, pProtocol);
  return hMedia;
}

// Sets the three values that an rtpmap line needs: payload type, name and clock rate. Channels are
// left unset, so a caller that wants "/1" after the clock rate sets them itself, as the AMR format
// does.
T_Qor_HSdpFormat AddRtpFormat(T_Qor_HSdpMedia hMedia, T_Qor_Int32 pt, const char* pName,
                              T_Qor_Int32 clock) {
  T_Qor_HSdpFormat hFormat = nullptr;
  Qor_SdpMediaAddFormat(hMedia, &hFormat);
  CoreText name(pName);
  Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_PayloadType, pt);
  Qor_SdpFormatSetEncodingName(hFormat, name);
  Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_ClockRate, clock);
  return hFormat;
}

// An IMS offer: AMR audio with preconditions and rtcp, H.264 video, an MSRP chat.
void BuildOffer(T_Qor_HSdp hSdp) {
  CoreText user("-"), id("1234"), version("1"), address("192.0.2.10"), name("-");
  Qor_SdpSetOrigin(hSdp, user, id, version, address, 1);
  Qor_SdpSetSessionName(hSdp, name);
  Qor_SdpSetConnectionAddress(hSdp, address);
  // Needed even though both values are 0: the reader refuses a body without a t= line.
  Qor_SdpSetTimes(hSdp, 0, 0);

  T_Qor_HSdpMedia hAudio = AddSection(hSdp, "audio", 49152, "RTP/AVP");
  // Each modifier is added and then given its value, and each has its own place in the section, so
  // AS and RR do not overwrite one another. They are read back through pAs and pRr.
  Qor_SdpMediaAddBandwidth(hAudio, e_Qor_SdpBandwidthModifier_AS);
  Qor_SdpMediaSetBandwidth(hAudio, e_Qor_SdpBandwidthModifier_AS, 38);
  Qor_SdpMediaAddBandwidth(hAudio, e_Qor_SdpBandwidthModifier_RR);
  Qor_SdpMediaSetBandwidth(hAudio, e_Qor_SdpBandwidthModifier_RR, 1444);
  T_Qor_HSdpFormat hAmr = AddRtpFormat(hAudio, 97, "AMR", 8000);
  Qor_SdpFormatSetParam(hAmr, e_Qor_SdpFormatParam_Channels, 1);
  // The modes have gaps on purpose of the check below: with four entries the last index is 3 but
  // its mode is 7, so index and value cannot be confused.
  for (T_Qor_Int32 mode : {0, 2, 4, 7}) Qor_SdpFormatAddMode(hAmr, mode, nullptr);
  Qor_SdpFormatSetParam(hAmr, e_Qor_SdpFormatParam_ModeChangePeriod, 2);
  Qor_SdpFormatSetParam(hAmr, e_Qor_SdpFormatParam_OctetAlign, 1);
  AddRtpFormat(hAudio, 101, "telephone-event", 8000);
  Qor_SdpMediaSetPacketTimes(hAudio, 20, 240);
  CoreText rtcpAddress("192.0.2.11"), ip4("IP4"), in("IN");
  Qor_SdpMediaSetRtcp(hAudio, 49153, rtcpAddress, ip4, in);
  T_Qor_UInt32 index = 0;
  // The index that comes back names the new entry, and the set call below needs it as its last
  // argument.
  Qor_SdpMediaAddPrecondition(hAudio, &index);
  // The setter takes strength before status, while Qor_SdpMediaGetPrecondition returns status
  // before strength. Keep the two orders apart when copying a call.
  Qor_SdpMediaSetPrecondition(
      hAudio, e_Qor_SdpPreconditionLine_Des, e_Qor_SdpPreconditionStrength_Mandatory,
      e_Qor_SdpPreconditionStatus_Local, e_Qor_SdpPreconditionDirection_SendRecv, index);

  T_Qor_HSdpMedia hVideo = AddSection(hSdp, "video", 49154, "RTP/AVP");
  T_Qor_HSdpFormat hH264 = AddRtpFormat(hVideo, 98, "H264", 90000);
  // Given as a number, but written in hex because the format is named H264, so 0x42E00A has to
  // travel as the digits 42e00a to come back equal.
  Qor_SdpFormatSetParam(hH264, e_Qor_SdpFormatParam_ProfileLevelId, 0x42E00A);
  Qor_SdpFormatSetParam(hH264, e_Qor_SdpFormatParam_PacketizationMode, 1);
  Qor_SdpFormatSetFrameSize(hH264, 320, 240);
  // The audio section is given no direction at all, so the test covers both a direction that was
  // set and the sendrecv default.
  Qor_SdpMediaSetDirection(hVideo, e_Qor_SdpDirection_RecvOnly);

  T_Qor_HSdpMedia hChat = AddSection(hSdp, "message", 2855, "TCP/MSRP");
  CoreText any("*"), message("message"), cpim("cpim"), text("text"), plain("plain");
  // The chat has a format name and no format object. Reading the m= line back yields a format as
  // well, so the test finds "*" through FormatAt.
  Qor_SdpMediaAddFormatName(hChat, any);
  Qor_SdpMediaAddAcceptType(hChat, message, cpim);
  Qor_SdpMediaAddAcceptType(hChat, text, plain);
  // A null subtype stands for an accept type without a slash, so this entry is written as "*"
  // alone.
  Qor_SdpMediaAddAcceptType(hChat, any, nullptr);
  SetText(Qor_SdpMediaSetPath, hChat, "msrp://192.0.2.10:2855/kjhd37s2s20w2a;tcp");
}

TEST(SdpRoundTrip, AnOfferWithAudioVideoAndMsrpReadsBackIntoTheSameModel) {
  Session offer;
  BuildOffer(offer);
  // The text is kept in a variable so that a failed read can print the offer it could not parse.
  const std::string text = Encode(offer, 1);
  Session read;
  ASSERT_EQ(Decode(read, text), e_Qor_Status_Success) << text;

  T_Qor_UInt32 count = 0;
  Qor_SdpGetMediaCount(read, &count);
  // Has to stop the test on a wrong count, because the checks below reach for sections 0, 1 and 2
  // by index.
  ASSERT_EQ(count, 3u);
  const T_Qor_SdpMedia* pAudio = MediaAt(read, 0);
  EXPECT_TRUE(Qor_SdpEqualsAscii(pAudio->hType, "audio"));
  EXPECT_EQ(pAudio->iPort, 49152);
  EXPECT_EQ(pAudio->pAs->iValue, 38);
  EXPECT_EQ(pAudio->pRr->iValue, 1444);
  EXPECT_EQ(pAudio->iPtime, 20);
  EXPECT_EQ(pAudio->iMaxptime, 240);
  EXPECT_EQ(pAudio->pRtcp->uiPort, 49153u);
  // The rtcp address ends in .11 while the session's ends in .10, so a reader that fell back to
  // the session's connection would be noticed.
  EXPECT_TRUE(Qor_SdpEqualsAscii(pAudio->pRtcp->pConnection->hAddress, "192.0.2.11"));
  // BuildOffer never sets this. With no hold address and no session direction, sendrecv is what
  // the reader must arrive at.
  EXPECT_EQ(pAudio->eDirection, e_Qor_SdpDirection_SendRecv);
  e_Qor_SdpPreconditionLine line;
  e_Qor_SdpPreconditionStatus status;
  e_Qor_SdpPreconditionStrength strength;
  e_Qor_SdpPreconditionDirection direction;
  ASSERT_EQ(Qor_SdpMediaGetPrecondition(MediaAt(read, 0), 0, &line, &status, &strength, &direction),
            e_Qor_Status_Success);
  EXPECT_EQ(line, e_Qor_SdpPreconditionLine_Des);
  EXPECT_EQ(strength, e_Qor_SdpPreconditionStrength_Mandatory);
  EXPECT_EQ(status, e_Qor_SdpPreconditionStatus_Local);
  EXPECT_EQ(direction, e_Qor_SdpPreconditionDirection_SendRecv);

  T_Qor_HSdpFormat hAmr = FormatAt(MediaAt(read, 0), 0);
  EXPECT_EQ(Param(hAmr, e_Qor_SdpFormatParam_PayloadType), 97);
  EXPECT_EQ(Param(hAmr, e_Qor_SdpFormatParam_Channels), 1);
  EXPECT_EQ(Param(hAmr, e_Qor_SdpFormatParam_ModeChangePeriod), 2);
  EXPECT_EQ(Param(hAmr, e_Qor_SdpFormatParam_OctetAlign), 1);
  // Count and last entry together show that the whole mode-set came through: 0,2,4,7 gives four
  // modes, with 7 at index 3.
  EXPECT_EQ(hAmr->ucModeCount, 4);
  EXPECT_EQ(hAmr->aiModes[3], 7);
  EXPECT_TRUE(Qor_SdpEqualsAscii(FormatAt(MediaAt(read, 0), 1)->hEncodingName, "telephone-event"));

  T_Qor_HSdpFormat hH264 = FormatAt(MediaAt(read, 1), 0);
  EXPECT_EQ(Param(hH264, e_Qor_SdpFormatParam_ProfileLevelId), 0x42E00A);
  EXPECT_EQ(Param(hH264, e_Qor_SdpFormatParam_PacketizationMode), 1);
  EXPECT_EQ(hH264->iFrameWidth, 320);
  EXPECT_EQ(hH264->iFrameHeight, 240);
  EXPECT_EQ(MediaAt(read, 1)->eDirection, e_Qor_SdpDirection_RecvOnly);

  const T_Qor_SdpMedia* pChat = MediaAt(read, 2);
  EXPECT_TRUE(Qor_SdpEqualsAscii(pChat->hProtocol, "TCP/MSRP"));
  EXPECT_TRUE(Qor_SdpEqualsAscii(pChat->hPath, "msrp://192.0.2.10:2855/kjhd37s2s20w2a;tcp"));
  EXPECT_EQ(Qor_SdpCount(pChat->hAcceptTypes), 3u);
  EXPECT_TRUE(Qor_SdpEqualsAscii(FormatAt(MediaAt(read, 2), 0)->hFormatName, "*"));
}

// The token is given twice, as a format name for the m= line and as the name of the format that
// carries the parameters. It must still be written once, since the reader refuses a body that
// lists a format twice. Neither a session name nor a connection address is set, and the result has
// to be readable all the same.
TEST(SdpRoundTrip, APocOfferKeepsItsTalkBurstFormat) {
  Session offer;
  CoreText user("-"), id("1"), version("1"), address("192.0.2.10"), tbcp("TBCP");
  Qor_SdpSetOrigin(offer, user, id, version, address, 1);
  Qor_SdpSetTimes(offer, 0, 0);
  T_Qor_HSdpMedia hMedia = AddSection(offer, "application", 2000, "udp");
  Qor_SdpMediaAddFormatName(hMedia, tbcp);
  T_Qor_HSdpFormat hFormat = nullptr;
  Qor_SdpMediaAddFormat(hMedia, &hFormat);
  Qor_SdpFormatSetName(hFormat, tbcp);
  Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_Queuing, 1);
  Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_TbPriority, 2);
  Session read;
  ASSERT_EQ(Decode(read, Encode(offer)), e_Qor_Status_Success);
  T_Qor_HSdpFormat hRead = FormatAt(MediaAt(read, 0), 0);
  EXPECT_EQ(Param(hRead, e_Qor_SdpFormatParam_Queuing), 1);
  EXPECT_EQ(Param(hRead, e_Qor_SdpFormatParam_TbPriority), 2);
  // No payload type was set, and reading the name TBCP must not invent one.
  EXPECT_EQ(Param(hRead, e_Qor_SdpFormatParam_PayloadType), -1);
}

// The audio and video offer and its answer, with the answer's declined stream.
const char kAudioVideoOffer[] =
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 host.atlanta.example.com\r\n"
    "s=\r\n"
    "c=IN IP4 host.atlanta.example.com\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 8 97\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:97 iLBC/8000\r\n"
    "m=video 51372 RTP/AVP 31 32\r\n"
    "a=rtpmap:31 H261/90000\r\n"
    "a=rtpmap:32 MPV/90000\r\n";

// Uses bare line feeds, so the example also goes through the line end conversion. Its middle
// section is declined by port 0 and has no rtpmap.
const char kDeclinedVideoAnswer[] =
    "v=0\n"
    "o=bob 2890844730 2890844730 IN IP4 host.example.com\n"
    "s=\n"
    "c=IN IP4 host.example.com\n"
    "t=0 0\n"
    "m=audio 49920 RTP/AVP 0\n"
    "a=rtpmap:0 PCMU/8000\n"
    "m=video 0 RTP/AVP 31\n"
    "m=video 53000 RTP/AVP 32\n"
    "a=rtpmap:32 MPV/90000\n";

// Hold by a sendonly stream, and audio with telephone events.
const char kHoldOffer[] =
    "v=0\r\n"
    "o=alice 2890844526 2890844527 IN IP4 host.atlanta.example.com\r\n"
    "s=\r\n"
    "c=IN IP4 host.atlanta.example.com\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 97\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:97 iLBC/8000\r\n"
    "a=sendonly\r\n";

// The fmtp value "0-15" is no name=value pair, so it cannot go into a field and has to survive as
// text.
const char kTelephoneEvents[] =
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 host.atlanta.example.com\r\n"
    "s=\r\n"
    "c=IN IP4 host.atlanta.example.com\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 97 98\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:97 iLBC/8000\r\n"
    "a=rtpmap:98 telephone-event/8000\r\n"
    "a=fmtp:98 0-15\r\n";

TEST(SdpPublishedExamples, ReadsTheAudioAndVideoOffer) {
  Session sdp;
  ASSERT_EQ(Decode(sdp, kAudioVideoOffer), e_Qor_Status_Success);
  const T_Qor_Sdp* p = sdp;
  EXPECT_TRUE(Qor_SdpEqualsAscii(p->hOriginUser, "alice"));
  // An s= line with nothing after it is accepted and gives an empty name, not a failed read.
  EXPECT_TRUE(Qor_SdpEqualsAscii(p->hSessionName, ""));
  EXPECT_TRUE(Qor_SdpEqualsAscii(p->hConnectionAddress, "host.atlanta.example.com"));
  T_Qor_UInt32 count = 0;
  Qor_SdpGetMediaCount(sdp, &count);
  // The same variable is reused for the format count below, so the section count has to be checked
  // before that call.
  ASSERT_EQ(count, 2u);
  Qor_SdpMediaGetFormatCount(MediaAt(sdp, 0), &count);
  EXPECT_EQ(count, 3u);
  // Formats follow the order of the m= line "0 8 97", so index 2 is payload type 97.
  EXPECT_TRUE(Qor_SdpEqualsAscii(FormatAt(MediaAt(sdp, 0), 2)->hEncodingName, "iLBC"));
  EXPECT_TRUE(Qor_SdpEqualsAscii(FormatAt(MediaAt(sdp, 1), 1)->hEncodingName, "MPV"));
  EXPECT_EQ(Param(FormatAt(MediaAt(sdp, 1), 1), e_Qor_SdpFormatParam_ClockRate), 90000);
  EXPECT_EQ(MediaAt(sdp, 1)->iPort, 51372);
}

TEST(SdpPublishedExamples, ReadsTheAnswerWithADeclinedStream) {
  Session sdp;
  ASSERT_EQ(Decode(sdp, kDeclinedVideoAnswer), e_Qor_Status_Success);
  T_Qor_UInt32 count = 0;
  Qor_SdpGetMediaCount(sdp, &count);
  // The declined section still counts. Dropping it would shift the sections after it and break the
  // match by position between offer and answer.
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(MediaAt(sdp, 1)->iPort, 0);
  // Payload type 31 has no rtpmap here, and the reader leaves the name empty rather than filling
  // it in from the number.
  EXPECT_TRUE(Qor_SdpEqualsAscii(FormatAt(MediaAt(sdp, 1), 0)->hEncodingName, ""));
  EXPECT_EQ(MediaAt(sdp, 2)->iPort, 53000);
  EXPECT_TRUE(Qor_SdpEqualsAscii(FormatAt(MediaAt(sdp, 2), 0)->hEncodingName, "MPV"));
}

TEST(SdpPublishedExamples, ReadsHoldAndTelephoneEvents) {
  Session hold;
  ASSERT_EQ(Decode(hold, kHoldOffer), e_Qor_Status_Success);
  EXPECT_EQ(MediaAt(hold, 0)->eDirection, e_Qor_SdpDirection_SendOnly);
  Session events;
  ASSERT_EQ(Decode(events, kTelephoneEvents), e_Qor_Status_Success);
  T_Qor_HSdpFormat hEvents = FormatAt(MediaAt(events, 0), 2);
  EXPECT_TRUE(Qor_SdpEqualsAscii(hEvents->hEncodingName, "telephone-event"));
  T_Qor_HString hText = nullptr;
  ASSERT_EQ(Qor_SdpFormatGetFmtpTextAt(hEvents, 0, &hText), e_Qor_Status_Success);
  EXPECT_TRUE(Qor_SdpEqualsAscii(hText, "0-15"));
}

// A body read and written again must not grow: every format token, every
// attribute line and every group once, so a re-offer built from a received
// body says what the peer said.
TEST(SdpRoundTrip, ReadingAndWritingAgainIsAFixedPoint) {
  const std::string head =
      "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n";
  const std::string bodies[] = {
      head + "m=audio 49217 RTP/AVP 0 12\r\n",
      "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nb=AS:64\r\nt=0 0\r\nm=audio "
      "5 RTP/AVP 0\r\n",
      head +
          "a=group:FID 0 1 2\r\na=tool:x\r\nm=audio 6000 RTP/AVP 97 101\r\nb=AS:38\r\n"
          "a=rtpmap:97 AMR/8000/1\r\na=fmtp:97 mode-set=0,2,5,7; octet-align=1; max-red=0\r\n"
          "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\na=maxptime:240\r\n"
          "a=rtcp:6001 IN IP4 192.0.2.1\r\na=des:qos mandatory local "
          "sendrecv\r\na=mid:1\r\na=sendonly\r\n"
          "m=video 6002 RTP/AVP 98\r\na=rtpmap:98 H264/90000\r\n"
          "a=fmtp:98 profile-level-id=42e00a; packetization-mode=1\r\na=framesize:98 "
          "320-240\r\na=mid:2\r\n",
      head +
          "m=message 2855 TCP/MSRP *\r\na=accept-types:message/cpim text/plain\r\n"
          "a=path:msrp://192.0.2.1:2855/s;tcp\r\n",
      head + "m=application 2000 udp TBCP\r\na=fmtp:TBCP queuing=1;tb_priority=2\r\n",
      head + "a=sendrecv\r\nm=audio 0 RTP/AVP 8 0\r\nm=audio 5000 RTP/AVP 8\r\na=inactive\r\n",
      head +
          "a=ptime:30\r\nm=audio 5000 RTP/AVP 8\r\na=ptime:0\r\nm=audio 5002 RTP/AVP "
          "8\r\na=ptime:x\r\n",
      head + "m=video 5000 RTP/AVP 98\r\na=rtpmap:98 H264\r\na=fmtp:98 profile-level-id=42e00a\r\n",
      // A profile-level-id whose digits overflow the field, in either base.
      head + "m=video 5000 RTP/AVP 98 99\r\na=rtpmap:98 MP4V-ES/90000\r\n"
             "a=fmtp:98 profile-level-id=428888888888888888888888e00a\r\na=rtpmap:99 H264/90000\r\n"
             "a=fmtp:99 profile-level-id=fffffffff\r\n",
      "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\nm=audio 5 RTP/AVP "
      "0\r\na=sendrecv\r\n",
      head +
          "m=application 5 udp 0 TBCP\r\na=fmtp:TBCP queuing=1\r\n",  // no line of payload type 0
      head + "m=text 11000 RTP/AVP 98\r\na=rtpmap:98 t140/1000\r\n",  // types the model cannot name
      head + "m=x-haptic 11002 RTP/AVP 99\r\n",
      // A frame size past the fields' range, in either dimension.
      head + "m=video 5000 RTP/AVP 98 99\r\na=rtpmap:98 H264/90000\r\n"
             "a=framesize:98 s20-2407777777#9896\r\na=rtpmap:99 H263/90000\r\n"
             "a=framesize:99 4294967295-240\r\n",
      // A value in one base, its format renamed by a later rtpmap.
      head + "m=video 5000 RTP/AVP 98\r\na=rtpmap:98 H264/90000\r\n"
             "a=fmtp:98 profile-level-id=42ee2e00a; packetization-mode=1\r\n"
             "a=rtpmap:98 X-H263/90000\r\n",
  };
  // Each body goes through read, write, read, write. The two written texts are compared with each
  // other and not with the body, because the writer may order or space lines in its own way.
  // Anything added anew on each pass, such as a repeated attribute, would make the second text
  // differ from the first.
  for (const std::string& body : bodies) {
    Session first;
    ASSERT_EQ(Decode(first, body), e_Qor_Status_Success) << body;
    const std::string once = Encode(first, 1);
    // A second session is needed because reading again into the first would add its attributes to
    // the ones already there.
    Session second;
    ASSERT_EQ(Decode(second, once), e_Qor_Status_Success) << once;
    EXPECT_EQ(Encode(second, 1), once) << body;
    // The fixed point alone would also hold if the first read had lost a format, since both texts
    // would then lack it. So the body's first m= line is compared with the written one, over the
    // length it has in the body: 26 characters for "m=audio 49217 RTP/AVP 0 12".
    const size_t uiMediaLine = body.find("m=");
    EXPECT_EQ(once.substr(once.find("m="), body.find("\r\n", uiMediaLine) - uiMediaLine),
              body.substr(uiMediaLine, body.find("\r\n", uiMediaLine) - uiMediaLine));
  }
}

}  // namespace
