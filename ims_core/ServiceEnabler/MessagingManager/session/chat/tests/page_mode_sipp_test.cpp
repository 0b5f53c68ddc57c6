// Our page-mode messages to bob, who is sipp signed in to kamailio like
// any client: bob's answer, relayed by kamailio, ends each message. 202
// (taken for delivery later) leaves it Sent, and then it leaves the list;
// 404 Failed, and it stays listed with its text, to be sent again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "chat_sipp_peers.h"
#include "pages_heard.h"
#include "sipp_messages.h"
#include "sipp_run.h"

using namespace kamailio_line;
using namespace chat_line;
using chat_sipp::SignIn;
using chat_sipp::Wire;

namespace {

// sipp as bob answering one MESSAGE with the status line's code and reason.
std::string AnswerWith(const std::string& status) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"bob\">\n"
         "<recv request=\"MESSAGE\"/>\n"
         "<send><![CDATA[\n\nSIP/2.0 " + status + "\n[last_Via:]\n[last_From:]\n"
         "[last_To:];tag=[pid]Bob[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
         "Content-Length: 0\n]]></send>\n</scenario>\n";
}

class PageModeToSipp : public chat_sipp::SippPeersFixture {
 protected:
  void SetUp() override {
    chat_sipp::SippPeersFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(e_Qor_Status_Success, pages_.Listen());
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetContactProvider(h, &hContacts_));
    CoreText uri("sip:bob@ostrel.test");
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ContactProviderGetContact(hContacts_, nullptr, uri, 0, nullptr, &hBob_));
  }
  void TearDown() override {
    if (hBob_ != nullptr) Qor_ContactProviderReleaseContact(hContacts_, &hBob_);
    pages_.StopListening();
    chat_sipp::SippPeersFixture::TearDown();
  }

  Pages pages_;
  T_Qor_ContactProvider hContacts_ = nullptr;
  T_Qor_Contact hBob_ = nullptr;
};

TEST_F(PageModeToSipp, BobsAnswerThroughKamailioEndsEachMessage) {
  const uint16_t port = FreeLoopbackPort();
  std::ofstream(dir_.File("sign-in.xml")) << SignIn("bob", "[local_ip]:[local_port]");
  ASSERT_EQ(0, Sipp("sign-in.xml", "sign-in.log", port))
      << registrar_->Log() << Wire(dir_.File("sign-in.log"));
  const struct {
    const char* answer;
    const char* text;
    T_Qor_Int32 end;
    std::vector<std::string> listed;  // once the message is final
  } cases[] = {{"202 Accepted", "keep it for later", e_Qor_ImMessageState_Sent, {}},
               {"404 Not Found", "nobody here", e_Qor_ImMessageState_Failed, {"0|5|nobody here"}}};
  std::vector<T_Qor_Int32> states;
  for (const auto& c : cases) {
    const std::string scenario = std::string("bob-") + c.answer[0] + ".xml";
    const std::string log = std::string("bob-") + c.answer[0] + ".log";
    std::ofstream(dir_.File(scenario)) << AnswerWith(c.answer);
    int exit = -1;
    JoiningThread bob(std::thread([&] { exit = Sipp(scenario, log, port); }));
    ASSERT_TRUE(WaitUntilListening(port, false));
    ASSERT_EQ(e_Qor_Status_Success, SendPage(line_->alice, hBob_, c.text)) << c.answer;
    bob.join();
    EXPECT_EQ(0, exit) << c.answer << "\n" << Wire(dir_.File(log)) << registrar_->Log();
    // kamailio found bob where sipp signed him in and relayed our MESSAGE.
    const std::vector<SippLoggedMessage> wire = ReadSippMessages(dir_.File(log));
    ASSERT_FALSE(wire.empty()) << c.answer;
    EXPECT_EQ("MESSAGE sip:bob@" + std::string(kRegistrarAddress) + ":" + std::to_string(port) +
                  " SIP/2.0",
              wire[0].startLine);
    EXPECT_EQ(0u, wire[0].Header("Via").find("SIP/2.0/UDP " + std::string(kRegistrarAddress) + ";"))
        << wire[0].Header("Via");
    EXPECT_EQ(c.text, wire[0].body);
    states.insert(states.end(), {e_Qor_ImMessageState_Sending, c.end});
    ASSERT_TRUE(WaitUntil([&] { return pages_.States().size() == states.size(); })) << c.answer;
    EXPECT_EQ(states, pages_.States()) << c.answer;
    // Its request ends a while after the answer (RFC 3261's timer K).
    EXPECT_TRUE(WaitUntil([&] { return ListedMessages() == c.listed; }, std::chrono::seconds(30)))
        << c.answer << ": " << ::testing::PrintToString(ListedMessages());
  }
}

}  // namespace
