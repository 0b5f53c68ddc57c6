// The VCC control word: a 32-bit number kept as decimal text, read and
// written one field at a time through the aliases 227 to 237.
#include <iterator>

#include "qor_config_validators.h"
#include "qor_string.h"

using namespace qor_config;

namespace {

// Flag stores YES as 1 and InvertedFlag stores it as 0; in both, a text other than YES counts as
// NO. Number keeps the value itself, and Domain keeps an index into kDomains.
enum class FieldForm { Flag, InvertedFlag, Number, Domain };

struct Field {
  // Position of the field's lowest bit, so {20, 6} covers bits 20 to 25.
  T_Qor_UInt32 shift;
  T_Qor_UInt32 width;
  FieldForm form;
};

// Fields of aliases 227 to 237, bit 31 the most significant.
constexpr Field kFields[] = {
    {31, 1, FieldForm::Flag},   {30, 1, FieldForm::InvertedFlag}, {29, 1, FieldForm::Flag},
    {28, 1, FieldForm::Flag},   {27, 1, FieldForm::Flag},         {26, 1, FieldForm::Flag},
    {20, 6, FieldForm::Number}, {14, 6, FieldForm::Number},       {8, 6, FieldForm::Number},
    {2, 6, FieldForm::Number},  {0, 2, FieldForm::Domain},
};
// The position in this list is the number stored in the word, so reordering the names would change
// the meaning of saved words. Two bits can also hold 3, which has no name here.
constexpr const char* kDomains[] = {"DUAL", "CS", "WLAN"};
// FieldOf takes the distance from this alias as the index into kFields, so the table must follow
// the alias numbers without gaps.
constexpr T_Qor_UInt32 kFirstField = e_Qor_Configuration_VCC_Bit31;
// Six bits could hold 0 to 63, but a write refuses both ends. A read does not check and reports
// whatever the bits hold, for example 0 from an empty word.
constexpr T_Qor_UInt32 kMinNumber = 1, kMaxNumber = 62;

const Field* FieldOf(T_Qor_UInt32 eAlias) {
  if (eAlias < kFirstField || eAlias > e_Qor_Configuration_VCC_Domain) return nullptr;
  return &kFields[eAlias - kFirstField];
}

// For width 6 and shift 20 this is 63 << 20, or 0x03F00000. The width must stay below 32, because
// a shift by the full word size is undefined.
T_Qor_UInt32 Mask(const Field& field) { return ((1u << field.width) - 1u) << field.shift; }

// A comparison that fails counts as unequal, so a flag text that cannot be compared is stored as
// NO.
bool EqualsNoCase(T_Qor_HString hText, const char* pText) {
  T_Qor_Int8 order = 1;
  return Qor_IsSuccess(Qor_StringCompareAsciiNoCase(hText, pText, &order)) && order == 0;
}

// The word's number; a text that is no number counts as 0.
T_Qor_UInt32 WordOf(T_Qor_HString hWord) {
  T_Qor_UInt32 word = 0;
  return Qor_IsSuccess(Qor_StringConvertStringToUnsigned(hWord, &word)) ? word : 0;
}

// The new bits of a field from a written text; false leaves the word alone.
T_Qor_Status FieldBits(const Field& field, T_Qor_HString hValue, T_Qor_UInt32* puiBits,
                       bool* pbChange) {
  *pbChange = true;
  switch (field.form) {
    case FieldForm::Flag:
      *puiBits = EqualsNoCase(hValue, "YES") ? 1 : 0;
      return e_Qor_Status_Success;
    case FieldForm::InvertedFlag:
      *puiBits = EqualsNoCase(hValue, "YES") ? 0 : 1;
      return e_Qor_Status_Success;
    case FieldForm::Number: {
      T_Qor_Bool numeric = 0;
      Qor_StringIsNumeric(hValue, &numeric);
      // The order matters: the range is tested only after the conversion has succeeded. On a
      // refusal the caller returns before it touches the word.
      if (!numeric || Qor_IsFailure(Qor_StringConvertStringToUnsigned(hValue, puiBits)) ||
          *puiBits < kMinNumber || *puiBits > kMaxNumber) {
        return e_Qor_Status_IllegalArgument;
      }
      return e_Qor_Status_Success;
    }
    case FieldForm::Domain:
      for (T_Qor_UInt32 i = 0; i < std::size(kDomains); ++i) {
        if (EqualsNoCase(hValue, kDomains[i])) {
          *puiBits = i;
          return e_Qor_Status_Success;
        }
      }
      *pbChange = false;  // an unknown domain keeps the word as it is
      return e_Qor_Status_Success;
  }
  return e_Qor_Status_IllegalArgument;
}

}  // namespace

T_Qor_Status Qor_ConfigurationControlWordRead(T_Qor_HString hWord, T_Qor_UInt32 eAlias,
                                              T_Qor_HString hField, T_Qor_Bool* pbProduced) {
  // The alias is checked before the pointers, so an alias outside the range gives OutOfBounds even
  // when a handle is null too.
  const Field* field = FieldOf(eAlias);
  if (field == nullptr) return QOR_FAIL(kModule, fnControlWordRead, e_Qor_Status_OutOfBounds);
  if (hWord == nullptr || hField == nullptr || pbProduced == nullptr) {
    return QOR_FAIL(kModule, fnControlWordRead, e_Qor_Status_NullPointer);
  }
  const T_Qor_UInt32 bits = (WordOf(hWord) & Mask(*field)) >> field->shift;
  *pbProduced = 1;
  switch (field->form) {
    case FieldForm::Flag: return Qor_StringAssignAscii(hField, bits != 0 ? "YES" : "NO");
    case FieldForm::InvertedFlag: return Qor_StringAssignAscii(hField, bits == 0 ? "YES" : "NO");
    case FieldForm::Number: return Qor_StringConvertUnsignedToString(hField, bits);
    case FieldForm::Domain: break;
  }
  // Domain is the one form that gets here. For the value 3 the call still succeeds, hField is left
  // as it was, and pbProduced tells the caller that there is no text.
  if (bits < std::size(kDomains)) return Qor_StringAssignAscii(hField, kDomains[bits]);
  *pbProduced = 0;  // the fourth value has no name
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ConfigurationControlWordWrite(T_Qor_HString hWord, T_Qor_UInt32 eAlias,
                                               T_Qor_HString hValue) {
  const Field* field = FieldOf(eAlias);
  if (field == nullptr) return QOR_FAIL(kModule, fnControlWordWrite, e_Qor_Status_OutOfBounds);
  if (hWord == nullptr || hValue == nullptr) {
    return QOR_FAIL(kModule, fnControlWordWrite, e_Qor_Status_NullPointer);
  }
  T_Qor_UInt32 bits = 0;
  bool change = false;
  T_Qor_Status status = FieldBits(*field, hValue, &bits, &change);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnControlWordWrite, status);
  // The word's text is not rewritten at all in this case, not even into its plain decimal form.
  if (!change) return e_Qor_Status_Success;
  // The old bits are cleared before the new ones go in, and the other fields keep theirs. Writing
  // "10" to the field at shift 20 of a word "0" gives 10 << 20, stored as "10485760". A word that
  // is no number starts from 0, so its old text is lost.
  const T_Qor_UInt32 word = (WordOf(hWord) & ~Mask(*field)) | (bits << field->shift);
  status = Qor_StringConvertUnsignedToString(hWord, word);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnControlWordWrite, status) : status;
}
