// Private to the multimedia sessions: the header values a session sends
// (set by its services, or from a REFER) and those it received, by the
// attribute ids the services use. Values with control characters are
// refused (29), so no text given to a session can end a header line and
// start another in the request it sends.
#ifndef QOR_MS_HEADERS_PRIVATE_H
#define QOR_MS_HEADERS_PRIVATE_H

#include "qor_string.h"
#include "qor_types.h"

constexpr T_Qor_UInt32 kQorMSLocalHeaderCount = 8;     // User-Agent ... Subject
constexpr T_Qor_UInt32 kQorMSReceivedHeaderCount = 9;  // User-Agent ... Contact

struct T_Qor_MSSessionHeaders {
  T_Qor_HString m_ahLocal[kQorMSLocalHeaderCount];
  T_Qor_HString m_ahReceived[kQorMSReceivedHeaderCount];
  T_Qor_Bool m_bPrivacy;  // the caller asked for "id" privacy
};

// Attributes 12, 14, 16, 18, 20, 24 and 26 append to their value (a blank
// between User-Agent products, a comma elsewhere; Accept-Contact parameters
// joined and merged into one ac-value), 51 replaces the Subject; a null text or another
// id changes nothing.
T_Qor_Status Qor_MSHeadersSet(T_Qor_MSSessionHeaders* pHeaders, T_Qor_UInt32 eAttribute,
                              T_Qor_HString hText);
// Clears hOut, then puts a copy of the value of a local (12 to 26, 51) or
// received (37 to 50) attribute there; unset ones and other ids stay empty.
T_Qor_Status Qor_MSHeadersGet(const T_Qor_MSSessionHeaders* pHeaders, T_Qor_UInt32 eAttribute,
                              T_Qor_HString hOut);
// The headers the session layer kept from the peer's last message, in their
// order: each name we keep (any case) replaces its value at its first header
// and appends the others after a comma; the first Subject wins; Privacy "id"
// marks the caller's privacy.
T_Qor_Status Qor_MSHeadersCopyReceived(T_Qor_MSSessionHeaders* pHeaders,
                                       const T_Qor_HString* phNames, const T_Qor_HString* phValues,
                                       T_Qor_UInt32 uiCount);
// Each local value that is set, with its header name and the session
// layer's every-request flag, in sending order; an incoming session's answer
// carries only User-Agent and Server. The first failure of fnAdd is answered.
typedef T_Qor_Status (*T_Qor_MSAddHeaderFn)(void* pUser, T_Qor_HString hName, T_Qor_HString hValue,
                                            T_Qor_Bool bEveryRequest);
T_Qor_Status Qor_MSHeadersAddLocal(const T_Qor_MSSessionHeaders* pHeaders, T_Qor_Bool bIncoming,
                                   T_Qor_MSAddHeaderFn fnAdd, void* pUser);
// Attribute 128: "Name: value" split into a new name and value. The name
// must be a token and not one of the headers that make the dialog or frame
// the message (Via, From, To, Call-ID, CSeq, Contact, Route, ...): 29.
T_Qor_Status Qor_MSHeadersSplitExtra(T_Qor_HString hText, T_Qor_HString* phName,
                                     T_Qor_HString* phValue);
void Qor_MSHeadersFree(T_Qor_MSSessionHeaders* pHeaders);

#endif
