// Helpers of the configuration tests: a core string that frees itself.
#ifndef CONFIG_TEST_SUPPORT_H
#define CONFIG_TEST_SUPPORT_H

#include <string>

#include "qor_string.h"

// Holds one core string handle from construction to destruction, for passing h to calls under
// test.
struct Text {
  T_Qor_HString h = nullptr;
  explicit Text(const std::string& text) {
    Qor_StringCreateNullString(&h);
    Qor_StringAssignBytes(h, text.data(), static_cast<T_Qor_UInt32>(text.size()));
  }
  ~Text() { Qor_StringDestroy(&h); }
  // A copy would share h, and both destructors would destroy it.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  std::string Str() const {
    T_Qor_UInt32 size = 0;
    Qor_StringGetAsciiSize(h, &size);
    std::string out(size, '\0');
    Qor_StringConvertStringToAsciiQuiet(h, out.data());
    // The size counts the terminator: "abc" gives 4, cut to 3.
    out.resize(size - 1);
    return out;
  }
};

#endif
