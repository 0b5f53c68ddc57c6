// How entries lay out their parts. A call's entry keeps its words in a
// column of their own beside its pictures, live and stored alike: the
// status, then the duration and the keys pressed, each apart, never run
// together nor flowing under the icon. A chat line's time and receipt
// stay together whatever the width; a notice of the program is no
// party's line.
#include <QDateTime>

#include "timeline_fixture.h"

namespace {

// Where an element of the page sits: its box in the view.
struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;
};

void PrintTo(const Box& b, std::ostream* out) {
  *out << "[" << b.left << "," << b.top << " - " << b.right << "," << b.bottom << "]";
}

class EntryLayoutTest : public TimelineTest {
 protected:
  // The box of the first element the selector finds; all -1 for none.
  Box BoxOf(const QString& selector) {
    const QVariantMap box =
        Js(QString("(function(){var e=document.querySelector(%1);if(!e)return {};"
                   "var r=e.getBoundingClientRect();"
                   "return {l:Math.round(r.left),t:Math.round(r.top),r:Math.round(r.right),"
                   "b:Math.round(r.bottom)};})()")
               .arg(QString("\"%1\"").arg(selector)))
            .toMap();
    if (box.isEmpty()) return {};
    return {box["l"].toInt(), box["t"].toInt(), box["r"].toInt(), box["b"].toInt()};
  }
  // A live call of handle, connected, its keys pressed, ended with the
  // stored outcome and duration reported.
  void ShowEndedLiveCall(quint32 handle, const QList<int>& keys, int durationMs) {
    LivingHistoryItem item;
    item.setServiceType(HistoryVoiceCall);
    item.setServiceHandle(handle);
    item.setDirection(1);
    item.setDateTime(QDateTime::currentDateTime());
    VoipCallLivingHistoryWidget call(item, nullptr);
    m_view->addServiceWidget(&call);
    ASSERT_TRUE(WaitShown());
    PageCallFacade& calls = m_view->callFacade();
    calls.report(handle, "connected");
    for (int key : keys) calls.report(handle, "key", key);
    QTest::qWait(100);
    Keep("call_entry_connected");
    calls.report(handle, "ended", 13);
    calls.report(handle, "duration", durationMs);
    calls.report(handle, "outcome", 6);
    QTest::qWait(100);
  }
  void Keep(const std::string& name) {
    Capture("mkdir -p screens");
    m_view->grab().save(QString::fromStdString("screens/" + name + ".png"));
  }
};

// A call to bob stored from an earlier run, and one live now whose keys
// were pressed: on his conversation page both read "Call ended" with their
// duration below it at the same place, the keys on the duration's line
// and apart from it, and nothing of them under the icon.
TEST_F(EntryLayoutTest, DurationAndKeysStandApartInTheTextColumnLiveAndStored) {
  const std::string now = std::to_string(QDateTime::currentSecsSinceEpoch() - 120);
  Sql("INSERT INTO COMMUNICATION_HISTORY VALUES (1, -1, 'sip:bob@example.net', 6, 1, " + now +
      ");INSERT INTO VOIP_VIDEO_HISTORY VALUES (1, 36000, 6);");
  ShowPage("sip:bob@example.net", All);
  ShowEndedLiveCall(9, {1, 2, 3, 11, 4, 5, 6}, 36000);
  Keep("call_entries_page");

  const QString stored = ".widget[data-id] ";  // the live one has none
  const QString live = ".widget:last-child ";
  EXPECT_EQ(Js("$('" + live + ".status').text()").toString(), "Call ended");
  EXPECT_EQ(Js("$('" + live + ".duration').text()").toString(), "36 s");
  EXPECT_EQ(Js("$('" + live + ".keys').text()").toString(), "Keys: 123#456");
  EXPECT_EQ(Js("$('" + stored + ".duration').text()").toString(), "36 s");
  for (const QString& entry : {stored, live}) {
    SCOPED_TRACE(entry.toStdString());
    const Box icon = BoxOf(entry + ".icon");
    const Box status = BoxOf(entry + ".status");
    const Box duration = BoxOf(entry + ".duration");
    EXPECT_GE(status.left, icon.right) << ::testing::PrintToString(icon);
    EXPECT_EQ(duration.left, status.left) << ::testing::PrintToString(status);
    EXPECT_GE(duration.top, status.bottom);
  }
  const Box duration = BoxOf(live + ".duration");
  const Box keys = BoxOf(live + ".keys");
  EXPECT_EQ(keys.top, duration.top) << ::testing::PrintToString(duration);
  EXPECT_GE(keys.left, duration.right + 8) << ::testing::PrintToString(duration);
  EXPECT_EQ(BoxOf(live + ".duration").left, BoxOf(stored + ".duration").left);
}

// On the history tab the party heads the column, beside the picture:
// name, status and duration start at one left edge right of it.
TEST_F(EntryLayoutTest, TheHistoryTabNamesThePartyAboveTheStatusBesideThePicture) {
  const std::string now = std::to_string(QDateTime::currentSecsSinceEpoch() - 120);
  Sql("INSERT INTO Contacts (RecordId, UserId, UserName, ImagePath) VALUES "
      "(1, 'sip:bob@example.net', 'Bob', '');"
      "INSERT INTO COMMUNICATION_HISTORY VALUES (1, 1, 'sip:bob@example.net', 6, 1, " + now +
      ");INSERT INTO VOIP_VIDEO_HISTORY VALUES (1, 72000, 6);");
  ShowHistory(All);
  Keep("call_entry_history_tab");
  const Box picture = BoxOf(".widget .user_avatar");
  const Box name = BoxOf(".widget .call_heading");
  const Box status = BoxOf(".widget .status");
  const Box duration = BoxOf(".widget .duration");
  EXPECT_GE(name.left, picture.right) << ::testing::PrintToString(picture);
  EXPECT_EQ(status.left, name.left);
  EXPECT_EQ(duration.left, name.left);
  EXPECT_GE(status.top, name.bottom);
  EXPECT_GE(duration.top, status.bottom);
  EXPECT_EQ(Js("$('.widget .call_heading').text()").toString(), "  Bob (sip:bob@example.net)");
}

// On the narrow history tab a line of ours with a long party name still
// shows "4:48 am" and its receipt together, on one line.
TEST_F(EntryLayoutTest, ALinesTimeAndReceiptNeverSplit) {
  const std::string now = std::to_string(QDateTime::currentSecsSinceEpoch() - 60);
  Sql("INSERT INTO Contacts (RecordId, UserId, UserName, ImagePath) VALUES "
      "(1, 'sip:bartholomew.long@example.net', 'Bartholomew Longname', '');"
      "INSERT INTO COMMUNICATION_HISTORY VALUES (1, 1, 'sip:bartholomew.long@example.net', 0, 1, " +
      now + ");INSERT INTO CHAT_HISTORY (Comm_History_id, Message, Direction, iTime, Chat_iState) "
      "VALUES (1, 'hello', 1, " + now + ", 1);");
  for (int width : {300, 330, 360, 390}) {
    SCOPED_TRACE(width);
    ShowHistory(All);
    m_view->resize(width, 400);
    QTest::qWait(100);
    const Box time = BoxOf(".chat_line .time");
    const Box receipt = BoxOf(".chat_line .receipt");
    const int line = time.bottom - time.top;
    EXPECT_LT(line, 20);  // one line of the head's 10 px text
    EXPECT_EQ(receipt.top, time.top) << ::testing::PrintToString(time);
    EXPECT_EQ(Js("$('.chat_line .receipt').text()").toString(), "Sent");
  }
  Keep("chat_line_narrow");
}

// What the program tells of a conversation stands across the page in a
// look of its own: no sender, no bubble, on neither side.
TEST_F(EntryLayoutTest, ANoticeIsTheProgramsNotAPartysLine) {
  ShowPage("sip:bob@example.net", Today);
  LiveChatLine line;
  line.when = QDateTime::currentDateTime();
  line.sender = "Bob";
  line.markup = "hi";
  m_view->appendChatLine(line);
  m_view->appendNotice(QDateTime::currentDateTime(), "Joined: sip:carol@example.net <b>");
  ASSERT_TRUE(WaitShown());
  Keep("notice");
  EXPECT_EQ(Js("$('.notice').length").toInt(), 1);
  EXPECT_EQ(Js("$('.notice .sender, .notice .content, .notice.chat_line').length").toInt(), 0);
  EXPECT_TRUE(Js("$('.notice').text()").toString().endsWith("Joined: sip:carol@example.net <b>"));
  const Box text = BoxOf(".notice p");
  const Box page = BoxOf("#HistoryItem");
  EXPECT_LT(std::abs((text.left - page.left) - (page.right - text.right)), 4)
      << ::testing::PrintToString(text) << ::testing::PrintToString(page);
  EXPECT_EQ(Js("$('.chat_line').length").toInt(), 1);
}

}  // namespace
