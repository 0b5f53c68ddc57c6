#include "rcsmodelregister.h"

#include "csioptionscapabilities.h"
#include "rcsmodelpresence.h"
#include "rcsmodelsms.h"
#include "rcsmodelvideoshare.h"
#include "rcsmodelvideotelephony.h"

#include <QDebug>
#include <QThread>
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>

#include "qor_service_manager.h"

namespace rcs_app_model {

namespace {

// The core may call back after a model is gone (a destroy completion that
// exit no longer waits for): its user data is a ticket, looked up here,
// and a model leaves this table before it is taken apart. Tickets are
// never reused, so a late report cannot reach a newer model either.
std::mutex g_liveLock;
std::map<std::uintptr_t, RCSModelRegister*> g_live;
std::uintptr_t g_lastTicket = 0;

std::uintptr_t Enlist(RCSModelRegister* model) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  g_live[++g_lastTicket] = model;
  return g_lastTicket;
}

// Runs act with the live model of a ticket, holding the table, so the
// model cannot be taken apart while a report is being emitted.
template <class Act>
void WithModel(void* pTicket, Act act) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  const auto found = g_live.find(reinterpret_cast<std::uintptr_t>(pTicket));
  if (found != g_live.end()) act(found->second);
}

}  // namespace

RCSModelRegister::RCSModelRegister(QObject* parent)
    : QObject(parent),
      m_ticket(Enlist(this)),
      m_callbacks{lineStateCallback, serviceStateCallback, nullptr},
      m_presence(new RCSModelPresence),
      m_sms(RCSModelSMS::instance()),
      m_videoShare(RCSModelVideoShare::instance()),
      m_videoTelephony(RCSModelVideoTelephony::instance()) {
  qRegisterMetaType<CsiOptionsCapabilities>("CsiOptionsCapabilities");
  Ims_CapabilitiesRegister(capabilitiesCallback, ticket(), &m_capabilityId);
}

// The companions go with the model (the shared ones are made anew for a
// later one): at once in their own thread, where a deletion left to a
// loop that never runs again (a program's last moments) would lose them;
// from another thread, by their own loop.
RCSModelRegister::~RCSModelRegister() {
  {
    std::lock_guard<std::mutex> lock(g_liveLock);
    g_live.erase(m_ticket);
  }
  Ims_CapabilitiesRegister(nullptr, nullptr, &m_capabilityId);
  for (QObject* companion :
       std::initializer_list<QObject*>{m_presence, m_videoShare, m_videoTelephony, m_sms}) {
    if (companion == nullptr) continue;
    if (companion->thread() == QThread::currentThread()) {
      delete companion;
    } else {
      companion->deleteLater();
    }
  }
}

RCSModelPresence* RCSModelRegister::presenceModel() const { return m_presence; }
RCSModelSMS* RCSModelRegister::smsModel() const { return m_sms; }
RCSModelVideoShare* RCSModelRegister::videoShareModel() const { return m_videoShare; }
RCSModelVideoTelephony* RCSModelRegister::videoTelephonyModel() const { return m_videoTelephony; }

void* RCSModelRegister::ticket() const { return reinterpret_cast<void*>(m_ticket); }

// The core runs one configuration provider per process: the desktop's
// own goes, and the framework's serves the configuration from now on.
int RCSModelRegister::CreateAsync() {
  m_configuration.Stop();
  return Ims_Create(ticket(), &m_callbacks, createDoneCallback);
}

int RCSModelRegister::Destroy() {
  return Ims_Destroy(static_cast<T_Qor_UInt16>(m_appId.load()), destroyDoneCallback, ticket());
}

int RCSModelRegister::SwitchToOnlineAsync() {
  if (!m_lineOffline.load()) return e_Ims_Status_AlreadyOnline;
  const T_Qor_Status status = Ims_SwitchToOnline(switchDoneCallback, ticket());
  if (status != e_Qor_Status_Success) qDebug() << "[RcsModelRegister] error number " << status;
  return status;
}

// Offline, the framework knows whether a try of the line's own waits to
// be stopped.
int RCSModelRegister::SwitchToOfflineAsync() {
  T_Ims_LineSignIn signIn{};
  if (m_lineOffline.load() &&
      (Ims_GetLineSignIn(&signIn) != e_Qor_Status_Success ||
       signIn.iPhase != e_Ims_LineSignIn_Waiting))
    return e_Ims_Status_AlreadyOffline;
  return Ims_SwitchToOffline(switchDoneCallback, ticket());
}

int RCSModelRegister::LineSignIn(T_Ims_LineSignIn* pSignIn) { return Ims_GetLineSignIn(pSignIn); }

int RCSModelRegister::RetrySignInNow() { return Ims_RetrySignInNow(); }

int RCSModelRegister::ConfigurationGetParam(T_Qor_eConfigurationParams eName,
                                            QString& returnValue) {
  QString value;
  if (Qor_IsFailure(m_configuration.Get(eName, &value))) return e_Qor_Status_ConfigurationError;
  returnValue = value;
  return e_Qor_Status_Success;
}

int RCSModelRegister::ConfigurationSetParam(T_Qor_eConfigurationParams eName,
                                            const QString& value) {
  return m_configuration.Set(eName, value);
}

int RCSModelRegister::QueryCapabilities(const QString& uri, int maxAgeSeconds) {
  return Ims_CapabilitiesQuery(uri.toUtf8().constData(),
                               static_cast<T_Qor_UInt32>(maxAgeSeconds > 0 ? maxAgeSeconds : 0));
}

int RCSModelRegister::ConfigurationHoldParam(T_Qor_eConfigurationParams eName,
                                             const QString& value) {
  return m_configuration.Hold(eName, value);
}

bool RCSModelRegister::ConfigurationLoadedFromBackup() {
  return m_configuration.LoadedFromBackup();
}

// A failed create registered nothing: there is no application to report.
// The summary is heard from the framework's start: its registration goes
// with the framework.
void RCSModelRegister::createDoneCallback(void* pUserData, T_Qor_UInt16 usAppId,
                                          T_Qor_Status eStatus) {
  if (eStatus != e_Qor_Status_Success) return;
  T_Qor_UInt16 usSummaryId = 0;
  Ims_MessageSummaryRegister(summaryCallback, pUserData, &usSummaryId);
  WithModel(pUserData, [&](RCSModelRegister* model) {
    model->m_appId = usAppId;
    emit model->RCSModel_RegisterCB(usAppId, eStatus);
  });
}

void RCSModelRegister::capabilitiesCallback(void* pUserData,
                                            const T_Ims_Capabilities* pCapabilities) {
  CsiOptionsCapabilities record;
  const T_Qor_UInt32 bits = pCapabilities->uiCapabilities;
  record.chat = (bits & e_Ims_Capability_Chat) != 0;
  record.fileTransfer = (bits & e_Ims_Capability_FileTransfer) != 0;
  record.imageShare = (bits & e_Ims_Capability_ImageShare) != 0;
  record.videoShare = (bits & e_Ims_Capability_VideoShare) != 0;
  record.voiceCall = (bits & e_Ims_Capability_VoiceCall) != 0;
  record.iValue = pCapabilities->usSipStatus;
  record.ageSeconds = static_cast<int>(
      std::min<T_Qor_UInt32>(pCapabilities->uiAgeSeconds, std::numeric_limits<int>::max()));
  record.uri = QString::fromUtf8(pCapabilities->pszUri);
  WithModel(pUserData,
            [&](RCSModelRegister* model) { emit model->RCSModel_RcsGetCsiCapabilitiesCB(record); });
}

MessageSummaryTotals SumMessageSummary(const T_Ims_MessageSummaryClass* pClasses,
                                       T_Qor_UInt32 uiCount) {
  std::uint64_t sums[4] = {0, 0, 0, 0};
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    sums[0] += pClasses[i].uiNew;
    sums[1] += pClasses[i].uiOld;
    sums[2] += pClasses[i].uiUrgentNew;
    sums[3] += pClasses[i].uiUrgentOld;
  }
  const auto held = [](std::uint64_t sum) {
    return static_cast<int>(std::min<std::uint64_t>(sum, std::numeric_limits<int>::max()));
  };
  return {held(sums[0]), held(sums[1]), held(sums[2]), held(sums[3])};
}

void RCSModelRegister::summaryCallback(void* pUserData, const T_Ims_MessageSummaryClass* pClasses,
                                       T_Qor_UInt32 uiCount) {
  const MessageSummaryTotals totals = SumMessageSummary(pClasses, uiCount);
  WithModel(pUserData, [&](RCSModelRegister* model) {
    emit model->RCSModel_MessageSummaryCB(totals.newMessages, totals.oldMessages,
                                          totals.urgentNew, totals.urgentOld);
  });
}

// Offline enables going online before anyone hears of it; Online is heard
// before going offline is enabled.
void RCSModelRegister::lineStateCallback(void* pUserData, T_Qor_Int32 eState, T_Qor_Int32 iReason,
                                         T_Qor_Int32 iStatus) {
  WithModel(pUserData, [&](RCSModelRegister* model) {
    if (eState == e_Qor_LineState_Offline) model->m_lineOffline = true;
    emit model->RCSModel_StateChangedCB(eState, iReason, iStatus);
    if (eState == e_Qor_LineState_Online) model->m_lineOffline = false;
  });
}

void RCSModelRegister::serviceStateCallback(void* pUserData, T_Qor_UInt32 uiServiceMask,
                                            T_Qor_UInt32 uiOnlineMask, T_Qor_Int32 iReason) {
  WithModel(pUserData, [&](RCSModelRegister* model) {
    if ((uiOnlineMask & 0x4) != 0) qDebug() << "RCS service XDM online";
    emit model->RCSModel_ServiceStateChanged(static_cast<int>(uiServiceMask),
                                             static_cast<int>(uiOnlineMask), iReason);
  });
}

void RCSModelRegister::destroyDoneCallback(void* pUserData, T_Qor_Status eStatus) {
  WithModel(pUserData, [&](RCSModelRegister* model) { emit model->RCSModel_DestroyCB(eStatus); });
}

// The line reports carry the outcome; the procedure's own end says nothing more.
void RCSModelRegister::switchDoneCallback(void*, T_Qor_Status) {}

}  // namespace rcs_app_model
