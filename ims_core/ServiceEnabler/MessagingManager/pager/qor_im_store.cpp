// The message store: records of messages kept across restarts.
#include "qor_im_pager_private.h"

T_Qor_Status QorImpUnstore(T_Qor_MessagingController, T_Qor_ImMessage) {
  return e_Qor_Status_Success;
}

void QorImpForgetStoreCounts() {}
