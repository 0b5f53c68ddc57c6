// Files between the real program (alice) and the second core (bob), both
// signed in at a kamailio the test starts in its own network, bob's core
// in a namespace of its own: bob's offer opens the question on his page,
// Accept by keyboard takes the file into the download folder byte for
// byte, a name made of markup stays text; a file alice picks in the
// page's chooser, on an account she typed in, reaches bob whole; the live entry follows each to its end;
// settings saved while a file comes in wait, when told to, until it is whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <memory>
#include <sstream>

#include "call_steps.h"
#include "chat_steps.h"
#include "control_line.h"
#include "desktop_session.h"
#include "peer_process.h"
#include "program_line.h"
#include "program_run.h"
#include "second_core.h"
#include "sqlite_shell.h"
#include "typed_account.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

constexpr const char* kBob = "sip:bob@ostrel.test";
constexpr const char* kAlice = "sip:alice@ostrel.test";
constexpr const char* kImTags =
    "YES;+g.oma.sip-im;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.im\";";
// File transfer and image share are offered only to a line registered
// with their tags (the file transfer tag joins the chat's list).
constexpr const char* kFileTransferTags =
    "YES;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft\";";
constexpr const char* kImageShareTags =
    "YES;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is\";";

std::string Bytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first file of that name below folder, "" when none.
std::string FindBelow(const std::string& folder, const std::string& name) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->path().filename() == name) return it->path().string();
  }
  return "";
}

class TransferProgram : public ProgramLineTest {
 protected:
  // bob is found in the location table as alice is.
  std::string OtherRequests() const override {
    return "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
           "  if (has_totag()) { loose_route(); t_relay(); exit; }\n"
           "  record_route();\n"
           "  if (!lookup(\"location\")) { sl_send_reply(\"480\", \"Not registered\"); exit; }\n"
           "  t_relay();\n";
  }
  void SetUp() override {
    ProgramLineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_theirs = m_files.File("theirs");
    std::filesystem::create_directories(m_theirs);
    m_bob = std::make_unique<SecondCore>(
        "bob", std::vector<std::string>{"FileTransferStorePath=" + m_theirs,
                                        std::string("FileTransferEnabled=") + kFileTransferTags,
                                        std::string("ImageShareEnabled=") + kImageShareTags,
                                        std::string("ChatEnabled=") + kImTags});
    ASSERT_EQ("", m_bob->Ready());
    ASSERT_EQ(10, m_bob->Do("online")) << m_bob->Joined();
    ASSERT_TRUE(m_bob->Heard("online 10", std::chrono::seconds(20))) << m_bob->Joined();
    const std::string services =
        Entry("ImServiceEnabled", kImTags) + Entry("ChatEnabled", kImTags) +
        Entry("FileTransferEnabled", kFileTransferTags) +
        Entry("ImageShareEnabled", kImageShareTags) + Entry("UDPSize", "-1");
    if (m_accountTyped) {
      Install(m_session, services);
    } else {
      std::filesystem::create_directories(m_session.ConfigFolder());
      std::ofstream(m_session.ConfigFolder() + "/IMS_Config_Factory.ini")
          << services + AccountConfiguration(kPassword);
    }
    BeforeTheProgram();
    StartWithOpenerHeard();
    if (m_accountTyped) {
      m_window = SignedInAsTyped(m_session, m_report, *m_run);
      ASSERT_FALSE(m_window.empty()) << m_session.VisibleWindows() << Log() << m_report.Since(0);
      return;
    }
    // A program with its web views beside others under the sanitizers:
    // more than the usual 20 s on a loaded machine.
    m_window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
    ASSERT_FALSE(m_window.empty()) << Log();
    ASSERT_TRUE(m_report.WaitState("Online", 0, 30000)) << Log();
  }
  void TearDown() override {
    if (!m_window.empty()) {
      // The program signs out before it ends: under the sanitizers beside
      // other programs that took longer than 10 s.
      m_session.Keys(m_window, "ctrl+q");
      EXPECT_EQ(m_run->WaitExit(30000), 0) << Log();
    }
    m_bob.reset();
  }
  // What a case needs on the desktop before the program starts.
  virtual void BeforeTheProgram() {}
  // The program starts with the desktop's opener (xdg-open, which Qt runs
  // for a file to open on a desktop with no other) found first in a folder
  // of the test's, where a stand-in writes each address it is given to a
  // file: the opener belongs to the desktop, not to the program.
  void StartWithOpenerHeard() {
    const std::string folder = m_files.File("opener");
    std::filesystem::create_directories(folder);
    m_opened = m_files.File("opened.txt");
    std::ofstream(folder + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << m_opened << "'\n";
    std::filesystem::permissions(folder + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (folder + ":" + path).c_str(), 1);
    m_run = std::make_unique<ProgramRun>(m_session.Home("ostrel.log"));
    setenv("PATH", path.c_str(), 1);
  }
  // The visible windows titled by bob's address alone, oldest first (X
  // hands a program's windows growing ids), once at least count show;
  // fewer when they did not within 20 s. An offer's question and the page
  // behind it, made just before it, both carry that title.
  std::vector<std::string> BobsWindows(size_t count) const {
    std::vector<std::string> ids;
    WaitUntil(
        [&] {
          ids.clear();
          std::istringstream lines(m_session.VisibleWindows());
          for (std::string line; std::getline(lines, line);) {
            const size_t blank = line.find(' ');
            if (blank != std::string::npos && line.substr(blank + 1) == kBob)
              ids.push_back(line.substr(0, blank));
          }
          std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
            return std::stoul(a) < std::stoul(b);
          });
          return ids.size() >= count;
        },
        std::chrono::seconds(20));
    return ids;
  }
  // bob, who takes every offer, sends a line that opens his page; alice
  // picks the file at path in the page's chooser. The page's id, "" when a
  // step failed.
  std::string OfferedToBobFromTheChooser(const std::string& path) {
    m_bob->Command("offers accept");
    if (m_bob->Do(std::string("page send ") + kAlice + " " + control_line::Escape("hi")) != 10)
      return "";
    const std::string page = m_session.WaitWindow(kBob);
    if (page.empty()) return "";
    // With the mouse: the web view keeps Tab for its links, the input for its text.
    return PickFileOnPage(m_session, m_report, page, path) ? page : "";
  }
  // bob's offer's question: the newest of the two; "" when it never showed.
  std::string QuestionFromBob() const {
    const std::vector<std::string> ids = BobsWindows(2);
    return ids.size() >= 2 ? ids.back() : "";
  }
  std::string Source(const std::string& name, const std::string& bytes) {
    const std::string path = m_files.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Log() const { return Slurp(m_session.Home("ostrel.log")); }
  std::string Sql(const std::string& query) const {
    return Shell(m_session.DataFolder() + "/data.db", query);
  }
  // bob offers the file at path as that kind ("1" a file, "4" an image),
  // alice accepts it by keyboard and bob's side connects: bob's id for the
  // transfer, "" when any step failed.
  std::string AcceptedFromBob(const char* kind, const std::string& type, const std::string& path) {
    if (m_bob->Do(std::string("file start ") + kind + " " + kAlice + " " + type + " " + path) != 10)
      return "";
    const std::vector<std::string> chat = control_line::Fields(m_bob->Find("chat "), 2);
    if (chat.size() != 2) return "";
    const std::string question = QuestionFromBob();
    if (question.empty() || m_report.TabTo(question, "acceptButton").name != "acceptButton")
      return "";
    m_session.Keys(question, "space");
    if (!m_session.WindowGone(question)) return "";
    return m_bob->Heard("connection " + chat[1] + " 10", std::chrono::seconds(20)) ? chat[1] : "";
  }
  // Where the file of that name landed below alice's home once it holds
  // size bytes, waiting up to 30 s; "" when it never did.
  std::string LandedInFull(const std::string& name, size_t size) const {
    std::string path;
    return WaitUntil([&] { return !(path = FindBelow(m_session.Home(), name)).empty() &&
                                  ReadAll(path).size() == size; },
                     std::chrono::seconds(30))
               ? path
               : "";
  }
  // Whether bob's page came to show text in its timeline, as painted.
  bool PageShows(const std::string& text) const {
    return WaitUntil(
        [&] {
          for (const ReportLine& line : m_report.Lines()) {
            const size_t bar = line.text.find('|');
            if (line.what == "page" && line.text.find(kBob) < bar &&
                line.text.find(text, bar) != std::string::npos)
              return true;
          }
          return false;
        },
        std::chrono::seconds(20));
  }

  TempDir m_files;
  std::string m_theirs;
  std::unique_ptr<SecondCore> m_bob;
  void CancelMidWay(const std::string& page, const std::string& bobId);

  std::unique_ptr<ProgramRun> m_run;
  std::string m_window;
  std::string m_opened;
  // The account typed in through the program's own screens, not brought
  // with the installation.
  bool m_accountTyped = false;
};

// The installation brings the services but no account; alice types hers in.
class TransferProgramTypedAccount : public TransferProgram {
 protected:
  TransferProgramTypedAccount() { m_accountTyped = true; }
};

TEST_F(TransferProgram, BobsFileIsAskedAboutAndArrivesWhole) {
  const std::string bytes = Bytes(300001, 5);
  const std::string path = Source("report.pdf", bytes);
  ASSERT_EQ(10, m_bob->Do(std::string("file start 1 ") + kAlice + " application/pdf " + path))
      << m_bob->Joined();
  const std::vector<std::string> chat = control_line::Fields(m_bob->Find("chat "), 2);
  ASSERT_EQ(chat.size(), 2u) << m_bob->Joined();
  const std::string bobId = chat[1];
  // The question opens over bob's page, titled with his address.
  const std::string question = QuestionFromBob();
  ASSERT_FALSE(question.empty()) << m_session.VisibleWindows() << Log();
  EXPECT_EQ(CompareScreen(m_session, "file_offer_from_bob"), "");
  const ReportLine accept = m_report.TabTo(question, "acceptButton");
  ASSERT_EQ(accept.name, "acceptButton") << Log();
  m_session.Keys(question, "space");
  ASSERT_TRUE(m_bob->Heard("connection " + bobId + " 10", std::chrono::seconds(20)))
      << m_bob->Joined() << Log();
  // bob is no contact: the page his offer opened is titled by his address
  // alone, as one his line opens.
  EXPECT_NE(m_session.WaitWindow(kBob, 10000, question), "") << m_session.VisibleWindows();
  EXPECT_EQ(10, m_bob->Do("file send " + bobId + " " + path)) << m_bob->Joined();
  const std::string received = LandedInFull("report.pdf", bytes.size());
  ASSERT_NE(received, "") << Log();
  EXPECT_TRUE(ReadAll(received) == bytes) << "the file differs: " << received;
  EXPECT_NE(received.find("/Ostrel/"), std::string::npos) << received;
  // The live entry followed the transfer to its end, and its Open, clicked,
  // hands the received file to the desktop.
  EXPECT_TRUE(PageShows("File received")) << Log();
  const std::vector<std::string> page = BobsWindows(1);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows();
  EXPECT_TRUE(ClickLiveButton(m_session, m_report, page.front(), kBob, "Open",
                              [&] {
                                return WaitUntil(
                                    [&] { return Slurp(m_opened) == "file://" + received + "\n"; },
                                    std::chrono::seconds(10));
                              }))
      << Slurp(m_opened) << Log();

  // The history tab says the file came in, and says it the same after a
  // restart (the store keeps its direction).
  const auto arrived = [](const PageSeen& p) {
    return p.text.find("report.pdf") != std::string::npos &&
           p.text.find("File received") != std::string::npos &&
           p.text.find("File sent") == std::string::npos;
  };
  ASSERT_TRUE(ShowTab(m_session, m_report, m_window, 1));
  const PageSeen before = WaitPage(m_report, "Ostrel", arrived);
  EXPECT_TRUE(arrived(before)) << before.text;
  m_session.Keys(m_window, "ctrl+q");
  ASSERT_EQ(m_run->WaitExit(30000), 0) << Log();
  const size_t restartedAt = m_report.Lines().size();
  m_run = std::make_unique<ProgramRun>(m_session.Home("ostrel.log"));
  m_window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
  ASSERT_FALSE(m_window.empty()) << Log();
  ASSERT_TRUE(ShowTab(m_session, m_report, m_window, 1));
  const PageSeen after = WaitPageSince(m_report, "Ostrel", restartedAt, arrived);
  EXPECT_TRUE(arrived(after)) << after.text;
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/history_received_file_after_restart.png"));
}

// A name made to be markup, quote included, stays text on the page and
// lands as a plain file in the download folder.
TEST_F(TransferProgram, AMarkupNameStaysTextAndLandsInTheDownloadFolder) {
  const std::string name = "\"><img src=x onerror=window.pwned=1>.png";
  const std::string bytes = Bytes(4000, 2);
  const std::string path = Source(name, bytes);
  ASSERT_EQ(10, m_bob->Do(std::string("file start 1 ") + kAlice + " image/png " + path))
      << m_bob->Joined();
  const std::vector<std::string> chat = control_line::Fields(m_bob->Find("chat "), 2);
  ASSERT_EQ(chat.size(), 2u) << m_bob->Joined();
  const std::string question = QuestionFromBob();
  ASSERT_FALSE(question.empty()) << m_session.VisibleWindows() << Log();
  ASSERT_EQ(m_report.TabTo(question, "acceptButton").name, "acceptButton") << Log();
  m_session.Keys(question, "space");
  ASSERT_TRUE(m_bob->Heard("connection " + chat[1] + " 10", std::chrono::seconds(20)))
      << m_bob->Joined() << Log();
  EXPECT_EQ(10, m_bob->Do("file send " + chat[1] + " " + path)) << m_bob->Joined();
  EXPECT_TRUE(PageShows("File received")) << Log();
  EXPECT_TRUE(PageShows(name)) << Log();
  std::string summary;
  for (const ReportLine& line : m_report.Lines())
    if (line.what == "page") summary = line.text;
  EXPECT_NE(summary.find("\tundefined"), std::string::npos) << summary;  // window.pwned
  std::string received;
  ASSERT_TRUE(WaitUntil([&] { return !(received = FindBelow(m_session.Home(), std::filesystem::path(name).filename())).empty(); },
                        std::chrono::seconds(20)))
      << Log();
  EXPECT_EQ(std::filesystem::path(received).parent_path().filename(), "Ostrel") << received;
  EXPECT_TRUE(ReadAll(received) == bytes) << "the file differs";
}

TEST_F(TransferProgramTypedAccount, AFilePickedInTheChooserReachesBobWhole) {
  const std::string bytes = Bytes(200000, 9);
  const std::string path = Source("holiday.bin", bytes);
  ASSERT_NE(OfferedToBobFromTheChooser(path), "") << m_session.VisibleWindows() << Log();
  ASSERT_TRUE(WaitUntil([&] { return !m_bob->Find("complete ").empty(); }, std::chrono::seconds(30)))
      << m_bob->Joined() << Log();
  const std::string complete = m_bob->Find("complete ");
  const std::string received = complete.substr(complete.find(' ', 9) + 1);
  EXPECT_EQ(received, m_theirs + "/holiday.bin");
  EXPECT_TRUE(ReadAll(received) == bytes) << "the file differs";
  EXPECT_TRUE(PageShows("File sent")) << Log();
}

// The link with bob carries a few Mbit/s while it lives, so that a file of
// some megabytes is still going seconds after it started: shaped on its
// way to bob, policed on its way from him (TCP slows down to the rate).
class SlowLink {
 public:
  SlowLink(const std::string& make, const std::string& undo)
      : m_made(Capture(make + " 2>&1; echo $?") == "0\n"), m_undo(undo) {}
  ~SlowLink() {
    if (m_made) Capture(m_undo);
  }
  bool Made() const { return m_made; }

 private:
  bool m_made;
  std::string m_undo;
};

// Cancel pressed with the mouse on the live entry of the page whose window
// is page while bob's transfer bobId is still going: bob hears the
// transfer end before its last byte, and alice's history stores it as
// failed (5); the entry no longer offers Cancel.
void TransferProgram::CancelMidWay(const std::string& page, const std::string& bobId) {
  // bob's session ends (state 3), whatever reason his side gives.
  EXPECT_TRUE(ClickLiveButton(m_session, m_report, page, kBob, "Cancel",
                              [&] {
                                return WaitUntil(
                                    [&] { return !m_bob->Find("state " + bobId + " 3 ").empty(); },
                                    std::chrono::seconds(20));
                              }))
      << m_bob->Joined() << Log();
  EXPECT_EQ(m_bob->Find("complete "), "") << m_bob->Joined();
  EXPECT_EQ(m_bob->Find("progress " + bobId + " 100"), "") << m_bob->Joined();
  EXPECT_TRUE(WaitUntil([&] { return Sql("SELECT File_iState FROM File_Image_HISTORY;") == "5\n"; },
                        std::chrono::seconds(10)))
      << Sql("SELECT * FROM File_Image_HISTORY;") << Log();
  EXPECT_TRUE(WaitUntil([&] { return m_report.LiveButton(kBob, "Cancel").name.empty(); },
                        std::chrono::seconds(10)));
}

// Ours to bob: nothing of the file stays on his side, under any name.
TEST_F(TransferProgram, CancelMidWayEndsOurTransferOnBothSidesAndBobKeepsNoFile) {
  SlowLink slow("tc qdisc add dev osc0 root tbf rate 4mbit burst 16kb latency 500ms",
                "tc qdisc del dev osc0 root");
  ASSERT_TRUE(slow.Made());
  const std::string path = Source("film.bin", Bytes(3000000, 3));
  const std::string page = OfferedToBobFromTheChooser(path);
  ASSERT_NE(page, "") << m_session.VisibleWindows() << Log();
  ASSERT_TRUE(WaitUntil([&] { return !m_bob->Find("progress ").empty(); }, std::chrono::seconds(30)))
      << m_bob->Joined() << Log();
  CancelMidWay(page, control_line::Fields(m_bob->Find("progress "), 2)[1]);
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::is_empty(m_theirs); }, std::chrono::seconds(10)))
      << m_theirs;
}

// bob's to us: nothing of the file stays in alice's download folder.
TEST_F(TransferProgram, CancelMidWayEndsBobsTransferOnBothSidesAndWeKeepNoFile) {
  const std::string rules = m_files.File("slow.nft");
  std::ofstream(rules) << "table inet slow {\n chain in {\n"
                          "  type filter hook input priority 0; policy accept;\n"
                          "  iifname \"osc0\" meta l4proto tcp limit rate over 500 kbytes/second drop\n"
                          " }\n}\n";
  SlowLink slow("nft -f " + rules, "nft delete table inet slow");
  ASSERT_TRUE(slow.Made());
  const std::string bytes = Bytes(3000000, 4);
  const std::string path = Source("film.bin", bytes);
  const std::string bobId = AcceptedFromBob("1", "application/octet-stream", path);
  ASSERT_NE(bobId, "") << m_bob->Joined() << m_session.VisibleWindows() << Log();
  const std::vector<std::string> page = BobsWindows(1);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows();
  EXPECT_EQ(10, m_bob->Do("file send " + bobId + " " + path)) << m_bob->Joined();
  ASSERT_TRUE(WaitUntil([&] { return !m_bob->Find("progress " + bobId + " ").empty(); },
                        std::chrono::seconds(20)))
      << m_bob->Joined() << Log();
  CancelMidWay(page.front(), bobId);
  // Under no name: the Ostrel download folder is empty or was never made.
  const std::string folder = FindBelow(m_session.Home(), "Ostrel");
  EXPECT_TRUE(WaitUntil([&] { return folder.empty() || std::filesystem::is_empty(folder); },
                        std::chrono::seconds(10)))
      << folder;
}

TEST_F(TransferProgram, BobsSharedImageArrivesWhole) {
  const std::string bytes = Bytes(120000, 7);
  const std::string path = Source("beach.png", bytes);
  const std::string bobId = AcceptedFromBob("4", "image/png", path);
  ASSERT_NE(bobId, "") << m_bob->Joined() << m_session.VisibleWindows() << Log();
  EXPECT_EQ(10, m_bob->Do("file send " + bobId + " " + path)) << m_bob->Joined();
  const std::string received = LandedInFull("beach.png", bytes.size());
  ASSERT_NE(received, "") << Log();
  EXPECT_TRUE(ReadAll(received) == bytes) << "the image differs: " << received;
  EXPECT_EQ(std::filesystem::path(received).parent_path().filename(), "Ostrel") << received;
  EXPECT_TRUE(PageShows("Image received")) << Log();
}

// Settings saved while bob's file is under way do not cut it: the program
// asks, naming the transfer; "After it ends" keeps the line up (no
// sign-out while bob has yet to send a byte), the file then arrives whole,
// and only then does the program sign out and in again with the settings.
TEST_F(TransferProgram, SettingsSavedDuringATransferAskAndApplyOnceItEnds) {
  const std::string bytes = Bytes(200000, 6);
  const std::string path = Source("minutes.pdf", bytes);
  const std::string bobId = AcceptedFromBob("1", "application/pdf", path);
  ASSERT_NE(bobId, "") << m_bob->Joined() << m_session.VisibleWindows() << Log();

  const size_t shown = SaveSettings(m_session, m_report, m_window);
  ASSERT_GT(shown, 0u) << m_session.VisibleWindows();
  const std::string ask = m_session.WaitWindow("Apply Settings");
  ASSERT_FALSE(ask.empty()) << m_session.VisibleWindows() << m_report.Since(shown);
  EXPECT_TRUE(m_report.WaitReported(
      "box", "qt_msgbox_label",
      "Apply Settings|A file transfer is in progress. Applying these settings signs you out and "
      "ends it.",
      shown))
      << m_report.Since(shown);
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_session.Screenshot("screens/apply_during_transfer.png"));
  const ReportLine later = m_report.TabTo(ask, "afterTheCallButton");
  ASSERT_EQ(later.name, "afterTheCallButton") << m_report.Since(shown);
  EXPECT_EQ(later.text, "After it ends");
  m_session.Keys(ask, "space");
  EXPECT_TRUE(m_session.WindowGone(ask));
  EXPECT_FALSE(m_report.WaitState("Signing out", shown, 2000)) << m_report.Since(shown);

  const size_t sent = m_report.Lines().size();
  EXPECT_EQ(10, m_bob->Do("file send " + bobId + " " + path)) << m_bob->Joined();
  const std::string received = LandedInFull("minutes.pdf", bytes.size());
  ASSERT_NE(received, "") << m_bob->Joined() << Log();
  EXPECT_TRUE(ReadAll(received) == bytes) << "the file differs: " << received;
  EXPECT_TRUE(PageShows("File received")) << Log();
  // The saved settings apply now: the line signs in again with them (its
  // sign-out may pass between two paints of the label).
  EXPECT_TRUE(m_report.WaitState("Signing in", sent)) << m_report.Since(sent);
  EXPECT_TRUE(m_report.WaitState("Online", sent)) << m_report.Since(sent) << Log();
}

// The same with a tray host (trayer) on the desktop before the program.
class TransferProgramInTheTray : public TransferProgram {
 protected:
  void BeforeTheProgram() override {
    m_trayer = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/trayer", "--edge", "bottom", "--align", "right"},
        m_session.Home("trayer.log"));
    ASSERT_FALSE(m_session.WaitWindow("panel").empty()) << Slurp(m_session.Home("trayer.log"));
  }
  std::unique_ptr<PeerProcess> m_trayer;
};

// A file offered while the window is hidden in the tray is told there as
// text: who offers it, by address; the question opens all the same.
TEST_F(TransferProgramInTheTray, AnOfferWhileTheWindowIsHiddenIsToldInTheTray) {
  // Hidden, the window takes no keys to quit: the program is ended as
  // the case ends.
  const std::string window = std::move(m_window);
  m_window.clear();
  m_session.AskToClose(window);
  ASSERT_TRUE(m_session.WindowGone(window));
  const std::string path = Source("notes.txt", Bytes(1000, 8));
  ASSERT_EQ(10, m_bob->Do(std::string("file start 1 ") + kAlice + " text/plain " + path))
      << m_bob->Joined();
  const std::string question = QuestionFromBob();
  ASSERT_FALSE(question.empty()) << m_session.VisibleWindows() << Log();
  std::string told;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const ReportLine& line : m_report.Lines())
          if (line.what == "tray" && line.text.find("offers") != std::string::npos) told = line.text;
        return !told.empty();
      },
      std::chrono::seconds(20)))
      << Log();
  EXPECT_EQ(told, std::string("Ostrel|") + kBob + " offers a file");
  ASSERT_EQ(m_report.TabTo(question, "rejectButton").name, "rejectButton") << Log();
  m_session.Keys(question, "space");
  EXPECT_TRUE(m_session.WindowGone(question));
}

}  // namespace
