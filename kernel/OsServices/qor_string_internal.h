// Private to the core string files: the cell and text record, and the
// sharing, growth and width steps that every operation builds on.
#ifndef QOR_STRING_INTERNAL_H
#define QOR_STRING_INTERNAL_H

#include <atomic>

#include "qor_string.h"
#include "qor_trace.h"

// Shared text record. Reference counts are atomic: a count of 1 can only
// be raised through the one handle that holds it, and that handle is used
// by one thread at a time, so "held alone" is a stable answer.
// A short text lives in the record's own room: ids, numbers and header
// values, most of the texts made, then cost one allocation, not two.
struct T_Qor_StringRecord {
  T_Qor_UInt8 is8Bit;     // 1: bytes; 0: UCS-2 units
  T_Qor_UInt32 length;    // units
  T_Qor_UInt32 capacity;  // bytes
  std::atomic<T_Qor_UInt32> references;
  void* buffer;  // no terminator; null until room was asked for; may be room
  alignas(8) T_Qor_UInt8 room[56];
};

struct T_Qor_HStringCell {
  T_Qor_StringRecord* record;
};

// Argument checks of every string operation: a null handle or text answers
// 12 with the "CATCH" record only, a null out-address 18 with an error record.
#define QOR_STRING_NEED(pointer, function)                                           \
  do {                                                                               \
    if ((pointer) == nullptr)                                                        \
      return QOR_CATCH(qor_string::kModule, (function), e_Qor_Status_InvalidHandle); \
  } while (0)
#define QOR_STRING_NEED_OUT(pointer, function)                                    \
  do {                                                                            \
    if ((pointer) == nullptr)                                                     \
      return QOR_FAIL(qor_string::kModule, (function), e_Qor_Status_NullPointer); \
  } while (0)
// Hands a failing step's status on under the operation's own number.
#define QOR_STRING_TRY(expression, function)                              \
  do {                                                                    \
    T_Qor_Status qorStringStatus_ = (expression);                         \
    if (Qor_IsFailure(qorStringStatus_))                                  \
      return QOR_FAIL(qor_string::kModule, (function), qorStringStatus_); \
  } while (0)

namespace qor_string {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_String;

// Internal step numbers, reported by the steps themselves.
enum : T_Qor_UInt16 {
  fnNewRecord = 25,
  fnDetach = 26,
  fnMakeUnique = 27,
  fnMakeUniqueWithRoom = 28,
  fnWidenWithRoom = 30,
  fnRangeCompare = 31,
  fnGrow = 32,
  fnInsert = 33
};

// A read-only run of units in either width: a record's text, a C text, bytes.
struct Units {
  const void* data;
  T_Qor_UInt32 length;
  bool is8Bit;

  T_Qor_Char16 At(T_Qor_UInt32 i) const {
    return is8Bit ? static_cast<const T_Qor_UInt8*>(data)[i]
                  : static_cast<const T_Qor_Char16*>(data)[i];
  }
};

inline Units UnitsOf(const T_Qor_StringRecord* r) { return {r->buffer, r->length, r->is8Bit != 0}; }
inline Units UnitsOf(T_Qor_HString h) { return UnitsOf(h->record); }
Units UnitsOfAscii(const char* pText);  // up to the NUL

inline T_Qor_UInt8* Bytes(T_Qor_StringRecord* r) { return static_cast<T_Qor_UInt8*>(r->buffer); }
inline T_Qor_Char16* Wide(T_Qor_StringRecord* r) { return static_cast<T_Qor_Char16*>(r->buffer); }
void StoreUnit(T_Qor_StringRecord* r, T_Qor_UInt32 i, T_Qor_Char16 c);

// Record lifetime.
T_Qor_Status NewRecord(T_Qor_StringRecord** ppRecord);
void Retain(T_Qor_StringRecord* r);
void Release(T_Qor_StringRecord* r);

// A new handle with an empty record; the release of a handle.
T_Qor_Status NewString(T_Qor_HString* ph);
void DestroyString(T_Qor_HString* ph);

// Keeps a record alive across an operation whose source and target may
// share it, so the target's copy-on-write never pulls the source away.
class RecordHold {
 public:
  explicit RecordHold(T_Qor_StringRecord* r) : record_(r) { Retain(r); }
  ~RecordHold() { Release(record_); }
  RecordHold(const RecordHold&) = delete;
  RecordHold& operator=(const RecordHold&) = delete;

 private:
  T_Qor_StringRecord* record_;
};

// Room for n units in the record's present width (growth doubles).
T_Qor_Status Grow(T_Qor_StringRecord* r, T_Qor_UInt32 n);

// Sharing steps on a handle's cell.
T_Qor_Status DetachForAssignment(T_Qor_HString h);  // old text may be dropped
T_Qor_Status MakeUnique(T_Qor_HString h);           // text kept, held alone
T_Qor_Status MakeUniqueWithRoom(T_Qor_HString h, T_Qor_UInt32 n);
T_Qor_Status WidenWithRoom(T_Qor_HString h, T_Qor_UInt32 n);  // held alone, UCS-2

// Replaces the text with units (8-bit result when the units are 8-bit).
T_Qor_Status AssignUnits(T_Qor_HString h, Units units);
// Inserts units before position (position = length appends). A UCS-2 run
// widens the string; an 8-bit run keeps its width and is widened into a
// UCS-2 string.
T_Qor_Status InsertUnits(T_Qor_HString h, T_Qor_UInt32 position, Units units);
// Decodes UTF-8 into the handle's record, which it must hold alone.
T_Qor_Status DecodeUtf8Into(T_Qor_HString h, const T_Qor_UInt8* pBytes, T_Qor_UInt32 maxBytes);

// Copy of the text as 8-bit: UCS-2 units above 127 become spaces. Answers
// true when some unit was replaced. Buffer holds length + 1 bytes.
bool CopyOutAscii(Units units, char* pBuffer);

// The frame of an operation that reads one answer from a string's text.
template <typename T, typename Read>
T_Qor_Status AnswerOf(T_Qor_HString h, T* pOut, T_Qor_UInt16 function, Read read) {
  QOR_STRING_NEED(h, function);
  QOR_STRING_NEED_OUT(pOut, function);
  *pOut = static_cast<T>(read(UnitsOf(h)));
  return e_Qor_Status_Success;
}

inline T_Qor_Char16 FoldAscii(T_Qor_Char16 c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

}  // namespace qor_string

#endif
