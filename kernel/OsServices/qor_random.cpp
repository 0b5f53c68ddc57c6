/*
 * Refuses a null buffer, then maps the random source's yes or no to a status.
 */
#include "qor_random.h"

#include "env_random.h"

T_Qor_Status Qor_RandomFill(void* pBuffer, T_Qor_UInt32 length) {
  if (pBuffer == nullptr) return e_Qor_Status_NullPointer;
  return Env_RandomFill(pBuffer, length) ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure;
}
