// The transfer controllers on the real core, signed in at kamailio, with
// the second core as bob: registered once, they point the core's store at
// the download folder, a file bob offers lands there whole and its row
// ends completed; the file we send goes with the type its content gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <fstream>
#include <memory>
#include <sstream>

#include "../tests/own_home.h"
#include "control_line.h"
#include "desktoppaths.h"
#include "messaging_world.h"
#include "peer_process.h"
#include "qor_im_session.h"
#include "qt_app.h"
#include "rcsctrldataprovider.h"
#include "rcsctrlfiletransfer.h"
#include "second_core.h"
#include "sqlite_shell.h"
#include "temp_dir.h"

namespace {

using namespace service_api_test;
using controller_test::Entry;

constexpr const char* kBobUri = "sip:bob@ostrel.test";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Until the spy has heard count signals, letting queued ones arrive.
bool Heard(QSignalSpy& spy, int count = 1) {
  for (int i = 0; i < 300 && spy.count() < count; ++i) spy.wait(100);
  return spy.count() >= count;
}

class TransfersWithCore : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    DesktopPaths::setFolders(QString::fromStdString(m_data.Path()),
                             QString::fromStdString(m_data.Path()), QString());
    RCSCtrlDataProvider::instance()->createSchema();
    // The store settings stay at their factory default: the controller
    // moves them.
    m_world = std::make_unique<SignedInLine>(
        MessagingConfig(Entry("FileTransferEnabled", "YES;")), kRelayCalls);
    const std::string why = m_world->Start();
    ASSERT_TRUE(why.empty()) << why;
    m_bob = std::make_unique<SecondCore>(
        "bob", std::vector<std::string>{"FileTransferStorePath=" + m_theirs.Path(),
                                        "FileTransferEnabled=YES;"});
    ASSERT_EQ("", m_bob->Ready());
    ASSERT_EQ(10, m_bob->Do("online")) << m_bob->Joined();
    ASSERT_TRUE(m_bob->Heard("online 10")) << m_bob->Joined();
    m_files = RcsCtrlFileTransfer::instance();
    ASSERT_TRUE(m_files->registerCallbacks());
    ASSERT_TRUE(m_files->registerCallbacks());
  }
  void TearDown() override {
    m_bob.reset();
    m_world.reset();
  }
  std::string Rows() const {
    return Shell(m_data.File("data.db"),
                 "SELECT c.Number, c.Direction, f.File_Path, f.File_Size, f.File_iState FROM "
                 "COMMUNICATION_HISTORY c JOIN File_Image_HISTORY f ON f.Comm_History_id = c._id "
                 "ORDER BY c._id;");
  }

  OwnHome m_home;
  TempDir m_data, m_theirs, m_sources;
  std::unique_ptr<SignedInLine> m_world;
  std::unique_ptr<SecondCore> m_bob;
  RcsCtrlFileTransfer* m_files = nullptr;
};

TEST_F(TransfersWithCore, BobsFileLandsWholeInTheDownloadFolderOnceAndIsRecorded) {
  std::string bytes(30001, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  const std::string source = m_sources.File("report.pdf");
  std::ofstream(source, std::ios::binary) << bytes;
  QSignalSpy offered(m_files, SIGNAL(fileTransferRequestReceived(quint32,QString,qulonglong,QString,QString)));
  QSignalSpy progress(m_files, SIGNAL(fileTransferUpdateProgress(quint32,quint16)));
  QSignalSpy completed(m_files, SIGNAL(fileTransferCompleted(quint32)));
  ASSERT_EQ(10, m_bob->Do("file start " + std::to_string(e_Qor_ImSessionKind_FileTransfer) + " " +
                          kAliceUri + " application/pdf " + source))
      << m_bob->Joined();
  const std::string bobId = control_line::Fields(m_bob->Find("chat "), 2).at(1);
  ASSERT_TRUE(Heard(offered)) << m_bob->Joined();
  const quint32 h = offered[0][0].toUInt();
  const std::string landing = m_home.File("Downloads/Ostrel/report.pdf");
  EXPECT_EQ(offered[0][1].toString().toStdString(), landing);
  EXPECT_EQ(offered[0][2].toULongLong(), 30001u);
  EXPECT_EQ(offered[0][3].toString().toStdString(), "report.pdf");
  m_files->acceptFileTransferRequest(h);
  ASSERT_TRUE(m_bob->Heard("connection " + bobId + " 10")) << m_bob->Joined();
  EXPECT_EQ(10, m_bob->Do("file send " + bobId + " " + source)) << m_bob->Joined();
  ASSERT_TRUE(Heard(completed)) << m_bob->Joined();
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last()[1].toUInt(), 100u);
  EXPECT_TRUE(ReadAll(landing) == bytes) << "the file differs";
  struct stat folder;
  ASSERT_EQ(stat(m_home.File("Downloads/Ostrel").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // One registration, however often it was asked for: one offer, one row.
  QCoreApplication::processEvents();
  EXPECT_EQ(offered.size(), 1);
  EXPECT_EQ(Rows(), "sip:bob@ostrel.test|0|" + landing + "|30001|4\n");
}

TEST_F(TransfersWithCore, OurFileGoesWithTheTypeItsContentGives) {
  TempDir captureDir;
  LoopbackCapture capture(captureDir.Path(), "udp port 5060");
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  const std::string source = m_sources.File("minutes.pdf");
  std::ofstream(source, std::ios::binary) << "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
  QSignalSpy completed(m_files, SIGNAL(fileTransferCompleted(quint32)));
  quint32 h = 0;
  m_files->initiateFileTransferRequest(QString("<") + kBobUri + ">",
                                       QFileInfo(QString::fromStdString(source)), h);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(Heard(completed)) << m_bob->Joined();
  ASSERT_TRUE(WaitUntil([&] { return !m_bob->Find("complete ").empty(); })) << m_bob->Joined();
  EXPECT_EQ(ReadAll(m_theirs.File("minutes.pdf")), ReadAll(source));
  QCoreApplication::processEvents();
  EXPECT_EQ(Rows(), "sip:bob@ostrel.test|1|" + source + "|" +
                        std::to_string(ReadAll(source).size()) + "|4\n");
  const std::vector<std::string> selectors =
      capture.Fields("sdp.media_attr contains \"file-selector\"", {"sdp.media_attr"});
  ASSERT_FALSE(selectors.empty());
  EXPECT_NE(selectors[0].find("type:application/pdf"), std::string::npos) << selectors[0];
}

}  // namespace
