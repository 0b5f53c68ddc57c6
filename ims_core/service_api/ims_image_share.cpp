// Image share's entries: the shared transfer service (ims_transfer.cpp)
// with image share's kind, which never shares a session.
#include "ims_image_share.h"
#include "ims_transfer_private.h"

using namespace ims_api;

// Nothing is checked here: a null table or id pointer goes on to the shared transfer service as
// given, and its status comes back unchanged.
T_Qor_Status Ims_ImageShareRegisterCallbacks(const T_Ims_ImageShareCallbacks* pCallbacks,
                                             void* pController, T_Qor_UInt16* pusId) {
  return TransferRegisterTable(ImageShareKind(), pCallbacks, pController, pusId);
}

T_Qor_Status Ims_ImageShareAccept(T_Qor_UInt32 hService) {
  // The service is named by a 32-bit id, not a core handle, and the kind goes with it because the
  // shared code is told on each call whose transfer it handles.
  return TransferAccept(ImageShareKind(), hService);
}

T_Qor_Status Ims_ImageShareReject(T_Qor_UInt32 hService, T_Qor_Int32 iReasonCode,
                                  const char* pszReasonText) {
  return TransferReject(ImageShareKind(), hService, iReasonCode, pszReasonText);
}

T_Qor_Status Ims_ImageShareInitiate(const char* pszTo, const char* pszFrom,
                                    const T_Ims_FileDescription* pDescription, const char* pszKey,
                                    void* pController, T_Qor_UInt32* phService) {
  // The fixed false is the one argument besides the kind that the application has no say in.
  return TransferInitiate(ImageShareKind(), pszTo, pszFrom, false, pDescription, pszKey,
                          pController, phService);
}

// Unlike a reject, an end carries no reason code or text.
T_Qor_Status Ims_ImageShareEnd(T_Qor_UInt32 hService) {
  return TransferEnd(ImageShareKind(), hService);
}
