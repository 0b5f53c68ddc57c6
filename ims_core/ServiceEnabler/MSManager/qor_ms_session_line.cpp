// The line an outgoing session runs on: the default line for a combined
// CS/IMS call, otherwise the line whose identities hold the local party.
#include "qor_line.h"
#include "qor_ms_session_private.h"
#include "qor_trace.h"

namespace {

// Picks the line, stores its index in the session, then reads that line's IETF flag and status
// into the session as well. Both ways of choosing share that read, which works from the stored
// index, so the index must be set first. Only the combined call then judges what was read. The
// helpers return plain statuses, and the entry point reports a failure once.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
constexpr T_Qor_UInt16 fnTakeLine = 30;

T_Qor_Status LineOfLocalUri(T_Qor_ServiceManager hServiceManager, T_Qor_HSipUri hLocalUri,
                            T_Qor_UInt8* pucLine) {
  if (hLocalUri == nullptr) return e_Qor_Status_InvalidHandle;
  // The identity alone: a display name is no part of what the line registered.
  T_Qor_HString hText = nullptr;
  T_Qor_Status status = Qor_SipUriToString(hLocalUri, &hText, 0);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerFindLineByPuid(hServiceManager, pucLine, hText);
  // Reached after a failed lookup too, so the text is released either way.
  Qor_StringDestroy(&hText);
  return status;
}

T_Qor_Status ReadLine(T_Qor_ServiceManager hServiceManager, T_Qor_MSSession hThis) {
  T_Qor_Status status =
      Qor_ServiceManagerGetLineIsIetf(hServiceManager, hThis->m_ucLineIndex, &hThis->m_bIetfLine);
  // When the flag cannot be read, the status field keeps its earlier value.
  if (Qor_IsSuccess(status)) {
    status = Qor_ServiceManagerGetLineStatus(hServiceManager, hThis->m_ucLineIndex,
                                             &hThis->m_iLineStatus);
  }
  return status;
}

T_Qor_Status TakeCsiLine(T_Qor_ServiceManager hServiceManager, T_Qor_MSSession hThis) {
  Qor_TraceText(e_Qor_Level_Detail, kModule, __LINE__, fnTakeLine, "Using CSI");
  T_Qor_Status status =
      Qor_ServiceManagerGetDefaultLineIndex(hServiceManager, &hThis->m_ucLineIndex);
  if (Qor_IsSuccess(status)) status = ReadLine(hServiceManager, hThis);
  if (Qor_IsFailure(status)) return status;
  // A combined CS/IMS call needs an IMS line that is fully usable.
  if (hThis->m_bIetfLine != 0) return e_Qor_Status_NotSupported;
  // The IETF check came first, so an IETF line with status 2 gives NotSupported, while a non-IETF
  // line with status 2 gives IllegalState. The session keeps the line's values even when refused.
  return hThis->m_iLineStatus == 0 ? T_Qor_Status{e_Qor_Status_Success}
                                   : T_Qor_Status{e_Qor_Status_IllegalState};
}

T_Qor_Status TakeIdentityLine(T_Qor_ServiceManager hServiceManager, T_Qor_MSSession hThis) {
  Qor_TraceText(e_Qor_Level_Detail, kModule, __LINE__, fnTakeLine, "Not using CSI");
  const T_Qor_Status status =
      LineOfLocalUri(hServiceManager, hThis->m_hLocalUri, &hThis->m_ucLineIndex);
  // Any line status is accepted here and merely recorded in m_iLineStatus, unlike for a combined
  // call.
  return Qor_IsSuccess(status) ? ReadLine(hServiceManager, hThis) : status;
}

}  // namespace

T_Qor_Status Qor_MSSessionTakeLine(T_Qor_MSSession hSession, T_Qor_Bool bCsi) {
  if (hSession == nullptr) return QOR_CATCH(kModule, fnTakeLine, e_Qor_Status_InvalidHandle);
  T_Qor_ServiceManager hServiceManager = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hServiceManager);
  if (Qor_IsSuccess(status)) {
    status = bCsi != 0 ? TakeCsiLine(hServiceManager, hSession)
                       : TakeIdentityLine(hServiceManager, hSession);
  }
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnTakeLine, status);
}
