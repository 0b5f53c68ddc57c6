// Received files land in "Ostrel" under the user's download folder, made
// for the user alone, and the core's store settings point there unless
// the user chose a folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "downloadfolder.h"
#include "qor_file.h"
#include "qt_app.h"
#include "rcsctrlregister.h"
#include "own_home.h"
#include "temp_dir.h"

namespace {

class DownloadFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApplication(); }
  // Keeps only the permission bits. A path that cannot be read gives 0, so a missing folder fails
  // the mode checks.
  static mode_t Mode(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
  }
  // As a member it is built before SetUp runs, so HOME already points to the test's folder when
  // the application is requested.
  OwnHome m_home;
};

TEST_F(DownloadFolderTest, TheFolderIsMadeForTheUserAloneWhereTheSystemSays) {
  EXPECT_EQ(DownloadFolder::path().toStdString(), m_home.File("Downloads/Ostrel"));
  EXPECT_EQ(Mode(m_home.File("Downloads/Ostrel")), 0700u);
  // The user's own download folder, as the XDG user directories name it.
  std::ofstream(m_home.File(".config/user-dirs.dirs")) << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  // The second call must follow the changed setting, so the first answer may not be cached. $HOME
  // here is the test's own home.
  EXPECT_EQ(DownloadFolder::path().toStdString(), m_home.File("Fetched/Ostrel"));
  EXPECT_EQ(Mode(m_home.File("Fetched/Ostrel")), 0700u);
}

TEST_F(DownloadFolderTest, AFolderTheUserMadeKeepsItsPermissions) {
  ASSERT_EQ(mkdir(m_home.File("Downloads").c_str(), 0755), 0);
  // 0750 differs from the 0700 given to a folder that path() makes, so a reset of the permissions
  // would show.
  ASSERT_EQ(mkdir(m_home.File("Downloads/Ostrel").c_str(), 0750), 0);
  EXPECT_EQ(DownloadFolder::path().toStdString(), m_home.File("Downloads/Ostrel"));
  EXPECT_EQ(Mode(m_home.File("Downloads/Ostrel")), 0750u);
}

TEST_F(DownloadFolderTest, OnlyStoreSettingsAtTheirDefaultMoveToTheFolder) {
  TempDir config;
  // Only the file transfer path is set, so it must stay, while the image share path is still at
  // its default and must move.
  std::ofstream(config.File("IMS_Config_Factory.ini"))
      << "R|1|e_Qor_Configuration_FileTransferStorePath|W|/srv/mine|\n";
  ASSERT_EQ(Qor_FileSetFolders(config.Path().c_str(), nullptr, nullptr), e_Qor_Status_Success);
  EXPECT_TRUE(DownloadFolder::useForReceivedFiles());
  QString files, images;
  RCSCtrlRegister* settings = RCSCtrlRegister::instance();
  ASSERT_EQ(settings->ConfigurationGetParam(e_Qor_Configuration_FileTransferStorePath, files), 10);
  ASSERT_EQ(settings->ConfigurationGetParam(e_Qor_Configuration_ImageShareStorePath, images), 10);
  EXPECT_EQ(files.toStdString(), "/srv/mine");
  EXPECT_EQ(images.toStdString(), m_home.File("Downloads/Ostrel"));
  // The settings object and the configuration folders outlive a test, so both are reset before the
  // temporary folder goes away.
  delete settings;
  Qor_FileSetFolders(nullptr, nullptr, nullptr);
}

}  // namespace
