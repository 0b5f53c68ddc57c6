// sipp's part in the chat tests: signing a user in to kamailio (Digest
// with its password "pw") with a Contact at an address of the test's
// choosing, and what a sipp run sent and received, for a failure's message.
#ifndef CHAT_SIPP_SIGN_IN_H
#define CHAT_SIPP_SIGN_IN_H

#include <string>

#include "sipp_messages.h"

namespace chat_sipp {

inline std::string Register(const std::string& user, const std::string& contact, int cseq,
                            const std::string& extra) {
  return "<send retrans=\"500\"><![CDATA[\n\nREGISTER sip:ostrel.test SIP/2.0\n"
         "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
         "From: <sip:" + user + "@ostrel.test>;tag=[pid]R\nTo: <sip:" + user + "@ostrel.test>\n"
         "Call-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " REGISTER\n"
         "Contact: <sip:" + user + "@" + contact + ">\nExpires: 3600\nMax-Forwards: 70\n" + extra +
         "Content-Length: 0\n]]></send>\n";
}

// The scenario that signs user@ostrel.test in at contact ("host:port").
inline std::string SignIn(const std::string& user, const std::string& contact) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"sign-in\">\n" +
         Register(user, contact, 1, "") + "<recv response=\"401\" auth=\"true\"/>\n" +
         Register(user, contact, 2, "[authentication username=" + user + " password=pw]\n") +
         "<recv response=\"200\"/>\n</scenario>\n";
}

inline std::string Wire(const std::string& log) {
  std::string wire;
  for (const SippLoggedMessage& m : ReadSippMessages(log))
    wire += (m.bReceived ? "<< " : ">> ") + m.startLine + "\n";
  return wire;
}

}  // namespace chat_sipp

#endif
