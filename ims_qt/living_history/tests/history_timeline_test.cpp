// The history tab's timeline as the user sees it: stored rows of every
// service by period, peers' texts that try to become markup or script,
// the page's batching and theme switch, and its screenshot.
#include <QImage>
#include <QJsonArray>
#include <QPushButton>
#include <QJsonDocument>
#include <algorithm>

#include "historyitems.h"
#include "page_arguments.h"
#include "pagetext.h"
#include "source_path.h"
#include "timeline_fixture.h"
#include "wait_until.h"

namespace {

// Each service, both directions, calls in states 6, 7, 9 (still running,
// not shown), 10 and one without its call row; one old line of Ann's.
std::string ServiceRows(long long base) {
  const auto t = [base](int offset) { return std::to_string(base + offset); };
  return "INSERT INTO Contacts (RecordId, UserId, UserName, ImagePath) VALUES "
         "(1, 'sip:bob@example.net', 'Bob', ''), (2, 'sip:ann@example.net', 'Ann', '');"
         "INSERT INTO COMMUNICATION_HISTORY VALUES "
         "(1, 1, 'sip:bob@example.net', 0, 1, " + t(-30) + "),"
         "(2, 1, 'sip:bob@example.net', 6, 1, " + t(-28) + "),"
         "(3, 1, 'sip:bob@example.net', 6, 0, " + t(-27) + "),"
         "(4, 1, 'sip:bob@example.net', 6, 1, " + t(-26) + "),"
         "(5, 1, 'sip:bob@example.net', 6, 0, " + t(-25) + "),"
         "(6, -1, 'sip:carol@example.net', 6, 0, " + t(-24) + "),"
         "(7, 1, 'sip:bob@example.net', 1, 1, " + t(-23) + "),"
         "(8, 1, 'sip:bob@example.net', 2, 0, " + t(-22) + "),"
         "(9, 2, 'sip:ann@example.net', 0, 0, " + t(-864000) + ");"
         "INSERT INTO CHAT_HISTORY (Comm_History_id, Message, Direction, iTime, Chat_iState) VALUES "
         "(1, 'Hello Bob', 1, " + t(-29) + ", 0), (1, 'Hi, how are you?', 0, " + t(-20) + ", 0),"
         "(9, 'an old line', 0, " + t(-864000) + ", 0);"
         "INSERT INTO VOIP_VIDEO_HISTORY VALUES (2, 65000, 6), (3, 0, 7), (4, 0, 9), (5, 0, 10);"
         "INSERT INTO File_Image_HISTORY VALUES (7, '/home/u/Downloads/report.pdf', 1536, 4),"
         "(8, '/home/u/Pictures/cat.png', 2048, 5);";
}

TEST_F(TimelineTest, HistoryTabShowsEachServiceByPeriodOldestFirst) {
  // The expected times come from the rows' own clock, not a later reading
  // that a minute's turn during a slow page build would put one minute on.
  const qint64 stored = QDateTime::currentSecsSinceEpoch();
  Sql(ServiceRows(stored));
  ShowHistory(Today);
  const auto chatLines = [this](const char* part) {
    return JsList(QString("$('#HistoryItem .chat_line').map(function(){return %1;}).get()").arg(part));
  };

  // Line times order the conversation's lines among the other events; the
  // running call stays out.
  EXPECT_EQ(EntryNames(),
            QStringList({"1", "2", "3", "5", "6", "7", "8", "1"}));
  // Stored entries carry no element id: the engine keeps every id of the
  // page in a table that grows with it, which held a long history's window.
  EXPECT_EQ(Js("$('#HistoryItem .widget[id]').length").toInt(), 0);
  EXPECT_EQ(JsList("$('#HistoryItem .widget:not(.chat_line) .content > span:first-of-type')"
                   ".map(function(){return this.className;}).get()"),
            QStringList({"icon voip", "icon voip", "icon voip", "icon voip",
                         "icon_beside_user_avatar file_transfer",
                         "icon_beside_user_avatar image_share"}));
  // Chat lines: ours to the right and theirs to the left, each headed by
  // its sender (ours naming whom it went to) and its own time; one banner
  // for the day, not a date on every entry.
  EXPECT_EQ(chatLines("this.className"),
            QStringList({"widget chat_line ours", "widget chat_line theirs"}));
  // A party reads by its name with its address beside.
  EXPECT_EQ(chatLines("$(this).find('.sender').text()"),
            QStringList({"Me to Bob (sip:bob@example.net)", "Bob (sip:bob@example.net)"}));
  const QDateTime now = QDateTime::fromSecsSinceEpoch(stored);
  EXPECT_EQ(chatLines("$(this).find('.time').text()"),
            QStringList({now.addSecs(-29).toString("h:mm ap"), now.addSecs(-20).toString("h:mm ap")}));
  EXPECT_EQ(JsList("$('#HistoryItem .day').map(function(){return $(this).text();}).get()"),
            QStringList({now.addSecs(-30).toString("dddd d MMMM yyyy")}));
  EXPECT_EQ(Js("$('#HistoryItem .date').length").toInt(), 6);  // the others' times

  EXPECT_EQ(Js("$('[data-id=\"2\"] .duration').text()").toString(), "1 min 5 s");
  // What each came to, by its stored state and its direction.
  EXPECT_EQ(JsList("$('#HistoryItem .widget:not(.chat_line)').map(function(){"
                   "return $(this).attr('data-id') + ' ' + $(this).find('.status').text();}).get()"),
            QStringList({"2 Call ended", "3 Missed call", "5 Declined", "6 ", "7 File sent",
                         "8 Image not received"}));
  EXPECT_EQ(Js("$('[data-id=\"3\"] img.direction').attr('src')").toString(), "qrc:/icons/ostrel/scalable/call-missed-incoming.svg");
  EXPECT_EQ(Js("$('[data-id=\"2\"] img.direction').attr('src')").toString(),
            "qrc:/icons/ostrel/scalable/call-outgoing.svg");
  // A call without its row is shown, with no outcome or time to tell; a
  // party without a name by its address alone.
  EXPECT_EQ(Js("$('[data-id=\"2\"] .call_heading').text()").toString(), "  Bob (sip:bob@example.net)");
  EXPECT_EQ(Js("$('[data-id=\"6\"] .call_heading').text()").toString(), "  sip:carol@example.net");
  EXPECT_EQ(Js("$('[data-id=\"6\"] .duration').length").toInt(), 0);
  EXPECT_EQ(Js("$('[data-id=\"7\"] p').first().text()").toString(), "Bob (sip:bob@example.net)Open");
  EXPECT_EQ(Js("$('[data-id=\"7\"] p').last().text()").toString(), "report.pdf1.54 KB");
  // A picture that never arrived has nothing to open.
  EXPECT_EQ(Js("$('[data-id=\"8\"] p').first().text()").toString(), "Bob (sip:bob@example.net)");
  // Its Open button asks for its own entry's file, clicked as a user does
  // (the page's "utils" stood in for, to see what it is asked).
  EXPECT_EQ(Js("var asked = []; var shown = utils; utils = { openFile: function (id) { asked.push(id); } };"
               "$('[data-id=\"7\"] button').get(0).click(); utils = shown; asked.join()").toString(), "7");
  EXPECT_EQ(JsList("$('.widget:last p').map(function(){return $(this).text();}).get()"),
            QStringList({"Hi, how are you?"}));
  EXPECT_EQ(Js("$('.date:first').attr('class')").toString(), "date date_hestra");

  // A receipt finds its line by the line's row, stored or live.
  Js("chatLineChanged(1, 5);");
  EXPECT_EQ(chatLines("$(this).find('.receipt').text()"), QStringList({"Read", ""}));
  LiveChatLine live;
  live.when = now;
  live.outgoing = true;
  live.sender = "Alice";
  live.markup = "on <b>its</b> way";
  live.state = ChatLineSent;
  live.lineId = 77;
  m_view->appendChatLine(live);
  m_view->showChatLineState(77, ChatLineDelivered);  // before its slice laid it out
  ASSERT_TRUE(WaitShown());
  EXPECT_EQ(Js("$('[data-line=\"77\"] .receipt').text()").toString(), "Delivered");
  m_view->showChatLineState(77, ChatLineNotDelivered);
  ASSERT_TRUE(WaitShown());
  EXPECT_EQ(Js("$('[data-line=\"77\"] .receipt').attr('class')").toString(), "receipt failed");
  EXPECT_EQ(Js("$('[data-line=\"77\"] .text').text()").toString(), "on its way");
  EXPECT_EQ(Js("$('#HistoryItem .day').length").toInt(), 1);  // the same day: no new banner

  // Another period, as the window's buttons choose it.
  ASSERT_TRUE(ShowPeriod(All));
  const QStringList all = EntryNames();
  ASSERT_EQ(all.size(), 9);
  EXPECT_EQ(all.first(), "9");
  EXPECT_EQ(Js("$('[data-id=\"9\"] p').last().text()").toString(), "an old line");
  EXPECT_EQ(Js("$('#HistoryItem .day').length").toInt(), 2);
  ASSERT_TRUE(ShowPeriod(Today));
  EXPECT_EQ(Js("$('#HistoryItem .widget').length").toInt(), 8);
  EXPECT_TRUE(m_view->network().refused().isEmpty()) << m_view->network().refused().join(" ").toStdString();
}

// A period that brings no entry says so in the sentence it was given, and
// only once its rows are in: not while they come, not once one is shown.
TEST_F(TimelineTest, AnEmptyPeriodSaysSoAndAnEntryTakesTheSentenceAway) {
  const auto note = [this] {
    return Js("$('#EmptyNote').is(':visible') ? $('#EmptyNote').text() : ''").toString();
  };
  m_view = std::make_unique<PersonalLivingHistoryTimeline>();
  m_view->resize(640, 720);
  m_view->show();
  m_view->setEmptyNote("No history yet.");
  m_view->setHistoryModel(new HistoryQueryModel, All);
  ASSERT_TRUE(WaitShown());
  EXPECT_EQ(note(), "No history yet.");
  // The sentence alone fits: the page has nothing to scroll.
  EXPECT_LE(Js("document.body.scrollHeight").toInt(), Js("window.innerHeight").toInt());

  Sql("INSERT INTO Contacts (RecordId, UserId, UserName, ImagePath) VALUES (1, 'sip:bob@example.net', 'Bob', '');"
      "INSERT INTO COMMUNICATION_HISTORY VALUES (1, 1, 'sip:bob@example.net', 0, 1, 1767258000);"
      "INSERT INTO CHAT_HISTORY (Comm_History_id, Message, Direction, iTime, Chat_iState) VALUES "
      "(1, 'Hello Bob', 1, 1767258000, 0);");
  m_view->setEmptyNote("No history today.");
  ASSERT_TRUE(ShowPeriod(Today));
  EXPECT_EQ(note(), "No history today.");
  ASSERT_TRUE(ShowPeriod(All));
  EXPECT_EQ(EntryNames(), QStringList({"1"}));
  EXPECT_EQ(note(), "");

  // A live entry on an empty page takes the sentence away.
  ASSERT_TRUE(ShowPeriod(Today));
  ASSERT_EQ(note(), "No history today.");
  LiveChatLine live;
  live.when = QDateTime::currentDateTime();
  live.sender = "Bob (sip:bob@example.net)";
  live.markup = "hi";
  m_view->appendChatLine(live);
  ASSERT_TRUE(WaitShown());
  EXPECT_EQ(note(), "");
}

// Every picture the page shows is its own and fetched once: a picture it
// lacks was asked for again with every slice of a long history.
TEST_F(TimelineTest, EachPictureThePageShowsIsServedAndFetchedOnce) {
  Sql(ServiceRows(QDateTime::currentSecsSinceEpoch()));
  ShowHistory(Today);
  ASSERT_TRUE(ShowPeriod(All));
  QStringList pictures;
  for (const QString& url : m_view->network().requested()) {
    if (url.endsWith(".svg")) pictures << url;
  }
  EXPECT_TRUE(pictures.contains("qrc:/icons/ostrel/scalable/call-outgoing.svg"))
      << pictures.join(" ").toStdString();
  for (const QString& url : pictures) {
    EXPECT_TRUE(QFile::exists(":" + QUrl(url).path())) << url.toStdString();
    EXPECT_EQ(pictures.count(url), 1) << url.toStdString();
  }
}

// A stored line in each state: only the one the sender refused (state 2)
// reads as not sent; sent, received and rows of no state read as lines.
TEST_F(TimelineTest, AStoredRefusedLineReadsAsNotSent) {
  const long long now = QDateTime::currentSecsSinceEpoch();
  const auto at = [now](int ago) { return std::to_string(now - ago); };
  Sql("INSERT INTO COMMUNICATION_HISTORY VALUES (1, -1, 'sip:bob@example.net', 0, 1, " + at(9) +
      ");"
      "INSERT INTO CHAT_HISTORY (Comm_History_id, Message, Direction, iTime, Chat_iState) VALUES "
      "(1, 'sent', 1, " + at(4) + ", 1), (1, 'refused', 1, " + at(3) + ", 2),"
      "(1, 'received', 0, " + at(2) + ", 3), (1, 'of old', 1, " + at(1) + ", 0);");
  ShowHistory(Today);
  EXPECT_EQ(JsList("$('#HistoryItem .widget .content > p:last-of-type').map(function(){"
                   "return ($(this).prevAll('.failed').text() + ' ' + $(this).text()).trim();}).get()"),
            QStringList({"sent", "Not sent refused", "received", "of old"}))
      << Js("$('#HistoryItem').html()").toString().toStdString();
}

TEST_F(TimelineTest, AnEntryBeforeThePageLoadedWaitsAndFollowsTheStoredRows) {
  Sql(ServiceRows(QDateTime::currentSecsSinceEpoch()));
  m_view = std::make_unique<PersonalLivingHistoryTimeline>();
  m_view->show();
  ASSERT_FALSE(m_view->isSettled());  // still loading
  LivingHistoryItem item;
  item.setServiceType(HistoryChat);
  item.setServiceHandle(5000);
  item.setText("said <b>early</b><img src=x onerror=\"window.pwned=1\">"
               "<script>window.pwned=2</script><a href=\"javascript:window.pwned=3\">go</a>");
  item.setDateTime(QDateTime::currentDateTime());
  {
    ChatLivingHistoryWidget early(item, nullptr);
    m_view->addServiceWidget(&early);
  }
  // The page finishes loading before the rows come.
  HistoryQueryModel* model = new HistoryQueryModel;
  m_view->setHistoryModel(model, Today);
  QSignalSpy loaded(m_view.get(), &QWebView::loadFinished);
  ASSERT_TRUE(loaded.wait(10000));
  ASSERT_TRUE(WaitShown());
  const QStringList ids = EntryNames();
  ASSERT_EQ(ids.size(), 9);
  EXPECT_EQ(ids.last(), "_5000");
  // The program's own markup keeps its plain elements and nothing that
  // loads or runs.
  EXPECT_EQ(Js("$('#_5000 p b').text()").toString(), "early");
  EXPECT_EQ(Js("$('#_5000 p').last().text()").toString(), "said earlygo");
  EXPECT_EQ(Js("$('#_5000 img, #_5000 script, #_5000 a').length").toInt(), 0);
  QTest::qWait(200);
  EXPECT_EQ(Js("typeof window.pwned").toString(), "undefined");
  EXPECT_TRUE(m_view->network().refused().isEmpty());
}

// A history longer than the page holds waiting: the rows reach the page
// as it lays them out, the page never holds many more than that waiting,
// and a live entry that comes meanwhile still follows every stored row.
TEST_F(TimelineTest, ALongHistoryReachesThePageAsItIsLaidOutAndALiveEntryFollowsIt) {
  const long long start = QDateTime::currentSecsSinceEpoch() - 86400;
  Sql("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 3000) "
      "INSERT INTO COMMUNICATION_HISTORY SELECT i, 1, 'sip:bob@example.net', 0, 1, " +
      std::to_string(start) + " + i FROM n; INSERT INTO CHAT_HISTORY (Comm_History_id, Message, "
      "Direction, iTime, Chat_iState) SELECT _id, 'line ' || _id, 1, Start_Time, 0 FROM "
      "COMMUNICATION_HISTORY; COMMIT;");
  m_view = std::make_unique<PersonalLivingHistoryTimeline>();
  m_view->resize(640, 720);
  m_view->show();
  m_view->setHistoryModel(new HistoryQueryModel, All);
  int mostWaiting = 0;
  bool liveSent = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!m_view->isSettled() || Js("coalescedHTML === null || coalescedHTML.coalescing").toBool()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never laid out";
    QTest::qWait(5);
    mostWaiting = std::max(mostWaiting, Js("waitingEntries()").toInt());
    if (!liveSent && Js("$('#HistoryItem .widget').length").toInt() > 0) {
      LivingHistoryItem item;
      item.setServiceType(HistoryChat);
      item.setServiceHandle(7000);
      item.setText("live");
      item.setDateTime(QDateTime::currentDateTime());
      ChatLivingHistoryWidget live(item, nullptr);
      m_view->addServiceWidget(&live);
      liveSent = true;
    }
  }
  ASSERT_TRUE(liveSent);
  EXPECT_EQ(Js("$('#HistoryItem .widget').length").toInt(), 3001);
  EXPECT_EQ(Js("$('#HistoryItem .widget:last').attr('id')").toString(), "_7000");
  EXPECT_EQ(Js("$('#HistoryItem .widget').eq(2999).find('p').last().text()").toString(),
            "line 3000");
  // What one turn hands over on top of the 800 the program lets wait.
  EXPECT_LT(mostWaiting, 1600);
}

// An entry at the end that grows once the page was scrolled to it (a
// note, a line wrapped anew at another width) keeps the end in sight; a
// reader who scrolled up stays where they are while it grows.
TEST_F(TimelineTest, TheEndStaysInSightAsTheLastEntryGrowsUnlessTheReaderScrolledUp) {
  Sql("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 40) "
      "INSERT INTO COMMUNICATION_HISTORY SELECT i, 1, 'sip:bob@example.net', 0, 1, " +
      std::to_string(QDateTime::currentSecsSinceEpoch() - 3600) +
      " + i FROM n; INSERT INTO CHAT_HISTORY (Comm_History_id, Message, Direction, iTime, "
      "Chat_iState) SELECT _id, 'line ' || _id, 1, Start_Time, 0 FROM COMMUNICATION_HISTORY; "
      "COMMIT;");
  ShowPage("sip:bob@example.net", All);
  const auto fromEnd = [this] {
    return Js("document.body.scrollHeight - window.innerHeight - document.body.scrollTop").toInt();
  };
  const auto grow = [this] {
    Js("$('#HistoryItem .widget').last().append('<div style=\"height: 90px\"></div>');"
       "document.body.offsetHeight");
  };
  ASSERT_GT(Js("document.body.scrollHeight").toInt(), Js("window.innerHeight").toInt() * 2);
  const auto atEnd = [&] {
    return WaitUntil([&] {
      QTest::qWait(10);
      return fromEnd() == 0;
    });
  };
  EXPECT_TRUE(atEnd()) << fromEnd() << " pixels from the end of the page as it opened";
  grow();
  EXPECT_TRUE(atEnd()) << fromEnd() << " pixels from the end after the last entry grew";

  Js("document.body.scrollTop = 100");
  QTest::qWait(50);
  grow();
  // The growth's layout and what it set off have run once a frame is painted.
  m_view->repaint();
  QTest::qWait(100);
  EXPECT_EQ(Js("document.body.scrollTop").toInt(), 100);
}

TEST_F(TimelineTest, PeerTextsShowVerbatimAndRunNothing) {
  const QStringList hostile = {
      "<script>window.pwned=1</script>",
      "\"><img src=x onerror=\"rcsVoipCtrl.endVoIPCall(1)\">",
      "'",
      "\\",
      "line\r\nbreak",
      QString("para") + QChar(0x2028) + "graph" + QChar(0x2029),
      "%2 %1",
      "</script>",
      "O'Brien",
  };
  RCSCtrlDataProvider* store = RCSCtrlDataProvider::instance();
  const quint32 now = static_cast<quint32>(QDateTime::currentSecsSinceEpoch());
  for (int i = 0; i < hostile.size(); ++i) {
    RCSCtrlContactInfo contact;
    contact.userId = QString("sip:peer%1@example.net").arg(i);
    contact.userName = hostile[i];
    ASSERT_TRUE(store->insertContact(contact));
    CommunicationHistoryItem event;
    event.contactId = store->getContactByUserId(contact.userId).recordId;
    event.number = contact.userId;
    event.serviceType = HistoryChat;
    event.startTime = now - 60 + i;
    ChatHistoryItem line;
    line.commHistoryId = store->insertCommunicationHistory(event);
    line.message = hostile[i];
    line.time = event.startTime;
    ASSERT_TRUE(store->insertChatHistory(line));
  }
  CommunicationHistoryItem transfer;
  transfer.number = "sip:peer0@example.net";
  transfer.serviceType = HistoryFileTransfer;
  transfer.startTime = now - 1;
  const QString fileName = "a\" onclick=\"rcsVoipCtrl.endVoIPCall(1)\".txt";
  FileImageHistoryItem file;
  file.commHistoryId = store->insertCommunicationHistory(transfer);
  file.fileSize = 10;
  file.state = FileStateCompleted;
  file.filePath = "/home/u/Downloads/" + fileName;
  ASSERT_TRUE(store->insertFileImageHistory(file));

  ShowHistory(Today);
  const QStringList texts = JsList(
      "$('#HistoryItem p, #HistoryItem .sender').map(function(){return $(this).text();}).get()");
  for (int i = 0; i < hostile.size(); ++i) {
    // The message, and the sender with the address beside its name.
    EXPECT_EQ(texts.count(hostile[i]), 1) << hostile[i].toStdString();
    const QString sender = hostile[i] + QString(" (sip:peer%1@example.net)").arg(i);
    EXPECT_EQ(texts.count(sender), 1) << sender.toStdString();
  }
  EXPECT_TRUE(texts.contains(fileName + "10 Bytes")) << texts.join("|").toStdString();
  EXPECT_EQ(Js("typeof window.pwned").toString(), "undefined");
  EXPECT_EQ(Js("$('#HistoryItem img[src=\"x\"], [onclick], [onerror], #HistoryItem script')"
               ".length")
                .toInt(),
            0);
  // Opening the file: the page names it by id, and it lies outside the
  // download folder.
  Click("#HistoryItem button");
  QTest::qWait(100);
  EXPECT_EQ(m_view->callFacade().forwarded() + m_view->callFacade().refused(), 0);
  for (const QString& url : m_view->network().requested()) {
    EXPECT_TRUE(url.startsWith("qrc:")) << url.toStdString();
  }
}

TEST_F(TimelineTest, PageCallsReachOnlyTheHandlesShownLive) {
  ShowHistory(Today);
  QStringList requests;
  m_view->callFacade().setSink([&](const char* request, quint32 handle) {
    requests << QString("%1 %2").arg(request).arg(handle);
  });
  Js("rcsVoipCtrl.endVoIPCall(1); rcsVoipCtrl.muteVoIPCall(77);");
  EXPECT_EQ(m_view->callFacade().refused(), 2);

  LivingHistoryItem item;
  item.setServiceType(HistoryVoiceCall);
  item.setServiceHandle(77);
  item.setDirection(1);
  item.setDateTime(QDateTime::currentDateTime());
  {
    VoipCallLivingHistoryWidget call(item, nullptr);
    m_view->addServiceWidget(&call);
  }  // the caller may drop its widget at once
  ASSERT_TRUE(WaitShown());
  EXPECT_EQ(Js("$('#_77 .status').text()").toString(), "Dialling…");
  Click("#_77 .end_call");
  QTest::qWait(100);
  EXPECT_EQ(requests, QStringList({"end 77"}));
  EXPECT_EQ(m_view->callFacade().forwarded(), 1);
  EXPECT_EQ(m_view->fileTransferFacade().forwarded(), 0);
}

TEST_F(TimelineTest, TwentyAppendsFlushOnceAndTheThemeSwitchesEntryClasses) {
  ShowHistory(Today);
  const int before = Js("pageStats.flushes").toInt();
  for (int i = 0; i < 20; ++i) {
    LivingHistoryItem item;
    item.setServiceType(HistoryChat);
    item.setServiceHandle(1000 + i);
    item.setText(QString("line %1").arg(i));
    item.setDateTime(QDateTime::currentDateTime());
    ChatLivingHistoryWidget chat(item, nullptr);
    m_view->addServiceWidget(&chat);
  }
  ASSERT_TRUE(WaitShown());
  EXPECT_EQ(Js("pageStats.flushes").toInt(), before + 1);
  EXPECT_GE(Js("pageStats.lastFlushAt - pageStats.lastAppendAt").toInt(), 25);
  EXPECT_EQ(Js("$('#HistoryItem .widget').length").toInt(), 20);

  EXPECT_EQ(Js("$('.content_hestra').length").toInt(), 20);
  ASSERT_TRUE(ThemeManager::instance()->setTheme(1));
  QTest::qWait(50);
  EXPECT_EQ(Js("$('.content_classic').length").toInt(), 20);
  EXPECT_EQ(Js("$('.date_hestra').length + $('.content_hestra').length").toInt(), 0);
}

TEST_F(TimelineTest, LiteralsReadTheSameInQtJsonAndInThePage) {
  ShowHistory(Today);
  const QStringList texts = {"plain", "O'Brien \"quoted\"", "back\\slash", "cr\r\nlf",
                             QString("sep") + QChar(0x2028) + QChar(0x2029), "</script><!--",
                             QString::fromUtf8("\xf0\x9f\x98\x80 \xc3\xa9")};
  for (const QString& text : texts) {
    const QString literal = QString::fromStdString(JsonStringLiteral(Utf16(text)));
    const QJsonDocument json = QJsonDocument::fromJson(("[" + literal + "]").toUtf8());
    EXPECT_EQ(json.array().at(0).toString(), text) << literal.toStdString();
    EXPECT_EQ(Js(literal).toString(), text) << literal.toStdString();
  }
}

// Each contact's photo from its file, drawn by the application (the page
// loads nothing but its own resources), in entries of every service; the
// default picture for a contact whose file is no picture. And the page's
// plug-in factory is the view's: an object of its button class becomes a
// Qt button inside the view.
TEST_F(TimelineTest, ContactPhotosShowAndThePagesPlugInsAreItsOwn) {
  const std::string photo = Session().Home("bob.png");
  QImage red(30, 20, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(photo)));
  const std::string text = Session().Home("ann.png");
  std::ofstream(text) << "no picture";
  const long long now = QDateTime::currentSecsSinceEpoch();
  const auto at = [now](int ago) { return std::to_string(now - ago); };
  Sql("INSERT INTO Contacts (RecordId, UserId, UserName, ImagePath) VALUES "
      "(1, 'sip:bob@example.net', 'Bob', '" + photo + "'), (2, 'sip:ann@example.net', 'Ann', '" +
      text + "');"
      "INSERT INTO COMMUNICATION_HISTORY VALUES (1, 1, 'sip:bob@example.net', 0, 1, " + at(9) +
      "), (2, 1, 'sip:bob@example.net', 6, 1, " + at(8) + "), (3, 1, 'sip:bob@example.net', 1, 0, " +
      at(7) + "), (4, 2, 'sip:ann@example.net', 0, 0, " + at(6) + ");"
      "INSERT INTO CHAT_HISTORY (Comm_History_id, Message, Direction, iTime, Chat_iState) VALUES "
      "(1, 'hi', 1, " + at(9) + ", 1), (4, 'hello', 0, " + at(6) + ", 3);"
      "INSERT INTO VOIP_VIDEO_HISTORY VALUES (2, 5000, 6);"
      "INSERT INTO File_Image_HISTORY VALUES (3, '/tmp/x.pdf', 10, 4);");
  ShowHistory(Today);
  // Each avatar's shape (the photo scaled into 48 pixels) and the colour
  // drawn at its place on the screen.
  const QImage screen = m_view->grab().toImage();
  const auto drawn = [&](int id) {
    const QVariantMap box =
        Js(QString("(function(){var i=$('[data-id=\"%1\"] img.user_avatar')[0];"
                   "var r=i.getBoundingClientRect();"
                   "return {x:r.left+10,y:r.top+10,w:i.naturalWidth,h:i.naturalHeight};})()")
               .arg(id))
            .toMap();
    const QColor colour = screen.pixelColor(box["x"].toInt(), box["y"].toInt());
    return QString("%1x%2 %3").arg(box["w"].toInt()).arg(box["h"].toInt()).arg(colour.name());
  };
  for (int bobs : {1, 2, 3}) EXPECT_EQ(drawn(bobs), "48x32 #ff0000") << bobs;
  EXPECT_NE(drawn(4), "48x32 #ff0000");
  EXPECT_EQ(Js("$('[data-id=\"4\"] img.user_avatar').attr('src')").toString(),
            Js("drawing('avatar')").toString());
  EXPECT_TRUE(m_view->network().refused().isEmpty())
      << m_view->network().refused().join(" ").toStdString();

  Js("$('#HistoryItem').append('<object type=\"application/x-qt-pushbutton\" width=\"80\" "
     "height=\"30\"><param name=\"classid\" value=\"QPushButton\"><param name=\"name\" "
     "value=\"Go\"></object>')");
  EXPECT_TRUE(QTest::qWaitFor(
      [this] {
        for (const QPushButton* button : m_view->findChildren<QPushButton*>())
          if (button->text() == "Go") return true;
        return false;
      },
      10000));
}

TEST_F(TimelineTest, HistoryTabLooksAsItsReference) {
  Sql(ServiceRows(1767258000));  // 2026-01-01 09:00 UTC
  ShowHistory(All);
  QTest::qWait(300);
  const std::string shot = Session().Home("history_tab.png");
  ASSERT_TRUE(m_view->grab().save(QString::fromStdString(shot)));
  const std::string reference =
      (SourcePath(__FILE__).parent_path() / "screens" / "history_tab.png").string();
  const char* update = getenv("OSTREL_UPDATE_SCREENS");
  if (update != nullptr && std::string(update) == "1") {
    Capture("cp " + shot + " " + reference);
  }
  ASSERT_NE(FileMode(reference), 01000u) << "no reference " << reference;
  // Font hinting may move a few pixels; a lost or moved entry moves many.
  const long differing =
      std::atol(Capture("compare -metric AE -fuzz 10% " + reference + " " + shot + " null:").c_str());
  EXPECT_LE(differing, 640 * 720 / 100) << shot;
}

}  // namespace
