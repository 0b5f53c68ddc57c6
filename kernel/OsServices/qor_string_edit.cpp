// Core string editing: append, insert, remove, crop, replace, case, trim.
// Every edit first gives the handle a record of its own.
#include <algorithm>
#include <cstring>

#include "qor_string_internal.h"
#include "qor_utf8_codec.h"

using namespace qor_string;

namespace {

// Each public operation passes its own number down through the shared helpers, so a failure deep
// in an insert is still reported under the operation the caller used. These numbers go out under
// the same module as the internal step numbers 25 to 33, so a new one must not repeat any of
// those.
enum : T_Qor_UInt16 {
  fnAppendChar = 55,
  fnAppendAscii = 56,
  fnAppendBytes = 58,
  fnAppendUtf8 = 59,
  fnAppendString = 60,
  fnInsertChar = 61,
  fnInsertAscii = 62,
  fnInsertString = 64,
  fnRemove = 81,
  fnCropToSubstring = 94,
  fnReplace = 95,
  fnToUpper = 96,
  fnToLower = 97,
  fnTrim = 98
};

// Bytes per unit. Lengths and positions are in units, so every memmove offset and size has to be
// multiplied by this.
T_Qor_UInt32 Width(const T_Qor_StringRecord* r) { return r->is8Bit ? 1 : 2; }

// A single character: 8-bit while it is ASCII, so it widens nothing.
Units CharUnits(const T_Qor_Char16& c, const T_Qor_UInt8& byte) {
  // The result points at the caller's own variables, hence the reference parameters: both must
  // outlive the insert. The limit is 127, not 255, so 0xE9 goes in as a UCS-2 run and widens an
  // 8-bit string although its value would fit a byte.
  return c > 127 ? Units{&c, 1, false} : Units{&byte, 1, true};
}

// The common end of every insert and append. The handle must already be checked for null, since
// its record is read at once.
T_Qor_Status InsertChecked(T_Qor_HString h, T_Qor_UInt32 position, Units units,
                           T_Qor_UInt16 function) {
  // A position equal to the length is valid and appends; only positions beyond it are refused.
  if (position > h->record->length) return QOR_FAIL(kModule, function, e_Qor_Status_OutOfBounds);
  QOR_STRING_TRY(InsertUnits(h, position, units), function);
  return e_Qor_Status_Success;
}

T_Qor_Status InsertChar(T_Qor_HString h, T_Qor_Char16 c, T_Qor_UInt32 position,
                        T_Qor_UInt16 function) {
  QOR_STRING_NEED(h, function);
  const T_Qor_UInt8 byte = static_cast<T_Qor_UInt8>(c);
  return InsertChecked(h, position, CharUnits(c, byte), function);
}

T_Qor_Status InsertAscii(T_Qor_HString h, const char* pText, T_Qor_UInt32 position,
                         T_Qor_UInt16 function) {
  QOR_STRING_NEED(h, function);
  QOR_STRING_NEED(pText, function);
  return InsertChecked(h, position, UnitsOfAscii(pText), function);
}

// The other string may be this very handle: its record is held meanwhile.
T_Qor_Status InsertString(T_Qor_HString h, T_Qor_HString hOther, T_Qor_UInt32 position,
                          T_Qor_UInt16 function) {
  QOR_STRING_NEED(h, function);
  // A null or empty other string counts as nothing to insert and succeeds before the position is
  // looked at.
  if (hOther == nullptr || hOther->record->length == 0) return e_Qor_Status_Success;
  // The extra reference means the record is no longer held alone, so the edit moves the handle to
  // a copy and the units being read stay unchanged. Inserting "ab" into itself at 1 gives "aabb".
  RecordHold hold(hOther->record);
  return InsertChecked(h, position, UnitsOf(hOther), function);
}

// Units [position, position + count) removed; the rest closes up.
void EraseUnits(T_Qor_StringRecord* r, T_Qor_UInt32 position, T_Qor_UInt32 count) {
  // Needs position <= length, or the subtraction wraps. Clipping to the tail also lets a huge
  // count mean "to the end" without overflowing position + count. For "abcdef" with position 2 and
  // count 3, n is 3, one unit moves down and "abf" remains.
  const T_Qor_UInt32 n = std::min(count, r->length - position);
  const T_Qor_UInt32 w = Width(r);
  // Source and target can overlap, so this must be memmove. The record must be held alone, as the
  // text changes in place.
  memmove(Bytes(r) + position * w, Bytes(r) + (position + n) * w, (r->length - position - n) * w);
  r->length -= n;
}

// Only units [position, position + count) kept.
void KeepUnits(T_Qor_StringRecord* r, T_Qor_UInt32 position, T_Qor_UInt32 count) {
  // Same clipping and same precondition as in EraseUnits. Positions are 16-bit units, so a cut may
  // fall between the halves of a surrogate pair.
  const T_Qor_UInt32 n = std::min(count, r->length - position);
  memmove(Bytes(r), Bytes(r) + position * Width(r), n * Width(r));
  r->length = n;
}

// Letters a..z (or A..Z) shifted by delta, in either width.
T_Qor_Status ShiftLetters(T_Qor_HString h, T_Qor_Char16 first, int delta, T_Qor_UInt16 function) {
  QOR_STRING_NEED(h, function);
  // Must come before the record and its units are fetched, because it may give the handle a
  // different record.
  QOR_STRING_TRY(MakeUnique(h), function);
  T_Qor_StringRecord* r = h->record;
  const Units text = UnitsOf(r);
  for (T_Qor_UInt32 i = 0; i < text.length; ++i) {
    const T_Qor_Char16 c = text.At(i);
    // Both alphabets lie within ASCII, so the shifted letter fits either width and the record
    // never needs widening: 'q' (113) with delta -32 becomes 'Q' (81). Letters such as 0xE9 stay
    // as they are.
    if (c >= first && c < first + 26) StoreUnit(r, i, static_cast<T_Qor_Char16>(c + delta));
  }
  return e_Qor_Status_Success;
}

}  // namespace

// ---- Appending and inserting ---------------------------------------------

T_Qor_Status Qor_StringAppendChar(T_Qor_HString hString, T_Qor_Char16 c) {
  // Checked here as well as in InsertChar, because the length is read from the record while the
  // arguments are being built.
  QOR_STRING_NEED(hString, fnAppendChar);
  return InsertChar(hString, c, hString->record->length, fnAppendChar);
}

T_Qor_Status Qor_StringAppendAscii(T_Qor_HString hString, const char* pText) {
  QOR_STRING_NEED(hString, fnAppendAscii);
  return InsertAscii(hString, pText, hString->record->length, fnAppendAscii);
}

T_Qor_Status Qor_StringAppendBytes(T_Qor_HString hString, const void* pBytes, T_Qor_UInt32 count) {
  QOR_STRING_NEED(hString, fnAppendBytes);
  QOR_STRING_NEED(pBytes, fnAppendBytes);
  // The count is taken as given, so NUL bytes inside the run are appended too.
  return InsertChecked(hString, hString->record->length, Units{pBytes, count, true}, fnAppendBytes);
}

T_Qor_Status Qor_StringAppendUtf8(T_Qor_HString hString, const char* pText) {
  QOR_STRING_NEED(hString, fnAppendUtf8);
  QOR_STRING_NEED(pText, fnAppendUtf8);
  const auto* bytes = reinterpret_cast<const T_Qor_UInt8*>(pText);
  const qor_utf8::Scan scan = qor_utf8::ScanText(bytes, kQorStringUpToNul);
  // In pure ASCII one byte is one unit, so the scanned byte count serves as the length and the
  // source is inserted directly, with no temporary string.
  if (scan.allAscii)
    return InsertChecked(hString, hString->record->length, Units{pText, scan.bytes, true},
                         fnAppendUtf8);
  T_Qor_HString decoded = nullptr;
  // Decoding goes into a fresh string because DecodeUtf8Into needs a record held alone, and so
  // that a failed decode leaves hString untouched. The bytes C3 A9 become the single unit 0xE9.
  QOR_STRING_TRY(NewString(&decoded), fnAppendUtf8);
  T_Qor_Status status = DecodeUtf8Into(decoded, bytes, scan.bytes);
  if (Qor_IsSuccess(status))
    status = InsertChecked(hString, hString->record->length, UnitsOf(decoded), fnAppendUtf8);
  // Reached on success and failure alike, which is why the steps above keep their status instead
  // of returning early.
  DestroyString(&decoded);
  return status;
}

T_Qor_Status Qor_StringAppendString(T_Qor_HString hString, T_Qor_HString hOther) {
  QOR_STRING_NEED(hString, fnAppendString);
  return InsertString(hString, hOther, hString->record->length, fnAppendString);
}

T_Qor_Status Qor_StringInsertChar(T_Qor_HString hString, T_Qor_Char16 c, T_Qor_UInt32 position) {
  return InsertChar(hString, c, position, fnInsertChar);
}

T_Qor_Status Qor_StringInsertAscii(T_Qor_HString hString, const char* pText,
                                   T_Qor_UInt32 position) {
  return InsertAscii(hString, pText, position, fnInsertAscii);
}

T_Qor_Status Qor_StringInsertString(T_Qor_HString hString, T_Qor_HString hOther,
                                    T_Qor_UInt32 position) {
  return InsertString(hString, hOther, position, fnInsertString);
}

// ---- Removing and cropping -----------------------------------------------

T_Qor_Status Qor_StringRemove(T_Qor_HString hString, T_Qor_UInt32 position, T_Qor_UInt32 count) {
  QOR_STRING_NEED(hString, fnRemove);
  // Unlike an insert, a position equal to the length is refused, so an empty string always answers
  // out of bounds, even for count 0.
  if (position >= hString->record->length)
    return QOR_FAIL(kModule, fnRemove, e_Qor_Status_OutOfBounds);
  QOR_STRING_TRY(MakeUnique(hString), fnRemove);
  EraseUnits(hString->record, position, count);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringCropToSubstring(T_Qor_HString hString, T_Qor_UInt32 position,
                                       T_Qor_UInt32 count) {
  QOR_STRING_NEED(hString, fnCropToSubstring);
  if (position >= hString->record->length)
    return QOR_FAIL(kModule, fnCropToSubstring, e_Qor_Status_OutOfBounds);
  if (count == 0) return Qor_StringClear(hString);
  QOR_STRING_TRY(MakeUnique(hString), fnCropToSubstring);
  KeepUnits(hString->record, position, count);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringReplace(T_Qor_HString hString, T_Qor_HString hReplacement,
                               T_Qor_HString hSought, T_Qor_UInt32 from) {
  QOR_STRING_NEED(hString, fnReplace);
  QOR_STRING_NEED(hReplacement, fnReplace);
  QOR_STRING_NEED(hSought, fnReplace);
  if (from >= hString->record->length)
    return QOR_FAIL(kModule, fnReplace, e_Qor_Status_OutOfBounds);
  T_Qor_UInt32 at = kQorStringNotFound;
  QOR_STRING_TRY(Qor_StringFind(hString, hSought, from, &at), fnReplace);
  // Nothing found is a success and leaves the text, and any sharing of it, as it was.
  if (at == kQorStringNotFound) return e_Qor_Status_Success;
  const T_Qor_UInt32 soughtLength = hSought->record->length;
  // The replacement may be this very handle: its text before the edit is kept.
  T_Qor_StringRecord* replacement = hReplacement->record;
  // If hReplacement is hString, this second reference makes MakeUnique move hString to a copy,
  // while the saved pointer still names the unedited text. Replacing "b" in "ab" by the string
  // itself thus gives "aab".
  RecordHold hold(replacement);
  QOR_STRING_TRY(MakeUnique(hString), fnReplace);
  // The match is cut out first and the replacement goes in at the same position: "a-b" with "-"
  // replaced by "::" becomes "ab", then "a::b".
  EraseUnits(hString->record, at, soughtLength);
  return InsertChecked(hString, at, UnitsOf(replacement), fnReplace);
}

// ---- Case and blanks -----------------------------------------------------

T_Qor_Status Qor_StringToUpper(T_Qor_HString hString) {
  return ShiftLetters(hString, 'a', 'A' - 'a', fnToUpper);
}

T_Qor_Status Qor_StringToLower(T_Qor_HString hString) {
  return ShiftLetters(hString, 'A', 'a' - 'A', fnToLower);
}

T_Qor_Status Qor_StringTrim(T_Qor_HString hString) {
  QOR_STRING_NEED(hString, fnTrim);
  // Only read to find the two ends; after MakeUnique the handle may have another record, so just
  // the positions are used from there on. For "  ab " they are 2 and 4, and two units are kept.
  const Units text = UnitsOf(hString);
  T_Qor_UInt32 first = 0;
  T_Qor_UInt32 end = text.length;
  while (first < end && text.At(first) < 33) ++first;
  while (end > first && text.At(end - 1) < 33) --end;
  // Nothing to trim, which includes the empty string: a shared record stays shared and no copy is
  // made.
  if (first == 0 && end == text.length) return e_Qor_Status_Success;
  if (first == end) return Qor_StringClear(hString);
  QOR_STRING_TRY(MakeUnique(hString), fnTrim);
  KeepUnits(hString->record, first, end - first);
  return e_Qor_Status_Success;
}
