// A call's media over the running managers, as the multimedia layer above
// them would make it: the SIP adapter of line 0, the session manager, the
// RTP adapter, the codec engine on the null device (its tap speaks and
// hears for the test), the media engine and the media manager with the
// configured codecs. Once a session is connected, the call's audio media
// is created from its negotiated description, opened, played and captured.
#ifndef MEDIA_CALL_H
#define MEDIA_CALL_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "env_audio_device.h"
#include "line_adapter.h"
#include "media_signal.h"
#include "qor_avm_media_private.h"
#include "qor_codec_engine.h"
#include "qor_rtp_adapter.h"
#include "qor_session_manager.h"
#include "qor_session_media.h"
#include "qor_sip_call.h"
#include "session_call.h"
#include "temp_dir.h"
#include "wait_until.h"

class MediaCallTest : public ::testing::Test {
 protected:
  // The codecs offered, in the configuration's form ("PCMU;", "AMR;"),
  // and more configuration entries.
  explicit MediaCallTest(const std::string& configured, const std::string& more = "")
      : configured_(configured),
        world_{LineAdapterConfig(port_, peerPort_) + more +
                   controller_test::Entry("AudioCodecs", configured) +
                   controller_test::Entry("AudioPort", std::to_string(localPort_)) +
                   controller_test::IpCanEntry("WLAN"),
               SessionNeighbours()} {}

  void SetUp() override {
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    Qor_SipCallInstallRouting();
    line_ = std::make_unique<LineAdapter>(world_.manager);
    ASSERT_NE(line_->Get(), nullptr);
    Qor_SipAdapterUseLinkSource(line_->Get(), [](T_Qor_UserData) -> T_Qor_Bool { return 1; }, nullptr);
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
    ASSERT_EQ(Qor_AvmManagerCreateFromText(configured_.c_str(), &hAvm_), 10u);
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
    DestroySessionManager(hMutex_, &manager_);
    EXPECT_TRUE(line_->Stop());
  }

  // An outgoing session to the target, started.
  T_Qor_HSession Call(const std::string& target) {
    Qor_MutexGuard lock(hMutex_);
    T_Qor_HSession h = NewSessionTo(manager_, target, &heard_, ConnectedEndedListener<SessionHeard>());
    EXPECT_EQ(Qor_SessionManagerStart(h), e_Qor_Status_Success);
    return h;
  }
  void HangUp(T_Qor_HSession h) {
    Qor_MutexGuard lock(hMutex_);
    EXPECT_EQ(Qor_SessionManagerDisconnect(h), e_Qor_Status_Success);
  }
  static T_Qor_UInt32 State(T_Qor_AvmMedia h) {
    T_Qor_UInt32 state = 0;
    Qor_AvmGetMediaState(h, &state);
    return state;
  }
  // The multimedia layer's part: the call's audio media from the session's
  // negotiated description, opened, playing and capturing; the codec sent
  // goes into *pCodec.
  T_Qor_AvmMedia StartMedia(T_Qor_HSession h, T_Qor_AvmCodecParams* pCodec) {
    T_Qor_AvmMedia hMedia = CreateMedia(h, pCodec);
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
  uint16_t peerPort_ = FreeLoopbackPort();  // the line's proxy: the far end
  uint16_t localPort_ = EvenPort();         // our RTP, where the session offers it
  std::string configured_;
  controller_test::World world_;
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
  T_Qor_AvmMediaCallbacks callbacks_{};  // the media's, as the test sets them

  // More codecs of the negotiated description beside the call's voice, on
  // the media just created.
  virtual void AddCodecs(T_Qor_AvmMedia, const T_Qor_RtpMediaDescription&,
                         const T_Qor_AvmStreamAddress&, T_Qor_HString) {}

 private:
  T_Qor_AvmMedia CreateMedia(T_Qor_HSession h, T_Qor_AvmCodecParams* pCodec) {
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
      EXPECT_EQ(Qor_AvmCreateAudioMedia(hAvm_, &hMedia, &params, &callbacks_), 10u);
      AddCodecs(hMedia, rtp, d.address, cname.h);
    }
    Qor_SessionManagerFreeMediaDescription(&pDesc);
    return hMedia;
  }
};

#endif
