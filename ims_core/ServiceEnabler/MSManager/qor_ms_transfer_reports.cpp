// How the session a peer's REFER made goes, told to the referrer as
// "message/sipfrag" NOTIFYs of the REFER's subscription (RFC 3515 §2.4.5):
// "100 Trying" when it starts, then one final status line.
#include <string>

#include "qor_ms_readers_private.h"
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnReport = 170, fnKeep = 171 };
constexpr T_Qor_UInt16 kTrying = 100;
constexpr T_Qor_UInt16 kRequestTerminated = 487;
constexpr T_Qor_Int32 kNotifyActive = 1;
constexpr T_Qor_Int32 kNotifyTerminated = 3;
constexpr T_Qor_Int32 kReasonNoResource = 6;
constexpr T_Qor_UInt32 kActiveExpiry = 128;

// One NOTIFY; a status that makes no status line is reported as its code
// with the standard phrase rather than not at all.
void SendReport(T_Qor_HEventSubscription hSubscription, T_Qor_UInt16 usCode,
                const std::string& reason) {
  std::string line;
  if (Qor_IsFailure(Qor_MSSipfragWriteStatus(usCode, reason.c_str(), &line))) {
    Qor_MSSipfragWriteStatus(usCode, nullptr, &line);
  }
  const bool final = usCode != kTrying;
  Qor_MSOwnedText type;
  Qor_MSOwnedText body;
  T_Qor_Status status = line.empty() ? T_Qor_Status{e_Qor_Status_InvalidParameter}
                                     : Qor_StringCreateFromAscii("message/sipfrag", &type.h);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(line.c_str(), &body.h);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerSetNotifyBody(hSubscription, type.h, body.h);
  if (Qor_IsSuccess(status)) {
    status = final ? Qor_EventManagerSetNotifyState(hSubscription, kNotifyTerminated,
                                                    kReasonNoResource, 0)
                   : Qor_EventManagerSetNotifyState(hSubscription, kNotifyActive, 0, kActiveExpiry);
  }
  if (Qor_IsSuccess(status)) status = Qor_EventManagerSendNotify(hSubscription, nullptr, nullptr);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnReport, status);
}

// The session lets the subscription go: the event manager ends it.
void LetGo(T_Qor_MSSession hThis) {
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  if (hManager != nullptr) {
    if (hThis->m_usReferListenerId != 0) {
      Qor_EventManagerRemoveListener(hManager, hThis->m_usReferListenerId);
    }
    Qor_EventManagerReleaseSubscription(hManager, hThis->m_hReferSubscription);
  }
  hThis->m_usReferListenerId = 0;
  hThis->m_hReferSubscription = nullptr;
}

// The referrer's subscription ended on its own (the dialog it came in went,
// or it expired): the session no longer reports to it.
void OnSubscriptionEnded(T_Qor_HEventSubscription hSubscription, T_Qor_UserData pSession,
                         T_Qor_Status) {
  auto hThis = static_cast<T_Qor_MSSession>(pSession);
  if (Qor_IsFailure(Qor_MSSessionLock(hThis))) return;
  if (hThis->m_hReferSubscription == hSubscription) LetGo(hThis);
  Qor_MSSessionUnlock(hThis);
}

}  // namespace

void Qor_MSReferReportFinal(T_Qor_HEventSubscription hSubscription, T_Qor_UInt16 usCode) {
  SendReport(hSubscription, usCode, std::string());
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  if (hManager != nullptr) Qor_EventManagerReleaseSubscription(hManager, hSubscription);
}

T_Qor_Status Qor_MSSessionKeepReferSubscription(T_Qor_MSSession hSession,
                                                T_Qor_HEventSubscription hSubscription) {
  T_Qor_HEventManager hManager = Qor_MSEventManager();
  if (hManager == nullptr) return QOR_FAIL(kModule, fnKeep, e_Qor_Status_InvalidHandle);
  const T_Qor_Status status = Qor_EventManagerAddSubscriptionListener(
      hManager, hSubscription, OnSubscriptionEnded, hSession, &hSession->m_usReferListenerId);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnKeep, status);
  hSession->m_hReferSubscription = hSubscription;
  return e_Qor_Status_Success;
}

void Qor_MSSessionReportTransfer(T_Qor_MSSession hThis, T_Qor_UInt16 usCode,
                                 T_Qor_HString hReason) {
  if (hThis->m_hReferSubscription == nullptr) return;
  SendReport(hThis->m_hReferSubscription, usCode, Qor_MSUtf8Of(hReason));
  if (usCode != kTrying) LetGo(hThis);
}

void Qor_MSSessionReportTransferEnd(T_Qor_MSSession hThis) {
  if (hThis->m_usFinalStatus >= 200) {
    Qor_MSSessionReportTransfer(hThis, hThis->m_usFinalStatus, hThis->m_hFinalReason);
  } else {
    Qor_MSSessionReportTransfer(hThis, kRequestTerminated, nullptr);
  }
}
