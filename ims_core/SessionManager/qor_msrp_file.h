// The MSRP attributes of a message medium (RFC 4975, and the file-transfer
// attributes of RFC 5547): their constant names, the "file-selector" and
// "file-date" value texts, and one side of a description read from or
// written to a session's SDP.
#ifndef QOR_MSRP_FILE_H
#define QOR_MSRP_FILE_H

#include "qor_sdp_provider.h"
#include "qor_session_media.h"

// The attribute names, kept from manager creation to its destruction.
enum e_Qor_MsrpAttribute : T_Qor_UInt8 {
  e_Qor_MsrpAttribute_AcceptWrapped,
  e_Qor_MsrpAttribute_MaxSize,
  e_Qor_MsrpAttribute_FileSelector,
  e_Qor_MsrpAttribute_FileDate,
  e_Qor_MsrpAttribute_FileDisposition,
  e_Qor_MsrpAttribute_Icon,
  e_Qor_MsrpAttribute_FileRange,
  e_Qor_MsrpAttribute_FileTransferId,
  e_Qor_MsrpAttribute_Setup,
  e_Qor_MsrpAttribute_HoldAddress,  // "0.0.0.0"
  // RFC 4975's name, its types apart by blanks; "accept-wrapped" (commas)
  // is the older form, still read where the RFC's is absent.
  e_Qor_MsrpAttribute_AcceptWrappedTypes,
  e_Qor_MsrpAttribute_Count,
};
T_Qor_Status Qor_SessionManagerCreateFileAttributeNames();  // releases all on a failure
void Qor_SessionManagerFreeFileAttributeNames();
T_Qor_HString Qor_SessionManagerFileAttributeName(T_Qor_UInt8 eAttribute);  // null before creation

// The value of "file-selector" or "file-date" from a side (empty for any
// other name); *phValue is new.
T_Qor_Status Qor_SessionManagerWriteFileAttribute(const T_Qor_MsrpMediaDescription* pSide,
                                                  T_Qor_HString hName, T_Qor_HString* phValue);
// Reads the items of a "file-selector" or "file-date" value into the side;
// an item of either set lands wherever it belongs, the last of a key wins.
// 29 when "size" is no 32-bit number (that field stays); other items still count.
T_Qor_Status Qor_SessionManagerReadFileItems(T_Qor_MsrpMediaDescription* pSide,
                                             T_Qor_HString hValue);
// Splits an "accept-wrapped" value at its commas into trimmed items.
T_Qor_Status Qor_SessionManagerSplitWrappedTypes(T_Qor_MsrpMediaDescription* pSide,
                                                 T_Qor_HString hValue);

// One side from the local (bRemote 0) or the peer's SDP; always complete,
// a failing read leaves its fields empty.
void Qor_SessionManagerReadMsrpSide(T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia, T_Qor_Bool bRemote,
                                    T_Qor_MsrpMediaDescription* pSide);
// Writes our side into our section; each failing line is reported and the
// next one still written.
void Qor_SessionManagerWriteMsrpSide(T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia,
                                     T_Qor_UInt16 usLocalPort,
                                     const T_Qor_MsrpMediaDescription* pSide);
// Releases every text of a side and clears it.
void Qor_SessionManagerFreeMsrpSide(T_Qor_MsrpMediaDescription* pSide);

#endif
