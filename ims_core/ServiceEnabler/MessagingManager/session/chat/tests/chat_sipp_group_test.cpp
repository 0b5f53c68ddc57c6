// Our group chat through kamailio to the conference factory, sipp signed in
// as "factory": the INVITE's multipart body (read by python's email
// package) holds the SDP and the copy-control list of the invited, with
// Require "recipient-list-invite"; sipp answers as the focus (Contact
// ";isfocus", a path to kamailio's msrp module, which takes the group's
// lines; python's email reads a line's CPIM envelope as it crossed the
// wire). The focus itself, a python
// peer signed in as "conf", takes the ACK, serves the "conference"
// subscription the connected chat makes with conference-info documents
// (a and b, one not well-formed, b deleted), and our BYE; the chat's
// listener hears that its peer is a focus, who joined and who left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "chat_fixture.h"
#include "kamailio_msrp.h"
#include "oracle_run.h"
#include "sipp_messages.h"
#include "chat_sipp_peers.h"
#include "sipp_run.h"
#include "temp_dir.h"
#include "transfer_wire.h"

using namespace kamailio_line;
using namespace chat_line;
using chat_sipp::SignIn;
using chat_sipp::Wire;

namespace {

constexpr const char* kFactory = "sip:factory@ostrel.test";

std::string Document(T_Qor_UInt32 version, const std::string& users) {
  return "<conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\" "
         "entity=\"sip:conf@ostrel.test\" state=\"full\" version=\"" + std::to_string(version) +
         "\"><users>" + users + "</users></conference-info>";
}

std::string User(const std::string& uri, const char* pcStatus) {
  return "<user entity=\"" + uri + "\"><endpoint><status>" + pcStatus +
         "</status></endpoint></user>";
}

// sipp as the factory: the INVITE must be multipart with the recipient
// list required; the answer names the focus (python's address) in its
// Contact and kamailio's MSRP endpoint in its path.
std::string Factory(const std::string& focus, uint16_t usMsrpPort) {
  const std::string port = std::to_string(usMsrpPort);
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"factory\">\n"
         "<recv request=\"INVITE\"><action>"
         "<ereg regexp=\"Content-Type: *multipart/mixed\" search_in=\"msg\" check_it=\"true\" assign_to=\"m\"/>"
         "<ereg regexp=\"Require: *recipient-list-invite\" search_in=\"msg\" check_it=\"true\" assign_to=\"r\"/>"
         "</action></recv>\n"
         "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
         "[last_To:];tag=[pid]Focus\n[last_Call-ID:]\n[last_CSeq:]\n"
         "Contact: <sip:conf@" + focus + ">;isfocus\nContent-Type: application/sdp\n"
         "Content-Length: [len]\n\nv=0\no=conf 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\n"
         "t=0 0\nm=message " + port + " TCP/MSRP *\na=accept-types:message/CPIM\n"
         "a=path:msrp://[local_ip]:" + port + "/conf1;tcp\na=setup:passive\n]]></send>\n"
         "<Reference variables=\"m,r\"/>\n</scenario>\n";
}

// The INVITE's body parts as python's email package reads them: one line
// "type|disposition|entries" per part.
std::string Parts(const std::string& body, const std::string& contentType, const TempDir& dir) {
  std::ofstream(dir.File("invite.eml")) << "Content-Type: " << contentType << "\n\n" << body;
  const std::string script =
      "import email, sys, xml.etree.ElementTree as ET\n"
      "m = email.message_from_file(open(sys.argv[1]))\n"
      "for p in m.get_payload():\n"
      "  t = p.get_content_type(); d = p.get('Content-Disposition', '')\n"
      "  e = ''\n"
      "  if t == 'application/resource-lists+xml':\n"
      "    e = ' '.join(x.get('uri') for x in ET.fromstring(p.get_payload()).iter("
      "'{urn:ietf:params:xml:ns:resource-lists}entry'))\n"
      "  if t == 'application/sdp':\n"
      "    e = 'message' if 'm=message' in p.get_payload() else 'no message medium'\n"
      "  print(t + '|' + d + '|' + e)\n";
  std::string out;
  if (!Oracle_Run({"/usr/bin/python3", "-c", script, dir.File("invite.eml")}, &out)) return "";
  return out;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The focus reaches the line straight, not through its proxy, as only a
// plain SIP line takes.
class GroupChatWithSipp : public chat_sipp::SippPeersFixture {
 protected:
  void SetUp() override {
    extra_ = Entry("IETFModeEnabled", "YES");
    SippPeersFixture::SetUp();
  }
};

TEST_F(GroupChatWithSipp, TheFocusAnswersAndItsConferenceTellsWhoJoinedAndLeft) {
  const uint16_t sipPort = FreeLoopbackPorts(4);
  const uint16_t msrpPort = sipPort + 1, focusPort = sipPort + 2;
  const std::string focus = std::string(kRegistrarAddress) + ":" + std::to_string(focusPort);
  const std::string endpointDir = dir_.File("msrp-endpoint");
  mkdir(endpointDir.c_str(), 0700);
  KamailioPeer endpoint(endpointDir, static_cast<uint16_t>(sipPort + 3),
                        KamailioMsrpConfig(std::string(kRegistrarAddress) + ":" + std::to_string(msrpPort),
                                           KamailioMsrpReceiverRoute(0)));
  ASSERT_TRUE(endpoint.Listening()) << KamailioLog(endpointDir);
  LoopbackCapture capture(dir_.Path(), "tcp port " + std::to_string(msrpPort), "any");
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  std::ofstream(dir_.File("doc1.xml"))
      << Document(1, User("sip:a@x", "connected") + User("sip:b@x", "connected"));
  std::ofstream(dir_.File("doc2.xml")) << Document(2, User("sip:a@x", "connected")).substr(0, 60);
  std::ofstream(dir_.File("doc3.xml"))
      << Document(2, User("sip:a@x", "connected") + "<user entity=\"sip:b@x\" state=\"deleted\"/>");
  PeerProcess focusPeer({"/usr/bin/python3", std::string(CHAT_TESTS_DIR) + "/conference_focus.py",
                         kRegistrarAddress, std::to_string(focusPort), dir_.File("focus.txt"),
                         dir_.File("doc1.xml"), dir_.File("doc2.xml"), dir_.File("doc3.xml")},
                        dir_.File("focus.log"));
  ASSERT_TRUE(WaitUntilListening(msrpPort, true));
  ASSERT_TRUE(WaitUntilListening(focusPort, false));
  std::ofstream(dir_.File("factory-in.xml"))
      << SignIn("factory", std::string(kRegistrarAddress) + ":" + std::to_string(sipPort));
  std::ofstream(dir_.File("conf-in.xml")) << SignIn("conf", focus);
  std::ofstream(dir_.File("factory.xml")) << Factory(focus, msrpPort);

  ASSERT_EQ(0, Sipp("factory-in.xml", "factory-in.log", sipPort)) << registrar_->Log();
  ASSERT_EQ(0, Sipp("conf-in.xml", "conf-in.log", sipPort)) << registrar_->Log();
  int sippExit = -1;
  JoiningThread factory(std::thread([&] { sippExit = Sipp("factory.xml", "factory.log", sipPort); }));
  ASSERT_TRUE(WaitUntilListening(sipPort, false));

  T_Qor_ContactProvider hContacts = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetContactProvider(h, &hContacts));
  T_Qor_HString hUri = nullptr;
  Qor_StringCreateFromAscii(kFactory, &hUri);
  T_Qor_Contact hFactory = nullptr;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ContactProviderGetContact(hContacts, nullptr, hUri, 0, nullptr, &hFactory));
  Qor_StringDestroy(&hUri);
  T_Qor_HString invited[2] = {nullptr, nullptr};
  Qor_StringCreateFromAscii("sip:a@x", &invited[0]);
  Qor_StringCreateFromAscii("sip:b@x", &invited[1]);
  const T_Qor_UriList list{invited, 2};
  Side a;
  const T_Qor_ImSessionDescriptor group = {e_Qor_ImSessionKind_GroupChat,
                                           e_Qor_ImSessionTransport_Tcp, nullptr, nullptr,
                                           nullptr, 0, &list};
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ImSessionCreateOutgoing(line_->manager, hFactory, line_->alice, &group, &a.h));
  Qor_ContactProviderReleaseContact(hContacts, &hFactory);
  for (T_Qor_HString& hInvited : invited) Qor_StringDestroy(&hInvited);
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionAddListener(a.h, SideListener(), &a, &a.listenerId));
  ASSERT_TRUE(a.Heard("state 1 13")) << Joined(a.Take()) << registrar_->Log();
  EXPECT_TRUE(a.Heard("focus")) << "the answer's Contact said isfocus: " << Joined(a.Take());
  EXPECT_TRUE(a.Heard("joined sip:a@x sip:b@x")) << Joined(a.Take());
  EXPECT_TRUE(a.Heard("left sip:b@x")) << Joined(a.Take());
  T_Qor_UriList participants{};
  EXPECT_EQ(e_Qor_Status_Success, Qor_ImSessionGetParticipantUris(a.h, &participants));
  EXPECT_EQ("sip:a@x", participants.m_usCount == 1 ? TextOf(participants.m_phUris[0]) : "");
  Qor_UriListFree(&participants);
  // A line to the group reaches the focus's MSRP endpoint whole and is answered.
  ASSERT_TRUE(a.Heard("connection 10")) << Joined(a.Take());
  ASSERT_EQ(e_Qor_Status_Success, ChatLine::Send(a, "text/plain", "hello group"));
  EXPECT_TRUE(WaitUntil([&] { return a.Count("result 200 1") == 1; })) << Joined(a.Take());
  EXPECT_TRUE(std::regex_search(KamailioLog(endpointDir),
                                std::regex("MSRP-FRAME [^ ]+ [1-9][0-9]* \\$\n")))
      << "a whole message with a body: " << KamailioLog(endpointDir);
  EXPECT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a.h));
  EXPECT_TRUE(a.Heard("state 3 13"));
  factory.join();
  EXPECT_EQ(0, sippExit) << Wire(dir_.File("factory.log"));
  // The focus heard our ACK, the subscription, the NOTIFYs' answers (400
  // for the one not well-formed), our BYE and the subscription's end.
  EXPECT_TRUE(WaitUntil([&] { return Lines(dir_.File("focus.txt")).size() >= 7; }));
  EXPECT_EQ((std::vector<std::string>{"ACK", "SUBSCRIBE expires=3600 event=conference",
                                      "answer 200", "answer 400", "answer 200", "BYE",
                                      "SUBSCRIBE expires=0 event=conference"}),
            Lines(dir_.File("focus.txt")))
      << Joined(Lines(dir_.File("focus.log")));

  // The line's envelope as it crossed the wire, read by python's email.
  const std::string stream = ReceivedStream(capture);
  const std::string head = "Content-Type: message/CPIM\r\n\r\n";
  const size_t start = stream.find(head);
  ASSERT_NE(std::string::npos, start) << stream.substr(0, 2000);
  const size_t end = stream.find("\r\n-------", start);
  std::ofstream(dir_.File("line.cpim"), std::ios::binary)
      << stream.substr(start + head.size(), end - start - head.size());
  static const char* kScript =
      "import sys, email\n"
      "outer = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
      "inner = email.message_from_bytes(outer.get_payload(decode=True))\n"
      "print(outer['From']); print(outer['To']); print(inner['Content-type'])\n"
      "print(inner.get_payload(decode=True).decode())\n";
  std::string read;
  ASSERT_TRUE(Oracle_Run({"/usr/bin/python3", "-c", kScript, dir_.File("line.cpim")}, &read)) << read;
  EXPECT_EQ("<sip:alice@ostrel.test>\n<" + std::string(kFactory) + ">\ntext/plain\nhello group\n",
            read);

  std::string body, type;
  for (const SippLoggedMessage& m : ReadSippMessages(dir_.File("factory.log")))
    if (m.bReceived && m.IsRequest("INVITE")) {  // the factory's log
      body = m.body;
      type = m.Header("Content-Type");
    }
  EXPECT_EQ("application/resource-lists+xml|recipient-list|sip:a@x sip:b@x\n"
            "application/sdp||message\n",
            Parts(body, type, dir_))
      << body;
}

}  // namespace
