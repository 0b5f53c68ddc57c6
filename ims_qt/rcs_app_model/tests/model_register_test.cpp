// The register model against the core's real configuration provider and
// store, in a folder of the test's own.
#include <gtest/gtest.h>

#include <QString>
#include <fstream>

#include "qor_file.h"
#include "rcsmodelregister.h"
#include "temp_dir.h"

namespace {

class ModelRegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(m_folder.File("IMS_Config_Factory.ini"))
        << "R|1|e_Qor_Configuration_ImServiceEnabled|W|YES;|\n";
    Qor_FileSetFolders(m_folder.Path().c_str(), nullptr, nullptr);
  }
  void TearDown() override { Qor_FileSetFolders(nullptr, nullptr, nullptr); }

  std::string LiveFile() const {
    std::ifstream in(m_folder.File("IMS_Config.ini"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir m_folder;
};

// The display name takes printable ASCII only: the core refuses anything
// else (29) rather than store it mangled.
TEST_F(ModelRegisterTest, ValuesAreSavedInTheNamedFolderAndReadBackByANewModel) {
  const QString name = "GSM; AMR ;";
  {
    rcs_app_model::RCSModelRegister model;
    ASSERT_EQ(model.ConfigurationSetParam(e_Qor_Configuration_AudioCodecs, name), 10);
    QString back;
    ASSERT_EQ(model.ConfigurationGetParam(e_Qor_Configuration_AudioCodecs, back), 10);
    EXPECT_EQ(back, name);
    EXPECT_EQ(model.ConfigurationSetParam(e_Qor_Configuration_DisplayName,
                                          QString::fromUtf8("Zoë 李")), 29);
    ASSERT_EQ(model.ConfigurationGetParam(e_Qor_Configuration_ImServiceEnabled, back), 10);
    EXPECT_EQ(back, "YES");
  }
  EXPECT_NE(LiveFile().find("GSM; AMR ;"), std::string::npos);
  rcs_app_model::RCSModelRegister reopened;
  QString back;
  ASSERT_EQ(reopened.ConfigurationGetParam(e_Qor_Configuration_AudioCodecs, back), 10);
  EXPECT_EQ(back, name);
}

TEST_F(ModelRegisterTest, RefusedValuesAndUnknownIdsAreReportedAndChangeNothing) {
  rcs_app_model::RCSModelRegister model;
  ASSERT_EQ(model.ConfigurationSetParam(e_Qor_Configuration_OutboundProxyPort, "5060"), 10);
  EXPECT_EQ(model.ConfigurationSetParam(e_Qor_Configuration_OutboundProxyPort, "port"), 29);
  QString value = "untouched";
  ASSERT_EQ(model.ConfigurationGetParam(e_Qor_Configuration_OutboundProxyPort, value), 10);
  EXPECT_EQ(value, "5060");
  value = "untouched";
  EXPECT_EQ(model.ConfigurationGetParam(static_cast<T_Qor_eConfigurationParams>(9999), value), 19);
  EXPECT_EQ(value, "untouched");
}

TEST_F(ModelRegisterTest, WithoutAUsableStoreReadsFailAndLeaveTheOutput) {
  TempDir empty;  // no factory file, no live file: nothing the store can load
  ASSERT_EQ(Qor_FileSetFolders(empty.Path().c_str(), nullptr, nullptr), e_Qor_Status_Success);
  rcs_app_model::RCSModelRegister model;
  QString value = "untouched";
  EXPECT_EQ(model.ConfigurationGetParam(e_Qor_Configuration_DisplayName, value), 19);
  EXPECT_EQ(value, "untouched");
  EXPECT_NE(model.ConfigurationSetParam(e_Qor_Configuration_DisplayName, "x"), 10);
}

TEST_F(ModelRegisterTest, LineSwitchesSayTheCoreIsNotConnected) {
  rcs_app_model::RCSModelRegister model;
  EXPECT_FALSE(model.CoreConnected());
  for (int status : {model.CreateAsync(), model.SwitchToOnlineAsync(), model.SwitchToOfflineAsync(),
                     model.Destroy()}) {
    EXPECT_EQ(status, e_Qor_Status_NotInitialized);
  }
}

}  // namespace

namespace {

// A value the core refuses at load (a hand-edited file) leaves that
// parameter at its default; the rest of the configuration still serves.
TEST(ModelRegisterLoad, AStoredValueTheCoreRefusesDoesNotCostTheWholeConfiguration) {
  TempDir folder;
  std::ofstream(folder.File("IMS_Config_Factory.ini"))
      << "R|1|e_Qor_Configuration_OutboundProxyPort|W|not a port|\n"
      << "R|1|e_Qor_Configuration_ChatEnabled|W|YES;|\n";
  Qor_FileSetFolders(folder.Path().c_str(), nullptr, nullptr);
  {
    rcs_app_model::RCSModelRegister model;
    QString value;
    EXPECT_EQ(model.ConfigurationGetParam(e_Qor_Configuration_ChatEnabled, value), 10);
    EXPECT_EQ(value, "YES");
    EXPECT_EQ(model.ConfigurationSetParam(e_Qor_Configuration_DisplayName, "Bob"), 10);
    EXPECT_EQ(model.ConfigurationSetParam(e_Qor_Configuration_OutboundProxyPort, "5060"), 10);
  }
  Qor_FileSetFolders(nullptr, nullptr, nullptr);
}

}  // namespace
