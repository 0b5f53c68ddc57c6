// Installing an entry: the kernel is reloaded from the entry's rows, the
// keys passing to the tool through its input only, never a file. The
// reload is all or nothing: a refused update removes what this load had
// added, so no policy is left without its association to drop the
// protected traffic.
#include "qor_mutex.h"
#include "qor_security_internal.h"

namespace {

// Two loads interleaved would delete each other's associations halfway.
Qor_StaticMutex g_installLock;

T_Qor_Status Reload(const SecurityRows& rows) {
  T_Qor_Status status = Qor_SecurityXfrmRun(Qor_SecurityXfrmRemoveCalls());
  if (Qor_IsSuccess(status)) status = Qor_SecurityXfrmRun(Qor_SecurityXfrmLoadCalls(rows));
  if (Qor_IsFailure(status)) Qor_SecurityXfrmRun(Qor_SecurityXfrmRemoveCalls());
  return status;
}

}  // namespace

T_Qor_Status Qor_SecurityProviderInstall(T_Qor_SecurityEntry* pEntry) {
  if (pEntry == nullptr) {
    Qor_SecurityWarn(__LINE__, e_Qor_Status_InvalidHandle, "Null IPSEC entry.");
    return e_Qor_Status_InvalidHandle;
  }
  Qor_MutexGuard guard(g_installLock.Get());
  SecurityRows rows;
  T_Qor_Status status = Qor_SecurityRowsBuild(pEntry, &rows);
  if (Qor_IsSuccess(status)) status = Reload(rows);
  return Qor_IsSuccess(status) ? kQorSecurityInstalled : status;
}

T_Qor_Status Qor_SecurityProviderReinstall(T_Qor_SecurityEntry* pEntry, T_Qor_SecurityInstallDone) {
  const T_Qor_Status status = Qor_SecurityProviderInstall(pEntry);
  return Qor_IsSuccess(status) ? T_Qor_Status{e_Qor_Status_Success} : status;
}
