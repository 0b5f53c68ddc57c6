// Private to the configuration provider: its record, the parameter entries,
// the identity list, and the helpers that the start-up load and the reads
// and writes share.
#ifndef QOR_CONFIG_PROVIDER_PRIVATE_H
#define QOR_CONFIG_PROVIDER_PRIVATE_H

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qor_config_validators.h"
#include "qor_configuration_provider.h"
#include "qor_event_container.h"
#include "qor_mutex.h"

typedef struct T_Qor_ConfigurationStoreRecord* T_Qor_ConfigurationStore;
typedef struct T_Qor_SimProviderRecord* T_Qor_SimProvider;

namespace qor_config {

// Function numbers of the provider's error records.
enum : T_Qor_UInt16 {
  fnAddListener = 137,
  fnRemoveListener = 138,
  fnGetParam = 142,
  fnSetParam = 148,
  fnGetNamedValue = 151,
  fnStart = 156,
  fnStop = 157,
  fnReadParam = 158,
  fnUpdateParam = 160,
  fnHoldParam = 161,
};
// Message numbers of the provider's traces.
enum : T_Qor_UInt16 {
  msgLoadRefused = 2,
  msgNotStored = 6,
  msgEmptyNotValidated = 8,
  msgNoDefaultPair = 9,
  msgRightsWithoutValue = 11,
  msgOutputOverwritten = 15,
  msgEmptyRefused = 16,
  msgDuplicateIdentity = 19,
  msgReadName = 20,
  msgWriteName = 21,
  msgWriteValue = 22,
  msgFirstUnset = 24,
  msgReadValue = 25,
  msgStoreChange = 26,
  msgLoadedFromBackup = 27,
  msgMutexRelease = 11,
};

constexpr T_Qor_UInt8 kLevelSteps = 3;  // trace level of the load's and reads' steps
constexpr T_Qor_UInt32 kStateReady = 2;
constexpr const char* kLiveFileName = "IMS_Config.ini";
constexpr const char* kCreateVectorProfile = "CreateVector";

struct ParamEntry {
  std::string name;
  std::string value;
  std::string rights;  // "" when it has no rights letter
  bool hasValue = false;
  T_Qor_UInt8 reload = 0;
  T_Qor_UInt8 optional = 0;
  T_Qor_UInt8 saved = 0;
  T_Qor_UInt8 valid = 0;
  bool secret = false;  // a password: saved into the store's backup too
  T_Qor_ConfigurationValidator validator = nullptr;
};

struct Identity {
  T_Qor_Int32 index;  // 0 for the default identity
  std::string uri;
};

}  // namespace qor_config

struct T_Qor_ConfigurationProviderRecord {
  std::array<qor_config::ParamEntry*, kQorConfigurationParamCount> table{};
  std::vector<std::pair<std::string, std::string>> namedValues;
  std::vector<qor_config::Identity> identities;
  T_Qor_UInt32 storeListenerId = 0;
  T_Qor_EventContainer listeners = nullptr;
  T_Qor_Mutex mutex = nullptr;  // the container's global mutex; not owned
  T_Qor_UInt32 state = 0;
  bool loadRefusedValue = false;  // a stored plain value was refused
  bool loadedFromBackup = false;  // the store read its backup: the last save may be lost
};

namespace qor_config {

// The published provider, or null.
T_Qor_ConfigurationProvider StartedProvider();
bool IsStartedProvider(T_Qor_ConfigurationProvider hProvider);
// The container's configuration store and SIM provider; 12 when missing.
T_Qor_Status ContainerStore(T_Qor_ConfigurationStore* phStore);
T_Qor_Status ContainerSim(T_Qor_SimProvider* phSim);
T_Qor_Status ContainerMutex(T_Qor_Mutex* phMutex);

// Holds the provider's mutex for one scope. A lock failure is answered by
// Status(); a release that fails ends the process with the given code,
// since the whole core would deadlock on the next configuration access.
class ProviderLock {
 public:
  ProviderLock(T_Qor_Mutex hMutex, T_Qor_UInt16 function, T_Qor_Int32 exitCode);
  ~ProviderLock();
  ProviderLock(const ProviderLock&) = delete;
  ProviderLock& operator=(const ProviderLock&) = delete;
  T_Qor_Status Status() const { return m_status; }

 private:
  T_Qor_Mutex m_hMutex;
  T_Qor_UInt16 m_function;
  T_Qor_Int32 m_exitCode;
  T_Qor_Status m_status;
};

T_Qor_Status StoredEntry(T_Qor_ConfigurationStore hStore, const std::string& key,
                         std::string* pRights, std::string* pValue);
// Posts the change of one parameter to the listeners (nothing without one).
T_Qor_Status PostChange(T_Qor_ConfigurationProvider hProvider, T_Qor_UInt32 eParam);

// ---- Values held for the run (qor_config_held.cpp) ----
// Makes every held value live in a provider that just loaded.
void ApplyHeldValues(T_Qor_ConfigurationProvider hProvider);
// A value written as usual is held no more; true when it was.
bool ForgetHeldValue(T_Qor_UInt32 eParam);

// ---- Text helpers (qor_config_text.cpp) ----
std::string TextOf(T_Qor_HString hString);  // the text as UTF-8
T_Qor_Status NewString(std::string_view text, T_Qor_HString* phString);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::vector<std::string_view> Split(std::string_view text, char separator);
// "D" and short numbers: the index a pair key stands for; -1 for no number.
T_Qor_Int32 PairIndex(std::string_view key);
// The default part of an identity form (see the read); the whole text
// when it has none.
std::string_view DefaultPart(std::string_view value);
// The value of the first pair whose key is the index; false when none.
bool FindPair(std::string_view value, T_Qor_Int32 index, std::string_view* pPair);
// The text with the first pair of the index given a new value.
std::string ReplacePair(std::string_view value, T_Qor_Int32 index, std::string_view newValue);
// "D|first|1|second|2|third" of a list of identities.
std::string IdentityForm(const std::vector<std::string_view>& identities);
// Rebuilds the identity list from an identity form; 29 when an identity
// appears twice.
T_Qor_Status BuildIdentityList(std::string_view form, std::vector<Identity>* pList);

// ---- Load (qor_config_load.cpp), under the mutex ----
T_Qor_Status LoadConfiguration(T_Qor_ConfigurationProvider hProvider);
// Runs a parameter's validator on one text; *pText becomes the validated
// text (a rights suffix removed, enumerations in upper case). With
// pRights non-null the text carries "#" and its letter (load form).
T_Qor_Status ValidateText(T_Qor_UInt32 eParam, std::string* pText, std::string* pRights,
                          bool* pbRightsFound);

}  // namespace qor_config

#endif
