// The application's listeners on calls: one per call, so that calls at once
// each hear their own events and the end of one never silences another.
// The voice service reports on its own thread, under the core's locks; a
// report is copied there and handed to the application on the timer worker,
// one at a time and in the order the reports came. A peer's request to move
// a call is put to the consent callback the application gave; without one,
// or when it does not say yes, the call stays where it is.
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "ims_service_api_private.h"
#include "qor_mutex.h"
#include "qor_string.h"
#include "qor_timer.h"

using namespace ims_api;

namespace {

struct Listener {
  uintptr_t uiKey;
  T_Qor_UInt32 uiId;  // 0 until the call is known by an id
  CallCallbacks callbacks;
  void* pMediaUserData;
  T_Ims_ConsentFn fpConsent;
  void* pConsentUserData;
  T_Qor_UInt32 eLast;  // the last event delivered
  // A placed call whose id the application has not been given yet: its
  // reports wait (g_held) until it has, so that no event comes before it.
  bool bUntold;
};

enum e_Report { e_Report_Event, e_Report_MediaResult, e_Report_Transfer };

struct Report {
  T_Qor_UInt64 ullSeq = 0;
  e_Report eKind = e_Report_Event;
  uintptr_t uiKey = 0;
  T_Qor_MSSessionStateMachine hCall = nullptr;
  T_Qor_UInt32 uiValue = 0;  // the event or the media result
  T_Qor_UInt32 uiReason = 0;
  std::string requester, newRemote;
};

Qor_StaticMutex g_lock;
std::vector<Listener> g_listeners;
std::deque<Report> g_reports;
std::vector<Report> g_held;  // reports of untold placed calls, oldest first
uintptr_t g_uiLastKey = 0;
T_Qor_UInt64 g_ullLastSeq = 0;

// Under g_lock.
Listener* Find(uintptr_t uiKey) {
  for (Listener& l : g_listeners)
    if (l.uiKey == uiKey) return &l;
  return nullptr;
}

Listener* FindId(T_Qor_UInt32 uiId) {
  for (Listener& l : g_listeners)
    if (l.uiId == uiId) return &l;
  return nullptr;
}

void DropHeld(uintptr_t uiKey) {
  g_held.erase(std::remove_if(g_held.begin(), g_held.end(), [uiKey](const Report& r) { return r.uiKey == uiKey; }),
               g_held.end());
}

void Erase(uintptr_t uiKey) {
  DropHeld(uiKey);
  for (auto it = g_listeners.begin(); it != g_listeners.end(); ++it) {
    if (it->uiKey == uiKey) {
      g_listeners.erase(it);
      return;
    }
  }
}

// Under g_lock: the listener's id, made on first need. A listener is made
// with its call, so the id is a fresh one: an ended call at the same
// address may still hold its own until its end is delivered, and that end
// must retire the old id only.
T_Qor_Status IdFor(Listener* p, T_Qor_MSSessionStateMachine hCall) {
  return p->uiId != 0 ? T_Qor_Status{e_Qor_Status_Success} : HandleAddNew(hCall, &p->uiId);
}

// A call ends with one event only: Disconnected, Destroyed, or the event
// between them that names why it ended (a cancel, a refusal, a hold the
// peer no longer knew). Whichever it is retires the listener and the id.
bool EndsCall(T_Qor_UInt32 eEvent) {
  return eEvent >= e_Ims_ServiceEvent_Disconnected && eEvent <= e_Ims_ServiceEvent_Destroyed;
}

// The voice service says Connected when a held call runs again; the
// application hears that the call was resumed.
T_Qor_UInt32 AsSeen(T_Qor_UInt32 eEvent, T_Qor_UInt32 eLast) {
  const bool bWasHeld =
      eLast == e_Ims_ServiceEvent_LocalHold || eLast == e_Ims_ServiceEvent_RemoteHold;
  return eEvent == e_Ims_ServiceEvent_Connected && bWasHeld ? T_Qor_UInt32{e_Ims_ServiceEvent_Resumed}
                                                           : eEvent;
}

void Tell(const Listener& l, const Report& r) {
  const CallCallbacks& c = l.callbacks;
  switch (r.eKind) {
    case e_Report_Event:
      if (c.fpCallEvent == nullptr) {
        Qor_ErrorReport(kModule, __LINE__, fnCallEvent, e_Qor_Status_NullPointer);
        return;
      }
      Qor_TraceMessageAscii(e_Qor_Level_Info, kModule, __LINE__, fnCallEvent, 0,
                            Qor_VoipCallEventName(r.uiValue));
      c.fpCallEvent(c.pUserData, l.uiId, r.uiValue, r.uiReason);
      return;
    case e_Report_MediaResult:
      if (c.fpMediaOpResult != nullptr) c.fpMediaOpResult(l.pMediaUserData, l.uiId, r.uiValue);
      return;
    case e_Report_Transfer:
      if (c.fpTransferRequest != nullptr) {
        c.fpTransferRequest(c.pUserData, l.uiId, r.requester.c_str(), r.newRemote.c_str(), 1);
      }
      return;
  }
}

// On the timer worker: the oldest report to its listener.
void DeliverOne(void*) {
  Report report;
  Listener listener{};
  bool bEnd = false;
  {
    Qor_MutexGuard guard(g_lock.Get());
    if (g_reports.empty()) return;
    report = std::move(g_reports.front());
    g_reports.pop_front();
    Listener* p = Find(report.uiKey);
    if (p == nullptr) return;  // its call ended, or the listener was never kept
    if (p->bUntold) {
      g_held.push_back(std::move(report));
      return;
    }
    if (Qor_IsFailure(IdFor(p, report.hCall))) return;
    if (report.eKind == e_Report_Event) {
      report.uiValue = AsSeen(report.uiValue, p->eLast);
      p->eLast = report.uiValue;
      bEnd = EndsCall(report.uiValue);
    }
    listener = *p;
    if (bEnd) Erase(report.uiKey);
  }
  Tell(listener, report);
  if (bEnd) HandleRemove(listener.uiId);
}

void DropOne(void*) {
  Qor_MutexGuard guard(g_lock.Get());
  if (!g_reports.empty()) g_reports.pop_front();
}

void Post(Report report) {
  T_Qor_UInt64 ullSeq = 0;
  {
    Qor_MutexGuard guard(g_lock.Get());
    if (Find(report.uiKey) == nullptr) return;
    ullSeq = report.ullSeq = ++g_ullLastSeq;
    g_reports.push_back(std::move(report));
  }
  // Each run delivers the oldest report, so a run may come as soon as the
  // worker is free: a call's Connected is not held back by a timer's floor.
  const T_Qor_Status status = QueueCall(DeliverOne, DropOne, nullptr, kQorTimerAsap);
  if (Qor_IsSuccess(status)) return;
  Fail(fnCallEvent, status);
  Qor_MutexGuard guard(g_lock.Get());
  for (auto it = g_reports.begin(); it != g_reports.end(); ++it) {
    if (it->ullSeq == ullSeq) {
      g_reports.erase(it);
      return;
    }
  }
}

uintptr_t KeyOf(T_Qor_UserData pUserData) { return reinterpret_cast<uintptr_t>(pUserData); }

// ---- The voice service's callbacks, on its thread
// The reason of the event that ends a call refused by the far end or the
// network carries the refusal's SIP status as its secondary value (the
// high 16 bits, as a status word carries its own), beside the termination
// reason of Disconnected: the application can then say "Busy" or "Not
// found" for a call the voice service reports as Destroyed or
// Disconnected.
void OnCallEvent(T_Qor_UserData pKey, T_Qor_MSSessionStateMachine hCall, T_Qor_UInt32 eEvent) {
  Report report;
  report.uiKey = KeyOf(pKey);
  report.hCall = hCall;
  report.uiValue = eEvent;
  if (eEvent == e_Ims_ServiceEvent_Disconnected) {
    Qor_VoipCallGetTerminationReason(hCall, &report.uiReason);
  }
  T_Qor_UInt16 usEndStatus = 0;
  if (Qor_IsSuccess(Qor_VoipCallGetEndStatus(hCall, &usEndStatus)) && usEndStatus != 0) {
    report.uiReason |= static_cast<T_Qor_UInt32>(usEndStatus) << 16;
  }
  Post(std::move(report));
}

void OnMediaResult(T_Qor_UserData pKey, T_Qor_MSSessionStateMachine hCall, T_Qor_UInt32 eResult) {
  Report report;
  report.eKind = e_Report_MediaResult;
  report.uiKey = KeyOf(pKey);
  report.hCall = hCall;
  report.uiValue = eResult;
  Post(std::move(report));
}

void OnConsent(T_Qor_UserData pKey, T_Qor_MSSessionStateMachine hCall, T_Qor_Contact hRequester,
               T_Qor_Contact hNewRemote, T_Qor_UInt8* pbAccept) {
  Report report;
  report.eKind = e_Report_Transfer;
  report.uiKey = KeyOf(pKey);
  report.hCall = hCall;
  const T_Qor_Status status = ContactUriText(hRequester, &report.requester);
  if (Qor_IsFailure(status) || Qor_IsFailure(ContactUriText(hNewRemote, &report.newRemote))) {
    Fail(fnTransferRequest, e_Qor_Status_UnknownFailure);
    return;  // not accepted
  }
  Listener listener{};
  {
    Qor_MutexGuard guard(g_lock.Get());
    const Listener* p = Find(report.uiKey);
    if (p == nullptr) return;
    listener = *p;
  }
  T_Qor_UInt8 ucAccept = 0;
  if (listener.fpConsent != nullptr) {
    listener.fpConsent(listener.pConsentUserData, listener.uiId, report.requester.c_str(),
                       report.newRemote.c_str(), &ucAccept);
  }
  if (pbAccept != nullptr) *pbAccept = ucAccept == 1 ? 1 : 0;
  Post(std::move(report));
}

uintptr_t Keep(const Listener& listener) {
  Qor_MutexGuard guard(g_lock.Get());
  Listener kept = listener;
  kept.uiKey = ++g_uiLastKey;
  g_listeners.push_back(kept);
  return kept.uiKey;
}

T_Qor_UserData AsUserData(uintptr_t uiKey) { return reinterpret_cast<T_Qor_UserData>(uiKey); }

}  // namespace

namespace ims_api {

T_Qor_Status ListenToPlacedCall(const T_Ims_VoIPCallParams& params, T_Qor_VoipCallParams* pVoice,
                                uintptr_t* puiKey) {
  const CallCallbacks callbacks{params.fpCallEvent, params.fpMediaOpResult, nullptr,
                                params.pCallEventUserData};
  *puiKey = Keep({0, 0, callbacks, params.pMediaOpResultUserData, params.fpConsent,
                  params.pConsentUserData, e_Ims_ServiceEvent_Invalid, true});
  if (params.ucCodecSelection == 1) {
    T_Qor_UInt8 ucCount = 0;
    while (ucCount < sizeof params.aucCodecTypes && params.aucCodecTypes[ucCount] != 0) ucCount++;
    pVoice->m_bCodecListSet = 1;
    pVoice->m_pucCodecTypes = params.aucCodecTypes;
    pVoice->m_ucCodecCount = ucCount;
  }
  pVoice->m_bTelephoneEvent = 1;  // DTMF is always offered
  pVoice->m_fnEventListener = OnCallEvent;
  pVoice->m_pEventUserData = AsUserData(*puiKey);
  pVoice->m_fnMediaControlResult = OnMediaResult;
  pVoice->m_pMediaControlUserData = AsUserData(*puiKey);
  pVoice->m_fnConsent = OnConsent;
  pVoice->m_pConsentUserData = AsUserData(*puiKey);
  return e_Qor_Status_Success;
}

T_Qor_Status PlacedCallMade(uintptr_t uiKey, T_Qor_MSSessionStateMachine hCall,
                            T_Qor_UInt32* puiId) {
  Qor_MutexGuard guard(g_lock.Get());
  Listener* p = Find(uiKey);
  if (p == nullptr) return e_Qor_Status_InvalidHandle;  // it ended already
  const T_Qor_Status status = IdFor(p, hCall);
  *puiId = p->uiId;
  return status;
}

void PlacedCallTold(T_Qor_UInt32 uiId) {
  size_t count = 0;
  {
    Qor_MutexGuard guard(g_lock.Get());
    Listener* p = FindId(uiId);
    if (p == nullptr || !p->bUntold) return;
    p->bUntold = false;
    // Back in front of the queue, in their order: any report of the call
    // still queued came after them.
    for (auto it = g_held.rbegin(); it != g_held.rend(); ++it) {
      if (it->uiKey != p->uiKey) continue;
      g_reports.push_front(std::move(*it));
      count++;
    }
    DropHeld(p->uiKey);
  }
  for (size_t i = 0; i < count; i++) {
    const T_Qor_Status status = QueueCall(DeliverOne, DropOne, nullptr, kQorTimerAsap);
    if (Qor_IsFailure(status)) Fail(fnCallEvent, status);
  }
}

void ForgetListener(uintptr_t uiKey) {
  Qor_MutexGuard guard(g_lock.Get());
  Erase(uiKey);
}

T_Qor_Status ListenToCall(T_Qor_UInt32 uiId, T_Qor_MSSessionStateMachine hCall,
                          const CallCallbacks& callbacks) {
  {
    Qor_MutexGuard guard(g_lock.Get());
    Listener* p = FindId(uiId);
    if (p != nullptr) {  // the call has its listener: only the callbacks change
      p->callbacks = callbacks;
      p->pMediaUserData = callbacks.pUserData;
      return e_Qor_Status_Success;
    }
  }
  const uintptr_t uiKey = Keep({0, uiId, callbacks, callbacks.pUserData, nullptr, nullptr,
                               e_Ims_ServiceEvent_Invalid, false});
  T_Qor_Status status = Qor_VoipCallAddEventListener(hCall, OnCallEvent, AsUserData(uiKey));
  if (Qor_IsSuccess(status)) {
    status = Qor_VoipCallSetMediaControlCallback(hCall, OnMediaResult, AsUserData(uiKey));
  }
  if (Qor_IsSuccess(status)) {
    status = Qor_VoipCallSetConsentCallback(hCall, OnConsent, AsUserData(uiKey));
  }
  if (Qor_IsFailure(status)) ForgetListener(uiKey);
  return status;
}

void ForgetAllListeners() {
  Qor_MutexGuard guard(g_lock.Get());
  g_listeners.clear();
  g_reports.clear();
  g_held.clear();
}

}  // namespace ims_api
