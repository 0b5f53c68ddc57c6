// Inside the controller component: the records behind the handles and the
// helpers its files share.
#ifndef QOR_IM_CONTROLLER_PRIVATE_H
#define QOR_IM_CONTROLLER_PRIVATE_H

#include <memory>
#include <string>
#include <vector>

#include "qor_event_container.h"
#include "qor_im_controller.h"
#include "qor_mutex.h"
#include "qor_reg_provider.h"
#include "qor_timer.h"
#include "qor_trace.h"

constexpr T_Qor_UInt16 kImcModule = e_Qor_Module_Msrp;  // the messaging manager's module number

// A job the controller runs for an identity on the timer worker thread.
// The job never hands over a contact: a callback that released one could
// take the identity's own reference.
typedef void (*T_Qor_ImIdentityJobFn)(T_Qor_MessagingController h, T_Qor_ImIdentity pIdentity);
struct T_Qor_ImIdentityJob {
  T_Qor_ImIdentity m_pIdentity;
  T_Qor_Timer m_hTimer;
  T_Qor_ImIdentityJobFn m_fpCallback;
};

struct T_Qor_ImIdentityRecord {
  T_Qor_Int32 m_iState;  // 1 once its set-up job completed
  std::vector<void*> m_vSessions;
  T_Qor_Contact m_hContact;
  T_Qor_UInt16 m_usDeregSubscriptionId;
  T_Qor_HString m_hPuid;
  T_Qor_HString m_hSipAssociatedUris;
  T_Qor_HString m_hOtherAssociatedUris;
  T_Qor_HString m_hFeatureTags;
  T_Qor_ImIdentityJob* m_pJob;
  T_Qor_Bool m_bSetupRequested;
  T_Qor_Bool m_bSipIm;
  T_Qor_Bool m_bSystemMessage;
  T_Qor_Bool m_bLargeMessage;
  T_Qor_Bool m_bImageShare;
  T_Qor_HEventSubscription m_hSummary;  // message summary, while deferred delivery is on
};

struct T_Qor_MessagingControllerRecord {
  T_Qor_Int32 m_eState;
  T_Qor_EventContainer m_hListeners;
  T_Qor_ProviderCompletion m_fpDone;
  T_Qor_UserData m_pDoneData;
  T_Qor_Int32 m_eTargetState;
  T_Qor_ServiceProvider m_pProvider;
  T_Qor_Mutex m_hMutex;
  std::vector<T_Qor_ImIdentity> m_vIdentities;
  T_Qor_UInt32 m_uiPuidCount;
  T_Qor_Timer m_hTimer;
  T_Qor_Bool m_bAutoStore;
  T_Qor_UInt16 m_usConfigListenerId;
  T_Qor_UInt16 m_usRegListenerId;
  T_Qor_MsrpManager* m_hMsrpManager;
  T_Qor_Bool m_bIdentityReady;
  T_Qor_Bool m_bStartCompleted;  // this start has told the ServiceManager
  T_Qor_Bool m_bImageShareFeature;
  T_Qor_Bool m_bFileTransferFeature;
  T_Qor_Bool m_bChatFeature;
  T_Qor_Bool m_bService10Feature;
  T_Qor_Bool m_bCloseAtOnce;
};

// Holds the ServiceManager mutex and finds the controller under it, so a
// callback on the timer thread never reaches a controller that the
// ServiceManager freed meanwhile.
class QorImcGuard {
 public:
  QorImcGuard();
  T_Qor_MessagingController Controller() const { return m_hController; }

 private:
  std::unique_ptr<Qor_MutexGuard> m_guard;
  T_Qor_MessagingController m_hController = nullptr;
};

T_Qor_Status QorImcRegProvider(T_Qor_RegProvider* phReg);
T_Qor_Status QorImcContacts(T_Qor_ContactProvider* phContacts);
T_Qor_Status QorImcConfig(T_Qor_ConfigurationProvider* phConfig);
// The text of a parameter for a profile ("default" or a URI); empty when unset.
T_Qor_Status QorImcReadParam(T_Qor_HString hProfile, T_Qor_UInt32 eParam, std::string* pValue);
bool QorImcParamIsYes(T_Qor_UInt32 eParam);  // "YES" for the profile "default"
std::string QorImcText(T_Qor_HString hText);

// Identities (the controller calls these under its lock).
T_Qor_Status Qor_ImIdentityCreate(T_Qor_MessagingController h, T_Qor_HString hPuid,
                                  T_Qor_ImIdentity* ppIdentity);
void Qor_ImIdentityDestroy(T_Qor_ImIdentity* ppIdentity);
T_Qor_Status Qor_ImIdentityFindByContact(const std::vector<T_Qor_ImIdentity>& identities,
                                         T_Qor_Contact hContact, T_Qor_ImIdentity* ppIdentity);
T_Qor_Status Qor_ImIdentityFindByUri(const std::vector<T_Qor_ImIdentity>& identities,
                                     T_Qor_HString hUri, T_Qor_ImIdentity* ppIdentity);
T_Qor_Status Qor_ImIdentitySubscribeDeregistration(T_Qor_ImIdentity pIdentity);
T_Qor_Status Qor_ImIdentityUnsubscribeDeregistration(T_Qor_ImIdentity pIdentity);
T_Qor_Status Qor_ImIdentityEndSessions(T_Qor_ImIdentity pIdentity);  // cause 9
// Suspends the identity's active sessions, or resumes its suspended ones.
void Qor_ImIdentitySuspendSessions(T_Qor_ImIdentity pIdentity);
// Resumes the identity's sessions whose end connects (bConnecting) or
// listens: every listening end resumes first, so that a connecting end of
// this core finds its peer listening again.
void Qor_ImIdentityResumeSessions(T_Qor_ImIdentity pIdentity, bool bConnecting);
bool Qor_ImIdentityHasMessagingTag(T_Qor_ImIdentity pIdentity);
// The identity's message-summary subscription, when deferred delivery is
// on ("1"), and its end.
T_Qor_Status QorImcSubscribeSummary(T_Qor_ImIdentity pIdentity);
void QorImcUnsubscribeSummary(T_Qor_ImIdentity pIdentity);
// The identity's and the controller's flags from a registered contact's
// feature parameters; flags are set, never cleared.
void QorImcReadTags(T_Qor_MessagingController h, T_Qor_ImIdentity p, const std::string& params);
T_Qor_Status Qor_ImIdentityJobCreate(T_Qor_ImIdentity pIdentity, T_Qor_ImIdentityJobFn fn,
                                     T_Qor_ImIdentityJob** ppJob);
void Qor_ImIdentityJobDestroy(T_Qor_ImIdentityJob** ppJob);
bool QorImcKnowsIdentity(T_Qor_MessagingController h, T_Qor_ImIdentity pIdentity);

// Page mode's seams as installed (all slots null when none).
const T_Qor_MessagingPageModeHooks& QorImcPageMode();

// The controller's pieces that the provider operations use.
T_Qor_Status QorImcNotifyState(T_Qor_MessagingController h, T_Qor_Int32 eState);
T_Qor_Status QorImcCompleteOperation(T_Qor_MessagingController h, T_Qor_Status status);
void QorImcFillOperations(T_Qor_ProviderOperations* pOps);
T_Qor_Status QorImcGoOffline(T_Qor_MessagingController h, T_Qor_Int32 eTransit,
                             T_Qor_Int32 eFallback);
T_Qor_Status QorImcDisable(T_Qor_MessagingController h);
T_Qor_Status QorImcWatchConfiguration(T_Qor_MessagingController h);
void QorImcUnwatchConfiguration(T_Qor_MessagingController h);

#endif
