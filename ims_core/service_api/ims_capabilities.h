// Capability exchange for applications: what a contact's client supports
// (chat, file transfer, image share, video share, voice call), asked with a
// SIP OPTIONS that carries our own feature tags, as RCS clients ask each
// other; an OPTIONS to us is answered with our tags while the line is
// online. Each result reaches every registered application on the core's
// timer worker, its texts valid during the call.
#ifndef IMS_CAPABILITIES_H
#define IMS_CAPABILITIES_H

#include "ims_service_api.h"

enum e_Ims_Capability : T_Qor_UInt32 {
  e_Ims_Capability_Chat = 1,
  e_Ims_Capability_FileTransfer = 2,
  e_Ims_Capability_ImageShare = 4,
  e_Ims_Capability_VideoShare = 8,
  e_Ims_Capability_VoiceCall = 16,
};

// One contact's capabilities: its URI as asked (the bare URI of the text
// given), the e_Ims_Capability bits (0 when nothing answered), the answer's
// SIP status (0: no answer came, or a 2xx not proved) and the age of the
// answer in seconds (0: just asked; more: remembered from an earlier query).
struct T_Ims_Capabilities {
  const char* pszUri;
  T_Qor_UInt32 uiCapabilities;
  T_Qor_UInt16 usSipStatus;
  T_Qor_UInt32 uiAgeSeconds;
};
typedef void (*T_Ims_CapabilitiesFn)(void* pUserData, const T_Ims_Capabilities* pCapabilities);

// Registers for the results (*pusId gets the id); a null fpResult removes
// the registration of *pusId (30 unknown). 12 for a null pusId. Works with
// or without a framework; registrations stay for the process.
T_Qor_Status Ims_CapabilitiesRegister(T_Ims_CapabilitiesFn fpResult, void* pUserData,
                                      T_Qor_UInt16* pusId);
// Asks what the contact (a URI or name-addr text) supports. An answer of
// at most uiMaxAgeSeconds (0: none counts) is told again at once instead of
// asking. 52 unless CapabilityDetectionEnabled is "YES", 14 while the line
// is not online, 22 for a text that is no URI, 12 for a null contact.
// Remembered answers go with the framework.
T_Qor_Status Ims_CapabilitiesQuery(const char* pszContact, T_Qor_UInt32 uiMaxAgeSeconds);

#endif
