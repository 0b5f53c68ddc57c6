// Message media that sipp offers the signed-in core: the owner accepts
// whatever IM session comes of an offer; a chat and a group chat are
// answered 200 with our path, a=setup:passive (we listen) and their
// accept-types; a file transfer with recvonly and the offered file again.
// A medium only the peer receives, MSRP over TLS and an application
// reference the line does not register leave no session, and the INVITE
// is refused. A peer whose URI runs to 2 KB is named whole with its line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "chat_fixture.h"
#include "peer_process.h"
#include "sipp_messages.h"
#include "sipp_offer_scenario.h"
#include "sipp_run.h"
#include "temp_dir.h"

using namespace kamailio_line;
using namespace chat_line;

namespace {

// sipp's INVITE with the case's Contact parameters, header and media lines;
// the final response it expects, and for a 200 the lines the answer must
// hold; then ACK, and for a 200 its BYE.
std::string Scenario(const std::string& contactParams, const std::string& header,
                     const std::string& media, const std::string& code,
                     const std::vector<std::string>& answer, const std::string& end = "") {
  const std::string sdp = "v=0\no=sipp 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n" + media;
  std::string checks, refs;
  for (size_t i = 0; i < answer.size(); i++) {
    checks += "<ereg regexp=\"" + answer[i] +
              "\" search_in=\"body\" check_it=\"true\" assign_to=\"a" + std::to_string(i) + "\"/>";
    refs += (i == 0 ? "" : ",") + std::string("a") + std::to_string(i);
  }
  std::string text =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"offer\">\n"
      "<send retrans=\"500\"><![CDATA[\n\nINVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
      "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[pid]-inv\n"
      "From: <sip:carol@ostrel.test>;tag=[pid]Tag\nTo: <sip:alice@ostrel.test>\n"
      "Call-ID: [call_id]\nCSeq: 1 INVITE\nMax-Forwards: 70\n"
      "Contact: <sip:carol@[local_ip]:[local_port]>" + contactParams + "\n" + header +
      "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sdp + "\n]]></send>\n"
      "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
      "<recv response=\"183\" optional=\"true\"/>\n"
      "<recv response=\"" + code + "\" rrs=\"true\">" +
      (checks.empty() ? "" : "<action>" + checks + "</action>") + "</recv>\n";
  const std::string closing = "<Reference variables=\"" + refs + "\"/>\n";
  return text + (end.empty() ? OfferScenarioEnd(code, 300, closing) : end + closing + "</scenario>\n");
}

// After the 200 (`end` above): the ACK, then our BYE, answered.
const std::string kAwaitOurBye =
    "<send><![CDATA[\n\nACK [next_url] SIP/2.0\n"
    "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[pid]-ack\n"
    "From: <sip:carol@ostrel.test>;tag=[pid]Tag\nTo: <sip:alice@ostrel.test>[peer_tag_param]\n"
    "Call-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
    "<recv request=\"BYE\"/>\n<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
    "[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n";

// The scenario from `from` rather than carol, over TCP: a request of ours
// that long goes over TCP (it would not fit a datagram within the MTU).
std::string FromOverTcp(const std::string& scenario, const std::string& from) {
  std::string text = scenario;
  const auto replace = [&](const std::string& what, const std::string& by) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
      text.replace(at, what.size(), by);
  };
  replace("<sip:carol@ostrel.test>", "<" + from + ">");
  replace("SIP/2.0/UDP", "SIP/2.0/TCP");
  replace("[local_port]>", "[local_port];transport=tcp>");
  return text;
}

std::string Message(const std::string& proto, const std::string& lines) {
  // Nobody listens there: sipp speaks no MSRP, and we are the side that listens.
  return "m=message 9 " + proto + " *\na=accept-types:text/plain message/CPIM\n"
         "a=path:msrp://[local_ip]:9/sipp1;tcp\n" + lines;
}

class OffersFromSipp : public ChatFixture {
 protected:
  // The line registers the chat tag and no application reference. sipp
  // offers straight at the line's port, which a plain SIP line takes (an
  // IMS line takes requests from its proxy alone).
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    extra_ = Entry("IETFModeEnabled", "YES");
    ChatFixture::SetUp();
  }
  // sipp's exit code for the scenario, played from the registrar's address.
  // Over TCP when `tcp` (sipp's scenario then names its transport so).
  int Play(const std::string& scenario, const std::string& name, bool tcp = false) {
    const std::string path = dir_.File(name + ".xml");
    std::ofstream(path) << scenario;
    std::vector<std::string> args = {"10.7.0.1:5070", "-sf", path, "-m", "1", "-i",
                                     kRegistrarAddress, "-p", std::to_string(FreeLoopbackPort()),
                                     "-timeout", "15s", "-timeout_error", "-nostdin"};
    if (tcp) args.insert(args.end(), {"-t", "t1"});
    for (const std::string& arg : SippMessageLogArgs(dir_.File(name + ".log"))) args.push_back(arg);
    return RunSipp(args);
  }

  TempDir dir_;
};

TEST_F(OffersFromSipp, EachOfferedMediumIsAnsweredByItsKindOrRefused) {
  struct Case {
    const char* name;
    std::string contactParams, header, media, code;
    int kind;  // the session the owner was shown, -1 none
    std::vector<std::string> answer;
  };
  const std::string active = "a=setup:active\n";
  const Case cases[] = {
      {"chat", "", "", Message("TCP/MSRP", active), "200", e_Qor_ImSessionKind_Chat,
       {"a=setup:passive", "a=accept-types:message/cpim text/plain application/im-iscomposing\\\\+xml",
        "a=accept-wrapped-types:text/plain message/imdn\\\\+xml application/im-iscomposing\\\\+xml",
        "a=path:msrp://10.7.0.1:[0-9]+/[^ ]+;tcp"}},
      {"group", ";isfocus", "", Message("TCP/MSRP", active), "200", e_Qor_ImSessionKind_GroupChat,
       {"a=setup:passive", "a=accept-types:\\\\* message/CPIM"}},
      {"chat tag", "", "Accept-Contact: *;+g.oma.sip-im\n", Message("TCP/MSRP", active), "200",
       e_Qor_ImSessionKind_Chat, {"a=setup:passive"}},
      {"file", "", "",
       Message("TCP/MSRP", "a=sendonly\na=file-selector:name:\"a.txt\" type:text/plain size:10\n" + active),
       "200", e_Qor_ImSessionKind_FileTransfer,
       {"a=setup:passive", "a=recvonly", "a=file-selector:name:.a.txt. type:text/plain size:10"}},
      // page mode's: answered at once, receive-only, and no owner is asked
      {"large message", "", "Accept-Contact: *;+g.oma.sip-im.large-message\n",
       Message("TCP/MSRP", "a=sendonly\n" + active), "200", -1, {"a=setup:passive", "a=recvonly"}},
      {"recvonly", "", "", Message("TCP/MSRP", "a=recvonly\n" + active), "486", -1, {}},
      {"tls", "", "", Message("TCP/TLS/MSRP", active), "486", -1, {}},
      {"unregistered iari", "", "Accept-Contact: *;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.other\"\n",
       Message("TCP/MSRP", active), "486", -1, {}},
  };
  for (const Case& c : cases) {
    line_->offeredKind = -1;
    const int rc = Play(Scenario(c.contactParams, c.header, c.media, c.code, c.answer), c.name);
    std::string wire;
    for (const SippLoggedMessage& m : ReadSippMessages(dir_.File(std::string(c.name) + ".log")))
      wire += (m.bReceived ? "<< " : ">> ") + m.startLine + "\n";
    EXPECT_EQ(0, rc) << c.name << "\n" << wire;
    const int shown = c.code == "200" ? c.kind : -1;
    EXPECT_EQ(shown, line_->offeredKind.load()) << c.name << (shown < 0 ? ": no session shown" : "");
  }
}

// A peer whose URI runs to 2 KB offers a chat (it listens, we connect) and
// sends a line: slot 1 names it with its whole URI, not a cut one; our BYE
// reaches it.
TEST_F(OffersFromSipp, APeerWithATwoKilobyteUriIsNamedWholeWithItsLine) {
  const std::string longUri = "sip:" + std::string(2040, 'c') + "@ostrel.test";
  const uint16_t msrpPort = FreeLoopbackPort();
  PeerProcess peer({"/usr/bin/python3", std::string(CHAT_TESTS_DIR) + "/msrp_file_sender.py",
                    kRegistrarAddress, std::to_string(msrpPort), dir_.File("peer.txt"), "hello", "1"},
                   dir_.File("peer.log"));
  ASSERT_TRUE(WaitUntilListening(msrpPort, true));
  const std::string port = std::to_string(msrpPort);
  const std::string media = "m=message " + port + " TCP/MSRP *\na=accept-types:text/plain\n"
                            "a=path:msrp://[local_ip]:" + port + "/sippchat;tcp\na=setup:passive\n";
  Side b;
  line_->answering = &b;
  int rc = -1;
  std::thread sipp([&] {
    rc = Play(FromOverTcp(Scenario("", "", media, "200", {"a=setup:active"}, kAwaitOurBye), longUri),
              "long", true);
  });
  const bool heard = WaitUntil([&] { return !b.Lines().empty(); });
  if (b.h != nullptr) {
    EXPECT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(b.h));
  }
  sipp.join();
  ASSERT_TRUE(heard) << Joined(b.Take());
  EXPECT_EQ(std::vector<std::string>{longUri + "|text/plain|hello"}, b.Lines());
  std::string wire;
  for (const SippLoggedMessage& m : ReadSippMessages(dir_.File("long.log")))
    wire += (m.bReceived ? "<< " : ">> ") + m.startLine + "\n";
  EXPECT_EQ(0, rc) << wire;
  EXPECT_TRUE(b.Heard("state 3 13")) << Joined(b.Take());
}

}  // namespace
