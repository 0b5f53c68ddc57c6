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

#include "own_home.h"
#include "config_world.h"
#include "control_line.h"
#include "desktoppaths.h"
#include "messaging_world.h"
#include "peer_process.h"
#include "qor_im_session.h"
#include "qt_app.h"
#include "rcsctrldataprovider.h"
#include "rcsctrlfiletransfer.h"
#include "rcsctrlimageshare.h"
#include "second_core.h"
#include "sqlite_shell.h"
#include "temp_dir.h"

namespace {

using namespace service_api_test;
using controller_test::Entry;

// Until the spy has heard count signals, letting queued ones arrive.
bool Heard(QSignalSpy& spy, int count = 1) {
  // Gives up after 300 waits of at most 100 ms, about 30 seconds. A wait runs the event loop,
  // which is what delivers signals queued from other threads; when enough have already been heard
  // it returns without waiting.
  for (int i = 0; i < 300 && spy.count() < count; ++i) spy.wait(100);
  return spy.count() >= count;
}

// Puts our line and bob's core on the same registrar for each test. Bob is driven by text commands
// through Do(), and what he prints is read back with Heard() and Find(); our side is the real
// controllers, watched through signal spies, and the database they write.
class TransfersWithCore : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the tests can rely
    // on both lines being signed in.
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    // The folders must be set before the schema is created, since Rows() later opens data.db in
    // m_data.
    DesktopPaths::setFolders(QString::fromStdString(m_data.Path()),
                             QString::fromStdString(m_data.Path()), QString());
    RCSCtrlDataProvider::instance()->createSchema();
    // The store settings stay at their factory default: the controller
    // moves them.
    m_world = std::make_unique<SignedInLine>(
        MessagingConfig(Entry("FileTransferEnabled", "YES;") +
                        Entry("ImageShareEnabled", kImageShareTags) + Entry("ChatEnabled", kImTags)),
        kRelayCalls);
    // Start() gives the reason it failed, so an empty string means our line is up.
    const std::string why = m_world->Start();
    ASSERT_TRUE(why.empty()) << why;
    m_bob = std::make_unique<SecondCore>(
        "bob", std::vector<std::string>{"FileTransferStorePath=" + m_theirs.Path(),
                                        "FileTransferEnabled=YES;",
                                        std::string("ImageShareEnabled=") + kImageShareTags,
                                        std::string("ChatEnabled=") + kImTags});
    ASSERT_EQ("", m_bob->Ready());
    // The command's own answer is not enough: the test goes on only once bob has also printed that
    // he is online, or an offer could be made too early.
    ASSERT_EQ(10, m_bob->Do("online")) << m_bob->Joined();
    ASSERT_TRUE(m_bob->Heard("online 10")) << m_bob->Joined();
    m_files = RcsCtrlFileTransfer::instance();
    ASSERT_TRUE(m_files->registerCallbacks());
    // The second call is deliberate: it must succeed too, and must not connect anything twice. The
    // first test would otherwise see two offers or two rows.
    ASSERT_TRUE(m_files->registerCallbacks());
  }
  void TearDown() override {
    // gtest calls TearDown even after a skip or a failed SetUp, when either pointer may still be
    // null; reset() then does nothing. Bob goes first, while our line is still there.
    m_bob.reset();
    m_world.reset();
  }
  // Bob offers the file at source as kind; his id of the transfer.
  std::string BobOffers(int kind, const std::string& type, const std::string& source) {
    EXPECT_EQ(10, m_bob->Do("file start " + std::to_string(kind) + " " + kAliceUri + " " + type +
                            " " + source))
        << m_bob->Joined();
    // The id is the second field of bob's "chat " line. Without such a line the id is empty, and
    // the test fails at a later check instead of reading past the end.
    const std::vector<std::string> fields = control_line::Fields(m_bob->Find("chat "), 2);
    return fields.size() > 1 ? fields[1] : "";
  }
  std::string Source(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    // The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, but byte 256 is 0 +
    // 1 = 1. A block lost, doubled or moved in transfer therefore shows up when the files are
    // compared.
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is handed out.
    std::ofstream(m_sources.File(name), std::ios::binary) << bytes;
    return m_sources.File(name);
  }
  std::string Rows() const {
    // One text line per transfer, fields parted by "|", oldest first. The inner join leaves out
    // history entries that have no file row.
    return Shell(m_data.File("data.db"),
                 "SELECT c.Number, c.Direction, f.File_Path, f.File_Size, f.File_iState FROM "
                 "COMMUNICATION_HISTORY c JOIN File_Image_HISTORY f ON f.Comm_History_id = c._id "
                 "ORDER BY c._id;");
  }

  OwnHome m_home;
  // m_data holds our database, m_theirs is where bob stores what he receives, m_sources holds the
  // files to be offered. Declared before the two cores, the folders outlive them.
  TempDir m_data, m_theirs, m_sources;
  std::unique_ptr<SignedInLine> m_world;
  std::unique_ptr<SecondCore> m_bob;
  RcsCtrlFileTransfer* m_files = nullptr;
};

TEST_F(TransfersWithCore, BobsFileLandsWholeInTheDownloadFolderOnceAndIsRecorded) {
  const std::string source = Source("report.pdf", 30001);
  // The spies are set up before bob offers, because a spy hears only what is emitted after it was
  // made.
  QSignalSpy offered(m_files, SIGNAL(fileTransferRequestReceived(quint32,QString,qulonglong,QString,QString)));
  QSignalSpy progress(m_files, SIGNAL(fileTransferUpdateProgress(quint32,quint16)));
  QSignalSpy completed(m_files, SIGNAL(fileTransferCompleted(quint32)));
  const std::string bobId = BobOffers(e_Qor_ImSessionKind_FileTransfer, "application/pdf", source);
  ASSERT_TRUE(Heard(offered)) << m_bob->Joined();
  // This is our controller's handle for the transfer; bobId is bob's own. Each side is addressed
  // only with its own number.
  const quint32 h = offered[0][0].toUInt();
  const std::string landing = m_home.File("Downloads/Ostrel/report.pdf");
  EXPECT_EQ(offered[0][1].toString().toStdString(), landing);
  EXPECT_EQ(offered[0][2].toULongLong(), 30001u);
  EXPECT_EQ(offered[0][3].toString().toStdString(), "report.pdf");
  m_files->acceptFileTransferRequest(h);
  // Bob may send only after our acceptance has given him a connection, so the test waits for his
  // report of it.
  ASSERT_TRUE(m_bob->Heard("connection " + bobId + " 10")) << m_bob->Joined();
  EXPECT_EQ(10, m_bob->Do("file send " + bobId + " " + source)) << m_bob->Joined();
  ASSERT_TRUE(Heard(completed)) << m_bob->Joined();
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last()[1].toUInt(), 100u);
  // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not 30001 binary
  // bytes twice.
  EXPECT_TRUE(config_test::Slurp(landing) == config_test::Slurp(source)) << "the file differs";
  struct stat folder;
  ASSERT_EQ(stat(m_home.File("Downloads/Ostrel").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // One registration, however often it was asked for: one offer, one row.
  QCoreApplication::processEvents();
  EXPECT_EQ(offered.size(), 1);
  // Direction 0 is an offer from bob, 30001 the size he announced, and 4 the state of a completed
  // transfer.
  EXPECT_EQ(Rows(), "sip:bob@ostrel.test|0|" + landing + "|30001|4\n");
}

TEST_F(TransfersWithCore, OurFileGoesWithTheTypeItsContentGives) {
  TempDir captureDir;
  // The capture must be running before the offer goes out, as the offer's SDP is what the last
  // check reads.
  LoopbackCapture capture(captureDir.Path(), "udp port 5060");
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  const std::string source = m_sources.File("minutes.pdf");
  std::ofstream(source, std::ios::binary) << "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
  QSignalSpy completed(m_files, SIGNAL(fileTransferCompleted(quint32)));
  quint32 h = 0;
  // The address goes in with angle brackets, yet the row below is expected with the bare one. h is
  // filled in by the call, and a value still 0 would mean no transfer was started.
  m_files->initiateFileTransferRequest(QString("<") + kBobUri + ">",
                                       QFileInfo(QString::fromStdString(source)), h);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(Heard(completed)) << m_bob->Joined();
  // Our completed signal does not prove that bob has finished his side, so his own report is
  // awaited before his copy is read.
  ASSERT_TRUE(WaitUntil([&] { return !m_bob->Find("complete ").empty(); })) << m_bob->Joined();
  EXPECT_EQ(config_test::Slurp(m_theirs.File("minutes.pdf")), config_test::Slurp(source));
  QCoreApplication::processEvents();
  // Direction is 1 here because the offer was ours, and the path recorded is the source file
  // itself.
  EXPECT_EQ(Rows(), "sip:bob@ostrel.test|1|" + source + "|" +
                        std::to_string(config_test::Slurp(source).size()) + "|4\n");
  const std::vector<std::string> selectors =
      capture.Fields("sdp.media_attr contains \"file-selector\"", {"sdp.media_attr"});
  ASSERT_FALSE(selectors.empty());
  EXPECT_NE(selectors[0].find("type:application/pdf"), std::string::npos) << selectors[0];
}

// Bob's image is taken into the download folder; his end afterwards
// leaves the row completed, and the controller counts the share as over.
TEST_F(TransfersWithCore, BobsImageLandsAndItsEndKeepsTheRowCompleted) {
  RcsCtrlImageShare* images = RcsCtrlImageShare::instance();
  // SetUp registers the file transfer controller only, so the image share controller is registered
  // here, before bob offers.
  ASSERT_TRUE(images->registerCallbacks());
  const std::string source = Source("photo.png", 20000);
  QSignalSpy offered(images, SIGNAL(imageShareRequestReceived(quint32,QString,qulonglong,QString,QString)));
  QSignalSpy completed(images, SIGNAL(imageShareCompleted(quint32)));
  const std::string bobId = BobOffers(e_Qor_ImSessionKind_ImageShare, "image/png", source);
  ASSERT_TRUE(Heard(offered)) << m_bob->Joined();
  const quint32 h = offered[0][0].toUInt();
  const std::string landing = m_home.File("Downloads/Ostrel/photo.png");
  EXPECT_EQ(offered[0][1].toString().toStdString(), landing);
  images->acceptImageShareRequest(h);
  ASSERT_TRUE(m_bob->Heard("connection " + bobId + " 10")) << m_bob->Joined();
  EXPECT_EQ(10, m_bob->Do("file send " + bobId + " " + source)) << m_bob->Joined();
  ASSERT_TRUE(Heard(completed)) << m_bob->Joined();
  EXPECT_TRUE(config_test::Slurp(landing) == config_test::Slurp(source)) << "the image differs";
  EXPECT_EQ(10, m_bob->Do("chat end " + bobId));
  // The events are processed inside the wait because this thread must run its event loop for
  // queued reports to reach the controller.
  ASSERT_TRUE(WaitUntil([&] {
    QCoreApplication::processEvents();
    return images->hasEnded(h);
  }));
  QCoreApplication::processEvents();
  // Still 4 after bob's end: a share that completed must not be rewritten as failed when its
  // session closes.
  EXPECT_EQ(Rows(), "sip:bob@ostrel.test|0|" + landing + "|20000|4\n");
}

// An offer bob withdraws before an answer: the controller says so, counts
// it as over (a dialog opened later closes at once) and its row ends 5.
TEST_F(TransfersWithCore, AnOfferBobWithdrawsIsOverAndItsRowFailed) {
  const std::string source = Source("draft.txt", 5000);
  QSignalSpy offered(m_files, SIGNAL(fileTransferRequestReceived(quint32,QString,qulonglong,QString,QString)));
  QSignalSpy cancelled(m_files, SIGNAL(fileTransferRequestCancelled(quint32)));
  const std::string bobId = BobOffers(e_Qor_ImSessionKind_FileTransfer, "text/plain", source);
  ASSERT_TRUE(Heard(offered)) << m_bob->Joined();
  const quint32 h = offered[0][0].toUInt();
  // Checked before the withdrawal too, so that the later true is known to come from it.
  EXPECT_FALSE(m_files->hasEnded(h));
  EXPECT_EQ(10, m_bob->Do("chat end " + bobId));
  ASSERT_TRUE(Heard(cancelled)) << m_bob->Joined();
  EXPECT_EQ(cancelled[0][0].toUInt(), h);
  EXPECT_TRUE(m_files->hasEnded(h));
  QCoreApplication::processEvents();
  // The row keeps the landing path and the announced 5000 bytes although nothing was received; the
  // next check makes sure no empty or partial file was left at that path.
  EXPECT_EQ(Rows(), "sip:bob@ostrel.test|0|" + m_home.File("Downloads/Ostrel/draft.txt") + "|5000|5\n");
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(m_home.File("Downloads/Ostrel/draft.txt"))));
}

}  // namespace
