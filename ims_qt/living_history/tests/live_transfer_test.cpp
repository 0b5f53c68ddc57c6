// A file transfer or image share shown live follows what the program
// reports of it: the status line by each outcome, the progress bar by the
// progress reports (also those that came before the entry was on the
// page), Cancel passed on for this transfer only and gone once it is
// over, and nothing from another transfer or a later report.
#include <QDateTime>

#include "timeline_fixture.h"

namespace {

class LiveTransferTest : public TimelineTest {
 protected:
  void SetUp() override {
    TimelineTest::SetUp();
    ShowHistory(Today);
  }
  PageFacade& Facade(int type) {
    if (type == HistoryImageShare) return m_view->imageShareFacade();
    return m_view->fileTransferFacade();
  }
  // A live entry of that type and handle; early reports go out before the
  // entry has reached the page.
  void Show(int type, quint32 handle, const QList<QPair<QString, int>>& early = {},
            bool outgoing = false) {
    LivingHistoryItem item;
    item.setServiceType(type);
    item.setDirection(outgoing ? 1 : 0);
    item.setServiceHandle(handle);
    item.setDateTime(QDateTime::currentDateTime());
    if (type == HistoryImageShare) {
      ImageShareLivingHistoryWidget image(item, nullptr);
      image.setImagePath("/tmp/pictures/beach.png");
      image.setImageSize(2048);
      m_view->addServiceWidget(&image);
    } else {
      FileTransferLivingHistoryWidget file(item, nullptr);
      file.setFilePath("/tmp/files/report.pdf");
      file.setFileSize(4096);
      m_view->addServiceWidget(&file);
    }
    for (const auto& report : early) Facade(type).report(handle, report.first, report.second);
    ASSERT_TRUE(WaitShown());
  }
  void Report(int type, quint32 handle, const QString& what, int value = 0) {
    Facade(type).report(handle, what, value);
    QTest::qWait(50);
  }
  // The newest entry's status: a finished entry loses its id.
  QString Status() { return Js("$('.widget').last().find('.status').text()").toString(); }
  QString Width(quint32 handle) {
    return Js(QString("$('#_%1 .indicator')[0].style.width").arg(handle)).toString();
  }
};

TEST_F(LiveTransferTest, EachOutcomeSetsTheStatusAndEndsTheEntry) {
  const struct {
    int type;
    bool outgoing;
    bool started;
    const char* what;
    const char* status;  // the words of the stored entry after a restart
    bool barKept;
  } cases[] = {
      {HistoryFileTransfer, false, true, "completed", "File received", true},
      {HistoryFileTransfer, true, true, "completed", "File sent", true},
      {HistoryFileTransfer, false, true, "terminated", "File not received", false},
      {HistoryFileTransfer, true, false, "terminated", "File not sent", false},
      {HistoryFileTransfer, false, true, "ended", "File not received", false},
      {HistoryFileTransfer, true, true, "error", "File not sent", false},
      {HistoryFileTransfer, false, false, "rejected", "File not received", false},
      {HistoryFileTransfer, false, false, "cancelled", "File not received", false},
      {HistoryImageShare, false, true, "completed", "Image received", true},
      {HistoryImageShare, true, true, "completed", "Image sent", true},
      {HistoryImageShare, false, false, "terminated", "Image not received", false},
      {HistoryImageShare, true, false, "rejectedRemote", "Image not sent", false},
      {HistoryImageShare, false, false, "rejected", "Image not received", false},
      {HistoryImageShare, false, false, "cancelled", "Image not received", false},
  };
  quint32 handle = 200;
  for (const auto& c : cases) {
    Show(c.type, ++handle, {}, c.outgoing);
    EXPECT_EQ(Status(), "Connecting…");
    if (c.started) Report(c.type, handle, "started");
    Facade(c.type).report(handle + 1000, "ended");  // another transfer: nothing here
    Report(c.type, handle, c.what);
    EXPECT_EQ(Status(), c.status) << c.what;
    EXPECT_EQ(Js("$('.widget').last().find('.progress').length").toInt(), c.barKept ? 1 : 0) << c.what;
    // Cancel is gone; a completed entry offers Open in its place.
    EXPECT_EQ(Js("$('.widget').last().find('button').text()").toString(), c.barKept ? "Open" : "")
        << c.what;
    EXPECT_EQ(Js("$('.widget').last().attr('rel')").toString(), "database") << c.what;
    EXPECT_EQ(Js(QString("$('#_%1').length").arg(handle)).toInt(), 0) << c.what;
  }
  // The file and image handles are apart: an image report leaves a file alone.
  Show(HistoryFileTransfer, 300);
  Report(HistoryImageShare, 300, "ended");
  EXPECT_EQ(Status(), "Connecting…");
}

TEST_F(LiveTransferTest, ProgressFillsTheBarAndCancelGoesOutForThisTransferOnly) {
  QStringList requests;
  m_view->fileTransferFacade().setSink([&](const char* request, quint32 handle) {
    requests << QString("%1 %2").arg(request).arg(handle);
  });
  // Started and a third through before the entry reached the page.
  Show(HistoryFileTransfer, 41, {{"started", 0}, {"progress", 33}});
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(Width(41), "33%");
  EXPECT_EQ(Js("$('#_41').text().indexOf('report.pdf') >= 0").toBool(), true);
  const struct {
    int reported;
    const char* shown;
  } steps[] = {{50, "50%"}, {100, "100%"}, {-5, "0%"}, {250, "100%"}, {77, "77%"}};
  for (const auto& s : steps) {
    Report(HistoryFileTransfer, 41, "progress", s.reported);
    EXPECT_EQ(Width(41), s.shown) << s.reported;
  }
  Click("#_41 button");
  EXPECT_EQ(requests, QStringList({"cancel 41"}));
  EXPECT_EQ(m_view->fileTransferFacade().refused(), 0);

  // A page that asks for a handle it never showed is refused.
  Js("rcsFileTransferCtrl.endFileTransferRequest(42)");
  EXPECT_EQ(requests, QStringList({"cancel 41"}));
  EXPECT_EQ(m_view->fileTransferFacade().refused(), 1);

  // Over: later reports change nothing.
  Report(HistoryFileTransfer, 41, "cancelled");
  Report(HistoryFileTransfer, 41, "progress", 90);
  Report(HistoryFileTransfer, 41, "completed");
  EXPECT_EQ(Status(), "File not received");
}

// Open on a completed entry asks for the file this entry showed, by its
// kind and handle; a later end keeps it; the sizes read in units of 1000
// as the offer dialogs show them.
TEST_F(LiveTransferTest, ACompletedEntryOpensItsOwnFile) {
  Show(HistoryFileTransfer, 51);
  Show(HistoryImageShare, 51);
  EXPECT_TRUE(Js("$('#_51 .filesize').map(function(){return $(this).text();}).get().join('|')")
                  .toString() == "4.1 KB|2.05 KB");
  // The page's "utils" stood in for, to see what it is asked.
  Js("window.asked = []; window.shown = utils;"
     "utils = { openLiveFile: function (kind, h) { window.asked.push(kind + ' ' + h); },"
     "          transferOutcome: function (i, s, o) { return window.shown.transferOutcome(i, s, o); } };");
  Report(HistoryImageShare, 51, "started");
  Report(HistoryImageShare, 51, "completed");
  Report(HistoryImageShare, 51, "terminated");
  EXPECT_EQ(Status(), "Image received");
  Click("button.open_live");
  EXPECT_EQ(Js("window.asked.join('|')").toString(), "image_share 51");
  Js("utils = window.shown;");
  // The file entry of the same handle is still going: its Cancel stays.
  EXPECT_EQ(Js("$('#_51 button').text()").toString(), "Cancel");
}

}  // namespace
