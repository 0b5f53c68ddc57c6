// The offer questions and the image chooser in process: the peer's file
// name and the sender's name stay text, sizes are counted in kilobytes of
// 1000 bytes, each answer is given once (under both names for a file), a
// close is a Reject, Escape keeps the question, and a withdrawn offer
// closes it unanswered, also when it was withdrawn before it opened. The
// chooser takes upper-case extensions and hands the chosen image on.
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QPointer>

#include "imagesharecapturedialog.h"
#include "incomingfiletransferdialog.h"
#include "windows_fixture.h"
// Last: it brings X11's macros.
#include "program_run.h"

namespace {

class OfferTest : public WindowsTest {
 protected:
  // A file offer from Carol, its answers counted under both names.
  IncomingFileTransferDialog* Offer(quint32 handle, const QString& path, quint64 size) {
    RCSCtrlContactInfo carol;
    carol.userId = "sip:carol@example.net";
    carol.userName = "<b>Carol</b>";
    auto* dialog = new IncomingFileTransferDialog(handle, path, size, carol, nullptr);
    m_dialog = dialog;
    m_spies.clear();
    m_spies.emplace_back(new QSignalSpy(dialog, &IncomingImageShareDialog::imageShareRequestAccepted));
    m_spies.emplace_back(new QSignalSpy(dialog, &IncomingImageShareDialog::imageShareRequestRejected));
    m_spies.emplace_back(new QSignalSpy(dialog, &IncomingFileTransferDialog::fileTransferRequestAccepted));
    m_spies.emplace_back(new QSignalSpy(dialog, &IncomingFileTransferDialog::fileTransferRequestRejected));
    return dialog;
  }
  // Answers as {image accepted, image rejected, file accepted, file rejected}.
  std::vector<int> Answers() const {
    std::vector<int> counts;
    for (const auto& spy : m_spies) counts.push_back(spy->size());
    return counts;
  }
  bool Gone(int ms = 2000) {
    return QTest::qWaitFor([&] { return m_dialog.isNull(); }, ms);
  }
  QLabel* Label(const char* name) { return Child<QLabel>(m_dialog, name); }
  QPushButton* Button(const char* name) { return Child<QPushButton>(m_dialog, name); }

  QPointer<IncomingFileTransferDialog> m_dialog;
  std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

TEST_F(OfferTest, NamesStayTextAndSizesCountInThousands) {
  const struct {
    const char* path;
    quint64 size;
    const char* details;
  } offers[] = {
      {"photos\\holiday\\pic.jpg", 1536, "Name: pic.jpg\nSize: 1.54 KB "},
      {"plain.txt", 999, "Name: plain.txt\nSize: 999 Bytes "},
      {"a/b.bin", 1000, "Name: b.bin\nSize: 1 KB "},
      {"a/b.bin", 1999, "Name: b.bin\nSize: 2 KB "},
      {"a/b.bin", 999994, "Name: b.bin\nSize: 999.99 KB "},
      {"a/b.bin", 1000000, "Name: b.bin\nSize: 1 MB "},
      {"a/b.bin", 2500000000ULL, "Name: b.bin\nSize: 2.5 GB "},
      {"a/b.bin", 18446744073709551615ULL, "Name: b.bin\nSize: 18446744073.71 GB "},
      {"\"><img src=x onerror=alert(1)>.png", 0,
       "Name: \"><img src=x onerror=alert(1)>.png\nSize: 0 Bytes "},
      {"../../evil", 12, "Name: evil\nSize: 12 Bytes "},
  };
  for (const auto& o : offers) {
    IncomingFileTransferDialog* dialog = Offer(1, o.path, o.size);
    dialog->show();
    EXPECT_EQ(Label("imageNameLabel")->text().toStdString(), o.details) << o.path;
    EXPECT_EQ(dialog->filePath(), QString(o.path).replace('\\', '/'));
    EXPECT_EQ(dialog->fileSize(), o.size);
    delete dialog;
  }

  // What the peer chose is shown as it came, never read as markup: the
  // label draws the characters, not a picture or bold type.
  IncomingFileTransferDialog* dialog = Offer(2, "\"><img src=x onerror=alert(1)>.png", 5);
  dialog->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
  for (const char* name : {"imageNameLabel", "contactNameLabel", "warningLabel"}) {
    EXPECT_EQ(Label(name)->textFormat(), Qt::PlainText) << name;
  }
  EXPECT_EQ(Label("contactNameLabel")->text(), "<b>Carol</b> (sip:carol@example.net) wants to share a file with you.\n\n");
  EXPECT_EQ(dialog->windowTitle(), "sip:carol@example.net");
  EXPECT_EQ(CompareScreen(*s_session, "file_offer"), "");
}

TEST_F(OfferTest, EachAnswerIsGivenOnceUnderBothNames) {
  Offer(3, "f.bin", 10)->show();
  Button("acceptButton")->click();
  Button("acceptButton")->click();
  EXPECT_TRUE(Gone());
  EXPECT_EQ(Answers(), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(m_spies[2]->at(0).at(0).toUInt(), 3u);

  Offer(4, "f.bin", 10)->show();
  Button("rejectButton")->click();
  EXPECT_TRUE(Gone());
  EXPECT_EQ(Answers(), (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(m_spies[3]->at(0).at(0).toUInt(), 4u);

  // Accept switched off (the file is above the maximum): only Reject ends it.
  IncomingFileTransferDialog* dialog = Offer(5, "big.bin", 10);
  dialog->setInfoText("Note: File is larger than your file sharing maximum limit of 1 KB.");
  dialog->setAcceptEnabled(false);
  dialog->show();
  dialog->slotAcceptButton();
  QTest::qWait(100);
  EXPECT_FALSE(m_dialog.isNull());
  EXPECT_EQ(Label("warningLabel")->text(),
            "Note: File is larger than your file sharing maximum limit of 1 KB.");
  EXPECT_EQ(Answers(), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(OfferTest, EscapeKeepsItAndClosingIsAReject) {
  IncomingFileTransferDialog* dialog = Offer(6, "f.bin", 10);
  dialog->show();
  QTest::keyClick(dialog, Qt::Key_Escape);
  QTest::qWait(100);
  ASSERT_FALSE(m_dialog.isNull());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(Answers(), (std::vector<int>{0, 0, 0, 0}));
  dialog->close();
  EXPECT_TRUE(Gone());
  EXPECT_EQ(Answers(), (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(m_spies[3]->at(0).at(0).toUInt(), 6u);
}

TEST_F(OfferTest, AWithdrawnOfferClosesItUnanswered) {
  // Another offer's end changes nothing; its own shows the notice, takes
  // the buttons away and closes the question about a second later.
  IncomingFileTransferDialog* dialog = Offer(7, "f.bin", 10);
  dialog->show();
  emit dialog->transferRequestCancelled(8);
  QTest::qWait(100);
  EXPECT_TRUE(Button("acceptButton")->isVisible());
  emit dialog->transferRequestCancelled(7);
  EXPECT_EQ(Label("imageNameLabel")->text(), "<b>Carol</b> (sip:carol@example.net) Has Cancelled the Request.");
  EXPECT_FALSE(Button("acceptButton")->isVisible() || Button("rejectButton")->isVisible());
  dialog->close();  // the user closing the notice is no Reject
  EXPECT_TRUE(Gone());
  EXPECT_EQ(Answers(), (std::vector<int>{0, 0, 0, 0}));

  // Over before the question opened: shown, it goes by itself.
  dialog = Offer(9, "f.bin", 10);
  dialog->slotTransferRequestCancelled(9);
  dialog->show();
  EXPECT_TRUE(Gone(3000));
  EXPECT_EQ(Answers(), (std::vector<int>{0, 0, 0, 0}));
}

class ChooserTest : public WindowsTest {
 protected:
  // A picture file of that name in the test's folder.
  QString Picture(const QString& name) {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QString path = QString::fromStdString(m_home.File("pictures")) + "/" + name;
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }
  QFileDialog* OpenChooser(ImageShareCaptureDialog* dialog) {
    Child<QPushButton>(dialog, "fromDiskButton")->click();
    QFileDialog* chooser = dialog->findChild<QFileDialog*>();
    EXPECT_NE(chooser, nullptr);
    return chooser;
  }
  // The names the chooser lists in its folder once it has read it.
  static QStringList Listed(QFileDialog* chooser, int atLeast) {
    auto* view = chooser->findChild<QListView*>("listView");
    const auto read = [view] {
      QStringList names;
      const QModelIndex root = view->rootIndex();
      for (int row = 0; row < view->model()->rowCount(root); ++row) {
        names << view->model()->index(row, 0, root).data().toString();
      }
      names.sort();
      return names;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return read().size() >= atLeast; }, 5000));
    QTest::qWait(300);  // a name the filter let through late would show now
    return read();
  }
};

TEST_F(ChooserTest, UpperCaseExtensionsAreListedAndTheChoiceIsHandedOn) {
  const QString upper = Picture("HOLIDAY.JPG");
  Picture("small.png");
  Picture("Shot.Jpeg");
  Picture("notes.txt");
  QWidget page;
  page.show();
  QPointer<ImageShareCaptureDialog> dialog = new ImageShareCaptureDialog(&page);
  QSignalSpy chosen(dialog.data(), &ImageShareCaptureDialog::imageChosen);
  dialog->show();
  EXPECT_FALSE(Child<QPushButton>(dialog, "sendButton")->isEnabled());

  QFileDialog* chooser = OpenChooser(dialog);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->windowTitle(), "Select an Image");
  EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
  chooser->setDirectory(QFileInfo(upper).path());
  EXPECT_EQ(Listed(chooser, 3), (QStringList{"HOLIDAY.JPG", "Shot.Jpeg", "small.png"}));

  // Cancelling changes nothing; a choice is previewed and Send hands it on.
  chooser->reject();
  EXPECT_FALSE(Child<QPushButton>(dialog, "sendButton")->isEnabled());
  chooser = OpenChooser(dialog);
  ASSERT_NE(chooser, nullptr);
  chooser->selectFile(upper);
  chooser->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open)->click();
  QLabel* preview = Child<QLabel>(dialog, "imageLabel");
  EXPECT_EQ(preview->pixmap(Qt::ReturnByValue).size(), preview->size());  // stretched to the label
  EXPECT_TRUE(chosen.isEmpty());
  Child<QPushButton>(dialog, "sendButton")->click();
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0][0].toString(), upper);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 2000));
}

TEST_F(ChooserTest, ClosingWithoutAChoiceHandsNothingOn) {
  QPointer<ImageShareCaptureDialog> dialog = new ImageShareCaptureDialog(nullptr);
  QSignalSpy chosen(dialog.data(), &ImageShareCaptureDialog::imageChosen);
  dialog->show();
  Child<QPushButton>(dialog, "sendButton")->click();
  dialog->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 2000));
  EXPECT_TRUE(chosen.isEmpty());
}

}  // namespace
