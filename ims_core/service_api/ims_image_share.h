// Image share for applications: the twin of file transfer
// (ims_file_transfer.h) with tables of its own, the image share switch in
// place of the file transfer one, and sessions never shared with another.
// A destination given as a display name and an address is offered to as
// "display"<address>.
#ifndef IMS_IMAGE_SHARE_H
#define IMS_IMAGE_SHARE_H

#include "ims_file_transfer.h"

struct T_Ims_ImageShareCallbacks {
  T_Ims_TransferOfferFn fpIncomingOffer;
  T_Ims_TransferCancelledFn fpOfferCancelled;
  T_Ims_TransferCompleteFn fpTransferComplete;
  T_Ims_TransferResultFn fpTransferResult;
  T_Ims_TransferProgressFn fpTransferProgress;
  T_Ims_TransferStateFn fpSessionState;
  void* pReserved;  // never read
  const char* pKey;
};

T_Qor_Status Ims_ImageShareRegisterCallbacks(const T_Ims_ImageShareCallbacks* pCallbacks,
                                             void* pController, T_Qor_UInt16* pusId);
T_Qor_Status Ims_ImageShareAccept(T_Qor_UInt32 hService);
T_Qor_Status Ims_ImageShareReject(T_Qor_UInt32 hService, T_Qor_Int32 iReasonCode,
                                  const char* pszReasonText);
T_Qor_Status Ims_ImageShareInitiate(const char* pszTo, const char* pszFrom,
                                    const T_Ims_FileDescription* pDescription, const char* pszKey,
                                    void* pController, T_Qor_UInt32* phService);
T_Qor_Status Ims_ImageShareEnd(T_Qor_UInt32 hService);

#endif
