// Inside page mode: the pieces its files share.
#ifndef QOR_IM_PAGER_PRIVATE_H
#define QOR_IM_PAGER_PRIVATE_H

#include "qor_im_pager.h"
#include "qor_mutex.h"
#include "qor_trace.h"

constexpr T_Qor_UInt16 kImpModule = e_Qor_Module_Msrp;  // the messaging manager's module number

// Listener events of a message: its new state (slots 1 to 4), its store full (slot 5).
T_Qor_Status QorImpNotifyMessageStatus(T_Qor_MessagingController h, T_Qor_ImMessage hMessage);
T_Qor_Status QorImpNotifyStoreFull(T_Qor_MessagingController h, T_Qor_ImMessage hMessage);
// The MESSAGE requests in progress, which Disable aborts.
void QorImpAddRequest(T_Qor_HSipRequest hRequest);
void QorImpRemoveRequest(T_Qor_HSipRequest hRequest);
void QorImpAbortRequests();
// The store's side of the lists: a message's records go with it.
T_Qor_Status QorImpUnstore(T_Qor_MessagingController h, T_Qor_ImMessage hMessage);
void QorImpForgetStoreCounts();

// Status of a failed step with its error record; success passes through.
#define QOR_IMP_TRY(expr, function)                                                      \
  do {                                                                                   \
    const T_Qor_Status qorImpStatus_ = (expr);                                           \
    if (Qor_IsFailure(qorImpStatus_)) return QOR_FAIL(kImpModule, (function), qorImpStatus_); \
  } while (0)

#endif
