// Reads of configuration values: the service API's read and the core's own
// read, for the profile "default" or one public identity, whole values or
// the part that an alias names.
#include "qor_config_provider_private.h"
#include "qor_string.h"

using namespace qor_config;

namespace {

// Serves the service API and the core through one function, Read, with Reader marking where their
// rules differ. Read checks the arguments, turns an alias into a parameter and a part of its
// value, and refuses profiles the parameter does not support. ReadLocked then picks the text under
// the mutex, cuts out the part and makes the output string. Control-word fields asked for by the
// service leave this path early for ReadControlWord. A success can come with a null output, when
// the feature part asked for is absent.
enum class Reader { Service, Core };
enum class Part { Whole, BeforeSemicolon, AfterSemicolon };

struct ReadRequest {
  T_Qor_UInt32 eParam;  // the parameter after alias resolution
  Part part;
};

// Goes by the validator alone, so giving a service parameter another validator would also stop the
// reads from cutting its value at the semicolon.
bool IsServiceParam(T_Qor_UInt32 eParam) {
  const T_Qor_ConfigurationDescriptor* row = Qor_ConfigurationFindDescriptor(eParam);
  return row != nullptr && row->validator == &Qor_ConfigurationValidateService;
}

// A number without a descriptor counts as not per identity, which limits it to the default
// profile.
bool IsPerIdentity(T_Qor_UInt32 eParam) {
  const T_Qor_ConfigurationDescriptor* row = Qor_ConfigurationFindDescriptor(eParam);
  return row != nullptr && (row->uiMarks & e_Qor_ConfigurationMark_PerIdentity) != 0;
}

bool IsControlWordAlias(T_Qor_UInt32 eParam) {
  const T_Qor_ConfigurationAlias* alias = Qor_ConfigurationFindAlias(eParam);
  return alias != nullptr && alias->ePart == e_Qor_ConfigurationAliasPart_ControlWord;
}

// Service parameters answer their flag, feature aliases the text after the
// flag; the core's read also splits the outbound proxy into mode and host.
T_Qor_Status Resolve(Reader reader, T_Qor_UInt32 eParam, ReadRequest* pRequest) {
  // Numbers below the count are parameters and index the table directly; anything else has to be a
  // known alias.
  if (eParam < kQorConfigurationParamCount) {
    const bool proxyHost =
        reader == Reader::Core && eParam == e_Qor_Configuration_OutboundProxyName;
    *pRequest = {eParam, IsServiceParam(eParam) ? Part::BeforeSemicolon
                         : proxyHost            ? Part::AfterSemicolon
                                                : Part::Whole};
    return e_Qor_Status_Success;
  }
  const T_Qor_ConfigurationAlias* alias = Qor_ConfigurationFindAlias(eParam);
  // The service's control-word reads were already handled in Read, so here this refuses those of
  // the core.
  if (alias == nullptr || alias->ePart == e_Qor_ConfigurationAliasPart_ControlWord) {
    return e_Qor_Status_OutOfBounds;
  }
  if (alias->ePart == e_Qor_ConfigurationAliasPart_Mode && reader != Reader::Core) {
    return e_Qor_Status_OutOfBounds;
  }
  *pRequest = {alias->eParam, alias->ePart == e_Qor_ConfigurationAliasPart_Mode
                                  ? Part::BeforeSemicolon
                                  : Part::AfterSemicolon};
  return e_Qor_Status_Success;
}

// The part of a value; *pbAbsent when a feature part is asked for and the
// value ends at its first ";".
T_Qor_Status PartOf(std::string_view value, Part part, std::string_view* pText, bool* pbAbsent) {
  *pbAbsent = false;
  // Only the first semicolon splits: "1;a;b" gives "1" before it and "a;b" after it.
  const size_t semicolon = value.find(';');
  if (part == Part::Whole || semicolon == std::string_view::npos) {
    // Without a semicolon the whole value answers either part, so "1" gives "1" for both. An empty
    // value has no flag to answer, which is an error only for the part before.
    if (part == Part::BeforeSemicolon && value.empty()) return e_Qor_Status_OutOfBounds;
    *pText = value;
    return e_Qor_Status_Success;
  }
  if (part == Part::BeforeSemicolon) {
    *pText = value.substr(0, semicolon);
  } else if (semicolon + 1 == value.size()) {
    *pbAbsent = true;
  } else {
    *pText = value.substr(semicolon + 1);
  }
  return e_Qor_Status_Success;
}

// The result points into the provider's identity list, so it may be used only while the mutex is
// held.
const Identity* FindIdentityNoCase(T_Qor_ConfigurationProvider hProvider, std::string_view puid) {
  for (const Identity& identity : hProvider->identities) {
    if (EqualsNoCase(identity.uri, puid)) return &identity;
  }
  return nullptr;
}

std::string JoinedIdentities(T_Qor_ConfigurationProvider hProvider) {
  std::string joined;
  for (const Identity& identity : hProvider->identities) {
    if (!joined.empty()) joined += ",";
    joined += identity.uri;
  }
  return joined;
}

// The text of one entry for the profile: the whole value, the default part
// of an identity form, or the identity's own pair.
T_Qor_Status ProfileText(Reader reader, const ParamEntry& entry, const Identity* identity,
                         std::string_view* pText) {
  // An entry that is not valid gives NotFound when it has a rights letter and NullPointer when it
  // has none.
  if (!entry.valid) return entry.rights.empty() ? e_Qor_Status_NullPointer : e_Qor_Status_NotFound;
  if (!entry.hasValue) return e_Qor_Status_NullPointer;
  if (identity == nullptr) {
    *pText = DefaultPart(entry.value);
    return e_Qor_Status_Success;
  }
  // With rights "H" the service gets nothing for a listed identity, not even the default part; the
  // core's read has no such test.
  if (reader == Reader::Service && entry.rights == "H") return e_Qor_Status_AccessRightViolation;
  // With "D|first|1|second|2|third", index 1 gives "second", while index 4 has no pair and falls
  // back to "first".
  if (!FindPair(entry.value, identity->index, pText)) *pText = DefaultPart(entry.value);
  return e_Qor_Status_Success;
}

T_Qor_Status ReadLocked(T_Qor_ConfigurationProvider hProvider, Reader reader, T_Qor_UInt16 function,
                        const std::string& puid, const ReadRequest& request,
                        T_Qor_HString* phValue) {
  const bool isDefault = EqualsNoCase(puid, kQorConfigurationDefaultProfile);
  // Relies on FillTable having put an entry at this index; the slot is not tested for null.
  const ParamEntry& entry = *hProvider->table[request.eParam];
  Qor_TraceMessageAscii(kLevelSteps, kModule, __LINE__, function, msgReadName, entry.name.c_str());
  std::string_view text;
  // Declared out here because text may be a view into it and must stay valid until NewString has
  // run.
  std::string joined;
  // The list is answered from the identities in memory for every profile but "CreateVector", which
  // gets the stored text unchanged. That name is compared with regard to case, unlike the default
  // profile.
  if (request.eParam == e_Qor_Configuration_AutoLoginPuidList && puid != kCreateVectorProfile) {
    joined = JoinedIdentities(hProvider);
    text = joined;
  } else if (request.eParam == e_Qor_Configuration_AutoLoginPuidList) {
    if (!entry.valid || !entry.hasValue)
      return entry.rights.empty() ? e_Qor_Status_NullPointer : e_Qor_Status_NotFound;
    text = entry.value;
  } else {
    // An identity that is not in the list yields null too, and so reads the default part just as
    // the default profile does.
    const Identity* identity = isDefault ? nullptr : FindIdentityNoCase(hProvider, puid);
    const T_Qor_Status status = ProfileText(reader, entry, identity, &text);
    if (Qor_IsFailure(status)) return status;
  }
  bool absent = false;
  const T_Qor_Status status = PartOf(text, request.part, &text, &absent);
  // An absent part returns a success and leaves the output null, so callers have to test the
  // handle as well as the status.
  if (Qor_IsFailure(status) || absent) return status;
  const bool stunNone = (request.eParam == e_Qor_Configuration_ImsStunServer ||
                         request.eParam == e_Qor_Configuration_ImsAltStunServer) &&
                        EqualsNoCase(text, "NONE");
  // For the core a STUN server of "NONE" in any case becomes an empty text; the service sees the
  // word as stored.
  if (reader == Reader::Core && stunNone) text = std::string_view();
  return NewString(text, phValue);
}

// A service read of a VCC control-word field. The mutex is taken even
// here: the word's text may be rewritten by a writer at the same time.
T_Qor_Status ReadControlWord(T_Qor_ConfigurationProvider hProvider, T_Qor_UInt32 eAlias,
                             T_Qor_HString* phValue) {
  ProviderLock lock(hProvider->mutex, fnGetParam, 18);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  T_Qor_HString hWord = nullptr;
  T_Qor_Status status =
      NewString(hProvider->table[e_Qor_Configuration_VCC_ControlWord]->value, &hWord);
  // The field reader is handed an existing string to write into, so an empty one is created first.
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(phValue);
  T_Qor_Bool produced = 0;
  if (Qor_IsSuccess(status))
    status = Qor_ConfigurationControlWordRead(hWord, eAlias, *phValue, &produced);
  // The output is also destroyed when the read succeeded but produced no text. Read has nulled the
  // handle beforehand, so an early failure does not destroy a string the caller still held there.
  if (Qor_IsFailure(status) || !produced) Qor_StringDestroy(phValue);
  Qor_StringDestroy(&hWord);
  return status;
}

T_Qor_Status Read(Reader reader, T_Qor_UInt16 function, T_Qor_ConfigurationProvider hProvider,
                  T_Qor_HString hPuid, T_Qor_UInt32 eParam, T_Qor_HString* phValue) {
  if (phValue == nullptr || hPuid == nullptr)
    return QOR_FAIL(kModule, function, e_Qor_Status_NullPointer);
  if (!IsStartedProvider(hProvider)) return QOR_FAIL(kModule, function, e_Qor_Status_InvalidHandle);
  if (hProvider->mutex == nullptr) return QOR_FAIL(kModule, function, e_Qor_Status_NullPointer);
  // An old handle is only traced and overwritten, not destroyed; releasing that string remains the
  // caller's business.
  if (reader == Reader::Service && *phValue != nullptr) {
    Qor_TraceMessage(e_Qor_Level_Info, kModule, __LINE__, function, msgOutputOverwritten);
  }
  *phValue = nullptr;
  if (reader == Reader::Service && IsControlWordAlias(eParam)) {
    const T_Qor_Status status = ReadControlWord(hProvider, eParam, phValue);
    return Qor_IsFailure(status) ? QOR_FAIL(kModule, function, status) : status;
  }
  ReadRequest request{};
  T_Qor_Status status = Resolve(reader, eParam, &request);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, function, status);
  const std::string puid = TextOf(hPuid);
  // The core may ask for the identity list under any profile name, since ReadLocked tells
  // "CreateVector" from the others. Without this exception a name other than the default would
  // need the per-identity mark.
  const bool anyProfile =
      reader == Reader::Core && request.eParam == e_Qor_Configuration_AutoLoginPuidList;
  if (!EqualsNoCase(puid, kQorConfigurationDefaultProfile) && !IsPerIdentity(request.eParam) &&
      !anyProfile) {
    return QOR_FAIL(kModule, function, e_Qor_Status_NotFound);
  }
  {
    // The scope ends before the error record and the value trace below, so neither is made with
    // the mutex held.
    ProviderLock lock(hProvider->mutex, function, 18);
    status = lock.Status();
    if (Qor_IsSuccess(status))
      status = ReadLocked(hProvider, reader, function, puid, request, phValue);
  }
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(phValue);
    return QOR_FAIL(kModule, function, status);
  }
  // The trace uses the resolved parameter number, so a value read through an alias appears under
  // its parameter.
  if (reader == Reader::Core && *phValue != nullptr) {
    Qor_ConfigurationTraceValue(kLevelSteps, __LINE__, function, msgReadValue, request.eParam,
                                *phValue);
  }
  return status;
}

}  // namespace

// For the service: control-word aliases are answered, mode aliases are out of bounds.
T_Qor_Status Qor_ConfigurationGetParam(T_Qor_ConfigurationProvider hConfigPvdr, T_Qor_HString hPuid,
                                       T_Qor_UInt32 eParam, T_Qor_HString* phValue) {
  return Read(Reader::Service, fnGetParam, hConfigPvdr, hPuid, eParam, phValue);
}

// For the core: mode aliases are answered, control-word aliases are out of bounds, and the
// outbound proxy name gives only the text after its semicolon.
T_Qor_Status Qor_ConfigurationReadParam(T_Qor_ConfigurationProvider hConfigPvdr,
                                        T_Qor_HString hPuid, T_Qor_UInt32 eParam,
                                        T_Qor_HString* phValue) {
  return Read(Reader::Core, fnReadParam, hConfigPvdr, hPuid, eParam, phValue);
}
