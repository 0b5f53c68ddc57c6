// A call end to end: the session manager calls sipp, which answers with one
// codec and echoes our RTP back (-rtp_echo). The test plays the multimedia
// layer above both managers: once the session is connected it reads the
// negotiated media description and creates the call's audio media towards
// sipp's address, port and codec. What the null device's tap speaks comes
// back out of playback as what our own encoder and decoder make of the same
// signal: G.711 sample for sample, AMR-NB in both payload modes by
// correlation on speech (the call's decoder begins at whichever frame comes
// first). Digits go as RFC 4733 telephone events beside the voice and on
// hold; the echo brings them back to our media, which never decodes them. sipp calling us
// without an offer gets ours in the 200, answers in its ACK, and the call's
// media flows to the port of that answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "media_call.h"
#include "media_signal.h"
#include "peer_process.h"
#include "qor_avm_media_private.h"
#include "qor_session_manager.h"
#include "qor_session_media.h"
#include "session_call.h"
#include "sipp_echo_answer.h"
#include "sipp_run.h"
#include "telephone_events.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

// A codec to call with: what we offer, and the lines of sipp's answer.
struct CallCodec {
  const char* pName;
  const char* pConfigured;
  const char* pAnswer;
  T_Qor_UInt8 ucCodecType;  // the one negotiated
  const char* pPayloadType;
  const char* pTsharkMode;         // tshark's AMR reading, or empty
  T_Qor_UInt8 ucEventPayloadType;  // telephone-event in our offer and sipp's answer
};

// Telephone events that come back to the call's media.
struct EventsHeard {
  std::atomic<int> iPayloadType{-1};
  std::atomic<int> iCount{0};
  static T_Qor_Status OnPacket(void* pUser, const T_Qor_RtpPacketParams* pParams) {
    auto* p = static_cast<EventsHeard*>(pUser);
    if (pParams->ucPayloadType == p->iPayloadType.load()) ++p->iCount;
    return e_Qor_Status_Success;
  }
};

void PrintTo(const CallCodec& c, std::ostream* os) { *os << c.pName; }

class MediaCallWithSipp : public MediaCallTest, public ::testing::WithParamInterface<CallCodec> {
 protected:
  MediaCallWithSipp() : MediaCallTest(GetParam().pConfigured) {
    callbacks_ = {nullptr, EventsHeard::OnPacket, nullptr, nullptr, nullptr, nullptr, &events_};
  }
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    MediaCallTest::SetUp();
  }

  // sipp as the line's proxy and far end: it answers with the codec's
  // lines and waits for our BYE while it echoes the media.
  std::string Scenario() {
    const std::string path = dir_.File("uas_echo_call.xml");
    WriteEchoAnswerScenario(path, GetParam().pAnswer);
    return path;
  }
  T_Qor_HSession Call() {
    return MediaCallTest::Call("sip:bob@127.0.0.1:" + std::to_string(peerPort_));
  }
  // The call's telephone events both ways beside the voice, as a call adds them.
  void AddCodecs(T_Qor_AvmMedia hMedia, const T_Qor_RtpMediaDescription& rtp,
                 const T_Qor_AvmStreamAddress& address, T_Qor_HString hCname) override {
    for (T_Qor_UInt8 i = 0; i < rtp.ucRemoteCount; ++i) {
      if (rtp.pRemoteCodecs[i].ucCodecType != e_Qor_AudioCodec_TelephoneEvent) continue;
      EXPECT_EQ(Qor_AvmAddSendCodec(hMedia, &rtp.pRemoteCodecs[i], &address,
                                    rtp.pRemotePayloadTypes[i], hCname),
                10u);
      eventPayloadType_ = rtp.pRemotePayloadTypes[i];
    }
    for (T_Qor_UInt8 i = 0; i < rtp.ucLocalCount; ++i) {
      if (rtp.pLocalCodecs[i].ucCodecType != e_Qor_AudioCodec_TelephoneEvent) continue;
      EXPECT_EQ(Qor_AvmAddReceiveCodec(hMedia, &rtp.pLocalCodecs[i], &address,
                                       rtp.pLocalPayloadTypes[i], hCname),
                10u);
      events_.iPayloadType = rtp.pLocalPayloadTypes[i];
    }
  }
  // The call on hold: no voice leaves the media's stream any more.
  void Hold(T_Qor_AvmMedia hMedia) {
    Text local("127.0.0.1");
    const T_Qor_AvmStreamEnds ends{local.h, localPort_, nullptr,
                                   static_cast<T_Qor_UInt16>(localPort_ + 1)};
    EXPECT_EQ(Qor_AvmSuspendStreamSend(hMedia, &ends, 1), 10u);
    EXPECT_EQ(hMedia->streams[0].bSendSuppressed, 1);
  }
  EventsHeard events_;
  T_Qor_UInt8 eventPayloadType_ = 255;
};

// The digits of the call: two beside the voice, the last on hold.
struct Digit {
  T_Qor_UInt8 ucEvent;
  bool bHeld;
};
constexpr Digit kDigits[] = {{1, false}, {11, false}, {9, true}};  // "1", "#", "9"
constexpr int kDigitTicks = 4;

// The tab-separated fields of a tshark line, empty ones included.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == '\t')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

bool Flag(const std::string& field) { return field == "1" || field == "True"; }

TEST_P(MediaCallWithSipp, WhatWeSayComesBackFromTheEcho) {
  const uint16_t mediaPort = FreeLoopbackPorts(4);  // sipp echoes audio on it and takes two above
  int iExit = -1;
  std::thread sipp([&] {
    iExit = RunSipp({"-sf", Scenario(), "-m", "1", "-i", "127.0.0.1", "-p",
                     std::to_string(peerPort_), "-mp", std::to_string(mediaPort), "-rtp_echo",
                     "-timeout", "60s", "-timeout_error", "-nostdin"});
  });
  // sipp ends with its scenario or its time limit: a failed assertion
  // below waits for it too.
  struct Joined {
    std::thread& t;
    ~Joined() {
      if (t.joinable()) t.join();
    }
  } joined{sipp};
  // AMR's sound is judged by correlation: speech, whose decoder state
  // catches up within a second of a skipped frame.
  const bool bAmr = *GetParam().pTsharkMode != 0;
  if (bAmr) speaker_.source = RecordedSpeech;
  ASSERT_TRUE(WaitUntilListening(peerPort_, false));
  LoopbackCapture capture(dir_.Path(), "udp portrange " + std::to_string(localPort_) + "-" +
                                           std::to_string(localPort_ + 1));
  ASSERT_TRUE(capture.Capturing());
  T_Qor_HSession h = Call();
  ASSERT_TRUE(heard_.Wait("connected"));
  T_Qor_AvmCodecParams codec{};
  T_Qor_AvmMedia hMedia = StartMedia(h, &codec);
  ASSERT_NE(hMedia, nullptr);
  EXPECT_EQ(eventPayloadType_, GetParam().ucEventPayloadType);
  EXPECT_TRUE(WaitUntil([&] { return speaker_.Sound() >= 16000; }, std::chrono::seconds(30)));
  // Digits "1" and "#" beside the voice, then "9" on hold to the end of the
  // call (the decoder then hears every frame it was sent, in order).
  std::vector<EventPacket> sent;
  for (const Digit& digit : kDigits) {
    if (digit.bHeld) Hold(hMedia);
    const std::vector<EventPacket> packets =
        SendDigit(hMedia, eventPayloadType_, digit.ucEvent, kDigitTicks);
    ExpectDigit(packets, digit.ucEvent, kDigitTicks);
    sent.insert(sent.end(), packets.begin(), packets.end());
  }
  // The echo brings each back to the media, which plays none of them: the
  // sound stays the voice's below.
  EXPECT_TRUE(WaitUntil([&] { return events_.iCount.load() == static_cast<int>(sent.size()); }));
  T_Qor_UInt16 modeBit = 0;
  Qor_AvmEncoderGetMode(hMedia->hCaptureChannel.pEncoder, codec.ucCodecType, &modeBit);
  StopMedia(&hMedia);
  {
    Qor_MutexGuard lock(hMutex_);
    EXPECT_EQ(Qor_SessionManagerDisconnect(h), e_Qor_Status_Success);
  }
  EXPECT_TRUE(heard_.Wait("ended 3"));
  sipp.join();
  EXPECT_EQ(iExit, 0);
  EXPECT_EQ(codec.ucCodecType, GetParam().ucCodecType);
  const int mode = AmrMode(modeBit);
  // tshark reads both directions clean: RTP of the negotiated payload type
  // (AMR frames of the mode sent), the telephone events as we sent them and
  // as the echo returned them, RTCP; nothing malformed or warned of.
  const std::string eventType = std::to_string(eventPayloadType_);
  std::vector<std::string> options = {"-d udp.port==" + std::to_string(localPort_) + ",rtp",
                                      "-d udp.port==" + std::to_string(localPort_ + 1) + ",rtcp",
                                      "-d rtp.pt==" + eventType + ",rtpevent"};
  if (bAmr) {
    options.push_back(std::string("-d rtp.pt==") + GetParam().pPayloadType + ",amr");
    options.push_back(std::string("-o 'amr.encoding.version:") + GetParam().pTsharkMode + "'");
  }
  const std::vector<std::string> packets =
      capture.Fields("udp",
                     {"frame.protocols", "udp.srcport", "rtp.p_type", "rtp.marker", "rtp.timestamp",
                      "amr.nb.toc.ft", "rtpevent.event_id", "rtpevent.end_of_event",
                      "rtpevent.volume", "rtpevent.duration", "_ws.expert.severity"},
                     options);
  const std::string voice = std::string("eth:ethertype:ip:udp:rtp") + (bAmr ? ":amr" : "");
  size_t rtpCount = 0;
  std::vector<EventPacket> ours, echoed;
  T_Qor_UInt32 voiceTimestamp = 0;  // of our last voice packet
  for (const std::string& packet : packets) {
    const std::vector<std::string> f = Fields(packet);
    ASSERT_EQ(f.size(), 11u) << packet;
    EXPECT_EQ(packet.find("malformed"), std::string::npos) << packet;
    EXPECT_EQ(f[10], "") << "an expert note: " << packet;
    const bool bOurs = f[1] == std::to_string(localPort_);
    if (f[0] == voice) {
      EXPECT_EQ(f[2], GetParam().pPayloadType) << packet;
      EXPECT_EQ(f[5], bAmr ? std::to_string(mode) : "") << packet;
      ++rtpCount;
      if (bOurs) voiceTimestamp = static_cast<T_Qor_UInt32>(std::stoul(f[4]));
    } else if (f[0] == "eth:ethertype:ip:udp:rtp:rtpevent") {
      EXPECT_EQ(f[2], eventType) << packet;
      const EventPacket e{
          static_cast<T_Qor_UInt8>(std::stoi(f[6])),   Flag(f[7]),
          static_cast<T_Qor_UInt8>(std::stoi(f[8])),   static_cast<T_Qor_UInt16>(std::stoi(f[9])),
          static_cast<T_Qor_UInt32>(std::stoul(f[4])), Flag(f[3])};
      // A digit begins on the voice's time line (within a second of it).
      if (bOurs && e.bMarker) {
        EXPECT_LE(std::abs(static_cast<T_Qor_Int32>(e.uiTimestamp - voiceTimestamp)), 8000)
            << packet;
      }
      (bOurs ? ours : echoed).push_back(e);
    } else {
      EXPECT_EQ(f[0], "eth:ethertype:ip:udp:rtcp") << packet;
    }
  }
  EXPECT_GE(rtpCount, 100u) << "a second each way";
  EXPECT_EQ(ours, AsOnWire(sent, ours));
  EXPECT_EQ(echoed, ours);
  // A second of what we said came back through the codec, and most of all that played.
  if (codec.ucCodecType == e_Qor_AudioCodec_Pcmu) {
    EXPECT_TRUE(PcmuCameBack(speaker_.Played(), 8000));
  } else {
    EXPECT_TRUE(AmrCameBack(speaker_.Played(), RecordedSpeech, mode, 8000)) << "mode " << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, MediaCallWithSipp,
    ::testing::Values(CallCodec{"Pcmu", "PCMU;",
                                "      m=audio [media_port] RTP/AVP 0 97\n"
                                "      a=rtpmap:0 PCMU/8000\n"
                                "      a=rtpmap:97 telephone-event/8000\n"
                                "      a=fmtp:97 0-15\n",
                                e_Qor_AudioCodec_Pcmu, "0", "", 97},
                      // Our offer: 97 bandwidth-efficient, 98 octet-aligned,
                      // 99 telephone-event.
                      CallCodec{"AmrOctetAligned", "AMR;",
                                "      m=audio [media_port] RTP/AVP 98 99\n"
                                "      a=rtpmap:98 AMR/8000\n"
                                "      a=fmtp:98 octet-align=1\n"
                                "      a=rtpmap:99 telephone-event/8000\n"
                                "      a=fmtp:99 0-15\n",
                                e_Qor_AudioCodec_AmrOctetAligned, "98", "RFC 3267 octet aligned",
                                99},
                      CallCodec{"AmrBandwidthEfficient", "AMR;",
                                "      m=audio [media_port] RTP/AVP 97 99\n"
                                "      a=rtpmap:97 AMR/8000\n"
                                "      a=rtpmap:99 telephone-event/8000\n"
                                "      a=fmtp:99 0-15\n",
                                e_Qor_AudioCodec_Amr, "97", "RFC 3267 BW-efficient", 99}),
    [](const ::testing::TestParamInfo<CallCodec>& info) { return std::string(info.param.pName); });

// sipp calls us with an INVITE without SDP (a late offer): our 200 must
// carry the offer (PCMA, checked by sipp), its ACK the answer with the port
// it echoes RTP on, then it waits for our BYE.
class LateOfferFromSipp : public MediaCallTest {
 protected:
  struct Heard : SessionHeard {
    std::atomic<T_Qor_HSession> hSession{nullptr};
  };
  // Incoming calls take the line's identity: the line has one.
  LateOfferFromSipp()
      : MediaCallTest("PCMA;", controller_test::PuidListEntry({"sip:bob@127.0.0.1"})) {}
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    MediaCallTest::SetUp();
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(Qor_SessionManagerRegisterHandler(manager_, TakeCall, nullptr, nullptr, 0, &called_, &id),
              e_Qor_Status_Success);
  }
  // The handler takes every call and answers it when it rings.
  static T_Qor_Status TakeCall(T_Qor_UserData u, T_Qor_HSession h, T_Qor_UInt8*, T_Qor_UInt8*,
                               T_Qor_UInt8* pbAccept, T_Qor_UInt16*) {
    T_Qor_SessionListener l = ConnectedEndedListener<Heard>();
    l.fnAlerting = [](T_Qor_UserData, T_Qor_HSession hRinging) {
      return Qor_SessionManagerAccept(hRinging);
    };
    T_Qor_UInt16 id = 0;
    Qor_SessionManagerAddListener(h, u, &l, &id);
    static_cast<Heard*>(u)->hSession = h;
    *pbAccept = 1;
    return 10;
  }
  std::string Scenario() {
    const std::string via =
        "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]\n";
    const std::string from = "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n";
    const std::string path = dir_.File("uac_late_offer_echo.xml");
    std::ofstream(path)
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"late offer\">\n"
           "  <send retrans=\"500\">\n    <![CDATA[\n\n      INVITE sip:bob@[remote_ip]:[remote_port] SIP/2.0\n"
        << via << from
        << "      To: <sip:bob@[remote_ip]:[remote_port]>\n      Call-ID: [call_id]\n      CSeq: 1 INVITE\n"
           "      Contact: <sip:carol@[local_ip]:[local_port]>\n      Max-Forwards: 70\n"
           "      Content-Length: 0\n\n    ]]>\n  </send>\n"
           "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
           "  <recv response=\"200\" rrs=\"true\">\n    <action>\n"
           "      <ereg regexp=\"m=audio [1-9][0-9]* RTP/AVP[ 0-9]* 8\" search_in=\"body\" check_it=\"true\""
           " assign_to=\"m\"/>\n    </action>\n  </recv>\n"
           "  <send>\n    <![CDATA[\n\n      ACK [next_url] SIP/2.0\n"
        << via << from
        << "      [last_To:]\n      Call-ID: [call_id]\n      CSeq: 1 ACK\n"
           "      Contact: <sip:carol@[local_ip]:[local_port]>\n      Max-Forwards: 70\n"
           "      Content-Type: application/sdp\n      Content-Length: [len]\n\n"
           "      v=0\n      o=carol 1 1 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [local_ip]\n"
           "      t=0 0\n      m=audio [media_port] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000\n\n"
           "    ]]>\n  </send>\n  <recv request=\"BYE\"/>\n"
           "  <send>\n    <![CDATA[\n\n      SIP/2.0 200 OK\n      [last_Via:]\n"
           "      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n      [last_CSeq:]\n"
           "      Content-Length: 0\n\n    ]]>\n  </send>\n  <Reference variables=\"m\"/>\n"
           "</scenario>\n";
    return path;
  }
  Heard called_;
};

TEST_F(LateOfferFromSipp, OurOfferInThe200TheirAnswerInTheAckAndTheVoiceFlowsBothWays) {
  const uint16_t mediaPort = FreeLoopbackPorts(4);  // sipp echoes audio on it and takes two above
  LoopbackCapture capture(dir_.Path(), "udp port " + std::to_string(localPort_));
  ASSERT_TRUE(capture.Capturing());
  int iExit = -1;
  std::thread sipp([&] {
    iExit = RunSipp({"127.0.0.1:" + std::to_string(port_), "-sf", Scenario(), "-m", "1", "-i",
                     "127.0.0.1", "-p", std::to_string(peerPort_), "-mp", std::to_string(mediaPort),
                     "-rtp_echo", "-timeout", "60s", "-timeout_error", "-nostdin"});
  });
  struct Joined {
    std::thread& t;
    ~Joined() {
      if (t.joinable()) t.join();
    }
  } joined{sipp};
  ASSERT_TRUE(called_.Wait("connected")) << called_.All();
  T_Qor_AvmCodecParams codec{};
  T_Qor_AvmMedia hMedia = StartMedia(called_.hSession, &codec);
  ASSERT_NE(hMedia, nullptr);
  EXPECT_EQ(codec.ucCodecType, e_Qor_AudioCodec_Pcma);
  // A second of our voice back from the echo: what we sent reached the
  // port of the ACK's answer.
  EXPECT_TRUE(WaitUntil([&] { return speaker_.Sound() >= 8000; }));
  StopMedia(&hMedia);
  {
    Qor_MutexGuard lock(hMutex_);
    EXPECT_EQ(Qor_SessionManagerDisconnect(called_.hSession), e_Qor_Status_Success);
  }
  EXPECT_TRUE(called_.Wait("ended 3"));
  sipp.join();
  EXPECT_EQ(iExit, 0);
  // tshark: PCMA from our port to the answer's and back, both ways.
  const std::vector<std::string> packets =
      capture.Fields("rtp", {"udp.srcport", "udp.dstport", "rtp.p_type"},
                     {"-d udp.port==" + std::to_string(localPort_) + ",rtp"});
  const std::string out = std::to_string(localPort_) + "\t" + std::to_string(mediaPort) + "\t8";
  const std::string back = std::to_string(mediaPort) + "\t" + std::to_string(localPort_) + "\t8";
  EXPECT_GE(std::count(packets.begin(), packets.end(), out), 50) << packets.size() << " RTP packets";
  EXPECT_GE(std::count(packets.begin(), packets.end(), back), 50) << packets.size() << " RTP packets";
}

}  // namespace
