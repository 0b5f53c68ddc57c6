// A call shown live on the timeline follows what the program reports of
// it: the status line by each report (also one that came before the entry
// was on the page), the hold and mute buttons and the running time once
// connected, the end with its reason, and nothing for another call.
#include <QDateTime>

#include "timeline_fixture.h"

namespace {

class LiveCallTest : public TimelineTest {
 protected:
  // A live call entry of handle and direction; early reports go out
  // before the entry has reached the page.
  void ShowCall(quint32 handle, int direction, const QStringList& early = {}) {
    AddCall(handle, direction, early);
    ASSERT_TRUE(WaitShown());
  }
  // row: the call's stored row, which the entry stands for (0 for none).
  void AddCall(quint32 handle, int direction, const QStringList& early, qint64 row = 0) {
    LivingHistoryItem item;
    item.setServiceType(HistoryVoiceCall);
    item.setServiceHandle(handle);
    item.setHistoryId(row);
    item.setDirection(direction);
    item.setDateTime(QDateTime::currentDateTime());
    VoipCallLivingHistoryWidget call(item, nullptr);
    m_view->addServiceWidget(&call);
    for (const QString& what : early) m_view->callFacade().report(handle, what);
  }
  // The newest entry's status: an ended call's entry loses its id.
  QString Status() { return Js("$('.widget').last().find('.status').text()").toString(); }
  void Report(quint32 handle, const QString& what, int value = 0) {
    m_view->callFacade().report(handle, what, value);
    QTest::qWait(50);
  }
};

TEST_F(LiveCallTest, EachReportSetsTheStatus) {
  ShowHistory(Today);
  const struct {
    const char* what;
    int value;
    int direction;
    const char* status;
  } cases[] = {
      {"ringing", 0, 1, "Ringing…"},
      {"hold", 0, 1, "Call on local hold"},
      {"remoteHold", 0, 1, "Call on remote hold"},
      // An end says nothing of its own: what the call came to is the
      // stored outcome's to say (below).
      {"rejected", 0, 1, ""},
      {"busy", 0, 1, ""},
      {"unreachable", 0, 1, ""},
      {"cancelled", 0, 0, ""},
      {"ended", 5, 1, ""},
  };
  quint32 handle = 100;
  for (const auto& c : cases) {
    ShowCall(++handle, c.direction);
    m_view->callFacade().report(handle + 1000, "busy");  // another call: nothing here
    Report(handle, c.what, c.value);
    EXPECT_EQ(Status(), c.status) << c.what << " " << c.value;
  }
}

// What a call came to reads as its stored entry will after a restart,
// whether the program stored it before or after the page heard the end.
TEST_F(LiveCallTest, TheStoredOutcomeAndDurationAreShownInTheStoredEntrysWords) {
  ShowHistory(Today);
  const struct {
    QStringList reports;  // "what" or "what=value", in order
    int direction;
    const char* status;
    const char* duration;
  } cases[] = {
      {{"ended=2", "outcome=10"}, 0, "Declined", ""},
      {{"outcome=7", "ended=2"}, 0, "Missed call", ""},
      {{"ringing", "busy", "outcome=1486"}, 1, "Failed: Busy (486)", ""},
      {{"unreachable", "outcome=7"}, 1, "Not answered", ""},
      {{"connected", "ended=13", "duration=72000", "outcome=6"}, 1, "Call ended", "1 min 12 s"},
      {{"connected", "duration=3720000", "outcome=6", "ended=13"}, 0, "Call ended", "1 h 2 min"},
  };
  quint32 handle = 700;
  for (const auto& c : cases) {
    ShowCall(++handle, c.direction);
    for (const QString& report : c.reports) {
      const QStringList parts = report.split('=');
      Report(handle, parts[0], parts.size() > 1 ? parts[1].toInt() : 0);
    }
    EXPECT_EQ(Status(), c.status) << c.reports.join(' ').toStdString();
    EXPECT_EQ(Js("$('.widget').last().find('.duration').text()").toString(), c.duration)
        << c.reports.join(' ').toStdString();
  }
}

TEST_F(LiveCallTest, AConnectedCallOffersHoldAndMuteCountsAndEnds) {
  ShowHistory(Today);
  QStringList requests;
  m_view->callFacade().setSink([&](const char* request, quint32 handle) {
    requests << QString("%1 %2").arg(request).arg(handle);
  });
  // Connected before the entry reached the page: it still counts.
  ShowCall(9, 1, {"created", "connected"});
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(Js("$('#_9 .hold').length + $('#_9 .mute').length + $('#_9 .end_call').length").toInt(), 3);
  Click("#_9 .mute");
  Click("#_9 .mute");
  Click("#_9 .hold");
  QTest::qWait(2300);
  EXPECT_NE(Js("$('#_9 .duration').text()").toString(), "");
  EXPECT_NE(Js("$('#_9 .duration').text()").toString(),
            Js("utils.formatTime(0)").toString());
  Report(9, "hold");
  Click("#_9 .hold");
  Report(9, "ended", 2);
  Report(9, "outcome", 6);
  EXPECT_EQ(Status(), "Call ended");
  EXPECT_EQ(Js("$('#_9 .hold').length + $('#_9 .mute').length").toInt(), 0);
  EXPECT_EQ(Js("$('.widget').last().attr('rel')").toString(), "database");
  EXPECT_EQ(Js("$('#_9').length").toInt(), 0);
  EXPECT_EQ(requests, QStringList({"mute 9", "unmute 9", "hold 9", "resume 9"}));
  // A stopped entry answers nothing more.
  Report(9, "ringing");
  EXPECT_EQ(Status(), "Call ended");
}

// The page rings while the callee's phone rings and plays the busy tone
// once when the call is refused, busy or unreachable; being answered,
// cancelled or ended silences both. Another call's reports change nothing.
TEST_F(LiveCallTest, RingingAndBusyFollowTheCall) {
  ShowHistory(Today);
  QStringList heard;
  m_view->ringingSound().setSink([&](bool play) { heard << (play ? "ring" : "ring off"); });
  m_view->busySound().setSink([&](bool play) { heard << (play ? "busy" : "busy off"); });
  const struct {
    QStringList reports;
    bool ringing;  // still ringing at the end
    bool busy;     // the busy tone was played
  } cases[] = {
      {{"created", "ringing"}, true, false},
      {{"created", "ringing", "connected"}, false, false},
      {{"created", "ringing", "rejected"}, false, true},
      {{"created", "ringing", "busy"}, false, true},
      {{"created", "unreachable"}, false, true},
      {{"created", "ringing", "cancelled"}, false, false},
      {{"created", "ringing", "ended"}, false, false},
      {{"created", "ringing", "connected", "hold", "connected", "ended"}, false, false},
  };
  quint32 handle = 300;
  for (const auto& c : cases) {
    ShowCall(++handle, 1);
    heard.clear();
    for (const QString& what : c.reports) {
      Report(handle, what);
      m_view->callFacade().report(handle + 1000, "busy");  // another call: nothing here
    }
    const std::string all = heard.join(",").toStdString();
    EXPECT_EQ(heard.lastIndexOf("ring") > heard.lastIndexOf("ring off"), c.ringing) << all;
    EXPECT_EQ(heard.contains("busy"), c.busy) << all;
    // The busy tone comes after the ringing stopped, and only at the end.
    if (c.busy) {
      EXPECT_TRUE(heard.endsWith("busy")) << all;
    }
    if (c.busy && c.reports.contains("ringing")) {
      EXPECT_LT(heard.lastIndexOf("ring off"), heard.lastIndexOf("busy")) << all;
    }
  }
}

// A page opened for a call that is placed at once hears the call's first
// reports before it has loaded: they are held for it, not lost.
TEST_F(LiveCallTest, ReportsBeforeThePageLoadedAreHeldForIt) {
  m_view = std::make_unique<PersonalLivingHistoryTimeline>();
  m_view->resize(640, 720);
  m_view->show();
  bool ringing = false;
  m_view->ringingSound().setSink([&](bool play) { ringing = play; });
  AddCall(77, 1, {"created", "ringing"});
  m_view->setHistoryModel(new HistoryQueryModel, Today);
  ASSERT_TRUE(WaitShown());
  EXPECT_EQ(Js("$('#_77 .status').text()").toString(), "Ringing…");
  EXPECT_TRUE(ringing);
}

// A call placed from a page whose rows are still being read, and over
// (refused at once) before they are in, is among those rows: its live
// entry stands for its row, and the call shows once. Another period
// picked afterwards rebuilds the page without the live entry: the row
// shows again there.
TEST_F(LiveCallTest, ALiveEntryStandsForItsCallsStoredRow) {
  // Two placed calls to bob today: 1 declined, 2 refused busy.
  const std::string now = std::to_string(QDateTime::currentSecsSinceEpoch());
  const auto call = [&](int id) {
    return "(" + std::to_string(id) + ", 0, 'sip:bob@example.net', 6, 1, " + now + ")";
  };
  Sql("INSERT INTO COMMUNICATION_HISTORY VALUES " + call(1) + ", " + call(2) +
      "; INSERT INTO VOIP_VIDEO_HISTORY (Comm_History_id, iState, Duration) VALUES (1, 10, 0), "
      "(2, 1486, 0);");
  RCSCtrlContactInfo bob;
  bob.userId = "sip:bob@example.net";
  m_view = std::make_unique<EnhancedLivingHistoryTimeline>();
  m_view->resize(480, 600);
  m_view->show();
  m_view->setHistoryModel(new HistoryQueryModel(bob), Today);
  AddCall(40, 1, {"created", "busy"}, 2);
  m_view->callFacade().report(40, "outcome", 1486);
  ASSERT_TRUE(WaitShown());
  // The ended live entry has no id left: the stored row 1 and it.
  EXPECT_EQ(EntryNames(), QStringList({"1"}));
  EXPECT_EQ(Js("$('#HistoryItem .widget').length").toInt(), 2);
  EXPECT_EQ(Status(), "Failed: Busy (486)");
  ASSERT_TRUE(ShowPeriod(All));
  EXPECT_EQ(EntryNames(), QStringList({"1", "2"}));
  EXPECT_EQ(Js("$('#HistoryItem .widget').length").toInt(), 2);
}

}  // namespace
