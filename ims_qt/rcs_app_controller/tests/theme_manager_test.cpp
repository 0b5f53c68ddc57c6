// The theme manager with its settings file in a folder of the test's own.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSettings>
#include <QSignalSpy>
#include <fstream>

#include "desktoppaths.h"
#include "qt_app.h"
#include "temp_dir.h"
#include "thememanager.h"

namespace {

// A ThemeManager takes its choice from the settings file when it is created, so each test must
// have the file in place before its first instance() call. Deleting the instance makes the next
// instance() build a new one.
class ThemeManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    DesktopPaths::setFolders(QString::fromStdString(m_dir.Path()), QString(), QString());
  }
  // Runs before m_dir is destroyed, so the manager goes while its folder still exists. After a
  // test that deleted its own manager, instance() builds one more just to be deleted here.
  void TearDown() override { delete ThemeManager::instance(); }

  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // manager reads it. QSettings maps keys under [General] to plain names, hence value("Theme")
  // below.
  void StoreTheme(const char* text) {
    std::ofstream(m_dir.File("settings.ini")) << "[General]\nTheme=" << text << "\n";
  }
  // Builds a new QSettings on each call, so a slot can ask what is stored at the moment a signal
  // arrives. A missing key gives an empty string.
  QString StoredTheme() const {
    return QSettings(DesktopPaths::settingsFile(), QSettings::IniFormat).value("Theme").toString();
  }

  TempDir m_dir;
};

TEST_F(ThemeManagerTest, StoredChoiceSelectsTheThemeAndAnythingElseTheFirst) {
  const struct {
    const char* stored;  // nullptr: no settings file
    int theme;
    const char* name;
  } cases[] = {{nullptr, 0, "hestra"}, {"1", 1, "classic"}, {"0", 0, "hestra"},
               {"5", 0, "hestra"},    {"abc", 0, "hestra"}, {"-1", 0, "hestra"}};
  for (const auto& c : cases) {
    // Clears the previous round's file; otherwise a case with nullptr would read a leftover
    // choice.
    std::remove(m_dir.File("settings.ini").c_str());
    if (c.stored != nullptr) StoreTheme(c.stored);
    ThemeManager* manager = ThemeManager::instance();
    EXPECT_EQ(manager->currentTheme(), c.theme) << (c.stored ? c.stored : "none");
    EXPECT_EQ(manager->resource(ThemeName).toString(), c.name);
    delete manager;
  }
}

TEST_F(ThemeManagerTest, EveryResourceOfBothThemesLoads) {
  ThemeManager* manager = ThemeManager::instance();
  for (int theme : {0, 1}) {
    // Theme 0 is already current in the first round, so only the second call switches.
    manager->setTheme(theme);
    for (int id = BackgroundImage; id <= FileTransferPressedImage; ++id) {
      if (id == AppConnectingMovie || id == ThemeColor) continue;
      // The cast gives a null pixmap for a value of another type too, so a wrong type fails here
      // like a picture that did not load.
      EXPECT_FALSE(qvariant_cast<QPixmap>(manager->resource(id)).isNull())
          << "theme " << theme << " id " << id;
    }
    EXPECT_TRUE(QFile::exists(manager->resource(AppConnectingMovie).toString()));
  }
  // The loop left theme 1 selected, and this is its colour; theme 0 has 250, 190, 66.
  EXPECT_EQ(qvariant_cast<QColor>(manager->resource(ThemeColor)), QColor(200, 200, 200));
  EXPECT_FALSE(manager->resource(27).isValid());
  EXPECT_FALSE(manager->resource(-1).isValid());
}

// Every picture is a drawing of the program's icon theme, found by its
// name as forms and windows ask for it, and sharp at any size: no picture
// is a raster of fixed size that the toolkit would blow up.
TEST_F(ThemeManagerTest, PicturesAreScalableDrawingsOfTheProgramsIconTheme) {
  ThemeManager* manager = ThemeManager::instance();
  EXPECT_EQ(QIcon::themeName(), "ostrel");
  for (int id = AppOnlineImage; id <= FileTransferPressedImage; ++id) {
    if (id == AppConnectingMovie || id == ThemeColor) continue;
    const QString name = ThemeManager::iconName(id);
    ASSERT_FALSE(name.isEmpty()) << id;
    EXPECT_TRUE(QFile::exists(":/icons/ostrel/scalable/" + name + ".svg")) << name.toStdString();
    const QIcon icon = ThemeManager::icon(id);
    EXPECT_EQ(icon.name(), name);
    // QIcon does not enlarge a raster, so a smaller fixed picture would come back below 128
    // pixels.
    EXPECT_EQ(icon.pixmap(128).size(), QSize(128, 128)) << name.toStdString();
    const QPixmap picture = qvariant_cast<QPixmap>(manager->resource(id));
    // Ids from ChatPressedImage on are drawn in Selected mode, those before it in Normal.
    EXPECT_EQ(picture.toImage(), icon.pixmap(picture.size(), id >= ChatPressedImage ? QIcon::Selected
                                                                                      : QIcon::Normal)
                                     .toImage())
        << name.toStdString();
  }
  EXPECT_TRUE(ThemeManager::icon(BackgroundImage).isNull());
  EXPECT_EQ(ThemeManager::iconName(ThemeName), "");
}

// Each drawing of the set renders: a file QtSvg cannot read would leave a
// blank where a window asks for it.
TEST_F(ThemeManagerTest, EveryDrawingOfTheSetRenders) {
  const QStringList drawings = QDir(":/icons/ostrel/scalable").entryList();
  // An empty folder would let the loop below pass without checking anything.
  EXPECT_GT(drawings.size(), 40);
  for (const QString& file : drawings) {
    const QImage image = QIcon(":/icons/ostrel/scalable/" + file).pixmap(48).toImage();
    ASSERT_FALSE(image.isNull()) << file.toStdString();
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) drawn += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    // 48 * 48 / 20 is 115 in whole numbers, so at least 116 of the 2304 pixels must not be fully
    // transparent.
    EXPECT_GT(drawn, 48 * 48 / 20) << file.toStdString();
  }
}

TEST_F(ThemeManagerTest, SwitchLoadsWritesAndAnnouncesInThatOrder) {
  ThemeManager* manager = ThemeManager::instance();
  EXPECT_EQ(qvariant_cast<QColor>(manager->resource(ThemeColor)), QColor(250, 190, 66));
  QStringList heard;
  // The slot runs inside setTheme, so "plain:classic:1" shows that the theme was loaded and stored
  // before the signal.
  QObject::connect(manager, qOverload<>(&ThemeManager::themeChanged), [&] {
    heard << "plain:" + manager->resource(ThemeName).toString() + ":" + StoredTheme();
  });
  QObject::connect(manager, qOverload<QString>(&ThemeManager::themeChanged),
                   [&](const QString& suffix) { heard << "named:" + suffix; });
  // The current theme and numbers out of range are refused without a signal or a write.
  EXPECT_FALSE(manager->setTheme(0));
  EXPECT_FALSE(manager->setTheme(2));
  EXPECT_FALSE(manager->setTheme(-1));
  EXPECT_TRUE(heard.isEmpty());
  EXPECT_FALSE(QFile::exists(DesktopPaths::settingsFile()));
  ASSERT_TRUE(manager->setTheme(1));
  EXPECT_EQ(heard, QStringList({"plain:classic:1", "named:classic"}));
  EXPECT_EQ(StoredTheme(), "1");
}

}  // namespace
