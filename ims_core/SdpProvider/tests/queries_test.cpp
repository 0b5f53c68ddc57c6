// Queries and setters on single items of a context's SDPs, the bearer's
// bandwidth limits and the final-negotiation test.
#include <gtest/gtest.h>

#include "sdp_provider_world.h"

namespace {

// Reads and changes single items of a context's SDPs and checks the values or the SDP text that
// come back. Remote queries need only a received body, the codec and bandwidth tests work on a
// local audio line that AddAudio puts in place, and the MSRP test runs a whole negotiation.
// AddAudio uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value,
// so after a failed add the calling test still goes on.
T_Qor_UInt8 AddAudio(SdpWorld& w) {
  T_Qor_UInt8 index = 255;
  EXPECT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index),
            e_Qor_Status_Success);
  return index;
}

TEST(Queries, RemoteLineItems) {
  SdpWorld w("PCMU;", 1);
  // Three media lines, addressed below by index 0 to 2. Of the two audio lines only the second has
  // its own c= and a=rtcp, so the first shows what is used without them.
  ASSERT_EQ(w.Receive(Offer(
                "m=audio 5000 RTP/AVP 0\r\nb=AS:64\r\nb=RR:800\r\n"
                "m=audio 5002 RTP/AVP 0\r\nc=IN IP4 192.0.2.9\r\na=rtcp:6001 IN IP4 192.0.2.10\r\n"
                "m=message 7000 TCP/TLS/MSRP *\r\na=accept-types:message/cpim text/plain\r\n"
                "a=path:msrps://192.0.2.1:7000/x;tcp\r\n")),
            e_Qor_Status_Success);
  T_Qor_UInt32 value = 0;
  // 64 x 38 = 2432, well above the 800 of b=RR; the kind asked for next gives 64 x 13 = 832.
  EXPECT_EQ(Qor_SdpProvider_GetRemoteMediaBandwidth(w.hContext, 0, 2, &value),
            e_Qor_Status_Success);
  EXPECT_EQ(value, 64u * 38);  // from AS, whatever b=RR says
  EXPECT_EQ(Qor_SdpProvider_GetRemoteMediaBandwidth(w.hContext, 0, 3, &value),
            e_Qor_Status_Success);
  EXPECT_EQ(value, 64u * 13);

  // Without a=rtcp the port is the media port plus one, 5000 + 1 = 5001, and no address comes
  // back. The connection is the session's c= line unless the media line has its own.
  struct Rtcp {
    T_Qor_UInt8 media;
    T_Qor_UInt16 port;
    std::string address, connection;
  } const rtcp[] = {{0, 5001, "<null>", "192.0.2.1"}, {1, 6001, "192.0.2.10", "192.0.2.9"}};
  for (const Rtcp& r : rtcp) {
    T_Qor_HString hAddress = nullptr;
    T_Qor_UInt16 port = 0;
    EXPECT_EQ(Qor_SdpProvider_GetRemoteMediaRtcpPort(w.hContext, r.media, &hAddress, &port),
              e_Qor_Status_Success);
    EXPECT_EQ(port, r.port);
    EXPECT_EQ(TakeUtf8(hAddress), r.address);
    T_Qor_Bool ipv4 = 0;
    EXPECT_EQ(Qor_SdpProvider_GetRemoteMediaConnection(w.hContext, r.media, &hAddress, &ipv4),
              e_Qor_Status_Success);
    EXPECT_EQ(TakeUtf8(hAddress), r.connection);
    EXPECT_EQ(ipv4, 1);
  }

  T_Qor_UInt32 kind = 0, transport = 9;
  EXPECT_EQ(Qor_SdpProvider_GetRemoteMediaKind(w.hContext, 2, &kind), e_Qor_Status_Success);
  EXPECT_EQ(kind, e_Qor_SdpMediaKind_Message);
  EXPECT_EQ(Qor_SdpProvider_GetRemoteMediaTransport(w.hContext, 2, &transport),
            e_Qor_Status_Success);
  EXPECT_EQ(transport, 3u);
  // The types come back as an array of string handles. The strings are taken out first and the
  // array is freed after that, since they are reached through it.
  T_Qor_HString* phTypes = nullptr;
  T_Qor_UInt8 count = 0;
  EXPECT_EQ(Qor_SdpProvider_GetRemoteMediaAcceptTypes(w.hContext, 2, &phTypes, &count),
            e_Qor_Status_Success);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(TakeUtf8(phTypes[0]), "message/cpim");
  EXPECT_EQ(TakeUtf8(phTypes[1]), "text/plain");
  Qor_Free(&phTypes);
  T_Qor_HString hPath = nullptr;
  EXPECT_EQ(Qor_SdpProvider_GetRemoteMediaPath(w.hContext, 2, &hPath), e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(hPath), "msrps://192.0.2.1:7000/x;tcp");
  // The body has three media lines, so 3 is the first index past the end.
  EXPECT_NE(Qor_SdpProvider_GetRemoteMediaKind(w.hContext, 3, &kind), e_Qor_Status_Success);
}

TEST(Queries, LocalLineWithoutItsOwnAddressGivesTheSessions) {
  SdpWorld w("PCMU;");
  const T_Qor_UInt8 index = AddAudio(w);
  T_Qor_HString hAddress = nullptr;
  T_Qor_Bool ipv4 = 0;
  EXPECT_EQ(Qor_SdpProvider_GetMediaConnection(w.hContext, index, &hAddress, &ipv4),
            e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(hAddress), "127.0.0.1");
  EXPECT_EQ(ipv4, 1);
}

TEST(Codecs, ReplacingKeepsNumbersAndGivesNewCodecsFreshOnes) {
  SdpWorld w("AMR;PCMU;GSM;");
  const T_Qor_UInt8 index = AddAudio(w);  // 97 98 0 99 100
  T_Qor_AvmCodecParams amr{}, pcmu{}, gsm{};
  Qor_AvmGetCodecParams(w.hAvm, e_Qor_AudioCodec_Amr, &amr);
  Qor_AvmGetCodecParams(w.hAvm, e_Qor_AudioCodec_Pcmu, &pcmu);
  Qor_AvmGetCodecParams(w.hAvm, e_Qor_AudioCodec_Gsm, &gsm);
  const T_Qor_AvmCodecParams narrowed[] = {amr, pcmu};
  ASSERT_EQ(Qor_SdpProvider_ReplaceAudioCodecs(w.hContext, index, 2, narrowed),
            e_Qor_Status_Success);
  EXPECT_EQ(MediaLines(w.Local()), std::vector<std::string>{"m=audio P RTP/AVP 97 0"});
  const T_Qor_AvmCodecParams reordered[] = {pcmu, amr};
  ASSERT_EQ(Qor_SdpProvider_ReplaceAudioCodecs(w.hContext, index, 2, reordered),
            e_Qor_Status_Success);
  EXPECT_EQ(MediaLines(w.Local()), std::vector<std::string>{"m=audio P RTP/AVP 0 97"});
  // GSM left the line with the first replacement, so it counts as new here. It gets 101, one above
  // the highest number the line started with, and not one of the freed 98 to 100.
  const T_Qor_AvmCodecParams grown[] = {pcmu, amr, gsm};
  ASSERT_EQ(Qor_SdpProvider_ReplaceAudioCodecs(w.hContext, index, 3, grown), e_Qor_Status_Success);
  EXPECT_EQ(MediaLines(w.Local()), std::vector<std::string>{"m=audio P RTP/AVP 0 97 101"});
}

TEST(Bearer, LimitsDropTheCodecsThatDoNotFit) {
  // One limit is set against AMR, PCMU and telephone events. 100 leaves all three, 40 is too small
  // for PCMU, and 10 is too small for AMR as well. In that last case only the telephone events
  // stay, and the call reports failure although it has changed the line.
  struct Case {
    T_Qor_UInt32 limit;
    T_Qor_Status status;
    const char* mLine;
  } const cases[] = {
      {100, e_Qor_Status_Success, "m=audio P RTP/AVP 97 0 99"},
      {40, e_Qor_Status_Success, "m=audio P RTP/AVP 97 99"},
      {10, e_Qor_Status_UnknownFailure, "m=audio P RTP/AVP 99"},
  };
  for (const Case& c : cases) {
    // Applying a limit takes codecs off the line, so each case starts from a fresh world.
    SdpWorld w("AMR;PCMU;");
    const T_Qor_UInt8 index = AddAudio(w);
    T_Qor_AvmCodecParams amr{}, pcmu{}, events{};
    Qor_AvmGetCodecParams(w.hAvm, e_Qor_AudioCodec_Amr, &amr);
    Qor_AvmGetCodecParams(w.hAvm, e_Qor_AudioCodec_Pcmu, &pcmu);
    Qor_AvmGetCodecParams(w.hAvm, e_Qor_AudioCodec_TelephoneEvent, &events);
    const T_Qor_AvmCodecParams list[] = {amr, pcmu, events};
    ASSERT_EQ(Qor_SdpProvider_ReplaceAudioCodecs(w.hContext, index, 3, list), e_Qor_Status_Success);
    EXPECT_EQ(Qor_SdpProvider_ApplyBandwidthLimits(w.hContext, 1, &c.limit), c.status) << c.limit;
    EXPECT_EQ(MediaLines(w.Local()), std::vector<std::string>{c.mLine}) << c.limit;
  }
  SdpWorld w("AMR;");
  AddAudio(w);
  const T_Qor_UInt32 two[] = {50, 50};
  // More limits than media lines are refused: two against the one audio line.
  EXPECT_EQ(Qor_SdpProvider_ApplyBandwidthLimits(w.hContext, 2, two), e_Qor_Status_OutOfBounds);
  T_Qor_UInt32 as = 0;
  const T_Qor_UInt32 one = 50;
  // The AMR line asks for 29, which fits under 50, and the value read back is that 29 and not the
  // limit.
  EXPECT_EQ(Qor_SdpProvider_ApplyBandwidthLimits(w.hContext, 1, &one), e_Qor_Status_Success);
  EXPECT_EQ(Qor_SdpProvider_GetMediaBandwidth(w.hContext, 0, 1, &as), e_Qor_Status_Success);
  EXPECT_EQ(as, 29u);
}

TEST(Negotiation, FinalOnceOneVoiceCodecIsLeft) {
  SdpWorld w("AMR;PCMU;");
  const T_Qor_UInt8 index = AddAudio(w);
  T_Qor_Bool final = 9;
  // Both voice codecs are still on the line. No peer body has been taken in, so the result rests
  // on our local line alone.
  EXPECT_EQ(Qor_SdpProvider_IsNegotiationFinal(w.hContext, &final), e_Qor_Status_Success);
  EXPECT_EQ(final, 0);
  T_Qor_AvmCodecParams pcmu{}, events{};
  Qor_AvmGetCodecParams(w.hAvm, e_Qor_AudioCodec_Pcmu, &pcmu);
  Qor_AvmGetCodecParams(w.hAvm, e_Qor_AudioCodec_TelephoneEvent, &events);
  // Telephone events do not count as a voice codec, so PCMU is the only one left and the
  // negotiation is final.
  const T_Qor_AvmCodecParams one[] = {pcmu, events};
  ASSERT_EQ(Qor_SdpProvider_ReplaceAudioCodecs(w.hContext, index, 2, one), e_Qor_Status_Success);
  EXPECT_EQ(Qor_SdpProvider_IsNegotiationFinal(w.hContext, &final), e_Qor_Status_Success);
  EXPECT_EQ(final, 1);
}

TEST(Tbcp, QueuingOffWritesNoQueuingValues) {
  SdpWorld w("PCMU;");
  T_Qor_UInt8 index = 255;
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Application, &index),
            e_Qor_Status_Success);
  // Asks for priority 2 with queuing off. The priority is one of the queuing values, so it is left
  // out and reads back as 0, while granted and lock come through.
  const T_Qor_SdpTbcpParams off{2, 1, 0, 1, 0, 1};
  ASSERT_EQ(Qor_SdpProvider_SetTbcpParams(w.hContext, index, &off), e_Qor_Status_Success);
  T_Qor_SdpTbcpParams read{};
  ASSERT_EQ(Qor_SdpProvider_GetTbcpParams(w.hContext, index, &read), e_Qor_Status_Success);
  EXPECT_EQ(read.bQueuing, 0);
  EXPECT_EQ(read.bTimestamp, 0);
  EXPECT_EQ(read.eTbPriority, 0);
  EXPECT_EQ(read.bTbGranted, 1);
  EXPECT_EQ(read.bLock, 1);
  // With queuing on, the same priority 2 survives. The second call replaces what the first one
  // set: granted goes from 1 back to 0.
  const T_Qor_SdpTbcpParams on{2, 0, 1, 1, 1, 0};
  ASSERT_EQ(Qor_SdpProvider_SetTbcpParams(w.hContext, index, &on), e_Qor_Status_Success);
  ASSERT_EQ(Qor_SdpProvider_GetTbcpParams(w.hContext, index, &read), e_Qor_Status_Success);
  EXPECT_EQ(read.eTbPriority, 2);
  EXPECT_EQ(read.bQueuing, 1);
  EXPECT_EQ(read.bTimestamp, 1);
  EXPECT_EQ(read.bSessionPriority, 1);
  EXPECT_EQ(read.bTbGranted, 0);
}

TEST(Msrp, AcceptTypesAndFileAttributesDecideTheLine) {
  struct Case {
    const char* what;
    std::vector<const char*> local;
    // Null leaves our line without a file-transfer-id; a null selector likewise adds no
    // file-selector.
    const char* fileId;
    const char* remote;
    // Whether our line still has a port other than 0 after the negotiation.
    bool accepted;
    const char* selector = nullptr;  // our file-selector
  } const cases[] = {
      {"cpim against * and cpim",
       {"*", "message/cpim"},
       nullptr,
       "a=accept-types:message/cpim\r\n",
       true},
      {"text against cpim only", {"message/cpim"}, nullptr, "a=accept-types:text/plain\r\n", false},
      {"a remote * keeps every local type",
       {"message/cpim"},
       nullptr,
       "a=accept-types:* text/plain\r\n",
       true},
      {"the same file id, blanks aside",
       {"*"},
       " abc ",
       "a=accept-types:*\r\na=file-transfer-id:abc\r\n",
       true},
      {"a file id the peer drops", {"*"}, "abc", "a=accept-types:*\r\n", false},
      {"a file without type or size on either side", {"*"}, nullptr,
       "a=accept-types:*\r\na=file-selector:name:\"a\"\r\n", true, "name:\"a\""},
      {"a type the peer drops", {"*"}, nullptr,
       "a=accept-types:*\r\na=file-selector:name:\"a\" size:3\r\n", false,
       "name:\"a\" type:text/plain size:3"},
  };
  for (const Case& c : cases) {
    SdpWorld w("PCMU;");
    T_Qor_UInt8 index = 255;
    // We offer the line, so the row's remote part plays the peer's answer.
    ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Message, &index),
              e_Qor_Status_Success);
    ASSERT_EQ(Qor_SdpProvider_SetMediaAcceptTypes(w.hContext, index, c.local.data(),
                                                  static_cast<T_Qor_UInt8>(c.local.size())),
              e_Qor_Status_Success);
    if (c.fileId != nullptr) {
      CoreText name("file-transfer-id"), value(c.fileId);
      ASSERT_EQ(Qor_SdpProvider_AddMediaAttribute(w.hContext, index, name, value),
                e_Qor_Status_Success);
    }
    if (c.selector != nullptr) {
      CoreText name("file-selector"), value(c.selector);
      ASSERT_EQ(Qor_SdpProvider_AddMediaAttribute(w.hContext, index, name, value),
                e_Qor_Status_Success);
    }
    // A refused line is no error: Negotiate has to succeed for the rejected rows too, and only the
    // port tells them apart.
    ASSERT_EQ(w.Negotiate(Offer(std::string("m=message 7000 TCP/MSRP *\r\n") + c.remote)),
              e_Qor_Status_Success)
        << c.what;
    T_Qor_UInt16 port = 0;
    Qor_SdpProvider_GetMediaPort(w.hContext, index, &port);
    EXPECT_EQ(port != 0, c.accepted) << c.what;
  }
}

}  // namespace
