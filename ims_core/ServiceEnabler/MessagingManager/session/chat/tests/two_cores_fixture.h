// Two cores signed in to kamailio: ours (alice, on the test's link) and the
// second-core program (bob, in a namespace of its own). Each end's INVITE
// and MESSAGE crosses kamailio; the MSRP connection runs directly between
// the two namespaces.
#ifndef TWO_CORES_FIXTURE_H
#define TWO_CORES_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chat_fixture.h"
#include "control_line.h"
#include "second_core.h"

inline constexpr const char* kBob = "sip:bob@ostrel.test";

// A session the other core ended, as one core's event lines tell it: by the
// BYE (reason 2), or by the MSRP connection's close (59, then reason 13)
// when the close, which goes straight between the cores while the BYE
// crosses kamailio, arrives first. Either is the peer's end and loses
// nothing. `tag` precedes each line's status: "" for ours, "1 " for bob's
// chat 1.
inline testing::AssertionResult EndedByThePeer(const std::vector<std::string>& heard,
                                               const std::string& tag) {
  const std::string lost = "connection " + tag + "59", ended = "state " + tag + "3 ";
  std::string end;
  for (const std::string& line : heard)
    if (line == lost || line.rfind(ended, 0) == 0) end += (end.empty() ? "" : "; ") + line;
  if (end == ended + "2" || end == lost + "; " + ended + "13") return testing::AssertionSuccess();
  return testing::AssertionFailure() << "ended as \"" << end << "\"";
}

class TwoCores : public ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    bob_ = std::make_unique<SecondCore>("bob", bobSettings_);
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
  // Our chat to bob, accepted by the second core as its chat 1 and
  // connected on both sides.
  void InviteBob() {
    ASSERT_EQ("", line_->Invite(&a_, bobContact_));
    ASSERT_TRUE(a_.Heard("state 1 13")) << chat_line::Joined(a_.Take()) << bob_->Joined();
    ASSERT_TRUE(a_.Heard("connection 10")) << chat_line::Joined(a_.Take());
    // Our "connection" can come before the second core's "offered" line
    // has crossed its pipe, so wait for that line rather than look once.
    ASSERT_TRUE(bob_->Heard("offered 1 " + std::to_string(e_Qor_ImSessionKind_Chat) + " " +
                            kamailio_line::kAlice))
        << bob_->Joined();
    // His session is Connected only once our ACK has crossed kamailio, which
    // may come after our MSRP connection is up; he sends nothing before.
    ASSERT_TRUE(bob_->Heard("state 1 1 13")) << bob_->Joined();
  }
  // Our session `ours` ended by bob (its lines are taken).
  testing::AssertionResult EndedByBob(chat_line::Side& ours) {
    WaitUntil([&] { return ours.Count("state 3 ") > 0; });
    const std::vector<std::string> heard = ours.Take();
    return EndedByThePeer(heard, "") << " of " << chat_line::Joined(heard);
  }
  // bob's chat `id` ended by us.
  testing::AssertionResult BobsEndedByUs(const std::string& id) {
    WaitUntil([&] { return bob_->Count("state " + id + " 3 ") > 0; });
    return EndedByThePeer(bob_->Events(), id + " ") << " of\n" << bob_->Joined();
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

  std::vector<std::string> bobSettings_;  // "Key=Value" for the second core, set before SetUp
  std::unique_ptr<SecondCore> bob_;
  T_Qor_Contact bobContact_ = nullptr;
  chat_line::Side a_, b_;
};

#endif
