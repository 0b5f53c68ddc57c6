// Values held for the run: a secret that the desktop keeps in the user's
// secret store reaches the core in memory (the core reads its password
// from the configuration, as always), live in every provider this process
// starts and never written to the configuration file.
#include <map>

#include "qor_config_provider_private.h"
#include "qor_config_store.h"
#include "qor_string.h"

using namespace qor_config;

namespace {

Qor_StaticMutex g_heldLock;

std::map<T_Qor_UInt32, std::string>& HeldValues() {
  static std::map<T_Qor_UInt32, std::string> values;
  return values;
}

// Live, and saved as far as the saves know: they never write it.
void TakeHeld(ParamEntry* pEntry, const std::string& value) {
  pEntry->value = value;
  pEntry->hasValue = !value.empty();
  pEntry->valid = 1;
  pEntry->saved = 1;
}

// A value saved in the file before it was held goes from the file, and
// from its backup: a secret's save changes the backup too.
T_Qor_Status ForgetSavedValue(const ParamEntry& entry) {
  T_Qor_ConfigurationStore hStore = nullptr;
  std::string rights, stored;
  T_Qor_Status status = ContainerStore(&hStore);
  if (Qor_IsSuccess(status)) status = StoredEntry(hStore, entry.name, &rights, &stored);
  if (status == e_Qor_Status_NotFound || (Qor_IsSuccess(status) && stored.empty()))
    return e_Qor_Status_Success;
  T_Qor_ConfigurationStoreChange change{};
  if (Qor_IsSuccess(status)) status = NewString(entry.name, &change.hKey);
  if (Qor_IsSuccess(status)) status = NewString(rights, &change.hRights);
  if (Qor_IsSuccess(status)) status = NewString("", &change.hValue);
  change.bSecret = 1;
  if (Qor_IsSuccess(status)) status = Qor_ConfigurationStoreSetEntries(hStore, 1, &change);
  for (T_Qor_HString* ph : {&change.hKey, &change.hRights, &change.hValue}) Qor_StringDestroy(ph);
  return status;
}

}  // namespace

namespace qor_config {

void ApplyHeldValues(T_Qor_ConfigurationProvider hProvider) {
  Qor_MutexGuard guard(g_heldLock.Get());
  for (const auto& [eParam, value] : HeldValues()) TakeHeld(hProvider->table[eParam], value);
}

bool ForgetHeldValue(T_Qor_UInt32 eParam) {
  Qor_MutexGuard guard(g_heldLock.Get());
  return HeldValues().erase(eParam) > 0;
}

}  // namespace qor_config

T_Qor_Status Qor_ConfigurationHoldParam(T_Qor_ConfigurationProvider hConfigPvdr,
                                        T_Qor_UInt32 eParam, T_Qor_HString hValue) {
  if (hValue == nullptr) return QOR_FAIL(kModule, fnHoldParam, e_Qor_Status_NullPointer);
  const std::string value = TextOf(hValue);
  if (eParam >= kQorConfigurationParamCount || eParam == e_Qor_Configuration_AutoLoginPuidList ||
      value.find('|') != std::string::npos)
    return QOR_FAIL(kModule, fnHoldParam, e_Qor_Status_InvalidParameter);
  {
    Qor_MutexGuard guard(g_heldLock.Get());
    HeldValues()[eParam] = value;
  }
  if (hConfigPvdr == nullptr) return e_Qor_Status_Success;
  if (!IsStartedProvider(hConfigPvdr)) return QOR_FAIL(kModule, fnHoldParam, e_Qor_Status_InvalidHandle);
  T_Qor_Status status = e_Qor_Status_Success;
  {
    ProviderLock lock(hConfigPvdr->mutex, fnHoldParam, 18);
    status = lock.Status();
    if (Qor_IsSuccess(status) && hConfigPvdr->state != kStateReady) status = e_Qor_Status_IllegalState;
    if (Qor_IsSuccess(status)) {
      ParamEntry* pEntry = hConfigPvdr->table[eParam];
      TakeHeld(pEntry, value);
      status = ForgetSavedValue(*pEntry);
    }
  }
  if (Qor_IsSuccess(status)) status = PostChange(hConfigPvdr, eParam);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnHoldParam, status) : status;
}
