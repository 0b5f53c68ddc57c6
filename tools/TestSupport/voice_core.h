// The core a voice call stands on, as the voice call tests and the call-rate
// benchmark make it: an online core's line 0 with its SIP adapter, the
// session and event managers, the RTP adapter, the codec engine on the null
// sound device (whose two ends the caller gives), the media manager with an
// engine of its own and the configured codecs, and the multimedia-session
// manager with the voice service registered. Made in that order, taken down
// in reverse. Callers link the voice service, the SIP call and subscription
// routings, the event manager, the RTP adapter and the SIP adapter.
#ifndef OSTREL_TEST_VOICE_CORE_H
#define OSTREL_TEST_VOICE_CORE_H

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "controller_world.h"
#include "env_audio_device.h"
#include "line_adapter.h"
#include "qor_avm_media.h"
#include "qor_codec_engine.h"
#include "qor_event_manager.h"
#include "qor_msmanager.h"
#include "qor_rtp_adapter.h"
#include "qor_session_manager.h"
#include "qor_sip_call.h"
#include "qor_sip_subscription.h"
#include "qor_voip_call.h"
#include "session_call.h"
#include "wait_until.h"

// Line 0 on usPort with its outbound proxy on usProxyPort, the identity,
// and IMS telephony with the feature tags of imsVoip, over WLAN.
inline std::string VoiceCoreConfig(uint16_t usPort, uint16_t usProxyPort,
                                   const std::string& identity, const std::string& imsVoip) {
  return LineAdapterConfig(usPort, usProxyPort) + controller_test::PuidListEntry({identity}) +
         controller_test::Entry("ImsVoipEnabled", imsVoip) + controller_test::IpCanEntry("WLAN");
}

class VoiceCore {
 public:
  // The codecs in the configuration's form ("PCMA;PCMU;"), configured and
  // given to the media manager; config: VoiceCoreConfig's entries and any more.
  VoiceCore(const std::string& codecs, const std::string& config)
      : world(config + controller_test::Entry("AudioCodecs", codecs), SessionNeighbours()),
        m_codecs(codecs) {}
  ~VoiceCore() { Stop(); }
  VoiceCore(const VoiceCore&) = delete;
  VoiceCore& operator=(const VoiceCore&) = delete;

  // The line on its own address, the null device speaking and heard through
  // tap. Answers the step that failed, empty when all is made.
  std::string Start(const char* pcLineAddress, const Env_AudioNullTap& tap) {
    if (!Made(world.createStatus, "the core") || !StartLine(pcLineAddress) || !StartRtp())
      return m_failed;
    Env_AudioSelectBackend(e_Env_AudioBackend_Null);
    Env_AudioSetNullTap(&tap);
    StartMedia();
    return m_failed;
  }
  // Takes down whatever Start made; answers what did not end cleanly, empty
  // when all did. Calls still ending may hold media: the media manager
  // waits for them.
  std::string Stop() {
    std::string faults;
    if (msManager != nullptr && Qor_MSManagerDestroy(&msManager) != e_Qor_Status_Success)
      faults += "the multimedia-session manager's destroy failed; ";
    if (m_hCodecs != nullptr) Qor_CodecEngineDestroy(&m_hCodecs);
    Env_AudioSetNullTap(nullptr);
    if (avm != nullptr) {
      if (!WaitUntil([&] { return Qor_AvmManagerCountMedia(avm) == 0; }))
        faults += "a call's media outlived it; ";
      Qor_AvmManagerDestroy(&avm);
    }
    if (m_hRtp != nullptr && !StopRtp()) faults += "the RTP adapter did not stop; ";
    StopSessions();
    if (m_line != nullptr && !m_line->Stop()) faults += "the line's SIP adapter did not stop; ";
    return faults;
  }
  // Until the multimedia-session manager has no session left (bounded).
  bool NoSessionsLeft(std::chrono::seconds limit = std::chrono::seconds(10)) {
    return WaitUntil(
        [&] {
          T_Qor_Bool any = 1;
          Qor_MutexGuard lock(mutex);
          Qor_MSManagerHasSessions(msManager, &any);
          return any == 0;
        },
        limit);
  }

  controller_test::World world;
  T_Qor_Mutex mutex = nullptr;  // the core's
  T_Qor_AvmManager avm = nullptr;
  T_Qor_MSManager msManager = nullptr;

 private:
  bool Made(T_Qor_Status status, const char* pcWhat) {
    if (status != e_Qor_Status_Success)
      m_failed = std::string(pcWhat) + " was not made (status " + std::to_string(status) + ")";
    return status == e_Qor_Status_Success;
  }
  bool StartLine(const char* pcLineAddress) {
    Qor_SipCallInstallRouting();
    Qor_SipSubscriptionInstallRouting();
    m_line = std::make_unique<LineAdapter>(world.manager, pcLineAddress);
    if (m_line->Get() == nullptr) {
      m_failed = "the line's SIP adapter did not start";
      return false;
    }
    Qor_SipAdapterUseLinkSource(
        m_line->Get(), [](T_Qor_UserData) -> T_Qor_Bool { return 1; }, nullptr);
    Qor_ServiceManagerSetLineNatType(world.manager, 0, 0);
    // The line counts as registered: calls may change their media.
    Qor_ServiceManagerSetLineStatusValue(world.manager, 0, 0);
    Qor_ServiceManagerGetMutex(world.manager, &mutex);
    if (!Made(Qor_SessionManagerCreate(&m_hSessions), "the session manager") ||
        !Made(Qor_EventManagerCreate(&m_hEvents), "the event manager"))
      return false;
    Qor_ServiceManagerSetEventManager(world.manager, m_hEvents);
    return true;
  }
  bool StartRtp() {
    static std::atomic<T_Qor_RtpAdapter> started{nullptr};
    started = nullptr;
    if (!Made(Qor_RtpAdapterStart([](void*, T_Qor_RtpAdapter h, T_Qor_Status) { started = h; },
                                  nullptr),
              "the RTP adapter"))
      return false;
    if (!WaitUntil([] { return started.load() != nullptr; })) {
      m_failed = "the RTP adapter did not start";
      return false;
    }
    m_hRtp = started.load();
    return true;
  }
  void StartMedia() {
    if (!Made(Qor_CodecEngineCreate(&m_hCodecs), "the codec engine")) return;
    Qor_CodecEngineUseSlot(&m_hCodecs);
    if (Made(Qor_AvmManagerCreateFromText(m_codecs.c_str(), &avm), "the media manager") &&
        Made(Qor_AvmManagerCreateEngine(avm), "the media engine") &&
        Made(Qor_MSManagerCreate(&msManager), "the multimedia-session manager"))
      Made(Qor_VoipCallRegister(msManager, avm), "the voice service's registration");
  }
  bool StopRtp() {
    static std::atomic<bool> stopped;
    stopped = false;
    Qor_RtpAdapterStop(&m_hRtp, [](void*, T_Qor_Status) { stopped = true; }, nullptr);
    return WaitUntil([] { return stopped.load(); });
  }
  void StopSessions() {
    if (m_hEvents != nullptr) {
      Qor_MutexGuard lock(mutex);
      Qor_ServiceManagerSetEventManager(world.manager, nullptr);
      Qor_EventManagerDestroy(&m_hEvents);
    }
    if (m_hSessions != nullptr) DestroySessionManager(mutex, &m_hSessions);
  }

  std::string m_codecs;
  std::string m_failed;
  std::unique_ptr<LineAdapter> m_line;
  T_Qor_HSessionManager m_hSessions = nullptr;
  T_Qor_HEventManager m_hEvents = nullptr;
  T_Qor_RtpAdapter m_hRtp = nullptr;
  T_Qor_CodecEngine m_hCodecs = nullptr;
};

#endif
