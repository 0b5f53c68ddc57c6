// What the voice call tests stand on: the voice core (an online core's line
// with the voice service and its media on the null sound device, whose ends
// are the test's ears: they hear playback and speak into capture) in IETF
// mode. The user places calls and hears their events.
#ifndef VOICE_WORLD_H
#define VOICE_WORLD_H

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core_text.h"
#include "qor_voip_call.h"
#include "sipp_run.h"
#include "voice_core.h"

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
      : lineAddress_(lineAddress),
        core_{codecs, VoiceCoreConfig(port_, peerPort_, identity, imsVoip) +
                          controller_test::Entry("IETFModeEnabled", "YES")} {}

  void SetUp() override {
    ASSERT_EQ(core_.Start(lineAddress_.c_str(), {Ears::Source, Ears::Sink, &ears_}), "");
    ASSERT_EQ(Qor_ServiceManagerGetContactProvider(core_.world.manager, &provider_),
              e_Qor_Status_Success);
    remote_ = Contact("sip:alice@127.0.0.1");
    local_ = Contact("sip:bob@127.0.0.1");
  }
  void TearDown() override {
    if (provider_ != nullptr) {
      Qor_ContactProviderReleaseContact(provider_, &remote_);
      Qor_ContactProviderReleaseContact(provider_, &local_);
    }
    EXPECT_EQ(core_.Stop(), "");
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
  bool NoSessionsLeft() { return core_.NoSessionsLeft(); }

  std::string lineAddress_;
  uint16_t port_ = FreeLoopbackPort();
  uint16_t peerPort_ = FreeLoopbackPort();
  VoiceCore core_;
  // The core's, as the tests name them.
  T_Qor_Mutex& hMutex_ = core_.mutex;
  T_Qor_AvmManager& avm_ = core_.avm;
  T_Qor_MSManager& manager_ = core_.msManager;
  T_Qor_ContactProvider provider_ = nullptr;
  T_Qor_Contact remote_ = nullptr;
  T_Qor_Contact local_ = nullptr;
  Ears ears_;
};

#endif
