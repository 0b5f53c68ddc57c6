// "sim_params.txt": lines of "key|value|" that give the subscriber identity,
// the Milenage inputs and the SMS submit parameters. Keys are compared
// exactly; unknown keys are ignored so that one file can serve other tools.
#include <string_view>

#include "qor_file.h"
#include "qor_memory.h"
#include "qor_milenage.h"
#include "qor_sim_internal.h"
#include "qor_string.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Sim;
constexpr T_Qor_UInt16 kFn = e_Qor_SimFn_ReadParams;
constexpr size_t kMaxLine = 1023;
constexpr T_Qor_UInt32 kMaxFile = 1u << 20;  // far beyond any parameter file
constexpr char kImpuKey[] = "e_Qor_Configuration_Impu";

enum class ValueKind { Text, Secret, Sms };

// One recognised key: where its value goes. For SMS fields, slot is the
// indicator bit and offset/size the field's bytes in the block.
struct KeyRow {
  const char* name;
  ValueKind kind;
  T_Qor_UInt8 slot;
  T_Qor_UInt8 offset;
  T_Qor_UInt8 size;
};

constexpr KeyRow kKeys[] = {
    {"e_Qor_Configuration_SimType", ValueKind::Text, e_Qor_SimText_SimType, 0, 0},
    {"e_Qor_Configuration_Imsi", ValueKind::Text, e_Qor_SimText_Imsi, 0, 0},
    {"e_Qor_Configuration_Msisdn", ValueKind::Text, e_Qor_SimText_Msisdn, 0, 0},
    {kImpuKey, ValueKind::Text, e_Qor_SimText_Impu, 0, 0},
    {"e_Qor_Configuration_Impi", ValueKind::Text, e_Qor_SimText_Impi, 0, 0},
    {"e_Qor_Configuration_HomeNetwork", ValueKind::Text, e_Qor_SimText_HomeNetwork, 0, 0},
    {"e_qor_configuration_Key", ValueKind::Secret, e_Qor_SimSecret_Key, 0, 0},
    {"e_qor_configuration_Op", ValueKind::Secret, e_Qor_SimSecret_Op, 0, 0},
    {"e_qor_configuration_Tel", ValueKind::Text, e_Qor_SimText_Tel, 0, 0},
    {"e_Qor_Destination_Address", ValueKind::Sms, 0, 1, 12},
    {"e_Qor_Service_Centre_Address", ValueKind::Sms, 1, 13, 12},
    {"e_Qor_Protocol_Identifier", ValueKind::Sms, 2, 25, 1},
    {"e_Qor_Data_Coding_Scheme", ValueKind::Sms, 3, 26, 1},
    {"e_Qor_Validity_Period", ValueKind::Sms, 4, 27, 1},
};

// The SMS parameters a desktop without the file submits with.
constexpr const char* kSmsDefaults[] = {
    "0423456789ABCDEF01234567", "04919876F5ABCDEF01234567", "00", "00", "EF",
};

const KeyRow* FindKey(std::string_view key) {
  for (const KeyRow& row : kKeys)
    if (key == row.name) return &row;
  return nullptr;
}

// Decodes exactly 2 * count hexadecimal digits (either case) into count
// bytes. The working string is overwritten before it is released, since
// the digits may be a subscriber key.
T_Qor_Status DecodeHex(std::string_view digits, T_Qor_UInt8* pBytes, T_Qor_UInt32 count) {
  if (digits.size() != 2u * count) return e_Qor_Status_InvalidParameter;
  T_Qor_HString hDigits = nullptr;
  T_Qor_Status status = Qor_StringCreateFromBytes(digits.data(), 2 * count, &hDigits);
  if (Qor_IsFailure(status)) return status;
  status = Qor_StringHexToBytes(hDigits, pBytes, 2 * count);
  // Same length, so the string's own buffer is overwritten in place.
  T_Qor_UInt32 length = 0;
  Qor_StringGetLength(hDigits, &length);
  const char zeros[2 * QOR_AKA_KEY_SIZE] = {};
  Qor_StringAssignBytes(hDigits, zeros, length);
  Qor_StringDestroy(&hDigits);
  return status;
}

void WipeText(char** ppText) {
  if (*ppText == nullptr) return;
  Qor_SecureWipe(*ppText, Qor_StrLen(*ppText));
  Qor_Free(ppText);
}

T_Qor_Status KeepText(std::string_view value, char** ppText) {
  char* pCopy = nullptr;
  T_Qor_Status status = Qor_AllocAndFill(value.size() + 1, 0, reinterpret_cast<void**>(&pCopy));
  if (Qor_IsFailure(status)) return status;
  if (!value.empty()) Qor_MemCopy(pCopy, value.data(), value.size());
  WipeText(ppText);  // a later line with the same key replaces the earlier value
  *ppText = pCopy;
  return e_Qor_Status_Success;
}

T_Qor_Status KeepSecret(std::string_view value, T_Qor_SimSecret* pSecret) {
  pSecret->status = DecodeHex(value, pSecret->aucValue, QOR_AKA_KEY_SIZE);
  if (Qor_IsSuccess(pSecret->status)) return e_Qor_Status_Success;
  Qor_SecureWipe(pSecret->aucValue, sizeof pSecret->aucValue);
  pSecret->status = e_Qor_Status_InvalidParameter;
  return pSecret->status;
}

T_Qor_Status KeepSmsField(std::string_view value, const KeyRow& row, T_Qor_UInt8* pBlock) {
  T_Qor_UInt8 field[12];
  T_Qor_Status status = DecodeHex(value, field, row.size);
  if (Qor_IsFailure(status)) return e_Qor_Status_InvalidParameter;
  Qor_MemCopy(pBlock + row.offset, field, row.size);
  pBlock[0] = static_cast<T_Qor_UInt8>(pBlock[0] & ~(1u << row.slot));
  return e_Qor_Status_Success;
}

// The value after the key's first bar: for the public identities the whole
// rest (several identities separated by "|"), for every other key the text
// up to the next bar, runs of bars counting as one.
std::string_view ValueOf(std::string_view key, std::string_view rest) {
  if (key == kImpuKey) return rest;
  const size_t start = rest.find_first_not_of('|');
  if (start == std::string_view::npos) return {};
  rest.remove_prefix(start);
  return rest.substr(0, rest.find('|'));
}

T_Qor_Status KeepLine(std::string_view line, T_Qor_SimParams* pParams) {
  const size_t bar = line.find('|');
  if (bar == std::string_view::npos) return e_Qor_Status_Success;
  const std::string_view key = line.substr(0, bar);
  const KeyRow* row = FindKey(key);
  if (row == nullptr) return e_Qor_Status_Success;
  const std::string_view value = ValueOf(key, line.substr(bar + 1));
  switch (row->kind) {
    case ValueKind::Text: return KeepText(value, &pParams->apcTexts[row->slot]);
    case ValueKind::Secret: return KeepSecret(value, &pParams->aSecrets[row->slot]);
    case ValueKind::Sms: return KeepSmsField(value, *row, pParams->aucSms);
  }
  return e_Qor_Status_Success;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

std::string_view TrimmedLine(std::string_view line) {
  const size_t end = line.find_last_not_of(" \t\n");
  return end == std::string_view::npos ? std::string_view{} : line.substr(0, end + 1);
}

void SetSmsDefaults(T_Qor_SimParams* pParams) {
  for (const KeyRow& row : kKeys) {
    if (row.kind == ValueKind::Sms) KeepSmsField(kSmsDefaults[row.slot], row, pParams->aucSms);
  }
}

// Reads the whole file into a buffer that is wiped before it is freed.
T_Qor_Status ParseFile(T_Qor_HString hPath, T_Qor_SimParams* pParams) {
  std::string text;
  T_Qor_Status status = Qor_FileReadAll(hPath, kMaxFile, &text);
  if (Qor_IsSuccess(status)) status = Qor_SimParamsParse(text.data(), text.size(), pParams);
  Qor_SecureWipe(text.data(), text.size());
  return status;
}

}  // namespace

void Qor_SimParamsInit(T_Qor_SimParams* pParams) {
  for (char*& pText : pParams->apcTexts) pText = nullptr;
  for (T_Qor_SimSecret& secret : pParams->aSecrets) secret.status = e_Qor_Status_NotFound;
  Qor_MemSet(pParams->aucSms, 0xFF, sizeof pParams->aucSms);
}

void Qor_SimParamsClear(T_Qor_SimParams* pParams) {
  for (char*& pText : pParams->apcTexts) WipeText(&pText);
  Qor_SecureWipe(pParams->aSecrets, sizeof pParams->aSecrets);
  Qor_SimParamsInit(pParams);
}

T_Qor_Status Qor_SimParamsParse(const char* pText, size_t length, T_Qor_SimParams* pParams) {
  const std::string_view text(pText, length);
  T_Qor_Status result = e_Qor_Status_Success;
  size_t pos = 0;
  while (pos < text.size()) {
    if (IsLineEnd(text[pos])) {
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    if (end - pos > kMaxLine) return QOR_FAIL(kModule, kFn, e_Qor_Status_OutOfBounds);
    const std::string_view line = TrimmedLine(text.substr(pos, end - pos));
    pos = end;
    if (line.empty() || line[0] == '#') continue;
    const T_Qor_Status status = KeepLine(line, pParams);
    if (Qor_StatusCode(status) == e_Qor_Status_InsufficientMemory) {
      return QOR_FAIL(kModule, kFn, status);
    }
    if (Qor_IsFailure(status) && Qor_IsSuccess(result)) result = QOR_FAIL(kModule, kFn, status);
  }
  return result;
}

T_Qor_Status Qor_SimParamsRead(T_Qor_HString hPath, T_Qor_SimParams* pParams) {
  T_Qor_Bool bExists = 0;
  T_Qor_Status status = Qor_FileExists(hPath, &bExists);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, kFn, status);
  if (!bExists) {
    SetSmsDefaults(pParams);
    return e_Qor_Status_NotFound;
  }
  status = ParseFile(hPath, pParams);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, kFn, status);
  return e_Qor_Status_Success;
}
