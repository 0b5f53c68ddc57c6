// The call-progress tones a session plays through the announcement
// provider: call in progress and ring-back while our call goes out, the
// ring tone while an incoming one waits for the owner, and once, at the
// end, the busy tone (486, 603) or the error tone (any other failure).
// The session owns one tone at a time; the end tones belong to the
// provider's callback, which frees them when they have sounded.
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnPlayTone = 240, fnEndTone = 241 };
constexpr T_Qor_UInt32 kErrorTone = 24;

T_Qor_AnnouncementProvider Provider() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_AnnouncementProvider hProvider = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerGetHandle(&hManager)) ||
      Qor_IsFailure(Qor_ServiceManagerGetAnnouncementProvider(hManager, &hProvider))) {
    return nullptr;
  }
  return hProvider;
}

// A progress tone that played to its end ends the session's progress
// tones. The tone names its session by id: the session may be gone by
// the time the provider calls back.
void OnProgressToneDone(T_Qor_UserData pUser, T_Qor_AnnouncementTone hTone, T_Qor_Status) {
  qor_msmanager::ManagerLock global;
  const T_Qor_MSSession hSession =
      Qor_IsSuccess(global.Status())
          ? qor_msmanager::SessionById(Qor_MSSessionIdOf(pUser))
          : nullptr;
  if (hSession == nullptr || Qor_IsFailure(Qor_MSSessionLock(hSession))) return;
  if (hSession->m_hTone == hTone) {
    Qor_AnnouncementProvider_DestroyTone(Provider(), &hSession->m_hTone);
    hSession->m_bToneDone = 1;
  }
  Qor_MSSessionUnlock(hSession);
}

void OnEndToneDone(T_Qor_UserData pProvider, T_Qor_AnnouncementTone hTone, T_Qor_Status) {
  Qor_AnnouncementProvider_DestroyTone(static_cast<T_Qor_AnnouncementProvider>(pProvider), &hTone);
}

}  // namespace

void Qor_MSSessionStopTone(T_Qor_MSSession hThis) {
  if (hThis->m_hTone == nullptr) return;
  // Let go of also when it no longer plays (another tone took the
  // provider): a request the session keeps no more would never be freed.
  // Without waiting for the player: the session stops its tone as its call
  // is answered, and the answer must not wait on the sound system.
  const T_Qor_Status status = Qor_AnnouncementProvider_ReleaseTone(Provider(), &hThis->m_hTone);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnPlayTone, status);
  hThis->m_hTone = nullptr;
}

void Qor_MSSessionPlayTone(T_Qor_MSSession hThis, T_Qor_UInt32 eKind, T_Qor_HString hText) {
  Qor_MSSessionStopTone(hThis);
  const T_Qor_AnnouncementProvider hProvider = Provider();
  if (hProvider == nullptr) return;
  const T_Qor_Status status = Qor_AnnouncementProvider_CreateTone(
      hProvider, hText, eKind, kQorAnnouncementRepeatForever, OnProgressToneDone,
      Qor_MSSessionIdAsUserData(hThis), &hThis->m_hTone);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnPlayTone, status);
}

void Qor_MSSessionPlayEndTone(T_Qor_MSSession hThis) {
  const T_Qor_UInt16 usStatus = hThis->m_usFinalStatus;
  // Only our own call's failure sounds: an incoming one ends with the
  // status we answered ourselves (a refusal, or 487 when the caller gave up).
  if (hThis->m_bIncoming != 0 || usStatus == 0 || usStatus == 200) return;
  const T_Qor_AnnouncementProvider hProvider = Provider();
  if (hProvider == nullptr) return;
  const T_Qor_UInt32 eKind =
      usStatus == 486 || usStatus == 603 ? T_Qor_UInt32{e_Qor_Announcement_Busy} : kErrorTone;
  T_Qor_AnnouncementTone hTone = nullptr;
  const T_Qor_Status status = Qor_AnnouncementProvider_CreateTone(
      hProvider, nullptr, eKind, 1, OnEndToneDone, hProvider, &hTone);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnEndTone, status);
}
