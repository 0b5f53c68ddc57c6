// The SDP writer: line order and forms of the offers and answers we send.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "sdp_test_support.h"

namespace {

// An AMR audio section as the session manager builds it.
T_Qor_HSdpMedia AddAmrAudio(T_Qor_HSdp hSdp) {
  CoreText audio("audio"), avp("RTP/AVP"), amr("AMR");
  T_Qor_HSdpMedia hMedia = nullptr;
  Qor_SdpAddMedia(hSdp, &hMedia);
  Qor_SdpMediaSetType(hMedia, audio);
  Qor_SdpMediaSetPort(hMedia, 6000);
  Qor_SdpMediaSetProtocol(hMedia, avp);
  Qor_SdpMediaAddBandwidth(hMedia, e_Qor_SdpBandwidthModifier_AS);
  Qor_SdpMediaSetBandwidth(hMedia, e_Qor_SdpBandwidthModifier_AS, 30);
  T_Qor_HSdpFormat hFormat = nullptr;
  Qor_SdpMediaAddFormat(hMedia, &hFormat);
  Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_PayloadType, 97);
  Qor_SdpFormatSetEncodingName(hFormat, amr);
  Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_ClockRate, 8000);
  Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_Channels, 1);
  Qor_SdpFormatAddMode(hFormat, 0, nullptr);
  Qor_SdpFormatAddMode(hFormat, 7, nullptr);
  Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_OctetAlign, 1);
  Qor_SdpMediaSetPacketTimes(hMedia, 20, -1);
  return hMedia;
}

T_Qor_HSdpMedia AddMedia(T_Qor_HSdp hSdp, const char* pType, T_Qor_Int32 port,
                         const char* pProtocol) {
  CoreText type(pType), protocol(pProtocol);
  T_Qor_HSdpMedia hMedia = nullptr;
  Qor_SdpAddMedia(hSdp, &hMedia);
  Qor_SdpMediaSetType(hMedia, type);
  Qor_SdpMediaSetPort(hMedia, port);
  Qor_SdpMediaSetProtocol(hMedia, protocol);
  return hMedia;
}

T_Qor_HSdpFormat AddFormat(T_Qor_HSdpMedia hMedia, T_Qor_Int32 payloadType, const char* pName) {
  CoreText name(pName);
  T_Qor_HSdpFormat hFormat = nullptr;
  Qor_SdpMediaAddFormat(hMedia, &hFormat);
  Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_PayloadType, payloadType);
  Qor_SdpFormatSetEncodingName(hFormat, name);
  return hFormat;
}

TEST(SdpWriter, WritesTheAmrAudioSectionByteForByte) {
  Session sdp;
  AddAmrAudio(sdp);
  EXPECT_EQ(Encode(sdp),
            "v=0\r\n"
            "m=audio 6000 RTP/AVP 97\r\n"
            "b=AS:30\r\n"
            "a=rtpmap:97 AMR/8000/1\r\n"
            "a=fmtp:97 mode-set=0,7; octet-align=1\r\n"
            "a=ptime:20\r\n");
}

TEST(SdpWriter, WritesTheSessionPartInItsFixedOrder) {
  Session sdp;
  CoreText user("alice"), id("2890844526"), version("1"), address("10.0.0.1"), name("call"),
      ip6("IP6");
  CoreText fid("fid"), answer("auto-answer"), yes("TRUE"), flag("recvonly");
  Qor_SdpSetOrigin(sdp, user, id, version, address, 1);
  Qor_SdpSetSessionName(sdp, name);
  Qor_SdpSetConnectionAddress(sdp, address);
  Qor_SdpSetTimes(sdp, 0, 0);
  const T_Qor_UInt8 mids[] = {0, 1};
  T_Qor_SdpGroup* pGroup = nullptr;
  Qor_SdpAddGroup(sdp, 2, mids, e_Qor_SdpGroupSemantics_FID, &pGroup);
  Qor_SdpAddGroup(sdp, 2, mids, static_cast<e_Qor_SdpGroupSemantics>(7), &pGroup);  // no line
  Qor_SdpAddAttribute(sdp, answer, yes);
  Qor_SdpAddAttribute(sdp, flag, nullptr);
  EXPECT_EQ(Encode(sdp),
            "v=0\r\n"
            "o=alice 2890844526 1 IN IP4 10.0.0.1\r\n"
            "s=call\r\n"
            "c=IN IP4 10.0.0.1\r\n"
            "t=0 0\r\n"
            "a=group:FID 1 2 \r\n"
            "a=auto-answer:TRUE\r\n"
            "a=recvonly\r\n");
}

TEST(SdpWriter, AnEmptySessionIsOnlyTheVersionLine) {
  Session sdp;
  T_Qor_UInt32 length = 99;
  char* pText = nullptr;
  ASSERT_EQ(Qor_SdpEncode(sdp, 0, &length, &pText), e_Qor_Status_Success);
  EXPECT_EQ(std::string(pText), "v=0\r\n");
  EXPECT_EQ(length, 5u);  // bytes before the NUL
  Qor_Free(&pText);
}

TEST(SdpWriter, RefusesANullSessionAndClearsTheOutputs) {
  T_Qor_UInt32 length = 99;
  char* pText = reinterpret_cast<char*>(1);
  EXPECT_EQ(Qor_SdpEncode(nullptr, 0, &length, &pText), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(pText, nullptr);
}

TEST(SdpWriter, SkipsASectionWithoutTypeOrProtocolButWritesTheOthers) {
  Session sdp;
  AddMedia(sdp, "", 5000, "RTP/AVP");
  AddMedia(sdp, "audio", 5002, "");
  AddMedia(sdp, "video", 5004, "RTP/AVP");
  EXPECT_EQ(Encode(sdp), "v=0\r\nm=video 5004 RTP/AVP\r\n");
}

TEST(SdpWriter, ADeclinedStreamCarriesNoBandwidthAndNoPreconditions) {
  Session sdp;
  T_Qor_HSdpMedia hMedia = AddMedia(sdp, "audio", 0, "RTP/AVP");
  Qor_SdpMediaAddBandwidth(hMedia, e_Qor_SdpBandwidthModifier_AS);
  Qor_SdpMediaSetBandwidth(hMedia, e_Qor_SdpBandwidthModifier_AS, 64);
  T_Qor_UInt32 index = 0;
  Qor_SdpMediaAddPrecondition(hMedia, &index);
  Qor_SdpMediaSetPrecondition(hMedia, e_Qor_SdpPreconditionLine_Curr,
                              e_Qor_SdpPreconditionStrength_None, e_Qor_SdpPreconditionStatus_Local,
                              e_Qor_SdpPreconditionDirection_None, index);
  Qor_SdpMediaSetPacketTimes(hMedia, 20, 40);
  EXPECT_EQ(Encode(sdp, 1), "v=0\r\nm=audio 0 RTP/AVP\r\na=ptime:20\r\na=maxptime:40\r\n");
}

TEST(SdpWriter, WritesOnlyBandwidthRecordsThatWereSet) {
  Session sdp;
  T_Qor_HSdpMedia hMedia = AddMedia(sdp, "audio", 4000, "RTP/AVP");
  for (auto modifier : {e_Qor_SdpBandwidthModifier_AS, e_Qor_SdpBandwidthModifier_RR,
                        e_Qor_SdpBandwidthModifier_RS}) {
    Qor_SdpMediaAddBandwidth(hMedia, modifier);
  }
  Qor_SdpMediaSetBandwidth(hMedia, e_Qor_SdpBandwidthModifier_AS, 64);
  Qor_SdpMediaSetBandwidth(hMedia, e_Qor_SdpBandwidthModifier_RS, 800);
  EXPECT_EQ(Encode(sdp), "v=0\r\nm=audio 4000 RTP/AVP\r\nb=AS:64\r\nb=RS:800\r\n");
  Qor_SdpMediaSetOmitBandwidth(hMedia, 1);
  EXPECT_EQ(Encode(sdp), "v=0\r\nm=audio 4000 RTP/AVP\r\n");
}

TEST(SdpWriter, WritesTalkBurstControlParametersOfATextualFormat) {
  struct Case {
    std::vector<std::pair<e_Qor_SdpFormatParam, T_Qor_Int32>> params;
    const char* pExpected;
  };
  const Case cases[] = {
      {{{e_Qor_SdpFormatParam_Queuing, 1}}, "a=fmtp:TBCP queuing=1\r\n"},
      {{{e_Qor_SdpFormatParam_TbPriority, 2}}, ""},
      {{{e_Qor_SdpFormatParam_Queuing, 1},
        {e_Qor_SdpFormatParam_TbPriority, 2},
        {e_Qor_SdpFormatParam_Timestamp, 1}},
       "a=fmtp:TBCP queuing=1;tb_priority=2;timestamp=1\r\n"},
      {{{e_Qor_SdpFormatParam_PocLock, 0}, {e_Qor_SdpFormatParam_TbGranted, 3}},
       "a=fmtp:TBCP tb_granted=3;poc_lock=0\r\n"},
  };
  for (const Case& c : cases) {
    Session sdp;
    T_Qor_HSdpMedia hMedia = AddMedia(sdp, "application", 2000, "udp");
    CoreText tbcp("TBCP");
    Qor_SdpMediaAddFormatName(hMedia, tbcp);
    T_Qor_HSdpFormat hFormat = nullptr;
    Qor_SdpMediaAddFormat(hMedia, &hFormat);
    Qor_SdpFormatSetName(hFormat, tbcp);
    for (const auto& param : c.params) Qor_SdpFormatSetParam(hFormat, param.first, param.second);
    EXPECT_EQ(Encode(sdp), std::string("v=0\r\nm=application 2000 udp TBCP\r\n") + c.pExpected);
  }
}

TEST(SdpWriter, WritesProfileLevelIdInHexOnlyForH264) {
  const std::pair<const char*, const char*> cases[] = {
      {"H264", "a=fmtp:98 profile-level-id=42e00a; packetization-mode=1\r\n"},
      {"MP4V-ES", "a=fmtp:98 profile-level-id=4382730; packetization-mode=1\r\n"},
  };
  for (const auto& c : cases) {
    Session sdp;
    T_Qor_HSdpFormat hFormat = AddFormat(AddMedia(sdp, "video", 5004, "RTP/AVP"), 98, c.first);
    Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_ProfileLevelId, 0x42E00A);
    Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_PacketizationMode, 1);
    EXPECT_EQ(Encode(sdp), std::string("v=0\r\nm=video 5004 RTP/AVP 98\r\n") + c.second) << c.first;
  }
}

TEST(SdpWriter, WritesFrameSizeConfigAndStoredFmtpTexts) {
  Session sdp;
  T_Qor_HSdpFormat hFormat = AddFormat(AddMedia(sdp, "video", 5004, "RTP/AVP"), 96, "MP4V-ES");
  Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_ClockRate, 90000);
  Qor_SdpFormatSetParam(hFormat, e_Qor_SdpFormatParam_Profile, 0);
  CoreText config("000001B0"), extra("bitrate=64000");
  Qor_SdpFormatSetConfig(hFormat, config);
  Qor_SdpFormatSetFrameSize(hFormat, 176, 144);
  T_Qor_UInt32 index = 9;
  Qor_SdpFormatAddFmtpText(hFormat, extra, &index);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(Encode(sdp),
            "v=0\r\nm=video 5004 RTP/AVP 96\r\n"
            "a=rtpmap:96 MP4V-ES/90000\r\n"
            "a=fmtp:96 profile=0; config=000001B0\r\n"
            "a=framesize:96 176-144\r\n"
            "a=fmtp:96 bitrate=64000\r\n");
}

TEST(SdpWriter, WritesPreconditionLinesOnlyWhenAsked) {
  Session sdp;
  T_Qor_HSdpMedia hMedia = AddMedia(sdp, "audio", 4000, "RTP/AVP");
  const struct {
    e_Qor_SdpPreconditionLine line;
    e_Qor_SdpPreconditionStrength strength;
    e_Qor_SdpPreconditionStatus status;
    e_Qor_SdpPreconditionDirection direction;
  } records[] = {
      {e_Qor_SdpPreconditionLine_Curr, e_Qor_SdpPreconditionStrength_None,
       e_Qor_SdpPreconditionStatus_Local, e_Qor_SdpPreconditionDirection_None},
      {e_Qor_SdpPreconditionLine_Des, e_Qor_SdpPreconditionStrength_Mandatory,
       e_Qor_SdpPreconditionStatus_Local, e_Qor_SdpPreconditionDirection_SendRecv},
      {e_Qor_SdpPreconditionLine_Conf, e_Qor_SdpPreconditionStrength_None,
       e_Qor_SdpPreconditionStatus_Remote, e_Qor_SdpPreconditionDirection_SendRecv},
      {e_Qor_SdpPreconditionLine_Des, static_cast<e_Qor_SdpPreconditionStrength>(9),
       e_Qor_SdpPreconditionStatus_Local,
       e_Qor_SdpPreconditionDirection_Send},  // outside its list: no line
  };
  for (const auto& r : records) {
    T_Qor_UInt32 index = 0;
    Qor_SdpMediaAddPrecondition(hMedia, &index);
    Qor_SdpMediaSetPrecondition(hMedia, r.line, r.strength, r.status, r.direction, index);
  }
  EXPECT_EQ(Encode(sdp, 0), "v=0\r\nm=audio 4000 RTP/AVP\r\n");
  EXPECT_EQ(Encode(sdp, 0x100), "v=0\r\nm=audio 4000 RTP/AVP\r\n");  // only the low byte counts
  EXPECT_EQ(Encode(sdp, 1),
            "v=0\r\nm=audio 4000 RTP/AVP\r\n"
            "a=curr:qos local none\r\n"
            "a=des:qos mandatory local sendrecv\r\n"
            "a=conf:qos remote sendrecv\r\n");
}

TEST(SdpWriter, WritesTheMsrpSectionLines) {
  Session sdp;
  T_Qor_HSdpMedia hMedia = AddMedia(sdp, "message", 2855, "TCP/MSRP");
  CoreText any("*"), message("message"), cpim("cpim"), text("text"), plain("plain");
  CoreText path("msrp://10.0.0.1:2855/s111271;tcp"), address("10.0.0.1"), ip4("IP4"), in("IN");
  Qor_SdpMediaAddFormatName(hMedia, any);
  Qor_SdpMediaSetConnection(hMedia, address, ip4, in);
  Qor_SdpMediaAddAcceptType(hMedia, message, cpim);
  Qor_SdpMediaAddAcceptType(hMedia, text, plain);
  Qor_SdpMediaAddAcceptType(hMedia, any, nullptr);
  Qor_SdpMediaSetPath(hMedia, path);
  Qor_SdpMediaSetMid(hMedia, 1);
  Qor_SdpMediaSetDirection(hMedia, e_Qor_SdpDirection_SendOnly);
  EXPECT_EQ(Encode(sdp),
            "v=0\r\nm=message 2855 TCP/MSRP *\r\n"
            "c=IN IP4 10.0.0.1\r\n"
            "a=accept-types:message/cpim text/plain *\r\n"
            "a=mid:1\r\n"
            "a=path:msrp://10.0.0.1:2855/s111271;tcp\r\n"
            "a=sendonly\r\n");
}

TEST(SdpWriter, WritesRtcpAttributesPacketTimesAndDirectionInOrder) {
  Session sdp;
  T_Qor_HSdpMedia hMedia = AddMedia(sdp, "audio", 4000, "RTP/AVP");
  CoreText address("10.0.0.2"), ip4("IP4"), in("IN"), name("label"), value("1"), empty("");
  Qor_SdpMediaSetRtcp(hMedia, 4001, address, ip4, in);
  Qor_SdpMediaAddAttribute(hMedia, name, value);
  Qor_SdpMediaAddAttribute(hMedia, name, empty);  // a flag: no colon
  Qor_SdpMediaSetPacketTimes(hMedia, 0, 0);       // 0 means none
  Qor_SdpMediaSetDirection(hMedia, e_Qor_SdpDirection_Inactive);
  EXPECT_EQ(Encode(sdp),
            "v=0\r\nm=audio 4000 RTP/AVP\r\n"
            "a=rtcp:4001 IN IP4 10.0.0.2\r\n"
            "a=label:1\r\n"
            "a=label\r\n"
            "a=inactive\r\n");
}

TEST(SdpWriter, WritesOnlyTheDirectionsThatNeedALine) {
  const std::pair<e_Qor_SdpDirection, const char*> cases[] = {
      {e_Qor_SdpDirection_None, ""},
      {e_Qor_SdpDirection_SendOnly, "a=sendonly\r\n"},
      {e_Qor_SdpDirection_RecvOnly, "a=recvonly\r\n"},
      {e_Qor_SdpDirection_SendRecv, ""},
      {e_Qor_SdpDirection_Inactive, "a=inactive\r\n"},
      {static_cast<e_Qor_SdpDirection>(5), ""},
  };
  for (const auto& c : cases) {
    Session sdp;
    Qor_SdpMediaSetDirection(AddMedia(sdp, "audio", 4000, "RTP/AVP"), c.first);
    EXPECT_EQ(Encode(sdp), std::string("v=0\r\nm=audio 4000 RTP/AVP\r\n") + c.second) << c.first;
  }
}

TEST(SdpWriter, PrintsAnUnsetPortAsItsUnsignedValue) {
  Session sdp;
  CoreText audio("audio"), avp("RTP/AVP");
  T_Qor_HSdpMedia hMedia = nullptr;
  Qor_SdpAddMedia(sdp, &hMedia);
  Qor_SdpMediaSetType(hMedia, audio);
  Qor_SdpMediaSetProtocol(hMedia, avp);
  EXPECT_EQ(Encode(sdp), "v=0\r\nm=audio 4294967292 RTP/AVP\r\n");
}

}  // namespace
