// Private to the multimedia sessions: the answer to an INVITE that asks to
// replace one of our dialogs (RFC 3891).
#ifndef QOR_MS_REPLACES_PRIVATE_H
#define QOR_MS_REPLACES_PRIVATE_H

#include "qor_sip_uri.h"
#include "qor_types.h"

// What the session layer found for the Replaces header's dialog.
enum e_Qor_MSReplacedDialog : T_Qor_Int32 {
  e_Qor_MSReplacedDialog_None = 0,
  e_Qor_MSReplacedDialog_Replaceable = 1,
  e_Qor_MSReplacedDialog_NotNow = 2,
  e_Qor_MSReplacedDialog_NotNowEarly = 3,
  e_Qor_MSReplacedDialog_Ending = 4,
};

// Whether the new INVITE may take the dialog over (RFC 3891 §6): its caller
// is the replaced dialog's peer, or its Referred-By (null when absent) names
// that peer.
T_Qor_Status Qor_MSReplacesIsAuthorised(T_Qor_HSipUri hReplacedPeer, T_Qor_HSipUri hCaller,
                                        T_Qor_HSipUri hReferredBy, T_Qor_Bool* pbAuthorised);
// The SIP answer: 200 to go on, 481 no such dialog, 486 one that cannot be
// replaced now, 603 one that is ending, 403 a takeover nobody authorised,
// 500 when the session layer could not be asked (findStatus a failure).
T_Qor_UInt16 Qor_MSReplacesCode(T_Qor_Status findStatus, T_Qor_Int32 eFound,
                                T_Qor_Bool bAuthorised);

#endif
