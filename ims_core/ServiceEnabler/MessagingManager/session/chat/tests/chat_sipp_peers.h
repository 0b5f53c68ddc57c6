// The peers of the chat tests that play sipp and python beside the signed-in
// line: sipp signing a user in to kamailio (Digest with its password "pw")
// with a Contact at an address of the test's choosing, a sipp run from the
// registrar's address with its message log, and what it sent and received,
// for a failure's message.
#ifndef CHAT_SIPP_PEERS_H
#define CHAT_SIPP_PEERS_H

#include <string>

#include "chat_fixture.h"
#include "sipp_messages.h"
#include "sipp_run.h"
#include "temp_dir.h"

namespace chat_sipp {

// A REGISTER of user's contact ("host:port"); "*" with no expiry ends
// every binding the user has.
inline std::string Register(const std::string& user, const std::string& contact, int cseq,
                            const std::string& extra) {
  const bool bAll = contact == "*";
  return "<send retrans=\"500\"><![CDATA[\n\nREGISTER sip:ostrel.test SIP/2.0\n"
         "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
         "From: <sip:" + user + "@ostrel.test>;tag=[pid]R\nTo: <sip:" + user + "@ostrel.test>\n"
         "Call-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " REGISTER\n"
         "Contact: " + (bAll ? "*" : "<sip:" + user + "@" + contact + ">") +
         "\nExpires: " + (bAll ? "0" : "3600") + "\nMax-Forwards: 70\n" + extra +
         "Content-Length: 0\n]]></send>\n";
}

// The REGISTER answered 401, then again with Digest and answered 200.
inline std::string Authorised(const std::string& user, const std::string& contact, int cseq) {
  return Register(user, contact, cseq, "") + "<recv response=\"401\" auth=\"true\"/>\n" +
         Register(user, contact, cseq + 1,
                  "[authentication username=" + user + " password=pw]\n") +
         "<recv response=\"200\"/>\n";
}

// The scenario that signs user@ostrel.test in at contact ("host:port") as
// its only binding: a binding left by an earlier sign-in (another row of a
// table, at another port) would have kamailio fork our INVITEs to a sipp
// long gone, and answer 408 once that branch timed out.
inline std::string SignIn(const std::string& user, const std::string& contact) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"sign-in\">\n" +
         Authorised(user, "*", 1) + Authorised(user, contact, 3) + "</scenario>\n";
}

inline std::string Wire(const std::string& log) {
  std::string wire;
  for (const SippLoggedMessage& m : ReadSippMessages(log))
    wire += (m.bReceived ? "<< " : ">> ") + m.startLine + "\n";
  return wire;
}

// The signed-in line with sipp and python at hand, and a folder for their files.
class SippPeersFixture : public ChatFixture {
 protected:
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    ChatFixture::SetUp();
  }
  // sipp's exit code for the scenario file in the folder, played from the
  // registrar's address on usPort towards kamailio, its messages in log.
  int Sipp(const std::string& scenario, const std::string& log, uint16_t usPort) {
    return RunSipp({std::string(kamailio_line::kRegistrarAddress) + ":5060", "-sf",
                    dir_.File(scenario), "-m", "1", "-i", kamailio_line::kRegistrarAddress, "-p",
                    std::to_string(usPort), "-timeout", "20s", "-timeout_error", "-nostdin",
                    "-trace_msg", "-message_file", dir_.File(log)});
  }
  TempDir dir_;
};

}  // namespace chat_sipp

#endif
