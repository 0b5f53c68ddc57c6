// Any bytes as a Contact value of an OPTIONS answer: the reader of its
// feature tags stays in bounds, names only the five capabilities, and a
// Contact whose tags are written again one by one names the same ones.
#include <cstdint>
#include <string>
#include <string_view>

#include "qor_capabilities.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr T_Qor_UInt32 kAll = e_Qor_Capability_Chat | e_Qor_Capability_FileTransfer |
                              e_Qor_Capability_ImageShare | e_Qor_Capability_VideoShare |
                              e_Qor_Capability_VoiceCall;
const char* const kTags[] = {
    ";+g.oma.sip-im",
    ";+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft\"",
    ";+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is\"",
    ";+g.3gpp.cs-voice",
    ";+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\"",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view contact(reinterpret_cast<const char*>(data), size);
  const T_Qor_UInt32 read = Qor_CapabilitiesOfContact(contact);
  Require((read & ~kAll) == 0);
  std::string written = "<sip:peer@example.invalid>";
  for (T_Qor_UInt32 i = 0; i < 5; i++)
    if ((read & (1u << i)) != 0) written += kTags[i];
  Require(Qor_CapabilitiesOfContact(written) == read);
  return 0;
}
