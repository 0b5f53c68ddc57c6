// A call end to end: the session manager calls sipp, which answers with one
// codec and echoes our RTP back (-rtp_echo). The test plays the multimedia
// layer above both managers: once the session is connected it reads the
// negotiated media description and creates the call's audio media towards
// sipp's address, port and codec. What the null device's tap speaks comes
// back out of playback, sample for sample, as what our own encoder and
// decoder make of the same signal (G.711, and AMR-NB in both payload modes
// once aligned on the frame the call's decoder began with). Digits go as
// RFC 4733 telephone events beside the voice and on hold; the echo brings
// them back to our media, which never decodes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "env_audio_device.h"
#include "line_adapter.h"
#include "media_signal.h"
#include "peer_process.h"
#include "qor_avm_media_private.h"
#include "qor_codec_engine.h"
#include "qor_rtp_adapter.h"
#include "qor_session_manager.h"
#include "qor_session_media.h"
#include "qor_sip_call.h"
#include "session_call.h"
#include "sipp_run.h"
#include "telephone_events.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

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

class MediaCallWithSipp : public ::testing::TestWithParam<CallCodec> {
 protected:
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    Qor_SipCallInstallRouting();
    line_ = std::make_unique<LineAdapter>(world_.manager);
    ASSERT_NE(line_->Get(), nullptr);
    Qor_SipAdapterUseLinkSource(line_->Get(), LinkUp, nullptr);
    Qor_ServiceManagerSetLineNatType(world_.manager, 0, 0);
    Qor_ServiceManagerGetMutex(world_.manager, &hMutex_);
    ASSERT_EQ(Qor_SessionManagerCreate(&manager_), e_Qor_Status_Success);
    static std::atomic<T_Qor_RtpAdapter> started{nullptr};
    started = nullptr;
    ASSERT_EQ(
        Qor_RtpAdapterStart([](void*, T_Qor_RtpAdapter h, T_Qor_Status) { started = h; }, nullptr),
        10u);
    ASSERT_TRUE(WaitUntil([] { return started.load() != nullptr; }));
    hRtp_ = started.load();
    Env_AudioSelectBackend(e_Env_AudioBackend_Null);
    const Env_AudioNullTap tap{Speaker::Source, Speaker::Sink, &speaker_};
    Env_AudioSetNullTap(&tap);
    ASSERT_EQ(Qor_CodecEngineCreate(&hCodecs_), 10u);
    Qor_CodecEngineUseSlot(&hCodecs_);
    ASSERT_EQ(Qor_AvmEngineCreate(&hEngine_), 10u);
    ASSERT_EQ(Qor_AvmManagerCreateFromText(GetParam().pConfigured, &hAvm_), 10u);
    ASSERT_EQ(Qor_AvmManagerSetEngine(hAvm_, hEngine_), 10u);
  }
  void TearDown() override {
    if (hCodecs_ != nullptr) Qor_CodecEngineDestroy(&hCodecs_);
    Env_AudioSetNullTap(nullptr);
    if (hAvm_ != nullptr) {
      EXPECT_TRUE(WaitUntil([&] { return Qor_AvmManagerCountMedia(hAvm_) == 0; }));
      Qor_AvmManagerDestroy(&hAvm_);
    }
    if (hEngine_ != nullptr) Qor_AvmEngineDestroy(&hEngine_);
    if (hRtp_ != nullptr) {
      static std::atomic<bool> stopped;
      stopped = false;
      Qor_RtpAdapterStop(
          &hRtp_, [](void*, T_Qor_Status) { stopped = true; }, nullptr);
      EXPECT_TRUE(WaitUntil([] { return stopped.load(); }));
    }
    if (line_ == nullptr) return;
    Qor_MutexLock(hMutex_);
    Qor_SessionManagerDestroy(&manager_);
    Qor_MutexUnlock(hMutex_);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(line_->Stop());
  }

  // sipp as the line's proxy and far end: it answers with the codec's
  // lines and waits for our BYE while it echoes the media.
  std::string Scenario() {
    const std::string path = dir_.File("uas_echo_call.xml");
    std::ofstream(path)
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"echo call\">\n"
           "  <recv request=\"INVITE\"/>\n  <send retrans=\"500\">\n    <![CDATA[\n\n"
           "      SIP/2.0 200 OK\n      [last_Via:]\n      [last_From:]\n"
           "      [last_To:];tag=[pid]SIPpTag01[call_number]\n      [last_Call-ID:]\n"
           "      [last_CSeq:]\n      Contact: <sip:bob@[local_ip]:[local_port]>\n"
           "      Content-Type: application/sdp\n      Content-Length: [len]\n\n"
           "      v=0\n      o=bob 1 1 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [local_ip]\n"
           "      t=0 0\n"
        << GetParam().pAnswer
        << "\n    ]]>\n  </send>\n  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n"
           "  <send>\n    <![CDATA[\n\n      SIP/2.0 200 OK\n      [last_Via:]\n"
           "      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n      [last_CSeq:]\n"
           "      Content-Length: 0\n\n    ]]>\n  </send>\n</scenario>\n";
    return path;
  }
  T_Qor_HSession Call() {
    Qor_MutexGuard lock(hMutex_);
    T_Qor_HSession h = NewSessionTo(manager_, "sip:bob@127.0.0.1:" + std::to_string(sippPort_),
                                    &heard_, ConnectedEndedListener<SessionHeard>());
    EXPECT_EQ(Qor_SessionManagerStart(h), e_Qor_Status_Success);
    return h;
  }
  static T_Qor_UInt32 State(T_Qor_AvmMedia h) {
    T_Qor_UInt32 state = 0;
    Qor_AvmGetMediaState(h, &state);
    return state;
  }
  // The multimedia layer's part: the call's audio media from the session's
  // negotiated description, with telephone events both ways beside the
  // voice (as a call adds them), opened, playing and capturing.
  T_Qor_AvmMedia StartMedia(T_Qor_HSession h, T_Qor_AvmCodecParams* pCodec) {
    Qor_MutexGuard lock(hMutex_);
    T_Qor_HCallInfo hInfo = nullptr;
    Qor_SessionManagerGetCallInfo(h, &hInfo);
    T_Qor_MediaEntry* pEntry = nullptr;
    EXPECT_EQ(Qor_SessionManagerGetMediaAt(hInfo, 0, &pEntry), e_Qor_Status_Success);
    T_Qor_MediaDescription* pDesc = nullptr;
    EXPECT_EQ(Qor_SessionManagerGetMediaDescription(pEntry, &pDesc), e_Qor_Status_Success);
    if (pDesc == nullptr) return nullptr;
    const T_Qor_RtpMediaDescription& rtp = pDesc->part.rtp;
    EXPECT_NE(rtp.pRemoteCodec, nullptr);
    EXPECT_NE(pDesc->usRemotePort, 0);
    EXPECT_EQ(pDesc->usLocalPort, localPort_);
    T_Qor_AvmMedia hMedia = nullptr;
    if (rtp.pRemoteCodec != nullptr && rtp.pLocalCodec != nullptr) {
      *pCodec = *rtp.pRemoteCodec;
      T_Qor_AvmStreamDesc d{};
      d.pRxCodecs = rtp.pLocalCodec;
      d.pRxPayloadTypes = &rtp.ucLocalPayloadType;
      d.ucRxCount = 1;
      d.pTxCodecs = rtp.pRemoteCodec;
      d.pTxPayloadTypes = &rtp.ucRemotePayloadType;
      d.ucTxCount = 1;
      d.address.hLocalAddress = pDesc->hLocalAddress;
      d.address.usLocalPort = pDesc->usLocalPort;
      d.address.usLocalRtcpPort = static_cast<T_Qor_UInt16>(pDesc->usLocalPort + 1);
      d.address.hRemoteAddress = pDesc->hRemoteAddress;
      d.address.usRemotePort = pDesc->usRemotePort;
      d.address.usRemoteRtcpPort = static_cast<T_Qor_UInt16>(pDesc->usRemotePort + 1);
      Text cname("alice@127.0.0.1");
      const T_Qor_AvmCreateParams params{cname.h, 1, &d, 1};
      const T_Qor_AvmMediaCallbacks callbacks{
          nullptr, EventsHeard::OnPacket, nullptr, nullptr, nullptr, nullptr, &events_};
      EXPECT_EQ(Qor_AvmCreateAudioMedia(hAvm_, &hMedia, &params, &callbacks), 10u);
      AddTelephoneEvents(hMedia, rtp, d.address, cname.h);
    }
    Qor_SessionManagerFreeMediaDescription(&pDesc);
    if (hMedia == nullptr) return nullptr;
    EXPECT_TRUE(WaitUntil([&] { return State(hMedia) == e_Qor_AvmMediaStateCreated; }));
    EXPECT_EQ(Qor_AvmOpenMediaStreams(hMedia), 10u);
    EXPECT_EQ(Qor_AvmStartPlayback(hMedia), 10u);
    EXPECT_EQ(Qor_AvmStartCapture(hMedia), 10u);
    return hMedia;
  }
  void AddTelephoneEvents(T_Qor_AvmMedia hMedia, const T_Qor_RtpMediaDescription& rtp,
                          const T_Qor_AvmStreamAddress& address, T_Qor_HString hCname) {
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
  void StopMedia(T_Qor_AvmMedia* ph) {
    EXPECT_EQ(Qor_AvmStopAllStreams(*ph), 10u);
    EXPECT_TRUE(WaitUntil([&] { return State(*ph) == e_Qor_AvmMediaStateOpened; }));
    EXPECT_EQ(Qor_AvmCloseMediaStreams(*ph), 10u);
    EXPECT_EQ(Qor_AvmDestroyAudioMedia(ph), 10u);
  }

  uint16_t port_ = FreeLoopbackPort();
  uint16_t sippPort_ = FreeLoopbackPort();
  uint16_t localPort_ = EvenPort();  // our RTP, where the session offers it
  controller_test::World world_{
      LineAdapterConfig(port_, sippPort_) +
          controller_test::Entry("AudioCodecs", GetParam().pConfigured) +
          controller_test::Entry("AudioPort", std::to_string(localPort_)) +
          controller_test::IpCanEntry("WLAN"),
      SessionNeighbours()};
  std::unique_ptr<LineAdapter> line_;
  T_Qor_Mutex hMutex_ = nullptr;
  T_Qor_HSessionManager manager_ = nullptr;
  T_Qor_RtpAdapter hRtp_ = nullptr;
  T_Qor_CodecEngine hCodecs_ = nullptr;
  T_Qor_AvmEngine hEngine_ = nullptr;
  T_Qor_AvmManager hAvm_ = nullptr;
  Speaker speaker_;
  EventsHeard events_;
  T_Qor_UInt8 eventPayloadType_ = 255;
  SessionHeard heard_;
  TempDir dir_;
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
  const uint16_t mediaPort = EvenPort();
  int iExit = -1;
  std::thread sipp([&] {
    iExit = RunSipp({"-sf", Scenario(), "-m", "1", "-i", "127.0.0.1", "-p",
                     std::to_string(sippPort_), "-mp", std::to_string(mediaPort), "-rtp_echo",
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
  ASSERT_TRUE(WaitUntilListening(sippPort_, false));
  LoopbackCapture capture(dir_.Path(), "udp portrange " + std::to_string(localPort_) + "-" +
                                           std::to_string(localPort_ + 1));
  ASSERT_TRUE(capture.Capturing());
  T_Qor_HSession h = Call();
  ASSERT_TRUE(heard_.Wait("connected"));
  T_Qor_AvmCodecParams codec{};
  T_Qor_AvmMedia hMedia = StartMedia(h, &codec);
  ASSERT_NE(hMedia, nullptr);
  EXPECT_EQ(eventPayloadType_, GetParam().ucEventPayloadType);
  EXPECT_TRUE(WaitUntil([&] { return speaker_.Sound() >= 16000; }));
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
  // sound stays sample-exact below.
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
  const bool bAmr = *GetParam().pTsharkMode != 0;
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
  if (codec.ucCodecType == e_Qor_AudioCodec_Pcmu) {
    const std::vector<T_Qor_Int16> heard = speaker_.Played();
    EXPECT_GE(MatchedRuns(heard, ThroughPcmu(heard.size() + 16000)), 8000u);
  } else {
    EXPECT_GE(MatchedAmr(speaker_.Played(), Microphone, mode), 8000u) << "mode " << mode;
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

}  // namespace
