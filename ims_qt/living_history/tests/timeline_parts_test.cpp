// The timeline's parts on their own: entry values, the page's text
// helpers and what "utils" agrees to open, and the plug-in factory.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMovie>
#include <QPushButton>

#include "timeline_fixture.h"
#include "livinghistorytimeline.h"
#include "livinghistorywidget.h"
#include "livinghistorywidgetsfactory.h"
#include "temp_dir.h"
#include "textbrowser.h"
#include "webkitutils.h"

namespace {

// This test does not call GuiApplication(), unlike the factory and scroll-area tests below, so
// when it runs alone the item and its two widgets have to work without an application.
TEST(LivingHistoryItemTest, ItemsAreValuesAndPathsComeBackWithForwardSlashes) {
  LivingHistoryItem empty;
  EXPECT_EQ(empty.serviceType(), 0);
  EXPECT_EQ(empty.serviceHandle(), 0u);
  EXPECT_EQ(empty.historyId(), 0);
  EXPECT_TRUE(empty.text().isEmpty());
  EXPECT_FALSE(empty.dateTime().isValid());

  LivingHistoryItem item;
  item.setServiceType(1);
  item.setHistoryId(42);
  RCSCtrlContactInfo contact;
  contact.userName = "Bob";
  item.setContact(contact);
  FileTransferLivingHistoryWidget file(item, nullptr);
  // item() is changed through a copy here. If the copy shared its text with the widget, "changed"
  // would show up in the next check.
  LivingHistoryItem copy = file.item();
  copy.setText("changed");
  EXPECT_TRUE(file.item().text().isEmpty());
  EXPECT_EQ(file.item().contact().userName, "Bob");
  EXPECT_EQ(file.item().historyId(), 42);

  // After C++ escaping the path holds single backslashes. It is read back twice because the
  // conversion must give the same result on each read and not alter what a second call sees.
  file.setFilePath("C:\\Users\\bob\\a.txt");
  EXPECT_EQ(file.filePath(), "C:/Users/bob/a.txt");
  EXPECT_EQ(file.filePath(), "C:/Users/bob/a.txt");

  // The scroll-area form escapes the item's text.
  LivingHistoryItem line;
  // The "%2" checks that the text is not taken for a QString::arg placeholder when the entry's
  // HTML is put together; it has to come out unchanged beside the escaped tags and ampersand.
  line.setText("<b>hi</b> & %2");
  ChatLivingHistoryWidget chat(line, nullptr);
  chat.updateHtml();
  EXPECT_TRUE(chat.html().contains("<p>&lt;b&gt;hi&lt;/b&gt; &amp; %2</p>")) << chat.html().toStdString();
}

// Each row pairs an unrelated duration and size. Durations are cut, not rounded (999 ms gives "0
// s"), drop the seconds from one hour on, and never turn into days: 90000000 ms is 25 h. Sizes
// keep three significant digits, so 1536 / 1000 = 1.536 reads "1.54 KB". The unit is chosen before
// rounding, which is why 999999 reads "1000 KB" and not "1 MB".
TEST(WebKitUtilsTest, DurationsAndSizesReadAsText) {
  WebKitUtils utils;
  const struct {
    quint64 milliseconds;
    const char* time;
    qlonglong bytes;
    const char* size;
  } cases[] = {
      // Sizes in units of 1000, as the offer dialogs show them.
      {999, "0 s", 999, "999 Bytes"},
      {59000, "59 s", 1000, "1 KB"},
      {60000, "1 min 0 s", 1536, "1.54 KB"},
      {3600000, "1 h 0 min", 999999, "1000 KB"},
      {7200000, "2 h 0 min", 1000000, "1 MB"},
      {65000, "1 min 5 s", 1073741824, "1.07 GB"},
      {0, "0 s", -5, "-5 Bytes"},
      {90000000, "25 h 0 min", 1500000000, "1.5 GB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils.formatTime(c.milliseconds), c.time) << c.milliseconds;
    EXPECT_EQ(utils.formatFileSize(c.bytes), c.size) << c.bytes;
  }
}

TEST(WebKitUtilsTest, OnlyARecordedPlainFileInsideTheDownloadFolderOpens) {
  GuiApplication();
  TempDir dir;
  const QString downloads = QString::fromStdString(dir.File("Downloads"));
  QDir().mkpath(downloads);
  // One byte is enough, as the decision rests on the path, the file kind, the permissions and the
  // suffix, not on the content. The execute bit is added to the permissions the new file already
  // has.
  const auto make = [](const QString& path, bool executable) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
    file.close();
    if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
  };
  make(downloads + "/report.pdf", false);
  make(downloads + "/run.sh", true);
  make(downloads + "/evil.desktop", false);
  make(QString::fromStdString(dir.File("outside.txt")), false);
  // The link's own path lies in the folder while its target does not, so a check of the path as
  // written would let it through.
  QFile::link(QString::fromStdString(dir.File("outside.txt")), downloads + "/link.txt");

  QStringList opened;
  // The opener is replaced so that nothing starts on the desktop; it notes the local path and
  // reports success.
  WebKitUtils utils(downloads, [&](const QUrl& url) {
    opened << url.toLocalFile();
    return true;
  });
  // Row 2 fails on the execute bit and row 3 on its suffix. Rows 4 to 6 resolve to the same file
  // outside the folder, by plain path, by ".." and by link. Row 7 has no canonical path because
  // the file is missing, and row 8 is the folder itself, which does not start with its own path
  // plus a slash.
  const struct {
    qint64 id;
    QString path;
    bool opens;
  } cases[] = {
      {1, downloads + "/report.pdf", true},
      {2, downloads + "/run.sh", false},
      {3, downloads + "/evil.desktop", false},
      {4, QString::fromStdString(dir.File("outside.txt")), false},
      {5, downloads + "/../outside.txt", false},
      {6, downloads + "/link.txt", false},
      {7, downloads + "/missing.pdf", false},
      {8, downloads, false},
  };
  // A live entry's file, named by kind and handle, is held to the same.
  for (const auto& c : cases) {
    // The same number serves as history id and as live handle, so each row goes through both
    // lookups. An accepted path is therefore opened twice, a refused one not at all.
    utils.recordFile(c.id, c.path);
    utils.recordLiveFile("file_transfer", c.id, c.path);
    opened.clear();
    utils.openFile(c.id);
    utils.openLiveFile("file_transfer", c.id);
    EXPECT_EQ(opened.size(), c.opens ? 2 : 0) << c.path.toStdString();
  }
  opened.clear();
  utils.openFile(99);  // never shown
  utils.openLiveFile("file_transfer", 99);
  utils.openLiveFile("image_share", 1);  // the other kind's handle 1
  EXPECT_TRUE(opened.isEmpty());
  utils.forgetFiles();
  utils.openFile(1);
  EXPECT_TRUE(opened.isEmpty());
  // Live entries outlive a new period's stored rows.
  utils.openLiveFile("file_transfer", 1);
  // The expected path is canonical because open() hands on the resolved path; a temporary folder
  // reached through a link would otherwise make this comparison fail.
  EXPECT_EQ(opened, QStringList({QFileInfo(downloads + "/report.pdf").canonicalFilePath()}));
}

TEST(LivingHistoryWidgetsFactoryTest, MakesItsTwoWidgetsWithSizesKeptInBounds) {
  GuiApplication();
  LivingHistoryWidgetsFactory factory;
  ASSERT_EQ(factory.plugins().size(), 2);
  EXPECT_EQ(factory.plugins()[1].mimeTypes[0].name, "application/x-qt-progressBar");
  // Sizes are clamped to 0..4096: "99999999" becomes 4096 and "-5" becomes 0, as does a width that
  // is missing or not a number. Of two "classid" entries the later one wins. The last row has more
  // names than values, which must not read past the end of the shorter list.
  const struct {
    QStringList names, values;
    const char* kind;
    QSize size;
  } cases[] = {
      {{"classid", "name", "width"}, {"QPushButton", "Go", "80"}, "QPushButton", {80, 0}},
      {{"classid", "width", "height"}, {"QPushButton", "99999999", "-5"}, "QPushButton", {4096, 0}},
      {{"classid", "width", "classid"}, {"QProgressBar", "x", "QPushButton"}, "QPushButton", {0, 0}},
      {{"classid"}, {"QProgressBar"}, "QProgressBar", {}},
      {{"classid"}, {"QLineEdit"}, nullptr, {}},
      {{"classid", "name"}, {"QPushButton"}, "QPushButton", {0, 0}},
  };
  for (const auto& c : cases) {
    // The caller owns what create() returns, and a class the factory does not make comes back as
    // null.
    std::unique_ptr<QObject> made(factory.create("", QUrl(), c.names, c.values));
    if (c.kind == nullptr) {
      EXPECT_EQ(made, nullptr);
      continue;
    }
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->metaObject()->className(), c.kind);
    // Size is compared for buttons only, so the size in the progress bar's row is not checked.
    if (auto* button = qobject_cast<QPushButton*>(made.get())) {
      EXPECT_EQ(button->size(), c.size) << c.values.join(",").toStdString();
    }
  }
}

// Entries are keyed by history id, so adding a second widget with id 5 leaves one entry. Both
// widgets are on the stack, so the timeline must not delete the one it replaces.
TEST(ScrollAreaTimelineTest, ALaterEntryWithTheSameIdReplacesTheFormerAndWheelTurnsPassOn) {
  GuiApplication();
  LivingHistoryTimeline timeline;
  LivingHistoryItem item;
  item.setHistoryId(5);
  item.setText("first");
  ChatLivingHistoryWidget first(item, nullptr);
  item.setText("second");
  ChatLivingHistoryWidget second(item, nullptr);
  timeline.addHistoryWidget(&first);
  timeline.addHistoryWidget(&second);
  EXPECT_EQ(timeline.entryCount(), 1);
  EXPECT_EQ(timeline.entry(5), &second);
  EXPECT_TRUE(second.html().contains("second"));

  TextBrowser browser;
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Accepted beforehand, so that the false below can only come from the browser ignoring the
  // event. It is sent to the viewport, where a scroll area gets its wheel events.
  wheel.accept();
  QApplication::sendEvent(browser.viewport(), &wheel);
  EXPECT_FALSE(wheel.isAccepted());

  // Its pictures move only while it is shown.
  browser.addAnimation(QUrl("anim://connecting"), OSTREL_CONNECTING_MOVIE);
  // The movie can be found this way because addAnimation() makes it a child of the browser. It is
  // already paused, as the browser has not been shown yet.
  auto* movie = browser.findChild<QMovie*>();
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->state(), QMovie::Paused);
  browser.show();
  EXPECT_EQ(movie->state(), QMovie::Running);
  browser.hide();
  EXPECT_EQ(movie->state(), QMovie::Paused);
}

}  // namespace
