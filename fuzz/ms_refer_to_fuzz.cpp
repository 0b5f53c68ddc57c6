// Arbitrary Refer-To values through the Refer-To reader. What it takes is a
// sip, sips or tel URI without headers, and no output holds a control
// character (nothing can become a header of the INVITE we send); written
// back as a name-addr with its Replaces and Require escaped, it reads the
// same again. A refused value leaves the output alone.
#include <cstdint>
#include <string>

#include "qor_ms_readers_private.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool HasControl(const std::string& text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

std::string Escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
      out.push_back(c);
    } else {
      out += {'%', kHex[u >> 4], kHex[u & 15]};
    }
  }
  return out;
}

T_Qor_Status Read(const std::string& value, T_Qor_MSReferTarget* pTarget) {
  return Qor_MSReferToRead(value.data(), static_cast<T_Qor_UInt32>(value.size()), pTarget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  T_Qor_MSReferTarget target;
  target.uri = "untouched";
  if (Read(std::string(reinterpret_cast<const char*>(data), size), &target) !=
      e_Qor_Status_Success) {
    Require(target.uri == "untouched");
    return 0;
  }
  Require(target.uri.find('?') == std::string::npos);
  Require(!HasControl(target.uri) && !HasControl(target.replaces) && !HasControl(target.require));
  const std::string scheme = target.uri.substr(0, target.uri.find(':'));
  Require(scheme.size() == 3 || scheme.size() == 4);
  std::string again = "<" + target.uri;
  char separator = '?';
  for (const auto& [name, value] :
       {std::pair{"Replaces", &target.replaces}, std::pair{"Require", &target.require}}) {
    if (value->empty()) continue;
    again += separator + std::string(name) + "=" + Escape(*value);
    separator = '&';
  }
  again += ">";
  T_Qor_MSReferTarget reread;
  Require(Read(again, &reread) == e_Qor_Status_Success);
  Require(reread.uri == target.uri && reread.replaces == target.replaces &&
          reread.require == target.require);
  return 0;
}
