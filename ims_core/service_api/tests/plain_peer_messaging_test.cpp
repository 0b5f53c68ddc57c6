// Messaging with a plain SIP client written from the RFCs alone
// (plain_sip_peer.py), registered at kamailio with its own binding: it
// spells header names in its own case, compresses its notifications with
// deflate, names its GRUU as Contact, writes Latin-1 or HTML when told to
// and has no MSRP. Page-mode texts and their delivery and display
// notifications travel both ways, a stranger's forged notification
// changes nothing, our envelopes spell their headers as RFC 3862 writes
// them, a chat it refuses says so with its own reason, and a body in a
// coding we cannot undo is answered 415 with what we take. Its Latin-1
// reaches the application whole as UTF-8, its HTML is refused 415 with the
// types we take, and a text of its is told displayed once, however often
// the application says so. Set to refuse our envelopes (415) it gets our
// texts bare, at once when its answer to our OPTIONS accepted no CPIM; set
// to refuse every MESSAGE, the application hears which of its messages
// failed and with what answer.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ims_capabilities.h"
#include "ims_chat.h"
#include "ims_page_mode.h"
#include "messaging_world.h"
#include "msrp_strict_peer.h"

namespace {

using namespace service_api_test;

constexpr const char* kCarolUri = "sip:carol@ostrel.test";

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) hex += std::string{kDigits[c >> 4], kDigits[c & 15]};
  return hex;
}

// What the application's page-mode table heard, one line each.
class PageLog : public CallbackLog {
 public:
  PageLog() {
    table.fpMessageReceived = [](void* p, const char* pszSender, const char*, const char* pszText,
                                 void* hMessage) {
      auto* log = static_cast<PageLog*>(p);
      log->Keep(hMessage);
      log->Add(std::string("text ") + pszSender + " " + pszText);
    };
    table.fpReceiptReceived = [](void* p, const char* pszMessageId, const char* pszRecipient,
                                 T_Qor_Int32 iDisposition, T_Qor_Int32 iStatus) {
      static_cast<PageLog*>(p)->Add(std::string("receipt ") + pszMessageId + " " + pszRecipient +
                                    " " + std::to_string(iDisposition) + " " +
                                    std::to_string(iStatus));
    };
    table.fpMessageFailed = [](void* p, const char* pszMessageId, T_Qor_Int32 iCode) {
      static_cast<PageLog*>(p)->Add(std::string("failed ") + pszMessageId + " " +
                                    std::to_string(iCode));
    };
    table.fpMessageStateChanged = [](void* p, void*, T_Qor_Int32 eState) {
      static_cast<PageLog*>(p)->Add("state " + std::to_string(eState));
    };
  }
  void* LastMessage() {
    std::lock_guard<std::mutex> guard(m_messageLock);
    return m_hLast;
  }
  static void Registered(void*, T_Qor_Status, T_Qor_UInt16) {}

  T_Ims_MessagingCallbacks table{};

 private:
  void Keep(void* hMessage) {
    std::lock_guard<std::mutex> guard(m_messageLock);
    m_hLast = hMessage;
  }
  std::mutex m_messageLock;
  void* m_hLast = nullptr;
};

void Ignore(void*, T_Qor_Status) {}

class PlainPeerMessaging : public MessagingLine {
 protected:
  void SetUp() override {
    MessagingLine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    carol_ = std::make_unique<StrictMsrpPeer>(kRegistrarAddress, 5060, false, "carol",
                                              "plain_sip_peer.py");
    ASSERT_TRUE(carol_->Started());
    ASSERT_TRUE(carol_->WaitForEvents("REGISTERED 200")) << carol_->Told();
    Ims_MessagingRegisterCallbacks(&page_.table, &page_, PageLog::Registered);
  }
  void TearDown() override {
    Ims_MessagingRequestNotifications(0);
    carol_.reset();
    MessagingLine::TearDown();
  }
  // A text to carol asking for both notifications; its message id.
  std::string SendToCarol(const char* pszText) {
    Ims_MessagingRequestNotifications(e_Ims_Notify_Delivery | e_Ims_Notify_Display);
    const char* recipients[] = {kCarolUri, nullptr};
    char id[64] = {};
    EXPECT_EQ(Ims_MessagingSendMessageWith(kAliceUri, recipients, pszText, 0, nullptr, Ignore, id,
                                           sizeof id),
              e_Qor_Status_Success);
    return id;
  }

  std::unique_ptr<StrictMsrpPeer> carol_;
  PageLog page_;
};

TEST_F(PlainPeerMessaging, TextsAndTheirReceiptsGoBothWaysAndAForgedReceiptChangesNothing) {
  const std::string id = SendToCarol("hello carol");
  ASSERT_FALSE(id.empty());
  // carol read our envelope, and answered with a deflated delivery notification.
  ASSERT_TRUE(carol_->WaitForEvents("MESSAGE " + std::string(kAliceUri) + " text/plain " +
                                    Hex("hello carol") + " " + id + " positive-delivery,display"))
      << carol_->Told();
  ASSERT_TRUE(page_.Heard("receipt " + id + " " + kCarolUri + " 1 0")) << page_.All();

  // A stranger's display notification naming our message, and carol's about
  // a message we never sent, are taken by the network (200) and dropped.
  ASSERT_TRUE(carol_->Ok("imdn " + std::string(kAliceUri) + " " + id +
                         " display from=sip:mallory@ostrel.test"));
  ASSERT_TRUE(carol_->WaitForEvents("RESPONSE MESSAGE 200", 2)) << carol_->Told();
  ASSERT_TRUE(carol_->Ok("imdn " + std::string(kAliceUri) + " neverours1 display"));
  ASSERT_TRUE(carol_->WaitForEvents("RESPONSE MESSAGE 200", 3)) << carol_->Told();
  // carol's own display notification comes after both, in order.
  ASSERT_TRUE(carol_->Ok("imdn " + std::string(kAliceUri) + " " + id + " display"));
  ASSERT_TRUE(page_.Heard("receipt " + id + " " + kCarolUri + " 4 6")) << page_.All();
  EXPECT_EQ(page_.Count("receipt "), 2u) << page_.All();

  // carol's text, asking for both notifications: delivered at once, read on our word.
  const std::string theirs = carol_->Command("send " + std::string(kAliceUri) + " " +
                                             Hex("hi alice") + " ask");
  ASSERT_TRUE(page_.Heard(std::string("text ") + kCarolUri + " hi alice")) << page_.All();
  ASSERT_TRUE(carol_->WaitForEvents("IMDN " + std::string(kAliceUri) + " " + theirs +
                                    " delivery delivered"))
      << carol_->Told();
  ASSERT_EQ(Ims_MessagingSendDisplayNotification(page_.LastMessage()), e_Qor_Status_Success);
  ASSERT_TRUE(carol_->WaitForEvents("IMDN " + std::string(kAliceUri) + " " + theirs +
                                    " display displayed"))
      << carol_->Told();
  EXPECT_TRUE(carol_->Violations().empty()) << carol_->Told();
}

// Its refusal of our MSRP offer ends the chat with the reason that tells
// the application to write to it in page mode.
TEST_F(PlainPeerMessaging, AChatItRefusesEndsSayingItTakesNoChatSession) {
  ChatApp chat;
  ASSERT_EQ(chat.Register(), e_Qor_Status_Success);
  char* to[] = {const_cast<char*>(kCarolUri)};
  const T_Ims_UriList recipients{to, 1};
  T_Qor_UInt32 h = 0;
  ASSERT_EQ(Ims_ChatInitiateSession(nullptr, &recipients, &chat, 0, nullptr, nullptr, &h),
            e_Qor_Status_Success);
  ASSERT_TRUE(carol_->WaitForEvents("INVITE refused 488")) << carol_->Told();
  ASSERT_TRUE(chat.Heard("state " + std::to_string(h) + " 3 reason 16")) << chat.All();
}

// A compressed text is read as written; one in a coding we do not know is
// answered 415 with the codings we take, never refused as unreadable.
TEST_F(PlainPeerMessaging, CompressedBodiesAreReadAndAnUnknownCodingIsAnswered415) {
  ASSERT_TRUE(carol_->Ok("plain " + std::string(kAliceUri) + " " + Hex("squeezed") +
                         " coding=deflate"));
  ASSERT_TRUE(page_.Heard(std::string("text ") + kCarolUri + " squeezed")) << page_.All();
  ASSERT_TRUE(carol_->Ok("plain " + std::string(kAliceUri) + " " + Hex("brotli") + " coding=br"));
  ASSERT_TRUE(carol_->WaitForEvents("RESPONSE MESSAGE 415 accept-encoding=gzip,deflate,identity"))
      << carol_->Told();
  EXPECT_EQ(page_.Count("text "), 1u) << page_.All();
}

// The liberties of a client that writes in its own charset or in HTML:
// Latin-1, bare or in an envelope, reaches the application whole as UTF-8;
// HTML is answered 415 with what we take, so that the client may send
// text, and never reaches the application; a text that asks is told
// displayed once, however often the application says it was.
TEST_F(PlainPeerMessaging, Latin1ArrivesWholeHtmlIsRefusedWithWhatWeTakeAndADisplayIsToldOnce) {
  const std::string latin1 = "latin1 Gr\xfc\xdf" "e", utf8 = "latin1 Gr\xc3\xbc\xc3\x9f" "e";
  ASSERT_TRUE(carol_->Ok("plain " + std::string(kAliceUri) + " " + Hex(latin1) +
                         " type=text/plain;charset=ISO-8859-1"));
  ASSERT_TRUE(page_.Heard(std::string("text ") + kCarolUri + " " + utf8)) << page_.All();

  ASSERT_TRUE(carol_->Ok("plain " + std::string(kAliceUri) + " " + Hex("<b>bold</b>") +
                         " type=text/html"));
  ASSERT_TRUE(carol_->WaitForEvents("RESPONSE MESSAGE 415 accept=text/plain,message/cpim,"
                                    "message/imdn+xml"))
      << carol_->Told();

  const std::string theirs = carol_->Command("send " + std::string(kAliceUri) + " " +
                                             Hex("enveloped " + latin1) +
                                             " ask type=text/plain;charset=iso-8859-1");
  ASSERT_TRUE(page_.Heard(std::string("text ") + kCarolUri + " enveloped " + utf8)) << page_.All();
  EXPECT_EQ(page_.Count("text "), 2u) << "the HTML reached nobody\n" << page_.All();
  ASSERT_TRUE(carol_->WaitForEvents("IMDN " + std::string(kAliceUri) + " " + theirs +
                                    " delivery delivered"))
      << carol_->Told();
  void* const ticket = page_.LastMessage();
  ASSERT_EQ(Ims_MessagingSendDisplayNotification(ticket), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Ims_MessagingSendDisplayNotification(ticket)), 30) << "told once";
  ASSERT_TRUE(carol_->WaitForEvents("IMDN " + std::string(kAliceUri) + " " + theirs +
                                    " display displayed"))
      << carol_->Told();
  EXPECT_EQ(carol_->Events("IMDN ").size(), 2u) << carol_->Told();
  EXPECT_TRUE(carol_->Violations().empty()) << carol_->Told();
}

}  // namespace

// A client that reads no CPIM answers our envelope 415: the text goes once
// more, bare and asking for nothing, and from then on every text to it
// goes bare at once.
TEST_F(PlainPeerMessaging, APeerThatRefusesOurEnvelopeGetsTheBareTextThenAndFromThenOn) {
  ASSERT_TRUE(carol_->Ok("refuse cpim"));
  SendToCarol("no envelope");
  ASSERT_TRUE(carol_->WaitForEvents("MESSAGE refused 415 message/cpim")) << carol_->Told();
  ASSERT_TRUE(carol_->WaitForEvents("MESSAGE " + std::string(kAliceUri) + " text/plain " +
                                    Hex("no envelope") + " - -"))
      << carol_->Told();
  ASSERT_TRUE(page_.Heard("state 4")) << page_.All();  // delivered (200)

  SendToCarol("still bare");
  ASSERT_TRUE(carol_->WaitForEvents("MESSAGE " + std::string(kAliceUri) + " text/plain " +
                                    Hex("still bare") + " - -"))
      << carol_->Told();
  ASSERT_TRUE(WaitUntil([&] { return page_.Count("state 4") >= 2; }, std::chrono::seconds(15)))
      << page_.All();
  EXPECT_EQ(carol_->Events("MESSAGE refused").size(), 1u) << carol_->Told();
  EXPECT_EQ(page_.Count("failed "), 0u) << page_.All();
  EXPECT_EQ(page_.Count("receipt "), 0u) << page_.All();
  EXPECT_TRUE(carol_->Violations().empty()) << carol_->Told();
}

// A text the peer refuses after the send returned is told to the
// application by its id, with the peer's answer.
TEST_F(PlainPeerMessaging, ATextThePeerRefusesIsToldFailedByItsIdWithTheAnswer) {
  for (const char* code : {"404", "480"}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(carol_->Ok(std::string("refuse ") + code));
    const std::string id = SendToCarol("refused text");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(page_.Heard("failed " + id + " " + code)) << page_.All();
  }
  EXPECT_EQ(page_.Count("failed "), 2u) << page_.All();
}

// What the capability service told, one line each: "URI status".
class AnswerLog : public service_api_test::CallbackLog {
 public:
  AnswerLog() { Ims_CapabilitiesRegister(OnResult, this, &m_usId); }
  ~AnswerLog() { Ims_CapabilitiesRegister(nullptr, nullptr, &m_usId); }
  AnswerLog(const AnswerLog&) = delete;
  AnswerLog& operator=(const AnswerLog&) = delete;

 private:
  static void OnResult(void* p, const T_Ims_Capabilities* pResult) {
    static_cast<AnswerLog*>(p)->Add(std::string(pResult->pszUri) + " " +
                                    std::to_string(pResult->usSipStatus));
  }
  T_Qor_UInt16 m_usId = 0;
};

// A client whose answer to our OPTIONS accepts no CPIM gets our texts bare
// from the first, never an envelope it would refuse; one whose answer
// names message/cpim gets the envelope with its notification requests.
TEST_F(PlainPeerMessaging, TheAcceptOfAClientsAnswerChoosesBareTextOrTheEnvelope) {
  AnswerLog answers;
  ASSERT_TRUE(carol_->Ok("refuse cpim"));  // its answer accepts text/plain alone
  ASSERT_EQ(Ims_CapabilitiesQuery(kCarolUri, 0), e_Qor_Status_Success);
  ASSERT_TRUE(answers.Heard(std::string(kCarolUri) + " 200")) << answers.All();
  SendToCarol("bare at once");
  ASSERT_TRUE(carol_->WaitForEvents("MESSAGE " + std::string(kAliceUri) + " text/plain " +
                                    Hex("bare at once") + " - -"))
      << carol_->Told();
  EXPECT_TRUE(carol_->Events("MESSAGE refused").empty()) << carol_->Told();

  ASSERT_TRUE(carol_->Ok("refuse none"));  // its answer names message/cpim again
  ASSERT_EQ(Ims_CapabilitiesQuery(kCarolUri, 0), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return answers.Count(std::string(kCarolUri) + " 200") == 2; }))
      << answers.All();
  const std::string id = SendToCarol("enveloped again");
  ASSERT_TRUE(carol_->WaitForEvents("MESSAGE " + std::string(kAliceUri) + " text/plain " +
                                    Hex("enveloped again") + " " + id +
                                    " positive-delivery,display"))
      << carol_->Told();
  ASSERT_TRUE(page_.Heard("receipt " + id + " " + kCarolUri + " 1 0")) << page_.All();
  EXPECT_TRUE(carol_->Violations().empty()) << carol_->Told();
}
