// Chat through the service API with a peer written from the RFCs alone:
// the strict MSRP peer with its CPIM and IMDN layer (msrp_cpim_peer.py),
// sipp as its SIP side, reached as bob through kamailio. It writes its
// lines in the charset it likes and in HTML when told: Latin-1 in an
// envelope reaches the application whole in UTF-8; what a chat
// cannot show is answered 415 and reaches nobody; a line asking to be told
// is told displayed once, however often the application says so.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "messaging_world.h"
#include "msrp_strict_peer.h"
#include "temp_dir.h"

namespace {

using namespace service_api_test;

const std::string kLatin1 = "Gr\xfc\xdf" "e";
const std::string kUtf8 = "Gr\xc3\xbc\xc3\x9f" "e";

class ChatStrictPeer : public MessagingLine {
 protected:
  void SetUp() override {
    MessagingLine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    peer_ = std::make_unique<StrictMsrpPeer>("127.0.0.1", 0, true, "bob1", "msrp_cpim_peer.py");
    ASSERT_TRUE(peer_->Started()) << peer_->Told();
    std::ofstream(dir_.File("bob.xml")) << SippAnswerWithPath(peer_->Url());
    bob_ = std::thread([this] { sippExit_ = RunSipp(SippAtProxy(dir_.File("bob.xml"), bobPort_)); });
    ASSERT_TRUE(WaitUntilListening(bobPort_, false));
    app_.HearIds();
    ASSERT_EQ(app_.Register(), e_Qor_Status_Success);
    const char* to[] = {kBobUri};
    const T_Ims_UriList recipients{const_cast<char**>(to), 1};
    ASSERT_EQ(Ims_ChatInitiateSession(nullptr, &recipients, &app_, 0, nullptr, nullptr, &h_),
              e_Qor_Status_Success);
    ASSERT_TRUE(app_.Heard("state " + std::to_string(h_) + " 1")) << app_.All();
    // The listening peer learns our path from our first SEND (RFC 4976 §5.4).
    ASSERT_EQ(SendWhenUp(h_, "text/plain", "hello bob"), e_Qor_Status_Success);
    ASSERT_TRUE(peer_->WaitForEvents("BOUND ")) << peer_->Told();
  }
  void TearDown() override {
    if (h_ != 0) Ims_ChatEndSession(h_);
    if (bob_.joinable()) bob_.join();
    MessagingLine::TearDown();
  }
  std::string Line(const std::string& type, const std::string& text) {
    return "line " + std::to_string(h_) + " " + kBobUri + "|" + type + "|" + text + " asking ";
  }

  TempDir dir_;
  std::unique_ptr<StrictMsrpPeer> peer_;
  std::thread bob_;
  int sippExit_ = -1;
  ChatApp app_;
  T_Qor_UInt32 h_ = 0;
};

TEST_F(ChatStrictPeer, Latin1ArrivesWholeWhatAChatCannotShowIsRefused415AndADisplayIsToldOnce) {
  peer_->Command("cpim text/html " + StrictMsrpPeer::Hex("<b>bold</b>"));
  ASSERT_TRUE(peer_->WaitForEvents("RESPONSE ")) << peer_->Told();
  EXPECT_NE(peer_->Events("RESPONSE ")[0].find(" 415"), std::string::npos) << peer_->Told();

  const std::string imdnId =
      peer_->Command("cpim text/plain;charset=iso-8859-1 " +
                     StrictMsrpPeer::Hex("enveloped " + kLatin1) + " ask=positive-delivery,display");
  ASSERT_TRUE(app_.Heard(Line("text/plain;charset=UTF-8", "enveloped " + kUtf8) + imdnId))
      << app_.All();
  EXPECT_EQ(app_.Count("line " + std::to_string(h_)), 1u) << "the HTML reached nobody\n"
                                                          << app_.All();
  ASSERT_TRUE(peer_->WaitForEvents("IMDN " + imdnId + " delivery delivered")) << peer_->Told();
  EXPECT_EQ(Ims_ChatSendDisplayNotification(h_, imdnId.c_str()), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Ims_ChatSendDisplayNotification(h_, imdnId.c_str())), 30)
      << "told once";
  ASSERT_TRUE(peer_->WaitForEvents("IMDN " + imdnId + " display displayed")) << peer_->Told();
  EXPECT_EQ(peer_->Events("IMDN " + imdnId + " display").size(), 1u) << peer_->Told();
  EXPECT_TRUE(peer_->Violations().empty()) << peer_->Told();
}

}  // namespace
