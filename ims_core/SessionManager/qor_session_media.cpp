// Media entries of a session: creation with a new section of the local SDP,
// synchronisation with the sections an SDP exchange added, the rule that
// decides when a medium may change, its direction and the hold address.
#include <optional>
#include <string>

#include "qor_call_info_private.h"
#include "qor_memory.h"
#include "qor_msrp_file.h"
#include "qor_mutex.h"
#include "qor_session_media.h"
#include "qor_session_media_private.h"
#include "qor_session_private.h"

namespace {

// Keeps the media entries of a call in step with the sections of its local SDP; ucMediaIndex ties
// an entry to its section. Creation allocates an entry, appends it to the list, adds the section
// through the SDP provider and lets ReadSection copy port and address back, with DropEntry undoing
// the entry on failure. Synchronisation does the same for sections already present. A direction
// change passes Qor_SessionManagerMayChangeMedia, writes the SDP under the session lock and, on an
// established session, goes on to the hold address. List and SDP context are reached through
// hCallInfo, state and lock through its hSession.
const char* KindName(T_Qor_UInt32 eKind) {
  switch (eKind) {
    case e_Qor_MediaKind_Audio: return "Audio";
    case e_Qor_MediaKind_Video: return "Video";
    case e_Qor_MediaKind_MessageMsrp: return "Message_Msrp";
    default: return "ApplicationTbcp";
  }
}

// Follows two pointers unchecked, so callers test pEntry for null first.
T_Qor_HSession SessionOf(const T_Qor_MediaEntry* pEntry) { return pEntry->hCallInfo->hSession; }

// Port and connection address of the entry's section.
T_Qor_Status ReadSection(T_Qor_MediaEntry* pEntry) {
  T_Qor_SdpContext hSdp = pEntry->hCallInfo->hSdp;
  // The port goes straight into the entry, while the address waits in a local until both reads
  // have succeeded.
  T_Qor_Status status =
      Qor_SdpProvider_GetMediaPort(hSdp, pEntry->ucMediaIndex, &pEntry->usLocalPort);
  T_Qor_HString hAddress = nullptr;
  T_Qor_Bool bIpv4 = 1;
  if (Qor_IsSuccess(status))
    status = Qor_SdpProvider_GetMediaConnection(hSdp, pEntry->ucMediaIndex, &hAddress, &bIpv4);
  if (Qor_IsFailure(status)) return status;
  // The old address is released only after both reads succeeded, so a failed read leaves the entry
  // with the address it had. The entry then owns hAddress and releases it when it is freed.
  Qor_StringDestroy(&pEntry->hLocalAddress);
  pEntry->hLocalAddress = hAddress;
  pEntry->bIpv4 = bIpv4;
  return e_Qor_Status_Success;
}

T_Qor_Status NewEntry(T_Qor_HCallInfo hCallInfo, T_Qor_UInt32 eKind, T_Qor_MediaEntry** ppEntry) {
  // Only hCallInfo and eKind are set here. ReadSection and the free path destroy the address
  // handles without having set them, so they rely on these starting out null.
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_MediaEntry), ppEntry);
  if (Qor_IsFailure(status)) return status;
  (*ppEntry)->hCallInfo = hCallInfo;
  (*ppEntry)->eKind = eKind;
  return e_Qor_Status_Success;
}

// Takes an entry out of the list again and frees it.
void DropEntry(T_Qor_HCallInfo hCallInfo, T_Qor_MediaEntry** ppEntry, bool appended) {
  // The list holds the bare pointer, so it has to go from there before the memory is freed. An
  // entry that never got into the list skips this step.
  if (appended) Qor_VectorRemoveItem(hCallInfo->hMediaEntries, *ppEntry);
  Qor_SessionManagerFreeMediaEntry(ppEntry);
}

// Both create operations: pSelection null takes the context's default
// codecs (and the line's address first).
T_Qor_Status CreateEntry(T_Qor_HCallInfo hCallInfo, T_Qor_UInt32 eKind,
                         const T_Qor_CodecSelection* pSelection, T_Qor_UInt8* pucMediaIndex,
                         T_Qor_MediaEntry** ppEntry) {
  // The outputs are written only at the very end, so on any failure the caller's index and entry
  // pointer keep their old values.
  if (hCallInfo == nullptr || pucMediaIndex == nullptr || ppEntry == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CreateMediaEntry, e_Qor_Status_InvalidHandle);
  T_Qor_HSession hSession = hCallInfo->hSession;
  if (hSession->eState != e_Qor_SessionState_Idle &&
      hSession->eState != e_Qor_SessionState_Connected)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CreateMediaEntry, e_Qor_Status_IllegalState);
  T_Qor_MediaEntry* pEntry = nullptr;
  // Allocation and the address lookup happen before either lock is taken. From here on status
  // carries the first failure past the later steps to the one cleanup below.
  T_Qor_Status status = NewEntry(hCallInfo, eKind, &pEntry);
  // The line's address comes from the ServiceManager, whose mutex is never
  // taken under a session lock.
  if (Qor_IsSuccess(status) && pSelection == nullptr)
    status = Qor_SessionManagerGetLineAddress(hSession->ucLineIndex, &pEntry->bIpv4,
                                              &pEntry->hLocalAddress, nullptr);
  // The SDP provider reads the configuration under the core's global mutex,
  // which is the ServiceManager's: that goes before the session lock.
  std::optional<Qor_MutexGuard> managerLock;
  // The guard is optional because there may be no manager mutex to take. It is declared before the
  // session guard, so C++ destroys it last: the session lock is released first, the reverse of the
  // order of locking.
  if (const T_Qor_Mutex hManagerMutex = QorSessionManagerMutex()) managerLock.emplace(hManagerMutex);
  Qor_MutexGuard guard(hSession->hMutex);
  bool appended = false;
  if (Qor_IsSuccess(status)) {
    // The entry joins the list before the section is added: if the append fails, the SDP has not
    // been touched, and if the SDP step fails, the append can still be undone through the appended
    // flag.
    status = Qor_VectorAddItem(hCallInfo->hMediaEntries, pEntry);
    appended = Qor_IsSuccess(status);
  }
  if (Qor_IsSuccess(status))
    status =
        pSelection == nullptr
            ? Qor_SdpProvider_AddDefaultMedia(hCallInfo->hSdp, eKind, &pEntry->ucMediaIndex)
            : Qor_SdpProvider_AddMedia(hCallInfo->hSdp, eKind, pSelection, &pEntry->ucMediaIndex);
  // Takes over what the provider wrote into the new section. For default codecs this replaces the
  // line address fetched above, so that address stays in the entry only until here.
  if (Qor_IsSuccess(status)) status = ReadSection(pEntry);
  if (Qor_IsFailure(status)) {
    // Runs with the session lock still held, since it may change the list. When the allocation
    // itself failed, pEntry is null and appended is false, and the call does nothing.
    DropEntry(hCallInfo, &pEntry, appended);
    return QOR_SESSION_FAIL(e_Qor_SmFn_CreateMediaEntry, status);
  }
  if (pSelection != nullptr)
    Qor_TraceText(3, e_Qor_Module_SessionManager, static_cast<T_Qor_UInt16>(__LINE__),
                  e_Qor_SmFn_CreateMediaEntry, KindName(eKind));
  *pucMediaIndex = pEntry->ucMediaIndex;
  *ppEntry = pEntry;
  return e_Qor_Status_Success;
}

bool TextIs(T_Qor_HString hText, const char* pText) {
  // Starts as 1, meaning not equal, so a comparison that leaves it unset cannot pass for a match.
  // A null text matches nothing, which lets callers hand over an address that was never filled in.
  T_Qor_Int8 order = 1;
  return hText != nullptr && Qor_IsSuccess(Qor_StringCompareAscii(hText, pText, &order)) &&
         order == 0;
}

}  // namespace

// Releases the three addresses the entry owns and then the entry itself. It does not look at the
// list, so an entry still listed must be taken out first, as DropEntry and
// Qor_SessionManagerClearMediaEntries do.
void Qor_SessionManagerFreeMediaEntry(T_Qor_MediaEntry** ppEntry) {
  if (ppEntry == nullptr || *ppEntry == nullptr) return;
  Qor_StringDestroy(&(*ppEntry)->hLocalAddress);
  Qor_StringDestroy(&(*ppEntry)->hMappedAddress);
  Qor_StringDestroy(&(*ppEntry)->hMappedRtcpAddress);
  Qor_Free(ppEntry);
}

T_Qor_Status Qor_SessionManagerCreateMediaEntry(T_Qor_HCallInfo hCallInfo, T_Qor_UInt32 eKind,
                                                T_Qor_UInt8* pucMediaIndex,
                                                T_Qor_MediaEntry** ppEntry) {
  // The null selection is what asks CreateEntry for the default codecs and the line address.
  return CreateEntry(hCallInfo, eKind, nullptr, pucMediaIndex, ppEntry);
}

T_Qor_Status Qor_SessionManagerCreateMediaEntryWithCodecs(
    T_Qor_HCallInfo hCallInfo, T_Qor_UInt32 eKind, const T_Qor_CodecSelection* pCodecSelection,
    T_Qor_UInt8* pucMediaIndex, T_Qor_MediaEntry** ppEntry) {
  // A null list is refused here because CreateEntry would read it as a request for the default
  // codecs and quietly create a different section.
  if (pCodecSelection == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CreateMediaEntry, e_Qor_Status_InvalidHandle);
  return CreateEntry(hCallInfo, eKind, pCodecSelection, pucMediaIndex, ppEntry);
}

T_Qor_Status Qor_SessionManagerSyncMediaEntries(T_Qor_HCallInfo hCallInfo, T_Qor_Bool bReset) {
  if (hCallInfo == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_SyncMediaEntries, e_Qor_Status_InvalidHandle);
  // Frees the entries, so pointers handed out earlier by Qor_SessionManagerGetMediaAt or the
  // create operations are dead after a reset.
  if (bReset != 0) Qor_SessionManagerClearMediaEntries(hCallInfo->hMediaEntries);
  T_Qor_UInt32 have = 0;
  Qor_VectorGetSize(hCallInfo->hMediaEntries, &have);
  T_Qor_UInt8 sections = 0;
  T_Qor_Status status = Qor_SdpProvider_GetMediaCount(hCallInfo->hSdp, &sections);
  // Entries are taken to stand in section order, so the count already present is the index of the
  // first section without one. With 2 entries and 4 sections, sections 2 and 3 get entries; with
  // as many entries as sections nothing happens. A failed section count also skips the loop.
  for (T_Qor_UInt32 i = have; i < sections && Qor_IsSuccess(status); ++i) {
    T_Qor_MediaEntry* pEntry = nullptr;
    // Kind 0 is a placeholder until the provider reports the section's kind just below.
    status = NewEntry(hCallInfo, 0, &pEntry);
    if (Qor_IsFailure(status)) break;
    pEntry->ucMediaIndex = static_cast<T_Qor_UInt8>(i);
    status = Qor_SdpProvider_GetMediaKind(hCallInfo->hSdp, pEntry->ucMediaIndex, &pEntry->eKind);
    bool appended = false;
    if (Qor_IsSuccess(status)) {
      status = Qor_VectorAddItem(hCallInfo->hMediaEntries, pEntry);
      appended = Qor_IsSuccess(status);
    }
    if (Qor_IsSuccess(status)) status = ReadSection(pEntry);
    // The failed entry goes, and the loop condition then ends the run. Entries added before it
    // stay, so a later call without reset goes on at the section that failed.
    if (Qor_IsFailure(status)) DropEntry(hCallInfo, &pEntry, appended);
  }
  return Qor_IsFailure(status) ? QOR_SESSION_FAIL(e_Qor_SmFn_SyncMediaEntries, status) : status;
}

void Qor_SessionManagerClearMediaEntries(T_Qor_Vector hEntries) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hEntries, &count);
  // Runs from the last entry to the first, so a removal never shifts an entry still to be visited:
  // three entries go as 2, 1, 0. Each is removed before it is freed, and the emptied list itself
  // remains for reuse.
  for (T_Qor_UInt32 i = count; i > 0; --i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hEntries, i - 1, &item);
    Qor_VectorRemoveItemAt(hEntries, i - 1);
    T_Qor_MediaEntry* pEntry = static_cast<T_Qor_MediaEntry*>(item);
    Qor_SessionManagerFreeMediaEntry(&pEntry);
  }
}

T_Qor_Status Qor_SessionManagerGetMediaCount(T_Qor_HCallInfo hCallInfo, T_Qor_UInt8* pucCount) {
  if (hCallInfo == nullptr || pucCount == nullptr) return e_Qor_Status_InvalidHandle;
  // The list counts in 32 bits but the result is a byte, so the count is capped rather than
  // wrapped: 256 entries would otherwise read as 0.
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hCallInfo->hMediaEntries, &count);
  *pucCount = static_cast<T_Qor_UInt8>(count > 255 ? 255 : count);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SessionManagerGetMediaAt(T_Qor_HCallInfo hCallInfo, T_Qor_UInt8 ucIndex,
                                          T_Qor_MediaEntry** ppEntry) {
  if (hCallInfo == nullptr || ppEntry == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_VectorItem item = nullptr;
  // The caller gets a pointer to the listed entry, not a copy, and must not free it. On failure
  // *ppEntry is left as it was.
  const T_Qor_Status status = Qor_VectorGetItemAt(hCallInfo->hMediaEntries, ucIndex, &item);
  if (Qor_IsFailure(status)) return status;
  *ppEntry = static_cast<T_Qor_MediaEntry*>(item);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SessionManagerGetMediaEntryKind(const T_Qor_MediaEntry* pEntry,
                                                 T_Qor_UInt32* peKind) {
  if (pEntry == nullptr || peKind == nullptr) return e_Qor_Status_InvalidHandle;
  *peKind = pEntry->eKind;
  return e_Qor_Status_Success;
}

// While the peer's modification waits for our decision only the media its
// offer adds may change; otherwise media change before an exchange, while
// an incoming INVITE's answer has not gone (the user's answer may still
// refuse a medium with port 0), or once connected. Talk-burst control may
// always change.
T_Qor_Bool Qor_SessionManagerMayChangeMedia(const T_Qor_MediaEntry* pEntry) {
  if (pEntry == nullptr) return 0;
  const T_Qor_HSession hSession = SessionOf(pEntry);
  const bool tbcp = pEntry->eKind == e_Qor_MediaKind_ApplicationTbcp;
  if (hSession->ppMediaDecisions != nullptr) {
    if (hSession->ucMediaDecisionCount == 0) return 0;
    // The peer's sections are matched by index. If the only decision with change mark 2 names
    // index 1, the entry of section 1 may change and an audio entry of section 0 may not. Empty
    // slots in the array are skipped.
    for (T_Qor_UInt8 i = 0; i < hSession->ucMediaDecisionCount; ++i) {
      const T_Qor_SessionMediaDecision* pDecision = hSession->ppMediaDecisions[i];
      if (pDecision != nullptr && pDecision->ucMediaIndex == pEntry->ucMediaIndex &&
          pDecision->usChangeMark == 2)
        return 1;
    }
    return tbcp ? 1 : 0;
  }
  const T_Qor_Int32 state = hSession->eState;
  // Accepting alone is not enough: bAnswerPending must still be set, so the medium is closed to
  // changes once that flag is cleared.
  const bool answerUnsent = state == e_Qor_SessionState_Accepting && hSession->bAnswerPending;
  return state == e_Qor_SessionState_Idle || state == e_Qor_SessionState_Inviting ||
                 state == e_Qor_SessionState_Connected || answerUnsent || tbcp
             ? 1
             : 0;
}

T_Qor_Status Qor_SessionManagerSectionDirection(T_Qor_SdpContext hSdp, T_Qor_Bool bRemote,
                                                T_Qor_UInt8 ucMedia, T_Qor_UInt32* peDirection) {
  T_Qor_Status status =
      bRemote != 0 ? Qor_SdpProvider_GetRemoteReservationDirection(hSdp, ucMedia, peDirection)
                   : Qor_SdpProvider_GetReservationDirection(hSdp, ucMedia, peDirection);
  // Value 0 is both "no direction given" and e_Qor_MediaDirection_Disabled, so the port has to
  // settle which it is. Direction 0 with port 5004 becomes 3, while direction 0 with port 0 stays
  // 0 and reads as disabled. peDirection must not be null.
  if (Qor_IsFailure(status) || *peDirection != 0) return status;
  // No direction line on a live section means sendrecv (RFC 4566 6).
  T_Qor_UInt16 port = 0;
  status = bRemote != 0 ? Qor_SdpProvider_GetRemoteMediaPort(hSdp, ucMedia, &port)
                        : Qor_SdpProvider_GetMediaPort(hSdp, ucMedia, &port);
  if (Qor_IsSuccess(status) && port != 0) *peDirection = e_Qor_MediaDirection_SendRecv;
  return status;
}

T_Qor_Status Qor_SessionManagerSetMediaDirection(T_Qor_MediaEntry* pEntry,
                                                 T_Qor_UInt32 eDirection) {
  if (pEntry == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_SetMediaDirection, e_Qor_Status_InvalidHandle);
  if (Qor_SessionManagerMayChangeMedia(pEntry) == 0)
    return QOR_SESSION_FAIL(e_Qor_SmFn_SetMediaDirection, e_Qor_Status_IllegalState);
  T_Qor_SdpContext hSdp = pEntry->hCallInfo->hSdp;
  T_Qor_UInt32 current = 0;
  T_Qor_Status status = Qor_SessionManagerSectionDirection(hSdp, 0, pEntry->ucMediaIndex, &current);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_SetMediaDirection, status);
  // A section with port 0 cannot be brought back by setting a direction, so the request is refused
  // before the lock is taken and before anything is written.
  if (current == e_Qor_MediaDirection_Disabled)
    return QOR_SESSION_FAIL(e_Qor_SmFn_SetMediaDirection, e_Qor_Status_InvalidParameter);
  T_Qor_HSession hSession = SessionOf(pEntry);
  // Held to the end of the function, because the early media flag and the hold address are changed
  // under it as well; Qor_SessionManagerUpdateHoldAddress takes no lock itself.
  Qor_MutexGuard guard(hSession->hMutex);
  status = Qor_SdpProvider_SetMediaDirection(hSdp, pEntry->ucMediaIndex, eDirection);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_SetMediaDirection, status);
  // Receiving audio means early media is wanted.
  if (pEntry->eKind == e_Qor_MediaKind_Audio &&
      (eDirection == e_Qor_MediaDirection_SendRecv ||
       eDirection == e_Qor_MediaDirection_RecvOnly) &&
      hSession->eEarlyMedia == e_Qor_SessionEarlyMedia_None)
    hSession->eEarlyMedia = e_Qor_SessionEarlyMedia_Wanted;
  // In other states, such as Idle or Inviting, only the direction is written and the connection
  // address stays as it is.
  if (hSession->eState == e_Qor_SessionState_Connected ||
      hSession->eState == e_Qor_SessionState_LocalModifying ||
      hSession->eState == e_Qor_SessionState_RemoteModifying)
    Qor_SessionManagerUpdateHoldAddress(pEntry, eDirection);
  return e_Qor_Status_Success;
}

// RFC 2543 hold: a peer that put "0.0.0.0" in its c= line is answered in
// kind when we go inactive; any other direction restores our address.
T_Qor_Status Qor_SessionManagerUpdateHoldAddress(T_Qor_MediaEntry* pEntry,
                                                 T_Qor_UInt32 eDirection) {
  if (pEntry == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_UpdateHoldAddress, e_Qor_Status_InvalidHandle);
  T_Qor_SdpContext hSdp = pEntry->hCallInfo->hSdp;
  const T_Qor_UInt8 media = pEntry->ucMediaIndex;
  T_Qor_HString hRemote = nullptr;
  T_Qor_Bool bRemoteIpv4 = 1;
  T_Qor_Status status =
      Qor_SdpProvider_GetRemoteMediaConnection(hSdp, media, &hRemote, &bRemoteIpv4);
  const bool remoteHolds = Qor_IsSuccess(status) && TextIs(hRemote, "0.0.0.0");
  // hRemote is ours to release. The comparison result is already kept in remoteHolds, so releasing
  // it before the status check covers the failure return too.
  Qor_StringDestroy(&hRemote);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_UpdateHoldAddress, status);
  if (eDirection == e_Qor_MediaDirection_Inactive && remoteHolds) {
    // Unlike hRemote, this handle is not released here.
    T_Qor_HString hHold = Qor_SessionManagerFileAttributeName(e_Qor_MsrpAttribute_HoldAddress);
    status = Qor_SdpProvider_SetMediaConnection(hSdp, media, hHold, pEntry->bIpv4);
    if (Qor_IsSuccess(status) && pEntry->hMappedAddress != nullptr)
      status = Qor_SdpProvider_SetMediaRtcp(hSdp, media, hHold, 0);
  } else {
    // The mapped address wins when there is one, since it is the one to show to the peer. The
    // handle is borrowed from the entry, which goes on owning it, and hLocalAddress is not altered
    // by the hold rule.
    T_Qor_HString hAddress =
        pEntry->hMappedAddress != nullptr ? pEntry->hMappedAddress : pEntry->hLocalAddress;
    status = Qor_SdpProvider_SetMediaConnection(hSdp, media, hAddress, pEntry->bIpv4);
    if (Qor_IsSuccess(status) && pEntry->hMappedRtcpAddress != nullptr)
      status = Qor_SdpProvider_SetMediaRtcp(hSdp, media, pEntry->hMappedRtcpAddress,
                                            pEntry->usMappedRtcpPort);
  }
  return Qor_IsFailure(status) ? QOR_SESSION_FAIL(e_Qor_SmFn_UpdateHoldAddress, status) : status;
}
