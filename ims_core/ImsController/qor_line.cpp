// Line 0 built from the profile "default": credentials, ports, STUN
// servers, the identity list and the feature-tag text that the line's
// registrations advertise.
#include <initializer_list>

#include "qor_memory.h"
#include "qor_service_manager_private.h"

namespace {

using L = T_Qor_LineRecord;

// Text parameters copied into line fields.
struct TextRow {
  T_Qor_UInt32 eParam;
  // A pointer to the member, so one loop can fill the fields of whichever line it is given.
  T_Qor_HString L::*field;
};
// The configured home domain goes to hDomain. hHomeDomainName is a separate field that this table
// does not fill. A further text parameter needs only a row here, but its field must also be in the
// list of Qor_ServiceManagerFreeLine.
constexpr TextRow kTexts[] = {
    {e_Qor_Configuration_HomeDomainName, &L::hDomain},
    {e_Qor_Configuration_PrivateId, &L::hPrivateId},
    {e_Qor_Configuration_SipUserPassword, &L::hPassword},
    {e_Qor_Configuration_ImsStunServer, &L::hStunServer},
    {e_Qor_Configuration_ImsAltStunServer, &L::hAltStunServer},
};

// Port parameters, unsigned numbers kept in 16 bits.
struct PortRow {
  T_Qor_UInt32 eParam;
  T_Qor_UInt16 L::*field;
};
constexpr PortRow kPorts[] = {
    {e_Qor_Configuration_OutboundProxyPort, &L::proxyPort},
    {e_Qor_Configuration_SipPort, &L::sipPort},
    {e_Qor_Configuration_ImsStunPort, &L::stunPort},
    {e_Qor_Configuration_ImsAltStunPort, &L::altStunPort},
};

// An IARI as the tag writes it: the escaped URN prefix, then the name that
// the service's feature text carries.
constexpr size_t kIariPrefixLength = sizeof("urn%3Aurn-7%3A") - 1;
// Skipping the first kIariPrefixLength characters, 14 of them, leaves
// "3gpp-application.ims.iari.rcse.im". That part is looked for in the feature text, while the
// whole constant is what goes into the tag.
constexpr const char* kChatIari = "urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.im";
constexpr const char* kImageShareIari = "urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is";
constexpr const char* kFileTransferIari = "urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft";

// A null text, a failed search and a text without the sought part all give false, so callers need
// no checks of their own.
bool Contains(T_Qor_HString hText, const char* pSought) {
  T_Qor_UInt32 at = kQorStringNotFound;
  return hText != nullptr && Qor_IsSuccess(Qor_StringFindAscii(hText, pSought, 0, &at)) &&
         at != kQorStringNotFound;
}

bool Equals(T_Qor_HString hText, const char* pText) {
  // Starts as different, so the texts count as equal only when the comparison has really written
  // 0.
  T_Qor_Int8 cmp = 1;
  return hText != nullptr && Qor_IsSuccess(Qor_StringCompareAscii(hText, pText, &cmp)) && cmp == 0;
}

// Assigns a configured value to a text field; an unset value empties it,
// so that a line read again holds exactly what is saved now.
void ReadText(T_Qor_ServiceManager hThis, T_Qor_UInt32 eParam, T_Qor_HString* phField) {
  T_Qor_HString hValue = nullptr;
  // The new value is read before the old one is destroyed, so a failed read leaves the field as it
  // was. On success the field takes over the new string.
  if (Qor_IsFailure(Qor_ServiceManagerReadDefault(hThis, eParam, &hValue))) return;
  Qor_StringDestroy(phField);
  *phField = hValue;
}

void ReadPort(T_Qor_ServiceManager hThis, T_Qor_UInt32 eParam, T_Qor_UInt16* pField) {
  T_Qor_HString hValue = nullptr;
  T_Qor_UInt32 value = 0;
  // A value that is unset, unreadable or not a number leaves the port as it was. The null check is
  // needed because an unset parameter also reads as success.
  if (Qor_IsSuccess(Qor_ServiceManagerReadDefault(hThis, eParam, &hValue)) && hValue != nullptr &&
      Qor_IsSuccess(Qor_StringConvertStringToUnsigned(hValue, &value)))
    *pField = static_cast<T_Qor_UInt16>(value);
  Qor_StringDestroy(&hValue);
}

// Appends the feature text of a service alias when the setting is YES.
void AppendPlainFeature(T_Qor_ServiceManager hThis, T_Qor_Int32 setting, T_Qor_UInt32 eAlias,
                        T_Qor_HString hTags) {
  if (setting != e_Qor_ServiceSetting_Yes) return;
  T_Qor_HString hFeature = nullptr;
  // The feature text is appended as it stands, with no separator, so it has to bring its own
  // closing semicolon.
  if (Qor_IsSuccess(Qor_ServiceManagerReadDefault(hThis, eAlias, &hFeature)) && hFeature != nullptr)
    Qor_StringAppendString(hTags, hFeature);
  Qor_StringDestroy(&hFeature);
}

// One more IARI in the open list: the comma goes first, whether or not the
// service's feature text names the IARI.
void AppendIari(T_Qor_ServiceManager hThis, T_Qor_Int32 setting, T_Qor_UInt32 eAlias,
                const char* pIari, T_Qor_HString hTags) {
  T_Qor_HString hFeature = nullptr;
  if (setting == e_Qor_ServiceSetting_Yes &&
      Qor_IsSuccess(Qor_ServiceManagerReadDefault(hThis, eAlias, &hFeature)) &&
      hFeature != nullptr) {
    Qor_StringAppendAscii(hTags, ",");
    // The search leaves out the escaped prefix, because the feature text carries only the bare
    // name. What is appended is the full escaped form.
    if (Contains(hFeature, pIari + kIariPrefixLength)) Qor_StringAppendAscii(hTags, pIari);
  }
  Qor_StringDestroy(&hFeature);
}

// Rebuilds the line's feature tags from the switches held in the manager, so those must be read
// first. The plain VoIP features come first, then the chat tag, then one quoted IARI list. With
// chat, image share and file transfer all YES and named in their feature texts, the list reads
// +g.3gpp.iari-ref="chat,image share,file transfer"; with each name standing for its escaped IARI.
T_Qor_Status BuildFeatureTags(T_Qor_ServiceManager hThis, T_Qor_Line hLine) {
  Qor_StringDestroy(&hLine->hFeatureTags);
  T_Qor_Status status = Qor_StringCreateNullString(&hLine->hFeatureTags);
  if (Qor_IsFailure(status)) return status;
  // A second handle to the line's own string, so each append below changes the field directly and
  // nothing is assigned back at the end.
  T_Qor_HString hTags = hLine->hFeatureTags;
  AppendPlainFeature(hThis, hThis->ietfVoip, e_Qor_Configuration_IetfVoipFeatures, hTags);
  AppendPlainFeature(hThis, hThis->imsVoip, e_Qor_Configuration_ImsVoipFeatures, hTags);
  T_Qor_HString hChat = nullptr;
  bool iariOpen = false;
  if (hThis->chat == e_Qor_ServiceSetting_Yes &&
      Qor_IsSuccess(
          Qor_ServiceManagerReadDefault(hThis, e_Qor_Configuration_ChatFeatures, &hChat)) &&
      hChat != nullptr) {
    if (Contains(hChat, "+g.oma.sip-im")) Qor_StringAppendAscii(hTags, "+g.oma.sip-im;");
    if (Contains(hChat, kChatIari + kIariPrefixLength)) {
      // Opens the quote that the last append of this method closes. Chat alone can open the list,
      // and iariOpen records that it did.
      Qor_StringAppendAscii(hTags, "+g.3gpp.iari-ref=\"");
      Qor_StringAppendAscii(hTags, kChatIari);
      iariOpen = true;
    }
  }
  Qor_StringDestroy(&hChat);
  // With no list open there is nothing to extend or close. Image share and file transfer then add
  // no tag, even when their switches are YES.
  if (!iariOpen) return e_Qor_Status_Success;
  AppendIari(hThis, hThis->imageShare, e_Qor_Configuration_ImageShareFeatures, kImageShareIari,
             hTags);
  AppendIari(hThis, hThis->fileTransfer, e_Qor_Configuration_FileTransferFeatures,
             kFileTransferIari, hTags);
  return Qor_StringAppendAscii(hTags, "\";");
}

// Reads the configured registration time and gives back absent when it is unset or not a number.
// Callers choose that value themselves: -1 for the listed identities, 0 for the default identity.
T_Qor_Int32 ReadExpiry(T_Qor_ServiceManager hThis, T_Qor_Int32 absent) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Int32 expiry = absent;
  if (Qor_IsSuccess(
          Qor_ServiceManagerReadDefault(hThis, e_Qor_Configuration_RegTimerValue, &hValue)) &&
      hValue != nullptr && Qor_IsFailure(Qor_StringConvertStringToInteger(hValue, &expiry)))
    expiry = absent;
  Qor_StringDestroy(&hValue);
  return expiry;
}

// Makes an entry with its own copy of the text, since the caller reuses hPiece for the next
// identity. The vector owns the entry once it has been added; until then a failure frees it here.
T_Qor_Status CreatePuidEntry(T_Qor_HString hPiece, T_Qor_Int32 expiry, T_Qor_Vector hPuids) {
  T_Qor_PuidEntry* pEntry = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_PuidEntry), &pEntry);
  if (Qor_IsFailure(status)) return status;
  pEntry->expiry = expiry;
  pEntry->state = e_Qor_LineStatus_NotRegistered;
  status = Qor_StringCreateCopy(hPiece, &pEntry->hPuid);
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hPuids, pEntry);
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(&pEntry->hPuid);
    Qor_Free(&pEntry);
  }
  return status;
}

// Compares as SIP URIs and not as plain text, so two spellings of one identity can count as the
// same. The search ends at the first match.
T_Qor_Status IsKnownPuid(T_Qor_HString hPiece, T_Qor_Vector hPuids, bool* pbKnown) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hPuids, &count);
  *pbKnown = false;
  for (T_Qor_UInt32 i = 0; i < count && !*pbKnown; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hPuids, i, &item);
    T_Qor_Bool equal = 0;
    T_Qor_Status status =
        Qor_ServiceManagerPuidEquals(static_cast<T_Qor_PuidEntry*>(item)->hPuid, hPiece, &equal);
    // A failed comparison is passed on and not taken as "different", which could let a duplicate
    // in.
    if (Qor_IsFailure(status)) return status;
    *pbKnown = equal == 1;
  }
  return e_Qor_Status_Success;
}

// Adds one piece of the list unless it is there already as a URI.
T_Qor_Status AddPiece(T_Qor_HString hPiece, T_Qor_Int32 expiry, T_Qor_Vector hPuids) {
  bool known = false;
  T_Qor_Status status = IsKnownPuid(hPiece, hPuids, &known);
  // A known identity returns here with a success status: duplicates are dropped quietly and the
  // first entry stays.
  if (Qor_IsFailure(status) || known) return status;
  if (Qor_ServiceManagerNeighbours().pfnSipUriValidateString == nullptr)
    return e_Qor_Status_NullPointer;
  status = Qor_ServiceManagerNeighbours().pfnSipUriValidateString(hPiece);
  // An invalid URI fails the whole list, because the loop in Qor_ServiceManagerAddPuidList stops
  // at the first bad status.
  if (Qor_IsFailure(status)) return status;
  return CreatePuidEntry(hPiece, expiry, hPuids);
}

// Makes an empty line with the parts that later steps expect to exist: the identity vector that
// the list is added to, and the default identity's string, which is later rewritten in place. On
// failure the partly built record is freed here.
T_Qor_Status CreateLineRecord(T_Qor_Line* phLine) {
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_LineRecord), phLine);
  if (Qor_IsFailure(status)) return status;
  T_Qor_Line hLine = *phLine;
  hLine->status = e_Qor_LineStatus_NotRegistered;
  status = Qor_VectorCreate(&hLine->hPuids);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(&hLine->defaultPuid.hPuid);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(&hLine->hLocalAddress);
  if (Qor_IsFailure(status)) Qor_ServiceManagerFreeLine(phLine);
  return status;
}

}  // namespace

// Reads one parameter of the default profile. Success does not mean that there is a value: an
// unset parameter gives success with a null text, so callers check both. The text belongs to the
// caller, who destroys it.
T_Qor_Status Qor_ServiceManagerReadDefault(T_Qor_ServiceManager hManager, T_Qor_UInt32 eParam,
                                           T_Qor_HString* phValue) {
  *phValue = nullptr;
  T_Qor_HString hProfile = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(kQorConfigurationDefaultProfile, &hProfile);
  if (Qor_IsSuccess(status))
    status = Qor_ConfigurationReadParam(hManager->hConfigPvdr, hProfile, eParam, phValue);
  Qor_StringDestroy(&hProfile);
  if (Qor_StatusCode(status) == e_Qor_Status_NotFound) return e_Qor_Status_Success;  // unset
  return status;
}

// A null or unknown text leaves *pSetting unchanged, so whatever the caller put there serves as
// the default.
void Qor_ServiceManagerParseSetting(T_Qor_HString hFlag, T_Qor_Int32* pSetting) {
  if (Equals(hFlag, "YES"))
    *pSetting = e_Qor_ServiceSetting_Yes;
  else if (Equals(hFlag, "NO"))
    *pSetting = e_Qor_ServiceSetting_No;
  else if (Equals(hFlag, "NONE"))
    *pSetting = e_Qor_ServiceSetting_None;
}

T_Qor_Status Qor_ServiceManagerPuidEquals(T_Qor_HString hFirst, T_Qor_HString hSecond,
                                          T_Qor_Bool* pbEqual) {
  *pbEqual = 0;
  // The SIP URI functions are reached through a table of pointers, so each use checks its entry
  // first. *pbEqual is already 0 here and a failure does not read as a match.
  if (Qor_ServiceManagerNeighbours().pfnSipUriCompareStrings == nullptr)
    return SM_FAIL(e_Qor_SmFn_FindPuid, e_Qor_Status_NullPointer);
  return Qor_ServiceManagerNeighbours().pfnSipUriCompareStrings(hFirst, hSecond, pbEqual);
}

namespace {

// Frees every identity entry of the vector and leaves it empty.
void FreePuidEntries(T_Qor_Vector hPuids) {
  T_Qor_UInt32 count = 0;
  if (hPuids != nullptr) Qor_VectorGetSize(hPuids, &count);
  // Runs from the last entry to the first, so removing one does not move those still to come. With
  // three entries the indexes are 2, 1 and 0. A null vector leaves count at 0 and the loop does
  // not run.
  while (count-- > 0) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hPuids, count, &item);
    T_Qor_PuidEntry* pEntry = static_cast<T_Qor_PuidEntry*>(item);
    Qor_StringDestroy(&pEntry->hPuid);
    Qor_Free(&pEntry);
    Qor_VectorRemoveItemAt(hPuids, count);
  }
}

}  // namespace

void Qor_ServiceManagerFreeLine(T_Qor_Line* phLine) {
  T_Qor_Line hLine = *phLine;
  if (hLine == nullptr) return;
  // The entries go before the vector, which holds only pointers to them. A null vector is accepted
  // here, for a record whose creation stopped early.
  FreePuidEntries(hLine->hPuids);
  Qor_VectorDestroy(&hLine->hPuids);
  // The texts that the line owns. A new text field in the record has to be added here, or it leaks
  // with each freed line.
  for (T_Qor_HString* ph :
       {&hLine->hDomain, &hLine->hProxyAddress, &hLine->hPrivateId, &hLine->hPassword,
        &hLine->hFeatureTags, &hLine->hStunServer, &hLine->hAltStunServer, &hLine->hHomeDomainName,
        &hLine->hMappedAddress, &hLine->defaultPuid.hPuid, &hLine->hLocalAddress})
    Qor_StringDestroy(ph);
  Qor_Free(phLine);
}

// Splits the comma list and adds each identity that is valid and not yet present. Entries already
// in the vector stay, so a caller that wants a fresh list empties it first. When a piece fails,
// those added before it remain.
T_Qor_Status Qor_ServiceManagerAddPuidList(T_Qor_HString hList, T_Qor_Int32 expiry,
                                           T_Qor_Vector hPuids) {
  if (hPuids == nullptr) return SM_FAIL(e_Qor_SmFn_PuidList, e_Qor_Status_UnknownFailure);
  T_Qor_ServiceManager hThis = Qor_ServiceManagerInstance();
  // The manager is not used below, but it must exist. A line with configured identities can
  // therefore be read only once the instance is available.
  if (hList == nullptr || hThis == nullptr)
    return SM_FAIL(e_Qor_SmFn_PuidList, e_Qor_Status_NullPointer);
  if (Equals(hList, "NONE")) return e_Qor_Status_Success;
  T_Qor_UInt32 length = 0;
  Qor_StringGetLength(hList, &length);
  if (length == 0) return e_Qor_Status_Success;  // no value: no identities
  T_Qor_HString hPiece = nullptr;
  T_Qor_Status status = Qor_StringCreateNullString(&hPiece);
  // For "sip:a@x,sip:b@x", 15 characters long, the first pass takes 7 characters from 0 and the
  // second takes 7 from 8; start is then 16 and the loop ends. Because start may equal length, a
  // list that ends in a comma still yields a last, empty piece.
  for (T_Qor_UInt32 start = 0; Qor_IsSuccess(status) && start <= length;) {
    T_Qor_UInt32 comma = kQorStringNotFound;
    Qor_StringFindChar(hList, ',', start, &comma);
    const T_Qor_UInt32 end = comma == kQorStringNotFound ? length : comma;
    // Nothing is trimmed, so a space after a comma becomes part of the identity that is checked.
    status = Qor_StringAssignSubstring(hPiece, hList, start, end - start);
    if (Qor_IsSuccess(status)) status = AddPiece(hPiece, expiry, hPuids);
    start = end + 1;
  }
  Qor_StringDestroy(&hPiece);
  return Qor_IsFailure(status) ? SM_FAIL(e_Qor_SmFn_PuidList, status) : status;
}

// Fills an existing line from the default profile, at start-up and again on a reload. Failed reads
// of single values are passed over; a failure in the identity list or the feature tags is
// returned. Identities are added to those already there, and the feature switches must be current
// before the call.
T_Qor_Status Qor_ServiceManagerReadLineConfiguration(T_Qor_ServiceManager hManager,
                                                     T_Qor_Line* phLine) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_ReadLine);
  if (Qor_IsFailure(status)) return status;
  if (phLine == nullptr || *phLine == nullptr)
    return SM_FAIL(e_Qor_SmFn_ReadLine, e_Qor_Status_NullPointer);
  T_Qor_Line hLine = *phLine;
  hManager->currentLine = 0;
  hLine->status = e_Qor_LineStatus_NotRegistered;
  hLine->bearerContext = -1;
  hLine->pending = 0;
  hLine->natType = 0;
  T_Qor_HString hValue = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerReadDefault(hManager, e_Qor_Configuration_ServerRel5Compliant,
                                                  &hValue)))
    hLine->preRel5Server = Equals(hValue, "YES") ? 0 : 1;
  // hValue serves several reads in turn. Each read sets it to null first, so the string from the
  // one before must be destroyed by then or it is lost.
  Qor_StringDestroy(&hValue);
  hLine->ietf = 0;
  hLine->lineNumber = 0;
  if (Qor_IsSuccess(
          Qor_ServiceManagerReadDefault(hManager, e_Qor_ConfigurationPreferredIPCAN, &hValue)))
    hLine->linkType = Equals(hValue, "CELLULAR") ? 0 : 1;
  Qor_StringDestroy(&hValue);
  for (const TextRow& row : kTexts) ReadText(hManager, row.eParam, &(hLine->*row.field));
  for (const PortRow& row : kPorts) ReadPort(hManager, row.eParam, &(hLine->*row.field));
  // Read once and given to every identity in the list. Here -1 marks the time as unknown.
  const T_Qor_Int32 expiry = ReadExpiry(hManager, -1);
  if (Qor_IsSuccess(Qor_ServiceManagerReadDefault(hManager, e_Qor_Configuration_AutoLoginPuidList,
                                                  &hValue)) &&
      hValue != nullptr)
    status = Qor_ServiceManagerAddPuidList(hValue, expiry, hLine->hPuids);
  Qor_StringDestroy(&hValue);
  if (Qor_IsSuccess(status)) status = BuildFeatureTags(hManager, hLine);
  return Qor_IsFailure(status) ? SM_FAIL(e_Qor_SmFn_ReadLine, status) : status;
}

// Takes the first identity of the list as the line's default one. The line is looked up by its
// index, so it must already be in the manager's list.
T_Qor_Status Qor_ServiceManagerSetLineDefaultPuid(T_Qor_ServiceManager hManager, T_Qor_UInt8 line) {
  T_Qor_Line hLine = nullptr;
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_DefaultPuid);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerLineAt(hManager, line, &hLine);
  if (Qor_IsFailure(status)) return status;
  T_Qor_VectorItem first = nullptr;
  // No first entry means a line without identities. That is no failure, and there is nothing to
  // take over.
  if (Qor_IsFailure(Qor_VectorGetItemAt(hLine->hPuids, 0, &first))) return e_Qor_Status_Success;
  if (Qor_ServiceManagerNeighbours().pfnSipUriRewrite == nullptr)
    return SM_FAIL(e_Qor_SmFn_DefaultPuid, e_Qor_Status_NullPointer);
  // Writes into the string that CreateLineRecord made for the default identity, which is why the
  // handle and not its address is passed.
  status = Qor_ServiceManagerNeighbours().pfnSipUriRewrite(
      static_cast<T_Qor_PuidEntry*>(first)->hPuid, hLine->defaultPuid.hPuid);
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_DefaultPuid, status);
  hLine->defaultPuid.expiry = ReadExpiry(hManager, 0);
  // The default identity keeps an expiry and a state of its own, apart from those of the list
  // entry it was taken from.
  hLine->defaultPuid.state = e_Qor_LineStatus_NotRegistered;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerReloadLine(T_Qor_ServiceManager hManager, T_Qor_UInt8 line) {
  T_Qor_Line hLine = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hManager, line, &hLine);
  if (Qor_IsFailure(status)) return status;
  // The switches are taken as the configuration holds them now, as the
  // account is: this sign-in's feature tags are built from them, and a
  // switch turned in the settings just before has its change notice still
  // to come (chat, file transfer and image share have none that reads them).
  status = Qor_ServiceManagerReadFeatureSwitches(hManager);
  if (Qor_IsFailure(status)) return status;
  // Emptied because reading the configuration only adds identities. Otherwise those of the earlier
  // account would stay, the first of them would become the default again, and repeated ones would
  // be dropped as duplicates. This comes after the switches are read, so a failure there leaves
  // the line's identities alone.
  FreePuidEntries(hLine->hPuids);
  // The proxy is chosen again from the saved settings: one cleared since
  // the last sign-in must not be used.
  Qor_StringDestroy(&hLine->hProxyAddress);
  status = Qor_ServiceManagerReadLineConfiguration(hManager, &hLine);
  // Comes last, because it takes the first entry of the list that has just been read.
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerSetLineDefaultPuid(hManager, line);
  return status;
}

T_Qor_Status Qor_ServiceManagerCreateLine(T_Qor_ServiceManager hManager) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_CreateLine);
  if (Qor_IsFailure(status)) return status;
  T_Qor_Line hLine = nullptr;
  status = CreateLineRecord(&hLine);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerReadLineConfiguration(hManager, &hLine);
  // The line is inserted only when it has been read completely, so the manager's list does not
  // hold a half-filled one. From here on the list owns it.
  if (Qor_IsSuccess(status)) status = Qor_VectorInsertItemAt(hManager->hLines, 0, hLine);
  if (Qor_IsFailure(status)) {
    // Reached only while the line is not in the list, so nothing else holds the record that is
    // freed.
    Qor_ServiceManagerFreeLine(&hLine);
    return SM_FAIL(e_Qor_SmFn_CreateLine, status);
  }
  // Has to follow the insertion, since it finds the line by index 0. If it fails, the error is
  // returned but the line stays in the list.
  status = Qor_ServiceManagerSetLineDefaultPuid(hManager, 0);
  return Qor_IsFailure(status) ? SM_FAIL(e_Qor_SmFn_CreateLine, status) : status;
}
