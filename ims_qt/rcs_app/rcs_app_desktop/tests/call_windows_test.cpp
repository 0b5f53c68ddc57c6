// The dial pad and the ringing question in process: keys type at the
// cursor, what is typed is checked in words, a call that cannot be placed
// says why and frees the pad at once, the call button turns into End and
// back, keys during a call are tones, a second call while one runs is
// refused as busy; the question keeps
// ringing on Escape, answers once, and goes when its call ends, whether
// that happened before or after it opened; closing it is a Reject.
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtMath>
#include <functional>

#include "enhancedlivinghistorytimeline.h"
#include "fixedlineslabel.h"
#include "incomingservicerequestdialog.h"
#include "rcsctrlvoip.h"
#include "singlechatview.h"
#include "soundcue.h"
#include "windows_fixture.h"

namespace {

class CallWindowsTest : public WindowsTest {
 protected:
  // A click as the button takes it, past the wizard the window opens.
  void Press(MainWindow* window, const char* key) { Child<QPushButton>(window, key)->click(); }
};

TEST_F(CallWindowsTest, DialPadKeysTypeAtTheCursor) {
  MainWindow window;
  window.show();
  auto* line = Child<QLineEdit>(&window, "lineEdit_dialpad");
  const struct {
    const char* before;
    int cursor;
    const char* key;
    const char* after;
    int cursorAfter;
  } cases[] = {
      {"", 0, "pushButton_dialpad5", "5", 1},
      {"12", 1, "pushButton_dialpad0", "102", 2},
      {"12", 2, "pushButton_dialpadAsterisk", "12*", 3},
      {"12", 0, "pushButton_dialpadHash", "#12", 1},
      {"bob", 0, "pushButton_dialpadPlus", "+bob", 1},
      {"123", 2, "pushButton_dialpadBackspace", "13", 1},
      {"123", 0, "pushButton_dialpadBackspace", "123", 0},
      {"9", 1, "pushButton_dialpad9", "99", 2},
  };
  for (const auto& c : cases) {
    line->setText(c.before);
    line->setCursorPosition(c.cursor);
    Press(&window, c.key);
    EXPECT_EQ(line->text().toStdString(), c.after) << c.key << " in " << c.before;
    EXPECT_EQ(line->cursorPosition(), c.cursorAfter) << c.key << " in " << c.before;
  }
}

// What is typed is checked in words while typing and at Call; a bare
// name or number takes the account's domain.
TEST_F(CallWindowsTest, TheDialPadTakesWhatPeopleTypeAndSaysWhatIsWrong) {
  SetConfig(e_Qor_Configuration_AutoLoginPuidList, "sip:alice@ostrel.test");
  MainWindow window;
  window.show();
  auto* line = Child<QLineEdit>(&window, "lineEdit_dialpad");
  auto* button = Child<QPushButton>(&window, "pushButton_dialpadCall");
  auto* error = Child<FixedLinesLabel>(&window, "label_dialpad_error");
  const struct {
    const char* typed;
    const char* problem;  // "" when accepted
  } addresses[] = {{"bob@example.net", ""},        {"sip:bob@example.net", ""},
                   {"tel:+4930123", ""},           {"bob", ""},
                   {"+49 30 123", ""},             {"bob@", "nothing after the @"},
                   {"bob smith", "Spaces"},        {"bob@exa mple", "not a domain name"},
                   {"http://x", "Only sip: and tel:"}};
  for (const auto& a : addresses) {
    line->setText(a.typed);
    EXPECT_TRUE(error->said().contains(a.problem))
        << a.typed << ": " << error->said().toStdString();
    EXPECT_EQ(error->said().isEmpty(), a.problem[0] == '\0') << a.typed;
    if (a.problem[0] == '\0') continue;
    QString box;
    AnswerNextBox(QMessageBox::Ok, &box);
    Press(&window, "pushButton_dialpadCall");
    EXPECT_TRUE(box.startsWith("Invalid Data|") && box.contains(a.problem)) << a.typed;
    EXPECT_EQ(button->text(), "Call") << a.typed;
  }
}

SingleChatView* PageOf(const QString& userId) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* page = qobject_cast<SingleChatView*>(top);
    if (page != nullptr && page->contact().userId == userId) return page;
  }
  return nullptr;
}

// Whether a message box titled title is up with a text that starts so.
bool BoxShown(const QString& title, const QString& start) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(top);
    if (box != nullptr && box->isVisible() && box->windowTitle() == title &&
        box->text().startsWith(start))
      return true;
  }
  return false;
}

// A call that cannot be placed (not signed in, voice calls off) opens the
// callee's page, which says why under its timeline (the call has no entry
// there), and the pad says it too and is back to Call, ready for the next
// one. No message box waits for a click.
TEST_F(CallWindowsTest, ACallThatCannotBePlacedSaysWhyAndFreesThePadAtOnce) {
  SetConfig(e_Qor_Configuration_IetfVoipEnabled, "NO;");
  SetConfig(e_Qor_Configuration_ImsVoipEnabled, "NO;");
  MainWindow window;
  window.show();
  auto* line = Child<QLineEdit>(&window, "lineEdit_dialpad");
  auto* button = Child<QPushButton>(&window, "pushButton_dialpadCall");
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  QSignalSpy failed(calls, &RcsCtrlVoip::voipCallFailed);
  const struct {
    bool online;
    const char* why;
  } cases[] = {{false, "You are not signed in."}, {true, "Voice calls are switched off"}};
  for (const auto& c : cases) {
    calls->setLineOnline(c.online);
    line->setText("bob@example.net");
    Press(&window, "pushButton_dialpadCall");
    EXPECT_TRUE(button->isEnabled()) << c.why;
    EXPECT_FALSE(Child<QPushButton>(&window, "pushButton_dialpadEnd")->isEnabled()) << c.why;
    EXPECT_TRUE(line->isEnabled()) << c.why;
    EXPECT_TRUE(Child<FixedLinesLabel>(&window, "label_dialpad_error")->said().startsWith(c.why));
    SingleChatView* page = PageOf("sip:bob@example.net");
    ASSERT_NE(page, nullptr);
    auto* said = Child<QLabel>(page, "label_callProblem");
    EXPECT_TRUE(said->isVisible() && said->text().startsWith(c.why)) << said->text().toStdString();
    EXPECT_FALSE(BoxShown("Call failed", c.why)) << c.why;
  }
  ASSERT_EQ(failed.size(), 2);
  EXPECT_EQ(failed[0][1].toUInt(), 0u);  // never placed
  calls->setLineOnline(false);
}

// During a call Call is off and End a red button, keys are tones and never
// typed into the address, a second offered call is refused as busy
// without freeing the pad, the callee's busy frees it, and End always
// frees it. A press on a button that is off does nothing: an End that
// lands as the call ends dials nothing.
TEST_F(CallWindowsTest, TheButtonsFollowTheCallAndEndAlwaysFreesThePad) {
  MainWindow window;
  window.show();
  auto* line = Child<QLineEdit>(&window, "lineEdit_dialpad");
  auto* button = Child<QPushButton>(&window, "pushButton_dialpadCall");
  auto* end = Child<QPushButton>(&window, "pushButton_dialpadEnd");
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(end->isEnabled());
  line->setText("bob@example.net");
  window.slotVoIPCallCreated("<sip:bob@example.net>", 30);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(end->isEnabled());
  EXPECT_TRUE(end->styleSheet().contains("rgba(255, 0, 0, 255)"));
  EXPECT_FALSE(line->isEnabled());
  Press(&window, "pushButton_dialpad5");
  Press(&window, "pushButton_dialpadHash");
  EXPECT_EQ(line->text(), "bob@example.net");

  QSignalSpy refused(RcsCtrlVoip::instance(), &RcsCtrlVoip::voipCallRefusedHere);
  const int tops = QApplication::topLevelWidgets().size();
  window.slotVoIPCallReceived(31, "sip:alice@example.net", "sip:carol@example.net");
  ASSERT_EQ(refused.size(), 1);
  EXPECT_EQ(refused[0][0].toUInt(), 31u);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), tops);
  window.slotVoIPCallEnded("sip:carol@example.net", 31, 2);  // the refused one's end
  EXPECT_TRUE(end->isEnabled());

  window.slotVoIPCallRejectedBusy("<sip:bob@example.net>", 30);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(end->isEnabled());
  EXPECT_TRUE(button->styleSheet().contains("rgba(0, 192, 0, 255)"));
  EXPECT_TRUE(line->isEnabled());

  // End frees the pad at once, the core's report of the end or not; a
  // second press, now on a button that is off, places no call.
  window.slotVoIPCallCreated("<sip:bob@example.net>", 32);
  QSignalSpy placed(RcsCtrlVoip::instance(), &RcsCtrlVoip::voipCallFailed);
  QTest::mouseClick(end, Qt::LeftButton);
  QTest::mouseClick(end, Qt::LeftButton);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(end->isEnabled());
  EXPECT_TRUE(line->isEnabled());
  EXPECT_EQ(placed.size(), 0);
}

// A call placed from here, from the pad or a page, is the window's as
// the core takes it, before any event of it: End ends that very call, and
// the core's later word that it was created leaves the pad free. A call
// another page could not place meanwhile (one at a time) leaves the pad's
// call as it is, and an offered call is no placed one.
TEST_F(CallWindowsTest, APlacedCallIsThePadsAtOnceAndEndedStaysEnded) {
  MainWindow window;
  window.show();
  auto* button = Child<QPushButton>(&window, "pushButton_dialpadCall");
  auto* end = Child<QPushButton>(&window, "pushButton_dialpadEnd");
  auto* said = Child<FixedLinesLabel>(&window, "label_dialpad_error");
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  emit calls->voipCallStarted(80, "sip:bob@example.net", true);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(end->isEnabled());
  window.slotVoIPCallFailed("<sip:carol@example.net>", 0,
                            "Another call is still going on: end it first.");
  EXPECT_TRUE(end->isEnabled());
  EXPECT_EQ(said->said(), "");
  QTest::mouseClick(end, Qt::LeftButton);
  EXPECT_TRUE(button->isEnabled());
  window.slotVoIPCallCreated("<sip:bob@example.net>", 80);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(end->isEnabled());
  emit calls->voipCallStarted(81, "sip:carol@example.net", false);
  EXPECT_TRUE(button->isEnabled());
  // The next call placed is followed as the first was.
  emit calls->voipCallStarted(82, "sip:bob@example.net", true);
  window.slotVoIPCallCreated("<sip:bob@example.net>", 82);
  EXPECT_TRUE(end->isEnabled());
}

// The core's thread may run behind the window's: its word that a call was
// created can come after End ended that call and the next one was placed.
// That late word, and the ended call's end after it, leave the pad with
// the call now running: End on, and that call's own end frees it.
TEST_F(CallWindowsTest, ALateWordOfAnEndedCallLeavesTheNextOneThePads) {
  MainWindow window;
  window.show();
  auto* button = Child<QPushButton>(&window, "pushButton_dialpadCall");
  auto* end = Child<QPushButton>(&window, "pushButton_dialpadEnd");
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  emit calls->voipCallStarted(90, "sip:bob@example.net", true);
  QTest::mouseClick(end, Qt::LeftButton);
  emit calls->voipCallStarted(91, "sip:bob@example.net", true);
  window.slotVoIPCallCreated("<sip:bob@example.net>", 90);
  window.slotVoIPCallEnded("<sip:bob@example.net>", 90, 0);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(end->isEnabled());
  window.slotVoIPCallCreated("<sip:bob@example.net>", 91);
  EXPECT_TRUE(end->isEnabled());
  window.slotVoIPCallEnded("<sip:bob@example.net>", 91, 0);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(end->isEnabled());
}

// Where each part of the dial pad stands in the window.
QList<QRect> PadPlaces(MainWindow* window) {
  QList<QRect> places;
  for (const char* name : {"lineEdit_dialpad", "pushButton_dialpadCall", "pushButton_dialpadEnd",
                           "pushButton_dialpad1", "pushButton_dialpadBackspace"}) {
    const QWidget* part = window->findChild<QWidget*>(name);
    places << QRect(part->mapTo(window, QPoint()), part->size());
  }
  return places;
}

// The line under the address keeps its room whatever it says, at the
// window's smallest size and larger: the field, Call, End and the keys
// stay where they are, and each kind's longest words show whole in its
// two lines, broken at blanks (no one hovers for a tooltip to read them,
// nor reads an address torn in two). Each kind's longest words, said as
// the program says them: typed text it cannot call (a tel: address
// without its number, a name before there is an account whose domain it
// could take), a call it could not place, a fault that ended a call, a
// refusal, a note on a running call.
TEST_F(CallWindowsTest, ThePadsLineNeverMovesTheKeys) {
  SetConfig(e_Qor_Configuration_IetfVoipEnabled, "NO;");
  SetConfig(e_Qor_Configuration_ImsVoipEnabled, "NO;");
  MainWindow window;
  window.show();
  Child<QTabWidget>(&window, "tabWidget")->setCurrentIndex(2);
  auto* line = Child<QLineEdit>(&window, "lineEdit_dialpad");
  auto* said = Child<FixedLinesLabel>(&window, "label_dialpad_error");
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  RCSCtrlContactInfo bob;
  bob.userId = "sip:bob@example.net";
  quint32 handle = 90;
  const std::function<void()> kinds[] = {
      [&] { line->setText("tel:"); },
      [&] { line->setText("bob"); },
      [&] {
        calls->setLineOnline(true);
        line->setText("bob@example.net");
        Child<QPushButton>(&window, "pushButton_dialpadCall")->click();
        calls->setLineOnline(false);
      },
      [&] {
        window.slotVoIPCallCreated("<sip:bob@example.net>", ++handle);
        calls->onCallEvent(bob, handle, 10, 0);
      },
      [&] {
        window.slotVoIPCallCreated("<sip:bob@example.net>", ++handle);
        calls->onCallEvent(bob, handle, 7, 604u << 16);
      },
      [&] {
        window.slotVoIPCallCreated("<sip:bob@example.net>", ++handle);
        emit calls->voipCallCarriesSilence(handle);
      },
  };
  for (const QSize& size : {window.minimumSizeHint(), QSize(1000, 740)}) {
    window.resize(size);
    line->clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == size; }, 5000));
    QTest::qWait(50);
    const QList<QRect> before = PadPlaces(&window);
    int kind = 0;
    for (const auto& say : kinds) {
      say();
      QTest::qWait(50);
      const std::string where = std::to_string(size.width()) + " wide, kind " +
                                std::to_string(kind++) + ": " + said->said().toStdString();
      EXPECT_FALSE(said->said().isEmpty()) << where;
      EXPECT_EQ(PadPlaces(&window), before) << where;
      EXPECT_EQ(said->toolTip(), "") << where;
      EXPECT_EQ(said->text().simplified(), said->said().simplified()) << where;
      EXPECT_LE(said->heightForWidth(said->width()), said->height()) << where;
      window.slotVoIPCallEnded("<sip:bob@example.net>", handle, 2);
    }
  }
}

// The line under the address breaks at blanks only, an address whole on
// a line of its own where the script's rules would break after its ":"
// or "@"; what its lines cannot hold, or an address wider than a line,
// ends in "…" with the whole text as its tooltip, and none is left once
// the words fit again. Each width is that of a line's own words and a
// blank: room for the last glyph's reach, none for one more word.
TEST_F(CallWindowsTest, ThePadsLineKeepsAddressesWholeAndCutsOnlyWhatCannotFit) {
  const struct {
    const char* said;
    int lines;
    const char* widest;  // the words as wide as the line
    const char* shown;   // "" when cut short
  } cases[] = {
      {"Calling sip:bob@example.net", 2, "sip:bob@example.net", "Calling\nsip:bob@example.net"},
      {"Call sip:bob@example.net or tel:+4930123", 3, "sip:bob@example.net or",
       "Call\nsip:bob@example.net or\ntel:+4930123"},
      {"Dial it as in tel:+4930123", 2, "Dial it as in tel:", "Dial it as in\ntel:+4930123"},
      {"Calling sip:bob@example.net", 2, "sip:bob@exam", ""},
      {"Calling sip:bob@example.net", 1, "Calling sip:bob@example", ""},
      {"Call sip:bob@example.net or tel:+4930123", 2, "sip:bob@example.net or", ""},
  };
  FixedLinesLabel label;
  label.show();
  for (const auto& c : cases) {
    label.setLines(c.lines);
    const QString room = QString(c.widest) + ' ';
    label.resize(qCeil(QFontMetricsF(label.font()).horizontalAdvance(room)), label.height());
    label.say(c.said);
    const std::string where = std::string(c.said) + " in " + c.widest;
    EXPECT_LE(label.heightForWidth(label.width()), label.height()) << where;
    if (c.shown[0] != '\0') {
      EXPECT_EQ(label.text().toStdString(), c.shown) << where;
      EXPECT_EQ(label.toolTip().toStdString(), "") << where;
      continue;
    }
    const QStringList shown = label.text().split('\n');
    EXPECT_EQ(shown.size(), c.lines) << where;
    EXPECT_TRUE(shown.last().endsWith("…")) << where;
    EXPECT_TRUE(QString(c.said).startsWith(shown.mid(0, c.lines - 1).join(' '))) << where;
    EXPECT_EQ(label.toolTip().toStdString(), c.said) << where;
  }
}

// What the pad says under the address holds for one call: a failure
// (Busy) stays until the next call starts, a note that the call carries
// silence (no sound card) only while the call runs. A note for a call
// other than the window's says nothing.
TEST_F(CallWindowsTest, ThePadsLineHoldsForOneCallOnly) {
  MainWindow window;
  window.show();
  auto* said = Child<QLabel>(&window, "label_dialpad_error");
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  window.slotVoIPCallCreated("<sip:bob@example.net>", 50);
  window.slotVoIPCallRejectedBusy("<sip:bob@example.net>", 50);
  window.slotVoIPCallFailed("<sip:bob@example.net>", 50, "Busy (486)");
  EXPECT_EQ(said->text(), "Busy (486)");
  window.slotVoIPCallCreated("<sip:carol@example.net>", 51);
  EXPECT_EQ(said->text(), "");
  emit calls->voipCallCarriesSilence(52);
  EXPECT_EQ(said->text(), "");
  emit calls->voipCallCarriesSilence(51);
  EXPECT_TRUE(said->text().startsWith("No sound card")) << said->text().toStdString();
  EXPECT_FALSE(said->styleSheet().contains("255, 0, 0"));
  window.slotVoIPCallEnded("<sip:carol@example.net>", 51, 2);
  EXPECT_EQ(said->text(), "");
  // An offered call starts afresh too.
  window.slotVoIPCallFailed("", 0, "You are not signed in.");
  EXPECT_TRUE(said->styleSheet().contains("255, 0, 0"));
  window.slotVoIPCallReceived(53, "sip:alice@example.net", "sip:dave@example.net");
  EXPECT_EQ(said->text(), "");
}

// The page of a call opens beside the main window, where it hides neither
// the dial pad nor its Call and End.
TEST_F(CallWindowsTest, ACallsPageOpensBesideTheWindow) {
  MainWindow window;
  window.show();
  window.slotVoIPCallReceived(60, "sip:alice@example.net", "sip:erin@example.net");
  SingleChatView* page = PageOf("sip:erin@example.net");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isVisible());
  EXPECT_FALSE(page->frameGeometry().intersects(window.frameGeometry()))
      << page->x() << "," << page->y() << " " << page->width() << "x" << page->height() << " beside "
      << window.frameGeometry().x() << "," << window.y() << " " << window.frameGeometry().width();
  EXPECT_EQ(page->y(), window.y());
}

// A page placing a call rings while the callee's phone rings and plays
// the busy tone when the callee is busy; a second call answered silences
// the ringing.
TEST_F(CallWindowsTest, ThePageRingsWhileTheCalleeRingsAndSaysBusy) {
  RCSCtrlDataProvider::instance()->createSchema();  // the page shows its call once its rows are read
  RCSCtrlContactInfo carol;
  carol.userId = "sip:carol@example.net";
  SingleChatView page(carol);
  page.show();
  auto* ringing = page.findChild<SoundCue*>("ringingSound");
  auto* busy = page.findChild<SoundCue*>("busySound");
  ASSERT_TRUE(ringing != nullptr && busy != nullptr);
  // The tones follow the page's live entry: its first load (WebKit's
  // first page of the process, seconds on a loaded machine) comes first.
  auto* timeline = page.findChild<EnhancedLivingHistoryTimeline*>("livingHistoryWidget");
  ASSERT_TRUE(QTest::qWaitFor([&] { return timeline->isSettled(); }, 60000));
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  const struct {
    quint32 last;  // the event after created and the callee's ringing
    bool busy;
  } cases[] = {{7, true}, {6, true}, {2, false}, {3, false}};
  quint32 handle = 40;
  // The first call waits for the page's first load, which a loaded
  // machine stretches to tens of seconds; the others find it loaded.
  int firstLoadMs = 60000;
  for (const auto& c : cases) {
    calls->onCallEvent(carol, ++handle, 1, 0);
    calls->onCallEvent(carol, handle, 28, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ringing->playing(); }, firstLoadMs)) << c.last;
    firstLoadMs = 5000;
    EXPECT_FALSE(busy->playing());
    calls->onCallEvent(carol, handle, c.last, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ringing->playing(); }, 5000)) << c.last;
    QTest::qWait(100);
    EXPECT_EQ(busy->playing(), c.busy) << c.last;
    if (c.last == 2) calls->onCallEvent(carol, handle, 3, 0);
  }
}

// The page whose call runs keeps its history periods until the call ends
// (another period would rebuild the timeline without the call's entry and
// its buttons) and says why; another page's stay usable. A refusal is
// told by the call's entry alone, a fault the entry cannot word under the
// timeline.
TEST_F(CallWindowsTest, APageFollowsItsOwnCallOnly) {
  RCSCtrlDataProvider::instance()->createSchema();
  RCSCtrlContactInfo carol, dave;
  carol.userId = "sip:carol@example.net";
  dave.userId = "sip:dave@example.net";
  SingleChatView carolsPage(carol), davesPage(dave);
  carolsPage.show();
  davesPage.show();
  auto* carolsToday = Child<QRadioButton>(&carolsPage, "radioButton_today");
  auto* davesToday = Child<QRadioButton>(&davesPage, "radioButton_today");
  auto* said = Child<QLabel>(&carolsPage, "label_callProblem");
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  calls->setLineOnline(true);
  auto* carolsCall = Child<QPushButton>(&carolsPage, "voiceCallButton");
  calls->onCreateResult(carol, 70, 10);
  calls->onCallEvent(carol, 70, 1, 0);
  EXPECT_FALSE(carolsToday->isEnabled());
  // Call stays off through the end of an offer refused meanwhile.
  EXPECT_FALSE(carolsCall->isEnabled());
  calls->onCallEvent(dave, 75, 3, 0);
  EXPECT_FALSE(carolsCall->isEnabled());
  EXPECT_TRUE(carolsToday->toolTip().contains("once the call ends"))
      << carolsToday->toolTip().toStdString();
  EXPECT_TRUE(davesToday->isEnabled());
  calls->onCallEvent(carol, 70, 7, 486u << 16);
  EXPECT_TRUE(carolsToday->isEnabled());
  EXPECT_TRUE(carolsCall->isEnabled());
  EXPECT_TRUE(carolsToday->toolTip().isEmpty());
  EXPECT_FALSE(said->isVisible()) << said->text().toStdString();

  calls->onCreateResult(carol, 71, 10);
  calls->onCallEvent(carol, 71, 1, 0);
  calls->onCallEvent(carol, 71, 12, 0);
  EXPECT_TRUE(said->isVisible() && said->text() == "The call timed out.")
      << said->text().toStdString();
  EXPECT_EQ(ShownMessageBox(), nullptr);
  calls->setLineOnline(false);
}

class QuestionTest : public WindowsTest {
 protected:
  // A ringing question for call handle, its answers counted.
  IncomingServiceRequestDialog* Ask(quint32 handle, const RCSCtrlContactInfo& contact = {}) {
    auto* dialog = new IncomingServiceRequestDialog(handle, 6, QString(), contact, nullptr);
    m_accepted = std::make_unique<QSignalSpy>(
        dialog, qOverload<quint32>(&IncomingServiceRequestDialog::accepted));
    m_rejected = std::make_unique<QSignalSpy>(
        dialog, qOverload<quint32>(&IncomingServiceRequestDialog::rejected));
    dialog->show();
    m_dialog = dialog;
    return dialog;
  }
  bool Gone() {
    return QTest::qWaitFor([&] { return m_dialog.isNull() || !m_dialog->isVisible(); }, 2000);
  }
  QPointer<IncomingServiceRequestDialog> m_dialog;
  std::unique_ptr<QSignalSpy> m_accepted, m_rejected;
};

TEST_F(QuestionTest, EscapeKeepsItRingingAndEachButtonAnswersOnce) {
  IncomingServiceRequestDialog* dialog = Ask(5);
  EXPECT_EQ(dialog->windowTitle(), "Incoming call");
  EXPECT_EQ(Child<QLabel>(dialog, "remoteUserName")->text(), "Anonymous");
  EXPECT_FALSE(Child<QLabel>(dialog, "remoteUserNumber")->isVisible());
  EXPECT_EQ(Child<QLabel>(dialog, "serviceMessage")->text(), "");
  QTest::keyClick(dialog, Qt::Key_Escape);
  QTest::qWait(100);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(m_accepted->isEmpty() && m_rejected->isEmpty());
  Child<QPushButton>(dialog, "acceptpushButton")->click();
  EXPECT_TRUE(Gone());
  ASSERT_EQ(m_accepted->size(), 1);
  EXPECT_EQ((*m_accepted)[0][0].toUInt(), 5u);
  EXPECT_TRUE(m_rejected->isEmpty());

  Ask(6);
  Child<QPushButton>(m_dialog, "rejectPushButton")->click();
  EXPECT_TRUE(Gone());
  EXPECT_EQ(m_rejected->size(), 1);
  EXPECT_TRUE(m_accepted->isEmpty());
}

// Who calls is named once: by the name that says more than the address,
// with the address under it, else by the address alone.
TEST_F(QuestionTest, TheCallerIsNamedOnce) {
  const struct {
    const char* name;
    const char* address;
    const char* first;
    const char* under;  // "" when the line is hidden
  } cases[] = {
      {"", "sip:bob@example.net", "sip:bob@example.net", ""},
      {"sip:bob@example.net", "sip:bob@example.net", "sip:bob@example.net", ""},
      {" Bob ", "sip:bob@example.net", "Bob", "sip:bob@example.net"},
      {"", "", "Anonymous", ""},
  };
  quint32 handle = 20;
  for (const auto& c : cases) {
    RCSCtrlContactInfo caller;
    caller.userName = c.name;
    caller.userId = c.address;
    IncomingServiceRequestDialog* dialog = Ask(++handle, caller);
    EXPECT_EQ(Child<QLabel>(dialog, "remoteUserName")->text(), c.first) << c.name;
    auto* under = Child<QLabel>(dialog, "remoteUserNumber");
    EXPECT_EQ(under->isVisible() ? under->text() : QString(), c.under) << c.name;
    Child<QPushButton>(dialog, "rejectPushButton")->click();
    EXPECT_TRUE(Gone());
  }
}

TEST_F(QuestionTest, ClosingItIsAReject) {
  RCSCtrlContactInfo carol;
  carol.userId = "sip:carol@example.net";
  carol.userName = "<b>Carol</b>";
  Ask(7, carol)->close();
  EXPECT_TRUE(Gone());
  ASSERT_EQ(m_rejected->size(), 1);
  EXPECT_EQ((*m_rejected)[0][0].toUInt(), 7u);
}

TEST_F(QuestionTest, ItGoesWhenItsCallEndsBeforeOrAfterItOpened) {
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  // Withdrawn while it rings; another call's withdrawal changes nothing.
  IncomingServiceRequestDialog* dialog = Ask(8);
  calls->onIncomingCallCancelled(9);
  QTest::qWait(100);
  EXPECT_TRUE(Child<QPushButton>(dialog, "acceptpushButton")->isVisible());
  calls->onIncomingCallCancelled(8);
  QTest::qWait(50);
  EXPECT_FALSE(m_dialog.isNull() || Child<QPushButton>(m_dialog, "acceptpushButton")->isVisible());
  EXPECT_TRUE(Gone());
  EXPECT_TRUE(m_accepted->isEmpty() && m_rejected->isEmpty());

  // Ended before the question was made: it goes at once, unanswered.
  RCSCtrlContactInfo caller;
  calls->onCallEvent(caller, 10, 3, 1);
  Ask(10);
  EXPECT_TRUE(Gone());
  EXPECT_TRUE(m_accepted->isEmpty() && m_rejected->isEmpty());

  // Ended while it rings (the caller's end without a CANCEL, a lost line).
  Ask(11);
  calls->onCallEvent(caller, 11, 11, 0);
  EXPECT_TRUE(Gone());
}

}  // namespace
