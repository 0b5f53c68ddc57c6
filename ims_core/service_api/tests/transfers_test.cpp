// Files and images through the service API between alice's line (the
// application in this process) and bob, the second-core program, both
// signed in at one kamailio: offers with their name, size and type,
// progress to 100, completion and result, the file byte for byte; and the
// switches, refusals, withdrawals and bad input around them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "control_line.h"
#include "ims_image_share.h"
#include "ims_transfer_private.h"
#include "messaging_world.h"
#include "oracle_run.h"
#include "peer_process.h"
#include "second_core.h"
#include "shared_session.h"
#include "state_listener_refusal.h"
#include "temp_dir.h"

namespace {

using namespace service_api_test;
using controller_test::Entry;
using Clock = std::chrono::steady_clock;

// Bytes no two files of a test share, with every byte value in them.
std::string Bytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return bytes;
}

// Either kind's entries, so that every test runs on both.
struct Kind {
  const char* pszName;
  int iImKind;
  const char* pszSwitch;
  T_Qor_UInt32 eSwitch;
  T_Qor_Status (*fpAccept)(T_Qor_UInt32);
  T_Qor_Status (*fpReject)(T_Qor_UInt32, T_Qor_Int32, const char*);
  T_Qor_Status (*fpEnd)(T_Qor_UInt32);
  T_Qor_Status (*fpInitiate)(const char*, const T_Ims_FileDescription*, void*, T_Qor_UInt32*);
  // The same asking to re-use an open session with the party, where the kind may.
  T_Qor_Status (*fpInitiateReusing)(const char*, const T_Ims_FileDescription*, void*,
                                    T_Qor_UInt32*);
  bool bJoins;  // whether that request joins a chat open with the party
};

const Kind kFile{"file", e_Qor_ImSessionKind_FileTransfer, "FileTransferEnabled",
                 e_Qor_Configuration_FileTransferEnabled, Ims_FileTransferAccept,
                 Ims_FileTransferReject, Ims_FileTransferEnd,
                 [](const char* pszTo, const T_Ims_FileDescription* pD, void* pC, T_Qor_UInt32* ph) {
                   return Ims_FileTransferInitiate(pszTo, nullptr, 0, pD, nullptr, pC, ph);
                 },
                 [](const char* pszTo, const T_Ims_FileDescription* pD, void* pC, T_Qor_UInt32* ph) {
                   return Ims_FileTransferInitiate(pszTo, nullptr, 1, pD, nullptr, pC, ph);
                 },
                 true};
const Kind kImage{"image", e_Qor_ImSessionKind_ImageShare, "ImageShareEnabled",
                  e_Qor_Configuration_ImageShareEnabled, Ims_ImageShareAccept,
                  Ims_ImageShareReject, Ims_ImageShareEnd,
                  [](const char* pszTo, const T_Ims_FileDescription* pD, void* pC, T_Qor_UInt32* ph) {
                    return Ims_ImageShareInitiate(pszTo, nullptr, pD, nullptr, pC, ph);
                  },
                  // No re-use to ask for: an image always has a session of its own.
                  [](const char* pszTo, const T_Ims_FileDescription* pD, void* pC, T_Qor_UInt32* ph) {
                    return Ims_ImageShareInitiate(pszTo, nullptr, pD, nullptr, pC, ph);
                  },
                  false};

// A transfer application registered for both kinds: every callback as a
// line of text, with the time of each state.
class TransferApp : public CallbackLog {
 public:
  TransferApp(const TransferApp&) = delete;
  TransferApp& operator=(const TransferApp&) = delete;
  TransferApp() = default;
  ~TransferApp() {
    if (fileId != 0) Ims_FileTransferRegisterCallbacks(nullptr, nullptr, &fileId);
    if (imageId != 0) Ims_ImageShareRegisterCallbacks(nullptr, nullptr, &imageId);
  }
  T_Qor_Status Register() {
    const T_Ims_FileTransferCallbacks file{OnOffer, OnCancelled, OnComplete, OnResult,
                                           OnProgress, OnState, nullptr};
    const T_Ims_ImageShareCallbacks image{OnOffer, OnCancelled, OnComplete, OnResult,
                                          OnProgress, OnState, nullptr, nullptr};
    const T_Qor_Status status = Ims_FileTransferRegisterCallbacks(&file, this, &fileId);
    return Qor_IsSuccess(status) ? Ims_ImageShareRegisterCallbacks(&image, this, &imageId) : status;
  }

  // The percentages of one transfer, in order.
  std::vector<T_Qor_UInt32> Progress(T_Qor_UInt32 h) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_progress[h];
  }
  T_Qor_UInt32 Offered() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_offered;
  }
  Clock::time_point ConnectedAt() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connectedAt;
  }
  Clock::time_point FirstProgressAt() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_firstProgressAt;
  }

  T_Qor_UInt16 fileId = 0, imageId = 0;
  std::atomic<T_Qor_UInt32> endOnConnected{0};  // the transfer that ends itself once Connected
  const Kind* pEnding = nullptr;

 private:
  static TransferApp* Of(void* p) { return static_cast<TransferApp*>(p); }
  static void OnOffer(T_Qor_UInt32 h, const T_Ims_FileOffer* pOffer, const char* pszRemote,
                      void* p) {
    {
      std::lock_guard<std::mutex> guard(Of(p)->m_lock);
      Of(p)->m_offered = h;
    }
    Of(p)->Add("offer " + std::to_string(h) + " " + Or(pOffer->pFileName) + " " +
               std::to_string(pOffer->uiFileSize) + " " + Or(pOffer->pFileType) + " " +
               Or(pszRemote));
  }
  static void OnCancelled(T_Qor_UInt32 h, const T_Ims_FileOffer* pOffer, const char*, void* p) {
    Of(p)->Add("cancelled " + std::to_string(h) + (pOffer == nullptr ? "" : " with an offer"));
  }
  static void OnComplete(T_Qor_UInt32 h, void* p) { Of(p)->Add("complete " + std::to_string(h)); }
  static void OnResult(T_Qor_UInt32 h, T_Qor_Int32 iStatus, void* p) {
    Of(p)->Add("result " + std::to_string(h) + " " + std::to_string(iStatus));
  }
  static void OnProgress(T_Qor_UInt32 h, T_Qor_UInt32 uiPercent, void* p) {
    std::lock_guard<std::mutex> guard(Of(p)->m_lock);
    if (Of(p)->m_progress[h].empty()) Of(p)->m_firstProgressAt = Clock::now();
    Of(p)->m_progress[h].push_back(uiPercent);
  }
  static void OnState(void* p, T_Qor_UInt32 h, T_Qor_Int32 eState, T_Qor_Int32, uintptr_t) {
    if (eState == 1) {
      std::lock_guard<std::mutex> guard(Of(p)->m_lock);
      Of(p)->m_connectedAt = Clock::now();
    }
    Of(p)->Add("state " + std::to_string(h) + " " + std::to_string(eState));
    if (eState == 1 && Of(p)->endOnConnected.load() == h) Of(p)->pEnding->fpEnd(h);
  }

  std::map<T_Qor_UInt32, std::vector<T_Qor_UInt32>> m_progress;
  T_Qor_UInt32 m_offered = 0;
  Clock::time_point m_connectedAt{}, m_firstProgressAt{};
};

// "" when the percentages rise and end at 100, else what is wrong with them.
std::string ProgressFault(const std::vector<T_Qor_UInt32>& percents) {
  if (percents.empty()) return "no progress";
  for (size_t i = 1; i < percents.size(); i++)
    if (percents[i] < percents[i - 1]) return "progress falls";
  return percents.back() == 100 ? "" : "progress ends at " + std::to_string(percents.back());
}

class Transfers : public ::testing::TestWithParam<const Kind*> {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    ours_ = dir_.File("ours");
    theirs_ = dir_.File("theirs");
    mkdir(ours_.c_str(), 0700);
    mkdir(theirs_.c_str(), 0700);
    const std::string stores = Entry("FileTransferStorePath", ours_) +
                               Entry("ImageShareStorePath", ours_) +
                               Entry("FileTransferEnabled", "YES;") +
                               Entry("ImageShareEnabled", kImageShareTags) +
                               (PlainLines() ? Entry("IETFModeEnabled", "YES") : "");
    world_ = std::make_unique<SignedInLine>(MessagingConfig(stores + Entry("ChatEnabled", kImTags)),
                                            kRelayCalls);
    const std::string why = world_->Start();
    ASSERT_TRUE(why.empty()) << why;
    std::vector<std::string> bobs{"FileTransferStorePath=" + theirs_,
                                  "ImageShareStorePath=" + theirs_, "FileTransferEnabled=YES;",
                                  std::string("ImageShareEnabled=") + kImageShareTags,
                                  std::string("ChatEnabled=") + kImTags};
    if (PlainLines()) bobs.push_back("IETFModeEnabled=YES");
    bob_ = std::make_unique<SecondCore>("bob", bobs);
    ASSERT_EQ("", bob_->Ready());
    ASSERT_EQ(10, bob_->Do("online")) << bob_->Joined();
    ASSERT_TRUE(bob_->Heard("online 10")) << bob_->Joined();
    ASSERT_EQ(app_.Register(), e_Qor_Status_Success);
  }
  void TearDown() override {
    bob_.reset();
    world_.reset();
  }
  const Kind& K() const { return *GetParam(); }
  // Whether both cores sign in as plain SIP lines: no preconditions.
  virtual bool PlainLines() const { return false; }
  void ReuseJoinsAnOpenChatForAFileOnly();
  std::string Source(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Our offer of the file at path to bob; bob's id of it in *pBobId.
  T_Qor_UInt32 OfferToBob(const std::string& path, const std::string& type, std::string* pBobId) {
    const T_Ims_FileDescription description{path.c_str(),
                                            static_cast<T_Qor_UInt64>(std::filesystem::file_size(path)),
                                            type.c_str(), nullptr};
    T_Qor_UInt32 h = 0;
    EXPECT_EQ(K().fpInitiate(kBobUri, &description, &app_, &h), e_Qor_Status_Success);
    WaitUntil([&] { return !bob_->Find("offered").empty(); });
    const std::vector<std::string> f = control_line::Fields(bob_->Find("offered"), 3);
    *pBobId = f.size() > 1 ? f[1] : "";
    EXPECT_EQ(bob_->Find("offered"), "offered " + *pBobId + " " + std::to_string(K().iImKind) +
                                         " " + kAliceUri);
    return h;
  }
  // Bob's offer of the file at path to alice, as our application heard it.
  T_Qor_UInt32 OfferFromBob(const std::string& path, const std::string& type, std::string* pBobId) {
    EXPECT_EQ(10, bob_->Do("file start " + std::to_string(K().iImKind) + " " + kAliceUri + " " +
                           type + " " + path))
        << bob_->Joined();
    const std::vector<std::string> f = control_line::Fields(bob_->Find("chat "), 2);
    *pBobId = f.size() > 1 ? f[1] : "";
    EXPECT_TRUE(app_.Heard("offer ")) << app_.All();
    return app_.Offered();
  }

  TempDir dir_;
  std::string ours_, theirs_;
  std::unique_ptr<SignedInLine> world_;
  std::unique_ptr<SecondCore> bob_;
  TransferApp app_;
};

// Ours to bob: Connected, the file about 1000 ms later, progress rising to
// 100, completion and result 10 on our side, the file whole at bob's.
TEST_P(Transfers, OurFileReachesTheSecondCoreWhole) {
  const std::string bytes = Bytes(70000, 3);
  const std::string path = Source("holiday photo.jpg", bytes);
  std::string bobId;
  const T_Qor_UInt32 h = OfferToBob(path, "image/jpeg", &bobId);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(app_.Heard("state " + std::to_string(h) + " 1")) << app_.All();
  // The connection's own 10 comes as a result too: the completion tells the file went.
  ASSERT_TRUE(app_.Heard("complete " + std::to_string(h))) << app_.All();
  EXPECT_TRUE(app_.Heard("result " + std::to_string(h) + " 10")) << app_.All();
  EXPECT_EQ(ProgressFault(app_.Progress(h)), "");
  // The sender's pause: nothing before it, whatever the machine's speed;
  // and not much more. The first progress waits for bob's answer to the
  // first chunk too, which three sanitized cases a core can delay by a
  // second or two: the bound catches a pause taken twice or more, or a
  // wait for the connection's own time-out, not a slow answer.
  const auto pause = app_.FirstProgressAt() - app_.ConnectedAt();
  EXPECT_GE(pause, std::chrono::milliseconds(900));
  EXPECT_LT(pause, std::chrono::milliseconds(4000));
  ASSERT_TRUE(WaitUntil([&] { return !bob_->Find("complete " + bobId + " ").empty(); }))
      << bob_->Joined();
  const std::string received = bob_->Find("complete " + bobId + " ").substr(10 + bobId.size());
  EXPECT_EQ(received, theirs_ + "/holiday photo.jpg");
  const std::string digest = Oracle_Sha256File(path);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(Oracle_Sha256File(received), digest) << "the file differs";
  EXPECT_EQ(K().fpEnd(h), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(K().fpEnd(h)), e_Qor_Status_NotFound);
}

// Bob's to us: the offer's name, size and type as bob wrote them, one
// accept (a second answers 112), then the file whole in our store.
TEST_P(Transfers, TheSecondCoresFileReachesUsWhole) {
  const std::string bytes = Bytes(30001, 5);
  const std::string path = Source("report.pdf", bytes);
  std::string bobId;
  const T_Qor_UInt32 h = OfferFromBob(path, "application/pdf", &bobId);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(app_.Heard("offer " + std::to_string(h) + " report.pdf 30001 application/pdf " +
                         kBobUri))
      << app_.All();
  ASSERT_EQ(K().fpAccept(h), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(K().fpAccept(h)), 112);
  ASSERT_TRUE(bob_->Heard("state " + bobId + " 1 13")) << bob_->Joined();
  ASSERT_TRUE(app_.Heard("state " + std::to_string(h) + " 1")) << app_.All();
  // Connected comes before the MSRP connection is up: bob sends once it is.
  ASSERT_TRUE(bob_->Heard("connection " + bobId + " 10")) << bob_->Joined();
  EXPECT_EQ(10, bob_->Do("file send " + bobId + " " + path)) << bob_->Joined();
  ASSERT_TRUE(app_.Heard("complete " + std::to_string(h))) << app_.All();
  EXPECT_TRUE(app_.Heard("result " + std::to_string(h) + " 10")) << app_.All();
  EXPECT_EQ(ProgressFault(app_.Progress(h)), "");
  const std::string digest = Oracle_Sha256File(path);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(Oracle_Sha256File(ours_ + "/report.pdf"), digest) << "the file differs";
  EXPECT_EQ(10, bob_->Do("chat end " + bobId));
  EXPECT_TRUE(app_.Heard("state " + std::to_string(h) + " 3")) << app_.All();
  EXPECT_EQ(Qor_StatusCode(K().fpAccept(h)), e_Qor_Status_NotFound);
}

// Transfers between plain SIP lines: a file joining a chat adds its medium
// with a re-INVITE that needs no preconditions.
class TransfersOnPlainLines : public Transfers {
 protected:
  bool PlainLines() const override { return true; }
};

// Asked to re-use, a file joins the chat alice has open with bob (its
// offer a re-INVITE of the chat's dialog), an image makes a session of
// its own; either way no INVITE asks to hide alice ("Privacy: none"),
// bob is offered it in her name, the file reaches him whole and the chat
// goes on. Bob's core takes the joined file's medium with its own MSRP
// side in the answer to the re-INVITE. On lines with preconditions that
// answer waits for a reliable 183 to the re-INVITE, its PRACK and the
// UPDATE; the re-INVITE is never left with only its 100.
void Transfers::ReuseJoinsAnOpenChatForAFileOnly() {
  // Our SIP to kamailio crosses the loopback: the INVITEs are read there.
  TempDir captureDir;
  LoopbackCapture capture(captureDir.Path(), "udp port 5060");
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  ChatApp chat;
  ASSERT_EQ(chat.Register(), e_Qor_Status_Success);
  const char* to[] = {kBobUri};
  const T_Ims_UriList recipients{const_cast<char**>(to), 1};
  T_Qor_UInt32 open = 0;
  ASSERT_EQ(Ims_ChatInitiateSession(nullptr, &recipients, &chat, 1, nullptr, nullptr, &open),
            e_Qor_Status_Success);
  ASSERT_TRUE(chat.Heard("state " + std::to_string(open) + " 1")) << chat.All();
  ASSERT_TRUE(WaitUntil([&] { return bob_->Starting("offered ").size() == 1; })) << bob_->Joined();

  const std::string bytes = Bytes(20000, 9);
  const std::string path = Source("joined.bin", bytes);
  const T_Ims_FileDescription description{path.c_str(), bytes.size(), "application/octet-stream",
                                          nullptr};
  T_Qor_UInt32 h = 0;
  ASSERT_EQ(K().fpInitiateReusing(kBobUri, &description, &app_, &h), e_Qor_Status_Success);
  ASSERT_NE(SessionOf(open), nullptr);
  EXPECT_EQ(SessionOf(h) == SessionOf(open), K().bJoins);
  ASSERT_TRUE(WaitUntil([&] { return bob_->Starting("offered ").size() == 2; })) << bob_->Joined();
  const std::string offer = bob_->Starting("offered ").back();
  const std::vector<std::string> f = control_line::Fields(offer, 3);
  ASSERT_EQ(f.size(), 4u) << offer;
  EXPECT_EQ(f[2] + " " + f[3], std::to_string(K().iImKind) + " " + kAliceUri);
  // Joined or not, the file goes whole.
  ASSERT_TRUE(app_.Heard("complete " + std::to_string(h))) << app_.All() << bob_->Joined();
  EXPECT_TRUE(app_.Heard("result " + std::to_string(h) + " 10")) << app_.All();
  EXPECT_EQ(ProgressFault(app_.Progress(h)), "");
  ASSERT_TRUE(WaitUntil([&] { return !bob_->Find("complete " + f[1] + " ").empty(); }))
      << bob_->Joined();
  EXPECT_EQ(Oracle_Sha256File(theirs_ + "/joined.bin"), Oracle_Sha256File(path))
      << "the file differs";
  ASSERT_EQ(SendWhenUp(open, "text/plain", "after the file"), e_Qor_Status_Success);
  EXPECT_TRUE(WaitUntil([&] {
    for (const std::string& line : bob_->Starting("content "))
      if (line.find("after the file") != std::string::npos) return true;
    return false;
  })) << bob_->Joined();
  std::set<std::string> dialogs;
  for (const std::string& line :
       capture.Fields("sip.Method == \"INVITE\"", {"sip.Call-ID", "sip.Privacy"})) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    dialogs.insert(line.substr(0, tab));
    EXPECT_EQ(line.substr(tab + 1), "none") << line;
  }
  EXPECT_EQ(dialogs.size(), K().bJoins ? 1u : 2u);
  Ims_ChatEndSession(open);
}

TEST_P(Transfers, AReuseRequestJoinsAnOpenChatForAFileOnly) { ReuseJoinsAnOpenChatForAFileOnly(); }
TEST_P(TransfersOnPlainLines, AReuseRequestJoinsAnOpenChatForAFileOnly) {
  ReuseJoinsAnOpenChatForAFileOnly();
}

// Refused: bob's session ends without a byte, our id is stale; withdrawn
// by bob before an answer: the application hears it and the id is stale.
TEST_P(Transfers, ARefusedOrWithdrawnOfferLeavesNothingBehind) {
  const std::string path = Source("a.txt", "abc");
  // Our SIP to kamailio crosses the loopback: the refusal's status is read there.
  TempDir captureDir;
  LoopbackCapture capture(captureDir.Path(), "udp port 5060");
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  std::string bobId;
  const T_Qor_UInt32 refused = OfferFromBob(path, "text/plain", &bobId);
  ASSERT_NE(refused, 0u);
  EXPECT_EQ(Qor_StatusCode(K().fpReject(refused, 200, nullptr)), e_Qor_Status_IllegalArgument);
  ASSERT_EQ(K().fpReject(refused, 603, "Decline"), e_Qor_Status_Success);
  // Ended before it was ever connected.
  EXPECT_TRUE(WaitUntil([&] { return bob_->Count("state " + bobId + " 3 ") > 0; })) << bob_->Joined();
  EXPECT_EQ(bob_->Count("state " + bobId + " 1 "), 0u) << bob_->Joined();
  EXPECT_FALSE(capture.Fields("sip.Status-Code == 603", {"sip.Status-Code"}).empty());
  EXPECT_EQ(Qor_StatusCode(K().fpAccept(refused)), e_Qor_Status_NotFound);

  const std::string second = Source("b.txt", "defg");
  EXPECT_EQ(10, bob_->Do("file start " + std::to_string(K().iImKind) + " " + kAliceUri +
                         " text/plain " + second));
  ASSERT_TRUE(WaitUntil([&] { return app_.Count("offer ") == 2; })) << app_.All();
  const T_Qor_UInt32 withdrawn = app_.Offered();
  EXPECT_EQ(10, bob_->Do("chat end " + std::to_string(std::atoi(bobId.c_str()) + 1)));
  EXPECT_TRUE(app_.Heard("cancelled " + std::to_string(withdrawn))) << app_.All();
  EXPECT_EQ(app_.Count("cancelled " + std::to_string(withdrawn) + " with"), 0u);
  EXPECT_EQ(Qor_StatusCode(K().fpAccept(withdrawn)), e_Qor_Status_NotFound);
  EXPECT_TRUE(std::filesystem::is_empty(ours_));
}

// An initiate that fails after its IM session went out (here the session's
// state listener is refused) answers with that failure and leaves nothing:
// the session ends before bob could take it, and the application hears
// nothing of it, only of the next transfer, which goes as usual.
TEST_P(Transfers, AnInitiateFailingAfterTheOfferWentEndsItAndTellsTheCallerOnly) {
  const std::string path = Source("late.txt", "late");
  const T_Ims_FileDescription description{path.c_str(), 4, "text/plain", nullptr};
  T_Qor_UInt32 h = 0;
  {
    StateListenersRefused refused(e_Qor_Status_InsufficientMemory);
    EXPECT_EQ(Qor_StatusCode(K().fpInitiate(kBobUri, &description, &app_, &h)),
              e_Qor_Status_InsufficientMemory);
  }
  EXPECT_EQ(h, 0u);
  ASSERT_EQ(K().fpInitiate(kBobUri, &description, &app_, &h), e_Qor_Status_Success);
  ASSERT_TRUE(app_.Heard("result " + std::to_string(h) + " 10")) << app_.All() << bob_->Joined();
  // A late report of the failed one would come with its end, long before.
  std::istringstream heard(app_.All());
  for (std::string line; std::getline(heard, line);) {
    const std::vector<std::string> f = control_line::Fields(line, 3);
    EXPECT_TRUE(f.size() > 1 && f[1] == std::to_string(h)) << line;
  }
  // Only the second transfer ever connected at bob's. Our result comes
  // with the connection, which can be before bob's program has told its
  // own Connected: its lines are counted once it has the whole file, which
  // it tells after them.
  ASSERT_TRUE(WaitUntil([&] { return !bob_->Find("complete ").empty(); })) << bob_->Joined();
  std::istringstream bobs(bob_->Joined());
  int iConnected = 0;
  for (std::string line; std::getline(bobs, line);) {
    const std::vector<std::string> f = control_line::Fields(line, 4);
    if (f.size() > 2 && f[0] == "state" && f[2] == "1") ++iConnected;
  }
  EXPECT_EQ(iConnected, 1) << bob_->Joined();
}

// Ended in its Connected callback, during the sender's pause: no byte goes.
TEST_P(Transfers, AnEndDuringTheSendersPauseSendsNothing) {
  const std::string path = Source("never.bin", Bytes(5000, 9));
  app_.pEnding = &K();
  const T_Ims_FileDescription description{path.c_str(), 5000, "application/octet-stream", nullptr};
  // The id is known once the initiate returns, long before bob answers.
  T_Qor_UInt32 h = 0;
  ASSERT_EQ(K().fpInitiate(kBobUri, &description, &app_, &h), e_Qor_Status_Success);
  app_.endOnConnected = h;
  // Ended by the application: its own end reaches bob, and no Terminated
  // comes back. Bob hears it as the peer's end (its BYE), or, when the
  // closed MSRP connection reaches him first (the two go by different
  // roads), as his own end of a transfer whose connection went.
  ASSERT_TRUE(WaitUntil([&] { return !bob_->Find("offered").empty(); })) << bob_->Joined();
  const std::string bobId = control_line::Fields(bob_->Find("offered"), 2)[1];
  const std::string ended = "state " + bobId + " 3 ";
  ASSERT_TRUE(WaitUntil([&] { return !bob_->Find(ended).empty(); }))
      << bob_->Joined() << app_.All();
  const std::string reason = bob_->Find(ended).substr(ended.size());
  EXPECT_TRUE(reason == "2" || reason == "13") << bob_->Joined();
  EXPECT_TRUE(app_.Heard("state " + std::to_string(h) + " 1")) << app_.All();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(app_.Progress(h).empty());
  EXPECT_EQ(bob_->Count("progress "), 0u) << bob_->Joined();
  EXPECT_TRUE(std::filesystem::is_empty(theirs_));
}

// The switch's values, every entry's answer while it is off, and bad input.
TEST_P(Transfers, SwitchValuesAndBadInputHaveTheirOwnStatus) {
  const std::string path = Source("s.txt", "x");
  const T_Ims_FileDescription description{path.c_str(), 1, "text/plain", nullptr};
  T_Qor_UInt32 h = 0;
  // Unknown handles, null and missing arguments, sizes the offer cannot carry.
  EXPECT_EQ(Qor_StatusCode(K().fpAccept(12345)), e_Qor_Status_NotFound);
  EXPECT_EQ(Qor_StatusCode(K().fpReject(12345, 603, nullptr)), e_Qor_Status_NotFound);
  EXPECT_EQ(Qor_StatusCode(K().fpEnd(12345)), e_Qor_Status_NotFound);
  EXPECT_EQ(Qor_StatusCode(K().fpInitiate(nullptr, &description, nullptr, &h)), 12);
  EXPECT_EQ(Qor_StatusCode(K().fpInitiate(kBobUri, nullptr, nullptr, &h)), 12);
  EXPECT_EQ(Qor_StatusCode(Ims_FileTransferRegisterCallbacks(nullptr, nullptr, nullptr)), 12);
  const struct {
    const char* pszPath;
    T_Qor_UInt64 uiSize;
    const char* pszType;
    T_Qor_UInt32 uiStatus;
  } kBad[] = {
      {path.c_str(), 0x100000000ull, "text/plain", e_Qor_Status_SizeLimitation},
      {path.c_str(), 1, nullptr, 12},
      {nullptr, 1, "text/plain", 12},
      {"/no/such/file.txt", 1, "text/plain", e_Qor_Status_UnknownFailure},
      {"/tmp/", 1, "text/plain", 12},
  };
  for (const auto& bad : kBad) {
    const T_Ims_FileDescription d{bad.pszPath, bad.uiSize, bad.pszType, nullptr};
    EXPECT_EQ(Qor_StatusCode(K().fpInitiate(kBobUri, &d, nullptr, &h)), bad.uiStatus)
        << (bad.pszPath != nullptr ? bad.pszPath : "(null)") << " " << bad.uiSize;
  }
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(bob_->Count("offered"), 0u);
  // Only the word "YES" before the ";" turns the kind on ("yes;" is off); a
  // value the store refuses (its feature lists end in ";": "YES", "yes",
  // "YES ") leaves the switch as it was, on or off.
  const struct {
    const char* pszValue;
    bool bOn;
    bool bStored;
  } kValues[] = {{"yes;", false, true}, {"YES;+g.oma.sip-im;", true, true}, {"YES ", true, false},
                 {"YES", true, false},  {"NO;", false, true},             {"YES ", false, false},
                 {"YES", false, false}, {"yes", false, false},            {"YES;", true, true}};
  for (const auto& value : kValues) {
    const T_Qor_Status set = service_api_test::SetParam(K().eSwitch, value.pszValue);
    ASSERT_EQ(Qor_IsSuccess(set), value.bStored) << "\"" << value.pszValue << "\"";
    const T_Qor_UInt32 uiWant = value.bOn ? e_Qor_Status_NotFound : e_Qor_Status_ServiceDisabled;
    EXPECT_EQ(Qor_StatusCode(K().fpAccept(12345)), uiWant) << "\"" << value.pszValue << "\"";
    EXPECT_EQ(Qor_StatusCode(K().fpEnd(12345)), uiWant) << "\"" << value.pszValue << "\"";
    EXPECT_EQ(Qor_StatusCode(K().fpReject(12345, 603, nullptr)), uiWant) << value.pszValue;
    const T_Qor_Status initiate = K().fpInitiate(nullptr, &description, nullptr, &h);
    EXPECT_EQ(Qor_StatusCode(initiate), value.bOn ? 12u : 52u) << value.pszValue;
  }
  // Off, the other kind still works.
  const Kind& other = &K() == &kFile ? kImage : kFile;
  EXPECT_EQ(Qor_StatusCode(other.fpAccept(12345)), e_Qor_Status_NotFound);
}

// The last registration leaving ends the transfers still offered (this one
// offered without a type); its kind's entries then know none of them.
TEST_P(Transfers, TheLastRegistrationLeavingEndsItsKindsTransfers) {
  const std::string path = Source("left.txt", "left");
  std::string bobId;
  const T_Qor_UInt32 h = OfferFromBob(path, "-", &bobId);
  ASSERT_NE(h, 0u);
  // An offer without a type: the application gets none.
  EXPECT_TRUE(app_.Heard("offer " + std::to_string(h) + " left.txt 4 (null) " + kBobUri))
      << app_.All();
  T_Qor_UInt16* const pusId = &K() == &kFile ? &app_.fileId : &app_.imageId;
  const T_Qor_UInt16 usGone = *pusId;
  ASSERT_EQ(&K() == &kFile ? Ims_FileTransferRegisterCallbacks(nullptr, nullptr, pusId)
                           : Ims_ImageShareRegisterCallbacks(nullptr, nullptr, pusId),
            e_Qor_Status_Success);
  *pusId = 0;
  EXPECT_TRUE(WaitUntil([&] { return bob_->Count("state " + bobId + " 3 ") > 0; })) << bob_->Joined();
  EXPECT_EQ(Qor_StatusCode(K().fpAccept(h)), e_Qor_Status_NotFound);
  T_Qor_UInt16 usAgain = usGone;
  EXPECT_EQ(Qor_StatusCode(&K() == &kFile ? Ims_FileTransferRegisterCallbacks(nullptr, nullptr, &usAgain)
                                          : Ims_ImageShareRegisterCallbacks(nullptr, nullptr, &usAgain)),
            e_Qor_Status_NotFound);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, Transfers, ::testing::Values(&kFile, &kImage),
                         [](const auto& info) { return std::string(info.param->pszName); });
INSTANTIATE_TEST_SUITE_P(BothKinds, TransfersOnPlainLines, ::testing::Values(&kFile, &kImage),
                         [](const auto& info) { return std::string(info.param->pszName); });

// A key registered twice keeps one registration and its id; an update
// needs that id; a removal is by id.
TEST(TransferRegistrations, AKeyKeepsOneRegistrationAndItsId) {
  // Only the service's own tables, without a framework: reached directly.
  using namespace ims_api;
  const TransferKind& kind = FileTransferKind();
  TransferRegistration first, again, found;
  first.bKeyed = again.bKeyed = true;
  first.key = again.key = "k";
  first.usId = 7;
  first.uiKey = TransferNewKey(kind);
  again.pController = &found;
  bool bNew = false;
  TransferRegistrationPut(kind, first, &bNew, &found);
  EXPECT_TRUE(bNew);
  TransferRegistrationPut(kind, again, &bNew, &found);
  EXPECT_FALSE(bNew);
  EXPECT_EQ(found.usId, 7);
  ASSERT_EQ(TransferNamedFind(kind, "k", &found), e_Qor_Status_Success);
  EXPECT_EQ(found.pController, &found);
  EXPECT_EQ(Qor_StatusCode(TransferNamedFind(kind, nullptr, &found)), e_Qor_Status_NotFound);
  EXPECT_EQ(Qor_StatusCode(TransferRegistrationUpdate(kind, "k", 8, nullptr, {})),
            e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_StatusCode(TransferRegistrationUpdate(kind, "other", 7, nullptr, {})),
            e_Qor_Status_NotFound);
  EXPECT_EQ(TransferRegistrationUpdate(kind, "k", 7, nullptr, {}), e_Qor_Status_Success);
  // Image share's tables never see it.
  EXPECT_NE(TransferNamedFind(ImageShareKind(), "k", &found), e_Qor_Status_Success);
  bool bLast = false;
  std::vector<TransferSessionRef> sessions;
  ASSERT_EQ(TransferRegistrationRemove(kind, 7, &bLast, &sessions), e_Qor_Status_Success);
  EXPECT_TRUE(bLast);
}

// The name a path offers, and the destination each kind offers to.
TEST(TransferTexts, PathsNameTheirFileAndImageShareQuotesADisplayName) {
  using namespace ims_api;
  const struct {
    const char* pszPath;
    const char* pszName;
  } kPaths[] = {{"/home/a/photo.jpg", "photo.jpg"}, {"/home/a/README", "README"},
                {"photo.jpg", "photo.jpg"},         {"/home/a/", ""},
                {"C:\\x\\y.txt", "C:\\x\\y.txt"}};
  for (const auto& p : kPaths) EXPECT_EQ(OfferedName(p.pszPath), p.pszName) << p.pszPath;
  const struct {
    const char* pszTo;
    const char* pszImage;
  } kDestinations[] = {
      {"Bob <sip:bob@x.test>", "\"Bob\"<sip:bob@x.test>"},
      {"\"Bob\" <sip:bob@x.test>", "\"Bob\"<sip:bob@x.test>"},
      {"<sip:bob@x.test>", "sip:bob@x.test"},
      {"sip:bob@x.test", "sip:bob@x.test"},
      {"\"a \\\"<x>\\\"\" <sip:a@b>", "\"a \\\"<x>\\\"\"<sip:a@b>"},
  };
  for (const auto& d : kDestinations) {
    EXPECT_EQ(TransferDestination(ImageShareKind(), d.pszTo), d.pszImage) << d.pszTo;
    EXPECT_EQ(TransferDestination(FileTransferKind(), d.pszTo), d.pszTo);
  }
}

}  // namespace
