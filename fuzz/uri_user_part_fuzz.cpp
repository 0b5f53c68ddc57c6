// The user-part extraction and phone-number check on any bytes: identities
// and remote URIs arrive from the network.
#include <cstdint>
#include <cstring>
#include <string>

#include "qor_uri_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data),
                         size);  // stops at a NUL for the parser
  char display[kQorUriUserPartSize];
  char user[kQorUriUserPartSize];
  Qor_UriGetUserPart(text.c_str(), display, user);
  if (std::strlen(user) >= sizeof(user) || std::strlen(display) >= sizeof(display))
    __builtin_trap();
  T_Qor_Bool plus = 0;
  if (size > 0)
    Qor_UriIsPhoneNumber(static_cast<T_Qor_UInt32>(std::strlen(text.c_str())), text.c_str(), &plus);
  return 0;
}
