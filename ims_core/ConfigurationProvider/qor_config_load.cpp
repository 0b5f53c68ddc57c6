// The start-up load: stored values with their rights letters, the values a
// SIM determines, factory defaults, and the identity list.
#include <cctype>

#include "qor_config_provider_private.h"
#include "qor_config_store.h"
#include "qor_sim_provider.h"
#include "qor_string.h"

namespace qor_config {

// Runs the parameter's validator on a text that may end in "#" and a rights letter. The validator
// can rewrite the text, and the caller's string takes the new form on success alone. Callers that
// want no rights pass null for pRights, and then the validator gets a null rights handle.
T_Qor_Status ValidateText(T_Qor_UInt32 eParam, std::string* pText, std::string* pRights,
                          bool* pbRightsFound) {
  T_Qor_HString hValue = nullptr, hRights = nullptr;
  T_Qor_Status status = NewString(*pText, &hValue);
  if (Qor_IsSuccess(status) && pRights != nullptr) status = Qor_StringCreateNullString(&hRights);
  T_Qor_Int32 found = 0;
  if (Qor_IsSuccess(status)) status = Qor_ConfigurationValidate(eParam, hValue, hRights, &found);
  if (Qor_IsSuccess(status)) {
    *pText = TextOf(hValue);
    // A count of 2 from the validator means that it found a rights part beside the value;
    // otherwise pRights keeps what it had.
    if (pRights != nullptr && found == 2) *pRights = TextOf(hRights);
  }
  if (pbRightsFound != nullptr) *pbRightsFound = Qor_IsSuccess(status) && found == 2;
  // Both strings are released on every path, also when an earlier step failed and left one of them
  // null.
  Qor_StringDestroy(&hValue);
  Qor_StringDestroy(&hRights);
  return status;
}

// The outputs change on success only. A key that is not in the store comes back as NotFound, which
// callers tell apart from a real failure.
T_Qor_Status StoredEntry(T_Qor_ConfigurationStore hStore, const std::string& key,
                         std::string* pRights, std::string* pValue) {
  T_Qor_HString hKey = nullptr, hRights = nullptr, hValue = nullptr;
  T_Qor_Status status = NewString(key, &hKey);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(&hRights);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(&hValue);
  if (Qor_IsSuccess(status)) status = Qor_ConfigurationStoreGet(hStore, hKey, hRights, hValue);
  if (Qor_IsSuccess(status)) {
    *pRights = TextOf(hRights);
    *pValue = TextOf(hValue);
  }
  Qor_StringDestroy(&hKey);
  Qor_StringDestroy(&hRights);
  Qor_StringDestroy(&hValue);
  return status;
}

}  // namespace qor_config

using namespace qor_config;

namespace {

constexpr const char* kNetworkDomainSuffix = ".3gppnetwork.org";

// Carries what one load learns on its way. The authentication type is picked up while the stored
// rows go by, and DeriveFromSim reads it for later rows.
struct LoadContext {
  T_Qor_ConfigurationProvider hProvider;
  T_Qor_ConfigurationStore hStore;
  T_Qor_SimProvider hSim;
  T_Qor_UInt32 simType;
  // Stays false without a SIM or without a stored authentication type, and then no value is
  // derived from the SIM.
  bool authTypeKnown = false;
  std::string authType;
};

// A text that the SIM provider hands out as a new string.
template <typename Get>
T_Qor_Status TakeSimText(Get get, std::string* pText) {
  // The string belongs to this function once the getter has handed it out, so it is destroyed
  // after the copy, whatever the status.
  T_Qor_HString hText = nullptr;
  const T_Qor_Status status = get(&hText);
  if (Qor_IsSuccess(status)) *pText = TextOf(hText);
  Qor_StringDestroy(&hText);
  return status;
}

T_Qor_Status SimText(T_Qor_SimProvider hSim, T_Qor_Status (*get)(T_Qor_SimProvider, T_Qor_HString*),
                     std::string* pText) {
  return TakeSimText([&](T_Qor_HString* phText) { return get(hSim, phText); }, pText);
}

T_Qor_Status SimValue(T_Qor_SimProvider hSim, T_Qor_UInt32 kind, std::string* pText) {
  return TakeSimText(
      [&](T_Qor_HString* phText) { return Qor_SimProviderGetValue(hSim, kind, phText); }, pText);
}

// "ims.mnc<MNC>.mcc<MCC>.3gppnetwork.org", the home network domain that
// a USIM's IMSI determines.
T_Qor_Status ImsiDomain(T_Qor_SimProvider hSim, std::string* pDomain) {
  // MCC 001 and MNC 070 give "ims.mnc070.mcc001.3gppnetwork.org". The domain is written only when
  // both codes could be read.
  std::string mcc, mnc;
  T_Qor_Status status = SimValue(hSim, e_Qor_SimValue_Mcc, &mcc);
  if (Qor_IsSuccess(status)) status = SimValue(hSim, e_Qor_SimValue_Mnc, &mnc);
  if (Qor_IsSuccess(status)) *pDomain = "ims.mnc" + mnc + ".mcc" + mcc + kNetworkDomainSuffix;
  return status;
}

// The private identity IMSI@domain.
T_Qor_Status ImsiPrivateId(T_Qor_SimProvider hSim, std::string* pId) {
  std::string imsi, domain;
  T_Qor_Status status = SimText(hSim, &Qor_SimProviderGetImsi, &imsi);
  if (Qor_IsSuccess(status)) status = ImsiDomain(hSim, &domain);
  if (Qor_IsSuccess(status)) *pId = imsi + "@" + domain;
  return status;
}

// Turns the SIM's list of public identities into the stored identity form. The vector holds string
// handles that this function has to destroy one by one, since each is copied into a std::string
// first.
T_Qor_Status IsimIdentityForm(T_Qor_SimProvider hSim, std::string* pForm) {
  T_Qor_Vector hList = nullptr;
  T_Qor_Status status = Qor_SimProviderGetImpuList(hSim, &hList);
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hList, &count);
  std::vector<std::string> texts;
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hList, i, &item);
    T_Qor_HString hIdentity = static_cast<T_Qor_HString>(item);
    texts.push_back(TextOf(hIdentity));
    Qor_StringDestroy(&hIdentity);
  }
  // The views handed to IdentityForm below point into texts, so they are made after the last
  // push_back; a later one could move the strings and leave the views dangling.
  Qor_VectorDestroy(&hList);
  *pForm = IdentityForm(std::vector<std::string_view>(texts.begin(), texts.end())) + "|";
  return e_Qor_Status_Success;
}

T_Qor_Status IsimHomeDomain(T_Qor_SimProvider hSim, std::string* pDomain) {
  T_Qor_Status status = SimText(hSim, &Qor_SimProviderGetHomeNetwork, pDomain);
  // The prefix is added only where it is missing, so a domain that already starts with "sip:" does
  // not get it twice.
  if (Qor_IsSuccess(status) && pDomain->compare(0, 4, "sip:") != 0) pDomain->insert(0, "sip:");
  return status;
}

// Rows 64, 96 and 100 take what the SIM says when authentication is by SIM.
T_Qor_Status DeriveFromSim(const LoadContext& context, T_Qor_UInt32 eParam, std::string* pValue) {
  // The SIM decides only when a stored authentication type was seen, it is not DIGEST, and a SIM
  // is present. In other cases the stored value passes through unchanged with success.
  const bool bySim = context.authTypeKnown && context.authType != "DIGEST" &&
                     context.simType != e_Qor_SimType_None;
  if (!bySim) return e_Qor_Status_Success;
  // An ISIM used with EARLY goes the same way as a USIM: its identities are built from the IMSI
  // and not read from the ISIM's own fields.
  const bool fromIsim =
      context.simType == e_Qor_SimType_Isim && !EqualsNoCase(context.authType, "EARLY");
  std::string derived;
  T_Qor_Status status = e_Qor_Status_Success;
  switch (eParam) {
    case e_Qor_Configuration_PrivateId:
      status = fromIsim ? SimText(context.hSim, &Qor_SimProviderGetImpi, &derived)
                        : ImsiPrivateId(context.hSim, &derived);
      break;
    case e_Qor_Configuration_AutoLoginPuidList:
      status = fromIsim ? IsimIdentityForm(context.hSim, &derived)
                        : ImsiPrivateId(context.hSim, &derived);
      // Wraps the one identity as a default pair, "D|sip:<IMSI>@<domain>|". This also runs after a
      // failed read, which does no harm because derived is then dropped below.
      if (!fromIsim) derived = "D|sip:" + derived + "|";
      break;
    case e_Qor_Configuration_HomeDomainName:
      status =
          fromIsim ? IsimHomeDomain(context.hSim, &derived) : ImsiDomain(context.hSim, &derived);
      if (!fromIsim) derived.insert(0, "sip:");
      break;
    default: return e_Qor_Status_Success;
  }
  // On failure the stored value stays as it was, but the caller ends the load with this status.
  if (Qor_IsSuccess(status)) *pValue = derived;
  return status;
}

// Validates one element of a list or identity-form value with its rights
// suffix; an empty element is passed over.
T_Qor_Status ValidateElement(T_Qor_UInt32 eParam, std::string_view element,
                             const std::string& rights, bool* pbRightsFound) {
  // An empty element does not touch pbRightsFound, so a list made of nothing but empty elements
  // ends up without rights.
  if (element.empty()) {
    Qor_TraceMessage(kLevelSteps, kModule, __LINE__, fnStart, msgEmptyNotValidated);
    return e_Qor_Status_Success;
  }
  std::string text = std::string(element) + "#" + rights;
  std::string letter;
  bool found = false;
  const T_Qor_Status status = ValidateText(eParam, &text, &letter, &found);
  // The flag is set and never cleared here, so one element with a recognised rights letter is
  // enough for the whole list. The rewritten text is dropped; this call serves as a check.
  if (found) *pbRightsFound = true;
  return status;
}

T_Qor_Status ValidateList(T_Qor_UInt32 eParam, std::string_view list, const std::string& rights,
                          bool* pbRightsFound) {
  // The first refused element ends the check, and LoadStoredValues then ends the load with its
  // status.
  for (std::string_view element : Split(list, ',')) {
    const T_Qor_Status status = ValidateElement(eParam, element, rights, pbRightsFound);
    if (Qor_IsFailure(status)) return status;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status ValidateIdentityForm(T_Qor_UInt32 eParam, std::string_view form,
                                  const std::string& rights, bool* pbRightsFound) {
  // A form without a default pair is traced and still accepted. The second test is for a pair at
  // the very start, which has no bar before its D.
  if (form.find("|D|") == std::string_view::npos && form.substr(0, 2) != "D|") {
    Qor_TraceMessage(kLevelSteps, kModule, __LINE__, fnStart, msgNoDefaultPair);
  }
  const std::vector<std::string_view> tokens = Split(form, '|');
  // Markers and lists alternate between the bars, so the lists have the odd positions: in
  // "D|sip:a,sip:b|X|sip:c|" these are 1 and 3. The markers themselves are not validated.
  for (size_t i = 1; i < tokens.size(); i += 2) {
    const T_Qor_Status status = ValidateList(eParam, tokens[i], rights, pbRightsFound);
    if (Qor_IsFailure(status)) return status;
  }
  return e_Qor_Status_Success;
}

// A few factory defaults do not follow their own value rule (a service
// "NO" without its ";"); the first save writes them to the file, so the
// next start-up must take them back as they are, or it could never succeed.
bool IsFactoryDefault(T_Qor_UInt32 eParam, const std::string& value, const std::string& rights) {
  // The value must equal the default exactly, and the rights must be a single R, W or H in either
  // case; otherwise the normal validation applies.
  const T_Qor_ConfigurationDescriptor* row = Qor_ConfigurationFindDescriptor(eParam);
  const bool letter =
      rights.size() == 1 && std::string_view("RWHrwh").find(rights[0]) != std::string_view::npos;
  return letter && row != nullptr && row->pDefault != nullptr && value == row->pDefault;
}

// One stored value checked with its rights letter. A refused plain value
// leaves the parameter unset and lets the load go on; a refused element of
// a list or identity form ends the load.
T_Qor_Status LoadValue(LoadContext& context, T_Qor_UInt32 eParam, const std::string& rights,
                       const std::string& value) {
  ParamEntry* entry = context.hProvider->table[eParam];
  bool rightsFound = false;
  T_Qor_Status status = e_Qor_Status_Success;
  // The bar is looked for before the comma because an identity form can hold commas inside its
  // lists, and would be taken for a plain list the other way round.
  if (value.find('|') != std::string::npos) {
    status = ValidateIdentityForm(eParam, value, rights, &rightsFound);
  } else if (value.find(',') != std::string::npos) {
    status = ValidateList(eParam, value, rights, &rightsFound);
  } else if (value.empty()) {
    Qor_TraceMessage(kLevelSteps, kModule, __LINE__, fnStart, msgEmptyNotValidated);
  } else if (IsFactoryDefault(eParam, value, rights)) {
    rightsFound = true;
  } else {
    std::string text = value + "#" + rights;
    std::string letter;
    // The refusal is remembered in loadRefusedValue and success is returned, so the remaining rows
    // are still read. LoadStoredValues turns the flag into a ConfigurationError at its end.
    if (Qor_IsFailure(ValidateText(eParam, &text, &letter, &rightsFound))) {
      Qor_TraceMessageAscii(e_Qor_Level_Cleanup, kModule, __LINE__, fnStart, msgLoadRefused,
                            entry->name.c_str());
      context.hProvider->loadRefusedValue = true;
      return e_Qor_Status_Success;
    }
  }
  if (Qor_IsFailure(status)) return status;
  // The text is kept exactly as it was stored or derived, not in the form a validator may have
  // rewritten it to.
  entry->value = value;
  entry->hasValue = true;
  // Rights are taken over together with valid and saved. An empty value gets here with no rights
  // found: it counts as present but not yet valid, and ApplyDefaults completes it.
  if (rightsFound) {
    entry->rights = rights;
    for (char& c : entry->rights)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  entry->saved = entry->valid = rightsFound;
  return e_Qor_Status_Success;
}

// Goes through the descriptor rows in table order. The row of the authentication type has to come
// before the rows that DeriveFromSim fills, since these look at the type found so far.
T_Qor_Status LoadStoredValues(LoadContext& context) {
  T_Qor_UInt32 count = 0;
  const T_Qor_ConfigurationDescriptor* rows = Qor_ConfigurationGetDescriptors(&count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    const T_Qor_UInt32 eParam = static_cast<T_Qor_UInt32>(rows[i].id);
    std::string rights, value;
    T_Qor_Status status = StoredEntry(context.hStore, rows[i].pName, &rights, &value);
    // A row that is not stored is skipped before DeriveFromSim, so the SIM replaces values of
    // stored rows but does not supply missing ones here.
    if (status == e_Qor_Status_NotFound) {
      Qor_TraceMessage(kLevelSteps, kModule, __LINE__, fnStart, msgNotStored);
      continue;
    }
    if (Qor_IsFailure(status)) return status;
    if (eParam == e_Qor_Configuration_AuthenticationType && context.simType != e_Qor_SimType_None) {
      context.authTypeKnown = true;
      context.authType = value;
    }
    status = DeriveFromSim(context, eParam, &value);
    // A derived value takes the same check as a stored one, with the rights letter saved for that
    // row.
    if (Qor_IsSuccess(status)) status = LoadValue(context, eParam, rights, value);
    if (Qor_IsFailure(status)) return status;
  }
  // Reported after all rows were read, so the trace names each refused value and not just the
  // first. The error still keeps RunLoad from applying defaults.
  return context.hProvider->loadRefusedValue ? T_Qor_Status{e_Qor_Status_ConfigurationError}
                                             : T_Qor_Status{e_Qor_Status_Success};
}

T_Qor_Status ApplyDefaults(T_Qor_ConfigurationProvider hProvider) {
  T_Qor_UInt32 count = 0;
  const T_Qor_ConfigurationDescriptor* rows = Qor_ConfigurationGetDescriptors(&count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    ParamEntry* entry = hProvider->table[static_cast<size_t>(rows[i].id)];
    // Rows without a default and entries that loaded as valid are left alone.
    if (rows[i].pDefault == nullptr || entry->valid) continue;
    // LoadValue sets rights together with valid, so rights on an entry that is not valid mean that
    // its state does not hold together, and the load stops.
    if (!entry->rights.empty()) {
      Qor_TraceMessage(e_Qor_Level_Info, kModule, __LINE__, fnStart, msgRightsWithoutValue);
      return e_Qor_Status_UnknownFailure;
    }
    entry->rights = rows[i].pRights;
    // A value that is present but empty is not replaced: a stored empty text stays empty and just
    // receives the default rights. An empty default sets no value either, so such an entry remains
    // invalid.
    if (!entry->hasValue && rows[i].pDefault[0] != '\0') {
      entry->value = rows[i].pDefault;
      entry->hasValue = true;
    }
    entry->valid = entry->hasValue;
    // Marks the entry as differing from the file, so that a later save writes it.
    entry->saved = 0;
  }
  return e_Qor_Status_Success;
}

// With early authentication the SIM supplies the identities and no password
// is needed, so none of them has to be configured.
void RelaxEarlyAuthentication(T_Qor_ConfigurationProvider hProvider) {
  // The type is read from the table and not from the load context, so a default or a held value
  // counts as well. That is why this runs after both have been applied.
  const ParamEntry* auth = hProvider->table[e_Qor_Configuration_AuthenticationType];
  if (!auth->hasValue || !EqualsNoCase(auth->value, "EARLY")) return;
  for (T_Qor_UInt32 eParam : {e_Qor_Configuration_AutoLoginPuidList, e_Qor_Configuration_PrivateId,
                              e_Qor_Configuration_SipUserPassword}) {
    hProvider->table[eParam]->optional = 1;
    hProvider->table[eParam]->reload = 0;
  }
}

// Names one missing parameter in the trace as a hint and changes nothing; the load does not fail
// because of it. Optional entries are passed over, so the early-authentication step must have run
// before.
void TraceFirstUnset(T_Qor_ConfigurationProvider hProvider) {
  T_Qor_UInt32 count = 0;
  const T_Qor_ConfigurationDescriptor* rows = Qor_ConfigurationGetDescriptors(&count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    const ParamEntry* entry = hProvider->table[static_cast<size_t>(rows[i].id)];
    if (entry->valid || entry->optional) continue;
    Qor_TraceMessageAscii(kLevelSteps, kModule, __LINE__, fnStart, msgFirstUnset, rows[i].pName);
    return;
  }
}

// A failed build leaves no value to serve: the identities decide which
// value belongs to whom, so none can be trusted.
T_Qor_Status LoadIdentityList(T_Qor_ConfigurationProvider hProvider) {
  // Without a value the list is built from an empty text, so a missing identity list still goes
  // through the same build and its status.
  const ParamEntry* list = hProvider->table[e_Qor_Configuration_AutoLoginPuidList];
  const T_Qor_Status status =
      BuildIdentityList(list->hasValue ? list->value : std::string(), &hProvider->identities);
  if (Qor_IsSuccess(status)) return status;
  // This clears the whole table, including defaults and held values that were applied just before.
  for (ParamEntry* entry : hProvider->table) {
    entry->value.clear();
    entry->rights.clear();
    entry->hasValue = false;
    entry->valid = entry->saved = 0;
  }
  return status;
}

// The order of the steps matters. The SIM type must be known before the stored rows are read, and
// defaults fill what those rows left open. Held values come next and override both, and the
// identity list is built last from the final table. A failure up to the defaults returns before
// held values are applied.
T_Qor_Status RunLoad(LoadContext& context) {
  T_Qor_Status status = ContainerStore(&context.hStore);
  if (Qor_IsSuccess(status)) status = ContainerSim(&context.hSim);
  if (Qor_IsSuccess(status)) status = Qor_SimProviderGetSimType(context.hSim, &context.simType);
  // A live file the store could not read whole was read from its backup:
  // the last change saved may be missing, which the user must be told.
  if (Qor_IsSuccess(status) && Qor_ConfigurationStoreReadFromBackup(context.hStore)) {
    context.hProvider->loadedFromBackup = true;
    Qor_TraceMessage(e_Qor_Level_Error, kModule, __LINE__, fnStart, msgLoadedFromBackup);
  }
  if (Qor_IsSuccess(status)) status = LoadStoredValues(context);
  if (Qor_IsSuccess(status)) status = ApplyDefaults(context.hProvider);
  if (Qor_IsFailure(status)) return status;
  ApplyHeldValues(context.hProvider);
  RelaxEarlyAuthentication(context.hProvider);
  TraceFirstUnset(context.hProvider);
  return LoadIdentityList(context.hProvider);
}

}  // namespace

namespace qor_config {

T_Qor_Status LoadConfiguration(T_Qor_ConfigurationProvider hProvider) {
  // The provider stays locked for the whole load, so others who take this lock never see a
  // half-filled table. If the lock fails, the state is not changed.
  ProviderLock lock(hProvider->mutex, fnStart, 1);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  LoadContext context{hProvider, nullptr, nullptr, e_Qor_SimType_None, false, std::string()};
  const T_Qor_Status status = RunLoad(context);
  // The state becomes ready even after a failed load, so the provider can still be used, for
  // example to correct a refused value. Whether the load worked is told by the returned status
  // alone.
  hProvider->state = kStateReady;
  return status;
}

}  // namespace qor_config
