// The service's transfer callbacks for a controller class: plain
// functions that find the controller in their last argument (the
// controller registers itself as pController) and hand the event on.
#ifndef OSTREL_TRANSFERCALLBACKS_H
#define OSTREL_TRANSFERCALLBACKS_H

#include "ims_file_transfer.h"

template <class Controller>
struct TransferCallbacks {
  static Controller* Of(void* pController) { return static_cast<Controller*>(pController); }
  static void Offer(T_Qor_UInt32 hService, const T_Ims_FileOffer* pOffer, const char* pszRemote,
                    void* pController) {
    Of(pController)->onIncomingOffer(hService, pOffer, pszRemote);
  }
  static void Cancelled(T_Qor_UInt32 hService, const T_Ims_FileOffer*, const char*,
                        void* pController) {
    Of(pController)->onOfferCancelled(hService);
  }
  static void Complete(T_Qor_UInt32 hService, void* pController) {
    Of(pController)->onComplete(hService);
  }
  static void Progress(T_Qor_UInt32 hService, T_Qor_UInt32 uiPercent, void* pController) {
    Of(pController)->onProgress(hService, uiPercent);
  }
  static void State(void* pController, T_Qor_UInt32 hService, T_Qor_Int32 eState,
                    T_Qor_Int32 iReason, uintptr_t) {
    Of(pController)->onState(hService, eState, iReason);
  }
};

// Session states as the service reports them.
enum TransferSessionState { TransferConnected = 1, TransferSuspended = 2, TransferTerminated = 3 };

#endif
