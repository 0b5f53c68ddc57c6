// Arbitrary bytes as a peer's "file-selector" / "file-date" value and as an
// "accept-wrapped" list. What is read is written back and read again: the
// second reading gives the same values as the first.
#include <cstdint>
#include <string>

#include "qor_msrp_file.h"
#include "qor_string.h"

namespace {

// One string made from the input goes through two separate round trips, one for the file items and
// one for the list of wrapped types. Each fills a first description, turns it back into text,
// fills a second from that text and compares the two. Both descriptions start zeroed and are
// released with Qor_SessionManagerFreeMsrpSide, while strings made on the way are destroyed where
// they were used.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// A null handle gets a text of its own, so a missing value does not compare equal to an empty one.
std::string Text(T_Qor_HString h) {
  std::string text = "<null>";
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

void RequireSame(const T_Qor_MsrpMediaDescription& a, const T_Qor_MsrpMediaDescription& b) {
  Require(a.uiFileSize == b.uiFileSize);
  // The string fields to compare, as member pointers; a field left out of this list is not
  // checked.
  T_Qor_HString T_Qor_MsrpMediaDescription::*const fields[] = {
      &T_Qor_MsrpMediaDescription::hFileName,         &T_Qor_MsrpMediaDescription::hFileType,
      &T_Qor_MsrpMediaDescription::hFileHash,         &T_Qor_MsrpMediaDescription::hCreationDate,
      &T_Qor_MsrpMediaDescription::hModificationDate, &T_Qor_MsrpMediaDescription::hReadDate};
  for (auto field : fields) Require(Text(a.*field) == Text(b.*field));
}

void ReadWriteRead(T_Qor_HString hValue) {
  T_Qor_MsrpMediaDescription first{}, second{};
  // The status is not checked, since arbitrary bytes may be refused. Whatever was stored in first
  // becomes the reference, and text written from it must then read without failure.
  Qor_SessionManagerReadFileItems(&first, hValue);
  // The two attributes are written one at a time but both read into second, which has to gather
  // the values of both before the comparison.
  for (e_Qor_MsrpAttribute eName :
       {e_Qor_MsrpAttribute_FileSelector, e_Qor_MsrpAttribute_FileDate}) {
    T_Qor_HString hWritten = nullptr;
    Require(Qor_SessionManagerWriteFileAttribute(&first, Qor_SessionManagerFileAttributeName(eName),
                                                 &hWritten) == e_Qor_Status_Success);
    Require(Qor_IsSuccess(Qor_SessionManagerReadFileItems(&second, hWritten)));
    Qor_StringDestroy(&hWritten);
  }
  RequireSame(first, second);
  Qor_SessionManagerFreeMsrpSide(&first);
  Qor_SessionManagerFreeMsrpSide(&second);
}

void SplitJoinSplit(T_Qor_HString hValue) {
  T_Qor_MsrpMediaDescription first{}, second{};
  Require(Qor_SessionManagerSplitWrappedTypes(&first, hValue) == e_Qor_Status_Success);
  std::string joined;
  // The comma goes before each type except the first, so "a/b" and "c/d" join to "a/b,c/d" and no
  // types give an empty string.
  for (T_Qor_UInt16 i = 0; i < first.usWrappedTypeCount; ++i)
    joined += (i > 0 ? "," : "") + Text(first.phWrappedTypes[i]);
  T_Qor_HString hJoined = nullptr;
  Require(Qor_StringCreateFromUtf8Bytes(joined.data(), static_cast<T_Qor_UInt32>(joined.size()),
                                        &hJoined) == e_Qor_Status_Success);
  Require(Qor_SessionManagerSplitWrappedTypes(&second, hJoined) == e_Qor_Status_Success);
  // The counts are compared first, because the loop below uses the first count to index both
  // arrays.
  Require(first.usWrappedTypeCount == second.usWrappedTypeCount);
  for (T_Qor_UInt16 i = 0; i < first.usWrappedTypeCount; ++i)
    Require(Text(first.phWrappedTypes[i]) == Text(second.phWrappedTypes[i]));
  Qor_StringDestroy(&hJoined);
  Qor_SessionManagerFreeMsrpSide(&first);
  Qor_SessionManagerFreeMsrpSide(&second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The attribute names are created once per process, before anything asks for them; a failure
  // traps on the next line.
  static const bool named = Qor_SessionManagerCreateFileAttributeNames() == e_Qor_Status_Success;
  Require(named);
  T_Qor_HString hValue = nullptr;
  // Bytes that cannot be made into a string end the input here without counting as a failure.
  if (Qor_StringCreateFromUtf8Bytes(data, static_cast<T_Qor_UInt32>(size), &hValue) !=
      e_Qor_Status_Success)
    return 0;
  ReadWriteRead(hValue);
  SplitJoinSplit(hValue);
  Qor_StringDestroy(&hValue);
  return 0;
}
