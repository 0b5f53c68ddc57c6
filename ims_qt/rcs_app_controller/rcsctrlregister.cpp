/*
 * Stands between the windows and the registration model: calls go to m_model and its status comes
 * back unchanged, while the model's signals are passed on as the controller's own. Capability
 * queries add a step on both sides, since an accepted query is announced through capabilitiesAsked
 * and its answer is logged before it is emitted again. The object is a singleton that can be
 * deleted and made anew.
 */
#include "rcsctrlregister.h"

#include <QDebug>

namespace {
// Kept at file scope and not inside instance(), because the destructor has to reach it too.
RCSCtrlRegister* g_instance = nullptr;
}

RCSCtrlRegister* RCSCtrlRegister::instance() {
  // The object belongs to the thread that makes this first call, and the model's queued signals
  // are delivered there, so the first call has to come from the GUI thread.
  if (g_instance == nullptr) g_instance = new RCSCtrlRegister;
  return g_instance;
}

RCSCtrlRegister::RCSCtrlRegister() : m_model(new rcs_app_model::RCSModelRegister(this)) {
  // The model's signals come from core threads: automatic connections
  // queue them to this object's thread, the GUI thread.
  connect(m_model, &rcs_app_model::RCSModelRegister::RCSModel_RegisterCB, this,
          &RCSCtrlRegister::RCSCtrl_RegisterCB, Qt::UniqueConnection);
  // UniqueConnection turns down a second identical connection, so one model signal is never passed
  // on twice by the same pair.
  connect(m_model, &rcs_app_model::RCSModelRegister::RCSModel_DestroyCB, this,
          &RCSCtrlRegister::RCSCtrl_DestroyCBSgnl, Qt::UniqueConnection);
  connect(m_model, &rcs_app_model::RCSModelRegister::RCSModel_StateChangedCB, this,
          &RCSCtrlRegister::RCSCtrl_StateChangedCB, Qt::UniqueConnection);
  connect(m_model, &rcs_app_model::RCSModelRegister::RCSModel_ServiceStateChanged, this,
          &RCSCtrlRegister::RCSCtrl_ServiceStateChanged, Qt::UniqueConnection);
  // The capability answer ends in a slot of this class, which logs the URI before it emits the
  // public signal.
  connect(m_model, &rcs_app_model::RCSModelRegister::RCSModel_RcsGetCsiCapabilitiesCB, this,
          &RCSCtrlRegister::RCSCtrl_RcsGetCsiCapabilitiesCB, Qt::UniqueConnection);
  connect(m_model, &rcs_app_model::RCSModelRegister::RCSModel_MessageSummaryCB, this,
          &RCSCtrlRegister::RCSCtrl_MessageSummaryCBSgnl, Qt::UniqueConnection);
}

// The singleton pointer is cleared with the object, so a later instance()
// makes a new controller instead of handing out a deleted one.
RCSCtrlRegister::~RCSCtrlRegister() {
  // The comparison keeps the end of some other instance from clearing the shared pointer.
  if (g_instance == this) g_instance = nullptr;
}

int RCSCtrlRegister::CreateAsync() { return m_model->CreateAsync(); }

int RCSCtrlRegister::Destroy() { return m_model->Destroy(); }

int RCSCtrlRegister::SwitchToOnlineAsync() { return m_model->SwitchToOnlineAsync(); }

int RCSCtrlRegister::SwitchToOfflineAsync() { return m_model->SwitchToOfflineAsync(); }

int RCSCtrlRegister::LineSignIn(T_Ims_LineSignIn* pSignIn) { return m_model->LineSignIn(pSignIn); }

int RCSCtrlRegister::RetrySignInNow() { return m_model->RetrySignInNow(); }

// The value comes back through returnValue and the outcome through the result, so check the result
// before using the value.
T_Ims_Error RCSCtrlRegister::ConfigurationGetParam(T_Qor_eConfigurationParams eName,
                                                   QString& returnValue) {
  return m_model->ConfigurationGetParam(eName, returnValue);
}

T_Ims_Error RCSCtrlRegister::ConfigurationSetParam(T_Qor_eConfigurationParams eName,
                                                   QString value) {
  return m_model->ConfigurationSetParam(eName, value);
}

int RCSCtrlRegister::QueryCapabilities(const QString& uri, int maxAgeSeconds) {
  const int status = m_model->QueryCapabilities(uri, maxAgeSeconds);
  // A query that the model turns down returns its status without a signal, so listeners hear only
  // of queries that were accepted.
  if (status != e_Qor_Status_Success) return status;
  qDebug() << "[RCSCtrlRegister] Asked capabilities of: " << uri;
  // Emitted before the return: directly connected receivers run before the caller has its status.
  emit capabilitiesAsked(uri);
  return status;
}

// Carries no link to a particular query; receivers match the answer to what they asked by
// csiOptions.uri.
void RCSCtrlRegister::RCSCtrl_RcsGetCsiCapabilitiesCB(CsiOptionsCapabilities csiOptions) {
  qDebug() << "[RCSCtrlRegister] Received capability for: " << csiOptions.uri;
  emit RCSCtrl_RcsGetCsiCapabilitiesCBSgnl(csiOptions);
}

T_Ims_Error RCSCtrlRegister::ConfigurationHoldParam(T_Qor_eConfigurationParams eName,
                                                    const QString& value) {
  return m_model->ConfigurationHoldParam(eName, value);
}

bool RCSCtrlRegister::ConfigurationLoadedFromBackup() {
  return m_model->ConfigurationLoadedFromBackup();
}
