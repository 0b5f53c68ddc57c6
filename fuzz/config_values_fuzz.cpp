// Arbitrary bytes as a configuration value, written and loaded, through the
// validator of every parameter. A validator must stay in bounds, and an
// accepted written value must be accepted again as it was stored.
#include <cstdint>

#include "qor_configuration.h"
#include "qor_string.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Value {
  T_Qor_HString h = nullptr;
  Value(const uint8_t* data, size_t size) {
    Require(Qor_StringCreateNullString(&h) == e_Qor_Status_Success);
    if (size != 0) Qor_StringAssignBytes(h, data, static_cast<T_Qor_UInt32>(size));
  }
  ~Value() { Qor_StringDestroy(&h); }
  T_Qor_UInt32 Length() const {
    T_Qor_UInt32 length = 0;
    Qor_StringGetLength(h, &length);
    return length;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  T_Qor_UInt32 count = 0;
  const T_Qor_ConfigurationDescriptor* rows = Qor_ConfigurationGetDescriptors(&count);
  for (const T_Qor_ConfigurationDescriptor* row = rows; row != rows + count; ++row) {
    Value written(data, size);
    T_Qor_Int32 found = 0;
    if (Qor_IsSuccess(row->validator(written.h, nullptr, &found, written.Length()))) {
      Require(Qor_IsSuccess(row->validator(written.h, nullptr, &found, written.Length())));
    }
    Value loaded(data, size), rights(nullptr, 0);
    row->validator(loaded.h, rights.h, &found, loaded.Length());
  }
  return 0;
}
