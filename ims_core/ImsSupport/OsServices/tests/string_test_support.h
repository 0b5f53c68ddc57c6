// Helpers of the core string tests: a handle that releases itself and the
// text of a handle as UTF-8.
#ifndef STRING_TEST_SUPPORT_H
#define STRING_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "core_text.h"
#include "qor_string.h"

inline std::vector<T_Qor_Char16> UnitsOf(T_Qor_HString h) {
  T_Qor_UInt32 length = 0;
  Qor_StringGetLength(h, &length);
  std::vector<T_Qor_Char16> units(length);
  for (T_Qor_UInt32 i = 0; i < length; ++i) Qor_StringGetCharAt(h, i, &units[i]);
  return units;
}

#endif
