// File transfer's entries: the shared transfer service (ims_transfer.cpp)
// with file transfer's kind.
#include "ims_transfer_private.h"

using namespace ims_api;

T_Qor_Status Ims_FileTransferRegisterCallbacks(const T_Ims_FileTransferCallbacks* pCallbacks,
                                               void* pController, T_Qor_UInt16* pusId) {
  // The pointers go on unchecked, since a null pCallbacks is a valid request here: it asks for
  // removal of the registration in *pusId.
  return TransferRegisterTable(FileTransferKind(), pCallbacks, pController, pusId);
}

T_Qor_Status Ims_FileTransferAccept(T_Qor_UInt32 hService) {
  return TransferAccept(FileTransferKind(), hService);
}

T_Qor_Status Ims_FileTransferReject(T_Qor_UInt32 hService, T_Qor_Int32 iReasonCode,
                                    const char* pszReasonText) {
  // The reason code is not range-checked at this level, so the limits of 401 to 699 have to be
  // kept by TransferReject.
  return TransferReject(FileTransferKind(), hService, iReasonCode, pszReasonText);
}

T_Qor_Status Ims_FileTransferInitiate(const char* pszTo, const char* pszFrom, T_Qor_UInt8 ucReuse,
                                      const T_Ims_FileDescription* pDescription,
                                      const char* pszKey, void* pController,
                                      T_Qor_UInt32* phService) {
  // Only the exact value 1 asks for reuse of an open session. Both 0 and 2 become false, so a
  // caller must not pass just any nonzero value as yes.
  return TransferInitiate(FileTransferKind(), pszTo, pszFrom, ucReuse == 1, pDescription, pszKey,
                          pController, phService);
}

T_Qor_Status Ims_FileTransferEnd(T_Qor_UInt32 hService) {
  return TransferEnd(FileTransferKind(), hService);
}
