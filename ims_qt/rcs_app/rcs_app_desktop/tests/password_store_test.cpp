// Where the account's password is kept: in the Secret Service of the
// user's session when one runs (a GNOME keyring on a session bus that the
// test starts itself), and then in no file of the configuration; in the
// configuration file that only its owner reads when none runs. The
// password box never shows it back.
#include <filesystem>

#include "passwordstore.h"
#include "peer_process.h"
#include "wait_until.h"
#include "windows_fixture.h"

namespace {

constexpr const char* kLookup = "secret-tool lookup server Ostrel user 'SIP account password'";

// A session bus of the test's own with a GNOME keyring on it, its login
// keyring made and unlocked (keyrings under the test's XDG_DATA_HOME),
// named to the program by DBUS_SESSION_BUS_ADDRESS while it runs. The bus
// starts no service on demand: a keyring it started for the first call
// would take the name before the unlocked one.
class KeyringSession {
 public:
  explicit KeyringSession(const TempDir& home)
      : m_address("unix:path=" + home.File("bus")),
        m_bus({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
               "--config-file=" + BusConfig(home.File("bus.conf"), m_address)},
              home.File("dbus.log")) {
    m_ready = WaitUntil([&] { return std::filesystem::exists(home.File("bus")); },
                        std::chrono::seconds(20));
    setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    // --unlock reads the login keyring's password from its input.
    m_keyring = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "printf test-keyring | exec gnome-keyring-daemon --foreground "
                                 "--unlock --components=secrets"},
        home.File("keyring.log"));
    m_ready = m_ready && WaitUntil([] { return LoginUnlocked(); }, std::chrono::seconds(20));
  }
  ~KeyringSession() {
    m_keyring.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  bool Ready() const { return m_ready; }

 private:
  // A session bus's rules on address without the service folders, written
  // to path; path.
  static std::string BusConfig(const std::string& path, const std::string& address) {
    std::ofstream(path) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>"
                        << address << "</listen><auth>EXTERNAL</auth>\n"
                        << "<policy context=\"default\"><allow send_destination=\"*\"/>"
                           "<allow receive_sender=\"*\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
    return path;
  }
  static bool LoginUnlocked() {
    return Capture(
               "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
               "/org/freedesktop/secrets/collection/login "
               "org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection "
               "string:Locked")
               .find("boolean false") != std::string::npos;
  }

  std::string m_address;
  PeerProcess m_bus;
  std::unique_ptr<PeerProcess> m_keyring;
  bool m_ready = false;
};

class PasswordStoreTest : public WindowsTest {
 protected:
  // An account the settings take, all but its password.
  void SetUp() override {
    WindowsTest::SetUp();
    SetConfig(e_Qor_Configuration_AutoLoginPuidList, "sip:alice@example.net");
    SetConfig(e_Qor_Configuration_PrivateId, "alice");
    SetConfig(e_Qor_Configuration_HomeDomainName, "sip:example.net");
  }
  // Types the password in the settings and saves them with OK.
  static void SavePasswordInSettings(const QString& password) {
    SettingsWindow settings(nullptr);
    QTest::keyClicks(Child<QLineEdit>(&settings, "lineEdit_SipPassword"), password);
    QSignalSpy saved(&settings, &SettingsWindow::settingsSaved);
    QTest::mouseClick(Child<QPushButton>(&settings, "btnOK"), Qt::LeftButton);
    EXPECT_EQ(saved.count(), 1);
  }
  static std::string ConfigFolder() {
    DesktopFolders folders;
    EXPECT_TRUE(DesktopFoldersFromEnvironment(&folders));
    return folders.config;
  }
  // The files of the configuration folder that hold text.
  static std::vector<std::string> FilesHolding(const std::string& text) {
    std::vector<std::string> holding;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ConfigFolder())) {
      if (entry.is_regular_file() && Slurp(entry.path()).find(text) != std::string::npos)
        holding.push_back(entry.path());
    }
    return holding;
  }
  static void ExpectNeverShownBack() {
    SettingsWindow again(nullptr);
    EXPECT_TRUE(Child<QLineEdit>(&again, "lineEdit_SipPassword")->text().isEmpty());
  }
};

TEST_F(PasswordStoreTest, WithASecretServiceThePasswordGoesThereAndIntoNoFile) {
  KeyringSession keyring(m_home);
  ASSERT_TRUE(keyring.Ready()) << Slurp(m_home.File("keyring.log"));
  SavePasswordInSettings("kept-in-keyring");
  EXPECT_EQ(Capture(kLookup), "kept-in-keyring");
  EXPECT_EQ(FilesHolding("kept-in-keyring"), std::vector<std::string>{});
  // The core signs in with it in this run.
  EXPECT_EQ(Config(e_Qor_Configuration_SipUserPassword), "kept-in-keyring");
  ExpectNeverShownBack();
}

TEST_F(PasswordStoreTest, WithoutASecretServiceThePasswordGoesIntoTheOwnersFile) {
  SavePasswordInSettings("kept-in-file");
  const std::string file = ConfigFolder() + "/IMS_Config.ini";
  EXPECT_NE(Slurp(file).find("e_Qor_Configuration_SipUserPassword|"), std::string::npos);
  EXPECT_NE(Slurp(file).find("kept-in-file"), std::string::npos);
  EXPECT_EQ(FileMode(file), 0600u);
  ExpectNeverShownBack();
}

TEST_F(PasswordStoreTest, AtStartThePasswordTheSecretServiceKeepsReachesTheCore) {
  KeyringSession keyring(m_home);
  ASSERT_TRUE(keyring.Ready()) << Slurp(m_home.File("keyring.log"));
  // As QtKeychain's libsecret schema stores it.
  Capture(
      "printf from-keyring | secret-tool store --label=Ostrel xdg:schema org.qt.keychain "
      "server Ostrel user 'SIP account password' type plaintext");
  PasswordStore::handOverToCore();
  EXPECT_EQ(Config(e_Qor_Configuration_SipUserPassword), "from-keyring");
  EXPECT_EQ(FilesHolding("from-keyring"), std::vector<std::string>{});
  ExpectNeverShownBack();
}

// A password saved while no secret service ran is the latest: at the next
// start with one it moves there, out of the file, and the core has it.
TEST_F(PasswordStoreTest, AtStartAPasswordInTheFileMovesIntoTheSecretService) {
  SetConfig(e_Qor_Configuration_SipUserPassword, "older");
  ASSERT_EQ(FilesHolding("older").size(), 1u);
  KeyringSession keyring(m_home);
  ASSERT_TRUE(keyring.Ready()) << Slurp(m_home.File("keyring.log"));
  PasswordStore::handOverToCore();
  EXPECT_EQ(Capture(kLookup), "older");
  EXPECT_EQ(FilesHolding("older"), std::vector<std::string>{});
  EXPECT_EQ(Config(e_Qor_Configuration_SipUserPassword), "older");
}

}  // namespace
