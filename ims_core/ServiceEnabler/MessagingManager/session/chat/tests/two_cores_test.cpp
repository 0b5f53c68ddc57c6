// Chats between two cores signed in to kamailio: ours (alice, on the
// test's link) and the second-core program (bob, in a namespace of its
// own). Each end's INVITE crosses kamailio, the MSRP connection runs
// directly between the two namespaces.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chat_fixture.h"
#include "control_line.h"
#include "second_core.h"

using namespace kamailio_line;
using namespace chat_line;

namespace {

constexpr const char* kBob = "sip:bob@ostrel.test";

class TwoCores : public ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    bob_ = std::make_unique<SecondCore>("bob");
    ASSERT_EQ("", bob_->Ready());
    ASSERT_EQ(10, bob_->Do("online")) << bob_->Joined();
    ASSERT_TRUE(bob_->Heard("online 10")) << bob_->Joined() << registrar_->Log();
    CoreText uri(kBob);
    T_Qor_ContactProvider hContacts = nullptr;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetContactProvider(h, &hContacts));
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ContactProviderGetContact(hContacts, nullptr, uri, 0, nullptr, &bobContact_));
  }
  void TearDown() override {
    T_Qor_ContactProvider hContacts = nullptr;
    if (bobContact_ != nullptr && Qor_IsSuccess(Qor_ServiceManagerGetContactProvider(h, &hContacts)))
      Qor_ContactProviderReleaseContact(hContacts, &bobContact_);
    bob_.reset();
    ChatFixture::TearDown();
  }
  // Our chat to bob, accepted by the second core as its chat 1.
  void InviteBob() {
    ASSERT_EQ("", line_->Invite(&a_, bobContact_));
    ASSERT_TRUE(a_.Heard("state 1 13")) << Joined(a_.Take()) << bob_->Joined();
    ASSERT_TRUE(a_.Heard("connection 10")) << Joined(a_.Take());
    ASSERT_EQ("offered 1 " + std::to_string(e_Qor_ImSessionKind_Chat) + " " + kAlice,
              bob_->Find("offered"));
  }
  // bob's lines of chat `id` as "uri|type|body", in order.
  std::vector<std::string> BobsLines(const std::string& id) {
    std::vector<std::string> lines;
    for (const std::string& e : bob_->Starting("content " + id + " ")) {
      const std::vector<std::string> f = control_line::Fields(e, 4);
      lines.push_back(f[2] + "|" + f[3] + "|" + control_line::Unescape(f.size() > 4 ? f[4] : ""));
    }
    return lines;
  }

  std::unique_ptr<SecondCore> bob_;
  T_Qor_Contact bobContact_ = nullptr;
  Side a_, b_;
};

const std::vector<std::string> kLines = {"hello", "second line\r\nwith a break",
                                         std::string(5000, 'x')};

TEST_F(TwoCores, OurChatReachesTheSecondCoreAndItsLinesComeBack) {
  InviteBob();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(bob_->Heard("state 1 1 13"));
  for (const std::string& line : kLines)
    ASSERT_EQ(e_Qor_Status_Success, ChatLine::Send(a_, "text/plain", line));
  ASSERT_TRUE(WaitUntil([&] { return BobsLines("1").size() >= kLines.size(); }))
      << bob_->Joined();
  std::vector<std::string> expected;
  for (const std::string& line : kLines) expected.push_back(std::string(kAlice) + "|text/plain|" + line);
  EXPECT_EQ(expected, BobsLines("1")) << "each line once, in order, with our URI";

  EXPECT_EQ(10, bob_->Do("chat send 1 text/plain " + control_line::Escape("back\nagain")));
  ASSERT_TRUE(WaitUntil([&] { return a_.Lines().size() == 1; }));
  EXPECT_EQ(std::string(kBob) + "|text/plain|back\nagain", a_.Lines()[0]);
  EXPECT_TRUE(bob_->Heard("result 1 200 1")) << "our 200 reaches the second core's slot 2";

  ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionEnd(a_.h));
  EXPECT_TRUE(a_.Heard("state 3 13"));
  EXPECT_TRUE(bob_->Heard("state 1 3 2")) << bob_->Joined();
}

TEST_F(TwoCores, TheSecondCoresChatIsAcceptedHereAndItsByeEndsBoth) {
  line_->answering = &b_;
  ASSERT_EQ(10, bob_->Do(std::string("chat start ") + kAlice));
  ASSERT_TRUE(b_.Heard("state 1 13")) << Joined(b_.Take()) << bob_->Joined();
  ASSERT_TRUE(bob_->Heard("connection 1 10")) << bob_->Joined();
  EXPECT_EQ(e_Qor_ImSessionKind_Chat, line_->offeredKind.load());
  for (const std::string& line : kLines)
    ASSERT_EQ(10, bob_->Do("chat send 1 text/plain " + control_line::Escape(line)));
  ASSERT_TRUE(WaitUntil([&] { return b_.Lines().size() >= kLines.size(); }));
  for (size_t i = 0; i < kLines.size(); ++i)
    EXPECT_EQ(std::string(kBob) + "|text/plain|" + kLines[i], b_.Lines()[i]);
  EXPECT_EQ(kLines.size(), b_.Lines().size());
  ASSERT_EQ(e_Qor_Status_Success, ChatLine::Send(b_, "text/plain", "hi bob"));
  EXPECT_TRUE(bob_->Heard(std::string("content 1 ") + kAlice + " text/plain hi bob"));
  EXPECT_EQ(10, bob_->Do("chat end 1"));
  EXPECT_TRUE(bob_->Heard("state 1 3 13"));
  EXPECT_TRUE(b_.Heard("state 3 2")) << Joined(b_.Take());
}

// A deregistered identity's sessions end with it, heard as reason 11 (the
// multimedia session's cause 9), and the peer's end as removed by its BYE.
TEST_F(TwoCores, DeregistrationEndsTheIdentitysSessionsOnBothCores) {
  InviteBob();
  if (HasFatalFailure()) return;
  ASSERT_EQ(10, bob_->Do("offline"));
  EXPECT_TRUE(bob_->Heard("state 1 3 11")) << bob_->Joined();
  EXPECT_TRUE(a_.Heard("state 3 2")) << Joined(a_.Take());
  EXPECT_TRUE(bob_->Heard("offline 10")) << bob_->Joined();
}

}  // namespace
