// What the voice call tests stand on: an online core's line with its SIP
// adapter, the session and event managers, the RTP adapter, the codec
// engine on the null sound device (the test's ears hear playback and speak
// into capture), the media engine and manager with the configured codecs,
// and the multimedia-session manager with the voice service registered.
// The user places calls and hears their events.
#ifndef VOICE_WORLD_H
#define VOICE_WORLD_H

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core_text.h"
#include "env_audio_device.h"
#include "line_adapter.h"
#include "qor_avm_media.h"
#include "qor_codec_engine.h"
#include "qor_event_manager.h"
#include "qor_rtp_adapter.h"
#include "qor_sip_call.h"
#include "qor_sip_subscription.h"
#include "qor_voip_call.h"
#include "session_call.h"
#include "sipp_run.h"
#include "wait_until.h"

// The null device's two ends: a voice that is never silent, and what
// playback gave the speaker.
struct Ears {
  std::atomic<size_t> spoken{0};
  std::atomic<size_t> heard{0};  // samples of sound played
  static void Source(void* pUser, int16_t* p, size_t n) {
    auto* self = static_cast<Ears*>(pUser);
    for (size_t i = 0; i < n; ++i) {
      p[i] = static_cast<int16_t>(3000 + static_cast<int>((self->spoken++ * 97) % 9000));
    }
  }
  static void Sink(void* pUser, const int16_t* p, size_t n) {
    size_t sound = 0;
    for (size_t i = 0; i < n; ++i) sound += p[i] != 0 ? 1 : 0;
    static_cast<Ears*>(pUser)->heard += sound;
  }
};

// The user: the call's events, the termination reason each found, and the
// media-control results.
struct User {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<T_Qor_UInt32> events;
  std::vector<T_Qor_UInt32> results;
  T_Qor_UInt32 uiReason = 0;

  static void Hear(T_Qor_UserData u, T_Qor_MSSessionStateMachine hCall, T_Qor_UInt32 eEvent) {
    auto* self = static_cast<User*>(u);
    T_Qor_UInt32 reason = 0;
    Qor_VoipCallGetTerminationReason(hCall, &reason);
    std::lock_guard<std::mutex> guard(self->lock);
    self->events.push_back(eEvent);
    self->uiReason = reason;
    self->changed.notify_all();
  }
  static void Result(T_Qor_UserData u, T_Qor_MSSessionStateMachine, T_Qor_UInt32 eResult) {
    auto* self = static_cast<User*>(u);
    std::lock_guard<std::mutex> guard(self->lock);
    self->results.push_back(eResult);
  }
  bool WaitFor(T_Qor_UInt32 eEvent, int seconds = 20) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(seconds), [&] {
      for (T_Qor_UInt32 e : events) {
        if (e == eEvent) return true;
      }
      return false;
    });
  }
  // An event that ends the call (3 to 14).
  bool WaitEnd() {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] {
      return !events.empty() && events.back() >= 3 && events.back() <= 14;
    });
  }
  std::vector<T_Qor_UInt32> Results() {
    std::lock_guard<std::mutex> guard(lock);
    return results;
  }
  std::vector<T_Qor_UInt32> Events() {
    std::lock_guard<std::mutex> guard(lock);
    return events;
  }
  std::string Names() {
    std::string text;
    for (T_Qor_UInt32 e : Events()) text += std::string(Qor_VoipCallEventName(e)) + " ";
    return text;
  }
  void Listen(T_Qor_VoipCallParams* pParams) {
    pParams->m_fnEventListener = Hear;
    pParams->m_pEventUserData = this;
    pParams->m_fnMediaControlResult = Result;
    pParams->m_pMediaControlUserData = this;
  }
};

class VoiceWorld : public ::testing::Test {
 protected:
  // The codecs in the configuration's form ("PCMA;PCMU;"); the line's proxy
  // listens on peerPort_. IMS telephony is on, with the feature tags of imsVoip.
  explicit VoiceWorld(const std::string& codecs, const std::string& lineAddress = "127.0.0.1",
                      const std::string& identity = "sip:bob@127.0.0.1",
                      const std::string& imsVoip = "YES;")
      : codecs_(codecs),
        lineAddress_(lineAddress),
        world_{LineAdapterConfig(port_, peerPort_) + controller_test::PuidListEntry({identity}) +
                   controller_test::Entry("AudioCodecs", codecs) +
                   controller_test::Entry("ImsVoipEnabled", imsVoip) +
                   controller_test::Entry("IETFModeEnabled", "YES") +
                   controller_test::IpCanEntry("WLAN"),
               SessionNeighbours()} {}

  void SetUp() override {
    ASSERT_EQ(world_.createStatus, e_Qor_Status_Success);
    Qor_SipCallInstallRouting();
    Qor_SipSubscriptionInstallRouting();
    line_ = std::make_unique<LineAdapter>(world_.manager, lineAddress_.c_str());
    ASSERT_NE(line_->Get(), nullptr);
    Qor_SipAdapterUseLinkSource(
        line_->Get(), [](T_Qor_UserData) -> T_Qor_Bool { return 1; }, nullptr);
    Qor_ServiceManagerSetLineNatType(world_.manager, 0, 0);
    // The line counts as registered: calls may change their media.
    Qor_ServiceManagerSetLineStatusValue(world_.manager, 0, 0);
    Qor_ServiceManagerGetMutex(world_.manager, &hMutex_);
    ASSERT_EQ(Qor_ServiceManagerGetContactProvider(world_.manager, &provider_),
              e_Qor_Status_Success);
    ASSERT_EQ(Qor_SessionManagerCreate(&sessions_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_EventManagerCreate(&events_), e_Qor_Status_Success);
    Qor_ServiceManagerSetEventManager(world_.manager, events_);
    static std::atomic<T_Qor_RtpAdapter> started{nullptr};
    started = nullptr;
    ASSERT_EQ(
        Qor_RtpAdapterStart([](void*, T_Qor_RtpAdapter h, T_Qor_Status) { started = h; }, nullptr),
        e_Qor_Status_Success);
    ASSERT_TRUE(WaitUntil([] { return started.load() != nullptr; }));
    rtp_ = started.load();
    Env_AudioSelectBackend(e_Env_AudioBackend_Null);
    const Env_AudioNullTap tap{Ears::Source, Ears::Sink, &ears_};
    Env_AudioSetNullTap(&tap);
    ASSERT_EQ(Qor_CodecEngineCreate(&codecEngine_), e_Qor_Status_Success);
    Qor_CodecEngineUseSlot(&codecEngine_);
    ASSERT_EQ(Qor_AvmEngineCreate(&engine_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_AvmManagerCreateFromText(codecs_.c_str(), &avm_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_AvmManagerSetEngine(avm_, engine_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSManagerCreate(&manager_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_VoipCallRegister(manager_, avm_), e_Qor_Status_Success);
    remote_ = Contact("sip:alice@127.0.0.1");
    local_ = Contact("sip:bob@127.0.0.1");
  }
  void TearDown() override {
    if (manager_ != nullptr) {
      Qor_ContactProviderReleaseContact(provider_, &remote_);
      Qor_ContactProviderReleaseContact(provider_, &local_);
      EXPECT_EQ(Qor_MSManagerDestroy(&manager_), e_Qor_Status_Success);
    }
    if (codecEngine_ != nullptr) Qor_CodecEngineDestroy(&codecEngine_);
    Env_AudioSetNullTap(nullptr);
    if (avm_ != nullptr) {
      EXPECT_TRUE(WaitUntil([&] { return Qor_AvmManagerCountMedia(avm_) == 0; }))
          << "a call's media outlived it";
      Qor_AvmManagerDestroy(&avm_);
    }
    if (engine_ != nullptr) Qor_AvmEngineDestroy(&engine_);
    if (rtp_ != nullptr) {
      static std::atomic<bool> stopped;
      stopped = false;
      Qor_RtpAdapterStop(
          &rtp_, [](void*, T_Qor_Status) { stopped = true; }, nullptr);
      EXPECT_TRUE(WaitUntil([] { return stopped.load(); }));
    }
    if (line_ == nullptr) return;
    {
      Qor_MutexGuard lock(hMutex_);
      Qor_ServiceManagerSetEventManager(world_.manager, nullptr);
      Qor_EventManagerDestroy(&events_);
    }
    DestroySessionManager(hMutex_, &sessions_);
    EXPECT_TRUE(line_->Stop());
  }
  T_Qor_Contact Contact(const char* pUri) {
    T_Qor_Contact hContact = nullptr;
    EXPECT_EQ(
        Qor_ContactProviderGetContact(provider_, nullptr, Text(pUri).h, 1, nullptr, &hContact),
        e_Qor_Status_Success);
    return hContact;
  }
  // The user places a call to the remote contact with these parameters
  // (and the manager's create flags).
  T_Qor_MSSessionStateMachine Place(T_Qor_VoipCallParams params, User* pUser,
                                    T_Qor_UInt32 uiFlags = 0) {
    pUser->Listen(&params);
    T_Qor_MSServiceRequest request{e_Qor_MSServiceKindVoice, nullptr, &params};
    T_Qor_MSServiceRequest* requests[] = {&request};
    EXPECT_EQ(Qor_MSManagerCreateSession(manager_, remote_, local_, uiFlags, 1, requests),
              e_Qor_Status_Success);
    EXPECT_NE(request.hService, nullptr);
    return request.hService;
  }
  bool NoSessionsLeft() {
    return WaitUntil([&] {
      T_Qor_Bool any = 1;
      Qor_MutexGuard lock(hMutex_);
      Qor_MSManagerHasSessions(manager_, &any);
      return any == 0;
    });
  }

  std::string codecs_;
  std::string lineAddress_;
  uint16_t port_ = FreeLoopbackPort();
  uint16_t peerPort_ = FreeLoopbackPort();
  controller_test::World world_;
  std::unique_ptr<LineAdapter> line_;
  T_Qor_Mutex hMutex_ = nullptr;
  T_Qor_ContactProvider provider_ = nullptr;
  T_Qor_HSessionManager sessions_ = nullptr;
  T_Qor_HEventManager events_ = nullptr;
  T_Qor_RtpAdapter rtp_ = nullptr;
  T_Qor_CodecEngine codecEngine_ = nullptr;
  T_Qor_AvmEngine engine_ = nullptr;
  T_Qor_AvmManager avm_ = nullptr;
  T_Qor_MSManager manager_ = nullptr;
  T_Qor_Contact remote_ = nullptr;
  T_Qor_Contact local_ = nullptr;
  Ears ears_;
};

#endif
