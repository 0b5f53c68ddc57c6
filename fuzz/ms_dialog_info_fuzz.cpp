// Arbitrary dialog-info bodies through the busy-callee watch's reader, onto
// an empty list and onto a list with one confirmed dialog. A body it takes
// leaves a list of distinct ids, each in a live state, and reading the same
// full document again changes nothing; a body it refuses leaves the list as
// it was.
#include <cstdint>
#include <string>

#include "qor_ms_readers_private.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool SameIds(const T_Qor_MSDialogList& a, const T_Qor_MSDialogList& b) {
  if (a.exists != b.exists || a.dialogs.size() != b.dialogs.size()) return false;
  for (size_t i = 0; i < a.dialogs.size(); i++) {
    if (a.dialogs[i].id != b.dialogs[i].id || a.dialogs[i].state != b.dialogs[i].state)
      return false;
  }
  return true;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIdNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

void RequireLive(const T_Qor_MSDialogList& list) {
  for (size_t i = 0; i < list.dialogs.size(); i++) {
    const T_Qor_MSDialogInfo& d = list.dialogs[i];
    Require(!d.id.empty());
    Require(d.state >= e_Qor_DialogInfoState_Trying && d.state <= e_Qor_DialogInfoState_Confirmed);
    for (size_t j = 0; j < i; j++) Require(!SameIdNoCase(list.dialogs[j].id, d.id));
  }
}

void ReadOnto(T_Qor_MSDialogList list, const char* pBody, T_Qor_UInt32 length) {
  const T_Qor_MSDialogList before = list;
  if (Qor_MSDialogInfoRead(&list, pBody, length) != e_Qor_Status_Success) {
    Require(SameIds(list, before));
    return;
  }
  Require(list.exists);
  RequireLive(list);
  T_Qor_MSDialogList again = list;
  Require(Qor_MSDialogInfoRead(&again, pBody, length) == e_Qor_Status_Success);
  Require(SameIds(again, list));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* pBody = reinterpret_cast<const char*>(data);
  const auto length = static_cast<T_Qor_UInt32>(size);
  ReadOnto(T_Qor_MSDialogList(), pBody, length);
  T_Qor_MSDialogList busy;
  busy.exists = true;
  busy.dialogs.push_back(T_Qor_MSDialogInfo());
  busy.dialogs[0].id = "d1";
  busy.dialogs[0].state = e_Qor_DialogInfoState_Confirmed;
  ReadOnto(busy, pBody, length);
  return 0;
}
