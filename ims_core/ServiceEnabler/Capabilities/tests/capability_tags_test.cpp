// What a Contact's feature tags say a client supports: the tags RCS
// clients write (RFC 3840 parameters, IARIs and ICSIs as quoted URN lists),
// found whatever their case, never inside the URI or another tag's value.
#include <gtest/gtest.h>

#include "qor_capabilities.h"

namespace {

constexpr T_Qor_UInt32 kChat = e_Qor_Capability_Chat, kFile = e_Qor_Capability_FileTransfer,
                       kImage = e_Qor_Capability_ImageShare, kVideo = e_Qor_Capability_VideoShare,
                       kVoice = e_Qor_Capability_VoiceCall;

TEST(CapabilityTags, TheContactsTagsNameItsCapabilities) {
  const struct {
    const char* contact;
    T_Qor_UInt32 capabilities;
  } kCases[] = {
      // What our own line registers with chat, image share and file transfer on.
      {"<sip:bob@192.0.2.7:5060>;+g.oma.sip-im;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application."
       "ims.iari.rcse.im,urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is,urn%3Aurn-7%3A3gpp-"
       "application.ims.iari.rcse.ft\"",
       kChat | kImage | kFile},
      {"<sip:bob@h>;+G.OMA.SIP-IM", kChat},
      {"<sip:bob@h>;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft\";expires="
       "60",
       kFile},
      {"<sip:bob@h>;+g.3gpp.cs-voice;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi."
       "mmtel\"",
       kVideo | kVoice},
      {"\"Bob; +g.oma.sip-im\" <sip:bob@h>", 0},                // a display name is no tag
      {"<sip:bob@h;+g.oma.sip-im>", 0},                         // nor a URI parameter
      {"<sip:bob@h>;+g.oma.sip-im.large-message", 0},           // another tag
      {"<sip:bob@h>;x=\"+g.oma.sip-im;+g.3gpp.cs-voice\"", 0},  // inside another value
      {"sip:bob@h;+g.oma.sip-im", kChat},  // an addr-spec's parameters are the header's
      {"<sip:bob@h", 0},
      {"", 0},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Qor_CapabilitiesOfContact(c.contact), c.capabilities) << c.contact;
}

}  // namespace
