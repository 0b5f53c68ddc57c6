// Inside page mode: the pieces its files share.
#ifndef QOR_IM_PAGER_PRIVATE_H
#define QOR_IM_PAGER_PRIVATE_H

#include "qor_im_pager.h"
#include "qor_mutex.h"
#include "qor_trace.h"

constexpr T_Qor_UInt16 kImpModule = e_Qor_Module_Msrp;  // the messaging manager's module number

T_Qor_Mutex QorImpMutex();                    // the ServiceManager's
bool QorImpListed(T_Qor_ImMessage hMessage);  // under QorImpMutex()

// Runs a listener's slot with a message still listed, held against its
// destruction meanwhile (a slot may delete it: it goes once the slot is done).
template <typename Call>
void QorImpWithListedMessage(T_Qor_ImMessage hMessage, Call call) {
  Qor_MutexGuard guard(QorImpMutex());
  if (!QorImpListed(hMessage) || Qor_IsFailure(Qor_ImMessageEnterCallback(hMessage))) return;
  call();
  T_Qor_Bool bLocked = 0;
  Qor_ImMessageLeaveCallback(hMessage);
  Qor_ImMessageReleaseAfterCallback(&hMessage, &bLocked);
}

// Listener events of a message: its new state (slots 1 to 4), its store full (slot 5).
T_Qor_Status QorImpNotifyMessageStatus(T_Qor_MessagingController h, T_Qor_ImMessage hMessage);
T_Qor_Status QorImpNotifyStoreFull(T_Qor_MessagingController h, T_Qor_ImMessage hMessage);
// The MESSAGE requests in progress, which Disable aborts, each with the
// context its end frees (freeContext), freed here when its adapter went first.
void QorImpAddRequest(T_Qor_HSipRequest hRequest, void (*freeContext)(void*), void* pContext);
void QorImpRemoveRequest(T_Qor_HSipRequest hRequest);
void QorImpAbortRequests(bool bAdapterGone);
// A notification (Qor_MessagingControllerSendNotification), in a CPIM
// envelope when bCpim.
T_Qor_Status QorImpSendNotificationIn(T_Qor_MessagingController h, T_Qor_Contact hLocalContact,
                                      T_Qor_Vector hParts, T_Qor_Vector hRecipients, bool bCpim);
// Received messages come from the line's adapter, once listened to.
T_Qor_Status QorImpListen();
// A large message received whole: listed as a received pager message, slot 6.
T_Qor_Status QorImpReceiveLarge(T_Qor_MessagingController h, T_Qor_Contact hRemote,
                                T_Qor_Contact hLocal, const T_Qor_MsrpContent* pContent);
// Stops listening; false when the adapter listened to is gone already.
bool QorImpStopListening();
void QorImpRelease(T_Qor_Contact* phContact);

// The store's counts and ids start again with the lists.
void QorImpForgetStoreCounts();

// Status of a failed step with its error record; success passes through.
#define QOR_IMP_TRY(expr, function)                                                           \
  do {                                                                                        \
    const T_Qor_Status qorImpStatus_ = (expr);                                                \
    if (Qor_IsFailure(qorImpStatus_)) return QOR_FAIL(kImpModule, (function), qorImpStatus_); \
  } while (0)

#endif
