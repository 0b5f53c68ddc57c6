// Changes the services make to a session's local SDP: applying the local
// side of a media description, extra media and session attributes, and
// media groups; and reading the peer's groups. Nothing here is sent.
#include "qor_call_info_private.h"
#include "qor_memory.h"
#include "qor_msrp_file.h"
#include "qor_mutex.h"
#include "qor_session_media.h"
#include "qor_session_media_private.h"
#include "qor_session_private.h"

namespace {

// Gate for changes to the whole session: attributes and groups. Changes to one medium ask
// Qor_SessionManagerMayChangeMedia instead. In other states the callers return IllegalState and
// leave the SDP as it was.
bool MayEditSession(T_Qor_HCallInfo hCallInfo) {
  const T_Qor_Int32 state = hCallInfo->hSession->eState;
  return state == e_Qor_SessionState_Idle || state == e_Qor_SessionState_Inviting ||
         state == e_Qor_SessionState_Connected;
}

// The port and RTCP of the entry's section; a medium with a public address
// counts from its local port (the section shows the public one).
T_Qor_Status ApplyPort(T_Qor_MediaEntry* pEntry, const T_Qor_MediaDescription* d) {
  T_Qor_SdpContext hSdp = pEntry->hCallInfo->hSdp;
  // With a mapped address the section might show port 62000 while the local port is 5000. A
  // description asking for 5000 then changes nothing; compared with 62000 it would overwrite the
  // public port.
  T_Qor_UInt16 current = pEntry->usLocalPort;
  if (pEntry->hMappedAddress == nullptr) {
    const T_Qor_Status status = Qor_SdpProvider_GetMediaPort(hSdp, pEntry->ucMediaIndex, &current);
    // A failed read does not stop the change. The entry's own port then normally remains the value
    // to compare with.
    QorSessionCleanupFailure(status);
  }
  // Port 0 means that the description names no port, and a disabled medium is not given one. In
  // both cases the section and the entry stay as they are.
  if (d->usLocalPort == 0 || d->eLocalDirection == e_Qor_MediaDirection_Disabled ||
      d->usLocalPort == current)
    return e_Qor_Status_Success;
  const T_Qor_Status status =
      Qor_SdpProvider_SetMediaPort(hSdp, pEntry->ucMediaIndex, d->usLocalPort);
  // The entry follows only after the section was written, so the two do not part on a failure.
  // ApplyRtp relies on this value for the RTCP port.
  if (Qor_IsSuccess(status)) pEntry->usLocalPort = d->usLocalPort;
  return status;
}

// Applies the RTCP port first and the codecs after it. Each step needs the success of the one
// before, and earlier steps are not undone when a later one fails.
T_Qor_Status ApplyRtp(T_Qor_MediaEntry* pEntry, const T_Qor_MediaDescription* d) {
  T_Qor_SdpContext hSdp = pEntry->hCallInfo->hSdp;
  const T_Qor_UInt8 media = pEntry->ucMediaIndex;
  const T_Qor_RtpMediaDescription& rtp = d->part.rtp;
  T_Qor_HString hRtcpAddress = nullptr;
  // RTCP is taken to sit one above RTP. As ApplyPort ran before, a new local port of 5000 gives
  // 5001 here, and with a mapped address a description asking for 5001 writes nothing.
  T_Qor_UInt16 currentRtcp = static_cast<T_Qor_UInt16>(pEntry->usLocalPort + 1);
  T_Qor_Status status = e_Qor_Status_Success;
  // Without a mapped address the section itself is asked, and the port it reports replaces the
  // assumed one.
  if (pEntry->hMappedAddress == nullptr)
    status = Qor_SdpProvider_GetMediaRtcpPort(hSdp, media, &hRtcpAddress, &currentRtcp);
  // A port of 0 leaves RTCP alone. The address already in the section is kept when there is one,
  // otherwise the entry's local address is used.
  if (Qor_IsSuccess(status) && rtp.usLocalRtcpPort != 0 && rtp.usLocalRtcpPort != currentRtcp)
    status = Qor_SdpProvider_SetMediaRtcp(
        hSdp, media, hRtcpAddress != nullptr ? hRtcpAddress : pEntry->hLocalAddress,
        rtp.usLocalRtcpPort);
  // Freed before the codec steps, so it is released whether or not the steps so far succeeded.
  Qor_StringDestroy(&hRtcpAddress);
  // A count of 0 keeps the codecs the section has. Audio and video share the count but have
  // separate lists, so the kind decides which list is read.
  if (Qor_IsSuccess(status) && rtp.ucLocalCount > 0 && d->eKind == e_Qor_MediaKind_Audio)
    status = Qor_SdpProvider_ReplaceAudioCodecs(hSdp, media, rtp.ucLocalCount, rtp.pLocalCodecs);
  if (Qor_IsSuccess(status) && rtp.ucLocalCount > 0 && d->eKind == e_Qor_MediaKind_Video &&
      rtp.pLocalVideoCodecs != nullptr)
    status =
        Qor_SdpProvider_ReplaceVideoCodecs(hSdp, media, rtp.ucLocalCount, rtp.pLocalVideoCodecs);
  return status;
}

void ApplyTbcp(T_Qor_MediaEntry* pEntry, const T_Qor_TbcpMediaDescription& local) {
  T_Qor_SdpTbcpParams params{};
  // Priorities above 3 fall back to 0 and are not cut to 3: a 3 stays 3, a 7 becomes 0.
  params.eTbPriority = static_cast<T_Qor_UInt8>(local.uiTbPriority <= 3 ? local.uiTbPriority : 0);
  params.bTbGranted = local.ucTbGranted;
  params.bQueuing = local.ucQueuing;
  params.bTimestamp = local.ucTimestamp;
  params.bSessionPriority = local.ucPocSessPriority;
  params.bLock = local.ucPocLock;
  const T_Qor_Status status =
      Qor_SdpProvider_SetTbcpParams(pEntry->hCallInfo->hSdp, pEntry->ucMediaIndex, &params);
  // The method returns nothing, so a failure here does not make the whole description fail.
  QorSessionCleanupFailure(status);
}

// Every listed section exists: a group naming none is never written.
T_Qor_Status CheckMembers(T_Qor_SdpContext hSdp, const T_Qor_UInt8* pIndexes, T_Qor_UInt8 ucCount) {
  // Stops at the first index without a section and returns that status. An empty list passes.
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i) {
    const T_Qor_Status status = Qor_SdpProvider_HasMedia(hSdp, pIndexes[i]);
    if (Qor_IsFailure(status)) return status;
  }
  return e_Qor_Status_Success;
}

}  // namespace

// Carries one media description into the local SDP: direction, then port, then what belongs to the
// kind. A failure at a later step leaves the earlier ones in place, so a caller that gets an error
// cannot assume that nothing changed.
T_Qor_Status Qor_SessionManagerApplyMediaDescription(T_Qor_MediaEntry* pEntry,
                                                     const T_Qor_MediaDescription* pDescription) {
  if (pEntry == nullptr || pDescription == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_ApplyMediaDescription, e_Qor_Status_InvalidHandle);
  // The kind decides which part of the description is read below, so it must be the entry's own.
  if (pDescription->eKind != pEntry->eKind)
    return QOR_SESSION_FAIL(e_Qor_SmFn_ApplyMediaDescription, e_Qor_Status_InvalidMediaType);
  if (Qor_SessionManagerMayChangeMedia(pEntry) == 0)
    return QOR_SESSION_FAIL(e_Qor_SmFn_ApplyMediaDescription, e_Qor_Status_IllegalState);
  // The direction is set before this method takes the session mutex, and the guard below covers
  // the remaining steps.
  T_Qor_Status status = Qor_SessionManagerSetMediaDirection(pEntry, pDescription->eLocalDirection);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_ApplyMediaDescription, status);
  Qor_MutexGuard guard(pEntry->hCallInfo->hSession->hMutex);
  status = ApplyPort(pEntry, pDescription);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_ApplyMediaDescription, status);
  switch (pDescription->eKind) {
    case e_Qor_MediaKind_Audio:
    case e_Qor_MediaKind_Video: status = ApplyRtp(pEntry, pDescription); break;
    case e_Qor_MediaKind_MessageMsrp:
      // No status is taken from this writer, so the success of the port step is what the caller
      // sees.
      Qor_SessionManagerWriteMsrpSide(pEntry->hCallInfo->hSdp, pEntry->ucMediaIndex,
                                      pDescription->usLocalPort, &pDescription->part.msrp[0]);
      break;
    case e_Qor_MediaKind_ApplicationTbcp: ApplyTbcp(pEntry, pDescription->part.tbcp[0]); break;
    // Other kinds have nothing beyond direction and port.
    default: break;
  }
  return Qor_IsFailure(status) ? QOR_SESSION_FAIL(e_Qor_SmFn_ApplyMediaDescription, status)
                               : status;
}

T_Qor_Status Qor_SessionManagerAddMediaAttribute(T_Qor_MediaEntry* pEntry, T_Qor_HString hName,
                                                 T_Qor_HString hValue) {
  // The value is required as well as the name; a null value is refused.
  if (pEntry == nullptr || hName == nullptr || hValue == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_MediaAttributes, e_Qor_Status_InvalidHandle);
  if (Qor_SessionManagerMayChangeMedia(pEntry) == 0)
    return QOR_SESSION_FAIL(e_Qor_SmFn_MediaAttributes, e_Qor_Status_IllegalState);
  Qor_MutexGuard guard(pEntry->hCallInfo->hSession->hMutex);
  const T_Qor_Status status = Qor_SdpProvider_AddMediaAttribute(
      pEntry->hCallInfo->hSdp, pEntry->ucMediaIndex, hName, hValue);
  return Qor_IsFailure(status) ? QOR_SESSION_FAIL(e_Qor_SmFn_MediaAttributes, status) : status;
}

T_Qor_Status Qor_SessionManagerAddSessionAttribute(T_Qor_HCallInfo hCallInfo, T_Qor_HString hName,
                                                   T_Qor_HString hValue) {
  if (hCallInfo == nullptr || hName == nullptr || hValue == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_MediaAttributes, e_Qor_Status_InvalidHandle);
  if (!MayEditSession(hCallInfo))
    return QOR_SESSION_FAIL(e_Qor_SmFn_MediaAttributes, e_Qor_Status_IllegalState);
  // The guard is taken after the checks and covers the one provider call.
  Qor_MutexGuard guard(hCallInfo->hSession->hMutex);
  const T_Qor_Status status = Qor_SdpProvider_AddSessionAttribute(hCallInfo->hSdp, hName, hValue);
  return Qor_IsFailure(status) ? QOR_SESSION_FAIL(e_Qor_SmFn_MediaAttributes, status) : status;
}

T_Qor_Status Qor_SessionManagerAddMediaGroup(T_Qor_HCallInfo hCallInfo, T_Qor_UInt32 eSemantics,
                                             const T_Qor_UInt8* pMediaIndexes, T_Qor_UInt8 ucCount,
                                             T_Qor_UInt8* pucGroupId) {
  if (hCallInfo == nullptr || pMediaIndexes == nullptr || pucGroupId == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_MediaGroups, e_Qor_Status_InvalidHandle);
  if (!MayEditSession(hCallInfo))
    return QOR_SESSION_FAIL(e_Qor_SmFn_MediaGroups, e_Qor_Status_IllegalState);
  Qor_MutexGuard guard(hCallInfo->hSession->hMutex);
  // The vector stores pointers, so the id needs a byte of its own on the heap.
  T_Qor_UInt8* pId = nullptr;
  T_Qor_Status status = Qor_AllocT(1, &pId);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_MediaGroups, status);
  *pId = hCallInfo->ucNextGroupId;
  // The id is stored before the SDP is touched. Writing the group is thus the last step that can
  // fail, and a group already written needs no undoing.
  status = Qor_VectorAddItem(hCallInfo->hGroupIds, pId);
  if (Qor_IsFailure(status)) {
    Qor_Free(&pId);
    return QOR_SESSION_FAIL(e_Qor_SmFn_MediaGroups, status);
  }
  // Members are checked before the group is written, so an index without a section leaves the SDP
  // unchanged.
  status = CheckMembers(hCallInfo->hSdp, pMediaIndexes, ucCount);
  if (Qor_IsSuccess(status))
    status = Qor_SdpProvider_AddLocalGroup(hCallInfo->hSdp, eSemantics, pMediaIndexes, ucCount);
  if (Qor_IsFailure(status)) {
    // The pointer leaves the vector before its byte is freed, or the vector would keep a dangling
    // entry.
    Qor_VectorRemoveItem(hCallInfo->hGroupIds, pId);
    Qor_Free(&pId);
    return QOR_SESSION_FAIL(e_Qor_SmFn_MediaGroups, status);
  }
  *pucGroupId = hCallInfo->ucNextGroupId++;
  // The counter moves on only when all went well. If it stood at 4, the caller gets 4 and the next
  // group 5; after a failure the next try uses 4 again.
  return e_Qor_Status_Success;
}

// Counts the peer's groups, so adding a local group does not change the result. With no SDP
// context the answer is 0 and success.
T_Qor_Status Qor_SessionManagerGetMediaGroupCount(T_Qor_HCallInfo hCallInfo,
                                                  T_Qor_UInt8* pucCount) {
  if (hCallInfo == nullptr || pucCount == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_MediaGroups, e_Qor_Status_InvalidHandle);
  *pucCount = 0;
  if (hCallInfo->hSdp == nullptr) return e_Qor_Status_Success;
  const T_Qor_Status status = Qor_SdpProvider_GetRemoteGroupCount(hCallInfo->hSdp, pucCount);
  return Qor_IsFailure(status) ? QOR_SESSION_FAIL(e_Qor_SmFn_MediaGroups, status) : status;
}

T_Qor_Status Qor_SessionManagerGetMediaGroup(T_Qor_HCallInfo hCallInfo, T_Qor_UInt8 ucIndex,
                                             T_Qor_UInt32* peSemantics, T_Qor_UInt8* pucCount,
                                             T_Qor_UInt8** ppMembers) {
  if (hCallInfo == nullptr || peSemantics == nullptr || pucCount == nullptr || ppMembers == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_MediaGroups, e_Qor_Status_InvalidHandle);
  T_Qor_UInt8 groups = 0;
  T_Qor_Status status = Qor_SessionManagerGetMediaGroupCount(hCallInfo, &groups);
  // With two groups, 0 and 1 are valid and 2 gives OutOfBounds. Without an SDP context the count
  // is 0, so every index ends here and the provider is not called with a null context.
  if (Qor_IsSuccess(status) && ucIndex >= groups) status = e_Qor_Status_OutOfBounds;
  if (Qor_IsSuccess(status))
    status =
        Qor_SdpProvider_GetRemoteGroup(hCallInfo->hSdp, ucIndex, peSemantics, ppMembers, pucCount);
  return Qor_IsFailure(status) ? QOR_SESSION_FAIL(e_Qor_SmFn_MediaGroups, status) : status;
}
