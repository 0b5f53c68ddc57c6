// The media entry record, and the numbers under which the media, call
// information and MSRP attribute files report their failures.
#ifndef QOR_SESSION_MEDIA_PRIVATE_H
#define QOR_SESSION_MEDIA_PRIVATE_H

#include "qor_session_media.h"
#include "qor_session_private.h"
#include "qor_trace.h"
#include "qor_vector.h"

struct T_Qor_MediaEntryRecord {
  T_Qor_HCallInfo hCallInfo;
  T_Qor_UInt8 ucMediaIndex;  // its m= position in the local SDP; never changes
  T_Qor_UInt32 eKind;
  T_Qor_Bool bIpv4;
  T_Qor_HString hLocalAddress;
  T_Qor_UInt16 usLocalPort;
  T_Qor_HString hMappedAddress;  // public addresses found by STUN, null until known
  T_Qor_HString hMappedRtcpAddress;
  T_Qor_UInt16 usMappedPort;
  T_Qor_UInt16 usMappedRtcpPort;
};

void Qor_SessionManagerFreeMediaEntry(T_Qor_MediaEntry** ppEntry);
void Qor_SessionManagerClearMediaEntries(
    T_Qor_Vector hEntries);  // frees every entry; the list stays
// The direction of a section, a live one without a direction line being
// sendrecv; 0 for a section with port 0.
T_Qor_Status Qor_SessionManagerSectionDirection(T_Qor_SdpContext hSdp, T_Qor_Bool bRemote,
                                                T_Qor_UInt8 ucMedia, T_Qor_UInt32* peDirection);

// Function numbers of the error records these files write (module 141).
enum e_Qor_SessionMediaFunction : T_Qor_UInt16 {
  e_Qor_SmFn_FileAttributeNames = 200,
  e_Qor_SmFn_WriteFileAttribute,
  e_Qor_SmFn_ReadFileItems,
  e_Qor_SmFn_ReadMsrpSide,
  e_Qor_SmFn_WriteMsrpSide,
  e_Qor_SmFn_CreateMediaEntry,
  e_Qor_SmFn_SyncMediaEntries,
  e_Qor_SmFn_SetMediaDirection,
  e_Qor_SmFn_UpdateHoldAddress,
  e_Qor_SmFn_GetMediaDescription,
  e_Qor_SmFn_ApplyMediaDescription,
  e_Qor_SmFn_MediaAttributes,
  e_Qor_SmFn_MediaGroups,
  e_Qor_SmFn_CallInfo,
  e_Qor_SmFn_CallInfoParties,
  e_Qor_SmFn_CallInfoContent,
  e_Qor_SmFn_ReplacesValue,
};

#endif
