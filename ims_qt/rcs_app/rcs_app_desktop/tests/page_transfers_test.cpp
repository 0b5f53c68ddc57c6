// The conversation page's files and images in process: a file picked in
// the chooser goes out within the size limits (kilobytes of 1000 bytes,
// rounded down; a limit of 0 checks nothing), the
// warning limit asks first, and an offer to us gets the limits' note, its
// answers, and closes when the offer ends, also before it opened.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPointer>
#include <QWebFrame>

#include "enhancedlivinghistorytimeline.h"
#include "imagesharecapturedialog.h"
#include "incomingfiletransferdialog.h"
#include "singlechatview.h"
#include "windows_fixture.h"

namespace {

// Records what the page asks; hands out handles from 50.
class RecordedRequests : public TransferRequests {
 public:
  quint32 offer(Kind kind, const QString& remoteUri, const QFileInfo& file) override {
    // The address and the file name go into one arg() call, so a percent sign followed by a digit
    // in either is not taken for a placeholder.
    asked << QString("offer %1 %2 %3").arg(kind).arg(remoteUri, file.fileName());
    // A refused offer is still recorded above; the page sees the refusal as handle 0, and the
    // counter stays where it was.
    return refuse ? 0 : ++handle;
  }
  void answer(Kind kind, quint32 hService, bool accept) override {
    asked << QString("%1 %2 %3").arg(accept ? "accept" : "reject").arg(kind).arg(hService);
  }
  void cancel(Kind kind, quint32 hService) override {
    asked << QString("cancel %1 %2").arg(kind).arg(hService);
  }
  // The kind is ignored here, so a handle in the set counts as ended for files and images alike.
  bool hasEnded(Kind, quint32 hService) const override { return ended.contains(hService); }

  // One line per call in the order made, so comparing the whole list also proves that nothing else
  // was asked.
  QStringList asked;
  QSet<quint32> ended;
  // Incremented before it is returned: the first offer gets 51, and afterwards this still holds
  // the handle last given out.
  quint32 handle = 50;
  bool refuse = false;
};

// Shows a chat page for one contact and routes its transfer requests into m_requests. Tests drive
// the page through its widgets or slots, then compare the recorded requests, the boxes shown and
// the timeline's entries.
class PageTransfersTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    RCSCtrlDataProvider::instance()->createSchema();
    // Set for the class rather than for one page, so it is in place before the page is built and
    // has to be taken back in TearDown.
    SingleChatView::setTransferRequests(&m_requests);
    RCSCtrlContactInfo ann{-1, "sip:ann@example.net", "Ann"};
    ann.capabilities.fileTransfer = ann.capabilities.imageShare = true;
    m_page = std::make_unique<SingleChatView>(ann);
    m_page->show();
  }
  void TearDown() override {
    // The page goes first, while the recorder is still registered; then the pointer is cleared,
    // because m_requests dies with the fixture and a later test must not reach it.
    m_page.reset();
    SingleChatView::setTransferRequests(nullptr);
    WindowsTest::TearDown();
  }
  // A file of that many bytes (sparse) in the test's folder.
  QString FileOf(qint64 bytes) {
    const QString path = QString::fromStdString(m_home.File("files")) + QString("/f%1.bin").arg(bytes);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // resize() sets the length without writing the content, so even the 5000000 byte case is
    // quick.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(bytes));
    return path;
  }
  // The file picked in the page's chooser as a person would: Open.
  void Pick(const QString& path) {
    m_page->findChild<QPushButton*>("fileShareButton")->click();
    QFileDialog* chooser = nullptr;
    // A failed ASSERT leaves only Pick(), not the calling test, which then goes on to its own
    // checks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (chooser = m_page->findChild<QFileDialog*>()) != nullptr; }, 2000));
    EXPECT_EQ(chooser->windowTitle(), "Select File");
    // Qt's own dialog is needed: a native one would have no "buttonBox" child to click below.
    EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
    chooser->selectFile(path);
    chooser->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open)->click();
    // Runs the event loop briefly, so that work queued by the pick can happen before the caller
    // looks at the requests.
    QTest::qWait(50);
  }
  // How many live entries of that handle the page's timeline shows.
  int Entries(quint32 handle) {
    auto* view = m_page->findChild<EnhancedLivingHistoryTimeline*>();
    int found = 0;
    // Polls the page's script for elements with the id "_" plus the handle and stops at the first
    // non-zero count. After 3 seconds without one the result is 0, which the caller's comparison
    // reports, so the wait's own result is dropped.
    static_cast<void>(QTest::qWaitFor([&] {
      found = view->page()->mainFrame()->evaluateJavaScript(QString("$('#_%1').length").arg(handle)).toInt();
      return found > 0;
    }, 3000));
    return found;
  }
  RecordedRequests m_requests;
  std::unique_ptr<SingleChatView> m_page;
};

// Both limits compare whole kilobytes and trip only when exceeded: with a maximum of 5, 5999 bytes
// count as 5 and go out, while 6000 count as 6 and are refused.
TEST_F(PageTransfersTest, AFileGoesOutWithinTheLimits) {
  const struct {
    const char* maximum;
    const char* warning;
    qint64 bytes;
    const char* box;  // the box's "title|text", empty when none
    QMessageBox::StandardButton answer;
    bool sent;
  } cases[] = {
      {"5", "0", 5999, "", QMessageBox::Ok, true},
      {"5", "0", 6000, "Error|File size (6 KB) exceeded file sharing maximum size of(5 KB). Please "
                      "choose a file within the limit.", QMessageBox::Ok, false},
      {"1", "0", 1999, "", QMessageBox::Ok, true},
      {"0", "0", 5000000, "", QMessageBox::Ok, true},
      // The maximum refuses before the warning would ask.
      {"5", "2", 6000, "Error|File size (6 KB) exceeded file sharing maximum size of(5 KB). Please "
                       "choose a file within the limit.", QMessageBox::Ok, false},
      {"0", "2", 3000, "|File size (3 KB) exceeded file sharing warning size of(2 KB). Do you "
                       "want to proceed?", QMessageBox::No, false},
      {"0", "2", 3000, "|File size (3 KB) exceeded file sharing warning size of(2 KB). Do you "
                       "want to proceed?", QMessageBox::Yes, true},
      {"0", "2", 2999, "", QMessageBox::Ok, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.maximum) + "/" + c.warning + " " + std::to_string(c.bytes));
    SetConfig(e_Qor_Configuration_FileTransferMaxSize, c.maximum);
    SetConfig(e_Qor_Configuration_FileTransferWarnSize, c.warning);
    const QString path = FileOf(c.bytes);
    // Only the list is reset for each row; handles keep counting, so m_requests.handle below names
    // this row's offer.
    m_requests.asked.clear();
    QString box;
    // Has to be set up before the pick, which is what brings the box up.
    if (*c.box != '\0') AnswerNextBox(c.answer, &box);
    Pick(path);
    if (*c.box != '\0') static_cast<void>(QTest::qWaitFor([&] { return !box.isEmpty(); }, 2000));
    EXPECT_EQ(box.toStdString(), c.box);
    const QString offered = QString("offer 0 <sip:ann@example.net> %1").arg(QFileInfo(path).fileName());
    EXPECT_EQ(m_requests.asked, c.sent ? QStringList{offered} : QStringList{});
    if (c.sent) {
      EXPECT_EQ(Entries(m_requests.handle), 1);
    }
  }

  // An offer that did not go out is told and gets no entry.
  SetConfig(e_Qor_Configuration_FileTransferMaxSize, "0");
  m_requests.refuse = true;
  QString box;
  AnswerNextBox(QMessageBox::Ok, &box);
  // 10 bytes round down to 0 KB, under the warning limit of 2 left by the last row, so the box
  // that comes is the refusal.
  Pick(FileOf(10));
  static_cast<void>(QTest::qWaitFor([&] { return !box.isEmpty(); }, 2000));
  EXPECT_EQ(box, "Error|f10.bin could not be offered.");
}

// The image button's chooser hands the picked picture to the page, which
// offers it: the road a person takes.
TEST_F(PageTransfersTest, AnImagePickedFromTheImageButtonGoesOut) {
  QImage picture(30, 30, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  const QString path = QString::fromStdString(m_home.File("SHOT.PNG"));
  ASSERT_TRUE(picture.save(path, "PNG"));
  m_page->findChild<QPushButton*>("imageShareButton")->click();
  // Looked up without waiting: the click has to create the dialog and return while it is still
  // open.
  auto* chooserDialog = m_page->findChild<ImageShareCaptureDialog*>();
  ASSERT_NE(chooserDialog, nullptr);
  Child<QPushButton>(chooserDialog, "fromDiskButton")->click();
  auto* chooser = chooserDialog->findChild<QFileDialog*>();
  ASSERT_NE(chooser, nullptr);
  chooser->selectFile(path);
  chooser->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open)->click();
  Child<QPushButton>(chooserDialog, "sendButton")->click();
  EXPECT_EQ(m_requests.asked, QStringList{"offer 1 <sip:ann@example.net> SHOT.PNG"});
  EXPECT_EQ(Entries(m_requests.handle), 1);
}

TEST_F(PageTransfersTest, AChosenImageGoesOutWithinTheImageLimits) {
  // 3999 bytes count as 3 KB and pass this limit; 4000 count as 4 and are refused.
  SetConfig(e_Qor_Configuration_ImageShareMaxSize, "3");
  m_page->slotImageChosen(QString::fromStdString(m_home.File("gone.png")));  // vanished: nothing
  m_page->slotImageChosen(FileOf(3999));
  QString box;
  AnswerNextBox(QMessageBox::Ok, &box);
  m_page->slotImageChosen(FileOf(4000));
  EXPECT_EQ(box, "Error|Image size (4 KB) exceeded image sharing maximum size of(3 KB). Please "
                 "choose an image within the limit.");
  // One list covers all three calls: neither the vanished file nor the one too large led to an
  // offer.
  EXPECT_EQ(m_requests.asked, QStringList{"offer 1 <sip:ann@example.net> f3999.bin"});
  // 51 is the first handle given out, as the vanished file before it used none.
  EXPECT_EQ(Entries(51), 1);
}

// With limits 4 and 2, 2999 bytes count as 2 KB and get no note, 3000 and 4999 count as 3 and 4
// and get the warning, and 5000 count as 5, over the maximum, which disables accepting.
TEST_F(PageTransfersTest, AnOfferShowsTheLimitsNoteAndItsAnswerGoesOut) {
  SetConfig(e_Qor_Configuration_FileTransferMaxSize, "4");
  SetConfig(e_Qor_Configuration_FileTransferWarnSize, "2");
  const struct {
    quint64 bytes;
    const char* note;
    bool acceptable;
  } offers[] = {
      {2999, "", true},
      {3000, "Note: File is larger than your file sharing limit of 2 KB.", true},
      {4999, "Note: File is larger than your file sharing limit of 2 KB.", true},
      {5000, "Note: File is larger than your file sharing maximum limit of 4 KB.", false},
  };
  quint32 handle = 10;
  for (const auto& o : offers) {
    SCOPED_TRACE(o.bytes);
    m_page->showFileTransferDialog(++handle, "..\\..\\evil", o.bytes, "application/octet-stream");
    // The question may or may not be the active modal window; if it is not, the page's last such
    // child is taken.
    auto* dialog = qobject_cast<IncomingFileTransferDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) dialog = m_page->findChildren<IncomingFileTransferDialog*>().last();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->filePath(), "../../evil");
    EXPECT_EQ(Child<QLabel>(dialog, "warningLabel")->text().toStdString(), o.note);
    auto* accept = Child<QPushButton>(dialog, "acceptButton");
    EXPECT_EQ(accept->isEnabled(), o.acceptable);
    EXPECT_EQ(Entries(handle), 1);
    // A click on a disabled button does nothing, so the offer over the maximum is answered with
    // reject.
    if (o.acceptable) accept->click(); else Child<QPushButton>(dialog, "rejectButton")->click();
  }
  EXPECT_EQ(m_requests.asked, QStringList({"accept 0 11", "accept 0 12", "accept 0 13", "reject 0 14"}));
}

TEST_F(PageTransfersTest, AnOfferThatEndsClosesItsQuestionUnanswered) {
  const auto open = [&](quint32 handle) {
    m_page->showFileTransferDialog(handle, "notes.txt", 100, "text/plain");
    // The QPointer turns null once the dialog is deleted, which is how this test sees it close.
    return QPointer<IncomingFileTransferDialog>(m_page->findChildren<IncomingFileTransferDialog*>().last());
  };
  // Withdrawn while it is open; another transfer's end leaves it.
  QPointer<IncomingFileTransferDialog> dialog = open(20);
  // None of these three may close question 20: another handle, the same handle of the other kind,
  // and mere progress.
  m_page->transferChanged(TransferRequests::File, 21, "cancelled", 0);
  m_page->transferChanged(TransferRequests::Image, 20, "cancelled", 0);
  m_page->transferChanged(TransferRequests::File, 20, "progress", 5);
  // Gives a wrongly scheduled close time to take effect before the dialog is checked.
  QTest::qWait(100);
  ASSERT_FALSE(dialog.isNull());
  EXPECT_TRUE(Child<QPushButton>(dialog, "acceptButton")->isVisible());
  m_page->transferChanged(TransferRequests::File, 20, "cancelled", 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 3000));

  // Over before its question opened.
  m_requests.ended.insert(22);
  dialog = open(22);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 3000));
  // Neither the withdrawn offer nor the one already over sent an accept or reject.
  EXPECT_EQ(m_requests.asked, QStringList{});

  // Cancel on a live entry goes out for that transfer.
  dialog = open(23);
  // The entry must be in the timeline before the script below can find its button.
  ASSERT_EQ(Entries(23), 1);
  auto* view = m_page->findChild<EnhancedLivingHistoryTimeline*>();
  view->page()->mainFrame()->evaluateJavaScript("$('#_23 button').click()");
  // The question for 23 is still unanswered, so the cancel stands alone in the list.
  EXPECT_EQ(m_requests.asked, QStringList{"cancel 0 23"});
}

}  // namespace
