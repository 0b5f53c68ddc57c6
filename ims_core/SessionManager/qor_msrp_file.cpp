// MSRP attributes of a message medium: the constant names, the item lists of
// "file-selector" and "file-date", the "accept-wrapped-types" list, and one side
// of a description read from or written into a session's SDP.
#include "qor_msrp_file.h"

#include <string>
#include <string_view>
#include <vector>

#include "qor_memory.h"
#include "qor_session_media_private.h"

namespace {

// Turns the MSRP description of one media section into SDP attributes and back. Reading clears the
// description, fetches attributes through a table of local or remote getters, and splits
// file-selector and file-date into items by one shared key table. Writing goes the other way and
// leaves out what is not set. Both look attributes up by the handles in a global array, so the
// names must be created before a side is read or written and freed after the last use. A failed
// attribute is reported to QorSessionCleanupFailure and the remaining ones still follow. The
// description owns its strings and lists until it is freed.
const char* const kAttributeTexts[e_Qor_MsrpAttribute_Count] = {
    "accept-wrapped", "max-size",   "file-selector",    "file-date", "file-disposition",
    "icon",           "file-range", "file-transfer-id", "setup",     "0.0.0.0",
    "accept-wrapped-types"};

// Slot i holds the string of kAttributeTexts[i], so the texts must keep the order of the enum.
// Being static, the slots start null, which is how the create function sees what is still to be
// made.
T_Qor_HString g_ahNames[e_Qor_MsrpAttribute_Count];

// ---- Text helpers ------------------------------------------------------------------------

std::string Utf8(T_Qor_HString h) {
  std::string text;
  // A null handle reads as empty text, which lets optional fields be passed in unchecked.
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// SDP's white space: an attribute value holds no line ends, and a control
// byte is part of a value, not a separator.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // The view still points into the caller's bytes, so the string it was cut from must outlive it.
  return text;
}

// Replaces *ph by a new string of the bytes; the old one goes.
T_Qor_Status Store(T_Qor_HString* ph, std::string_view bytes) {
  // The new string is made before the old one is destroyed, so a failure leaves *ph as it was. An
  // item that occurs twice in a value thus replaces its first string without leaking it.
  T_Qor_HString hNew = nullptr;
  const T_Qor_Status status =
      Qor_StringCreateFromUtf8Bytes(bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()), &hNew);
  if (Qor_IsFailure(status)) return status;
  Qor_StringDestroy(ph);
  *ph = hNew;
  return e_Qor_Status_Success;
}

// Digits only, within 32 bits; anything else is refused (29).
T_Qor_Status ParseUnsigned(std::string_view text, T_Qor_UInt32* puiValue) {
  if (text.empty()) return e_Qor_Status_InvalidParameter;
  // The 64-bit sum cannot overflow, as the limit is tested after each digit: it is at most
  // 4294967295 before the next multiplication. So 4294967295 is accepted and 4294967296 refused.
  // On a refusal *puiValue is not written.
  T_Qor_UInt64 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return e_Qor_Status_InvalidParameter;
    value = value * 10 + static_cast<T_Qor_UInt64>(c - '0');
    if (value > 0xFFFFFFFFu) return e_Qor_Status_InvalidParameter;
  }
  *puiValue = static_cast<T_Qor_UInt32>(value);
  return e_Qor_Status_Success;
}

// ---- file-selector and file-date items --------------------------------------------------

struct FileItem {
  const char* key;
  T_Qor_HString T_Qor_MsrpMediaDescription::*field;  // null for "size"
};
// One table serves both file-selector and file-date, so a key is taken from whichever of the two
// it stands in. Keys are compared exactly, including case.
const FileItem kFileItems[] = {
    {"name", &T_Qor_MsrpMediaDescription::hFileName},
    {"type", &T_Qor_MsrpMediaDescription::hFileType},
    {"size", nullptr},
    {"hash", &T_Qor_MsrpMediaDescription::hFileHash},
    {"creation", &T_Qor_MsrpMediaDescription::hCreationDate},
    {"modification", &T_Qor_MsrpMediaDescription::hModificationDate},
    {"read", &T_Qor_MsrpMediaDescription::hReadDate},
};

// A file name's bytes that cannot stand in its quoted form (RFC 5547's
// filename-char leaves out NUL, CR, LF, the quote and the percent sign).
bool NeedsEscape(unsigned char c) {
  return c == '\0' || c == '\r' || c == '\n' || c == '"' || c == '%';
}

// Gives 0 to 15, or -1 for a character that is no hex digit. Both cases are read, though
// PercentEncoded writes capitals only.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentEncoded(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!NeedsEscape(byte)) {
      out += c;
      continue;
    }
    // The high half of the byte comes first: a quote, 0x22, becomes %22. The percent sign is
    // escaped too, or a name such as a%41 would be read back as aA; written as a%2541 it comes
    // back unchanged.
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

// A "%" not followed by two hex digits stays as it stands.
std::string PercentDecoded(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // Both digits must lie inside the name before they are read. In "%41" at index 0 the last
    // digit is at 2, below the size of 3, so it decodes to "A"; in "%4" the test fails and the "%"
    // is kept.
    const int high = i + 2 < name.size() && name[i] == '%' ? HexValue(name[i + 1]) : -1;
    const int low = high < 0 ? -1 : HexValue(name[i + 2]);
    if (low < 0) {
      out += name[i];
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return out;
}

T_Qor_Status StoreItem(T_Qor_MsrpMediaDescription* pSide, std::string_view key,
                       std::string_view value) {
  for (const FileItem& item : kFileItems) {
    if (key != item.key) continue;
    // The name is the one item that is percent-decoded, matching FileSelectorText, which encodes
    // only the name. It must be caught before the general store below, which would keep the
    // escapes.
    if (key == "name") return Store(&pSide->hFileName, PercentDecoded(value));
    if (item.field != nullptr) return Store(&(pSide->*item.field), value);
    T_Qor_UInt32 size = 0;
    // Reached for "size" alone, the entry without a field. A bad number such as 12x or 4294967296
    // leaves uiFileSize alone.
    const T_Qor_Status status = ParseUnsigned(value, &size);
    // A size we cannot hold is marked, so the offer is refused, not read as sizeless.
    pSide->eFileSize = Qor_IsSuccess(status) ? e_Qor_MsrpFileSize_Given : e_Qor_MsrpFileSize_Refused;
    if (Qor_IsSuccess(status)) pSide->uiFileSize = size;
    return status;
  }
  // Unknown keys count as success, so a peer that sends further items does not make the reading
  // fail.
  return e_Qor_Status_Success;  // a key of no interest
}

// key:value or key:"value"; a quoted value may hold blanks and colons, a
// bare one runs to the next blank (a sha-1 hash keeps all its colons).
T_Qor_Status ReadItems(T_Qor_MsrpMediaDescription* pSide, std::string_view text) {
  // Keeps the last failure while the loop goes on, so one bad item does not cost the ones after
  // it. A later success does not clear it.
  T_Qor_Status result = e_Qor_Status_Success;
  size_t pos = 0;
  while (pos < text.size()) {
    if (IsBlank(text[pos])) {
      ++pos;
      continue;
    }
    const size_t keyStart = pos;
    while (pos < text.size() && text[pos] != ':' && !IsBlank(text[pos])) ++pos;
    // Here pos stands on a blank or at the end, so the word is dropped and the loop goes on from
    // there. In "abc size:5" the word abc is skipped and the size is still read.
    if (pos == text.size() || text[pos] != ':') continue;  // an item without a colon
    const std::string_view key = text.substr(keyStart, pos - keyStart);
    ++pos;
    std::string_view value;
    if (pos < text.size() && text[pos] == '"') {
      // The search starts after the opening quote. With no closing quote the value runs to the end
      // of the text, and pos is set there so that the loop ends.
      const size_t close = text.find('"', pos + 1);
      const size_t end = close == std::string_view::npos ? text.size() : close;
      value = text.substr(pos + 1, end - pos - 1);
      pos = close == std::string_view::npos ? end : close + 1;
    } else {
      const size_t start = pos;
      while (pos < text.size() && !IsBlank(text[pos])) ++pos;
      // Only a blank ends a bare value, so in hash:sha-1:AA:BB the key is hash and the value
      // sha-1:AA:BB.
      value = text.substr(start, pos - start);
    }
    const T_Qor_Status status = StoreItem(pSide, key, value);
    if (Qor_IsFailure(status)) {
      QorSessionCleanupFailure(status);
      result = status;
    }
  }
  return result;
}

// Names and dates go in quotes and the rest bare, as RFC 5547 writes them;
// but a value that would not read back so (a bare one with a blank, a quoted
// one with a quote) takes the other form.
void AppendItem(std::string* pOut, const char* key, T_Qor_HString hValue, bool preferQuoted) {
  const std::string value = Utf8(hValue);
  const bool hasQuote = value.find('"') != std::string::npos;
  const bool hasBlank = value.find_first_of(" \t") != std::string::npos;
  // A quote inside the value rules out the quoted form, since ReadItems would end the value there.
  // A type "a b" is written as type:"a b" although types are normally bare. Each item ends with a
  // blank, which parts it from the next and is trimmed on reading.
  const bool quoted = !hasQuote && (preferQuoted || hasBlank);
  *pOut += key;
  *pOut += quoted ? ":\"" + value + "\" " : ":" + value + " ";
}

std::string FileSelectorText(const T_Qor_MsrpMediaDescription* pSide) {
  std::string out;
  // The name always goes quoted, its quotes and the like percent-encoded, so
  // any name a user picks reads back whole on the other side.
  if (pSide->hFileName != nullptr) out += "name:\"" + PercentEncoded(Utf8(pSide->hFileName)) + "\" ";
  if (pSide->hFileType != nullptr) AppendItem(&out, "type", pSide->hFileType, false);
  // A size of 0 is written when it is marked as given, so an empty file keeps its size item. An
  // unmarked size is written if it is above 0.
  if (pSide->eFileSize == e_Qor_MsrpFileSize_Given || pSide->uiFileSize > 0)
    out += "size:" + std::to_string(pSide->uiFileSize) + " ";
  if (pSide->hFileHash != nullptr) AppendItem(&out, "hash", pSide->hFileHash, false);
  return out;
}

std::string FileDateText(const T_Qor_MsrpMediaDescription* pSide) {
  std::string out;
  if (pSide->hCreationDate != nullptr) AppendItem(&out, "creation", pSide->hCreationDate, true);
  if (pSide->hModificationDate != nullptr)
    AppendItem(&out, "modification", pSide->hModificationDate, true);
  if (pSide->hReadDate != nullptr) AppendItem(&out, "read", pSide->hReadDate, true);
  return out;
}

bool IsName(T_Qor_HString hName, e_Qor_MsrpAttribute eAttribute) {
  // Starts unequal, so a failed comparison is never taken for a match.
  T_Qor_Int8 order = 1;
  return Qor_IsSuccess(Qor_StringCompareAscii(hName, kAttributeTexts[eAttribute], &order)) &&
         order == 0;
}

void FreeTexts(T_Qor_HString** pphTexts, T_Qor_UInt32 count) {
  // The count is used only when there is an array, so a null list needs no matching count. count
  // must be the number of slots in the array, including those still null after a failed fill.
  if (*pphTexts == nullptr) return;
  for (T_Qor_UInt32 i = 0; i < count; ++i) Qor_StringDestroy(&(*pphTexts)[i]);
  Qor_Free(pphTexts);
}

// ---- The SDP side --------------------------------------------------------------------------

// The local operations and their twins on the peer's SDP.
struct SideReaders {
  T_Qor_Status (*transport)(T_Qor_SdpContext, T_Qor_UInt8, T_Qor_UInt32*);
  T_Qor_Status (*path)(T_Qor_SdpContext, T_Qor_UInt8, T_Qor_HString*);
  T_Qor_Status (*acceptTypes)(T_Qor_SdpContext, T_Qor_UInt8, T_Qor_HString**, T_Qor_UInt8*);
  T_Qor_Status (*attribute)(T_Qor_SdpContext, T_Qor_UInt8, T_Qor_HString, T_Qor_HString*);
};
// The getters of one side must stay together in a table. Local and remote ones have the same
// signatures, so a mix-up would compile and read half of the description from the wrong SDP.
const SideReaders kLocalReaders = {Qor_SdpProvider_GetMediaTransport, Qor_SdpProvider_GetMediaPath,
                                   Qor_SdpProvider_GetMediaAcceptTypes,
                                   Qor_SdpProvider_GetMediaAttribute};
const SideReaders kRemoteReaders = {
    Qor_SdpProvider_GetRemoteMediaTransport, Qor_SdpProvider_GetRemoteMediaPath,
    Qor_SdpProvider_GetRemoteMediaAcceptTypes, Qor_SdpProvider_GetRemoteMediaAttribute};

// The attributes kept as plain text.
struct TextAttribute {
  e_Qor_MsrpAttribute eAttribute;
  T_Qor_HString T_Qor_MsrpMediaDescription::*field;
};
// These values are stored and written back as they are, with no splitting or decoding. The fields
// must not also occur in kFileItems, because the reader assigns them without freeing an earlier
// string.
const TextAttribute kTextAttributes[] = {
    {e_Qor_MsrpAttribute_FileDisposition, &T_Qor_MsrpMediaDescription::hFileDisposition},
    {e_Qor_MsrpAttribute_Icon, &T_Qor_MsrpMediaDescription::hFileIcon},
    {e_Qor_MsrpAttribute_FileRange, &T_Qor_MsrpMediaDescription::hFileRange},
    {e_Qor_MsrpAttribute_FileTransferId, &T_Qor_MsrpMediaDescription::hFileTransferId},
    {e_Qor_MsrpAttribute_Setup, &T_Qor_MsrpMediaDescription::hSetup},
};

// The value of an attribute of the side's section; null when absent.
T_Qor_HString ReadAttribute(const SideReaders& r, T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia,
                            e_Qor_MsrpAttribute eAttribute) {
  T_Qor_HString hValue = nullptr;
  // The handle comes from g_ahNames, so it is null if the names have not been created yet.
  const T_Qor_Status status = r.attribute(hSdp, ucMedia, g_ahNames[eAttribute], &hValue);
  if (Qor_IsFailure(status)) {
    QorSessionCleanupFailure(status);
    // Whatever a failed getter may have left in hValue is destroyed here. On success the string
    // passes to the caller, who must destroy it or store it in a field.
    Qor_StringDestroy(&hValue);
  }
  return hValue;
}

void ReadFileAttribute(const SideReaders& r, T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia,
                       e_Qor_MsrpAttribute eAttribute, T_Qor_MsrpMediaDescription* pSide) {
  T_Qor_HString hValue = ReadAttribute(r, hSdp, ucMedia, eAttribute);
  // The status is not passed on: items that could be read stay in the description, and a bad size
  // leaves its mark in eFileSize for the caller to check.
  if (hValue != nullptr) Qor_SessionManagerReadFileItems(pSide, hValue);
  Qor_StringDestroy(&hValue);
}

void AddAttribute(T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia, e_Qor_MsrpAttribute eAttribute,
                  const std::string& value) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status =
      Qor_StringCreateFromUtf8Bytes(value.data(), static_cast<T_Qor_UInt32>(value.size()), &hValue);
  // The value is added only if its string could be made. The function returns nothing, so the
  // writer goes on with the next attribute after a failure.
  if (Qor_IsSuccess(status))
    status = Qor_SdpProvider_AddMediaAttribute(hSdp, ucMedia, g_ahNames[eAttribute], hValue);
  QorSessionCleanupFailure(status);
  Qor_StringDestroy(&hValue);
}

void AddTextAttribute(T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia, e_Qor_MsrpAttribute eAttribute,
                      T_Qor_HString hValue) {
  // Null means the side has no such attribute, and then none is written. The handle still belongs
  // to the description, so it is not destroyed here.
  if (hValue == nullptr) return;
  const T_Qor_Status status =
      Qor_SdpProvider_AddMediaAttribute(hSdp, ucMedia, g_ahNames[eAttribute], hValue);
  QorSessionCleanupFailure(status);
}

void SetAcceptTypes(T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia,
                    const T_Qor_MsrpMediaDescription* pSide) {
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
  for (T_Qor_UInt8 i = 0; i < pSide->ucAcceptTypeCount; ++i)
    texts.push_back(Utf8(pSide->phAcceptTypes[i]));
  // The pointers are taken in a second pass, once texts has stopped growing. Taken during the
  // first, they could dangle, because a growing vector moves its strings and short ones keep their
  // bytes inside the object. texts must live until the call below is done.
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  const T_Qor_Status status =
      Qor_SdpProvider_SetMediaAcceptTypes(hSdp, ucMedia, pointers.data(), pSide->ucAcceptTypeCount);
  QorSessionCleanupFailure(status);
}

}  // namespace

// ---- Names -----------------------------------------------------------------------------------

T_Qor_Status Qor_SessionManagerCreateFileAttributeNames() {
  for (T_Qor_UInt8 i = 0; i < e_Qor_MsrpAttribute_Count; ++i) {
    // Names already made are kept, so calling this again creates only what is missing.
    if (g_ahNames[i] != nullptr) continue;
    const T_Qor_Status status = Qor_StringCreateFromAscii(kAttributeTexts[i], &g_ahNames[i]);
    if (Qor_IsFailure(status)) {
      // A failure frees the whole array, including names that an earlier call had made. Afterwards
      // no name may be relied on until a later call succeeds.
      Qor_SessionManagerFreeFileAttributeNames();
      return QOR_SESSION_FAIL(e_Qor_SmFn_FileAttributeNames, status);
    }
  }
  return e_Qor_Status_Success;
}

void Qor_SessionManagerFreeFileAttributeNames() {
  // Handles returned by Qor_SessionManagerFileAttributeName are these very strings, so they must
  // not be used after this.
  for (T_Qor_HString& hName : g_ahNames) Qor_StringDestroy(&hName);
}

T_Qor_HString Qor_SessionManagerFileAttributeName(T_Qor_UInt8 eAttribute) {
  // Hands out the shared handle and not a copy, so the caller must not destroy it. An index
  // outside the enum gives null.
  return eAttribute < e_Qor_MsrpAttribute_Count ? g_ahNames[eAttribute] : nullptr;
}

// ---- Values ------------------------------------------------------------------------------------

T_Qor_Status Qor_SessionManagerWriteFileAttribute(const T_Qor_MsrpMediaDescription* pSide,
                                                  T_Qor_HString hName, T_Qor_HString* phValue) {
  if (pSide == nullptr || hName == nullptr || phValue == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_WriteFileAttribute, e_Qor_Status_InvalidHandle);
  // The text stays empty for a name other than file-selector and file-date, and also when none of
  // the attribute's items is set. Both cases still return a string, with status success.
  std::string text;
  if (IsName(hName, e_Qor_MsrpAttribute_FileSelector))
    text = FileSelectorText(pSide);
  else if (IsName(hName, e_Qor_MsrpAttribute_FileDate))
    text = FileDateText(pSide);
  *phValue = nullptr;
  const T_Qor_Status status =
      Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()), phValue);
  return Qor_IsFailure(status) ? QOR_SESSION_FAIL(e_Qor_SmFn_WriteFileAttribute, status) : status;
}

T_Qor_Status Qor_SessionManagerReadFileItems(T_Qor_MsrpMediaDescription* pSide,
                                             T_Qor_HString hValue) {
  // These failures return the bare status without QOR_SESSION_FAIL, as do failures of single items
  // passed on from ReadItems.
  if (pSide == nullptr || hValue == nullptr) return e_Qor_Status_InvalidHandle;
  // ReadItems works on views into this text, so it must stay alive for the whole call; the items
  // kept in pSide are new strings.
  const std::string text = Utf8(hValue);
  return ReadItems(pSide, Trimmed(text));
}

T_Qor_Status Qor_SessionManagerSplitWrappedTypes(T_Qor_MsrpMediaDescription* pSide,
                                                 T_Qor_HString hValue) {
  if (pSide == nullptr || hValue == nullptr) return e_Qor_Status_InvalidHandle;
  const std::string text = Utf8(hValue);
  const std::string_view whole = Trimmed(text);
  // These are views into text, so they hold only until the function returns; Store below makes the
  // lasting strings.
  std::vector<std::string_view> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = whole.find(',', start);
    // Empty pieces are kept: "a, b" gives a and b, "a,,b" gives three items with an empty one in
    // the middle, and an empty value gives one empty item. So the array below always has at least
    // one slot.
    items.push_back(Trimmed(whole.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The count is stored in 16 bits. 65536 items would be stored as 0, and their strings would then
  // never be freed.
  if (items.size() > 0xFFFF)
    return QOR_SESSION_FAIL(e_Qor_SmFn_ReadMsrpSide, e_Qor_Status_OutOfBounds);
  T_Qor_HString* phTypes = nullptr;
  T_Qor_Status status = Qor_AllocT(items.size() * sizeof(T_Qor_HString), &phTypes);
  // Store destroys what the slot held before, so the slots must be null when the array arrives
  // from Qor_AllocT.
  for (size_t i = 0; i < items.size() && Qor_IsSuccess(status); ++i)
    status = Store(&phTypes[i], items[i]);
  if (Qor_IsFailure(status)) {
    FreeTexts(&phTypes, static_cast<T_Qor_UInt32>(items.size()));
    return QOR_SESSION_FAIL(e_Qor_SmFn_ReadMsrpSide, status);
  }
  // The old list goes only after the new one is complete, so a failure above leaves pSide with its
  // earlier types. Array and count must change together, as FreeTexts needs the pair.
  FreeTexts(&pSide->phWrappedTypes, pSide->usWrappedTypeCount);
  pSide->phWrappedTypes = phTypes;
  pSide->usWrappedTypeCount = static_cast<T_Qor_UInt16>(items.size());
  return e_Qor_Status_Success;
}

// ---- Sides -------------------------------------------------------------------------------------

void Qor_SessionManagerReadMsrpSide(T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia, T_Qor_Bool bRemote,
                                    T_Qor_MsrpMediaDescription* pSide) {
  *pSide = T_Qor_MsrpMediaDescription{};
  // The description has just been reset without freeing anything, so the caller must pass one that
  // owns no strings. From here on the same steps serve both sides, with only the getters
  // differing.
  const SideReaders& r = bRemote != 0 ? kRemoteReaders : kLocalReaders;
  T_Qor_UInt32 transport = 0;
  T_Qor_Status status = r.transport(hSdp, ucMedia, &transport);
  QorSessionCleanupFailure(status);
  pSide->bTls = Qor_IsSuccess(status) && transport == 3;
  status = r.path(hSdp, ucMedia, &pSide->hPath);
  QorSessionCleanupFailure(status);
  status = r.acceptTypes(hSdp, ucMedia, &pSide->phAcceptTypes, &pSide->ucAcceptTypeCount);
  QorSessionCleanupFailure(status);

  // accept-wrapped-types is tried first, and the older spelling accept-wrapped is read only if it
  // is absent. The blank-separated list is rewritten with commas, because the splitter knows only
  // that form.
  T_Qor_HString hValue = ReadAttribute(r, hSdp, ucMedia, e_Qor_MsrpAttribute_AcceptWrappedTypes);
  if (hValue != nullptr) {
    // Blank-separated: each run of blanks is one separator.
    const std::string text = Utf8(hValue);
    std::string commas;
    // A blank becomes a comma unless one was just written, so "a", two blanks and "b" give "a,b"
    // and no empty item. Trimming first keeps a comma off the end.
    for (char c : Trimmed(text))
      if (!IsBlank(c) || (!commas.empty() && commas.back() != ',')) commas += IsBlank(c) ? ',' : c;
    Qor_StringDestroy(&hValue);
    Qor_StringCreateFromUtf8Bytes(commas.data(), static_cast<T_Qor_UInt32>(commas.size()), &hValue);
  } else {
    // This form is already separated by commas and goes to the splitter as it is.
    hValue = ReadAttribute(r, hSdp, ucMedia, e_Qor_MsrpAttribute_AcceptWrapped);
  }
  if (hValue != nullptr) Qor_SessionManagerSplitWrappedTypes(pSide, hValue);
  Qor_StringDestroy(&hValue);
  hValue = ReadAttribute(r, hSdp, ucMedia, e_Qor_MsrpAttribute_MaxSize);
  if (hValue != nullptr) {
    const std::string text = Utf8(hValue);
    // A missing or unreadable max-size leaves uiMaxSize at 0, which the writer takes as not set.
    status = ParseUnsigned(Trimmed(text), &pSide->uiMaxSize);
    QorSessionCleanupFailure(status);
  }
  Qor_StringDestroy(&hValue);
  ReadFileAttribute(r, hSdp, ucMedia, e_Qor_MsrpAttribute_FileSelector, pSide);
  // Plain assignment will do, as the reset left these fields null and the file items fill other
  // ones.
  for (const TextAttribute& a : kTextAttributes)
    pSide->*a.field = ReadAttribute(r, hSdp, ucMedia, a.eAttribute);
  ReadFileAttribute(r, hSdp, ucMedia, e_Qor_MsrpAttribute_FileDate, pSide);
}

void Qor_SessionManagerWriteMsrpSide(T_Qor_SdpContext hSdp, T_Qor_UInt8 ucMedia,
                                     T_Qor_UInt16 usLocalPort,
                                     const T_Qor_MsrpMediaDescription* pSide) {
  if (pSide->bTls != 0)
    QorSessionCleanupFailure(Qor_SdpProvider_SetMediaSecureTransport(hSdp, ucMedia));
  // Path and port are set in one call, so without a path the port is not written either.
  if (pSide->hPath != nullptr)
    QorSessionCleanupFailure(
        Qor_SdpProvider_SetMediaPathAndPort(hSdp, ucMedia, pSide->hPath, usLocalPort));
  if (pSide->ucAcceptTypeCount > 0) SetAcceptTypes(hSdp, ucMedia, pSide);
  if (pSide->usWrappedTypeCount > 0) {
    std::string joined;
    // Written with single blanks between the types, the form the reader turns back into a list:
    // the types a and b give "a b".
    for (T_Qor_UInt16 i = 0; i < pSide->usWrappedTypeCount; ++i)
      joined += (i > 0 ? " " : "") + Utf8(pSide->phWrappedTypes[i]);
    AddAttribute(hSdp, ucMedia, e_Qor_MsrpAttribute_AcceptWrappedTypes, joined);
  }
  if (pSide->uiMaxSize > 0)
    AddAttribute(hSdp, ucMedia, e_Qor_MsrpAttribute_MaxSize, std::to_string(pSide->uiMaxSize));
  AddTextAttribute(hSdp, ucMedia, e_Qor_MsrpAttribute_FileTransferId, pSide->hFileTransferId);
  AddTextAttribute(hSdp, ucMedia, e_Qor_MsrpAttribute_Setup, pSide->hSetup);
  // The test repeats the conditions of FileSelectorText, so the attribute is left out rather than
  // written empty. A new selector item needs a line in both places.
  if (pSide->hFileName != nullptr || pSide->hFileType != nullptr || pSide->hFileHash != nullptr ||
      pSide->uiFileSize > 0 || pSide->eFileSize == e_Qor_MsrpFileSize_Given)
    AddAttribute(hSdp, ucMedia, e_Qor_MsrpAttribute_FileSelector, FileSelectorText(pSide));
  AddTextAttribute(hSdp, ucMedia, e_Qor_MsrpAttribute_FileDisposition, pSide->hFileDisposition);
  // Any one of the three dates is enough; FileDateText adds just those that are set.
  if (pSide->hCreationDate != nullptr || pSide->hModificationDate != nullptr ||
      pSide->hReadDate != nullptr)
    AddAttribute(hSdp, ucMedia, e_Qor_MsrpAttribute_FileDate, FileDateText(pSide));
  AddTextAttribute(hSdp, ucMedia, e_Qor_MsrpAttribute_Icon, pSide->hFileIcon);
  AddTextAttribute(hSdp, ucMedia, e_Qor_MsrpAttribute_FileRange, pSide->hFileRange);
}

void Qor_SessionManagerFreeMsrpSide(T_Qor_MsrpMediaDescription* pSide) {
  if (pSide == nullptr) return;
  // The lists are freed before the reset at the end, which clears the counts they need. After that
  // reset a further call finds nothing left to free.
  FreeTexts(&pSide->phAcceptTypes, pSide->ucAcceptTypeCount);
  FreeTexts(&pSide->phWrappedTypes, pSide->usWrappedTypeCount);
  // Each string field of the description must be listed here. One that is left out would leak, as
  // the reset below drops its handle without destroying it.
  T_Qor_HString* const texts[] = {&pSide->hPath,
                                  &pSide->hFileName,
                                  &pSide->hFileType,
                                  &pSide->hFileDisposition,
                                  &pSide->hFileIcon,
                                  &pSide->hFileHash,
                                  &pSide->hFileRange,
                                  &pSide->hCreationDate,
                                  &pSide->hModificationDate,
                                  &pSide->hReadDate,
                                  &pSide->hFileTransferId,
                                  &pSide->hSetup};
  for (T_Qor_HString* ph : texts) Qor_StringDestroy(ph);
  *pSide = T_Qor_MsrpMediaDescription{};
}
