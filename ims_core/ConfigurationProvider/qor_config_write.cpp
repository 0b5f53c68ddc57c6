// Writes of configuration values: validation, the store in memory for the
// profile "default" or one public identity, the listeners' notification,
// the save through the configuration store and the profile export.
#include <vector>

#include "qor_config_provider_private.h"
#include "qor_config_store.h"
#include "qor_string.h"

using namespace qor_config;

namespace {

enum class Writer { Service, Session };

bool IsPerIdentity(T_Qor_UInt32 eParam) {
  const T_Qor_ConfigurationDescriptor* row = Qor_ConfigurationFindDescriptor(eParam);
  return row != nullptr && (row->uiMarks & e_Qor_ConfigurationMark_PerIdentity) != 0;
}

const Identity* FindIdentityExact(T_Qor_ConfigurationProvider hProvider, std::string_view puid) {
  for (const Identity& identity : hProvider->identities) {
    if (identity.uri == puid) return &identity;
  }
  return nullptr;
}

// Every unsaved value goes to the store in one save: one backup, one rewrite.
T_Qor_Status SaveChanges(T_Qor_ConfigurationProvider hProvider, T_Qor_ConfigurationStore hStore) {
  std::vector<ParamEntry*> unsaved;
  for (ParamEntry* entry : hProvider->table)
    if (entry->valid && !entry->saved) unsaved.push_back(entry);
  std::vector<T_Qor_ConfigurationStoreChange> changes(unsaved.size(),
                                                      T_Qor_ConfigurationStoreChange{});
  T_Qor_Status status = e_Qor_Status_Success;
  for (size_t i = 0; i < unsaved.size() && Qor_IsSuccess(status); ++i) {
    status = NewString(unsaved[i]->name, &changes[i].hKey);
    if (Qor_IsSuccess(status)) status = NewString(unsaved[i]->rights, &changes[i].hRights);
    if (Qor_IsSuccess(status)) status = NewString(unsaved[i]->value, &changes[i].hValue);
    changes[i].bSecret = unsaved[i]->secret;
  }
  if (Qor_IsSuccess(status) && !changes.empty())
    status = Qor_ConfigurationStoreSetEntries(hStore, static_cast<T_Qor_UInt32>(changes.size()),
                                              changes.data());
  for (T_Qor_ConfigurationStoreChange& change : changes) {
    Qor_StringDestroy(&change.hKey);
    Qor_StringDestroy(&change.hRights);
    Qor_StringDestroy(&change.hValue);
  }
  if (Qor_IsFailure(status)) return status;
  for (ParamEntry* entry : unsaved) entry->saved = 1;
  return e_Qor_Status_Success;
}

// While a profile other than the live file is selected, it follows every
// change. The store accepts only a plain ".ini" base name in its directory.
T_Qor_Status ExportProfile(T_Qor_ConfigurationStore hStore) {
  std::string rights, profile;
  const T_Qor_Status status =
      StoredEntry(hStore, "e_Qor_Configuration_ProfileName", &rights, &profile);
  if (status == e_Qor_Status_NotFound || profile.empty() || EqualsNoCase(profile, kLiveFileName)) {
    return e_Qor_Status_Success;
  }
  if (Qor_IsFailure(status)) return status;
  T_Qor_HString hName = nullptr;
  T_Qor_Status exported = NewString(profile, &hName);
  if (Qor_IsSuccess(exported)) exported = Qor_ConfigurationStoreExport(hStore, hName);
  Qor_StringDestroy(&hName);
  return exported;
}

T_Qor_Status WriteControlWord(T_Qor_ConfigurationProvider hProvider,
                              T_Qor_ConfigurationStore hStore, T_Qor_UInt32 eAlias,
                              T_Qor_HString hValue) {
  ParamEntry* word = hProvider->table[e_Qor_Configuration_VCC_ControlWord];
  T_Qor_HString hWord = nullptr;
  T_Qor_Status status = NewString(word->value, &hWord);
  if (Qor_IsSuccess(status)) status = Qor_ConfigurationControlWordWrite(hWord, eAlias, hValue);
  if (Qor_IsSuccess(status)) {
    const ParamEntry before = *word;
    word->value = TextOf(hWord);
    word->hasValue = true;
    word->valid = 1;
    word->saved = 0;
    status = SaveChanges(hProvider, hStore);
    if (Qor_IsFailure(status)) *word = before;  // a value that was not saved is not live
    if (Qor_IsSuccess(status)) status = ExportProfile(hStore);
  }
  Qor_StringDestroy(&hWord);
  return status;
}

// The identity list written as identities separated by ",": each must be a
// SIP or TEL URI and none may repeat. *pForm receives the identity form.
T_Qor_Status PrepareIdentityList(const std::string& value, std::string* pForm,
                                 std::vector<Identity>* pList) {
  std::vector<std::string_view> identities = Split(value, ',');
  for (std::string_view identity : identities) {
    T_Qor_HString hIdentity = nullptr;
    T_Qor_Status status = NewString(identity, &hIdentity);
    T_Qor_Int32 found = 0;
    if (Qor_IsSuccess(status)) status = Qor_ConfigurationValidateUri(hIdentity, nullptr, &found, 0);
    Qor_StringDestroy(&hIdentity);
    if (Qor_IsFailure(status)) return status;
  }
  *pForm = IdentityForm(identities);
  return BuildIdentityList(*pForm, pList);
}

// Every element of a ","-list validated on its own; the validated texts
// (enumerations in upper case) make the value that is stored.
T_Qor_Status ValidateValue(T_Qor_UInt32 eParam, std::string* pValue) {
  std::string validated;
  const std::vector<std::string_view> elements = Split(*pValue, ',');
  for (size_t i = 0; i < elements.size(); ++i) {
    std::string text(elements[i]);
    const T_Qor_Status status = ValidateText(eParam, &text, nullptr, nullptr);
    if (Qor_IsFailure(status)) return status;
    validated += (i == 0 ? "" : ",") + text;
  }
  *pValue = validated;
  return e_Qor_Status_Success;
}

// The entry's text after the write, for the default profile or one identity.
// A plain value that gets its first identity pair becomes an identity form
// with the plain value as its default, so both stay readable.
std::string StoredText(const ParamEntry& entry, const Identity* identity,
                       const std::string& value) {
  if (identity == nullptr) {
    return entry.value.find("D|") != std::string::npos ? "D|" + value : value;
  }
  std::string_view pair;
  if (FindPair(entry.value, identity->index, &pair))
    return ReplacePair(entry.value, identity->index, value);
  const std::string form =
      entry.value.find('|') == std::string::npos ? "D|" + entry.value : entry.value;
  return form + "|" + std::to_string(identity->index) + "|" + value;
}

// A write that would leave the text exactly as it is stores, saves and
// notifies nothing. Letter case counts: a display name or a user part
// changed only in case is a change the user asked for. (Enumerations are
// raised to upper case by their validator before this comparison.)
bool Unchanged(const ParamEntry& entry, const Identity* identity, const std::string& value,
               bool wholeText) {
  if (identity == nullptr) {
    return entry.hasValue && (wholeText ? value : StoredText(entry, nullptr, value)) == entry.value;
  }
  std::string_view pair;
  return FindPair(entry.value, identity->index, &pair) && pair == value;
}

struct WriteRequest {
  T_Qor_UInt16 function;
  T_Qor_ConfigurationProvider hProvider;
  T_Qor_ConfigurationStore hStore;
  T_Qor_UInt32 eParam;
  const Identity* identity;  // null for the profile "default"
  std::string value;
};

// Steps after the identity is known: validation, store, notify, save.
T_Qor_Status WriteParam(WriteRequest& request) {
  ParamEntry& entry = *request.hProvider->table[request.eParam];
  Qor_TraceMessageAscii(e_Qor_Level_Info, kModule, __LINE__, request.function, msgWriteName,
                        entry.name.c_str());
  T_Qor_HString hTraced = nullptr;
  if (Qor_IsSuccess(NewString(request.value, &hTraced))) {
    Qor_ConfigurationTraceValue(e_Qor_Level_Info, __LINE__, request.function, msgWriteValue,
                                request.eParam, hTraced);
  }
  Qor_StringDestroy(&hTraced);
  std::vector<Identity> identities;
  const bool isIdentityList = request.eParam == e_Qor_Configuration_AutoLoginPuidList;
  if (isIdentityList) {
    const T_Qor_Status status = PrepareIdentityList(request.value, &request.value, &identities);
    if (Qor_IsFailure(status)) return status;
  } else if (request.value.empty()) {
    if (!entry.optional) {
      Qor_TraceMessage(e_Qor_Level_Info, kModule, __LINE__, request.function, msgEmptyRefused);
      return e_Qor_Status_InvalidParameter;
    }
  }
  if (!isIdentityList && !request.value.empty()) {
    const T_Qor_Status status = ValidateValue(request.eParam, &request.value);
    if (Qor_IsFailure(status)) return status;
  }
  // A held value is no saved one: written as usual, it is saved.
  const bool wasHeld = ForgetHeldValue(request.eParam);
  if (!wasHeld && Unchanged(entry, request.identity, request.value, isIdentityList))
    return e_Qor_Status_Success;
  const ParamEntry before = entry;
  entry.value = isIdentityList ? request.value : StoredText(entry, request.identity, request.value);
  entry.hasValue = true;
  entry.valid = 1;
  entry.saved = 0;
  // A parameter that no file line and no default has given a rights letter
  // is written with "W": without a letter the next start-up would not take
  // the saved value back.
  if (entry.rights.empty()) entry.rights = "W";
  // Saved before it is live: a value that cannot be saved is not taken.
  T_Qor_Status status = SaveChanges(request.hProvider, request.hStore);
  if (Qor_IsFailure(status)) {
    entry = before;
    return status;
  }
  if (isIdentityList) request.hProvider->identities = std::move(identities);
  const T_Qor_Status posted = PostChange(request.hProvider, request.eParam);
  if (Qor_IsFailure(posted)) QOR_FAIL(kModule, request.function, posted);
  return request.eParam != e_Qor_Configuration_ProfileName ? ExportProfile(request.hStore) : status;
}

T_Qor_Status Write(Writer writer, T_Qor_UInt16 function, T_Qor_ConfigurationProvider hProvider,
                   T_Qor_HString hPuid, T_Qor_UInt32 eParam, T_Qor_HString hValue) {
  if (!IsStartedProvider(hProvider)) return QOR_FAIL(kModule, function, e_Qor_Status_InvalidHandle);
  if (hValue == nullptr || hPuid == nullptr || hProvider->listeners == nullptr ||
      hProvider->mutex == nullptr) {
    return QOR_FAIL(kModule, function, e_Qor_Status_NullPointer);
  }
  WriteRequest request{function, hProvider, nullptr, eParam, nullptr, TextOf(hValue)};
  if (request.value.find('|') != std::string::npos || request.value.substr(0, 1) == ",") {
    return QOR_FAIL(kModule, function, e_Qor_Status_InvalidParameter);
  }
  const std::string puid = TextOf(hPuid);
  const bool isDefault = EqualsNoCase(puid, kQorConfigurationDefaultProfile);
  if (!isDefault && !IsPerIdentity(eParam))
    return QOR_FAIL(kModule, function, e_Qor_Status_NotFound);
  T_Qor_Status status = e_Qor_Status_Success;
  {
    ProviderLock lock(hProvider->mutex, function, 18);
    status = lock.Status();
    if (Qor_IsSuccess(status) && hProvider->state != kStateReady)
      status = e_Qor_Status_IllegalState;
    if (Qor_IsSuccess(status)) status = ContainerStore(&request.hStore);
    if (Qor_IsSuccess(status) && !isDefault) {
      // A value for an identity the provider does not know could never be
      // read back, so it is refused instead of stored.
      request.identity = FindIdentityExact(hProvider, puid);
      if (request.identity == nullptr) status = e_Qor_Status_NotFound;
    }
    const T_Qor_ConfigurationAlias* alias = Qor_ConfigurationFindAlias(eParam);
    const bool controlWord =
        alias != nullptr && alias->ePart == e_Qor_ConfigurationAliasPart_ControlWord;
    if (Qor_IsSuccess(status) && controlWord && writer == Writer::Service) {
      status = WriteControlWord(hProvider, request.hStore, eParam, hValue);
    } else if (Qor_IsSuccess(status) && eParam >= kQorConfigurationParamCount) {
      status = e_Qor_Status_OutOfBounds;
    } else if (Qor_IsSuccess(status)) {
      status = WriteParam(request);
    }
  }
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, function, status) : status;
}

}  // namespace

T_Qor_Status Qor_ConfigurationSetParam(T_Qor_ConfigurationProvider hConfigPvdr, T_Qor_HString hPuid,
                                       T_Qor_UInt32 eParam, T_Qor_HString hValue) {
  return Write(Writer::Service, fnSetParam, hConfigPvdr, hPuid, eParam, hValue);
}

T_Qor_Status Qor_ConfigurationUpdateParam(T_Qor_ConfigurationProvider hConfigPvdr,
                                          T_Qor_HString hPuid, T_Qor_UInt32 eParam,
                                          T_Qor_HString hValue) {
  return Write(Writer::Session, fnUpdateParam, hConfigPvdr, hPuid, eParam, hValue);
}
