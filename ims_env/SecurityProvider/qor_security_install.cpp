// Installing an entry: the lists and key files are written into a private
// directory, the kernel is reloaded from them, and every trace of the keys
// on disk goes with the directory. The kernel reload is all or nothing: a
// refused update removes what this load had added, so no policy is left
// without its association to drop the protected traffic.
#include <stdlib.h>


#include "qor_security_internal.h"
#include "qor_mutex.h"

namespace {

// Two loads interleaved would delete each other's associations halfway.
Qor_StaticMutex g_installLock;

// A directory only we can enter (mode 0700), under TMPDIR or /tmp.
bool MakePrivateDirectory(std::string* pDirectory) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                        "/qoripsec-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  *pDirectory = std::move(pattern);
  return true;
}

T_Qor_Status Reload(const SecurityRows& rows) {
  T_Qor_Status status = Qor_SecurityXfrmRun(Qor_SecurityXfrmRemoveCalls());
  if (Qor_IsSuccess(status)) status = Qor_SecurityXfrmRun(Qor_SecurityXfrmLoadCalls(rows));
  if (Qor_IsFailure(status)) Qor_SecurityXfrmRun(Qor_SecurityXfrmRemoveCalls());
  return status;
}

T_Qor_Status InstallRows(const SecurityRows& rows) {
  std::string directory;
  if (!MakePrivateDirectory(&directory)) {
    Qor_SecurityWarn(__LINE__, kQorSecurityFailure, "Failed to create IPSEC file directory.");
    return kQorSecurityFailure;
  }
  T_Qor_Status status = Qor_SecurityFilesWrite(rows, directory);
  if (Qor_IsSuccess(status)) status = Reload(rows);
  Qor_SecurityFilesRemove(rows, directory);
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
  if (Qor_IsSuccess(status)) status = InstallRows(rows);
  return Qor_IsSuccess(status) ? kQorSecurityInstalled : status;
}

T_Qor_Status Qor_SecurityProviderReinstall(T_Qor_SecurityEntry* pEntry,
                                           T_Qor_SecurityInstallDone) {
  const T_Qor_Status status = Qor_SecurityProviderInstall(pEntry);
  return Qor_IsSuccess(status) ? T_Qor_Status{e_Qor_Status_Success} : status;
}
