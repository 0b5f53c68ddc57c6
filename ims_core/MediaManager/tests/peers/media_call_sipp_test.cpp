// A call end to end: the session manager calls sipp, which answers with one
// codec and echoes our RTP back (-rtp_echo). The test plays the multimedia
// layer above both managers: once the session is connected it reads the
// negotiated media description and creates the call's audio media towards
// sipp's address, port and codec. What the null device's tap speaks comes
// back out of playback, sample for sample, as what our own encoder and
// decoder make of the same signal (G.711, and AMR-NB in both payload modes
// once aligned on the frame the call's decoder began with).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "amrnb.h"
#include "env_audio_device.h"
#include "line_adapter.h"
#include "peer_process.h"
#include "media_signal.h"
#include "qor_avm_media_private.h"
#include "qor_codec_amrnb.h"
#include "qor_codec_engine.h"
#include "qor_rtp_adapter.h"
#include "qor_session_manager.h"
#include "qor_session_media.h"
#include "qor_sip_call.h"
#include "session_call.h"
#include "sipp_run.h"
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
  const char* pTsharkMode;  // tshark's AMR reading, or empty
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
    ASSERT_EQ(Qor_RtpAdapterStart([](void*, T_Qor_RtpAdapter h, T_Qor_Status) { started = h; },
                                  nullptr),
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
      Qor_RtpAdapterStop(&hRtp_, [](void*, T_Qor_Status) { stopped = true; }, nullptr);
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
  // negotiated description, opened, playing and capturing.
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
      const T_Qor_AvmMediaCallbacks callbacks{};
      EXPECT_EQ(Qor_AvmCreateAudioMedia(hAvm_, &hMedia, &params, &callbacks), 10u);
    }
    Qor_SessionManagerFreeMediaDescription(&pDesc);
    if (hMedia == nullptr) return nullptr;
    EXPECT_TRUE(WaitUntil([&] { return State(hMedia) == e_Qor_AvmMediaStateCreated; }));
    EXPECT_EQ(Qor_AvmOpenMediaStreams(hMedia), 10u);
    EXPECT_EQ(Qor_AvmStartPlayback(hMedia), 10u);
    EXPECT_EQ(Qor_AvmStartCapture(hMedia), 10u);
    return hMedia;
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
  controller_test::World world_{LineAdapterConfig(port_, sippPort_) +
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
  SessionHeard heard_;
  TempDir dir_;
};

// The signal through our AMR-NB encoder at a mode (index 0 to 7, no DTX)
// from its first frame, one octet-aligned payload a frame. (The codec
// states are static: they are large.)
std::vector<std::vector<T_Qor_UInt8>> AmrPayloads(int mode, size_t frames) {
  static AmrNbEncoderState encoder;
  AmrNbEncoderInit(&encoder, &kAmrNbTables);
  std::vector<std::vector<T_Qor_UInt8>> payloads;
  T_Qor_Int16 frame[kQorAmrNbFrameSamples];
  for (size_t f = 0; f < frames; ++f) {
    for (size_t i = 0; i < kQorAmrNbFrameSamples; ++i) {
      frame[i] = Microphone(f * kQorAmrNbFrameSamples + i);
    }
    T_Qor_UInt8 payload[kQorAmrNbPayloadRoom];
    const T_Qor_UInt16 length =
        Qor_AmrNbEncodePayload(&encoder, frame, static_cast<T_Qor_UInt16>(mode), false, payload);
    payloads.emplace_back(payload, payload + length);
  }
  return payloads;
}

// Those payloads through a fresh decoder from frame `first` on: the call's
// decoder starts at whichever packet it is first given.
std::vector<T_Qor_Int16> ThroughAmrFrom(const std::vector<std::vector<T_Qor_UInt8>>& payloads,
                                        size_t first) {
  static AmrNbDecoderState decoder;
  AmrNbDecoderInit(&decoder, &kAmrNbTables);
  std::vector<T_Qor_Int16> out;
  T_Qor_Int16 frame[kQorAmrNbFrameSamples];
  for (size_t f = first; f < payloads.size(); ++f) {
    AmrNbDecodePayload(&decoder, payloads[f].data(), payloads[f].size(), frame);
    out.insert(out.end(), frame, frame + kQorAmrNbFrameSamples);
  }
  return out;
}

// The most samples matched by runs against the AMR reference, aligned on
// each frame the call's decoder may have begun with.
size_t MatchedAmr(const std::vector<T_Qor_Int16>& heard, int mode) {
  const auto payloads = AmrPayloads(mode, heard.size() / kQorAmrNbFrameSamples + 100);
  size_t best = 0;
  for (size_t first = 0; first < 50; ++first) {
    best = std::max(best, MatchedRuns(heard, ThroughAmrFrom(payloads, first)));
  }
  return best;
}

TEST_P(MediaCallWithSipp, WhatWeSayComesBackFromTheEcho) {
  const uint16_t mediaPort = EvenPort();
  int iExit = -1;
  std::thread sipp([&] {
    iExit = RunSipp({"-sf", Scenario(), "-m", "1", "-i", "127.0.0.1", "-p", std::to_string(sippPort_),
                     "-mp", std::to_string(mediaPort), "-rtp_echo", "-timeout", "20s",
                     "-timeout_error", "-nostdin"});
  });
  ASSERT_TRUE(WaitUntilListening(sippPort_, false));
  LoopbackCapture capture(dir_.Path(), "udp portrange " + std::to_string(localPort_) + "-" +
                                          std::to_string(localPort_ + 1));
  ASSERT_TRUE(capture.Capturing());
  T_Qor_HSession h = Call();
  ASSERT_TRUE(heard_.Wait("connected"));
  T_Qor_AvmCodecParams codec{};
  T_Qor_AvmMedia hMedia = StartMedia(h, &codec);
  ASSERT_NE(hMedia, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return speaker_.Sound() >= 16000; }));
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
  int mode = 0;  // AMR's, from the encoder's mode bit
  while (mode < 8 && (modeBit >> (mode + 1)) != 1) ++mode;
  // tshark reads both directions clean: RTP of the negotiated payload type
  // (AMR frames of the mode sent), RTCP, nothing malformed or warned of.
  const bool bAmr = *GetParam().pTsharkMode != 0;
  std::vector<std::string> options = {"-d udp.port==" + std::to_string(localPort_) + ",rtp",
                                      "-d udp.port==" + std::to_string(localPort_ + 1) + ",rtcp"};
  if (bAmr) {
    options.push_back(std::string("-d rtp.pt==") + GetParam().pPayloadType + ",amr");
    options.push_back(std::string("-o 'amr.encoding.version:") + GetParam().pTsharkMode + "'");
  }
  const std::vector<std::string> packets = capture.Fields(
      "udp", {"frame.protocols", "rtp.p_type", "amr.nb.toc.ft", "_ws.expert.severity"}, options);
  const std::string rtp = std::string("eth:ethertype:ip:udp:rtp") + (bAmr ? ":amr\t" : "\t") +
                          GetParam().pPayloadType + "\t" + (bAmr ? std::to_string(mode) : "") +
                          "\t";
  size_t rtpCount = 0;
  for (const std::string& packet : packets) {
    if (packet == rtp) {
      ++rtpCount;
    } else {
      EXPECT_EQ(packet.rfind("eth:ethertype:ip:udp:rtcp\t", 0), 0u) << packet;
      EXPECT_EQ(packet.find("malformed"), std::string::npos) << packet;
      EXPECT_EQ(packet.back(), '\t') << "an expert note: " << packet;
    }
  }
  EXPECT_GE(rtpCount, 100u) << "a second each way";
  if (codec.ucCodecType == e_Qor_AudioCodec_Pcmu) {
    const std::vector<T_Qor_Int16> heard = speaker_.Played();
    EXPECT_GE(MatchedRuns(heard, ThroughPcmu(heard.size() + 16000)), 8000u);
  } else {
    EXPECT_GE(MatchedAmr(speaker_.Played(), mode), 8000u) << "mode " << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, MediaCallWithSipp,
                         ::testing::Values(CallCodec{"Pcmu", "PCMU;",
                                                     "      m=audio [media_port] RTP/AVP 0\n"
                                                     "      a=rtpmap:0 PCMU/8000\n",
                                                     e_Qor_AudioCodec_Pcmu, "0", ""},
                                           // Our offer: 97 bandwidth-efficient, 98 octet-aligned.
                                           CallCodec{"AmrOctetAligned", "AMR;",
                                                     "      m=audio [media_port] RTP/AVP 98\n"
                                                     "      a=rtpmap:98 AMR/8000\n"
                                                     "      a=fmtp:98 octet-align=1\n",
                                                     e_Qor_AudioCodec_AmrOctetAligned, "98",
                                                     "RFC 3267 octet aligned"},
                                           CallCodec{"AmrBandwidthEfficient", "AMR;",
                                                     "      m=audio [media_port] RTP/AVP 97\n"
                                                     "      a=rtpmap:97 AMR/8000\n",
                                                     e_Qor_AudioCodec_Amr, "97", "RFC 3267 BW-efficient"}),
                         [](const ::testing::TestParamInfo<CallCodec>& info) {
                           return std::string(info.param.pName);
                         });

}  // namespace
