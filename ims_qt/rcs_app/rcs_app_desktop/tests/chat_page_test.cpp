// The contact dialog, the chat input and the conversation page in
// process: what the URI check accepts, which keys send, how lines are
// shown (text as text, smileys as pictures) and what is stored.
#include <QRadioButton>
#include <QTabWidget>
#include <QThread>
#include <QTextEdit>
#include <QWebElement>
#include <QWebFrame>
#include <functional>

#include "chattextedit.h"
#include "contactitemdialog.h"
#include "enhancedlivinghistorytimeline.h"
#include "mainwindow.h"
#include "personallivinghistorytimeline.h"
#include "singlechatview.h"
#include "sqlite_shell.h"
#include "windows_fixture.h"

namespace {

class ChatPageTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    RCSCtrlDataProvider::instance()->createSchema();
  }
  std::string Sql(const std::string& query) const {
    return Shell(DesktopPaths::databaseFile().toStdString(), query);
  }
};

TEST_F(ChatPageTest, TheContactDialogChecksNameAndUriAsTyped) {
  ASSERT_TRUE(RCSCtrlDataProvider::instance()->insertContact(
      RCSCtrlContactInfo{-1, "sip:bob@example.net", "bob"}));
  const struct {
    const char* name;
    const char* uri;
    bool marked;      // red while typing
    const char* box;  // the refusal, or the stored URI after "=" when taken
  } cases[] = {
      {"Carol", "carol@example.net", false, "=sip:carol@example.net"},
      {"  Carol  ", "+4930@ims.example.net", false, "=sip:+4930@ims.example.net"},
      {"Carol", "c_a.r-l@h", false, "=sip:c_a.r-l@h"},
      // The "sip:" people paste and blanks around are taken off; what is
      // left wrong is said in words.
      {"Carol", "sip:carol@example.net", false, "=sip:carol@example.net"},
      {"Carol", " carol@example.net ", false, "=sip:carol@example.net"},
      {"Carol", "carol@", true, "Incorrect Data|The address needs a domain after the @."},
      {"Carol", "@example.net", true, "Incorrect Data|The address needs a name before the @."},
      {"Carol", "carol", true,
       "Incorrect Data|The address needs an @ and a domain, as in alice@example.net."},
      {"Carol", "car ol@h", true, "Incorrect Data|An address has no spaces."},
      {"Carol", "\xE6\x9D\x8E@h", true,
       "Incorrect Data|Only letters, digits, \".\", \"_\" and \"-\" may stand in an address (and a "
       "\"+\" at its start)."},
      {"Carol", "", false,
       "Incorrect Data|Please enter the contact's address, as in alice@example.net."},
      {"", "carol@example.net", false, "Incorrect Data|Please enter a correct user name."},
      {"Bobby", "bob@example.net", false, "|User already exists!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.uri);
    auto* dialog = new ContactItemDialog(nullptr);
    dialog->setContactInfo(RCSCtrlContactInfo(), true);
    QSignalSpy added(dialog, &ContactItemDialog::addContact);
    Child<QLineEdit>(dialog, "nameLineEdit")->setText(QString::fromUtf8(c.name));
    Child<QLineEdit>(dialog, "idLineEdit")->setText(QString::fromUtf8(c.uri));
    EXPECT_EQ(!Child<QLabel>(dialog, "label_error")->text().isEmpty(), c.marked);
    QString box;
    if (c.box[0] != '=') AnswerNextBox(QMessageBox::Ok, &box);
    Child<QPushButton>(dialog, "okButton")->click();
    if (c.box[0] == '=') {
      ASSERT_EQ(added.count(), 1);
      const auto contact = added.at(0).at(0).value<RCSCtrlContactInfo>();
      EXPECT_EQ(contact.userId.toStdString(), c.box + 1);
      EXPECT_EQ(contact.userName, "Carol");
    } else {
      EXPECT_EQ(box.toStdString(), c.box);
      EXPECT_EQ(added.count(), 0);
      dialog->close();
    }
  }
}

TEST_F(ChatPageTest, ReturnSendsAndShiftReturnStartsANewLine) {
  const struct {
    const char* typed;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* sent;  // null: nothing sent
    const char* left;  // the input afterwards
  } cases[] = {
      {"hello", Qt::Key_Return, Qt::NoModifier, "hello", "hello"},  // the page clears it
      {"   ", Qt::Key_Return, Qt::NoModifier, "   ", "   "},
      {"two", Qt::Key_Return, Qt::ShiftModifier, nullptr, "two\n"},
      {"pad", Qt::Key_Enter, Qt::KeypadModifier, nullptr, "pad\n"},
      {"", Qt::Key_Return, Qt::NoModifier, nullptr, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ChatTextEdit edit;
    QSignalSpy sent(&edit, &ChatTextEdit::textEntered);
    edit.setPlainText(c.typed);
    edit.moveCursor(QTextCursor::End);
    QTest::keyClick(&edit, c.key, c.modifiers);
    ASSERT_EQ(sent.count(), c.sent != nullptr ? 1 : 0);
    if (c.sent != nullptr) {
      EXPECT_EQ(sent.at(0).at(0).toString(), c.sent);
    }
    EXPECT_EQ(edit.toPlainText(), c.left);
  }
}

// Waits until the page's timeline has every line, then evaluates script.
QVariant OnPage(SingleChatView& page, const QString& script) {
  auto* timeline = page.findChild<EnhancedLivingHistoryTimeline*>("livingHistoryWidget");
  EXPECT_TRUE(QTest::qWaitFor([&] { return timeline->isSettled(); }, 10000));
  QTest::qWait(100);
  return timeline->page()->mainFrame()->evaluateJavaScript(script);
}

TEST_F(ChatPageTest, AnIncomingLineIsShownWithItsSmileysAndStoredAsReceived) {
  SingleChatView page(RCSCtrlContactInfo{-1, "sip:ann@example.net", "Ann"});
  page.show();
  const QString line = QString::fromUtf8(
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE6\x9D\x8E :-) <3");
  page.addMessage(false, line);
  EXPECT_TRUE(OnPage(page, "document.body.innerText")
                  .toString()
                  .contains(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                              "e \xE6\x9D\x8E")));
  // Headed by the party's name with the address beside.
  EXPECT_EQ(OnPage(page, "$('.chat_line.theirs .sender').text()").toString(), "Ann (sip:ann@example.net)");
  EXPECT_EQ(
      OnPage(page, "document.querySelectorAll('img[src^=\"qrc:/emoticons/\"]').length").toInt(), 2);
  // Its own history row, so the line is found again under the contact.
  EXPECT_EQ(Sql("SELECT c.Number, c.Direction, h.Message, h.Direction, h.Chat_iState FROM "
                "CHAT_HISTORY h JOIN COMMUNICATION_HISTORY c ON c._id = h.Comm_History_id;"),
            "sip:ann@example.net|0|" + line.toStdString() + "|0|3\n");
}

TEST_F(ChatPageTest, MarkupInALineOrANameStaysText) {
  SingleChatView page(RCSCtrlContactInfo{-1, "sip:x@example.net", "<b>x</b>"});
  page.show();
  EXPECT_EQ(page.windowTitle(), "<b>x</b> (sip:x@example.net)");
  EXPECT_EQ(Child<QLabel>(&page, "remoteUserNameLabel")->textFormat(), Qt::PlainText);
  const char* lines[] = {"<script>window.pwned=1</script>",
                         "\"><img src=x onerror=\"window.pwned=2\">", "<b>bold</b>"};
  for (const char* line : lines) page.addMessage(false, line);
  EXPECT_EQ(OnPage(page, "typeof window.pwned").toString(), "undefined");
  EXPECT_EQ(OnPage(page, "document.querySelectorAll('img[src=\"x\"], b').length").toInt(), 0);
  for (const char* line : lines) {
    EXPECT_TRUE(OnPage(page, "document.body.innerText").toString().contains(line)) << line;
  }
}

// A party known by address alone (an offer or a call from someone who is
// no contact, or a contact just deleted) is titled and headed by that
// address, as a page a line opened is; a name stands before it only when
// there is one. The party's lines are headed alike.
TEST_F(ChatPageTest, ThePageIsTitledByTheAddressAloneWhenThereIsNoName) {
  const struct {
    const char* name;
    const char* title;
  } cases[] = {{"", "sip:x@example.net"},
               {"  ", "sip:x@example.net"},
               {"sip:x@example.net", "sip:x@example.net"},
               {"Ann", "Ann (sip:x@example.net)"}};
  for (const auto& c : cases) {
    SingleChatView page(RCSCtrlContactInfo{-1, "sip:x@example.net", c.name});
    EXPECT_EQ(page.windowTitle(), c.title) << "name \"" << c.name << "\"";
    EXPECT_EQ(Child<QLabel>(&page, "remoteUserNameLabel")->text(), c.title) << "name \"" << c.name << "\"";
  }
}

// A sender that answers with the status it was given.
class FixedSender : public ChatLineSender {
 public:
  explicit FixedSender(int status) : m_status(status) {}
  int sendLine(const QString& uri, const QString& line, quint64 key, QString* pReason) override {
    lines << uri + " " + line;
    keys << key;
    *pReason = "the switch to turn on";
    return m_status;
  }
  void lineShown(quint64 ticket) override { shown << ticket; }
  QStringList lines;
  QList<quint64> keys;
  QList<quint64> shown;

 private:
  int m_status;
};

TEST_F(ChatPageTest, OnlyALineTheSenderTookIsStoredAsSentARefusedOneAsFailed) {
  SingleChatView page(RCSCtrlContactInfo{-1, "sip:ann@example.net", "Ann"});
  page.show();
  auto* input = Child<ChatTextEdit>(&page, "chatTextEdit");
  FixedSender refusing(52), sender(10);
  for (FixedSender* each : {&refusing, &sender}) {
    const bool taken = each == &sender;
    SCOPED_TRACE(taken);
    SingleChatView::setLineSender(each);
    input->setPlainText("hi there");
    input->moveCursor(QTextCursor::End);
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(each->lines, QStringList{"sip:ann@example.net hi there"});
    EXPECT_EQ(input->toPlainText(), taken ? "" : "hi there");
  }
  EXPECT_TRUE(OnPage(page, "document.body.innerText")
                  .toString()
                  .contains("Not sent: the switch to turn on"));
  EXPECT_EQ(Sql("SELECT h.Message, h.Direction, h.Chat_iState, c.Direction FROM CHAT_HISTORY h "
                "JOIN COMMUNICATION_HISTORY c ON c._id = h.Comm_History_id ORDER BY h._id;"),
            "hi there|1|2|1\nhi there|1|1|1\n");

  // The sent line's receipts come by its key: shown on it and stored; a
  // late delivery never takes a read line back.
  ASSERT_EQ(sender.keys.size(), 1);
  const auto receipt = [&page] {
    return OnPage(page, "$('.ours .receipt').last().text()").toString();
  };
  EXPECT_EQ(receipt(), "Sent");
  for (int state : {ChatLineDelivered, ChatLineRead}) page.lineStateChanged(sender.keys[0], state);
  EXPECT_TRUE(QTest::qWaitFor([&] { return receipt() == "Read"; }, 5000)) << receipt().toStdString();
  EXPECT_EQ(Sql("SELECT Chat_iState FROM CHAT_HISTORY ORDER BY _id;"), "2\n5\n");

  // A line that asked to hear when it was read is told so once the page
  // is on the screen: at once while it is, after a restore when minimized.
  page.awaitDisplay(7);
  page.showMinimized();
  page.awaitDisplay(8);
  EXPECT_EQ(sender.shown, QList<quint64>({7}));
  page.showNormal();
  EXPECT_TRUE(QTest::qWaitFor([&] { return sender.shown.size() == 2; }, 5000));
  EXPECT_EQ(sender.shown, QList<quint64>({7, 8}));
  SingleChatView::setLineSender(nullptr);

  // A page opened later reads both from the store: the refused line says
  // it was not sent, the other that it was read.
  page.close();
  SingleChatView later(RCSCtrlContactInfo{-1, "sip:ann@example.net", "Ann"});
  later.show();
  EXPECT_EQ(OnPage(later, "document.querySelectorAll('.widget .failed').length").toInt(), 1);
  EXPECT_EQ(OnPage(later, "document.querySelectorAll('.widget').length").toInt(), 2);
  EXPECT_EQ(OnPage(later, "$('.widget .failed').text() + '|' + $('.widget .failed').next().text()")
                .toString(),
            "Not sent|hi there");
  EXPECT_EQ(OnPage(later, "$('.ours .receipt').last().text()").toString(), "Read");
}

// A line the sender took but whose session ended first: its stored row
// turns failed (the latest of that text only), nothing is added.
TEST_F(ChatPageTest, ALineItsSessionNeverTookTurnsFromSentToFailed) {
  SingleChatView page(RCSCtrlContactInfo{-1, "sip:ann@example.net", "Ann"});
  page.show();
  FixedSender sender(10);
  SingleChatView::setLineSender(&sender);
  auto* input = Child<ChatTextEdit>(&page, "chatTextEdit");
  for (const char* line : {"again", "other", "again"}) {
    OnPage(page, "0");  // the stored rows are in, so lines are stored at once
    input->setPlainText(line);
    input->moveCursor(QTextCursor::End);
    QTest::keyClick(input, Qt::Key_Return);
  }
  SingleChatView::setLineSender(nullptr);
  page.lineLost("again", "the session ended");
  EXPECT_TRUE(
      OnPage(page, "document.body.innerText").toString().contains("Not sent: the session ended"));
  EXPECT_EQ(Sql("SELECT Message, Chat_iState FROM CHAT_HISTORY ORDER BY _id;"),
            "again|1\nother|1\nagain|2\n");
}

// Lines that fail while a new page still reads its stored rows (no turn
// of the event loop yet): each is stored once, as failed, and shown once,
// with its reason; a page opened later reads it as not sent.
TEST_F(ChatPageTest, ALineThatFailsWhileThePageReadsItsRowsIsStoredFailedAndShownOnce) {
  const struct {
    const char* uri;
    int status;         // the sender's answer
    const char* lost;   // the reason the session gives after taking it, if any
    const char* shown;  // the reason shown
  } cases[] = {
      {"sip:ann@example.net", 52, nullptr, "Not sent: the switch to turn on"},
      {"sip:bob@example.net", 10, "the session ended", "Not sent: the session ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    FixedSender sender(c.status);
    SingleChatView::setLineSender(&sender);
    SingleChatView page(RCSCtrlContactInfo{-1, c.uri, "Ann"});
    page.show();
    auto* timeline = page.findChild<EnhancedLivingHistoryTimeline*>("livingHistoryWidget");
    ASSERT_FALSE(timeline->isSettled());
    auto* input = Child<ChatTextEdit>(&page, "chatTextEdit");
    input->setPlainText("hi there");
    input->moveCursor(QTextCursor::End);
    QTest::keyClick(input, Qt::Key_Return);
    if (c.lost != nullptr) page.lineLost("hi there", c.lost);
    ASSERT_FALSE(timeline->isSettled());  // all of it inside the window
    SingleChatView::setLineSender(nullptr);

    EXPECT_EQ(OnPage(page, "$('.widget').filter(function(){return $(this).text().indexOf("
                           "'hi there') >= 0;}).length").toInt(), 1)
        << OnPage(page, "document.body.innerText").toString().toStdString();
    EXPECT_TRUE(OnPage(page, "document.body.innerText").toString().contains(c.shown));
    page.close();
    SingleChatView later(RCSCtrlContactInfo{-1, c.uri, "Ann"});
    later.show();
    EXPECT_EQ(OnPage(later, "document.querySelectorAll('.widget .failed').length").toInt(), 1);
    EXPECT_EQ(OnPage(later, "document.querySelectorAll('.widget').length").toInt(), 1);
  }
  EXPECT_EQ(Sql("SELECT c.Number, h.Message, h.Chat_iState FROM CHAT_HISTORY h JOIN "
                "COMMUNICATION_HISTORY c ON c._id = h.Comm_History_id ORDER BY h._id;"),
            "sip:ann@example.net|hi there|2\nsip:bob@example.net|hi there|2\n");
}

// A line that comes while a new period's rows are read, after the reader
// has read them, is shown once and stored once (it was shown live and
// then wiped by the rows read without it).
TEST_F(ChatPageTest, ALineThatComesWhileANewPeriodIsReadIsShownOnce) {
  SingleChatView page(RCSCtrlContactInfo{-1, "sip:ann@example.net", "Ann"});
  page.show();
  page.addMessage(false, "before");
  auto* timeline = page.findChild<EnhancedLivingHistoryTimeline*>("livingHistoryWidget");
  ASSERT_TRUE(QTest::qWaitFor([&] { return timeline->isSettled(); }, 10000));
  Child<QRadioButton>(&page, "radioButton_lastWeek")->click();
  // One pass starts the reader; it reads the two-row history well within
  // the pause, and hands its rows over only at the next pass.
  QCoreApplication::processEvents();
  QThread::msleep(300);
  page.addMessage(false, "meanwhile");
  EXPECT_EQ(OnPage(page, "$('.widget').filter(function(){return $(this).text().indexOf("
                         "'meanwhile') >= 0;}).length").toInt(), 1)
      << OnPage(page, "document.body.innerText").toString().toStdString();
  EXPECT_EQ(OnPage(page, "$('.widget').length").toInt(), 2);
  EXPECT_EQ(Sql("SELECT c.Number, h.Message FROM CHAT_HISTORY h JOIN COMMUNICATION_HISTORY c ON "
                "c._id = h.Comm_History_id ORDER BY h._id;"),
            "sip:ann@example.net|before\nsip:ann@example.net|meanwhile\n");
}

// Lines from one party in its address forms reach one page, keyed by the
// bare URI; a display name with markup or brackets never picks the page.
TEST_F(ChatPageTest, IncomingLinesFindTheirPartysPageByTheBareUri) {
  ASSERT_TRUE(RCSCtrlDataProvider::instance()->insertContact(
      RCSCtrlContactInfo{-1, "sip:ann@example.net", "Ann"}));
  MainWindow window;
  const auto pages = [] {
    QList<SingleChatView*> found;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* page = qobject_cast<SingleChatView*>(top)) found << page;
    }
    return found;
  };
  window.incomingChatMessage(7, "\"<b>x</b>\" <sip:x@example.net>;tag=1", "one", "");
  window.incomingChatMessage(7, "sip:x@example.net;transport=tcp", "two", "");
  window.incomingSessionWithSubject(8, "<sip:ann@example.net>", "", "three");
  ASSERT_EQ(pages().size(), 2);
  for (SingleChatView* page : pages()) {
    EXPECT_TRUE(page->isVisible());
    const bool ann = page->contact().userId == "sip:ann@example.net";
    EXPECT_EQ(page->windowTitle(), ann ? "Ann (sip:ann@example.net)" : "sip:x@example.net");
    EXPECT_EQ(page->isContactStored(), ann);
    // The page hands its waiting lines on once its stored rows are read,
    // and lays entries out a slice per turn: its own lines come in time.
    QString text;
    (void)QTest::qWaitFor(
        [&] {
          text = OnPage(*page, "document.body.innerText").toString();
          return ann ? text.contains("three") : text.contains("one") && text.contains("two");
        },
        10000);
    EXPECT_EQ(text.contains("one") && text.contains("two"), !ann) << text.toStdString();
    EXPECT_EQ(text.contains("three"), ann) << text.toStdString();
  }
  EXPECT_EQ(Sql("SELECT Number, COUNT(*) FROM COMMUNICATION_HISTORY c JOIN CHAT_HISTORY h ON "
                "h.Comm_History_id = c._id GROUP BY Number ORDER BY Number;"),
            "sip:ann@example.net|1\nsip:x@example.net|2\n");
}

// The history tab's timeline comes with the tab's first showing (not with
// the window) and shows the stored lines of every contact.
TEST_F(ChatPageTest, TheHistoryTabShowsTheTimelineOnceOpened) {
  ASSERT_TRUE(RCSCtrlDataProvider::instance()->insertContact(
      RCSCtrlContactInfo{-1, "sip:ann@example.net", "Ann"}));
  {
    SingleChatView page(RCSCtrlContactInfo{-1, "sip:ann@example.net", "Ann"});
    page.addMessage(false, "stored before");
  }
  MainWindow window;
  window.show();
  EXPECT_EQ(window.findChild<PersonalLivingHistoryTimeline*>(), nullptr);
  Child<QTabWidget>(&window, "tabWidget")->setCurrentIndex(1);
  auto* timeline = window.findChild<PersonalLivingHistoryTimeline*>();
  ASSERT_NE(timeline, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return timeline->isSettled(); }, 10000));
  QTest::qWait(300);
  EXPECT_TRUE(timeline->page()->mainFrame()->evaluateJavaScript("document.body.innerText")
                  .toString()
                  .contains("stored before"));
}

}  // namespace
