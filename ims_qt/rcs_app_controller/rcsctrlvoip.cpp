#include "rcsctrlvoip.h"

#include <QDebug>
#include <memory>
#include <vector>

#include "bare_sip_uri.h"
#include "call_outcome.h"
#include "rcsmodelvoip.h"

namespace {

// The user data of every call lives as long as the controller: the
// service may still call back after a call's end was reported.
std::mutex g_userDataLock;
std::vector<std::unique_ptr<RcsCtrlVoIPUserData>> g_userData;

RcsCtrlVoip* controllerOf(void* pUserData) {
  auto* data = static_cast<RcsCtrlVoIPUserData*>(pUserData);
  return data != nullptr ? data->controller : nullptr;
}

T_Qor_Status IncomingCallCB(void* pUserData, const char* pszTo, const char* pszFrom,
                            const T_Ims_VoIPCallInfo* pCallInfo) {
  return static_cast<RcsCtrlVoip*>(pUserData)->onIncomingCall(pszTo, pszFrom, pCallInfo);
}

T_Qor_Status IncomingCallCancelledCB(void* pUserData, const char*, const char*,
                                     const T_Ims_VoIPCallInfo* pCallInfo) {
  if (pCallInfo != nullptr) static_cast<RcsCtrlVoip*>(pUserData)->onIncomingCallCancelled(pCallInfo->hService);
  return e_Qor_Status_Success;
}

// Told on the placing thread, inside the service's call that places it.
void CreateResultCB(void* pUserData, T_Qor_UInt32 hService, T_Qor_Status eStatus) {
  if (RcsCtrlVoip* controller = controllerOf(pUserData)) {
    auto* data = static_cast<RcsCtrlVoIPUserData*>(pUserData);
    data->hService = hService;
    controller->onCreateResult(data->contact, hService, eStatus);
  }
}

void CallEventCB(void* pUserData, T_Qor_UInt32 hService, T_Qor_UInt32 eEvent,
                 T_Qor_UInt32 uiReason) {
  if (RcsCtrlVoip* controller = controllerOf(pUserData)) {
    controller->onCallEvent(static_cast<RcsCtrlVoIPUserData*>(pUserData)->contact, hService,
                            eEvent, uiReason);
  }
}

// The media result that says a call's sound devices are the null device:
// no sound card opened, and the call carries silence both ways.
constexpr T_Qor_UInt32 kCarriesSilence = 4;

void MediaOpResultCB(void* pUserData, T_Qor_UInt32 hService, T_Qor_UInt32 eResult) {
  if (RcsCtrlVoip* controller = controllerOf(pUserData)) {
    emit controller->voipMediaOperationResult(
        static_cast<RcsCtrlVoIPUserData*>(pUserData)->contact.userId, hService, eResult);
    if (eResult == kCarriesSilence) emit controller->voipCallCarriesSilence(hService);
  }
}

// A transfer request is only told; the call stays where it is.
void TransferRequestCB(void*, T_Qor_UInt32, const char*, const char*, T_Qor_UInt32) {}

void AcceptDoneCB(void*, T_Qor_Status) {}

// Events by code (1 Created, 2 Connected, 5 RemoteUserNotReachable, 6
// RemoteUserReject, 7 RemoteUserBusy, 15 LocalHold, 16 RemoteHold, 17
// Resumed, 28 RemoteRinging) with their two signal forms (Ringing has no
// text form); the ending ones give voipCallEnded, the rest (18 to 24, 26,
// 27 and unknown codes) say nothing the windows show.
using HandleSignal = void (RcsCtrlVoip::*)(quint32);
using TextSignal = void (RcsCtrlVoip::*)(QString, quint32);
struct EventEntry {
  quint32 event;
  RcsCtrlVoip::EventSignal signal;
  HandleSignal handleForm;
  TextSignal textForm;
  bool ends;  // the call ends with it
};
const EventEntry kEvents[] = {
    {1, RcsCtrlVoip::EventSignal::Created, &RcsCtrlVoip::voipServiceCreated,
     &RcsCtrlVoip::voipServiceCreated, false},
    {2, RcsCtrlVoip::EventSignal::Connected, &RcsCtrlVoip::voipServiceConnected,
     &RcsCtrlVoip::voipServiceConnected, false},
    {5, RcsCtrlVoip::EventSignal::NotReachable, &RcsCtrlVoip::voipCallRemoteNotReachable,
     &RcsCtrlVoip::voipCallRemoteNotReachable, true},
    {6, RcsCtrlVoip::EventSignal::Rejected, &RcsCtrlVoip::voipCallRejected,
     &RcsCtrlVoip::voipCallRejected, true},
    {7, RcsCtrlVoip::EventSignal::Busy, &RcsCtrlVoip::voipCallRejectedBusy,
     &RcsCtrlVoip::voipCallRejectedBusy, true},
    {15, RcsCtrlVoip::EventSignal::LocalHold, &RcsCtrlVoip::voipCallOnLocalHold,
     &RcsCtrlVoip::voipCallOnLocalHold, false},
    {16, RcsCtrlVoip::EventSignal::RemoteHold, &RcsCtrlVoip::voipCallOnRemoteHold,
     &RcsCtrlVoip::voipCallOnRemoteHold, false},
    {17, RcsCtrlVoip::EventSignal::Resumed, &RcsCtrlVoip::voipCallResumed,
     &RcsCtrlVoip::voipCallResumed, false},
    {28, RcsCtrlVoip::EventSignal::Ringing, &RcsCtrlVoip::voipCallRemoteRinging, nullptr, false},
};
const quint32 kEndingEvents[] = {0, 3, 4, 8, 9, 10, 11, 12, 13, 14, 25};

// Why a call could not be placed, by the status the service answered.
struct CallWords {
  quint32 code;
  const char* words;
};
const CallWords kPlacementWords[] = {
    {e_Qor_Status_NotInitialized, QT_TRANSLATE_NOOP("RcsCtrlVoip", "You are not signed in.")},
    {e_Qor_Status_ServiceDisabled,
     QT_TRANSLATE_NOOP("RcsCtrlVoip",
                       "Voice calls are switched off: turn VoIP on in the settings (Services).")},
    {e_Qor_Status_AlreadyExists,
     QT_TRANSLATE_NOOP("RcsCtrlVoip", "Another call is still going on: end it first.")},
    {e_Qor_Status_InvalidUri, QT_TRANSLATE_NOOP("RcsCtrlVoip", "This address cannot be called.")},
};
// A call that a fault ended, by its end event.
const CallWords kFaultWords[] = {
    {8, QT_TRANSLATE_NOOP("RcsCtrlVoip", "The far end cannot take calls now.")},
    {9, QT_TRANSLATE_NOOP("RcsCtrlVoip", "This call is not allowed.")},
    {10, QT_TRANSLATE_NOOP("RcsCtrlVoip",
                           "The call's sound could not be set up (no common codec or no media).")},
    {11, QT_TRANSLATE_NOOP("RcsCtrlVoip", "The network is not available.")},
    {12, QT_TRANSLATE_NOOP("RcsCtrlVoip", "The call timed out.")},
    {13, QT_TRANSLATE_NOOP("RcsCtrlVoip", "You were signed out.")},
    {25, QT_TRANSLATE_NOOP("RcsCtrlVoip", "Calling again failed.")},
};
// The refusal each refusing event stands for when it comes without its
// status: 5 RemoteUserNotReachable, 6 RemoteUserReject, 7 RemoteUserBusy.
struct RefusalStatus {
  quint32 event;
  int sipStatus;
};
const RefusalStatus kRefusalStatus[] = {{5, 404}, {6, 603}, {7, 486}};

// The status a refusal carried, or the one its event stands for.
int RefusalStatusOf(quint32 event, int sipStatus) {
  for (const RefusalStatus& refusal : kRefusalStatus) {
    if (refusal.event == event && sipStatus == 0) sipStatus = refusal.sipStatus;
  }
  return sipStatus;
}

template <size_t N>
const char* FindCallWords(const CallWords (&table)[N], quint32 code) {
  for (const CallWords& row : table)
    if (row.code == code) return row.words;
  return nullptr;
}

}  // namespace

// The history model lives where the controller is first asked for: the
// GUI thread. It connects to the controller, which must exist by then.
RcsCtrlVoip* RcsCtrlVoip::instance() {
  static RcsCtrlVoip* controller = nullptr;
  if (controller == nullptr) {
    controller = new RcsCtrlVoip();
    RcsModelVoIP::instance();
  }
  return controller;
}

RcsCtrlVoip::RcsCtrlVoip() {
  qRegisterMetaType<T_Ims_Error>("T_Ims_Error");
  qRegisterMetaType<T_Ims_ServiceTerminateReason>("T_Ims_ServiceTerminateReason");
  qRegisterMetaType<VoIPServiceRejectReason>("VoIPServiceRejectReason");
}

RcsCtrlVoip::~RcsCtrlVoip() = default;

RcsCtrlVoip::EventSignal RcsCtrlVoip::signalOfEvent(quint32 event) {
  for (const EventEntry& entry : kEvents) {
    if (entry.event == event) return entry.signal;
  }
  for (quint32 ending : kEndingEvents) {
    if (ending == event) return EventSignal::Ended;
  }
  return EventSignal::None;
}

// A display name goes too: a row keeps the bare URI, the one a stored
// contact has.
QString RcsCtrlVoip::trimUri(const QString& uri) {
  return QString::fromStdString(BareSipUri(uri.toStdString()));
}

RcsCtrlVoIPUserData* RcsCtrlVoip::newUserData(const QString& remote) {
  auto data = std::make_unique<RcsCtrlVoIPUserData>();
  data->controller = this;
  data->contact.userId = remote;
  std::lock_guard<std::mutex> lock(g_userDataLock);
  g_userData.push_back(std::move(data));
  return g_userData.back().get();
}

// Placed only while signed in and with voice calls on: otherwise the core
// would refuse it without a word of why.
QString RcsCtrlVoip::placementRefusal() const {
  if (!m_lineOnline) return tr(FindCallWords(kPlacementWords, e_Qor_Status_NotInitialized));
  for (T_Qor_eConfigurationParams voice :
       {e_Qor_Configuration_IetfVoipEnabled, e_Qor_Configuration_ImsVoipEnabled}) {
    QString flag;
    if (RCSCtrlRegister::instance()->ConfigurationGetParam(voice, flag) == e_Qor_Status_Success &&
        flag.compare("YES", Qt::CaseInsensitive) == 0)
      return QString();
  }
  return tr(FindCallWords(kPlacementWords, e_Qor_Status_ServiceDisabled));
}

quint32 RcsCtrlVoip::initiateVoIPCall(QString toInfo) {
  const QString refusal = placementRefusal();
  if (!refusal.isEmpty()) {
    emit voipCallFailed(toInfo, 0, refusal);
    return 0;
  }
  RcsCtrlVoIPUserData* data = newUserData(toInfo);
  T_Ims_VoIPCallParams params{};
  params.fpCallEvent = CallEventCB;
  params.pCallEventUserData = data;
  params.fpMediaOpResult = MediaOpResultCB;
  params.pMediaOpResultUserData = data;
  QString identity;
  RCSCtrlRegister::instance()->ConfigurationGetParam(e_Qor_Configuration_AutoLoginPuidList,
                                                     identity);
  const T_Qor_Status status = Ims_VoIPInitiateCall(identity.toUtf8().constData(),
                                                   toInfo.toUtf8().constData(), 4, &params,
                                                   CreateResultCB, data);
  if (Qor_IsSuccess(status)) return data->hService;
  const char* words = FindCallWords(kPlacementWords, Qor_StatusCode(status));
  emit voipCallFailed(toInfo, 0,
                      words != nullptr ? tr(words) : tr("The call could not be placed."));
  return 0;
}

void RcsCtrlVoip::onCreateResult(const RCSCtrlContactInfo& contact, quint32 hService,
                                 T_Ims_Error status) {
  if (hService != 0) {
    {
      std::lock_guard<std::mutex> lock(m_callsLock);
      m_placedCalls.insert(hService);
    }
    emit voipCallStarted(hService, trimUri(contact.userId), true);
  }
  emit createVoIPServiceCBReceived(hService, status);
}

// The service's texts are 8-bit and live only during the call.
T_Qor_Status RcsCtrlVoip::onIncomingCall(const char* pszTo, const char* pszFrom,
                                         const T_Ims_VoIPCallInfo* pCallInfo) {
  if (pCallInfo == nullptr) return e_Qor_Status_NullPointer;
  const QString from = QString::fromLatin1(pszFrom != nullptr ? pszFrom : "");
  const QString to = QString::fromLatin1(pszTo != nullptr ? pszTo : "");
  RcsCtrlVoIPUserData* data = newUserData(from);
  const T_Qor_Status status = Ims_VoIPSetCallCallbacks(pCallInfo->hService, CallEventCB,
                                                       MediaOpResultCB, nullptr,
                                                       TransferRequestCB, data);
  if (status != e_Qor_Status_Success) {
    emit errorVoIPReceived(status);
    return status;
  }
  // Recorded before the windows hear of it: the busy refusal that may
  // follow at once finds the row.
  if (pCallInfo->hService != 0) emit voipCallStarted(pCallInfo->hService, trimUri(from), false);
  emit voipCallReceived(pCallInfo->hService, to, from);
  return e_Qor_Status_Success;
}

void RcsCtrlVoip::onIncomingCallCancelled(quint32 hService) {
  {
    std::lock_guard<std::mutex> lock(m_callsLock);
    m_endedOffers.append(hService);
  }
  emit voipCallCancelled(hService);
}

bool RcsCtrlVoip::hasEnded(quint32 hService) const {
  std::lock_guard<std::mutex> lock(m_callsLock);
  return m_endedOffers.contains(hService);
}

RcsCtrlVoip::CallEnd RcsCtrlVoip::takeEnd(quint32 hService) {
  std::lock_guard<std::mutex> lock(m_callsLock);
  m_endedOffers.append(hService);
  CallEnd end;
  end.endedHere = m_endedHere.remove(hService);
  end.placed = m_placedCalls.remove(hService);
  const auto clock = m_connectedSince.find(hService);
  if (clock == m_connectedSince.end()) return end;
  end.connected = true;
  end.durationMs = static_cast<qulonglong>(clock->elapsed());
  m_connectedSince.erase(clock);
  return end;
}

// A refusal says its status in words; a fault its own words; a placed call
// that ended before anyone answered, without either, that it did. What
// this side ended is no failure, nor is an offer its caller withdrew.
QString RcsCtrlVoip::failureOf(quint32 event, int sipStatus, const CallEnd& end) {
  if (end.endedHere) return QString();
  sipStatus = RefusalStatusOf(event, sipStatus);
  if (sipStatus != 0) return QString::fromStdString(CallStatusWords(sipStatus));
  if (const char* words = FindCallWords(kFaultWords, event)) return tr(words);
  const bool unanswered = end.placed && !end.connected && event != 4;
  return unanswered ? tr("The call ended before it was answered.") : QString();
}

// The final status with which the far end refused a call placed here, for
// the history to keep; 0 for any other end.
void RcsCtrlVoip::reportRefusal(quint32 hService, quint32 event, int sipStatus, const CallEnd& end) {
  sipStatus = RefusalStatusOf(event, sipStatus);
  if (end.endedHere || !end.placed || end.connected || sipStatus < 300 || sipStatus > 699) return;
  emit voipCallRefusedWith(hService, sipStatus);
}

// Signals leave at once, on the thread that reports the event. The reason
// carries the termination reason in its low 16 bits and a refusal's SIP
// status in its high ones.
void RcsCtrlVoip::onCallEvent(const RCSCtrlContactInfo& contact, quint32 hService, quint32 event,
                              quint32 reason) {
  const quint32 termination = reason & 0xFFFFu;
  const int sipStatus = static_cast<int>(reason >> 16);
  if (signalOfEvent(event) == EventSignal::Ended) {
    const CallEnd end = takeEnd(hService);
    reportRefusal(hService, event, sipStatus, end);
    emit voipCallEnded(hService, termination);
    emit voipCallEnded(contact.userId, hService, termination);
    emit voipCallEndedDuration(hService, end.durationMs);
    const QString failure = failureOf(event, sipStatus, end);
    if (!failure.isEmpty()) emit voipCallFailed(contact.userId, hService, failure);
    return;
  }
  for (const EventEntry& entry : kEvents) {
    if (entry.event != event) continue;
    if (entry.signal == EventSignal::Connected) {
      std::lock_guard<std::mutex> lock(m_callsLock);
      if (!m_connectedSince.contains(hService)) m_connectedSince[hService].start();
    }
    const CallEnd end = entry.ends ? takeEnd(hService) : CallEnd{};
    if (entry.ends) reportRefusal(hService, event, sipStatus, end);
    (this->*entry.handleForm)(hService);
    if (entry.textForm != nullptr) (this->*entry.textForm)(contact.userId, hService);
    const QString failure = entry.ends ? failureOf(event, sipStatus, end) : QString();
    if (!failure.isEmpty()) emit voipCallFailed(contact.userId, hService, failure);
  }
}

void RcsCtrlVoip::markEndedHere(quint32 hService) {
  std::lock_guard<std::mutex> lock(m_callsLock);
  m_endedHere.insert(hService);
}

void RcsCtrlVoip::endVoIPCall(quint32 hService) {
  markEndedHere(hService);
  Ims_VoIPEndCall(hService);
}

// A key is pressed and let go at once: the core makes it last long enough
// on the wire and sends keys pressed meanwhile after it, in order.
void RcsCtrlVoip::SendDTMF(quint32 hService, quint32 DTMFCode) {
  const T_Qor_Status started = Ims_VoIPStartDtmf(hService, DTMFCode);
  Ims_VoIPStopDtmf(hService);
  if (Qor_IsSuccess(started)) emit voipCallKeySent(hService, DTMFCode);
}

void RcsCtrlVoip::acceptVoIPCall(quint32 hService) {
  const T_Ims_VoIPCallInfo info{hService, {0, 1}, nullptr};
  Ims_VoIPAcceptCall(&info, this, AcceptDoneCB);
}

void RcsCtrlVoip::rejectVoIPCall(quint32 hService, VoIPServiceRejectReason rejectReason,
                                 QString reasonString) {
  markEndedHere(hService);
  const T_Ims_VoIPCallInfo info{hService, {0, 0}, nullptr};
  Ims_VoIPRejectCall(&info, static_cast<T_Qor_UInt32>(rejectReason),
                     reasonString.toUtf8().constData());
  emit voipCallRefusedHere(hService);
}

void RcsCtrlVoip::holdVoIPCall(quint32 hService) { Ims_VoIPHoldCall(hService); }

void RcsCtrlVoip::resumeVoIPCall(quint32 hService) { Ims_VoIPResumeCall(hService); }

void RcsCtrlVoip::muteVoIPCall(quint32 hService) { Ims_VoIPMuteCall(hService); }

void RcsCtrlVoip::unmuteVoIPCall(quint32 hService) { Ims_VoIPUnmuteCall(hService); }

bool RcsCtrlVoip::registerCallbacks() {
  if (m_callbacksRegistered) return true;
  if (Ims_VoIPRegisterCallbacks(IncomingCallCB, IncomingCallCancelledCB, this) !=
      e_Qor_Status_Success) {
    qWarning() << "VoIPCallbacks are not registered. Make Sure you register them after the "
                  "CreateAsync Call";
    return false;
  }
  m_callbacksRegistered = true;
  return true;
}

bool RcsCtrlVoip::deregisterCallbacks() {
  if (!m_callbacksRegistered) return true;
  if (Ims_VoIPRegisterCallbacks(nullptr, nullptr, this) != e_Qor_Status_Success) {
    qWarning() << "VoIPCallbacks are not deregistered.";
    return false;
  }
  m_callbacksRegistered = false;
  return true;
}
