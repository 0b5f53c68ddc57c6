// The contacts tab of the real program as a user works it: new contacts
// typed into the dialog from Ctrl+N, listed by name whatever the case and
// stored in "data.db"; bad and duplicate URIs refused with the program's
// words; a delete that asks first; the favourites filter; a double-click
// that opens the contact's page. On an account typed in through the
// program's own screens, a contact added there chats under its name with
// bob (sipp) behind the test's kamailio.
#include <gtest/gtest.h>

#include <memory>

#include "chat_steps.h"
#include "contact_steps.h"
#include "desktop_session.h"
#include "program_line.h"
#include "program_run.h"
#include "sqlite_shell.h"
#include "typed_account.h"
#include "wait_until.h"
#include "widget_report.h"

namespace {

class ContactsTab : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_session.Ready());
    // A fresh home: the wizard that comes up is escaped, as a user who
    // keeps contacts before having an account does.
    m_run = std::make_unique<ProgramRun>(m_session.Home("ostrel.log"));
    m_window = m_session.WaitWindow("Ostrel", ProgramRun::kStartMs);
    ASSERT_FALSE(m_window.empty()) << Slurp(m_session.Home("ostrel.log"));
    const std::string wizard = m_session.WaitWindow("Basic Account Wizard");
    if (!wizard.empty()) m_session.Keys(wizard, "Escape");
    ASSERT_TRUE(m_session.WindowGone(wizard));
  }
  void TearDown() override {
    if (m_window.empty()) return;
    m_session.Keys(m_window, "ctrl+q");
    EXPECT_EQ(m_run->WaitExit(ProgramRun::kQuitMs), 0) << Slurp(m_session.Home("ostrel.log"));
  }

  std::string Add(const std::string& name, const std::string& uri, bool favorite = false) {
    return m_steps.Add(m_window, name, uri, favorite);
  }
  // The last message box's "title|text" after the first `after` lines.
  std::string BoxAfter(size_t after, int timeoutMs = 10000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<ReportLine> lines = m_report.Lines();
      for (size_t i = after; i < lines.size(); ++i)
        if (lines[i].what == "box") return lines[i].text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }
  // Whether the list comes to show exactly these names, in this order.
  bool ListShows(const std::string& rows, int timeoutMs = 10000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (m_report.Last("contacts").text == rows) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void ClickRow(int row, bool twice = false) { m_steps.ClickRow(m_window, row, twice); }
  std::string OpenByDoubleClick(int row, const std::string& title) {
    return m_steps.OpenByDoubleClick(m_window, row, title);
  }
  std::string Stored() const {
    return Shell(m_session.DataFolder() + "/data.db",
                 "SELECT UserName, UserId, Favorite FROM Contacts ORDER BY RecordId;");
  }

  DesktopSession m_session;
  WidgetReport m_report{m_session};
  ContactSteps m_steps{m_session, m_report};
  std::unique_ptr<ProgramRun> m_run;
  std::string m_window;
};

TEST_F(ContactsTab, NewContactsAreListedByNameWhateverTheCaseAndStored) {
  for (const auto& [name, uri] : {std::pair<const char*, const char*>{"bob", "bob@example.net"},
                                  {"Alice", "alice@example.net"},
                                  {"zoe", "zoe@example.net"},
                                  {"\xC3\xA9mile \xE6\x9D\x8E", "emile@example.net"}}) {
    const std::string dialog = Add(name, uri);
    ASSERT_FALSE(dialog.empty()) << name;
    EXPECT_TRUE(m_session.WindowGone(dialog)) << name;
  }
  // The store lowers ASCII letters only: a name that starts beyond ASCII
  // comes after them.
  EXPECT_TRUE(ListShows("Alice|bob|zoe|\xC3\xA9mile \xE6\x9D\x8E"))
      << m_report.Last("contacts").text;
  EXPECT_EQ(Stored(),
            "bob|sip:bob@example.net|0\nAlice|sip:alice@example.net|0\nzoe|sip:zoe@example.net|0\n"
            "\xC3\xA9mile \xE6\x9D\x8E|sip:emile@example.net|0\n");
  EXPECT_EQ(CompareScreen(m_session, "contacts_listed"), "");
}

TEST_F(ContactsTab, ABadOrDuplicateUriIsRefusedAndTheDialogStays) {
  ASSERT_TRUE(m_session.WindowGone(Add("bob", "bob@example.net")));
  ASSERT_TRUE(ListShows("bob"));
  const struct {
    const char* uri;
    const char* box;
  } cases[] = {
      {"carol@", "Incorrect Data|The address needs a domain after the @."},
      {"carol at example.net", "Incorrect Data|An address has no spaces."},
      {"bob@example.net", "|User already exists!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const size_t before = m_report.Lines().size();
    const std::string dialog = Add("carol", c.uri);
    ASSERT_FALSE(dialog.empty());
    EXPECT_EQ(BoxAfter(before), c.box);
    // A box without a title carries the program's name.
    const std::string title = std::string(c.box).substr(0, std::string(c.box).find('|'));
    const std::string box = m_session.WaitWindow(title.empty() ? "ostrel" : title, 5000);
    ASSERT_FALSE(box.empty());
    if (c.uri == cases[0].uri) {
      EXPECT_EQ(CompareScreen(m_session, "contact_uri_refused"), "");
    }
    m_session.Keys(box, "Return");                     // the box's Ok
    EXPECT_FALSE(m_session.WindowGone(dialog, 1000));  // the dialog stays open
    m_session.Keys(dialog, "Escape");
    EXPECT_TRUE(m_session.WindowGone(dialog));
  }
  EXPECT_EQ(Stored(), "bob|sip:bob@example.net|0\n");
}

TEST_F(ContactsTab, DeleteAsksFirstAndNoKeepsTheContact) {
  ASSERT_TRUE(m_session.WindowGone(Add("bob", "bob@example.net")));
  ASSERT_TRUE(m_session.WindowGone(Add("Alice", "alice@example.net")));
  ASSERT_TRUE(ListShows("Alice|bob"));
  ClickRow(1);
  size_t before = m_report.Lines().size();
  m_session.Keys(m_window, "ctrl+d");
  EXPECT_EQ(BoxAfter(before), "Delete Contact|Delete bob (sip:bob@example.net) from your contacts?");
  std::string ask = m_session.WaitWindow("Delete Contact", 5000);
  ASSERT_FALSE(ask.empty());
  m_session.Keys(ask, "Return");  // No is the default
  ASSERT_TRUE(m_session.WindowGone(ask));
  EXPECT_EQ(Stored(), "bob|sip:bob@example.net|0\nAlice|sip:alice@example.net|0\n");

  before = m_report.Lines().size();
  m_session.Keys(m_window, "ctrl+d");
  ASSERT_NE(BoxAfter(before), "");
  ask = m_session.WaitWindow("Delete Contact", 5000);
  ASSERT_FALSE(ask.empty());
  m_session.Keys(ask, "alt+y");
  EXPECT_TRUE(ListShows("Alice"));
  EXPECT_EQ(Stored(), "Alice|sip:alice@example.net|0\n");
}

TEST_F(ContactsTab, TheFavouritesFilterShowsOnlyFavourites) {
  ASSERT_TRUE(m_session.WindowGone(Add("bob", "bob@example.net")));
  ASSERT_TRUE(m_session.WindowGone(Add("Alice", "alice@example.net", true)));
  ASSERT_TRUE(ListShows("Alice|bob"));
  EXPECT_EQ(Stored(), "bob|sip:bob@example.net|0\nAlice|sip:alice@example.net|1\n");
  ClickRow(0);  // a selected contact enables the filter
  m_session.Keys(m_window, "ctrl+f");
  EXPECT_TRUE(ListShows("Alice")) << m_report.Last("contacts").text;
  EXPECT_EQ(CompareScreen(m_session, "contacts_favourites"), "");
  m_session.Keys(m_window, "ctrl+f");
  EXPECT_TRUE(ListShows("Alice|bob"));
}

TEST_F(ContactsTab, ADoubleClickOpensTheContactsPage) {
  ASSERT_TRUE(m_session.WindowGone(Add("Alice", "alice@example.net")));
  ASSERT_TRUE(ListShows("Alice"));
  const std::string page = OpenByDoubleClick(0, "Alice (sip:alice@example.net)");
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows();
  EXPECT_EQ(CompareScreen(m_session, "contact_page"), "");
  // Nothing carries chat yet: Return shows the line as not sent, keeps it
  // in the input and stores it as failed.
  ASSERT_EQ(m_report.TabTo(page, "chatTextEdit").name, "chatTextEdit");
  m_session.Type(page, "hello :-)");
  m_session.Keys(page, "Return");
  EXPECT_EQ(CompareScreen(m_session, "contact_page_not_sent"), "");
  EXPECT_EQ(Shell(m_session.DataFolder() + "/data.db",
                  "SELECT Message, Chat_iState FROM CHAT_HISTORY;"),
            "hello :-)|2\n");
  // A second double-click raises the same page, no second one.
  ClickRow(0, true);
  EXPECT_EQ(m_session.WaitWindow("Alice (sip:alice@example.net)", 2000, page), "");
}

// The installation brings page-mode chat and no account; alice types
// hers in; bob is sipp, reached through the test's kamailio.
class ContactsOnTheLine : public ProgramLineTest {
 protected:
  std::string OtherRequests() const override { return RouteWithBobAtSipp(m_bobPort); }
  void TearDown() override {
    if (m_window.empty()) return;
    m_session.Keys(m_window, "ctrl+q");
    EXPECT_EQ(m_run->WaitExit(ProgramRun::kQuitMs), 0) << Log();
  }
  std::string Log() const { return Slurp(m_session.Home("ostrel.log")); }

  ContactSteps m_steps{m_session, m_report};
  std::unique_ptr<ProgramRun> m_run;
  std::string m_window;
  const uint16_t m_bobPort = FreeLoopbackPort();
};

// Added from Ctrl+N, bob is listed and stored by the name typed; his page,
// opened from the list, sends alice's line to him byte for byte, and his
// answer comes to that same page, titled with his name.
TEST_F(ContactsOnTheLine, AContactAddedOnATypedAccountChatsUnderItsName) {
  m_window = StartAndTypeTheAccount(m_session, m_report, m_run, ChatEntries("PMM"));
  ASSERT_FALSE(m_window.empty()) << m_session.VisibleWindows() << Log() << m_report.Since(0);
  ASSERT_TRUE(m_session.WindowGone(m_steps.Add(m_window, "Bob", "bob@ostrel.test")));
  ASSERT_TRUE(WaitUntil([&] { return m_report.Last("contacts").text == "Bob"; }))
      << m_report.Last("contacts").text;
  EXPECT_EQ(Shell(m_session.DataFolder() + "/data.db", "SELECT UserName, UserId FROM Contacts;"),
            "Bob|sip:bob@ostrel.test\n");
  const std::string title = std::string("Bob (") + kBob + ")";
  const std::string page = m_steps.OpenByDoubleClick(m_window, 0, title);
  ASSERT_FALSE(page.empty()) << m_session.VisibleWindows();

  const std::string line = "Hallo Bob, gr\xC3\xBC\xC3\x9F" "e";
  const std::vector<SippLoggedMessage> taken = BobTakes(m_session, m_report, page, m_bobPort, line);
  ASSERT_FALSE(taken.empty()) << Log();
  EXPECT_TRUE(taken[0].IsRequest("MESSAGE")) << taken[0].startLine;
  EXPECT_EQ(taken[0].body, line);
  ASSERT_TRUE(BobSends("Hallo Alice")) << Log();
  EXPECT_NE(WaitPage(m_report, title, [](const PageSeen& p) {
              return p.text.find("Hallo Alice") != std::string::npos;
            }).text.find("Hallo Alice"),
            std::string::npos)
      << m_session.VisibleWindows();
}

}  // namespace
