// The check of an INVITE with Replaces: only the replaced dialog's peer, or
// a party that peer referred, may take a dialog of ours over.
#include "qor_ms_replaces_private.h"

#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
constexpr T_Qor_UInt16 fnIsAuthorised = 120;

// The same party: the URIs compared as SIP compares them, display names aside.
T_Qor_Status SameParty(T_Qor_HSipUri hUri, T_Qor_HSipUri hOther, T_Qor_Bool* pbSame) {
  *pbSame = 0;
  if (hUri == nullptr || hOther == nullptr) return e_Qor_Status_Success;
  return Qor_SipUriCompare(hUri, hOther, pbSame);
}

}  // namespace

T_Qor_Status Qor_MSReplacesIsAuthorised(T_Qor_HSipUri hReplacedPeer, T_Qor_HSipUri hCaller,
                                        T_Qor_HSipUri hReferredBy, T_Qor_Bool* pbAuthorised) {
  if (pbAuthorised == nullptr || hReplacedPeer == nullptr) {
    return QOR_FAIL(kModule, fnIsAuthorised, e_Qor_Status_NullPointer);
  }
  *pbAuthorised = 0;
  T_Qor_Bool same = 0;
  T_Qor_Status status = SameParty(hReplacedPeer, hCaller, &same);
  if (Qor_IsSuccess(status) && same == 0) status = SameParty(hReplacedPeer, hReferredBy, &same);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnIsAuthorised, status);
  *pbAuthorised = same;
  return e_Qor_Status_Success;
}

T_Qor_UInt16 Qor_MSReplacesCode(T_Qor_Status findStatus, T_Qor_Int32 eFound,
                                T_Qor_Bool bAuthorised) {
  if (Qor_IsFailure(findStatus)) return 500;
  switch (eFound) {
    case e_Qor_MSReplacedDialog_Replaceable: return bAuthorised != 0 ? 200 : 403;
    case e_Qor_MSReplacedDialog_NotNow:
    case e_Qor_MSReplacedDialog_NotNowEarly: return 486;
    case e_Qor_MSReplacedDialog_Ending: return 603;
    default:
      // RFC 3891 §3: a Replaces that names no dialog we have is 481.
      return 481;
  }
}
