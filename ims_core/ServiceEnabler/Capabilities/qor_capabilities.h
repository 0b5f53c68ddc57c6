// Capability exchange as RCS clients do it: a query sends SIP OPTIONS to a
// contact with our line's feature tags in its Contact and reads what the
// contact's client supports from the feature tags of its answer's Contact;
// an OPTIONS to us is answered 200 with our tags (while
// AutoReplyCapabilityQuery is "YES"; otherwise the SIP adapter's plain
// answer goes). Everything runs on the line's SIP adapter while the line is
// online. Failures are reported under module 164.
#ifndef QOR_CAPABILITIES_H
#define QOR_CAPABILITIES_H

#include <string_view>

#include "qor_trace.h"
#include "qor_types.h"

enum e_Qor_Capability : T_Qor_UInt32 {
  e_Qor_Capability_Chat = 1,          // "+g.oma.sip-im" or the IARI of RCS chat
  e_Qor_Capability_FileTransfer = 2,  // the IARI of RCS file transfer
  e_Qor_Capability_ImageShare = 4,    // the IARI of GSMA image share
  e_Qor_Capability_VideoShare = 8,    // "+g.3gpp.cs-voice"
  e_Qor_Capability_VoiceCall = 16,    // the MMTel ICSI, or any client that takes calls
};

// What one query found: the contact's URI, the capability bits, the
// answer's SIP status (0: no answer came, or a 2xx not proved) and the
// content types its client accepts (the answer's Accept values joined by
// ", "; null without any).
struct T_Qor_CapabilityResult {
  T_Qor_HString hUri;
  T_Qor_UInt32 uiCapabilities;
  T_Qor_UInt16 usSipStatus;
  T_Qor_HString hAccept;
};
// Called once per query, on the SIP stack's thread; the result is valid
// during the call.
typedef void (*T_Qor_CapabilityResultFn)(T_Qor_UserData pUserData,
                                         const T_Qor_CapabilityResult* pResult);

// Sends OPTIONS to the contact's URI (a SIP or tel URI text); 14 while no
// SIP adapter runs, 22 for a text that is no URI, 12 for a missing argument.
T_Qor_Status Qor_CapabilityQuery(T_Qor_HString hContactUri, T_Qor_CapabilityResultFn fnResult,
                                 T_Qor_UserData pUserData);
// Answers OPTIONS on the running adapter from now on (nothing when none
// runs or it listens already). The caller holds the ServiceManager mutex.
T_Qor_Status Qor_CapabilityListen();
// The line went, and the adapter with our listener and every OPTIONS still
// under way, ours and the peers': their records are freed, and the next
// listen adds the listener anew, whatever address the next adapter has.
void Qor_CapabilityForget();

// The capabilities the parameters of one Contact value name ("<uri>;tag;tag=\"v\"").
T_Qor_UInt32 Qor_CapabilitiesOfContact(std::string_view contact);

#endif
