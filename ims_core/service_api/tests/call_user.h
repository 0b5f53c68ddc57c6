// The application's side of voice calls in the tests: it takes every call
// offered (attaching its callbacks to it, as the desktop does), and keeps
// what it heard per call: offers with their party texts, withdrawals, call
// events with their reasons, media results, and transfer requests.
#ifndef SERVICE_API_CALL_USER_H
#define SERVICE_API_CALL_USER_H

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ims_service_api.h"
#include "qor_voip_call.h"
#include "wait_until.h"

namespace service_api_test {

// What Ims_VoIPInitiateCall's completion gave: the call and its status.
struct Created {
  std::atomic<T_Qor_UInt32> hService{0};
  std::atomic<int> status{0};
  static void On(void* u, T_Qor_UInt32 hService, T_Qor_Status status) {
    auto* self = static_cast<Created*>(u);
    self->hService = hService;
    self->status = status;
  }
};

struct Offer {
  std::string to, from;
  T_Ims_VoIPCallInfo info{};
  T_Qor_Status attached = 0;  // what attaching the call's callbacks answered
};

class CallUser {
 public:
  // The table of a placed call: events and media results to this user,
  // who is asked before the call moves and answers bConsent.
  T_Ims_VoIPCallParams Params() {
    T_Ims_VoIPCallParams params{};
    params.fpCallEvent = OnEvent;
    params.pCallEventUserData = this;
    params.fpMediaOpResult = OnMediaResult;
    params.pMediaOpResultUserData = this;
    params.fpConsent = OnConsent;
    params.pConsentUserData = this;
    return params;
  }
  std::atomic<bool> bConsent{false};
  std::atomic<int> iAsked{0};
  T_Qor_Status Register() { return Ims_VoIPRegisterCallbacks(OnOffer, OnWithdrawn, this); }

  std::vector<Offer> Offers() { return Copy(m_offers); }
  std::vector<Offer> Withdrawn() { return Copy(m_withdrawn); }
  std::vector<T_Qor_UInt32> Events(T_Qor_UInt32 hService) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events[hService];
  }
  T_Qor_UInt32 Reason(T_Qor_UInt32 hService) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reasons[hService];
  }
  std::vector<T_Qor_UInt32> MediaResults(T_Qor_UInt32 hService) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mediaResults[hService];
  }
  std::vector<std::string> Transfers() { return Copy(m_transfers); }
  std::string Names(T_Qor_UInt32 hService) {
    std::string names;
    for (T_Qor_UInt32 e : Events(hService)) names += std::string(Qor_VoipCallEventName(e)) + " ";
    return names;
  }
  bool WaitOffers(size_t count) {
    return WaitUntil([&] { return Offers().size() >= count; }, std::chrono::seconds(20));
  }
  bool WaitEvent(T_Qor_UInt32 hService, T_Qor_UInt32 eEvent) { return WaitAny(hService, {eEvent}); }
  // Until the call ended (Disconnected or Destroyed).
  bool WaitEnd(T_Qor_UInt32 hService) {
    return WaitAny(hService, {e_Ims_ServiceEvent_Disconnected, e_Ims_ServiceEvent_Destroyed});
  }
  // Until the call heard one of the events.
  bool WaitAny(T_Qor_UInt32 hService, const std::vector<T_Qor_UInt32>& wanted) {
    return WaitUntil(
        [&] {
          for (T_Qor_UInt32 e : Events(hService))
            for (T_Qor_UInt32 w : wanted)
              if (e == w) return true;
          return false;
        },
        std::chrono::seconds(20));
  }

  static void OnEvent(void* u, T_Qor_UInt32 hService, T_Qor_UInt32 eEvent, T_Qor_UInt32 uiReason) {
    auto* self = static_cast<CallUser*>(u);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_events[hService].push_back(eEvent);
    self->m_reasons[hService] = uiReason;
  }
  static void OnMediaResult(void* u, T_Qor_UInt32 hService, T_Qor_UInt32 eResult) {
    auto* self = static_cast<CallUser*>(u);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_mediaResults[hService].push_back(eResult);
  }
  static void OnConsent(void* u, T_Qor_UInt32, const char*, const char*, T_Qor_UInt8* pbAccept) {
    auto* self = static_cast<CallUser*>(u);
    self->iAsked++;
    *pbAccept = self->bConsent ? 1 : 0;
  }
  static void OnTransfer(void* u, T_Qor_UInt32, const char* a, const char* b, T_Qor_UInt32) {
    auto* self = static_cast<CallUser*>(u);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_transfers.push_back(std::string(a) + " " + b);
  }

 private:
  template <typename T>
  std::vector<T> Copy(const std::vector<T>& from) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return from;
  }
  static T_Qor_Status OnOffer(void* u, const char* to, const char* from,
                              const T_Ims_VoIPCallInfo* info) {
    auto* self = static_cast<CallUser*>(u);
    const T_Qor_Status attached =
        Ims_VoIPSetCallCallbacks(info->hService, OnEvent, OnMediaResult, nullptr, OnTransfer, u);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_offers.push_back({to, from, *info, attached});
    return e_Qor_Status_Success;
  }
  static T_Qor_Status OnWithdrawn(void* u, const char* to, const char* from,
                                  const T_Ims_VoIPCallInfo* info) {
    auto* self = static_cast<CallUser*>(u);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_withdrawn.push_back({to, from, *info, 0});
    return e_Qor_Status_Success;
  }

  std::mutex m_mutex;
  std::vector<Offer> m_offers, m_withdrawn;
  std::map<T_Qor_UInt32, std::vector<T_Qor_UInt32>> m_events;
  std::map<T_Qor_UInt32, T_Qor_UInt32> m_reasons;
  std::map<T_Qor_UInt32, std::vector<T_Qor_UInt32>> m_mediaResults;
  std::vector<std::string> m_transfers;
};

}  // namespace service_api_test

#endif
