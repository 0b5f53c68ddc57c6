// Our chat INVITE answered by sipp, signed in to kamailio as bob: its 200
// takes a=setup:passive and a path to a python MSRP receiver;
// our session connects there, each line arrives once, in order, and each
// 200 of the receiver reaches slot 2; our end sends the BYE sipp awaits.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "chat_fixture.h"
#include "sipp_messages.h"
#include "chat_sipp_peers.h"
#include "sipp_run.h"
#include "temp_dir.h"

using namespace kamailio_line;
using namespace chat_line;
using chat_sipp::SignIn;
using chat_sipp::Wire;

namespace {

constexpr const char* kBob = "sip:bob@ostrel.test";

// sipp as bob: the INVITE must offer an active MSRP medium with our path.
std::string Answer(uint16_t usMsrpPort) {
  const std::string port = std::to_string(usMsrpPort);
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"bob\">\n"
         "<recv request=\"INVITE\"><action>"
         "<ereg regexp=\"m=message [0-9]+ TCP/MSRP\" search_in=\"body\" check_it=\"true\" assign_to=\"m\"/>"
         "<ereg regexp=\"a=setup:active\" search_in=\"body\" check_it=\"true\" assign_to=\"s\"/>"
         "<ereg regexp=\"a=path:msrp://10.7.0.1:[0-9]+/[^;]+;tcp\" search_in=\"body\" check_it=\"true\" assign_to=\"p\"/>"
         "</action></recv>\n"
         "<send retrans=\"500\"><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
         "[last_To:];tag=[pid]Bob\n[last_Call-ID:]\n[last_CSeq:]\n[last_Record-Route:]\n"
         "Contact: <sip:bob@[local_ip]:[local_port]>\nContent-Type: application/sdp\n"
         "Content-Length: [len]\n\nv=0\no=bob 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\n"
         "t=0 0\nm=message " + port + " TCP/MSRP *\na=accept-types:text/plain\n"
         "a=path:msrp://[local_ip]:" + port + "/bob1;tcp\na=setup:passive\n]]></send>\n"
         "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n"
         "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n"
         "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n]]></send>\n"
         "<Reference variables=\"m,s,p\"/>\n</scenario>\n";
}

std::vector<std::string> Bodies(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> bodies;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("BODY ", 0) == 0 && line.size() > 5) bodies.push_back(line.substr(5));
  return bodies;
}

using AnsweredBySipp = chat_sipp::SippPeersFixture;

TEST_F(AnsweredBySipp, OurLinesReachItsMsrpPathOnceEachInOrderAndItsAnswersReachSlotTwo) {
  const uint16_t sipPort = FreeLoopbackPorts(2);
  const uint16_t msrpPort = sipPort + 1;
  const std::string received = dir_.File("received.txt");
  PeerProcess receiver({"/usr/bin/python3", std::string(CHAT_TESTS_DIR) + "/msrp_receiver.py",
                        kRegistrarAddress, std::to_string(msrpPort), received},
                       dir_.File("receiver.log"));
  ASSERT_TRUE(WaitUntilListening(msrpPort, true));
  // sipp signs bob in; another run then answers on the same port.
  std::ofstream(dir_.File("sign-in.xml")) << SignIn("bob", "[local_ip]:[local_port]");
  std::ofstream(dir_.File("bob.xml")) << Answer(msrpPort);

  ASSERT_EQ(0, Sipp("sign-in.xml", "sign-in.log", sipPort))
      << registrar_->Log() << Wire(dir_.File("sign-in.log"));
  int sippExit = -1;
  JoiningThread answering(std::thread([&] { sippExit = Sipp("bob.xml", "bob.log", sipPort); }));
  ASSERT_TRUE(WaitUntilListening(sipPort, false));

  T_Qor_ContactProvider hContacts = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetContactProvider(h, &hContacts));
  T_Qor_HString hUri = nullptr;
  Qor_StringCreateFromAscii(kBob, &hUri);
  T_Qor_Contact hBob = nullptr;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ContactProviderGetContact(hContacts, nullptr, hUri, 0, nullptr, &hBob));
  Qor_StringDestroy(&hUri);
  Side a;
  const T_Qor_ImSessionDescriptor chat = {e_Qor_ImSessionKind_Chat, e_Qor_ImSessionTransport_Tcp,
                                          nullptr, nullptr};
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ImSessionCreateOutgoing(line_->manager, hBob, line_->alice, &chat, &a.h));
  Qor_ContactProviderReleaseContact(hContacts, &hBob);
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionAddListener(a.h, SideListener(), &a, &a.listenerId));
  ASSERT_TRUE(a.Heard("state 1 13")) << Joined(a.Take()) << registrar_->Log();
  ASSERT_TRUE(a.Heard("connection 10")) << Joined(a.Take());

  const std::vector<std::string> lines = {"first", "second", "third"};
  for (const std::string& line : lines)
    ASSERT_EQ(e_Qor_Status_Success, ChatLine::Send(a, "text/plain", line));
  EXPECT_TRUE(WaitUntil([&] { return Bodies(received).size() >= lines.size(); }));
  EXPECT_EQ(lines, Bodies(received)) << "each line once, in order";
  EXPECT_TRUE(WaitUntil([&] { return a.Count("result 200 1") == lines.size(); }))
      << Joined(a.Take());
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a.h));
  EXPECT_TRUE(a.Heard("state 3 13"));
  answering.join();
  EXPECT_EQ(0, sippExit) << "sipp saw our offer and our BYE\n" << Wire(dir_.File("bob.log"));
}

}  // namespace
