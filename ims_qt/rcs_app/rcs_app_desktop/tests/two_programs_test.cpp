// Two real programs talking to each other (two_programs.h).
// alice opens bob's page from her contacts; in session mode her first line
// starts the session and lines go both ways, stored on both sides; a file
// picked in her page's chooser is offered on bob's screen with its name
// and size, taken, and arrives byte for byte while both live entries rise
// to their end; Cancel mid-way ends the transfer on both sides.
#include <gtest/gtest.h>

#include "two_programs.h"

namespace {

// In session mode alice's first line opens the session to bob's program,
// which opens her page with it; his answer and her next line go in that
// session; both stores hold all three lines with their directions. What
// alice types shows on bob's page as she types, and goes when her line
// arrives. bob's client takes chat and images but no files: alice's page
// of him, asked as it opens, offers no file button.
TEST_F(TwoPrograms, SessionChatGoesBothWaysWithTypingShownAndThePeersCapabilities) {
  StartBoth(Entry("ImMessagingMode", "SESSION") + Entry("ImServiceEnabled", kChatTags),
            Entry("ChatEnabled", "YES;+g.oma.sip-im;3gpp-application.ims.iari.rcse.im;") +
                Entry("ImageShareEnabled", "YES;3gpp-application.ims.iari.gsma-is;"),
            Entry("ChatEnabled", kChatTags));
  const std::string page = AlicesPageOfBob();
  ASSERT_FALSE(page.empty()) << m_alice.session.VisibleWindows() << m_alice.Log();
  const auto button = [&](const char* name) { return m_alice.report.Enabled(kBobsPage, name); };
  // Each button is reported as it is painted, one after another: the page
  // is as his answer left it once all three show it.
  EXPECT_TRUE(WaitReport(
      [&] {
        return button("fileShareButton") == "no" && button("imageShareButton") == "yes" &&
               button("chatButton") == "yes";
      },
      std::chrono::seconds(30)))
      << m_alice.report.Since(0) << m_alice.Log();
  const std::string first = "Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E :-)";
  TypeOnPage(m_alice.session, m_alice.report, page, first);

  m_bob->Use();
  const std::string bobsPage = m_bob->session.WaitWindow(kAlice, 40000);
  ASSERT_FALSE(bobsPage.empty()) << m_bob->session.VisibleWindows() << m_bob->Log();
  PageSeen seen = m_bob->Shows(kAlice, "Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E");
  EXPECT_NE(seen.text.find("Gr\xC3\xBC\xC3\x9F\x65 \xE6\x9D\x8E"), std::string::npos) << seen.text;
  EXPECT_EQ(seen.smileys, 1);
  const std::string answer = "Hallo Alice, sch\xC3\xB6n";
  TypeOnPage(m_bob->session, m_bob->report, bobsPage, answer);

  m_alice.Use();
  seen = m_alice.Shows(kBobsPage, answer);
  EXPECT_NE(seen.text.find(answer), std::string::npos) << seen.text << m_alice.Log();
  // alice types her next line: bob sees her typing before it arrives
  // (within the core's refresh of 10 s), and no more once it did.
  const auto typing = [&] {
    std::string shown;
    for (const ReportLine& line : m_bob->report.Lines())
      if (line.what == "look" && line.name == "typingLabel" && line.text.rfind(kAlice, 0) == 0)
        shown = line.text.substr(line.text.rfind('\t') + 1);
    return shown;
  };
  ASSERT_EQ(m_alice.report.TabTo(page, "chatTextEdit").name, "chatTextEdit");
  m_alice.session.Type(page, "third");
  m_bob->Use();
  EXPECT_TRUE(WaitReport([&] { return typing() == std::string(kAlice) + " is typing…"; },
                         std::chrono::seconds(10)))
      << m_bob->report.Since(0);
  Capture("mkdir -p screens");
  EXPECT_TRUE(m_bob->session.Screenshot("screens/two_programs_typing.png"));
  m_alice.Use();
  m_alice.session.Keys(page, "Return");
  m_bob->Use();
  seen = m_bob->Shows(kAlice, "third");
  EXPECT_NE(seen.text.find("third"), std::string::npos) << seen.text << m_bob->Log();
  EXPECT_EQ(seen.text.find("Not sent"), std::string::npos) << seen.text;

  // A line of ours is sent (1), or further on by its receipts: delivered
  // (4) or read (5), as soon as the peer's page shows it.
  const std::string query =
      "SELECT Message, Direction, CASE WHEN Chat_iState IN (4, 5) THEN 1 ELSE Chat_iState END "
      "FROM CHAT_HISTORY ORDER BY _id;";
  EXPECT_TRUE(m_alice.SqlBecomes(query, first + "|1|1\n" + answer + "|0|3\nthird|1|1\n"))
      << m_alice.Sql(query);
  EXPECT_TRUE(m_bob->SqlBecomes(query, first + "|0|3\n" + answer + "|1|1\nthird|0|3\n"))
      << m_bob->Sql(query);
  EXPECT_EQ(m_bob->Sql("SELECT Number FROM COMMUNICATION_HISTORY;"), std::string(kAlice) + "\n");
  EXPECT_TRUE(WaitReport([&] { return typing().empty(); }, std::chrono::seconds(10)))
      << m_bob->report.Since(0);
}

// bob is warned of files above 1000 kilobytes of 1000 bytes and takes
// none above 3000.
class TwoProgramsFiles : public TwoPrograms {
 protected:
  void SetUp() override {
    TwoPrograms::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    StartBoth(FileTakingSettings(), Entry("FileTransferWarnSize", "1000") + Entry("FileTransferMaxSize", "3000"));
  }
};

// The offer of the largest file bob takes without a note shows on his
// screen with the file's name and size; Accept takes it; it lands byte for byte in bob's download
// folder; the live entries end "File sent" and "File received" with a full bar and
// both stores keep the transfer as completed (4) with its whole size.
TEST_F(TwoProgramsFiles, AFileOfferedFromAlicesPageArrivesWholeOnBobsSide) {
  const std::string page = AlicesPageOfBob();
  ASSERT_FALSE(page.empty()) << m_alice.session.VisibleWindows() << m_alice.Log();
  const std::string bytes = Bytes(1000999, 3);
  const std::string question = OfferedToBob(page, Source("minutes.pdf", bytes));
  ASSERT_FALSE(question.empty()) << m_bob->session.VisibleWindows() << m_bob->Log();
  EXPECT_EQ(CompareScreen(m_bob->session, "two_programs_offer"), "");
  ASSERT_TRUE(BobAnswers(question, "acceptButton")) << m_bob->session.VisibleWindows() << m_bob->Log();
  const std::string received = m_bob->Landed("minutes.pdf", bytes.size());
  ASSERT_NE(received, "") << m_bob->Sql("SELECT * FROM File_Image_HISTORY;")
                          << m_alice.Sql("SELECT * FROM File_Image_HISTORY;") << m_bob->Log()
                          << m_alice.Log();
  EXPECT_TRUE(ReadAll(received) == bytes) << "the file differs";

  const std::string query = "SELECT File_Path, File_Size, File_iState FROM File_Image_HISTORY;";
  EXPECT_TRUE(m_bob->SqlBecomes(query, received + "|1000999|4\n")) << m_bob->Sql(query);
  EXPECT_TRUE(m_alice.SqlBecomes(query, m_files.File("minutes.pdf") + "|1000999|4\n"))
      << m_alice.Sql(query);
  for (Side* side : {m_bob.get(), &m_alice}) {
    side->Use();
    const std::string title = side == &m_alice ? kBobsPage : kAlice;
    const std::string outcome = side == &m_alice ? "File sent" : "File received";
    const PageSeen seen = side->Shows(title, outcome);
    EXPECT_NE(seen.text.find("minutes.pdf"), std::string::npos) << seen.text;
    EXPECT_NE(seen.text.find("1 MB"), std::string::npos) << seen.text;
    EXPECT_NE(seen.text.find(outcome), std::string::npos) << seen.text << side->Log();
    EXPECT_FALSE(side->report.LiveButton(title, "Open").name.empty());
  }
}

// A kilobyte more: bob's question notes his limit; he rejects it; alice's
// entry ends rejected, both stores keep it as failed (5) and nothing lands
// on bob's side.
TEST_F(TwoProgramsFiles, AnOfferAboveBobsLimitIsNotedAndHisRejectEndsBothSides) {
  const std::string page = AlicesPageOfBob();
  ASSERT_FALSE(page.empty()) << m_alice.session.VisibleWindows() << m_alice.Log();
  const std::string question = OfferedToBob(page, Source("too.bin", Bytes(1001000, 4)));
  ASSERT_FALSE(question.empty()) << m_bob->session.VisibleWindows() << m_bob->Log();
  EXPECT_EQ(CompareScreen(m_bob->session, "two_programs_offer_above_limit"), "");
  ASSERT_TRUE(BobAnswers(question, "rejectButton")) << m_bob->session.VisibleWindows() << m_bob->Log();
  const std::string query = "SELECT File_Size, File_iState FROM File_Image_HISTORY;";
  EXPECT_TRUE(m_bob->SqlBecomes(query, "1001000|5\n")) << m_bob->Sql(query) << m_bob->Log();
  EXPECT_TRUE(m_alice.SqlBecomes(query, "1001000|5\n")) << m_alice.Sql(query) << m_alice.Log();
  m_alice.Use();
  const PageSeen seen = m_alice.Shows(kBobsPage, "File not sent");
  EXPECT_NE(seen.text.find("File not sent"), std::string::npos) << seen.text;
  const std::string folder = m_bob->session.Home("Downloads/Ostrel");
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

// A kilobyte above bob's maximum: his side refuses the offer without asking
// him (no question ever opens on his screen, his store has no row), alice's
// entry says it was refused and her store keeps it as failed (5); nothing
// lands on bob's side.
TEST_F(TwoProgramsFiles, AnOfferAboveBobsMaximumIsRefusedWithoutAQuestion) {
  const std::string page = AlicesPageOfBob();
  ASSERT_FALSE(page.empty()) << m_alice.session.VisibleWindows() << m_alice.Log();
  ASSERT_TRUE(PickedOnAlicesPage(page, Source("huge.bin", Bytes(3001000, 6))))
      << m_alice.session.VisibleWindows() << m_alice.Log();
  const std::string query = "SELECT File_Size, File_iState FROM File_Image_HISTORY;";
  EXPECT_TRUE(m_alice.SqlBecomes(query, "3001000|5\n")) << m_alice.Sql(query) << m_alice.Log();
  const PageSeen seen = m_alice.Shows(kBobsPage, "File not sent");
  EXPECT_NE(seen.text.find("File not sent"), std::string::npos) << seen.text;
  // The refusal has reached alice: a question bob's program had been given
  // would have opened before it went out.
  m_bob->Use();
  EXPECT_EQ(m_bob->session.VisibleWindows().find(std::string(" ") + kAlice + "\n"), std::string::npos)
      << m_bob->session.VisibleWindows();
  EXPECT_EQ(m_bob->Sql(query), "");
  const std::string folder = m_bob->session.Home("Downloads/Ostrel");
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

// Cancel on alice's live entry while her file is still on its way over a
// slowed link: bob's side ends too and keeps no file; both stores keep the
// transfer as failed (5).
TEST_F(TwoProgramsFiles, CancelMidWayEndsTheTransferOnBothSides) {
  ASSERT_EQ(Capture("tc qdisc add dev osc0 root tbf rate 4mbit burst 16kb latency 500ms 2>&1; echo $?"),
            "0\n");
  const std::string page = AlicesPageOfBob();
  ASSERT_FALSE(page.empty()) << m_alice.session.VisibleWindows() << m_alice.Log();
  const std::string question = OfferedToBob(page, Source("film.bin", Bytes(3000000, 5)));
  ASSERT_FALSE(question.empty()) << m_bob->session.VisibleWindows() << m_bob->Log();
  ASSERT_TRUE(BobAnswers(question, "acceptButton")) << m_bob->session.VisibleWindows() << m_bob->Log();

  m_alice.Use();
  ASSERT_TRUE(
      WaitUntil([&] { return !m_alice.report.SeenLiveButton(kBobsPage, "Cancel").name.empty(); },
                std::chrono::seconds(20)))
      << m_alice.Log();
  // Some of it is on bob's disk first.
  const std::string partial = m_bob->session.Home("Downloads/Ostrel");
  ASSERT_TRUE(WaitUntil(
      [&] { return std::filesystem::exists(partial) && !std::filesystem::is_empty(partial); },
      std::chrono::seconds(20)))
      << m_bob->Log();
  const std::string query = "SELECT File_iState FROM File_Image_HISTORY;";
  EXPECT_TRUE(ClickLiveButton(m_alice.session, m_alice.report, page, kBobsPage, "Cancel",
                              [&] { return m_alice.SqlBecomes(query, "5\n"); }))
      << m_alice.Sql(query) << m_alice.Log();
  EXPECT_TRUE(m_bob->SqlBecomes(query, "5\n")) << m_bob->Sql(query) << m_bob->Log();
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(partial) || std::filesystem::is_empty(partial); },
                        std::chrono::seconds(10)))
      << partial;
  m_bob->Use();
  const PageSeen seen = m_bob->Shows(kAlice, "File not received");
  EXPECT_NE(seen.text.find("File not received"), std::string::npos) << seen.text;
  // The entry's buttons are reported as the page is painted again.
  EXPECT_TRUE(WaitUntil([&] { return m_bob->report.LiveButton(kAlice, "Cancel").name.empty(); },
                        std::chrono::seconds(20)));
}

}  // namespace
