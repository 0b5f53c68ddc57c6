// The file transfer and image share controllers turn each service event
// into their signals at once on the reporting thread, describe a file to
// send by its real type and whole size, and their history models keep
// each transfer's row under the bare URI with its final state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaType>
#include <QSignalSpy>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "own_home.h"
#include "rcsctrlfiletransfer.h"
#include "rcsctrlimageshare.h"
#include "sqlite_shell.h"
#include "store_fixture.h"
#include "temp_dir.h"

namespace {

constexpr qint64 kFiveGiB = qint64{5} << 30;

// The names of the signals that one report gave, in the order of names.
template <class Controller>
std::string SignalsOf(Controller* controller, const std::vector<const char*>& names,
                      const std::function<void(Controller*)>& report) {
  std::map<std::string, std::unique_ptr<QSignalSpy>> spies;
  for (const char* name : names) spies[name] = std::make_unique<QSignalSpy>(controller, name);
  // From a thread of its own, as the core reports: the spies (direct
  // connections) have seen everything by the time it returns.
  std::thread core([&] { report(controller); });
  core.join();
  std::string seen;
  for (const char* name : names) {
    if (!spies[name]->isEmpty()) seen += std::string(name + 1) + " ";
  }
  return seen;
}

// Whether the spy hears the handle within 10 s; another test's
// termination may be told meanwhile.
bool Told(QSignalSpy& spy, quint32 hService) {
  QElapsedTimer clock;
  clock.start();
  const auto told = [&] {
    for (const QList<QVariant>& signal : spy)
      if (signal[0].toUInt() == hService) return true;
    return false;
  };
  while (!told() && clock.elapsed() < 10000) spy.wait(100);
  return told();
}

const T_Ims_FileOffer kOffer{"", static_cast<T_Qor_UInt64>(kFiveGiB), "../../evil", "text/plain",
                             nullptr};

// The models write what the reports start into a store of the test's
// own, before it goes.
class TransferSignalsTest : public StoreTest {
 protected:
  void TearDown() override {
    QCoreApplication::processEvents();
    StoreTest::TearDown();
  }
  OwnHome m_home;
};

TEST_F(TransferSignalsTest, EachFileTransferEventGivesItsSignalsAtOnce) {
  using Report = std::function<void(RcsCtrlFileTransfer*)>;
  const std::vector<const char*> names = {
      SIGNAL(fileTransferSuspended(quint32)),
      SIGNAL(fileTransferConnected(quint32)),
      SIGNAL(fileTransferTerminated(quint32)),
      SIGNAL(fileTransferTerminated(quint32,int)),
      SIGNAL(fileTransferCompleted(quint32)),
      SIGNAL(fileTransferError(quint32,T_Ims_Error)),
      SIGNAL(fileTransferUpdateProgress(quint32,quint16)),
      SIGNAL(fileTransferStarted(quint32,QString,QString,qint64,bool)),
      SIGNAL(fileTransferRequestReceived(quint32,QString,qulonglong,QString,QString)),
      SIGNAL(fileTransferRequestCancelled(quint32)),
  };
  const struct {
    const char* what;
    Report report;
    const char* expected;
  } cases[] = {
      {"connected", [](auto* c) { c->onState(1, 1, 0); }, "fileTransferConnected(quint32) "},
      {"suspended", [](auto* c) { c->onState(1, 2, 0); }, "fileTransferSuspended(quint32) "},
      {"terminated", [](auto* c) { c->onState(1, 3, 7); },
       "fileTransferTerminated(quint32) fileTransferTerminated(quint32,int) "},
      {"idle", [](auto* c) { c->onState(1, 0, 0); }, ""},
      {"unknown state", [](auto* c) { c->onState(1, 9, 0); }, ""},
      {"complete", [](auto* c) { c->onComplete(1); }, "fileTransferCompleted(quint32) "},
      {"success", [](auto* c) { c->onResult(1, 10); }, ""},
      {"failure", [](auto* c) { c->onResult(1, 62); }, "fileTransferError(quint32,T_Ims_Error) "},
      {"progress", [](auto* c) { c->onProgress(1, 40); },
       "fileTransferUpdateProgress(quint32,quint16) "},
      {"offer", [](auto* c) { c->onIncomingOffer(1, &kOffer, "sip:bob@x"); },
       "fileTransferStarted(quint32,QString,QString,qint64,bool) "
       "fileTransferRequestReceived(quint32,QString,qulonglong,QString,QString) "},
      {"offer without record", [](auto* c) { c->onIncomingOffer(1, nullptr, "sip:bob@x"); }, ""},
      {"withdrawn", [](auto* c) { c->onOfferCancelled(1); },
       "fileTransferRequestCancelled(quint32) "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SignalsOf(RcsCtrlFileTransfer::instance(), names, c.report), c.expected) << c.what;
}

TEST_F(TransferSignalsTest, EachImageShareEventGivesItsSignalsAtOnce) {
  using Report = std::function<void(RcsCtrlImageShare*)>;
  const std::vector<const char*> names = {
      SIGNAL(imageShareSuspended(quint32)),
      SIGNAL(imageShareConnected(quint32)),
      SIGNAL(imageShareEnded(quint32)),
      SIGNAL(imageShareTerminated(quint32)),
      SIGNAL(imageShareCompleted(quint32)),
      SIGNAL(imageShareUpdateProgress(quint32,quint16)),
      SIGNAL(imageShareStarted(quint32,QString,QString,qint64,bool)),
      SIGNAL(imageShareRequestReceived(quint32,QString,qulonglong,QString,QString)),
      SIGNAL(imageShareRequestCancelled(quint32)),
  };
  const struct {
    const char* what;
    Report report;
    const char* expected;
  } cases[] = {
      {"connected", [](auto* c) { c->onState(2, 1, 0); }, "imageShareConnected(quint32) "},
      {"suspended", [](auto* c) { c->onState(2, 2, 0); }, "imageShareSuspended(quint32) "},
      {"ended", [](auto* c) { c->onState(2, 3, 13); }, "imageShareEnded(quint32) "},
      // Told later, on the GUI thread's timer: the core thread never waits.
      // (A transfer never recorded: its later end changes no row.)
      {"terminated", [](auto* c) { c->onState(3, 3, 0); }, ""},
      {"idle", [](auto* c) { c->onState(2, 0, 0); }, ""},
      {"complete", [](auto* c) { c->onComplete(2); }, "imageShareCompleted(quint32) "},
      {"progress", [](auto* c) { c->onProgress(2, 40); },
       "imageShareUpdateProgress(quint32,quint16) "},
      {"offer", [](auto* c) { c->onIncomingOffer(2, &kOffer, "sip:bob@x"); },
       "imageShareStarted(quint32,QString,QString,qint64,bool) "
       "imageShareRequestReceived(quint32,QString,qulonglong,QString,QString) "},
      {"offer without record", [](auto* c) { c->onIncomingOffer(2, nullptr, "sip:bob@x"); }, ""},
      {"withdrawn", [](auto* c) { c->onOfferCancelled(2); }, "imageShareRequestCancelled(quint32) "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SignalsOf(RcsCtrlImageShare::instance(), names, c.report), c.expected) << c.what;
}

TEST_F(TransferSignalsTest, SignalsCarryWhatTheServiceReported) {
  RcsCtrlFileTransfer* files = RcsCtrlFileTransfer::instance();
  QSignalSpy progress(files, SIGNAL(fileTransferUpdateProgress(quint32,quint16)));
  QSignalSpy error(files, SIGNAL(fileTransferError(quint32,T_Ims_Error)));
  QSignalSpy terminated(files, SIGNAL(fileTransferTerminated(quint32,int)));
  QSignalSpy offered(files, SIGNAL(fileTransferRequestReceived(quint32,QString,qulonglong,QString,QString)));
  files->onProgress(5, 100);
  files->onProgress(5, 300);  // the low byte
  files->onResult(5, 62);
  files->onState(5, 3, 13);
  files->onIncomingOffer(6, &kOffer, "\"Bob\" <sip:bob@example.net;transport=tcp>");
  ASSERT_EQ(progress.size(), 2);
  EXPECT_EQ(progress[0][1].toUInt(), 100u);
  EXPECT_EQ(progress[1][1].toUInt(), 44u);
  ASSERT_EQ(error.size(), 1);
  EXPECT_EQ(error[0][1].toInt(), 62);
  ASSERT_EQ(terminated.size(), 1);
  EXPECT_EQ(terminated[0][1].toInt(), 13);
  ASSERT_EQ(offered.size(), 1);
  // The file lands in the download folder under a safe name; the raw
  // name and the address go on as given, the size whole.
  EXPECT_EQ(offered[0][1].toString().toStdString(), m_home.File("Downloads/Ostrel/evil"));
  EXPECT_EQ(offered[0][2].toULongLong(), static_cast<qulonglong>(kFiveGiB));
  EXPECT_EQ(offered[0][3].toString().toStdString(), "../../evil");
  EXPECT_EQ(offered[0][4].toString().toStdString(), "\"Bob\" <sip:bob@example.net;transport=tcp>");
  EXPECT_TRUE(files->hasEnded(5));
  EXPECT_FALSE(files->hasEnded(6));
  // Types that cross threads by name are known once the controllers are.
  EXPECT_NE(QMetaType::type("T_Ims_Error"), 0);
  RcsCtrlImageShare::instance();
  EXPECT_NE(QMetaType::type("T_Ims_ServiceTerminateReason"), 0);
}

TEST_F(TransferSignalsTest, AnImageShareTerminationIsToldThreeSecondsLaterOnTheGuiThread) {
  RcsCtrlImageShare* images = RcsCtrlImageShare::instance();
  QSignalSpy terminated(images, SIGNAL(imageShareTerminated(quint32)));
  QElapsedTimer clock;
  clock.start();
  std::thread core([&] { images->onState(77, 3, 2); });
  core.join();
  // The core thread came back without telling it: a wait there would
  // have emitted it on that thread before returning.
  EXPECT_TRUE(terminated.isEmpty());
  EXPECT_TRUE(images->hasEnded(77));
  ASSERT_TRUE(Told(terminated, 77));
  EXPECT_GE(clock.elapsed(), RcsCtrlImageShare::kTerminationDelayMs - 50);
}

// A file to send is described by its path, its whole 64-bit size and the
// type its content and name give, whatever the case of the extension.
TEST(TransferFileTest, AFileIsDescribedByItsRealTypeAndWholeSize) {
  TestApplication();
  TempDir dir;
  std::ofstream(dir.File("report.pdf")) << "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
  std::ofstream(dir.File("PHOTO.PNG")) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::ofstream(dir.File("notes")) << "plain words\n";
  std::ofstream(dir.File("scan.JPEG")) << std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"report.pdf", "application/pdf"},
      {"PHOTO.PNG", "image/png"},
      {"notes", "text/plain"},
      {"scan.JPEG", "image/jpeg"},
  };
  for (const auto& c : cases) {
    const TransferFile file(QFileInfo(QString::fromStdString(dir.File(c.name))));
    EXPECT_STREQ(file.desc().pContentType, c.type) << c.name;
    EXPECT_EQ(std::string(file.desc().pFilePath), dir.File(c.name));
  }
  {
    std::ofstream big(dir.File("big.bin"));
  }
  ASSERT_EQ(truncate(dir.File("big.bin").c_str(), kFiveGiB), 0);
  const TransferFile big(QFileInfo(QString::fromStdString(dir.File("big.bin"))));
  EXPECT_EQ(big.desc().uiFileSize, static_cast<T_Qor_UInt64>(kFiveGiB));
}

TEST(TransferFileTest, ARefusedStartLeavesNoHandleAndNoRecord) {
  TestApplication();
  TempDir dir;
  std::ofstream(dir.File("a.txt")) << "a";
  const QFileInfo file(QString::fromStdString(dir.File("a.txt")));
  RcsCtrlFileTransfer* files = RcsCtrlFileTransfer::instance();
  RcsCtrlImageShare* images = RcsCtrlImageShare::instance();
  QSignalSpy fileStarted(files, SIGNAL(fileTransferStarted(quint32,QString,QString,qint64,bool)));
  QSignalSpy imageStarted(images, SIGNAL(imageShareStarted(quint32,QString,QString,qint64,bool)));
  quint32 hFile = 55, hImage = 56;
  // No framework runs: the service refuses both.
  files->initiateFileTransferRequest("<sip:bob@example.net>", file, hFile);
  images->initiateImageShare("<sip:bob@example.net>", file, hImage);
  EXPECT_EQ(hFile, 0u);
  EXPECT_EQ(hImage, 0u);
  EXPECT_TRUE(fileStarted.isEmpty());
  EXPECT_TRUE(imageStarted.isEmpty());
}

class TransferHistoryTest : public StoreTest {
 protected:
  // Reports as a core thread sends them: queued to the models, which
  // write once the GUI thread runs them.
  static void FromCore(const std::function<void()>& report) {
    std::thread core(report);
    core.join();
    QCoreApplication::processEvents();
  }
  std::string Rows(int serviceType) const {
    return Shell(Database(),
                 "SELECT c.Number, c.Contact_Id, c.Direction, f.File_Path, f.File_Size, "
                 "f.File_iState FROM COMMUNICATION_HISTORY c JOIN File_Image_HISTORY f ON "
                 "f.Comm_History_id = c._id WHERE c.ServiceType = " +
                     std::to_string(serviceType) + " ORDER BY c._id;");
  }
  static T_Ims_FileOffer Offer(const char* name, qint64 size, const char* path = "") {
    return {path, static_cast<T_Qor_UInt64>(size), name, nullptr, nullptr};
  }
  std::string Landing(const std::string& name) const {
    return m_home.File("Downloads/Ostrel/" + name);
  }
  OwnHome m_home;
};

TEST_F(TransferHistoryTest, EachFileTransferEndsInItsRowUnderTheBareUri) {
  m_store->createSchema();
  RCSCtrlContactInfo bob;
  bob.userId = "sip:bob@example.net";
  ASSERT_TRUE(m_store->insertContact(bob));
  const int bobId = m_store->getContactByUserId(bob.userId).recordId;
  RcsCtrlFileTransfer* files = RcsCtrlFileTransfer::instance();
  const T_Ims_FileOffer big = Offer("../../evil", kFiveGiB);
  const T_Ims_FileOffer small = Offer("a.txt", 10);
  const T_Ims_FileOffer placed = Offer("b.bin", 20, "/store/given.bin");
  // 101: completed: 4, the size whole, the name safe in the download folder.
  FromCore([&] { files->onIncomingOffer(101, &big, "\"Bob\" <sip:bob@example.net;transport=tcp>"); });
  FromCore([&] { files->onComplete(101); });
  FromCore([&] { files->onState(101, 3, 13); });
  // 102: failed, then a late completion that changes nothing: 5.
  FromCore([&] { files->onIncomingOffer(102, &small, "<sip:carol@example.net>;tag=1"); });
  FromCore([&] { files->onResult(102, 62); });
  FromCore([&] { files->onState(102, 3, 0); });
  FromCore([&] { files->onComplete(102); });
  // 103: withdrawn before an answer: 5, and it stays so.
  FromCore([&] { files->onIncomingOffer(103, &small, "sip:carol@example.net"); });
  FromCore([&] { files->onOfferCancelled(103); });
  FromCore([&] { files->onComplete(103); });
  // 104: where the core stores it; still running: 5; a second record of
  // the same transfer writes nothing.
  FromCore([&] { files->onIncomingOffer(104, &placed, "sip:dave@example.net"); });
  FromCore([&] { files->onIncomingOffer(104, &placed, "sip:dave@example.net"); });
  EXPECT_EQ(Rows(HistoryFileTransfer),
            "sip:bob@example.net|" + std::to_string(bobId) + "|0|" + Landing("evil") +
                "|5368709120|4\n"
                "sip:carol@example.net|-1|0|" + Landing("a.txt") + "|10|5\n"
                "sip:carol@example.net|-1|0|" + Landing("a.txt") + "|10|5\n"
                "sip:dave@example.net|-1|0|/store/given.bin|20|5\n");
  // The store reads the size back whole.
  const QList<HistoryActionItem> actions = m_store->getAllActionsByUser(0, "sip:bob@example.net");
  ASSERT_EQ(actions.size(), 1);
  ASSERT_TRUE(actions[0].file != nullptr);
  EXPECT_EQ(actions[0].file->fileSize, kFiveGiB);
}

TEST_F(TransferHistoryTest, EveryEndOfAnImageShareIsFinalInItsRow) {
  RcsCtrlImageShare* images = RcsCtrlImageShare::instance();
  const T_Ims_FileOffer photo = Offer("photo.png", 3000);
  // 201: completed, then ended: 4.
  FromCore([&] { images->onIncomingOffer(201, &photo, "sip:bob@example.net"); });
  FromCore([&] { images->onComplete(201); });
  FromCore([&] { images->onState(201, 3, 13); });
  // 202: ended before it completed; a late completion changes nothing: 5.
  FromCore([&] { images->onIncomingOffer(202, &photo, "sip:bob@example.net"); });
  FromCore([&] { images->onState(202, 3, 13); });
  FromCore([&] { images->onComplete(202); });
  // 203: terminated (told after the GUI's delay), then a late completion: 5.
  FromCore([&] { images->onIncomingOffer(203, &photo, "<sip:bob@example.net>"); });
  QSignalSpy terminated(images, SIGNAL(imageShareTerminated(quint32)));
  FromCore([&] { images->onState(203, 3, 2); });
  ASSERT_TRUE(Told(terminated, 203));
  FromCore([&] { images->onComplete(203); });
  const std::string row = "sip:bob@example.net|-1|0|" + Landing("photo.png") + "|3000|";
  EXPECT_EQ(Rows(HistoryImageShare), row + "4\n" + row + "5\n" + row + "5\n");
}

}  // namespace
