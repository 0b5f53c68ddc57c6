// Hands-free: the audio path is switched to the loudspeaker by the first
// open request and back by the last close, unless the configuration keeps
// it hands-free for good. The requests are served by the device queue.
#include <strings.h>

#include <string>

#include "qor_avm_media_private.h"
#include "qor_trace.h"

namespace {

bool HandsFreeByConfiguration(T_Qor_ConfigurationProvider hConfig) {
  std::string value;
  return hConfig != nullptr &&
         Qor_AvmReadDefaultParam(hConfig, e_Qor_Configuration_DefaultHandsFree, &value) ==
             e_Qor_Status_Success &&
         strcasecmp(value.c_str(), "YES") == 0;
}

T_Qor_Status SwitchPath(T_Qor_AvmManager hAvm, T_Qor_UInt8 bHandsFree) {
  if (hAvm->m_fnAudioPath == nullptr) return e_Qor_Status_NotSupported;
  return hAvm->m_fnAudioPath(hAvm->m_pAudioPathUser, bHandsFree);
}

}  // namespace

T_Qor_Bool Qor_AvmHandsFreeConfigured(T_Qor_AvmManager hAvm) {
  return HandsFreeByConfiguration(hAvm->m_hConfig) ? 1 : 0;
}

T_Qor_Status Qor_AvmSetHandsFree(T_Qor_AvmManager hAvm, T_Qor_UInt8 bOn, T_Qor_Bool bConfigured) {
  if (bConfigured != 0) return e_Qor_Status_NotSupported;
  if (hAvm->m_bHandsFree) {
    if (bOn) {
      if (hAvm->m_ucHandsFreeCount < 255) ++hAvm->m_ucHandsFreeCount;
      return e_Qor_Status_Success;
    }
    if (--hAvm->m_ucHandsFreeCount > 0) return e_Qor_Status_Success;
    const T_Qor_Status status = SwitchPath(hAvm, 0);
    if (status != e_Qor_Status_Success) {
      hAvm->m_ucHandsFreeCount = 1;  // still on: the next close tries again
      return status;
    }
    hAvm->m_bHandsFree = 0;
    return e_Qor_Status_Success;
  }
  if (!bOn) return e_Qor_Status_AlreadySet;
  const T_Qor_Status status = SwitchPath(hAvm, 1);
  if (status != e_Qor_Status_Success) return status;
  hAvm->m_bHandsFree = 1;
  hAvm->m_ucHandsFreeCount = 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmManagerSetAudioPathSwitch(T_Qor_AvmManager hAvm, T_Qor_AvmAudioPathSwitch fn,
                                              void* pUser) {
  if (hAvm == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(hAvm->m_hMutex);
  hAvm->m_fnAudioPath = fn;
  hAvm->m_pAudioPathUser = pUser;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmRequestAudioPath(T_Qor_AvmManager hAvm, T_Qor_UInt8 bOpen) {
  if (hAvm == nullptr || hAvm->m_hMutex == nullptr) return e_Qor_Status_InvalidHandle;
  // The configuration is read here, by the caller, not when the queue
  // serves the request under the manager's lock: reading it takes the
  // core's global lock, and a thread holding that one (a call making its
  // media) may be waiting for the manager's.
  return Qor_AvmPostRequest(
      hAvm, nullptr, bOpen == 1 ? e_Qor_AvmRequest_HandsFreeOn : e_Qor_AvmRequest_HandsFreeOff,
      Qor_AvmHandsFreeConfigured(hAvm));
}
