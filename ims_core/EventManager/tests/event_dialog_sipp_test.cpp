// The dialog event package with sipp as watcher behind kamailio, the
// line's proxy, which asserts the line's own identity for a request that
// names it in its From, as an IMS proxy does for the user's own
// authenticated devices; for the line's sessions, sipp as the far end of a
// real call through the same proxy: expiry rules, fetch and refusal of a
// stranger; a live watcher that sees a call come and go as partial
// documents; a peer of a session refused; a watcher straight at the line's
// port refused; and a watcher still active when the event manager goes.
// Every document a watcher received is read back from sipp's message log,
// must be well-formed XML and count its versions up by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "event_line.h"
#include "peer_process.h"
#include "sipp_messages.h"
#include "temp_dir.h"
#include "xml_lint.h"

namespace {

// One dialog-info document as the watcher received it.
struct ReceivedDocument {
  std::string subscriptionState;  // the NOTIFY's Subscription-State
  std::string contentType;
  std::string body;
  int iVersion = -1;
  std::string state;                   // "full" or "partial"
  std::vector<std::string> dialogIds;  // per dialog element, in order
  std::vector<std::string> dialogStates;
};

std::string Match(const std::string& text, const char* pcPattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pcPattern)) ? match[1].str() : std::string();
}

std::vector<std::string> AllMatches(const std::string& text, const char* pcPattern) {
  std::vector<std::string> found;
  const std::regex pattern(pcPattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1].str());
  return found;
}

// The NOTIFYs the watcher received, each once (a re-sent NOTIFY has the CSeq
// of the first).
std::vector<ReceivedDocument> ReceivedDocuments(const std::string& logPath) {
  std::vector<ReceivedDocument> documents;
  std::vector<std::string> seen;
  for (const SippLoggedMessage& message : ReadSippMessages(logPath)) {
    if (!message.bReceived || !message.IsRequest("NOTIFY")) continue;
    const std::string key = message.Header("Via") + " " + message.Header("CSeq");
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    ReceivedDocument document;
    document.subscriptionState = message.Header("Subscription-State");
    document.contentType = message.Header("Content-Type");
    document.body = message.body;
    const std::string version = Match(message.body, "version=\"([0-9]+)\"");
    document.iVersion = version.empty() ? -1 : std::stoi(version);
    document.state = Match(message.body, "state=\"([a-z]+)\"");
    document.dialogIds = AllMatches(message.body, "<dialog id=\"([^\"]*)\"");
    document.dialogStates = AllMatches(message.body, "<state>([a-z]*)</state>");
    documents.push_back(document);
  }
  return documents;
}

// Every document is dialog-info, well-formed, and its version one more than
// the one before within the watcher's subscription.
void ExpectWellFormedAndCounted(const std::vector<ReceivedDocument>& documents) {
  for (size_t i = 0; i < documents.size(); ++i) {
    const ReceivedDocument& document = documents[i];
    EXPECT_EQ("application/dialog-info+xml", document.contentType);
    EXPECT_TRUE(XmlWellFormed(document.body)) << document.body;
    EXPECT_EQ(static_cast<int>(i) + 1, document.iVersion) << document.body;
  }
}

std::vector<std::string> States(const std::vector<ReceivedDocument>& documents) {
  std::vector<std::string> states;
  for (const ReceivedDocument& document : documents) states.push_back(document.state);
  return states;
}

// Until the log shows `count` NOTIFYs received (bounded: sipp and the line
// share a loaded machine).
bool WaitForNotifies(const std::string& logPath, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReceivedDocuments(logPath).size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string LoggedText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr int kSippBindError = 254;
constexpr const char* kOwnIdentity = "sip:alice@127.0.0.1";

// The line's proxy: what the line sends goes where its Request-URI says;
// a new request for the line has every identity its sender asserted taken
// off, and the line's own identity asserted when its From names it.
std::string AssertingProxy(uint16_t usLine) {
  const std::string own = kOwnIdentity;
  return KamailioRoute(
      "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
      "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\n",
      "  if (has_totag()) { loose_route(); t_relay(); exit; }\n"
      "  record_route();\n"
      "  if ($sp == " + std::to_string(usLine) + ") { t_relay(); exit; }\n"
      "  remove_hf(\"P-Asserted-Identity\");\n"
      "  if ($fu == \"" + own + "\")\n"
      "    append_hf(\"P-Asserted-Identity: <" + own + ">\\r\\n\");\n"
      "  $du = \"sip:127.0.0.1:" + std::to_string(usLine) + "\";\n  t_relay();\n");
}

class DialogWatchersThroughSipp : public EventManagerWithSessions {
 protected:
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    if (access(kXmllintPath, X_OK) != 0)
      GTEST_SKIP() << "xmllint (package libxml2-utils) is not installed";
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    EventManagerWithSessions::SetUp();
    proxy_ = std::make_unique<KamailioPeer>(dir_.Path(), peerPort_, AssertingProxy(port_));
    ASSERT_TRUE(proxy_->Listening());
  }

  std::vector<std::string> SippArgs(const char* pcScenario, uint16_t usPort) {
    return SippScenarioArgs(std::string(EVENT_SIPP_DIR) + "/" + pcScenario, usPort, "30s");
  }
  // A watcher at a port of its own, subscribing from `from` through the
  // proxy (or, with bDirect, straight at the line's port), its messages
  // logged. A port another process took between its choice and sipp's bind
  // (sipp's exit 254) is chosen again.
  std::thread Watcher(const char* pcScenario, const std::string& from, int* piExit,
                      bool bDirect = false) {
    std::vector<std::string> args = SippArgs(pcScenario, 0);
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(bDirect ? port_ : peerPort_));
    args.insert(args.end(), {"-key", "from", from});
    const std::vector<std::string> log = SippMessageLogArgs(watcherLog_);
    args.insert(args.end(), log.begin(), log.end());
    return std::thread([args, piExit]() mutable {
      const size_t uiPort = std::find(args.begin(), args.end(), "-p") - args.begin() + 1;
      for (int attempt = 0; attempt < 3; ++attempt) {
        args[uiPort] = std::to_string(FreeLoopbackPort());
        *piExit = RunSipp(args);
        if (*piExit != kSippBindError) break;
      }
    });
  }
  // bob behind the proxy, listening when this returns.
  std::thread CalledParty(const char* pcScenario, int* piExit) {
    std::vector<std::string> args = SippArgs(pcScenario, bobPort_);
    const std::vector<std::string> log = SippMessageLogArgs(bobLog_);
    args.insert(args.end(), log.begin(), log.end());
    std::thread sipp([args, piExit] { *piExit = RunSipp(args); });
    EXPECT_TRUE(WaitUntilListening(bobPort_, false));
    return sipp;
  }
  std::string Bob() const { return "sip:bob@127.0.0.1:" + std::to_string(bobPort_); }
  // The call to bob, started.
  T_Qor_HSession Call() {
    Qor_MutexGuard lock(hMutex_);
    T_Qor_HSession h =
        NewSessionTo(sessions_, Bob(), &heard_, ConnectedEndedListener<SessionHeard>());
    EXPECT_EQ(e_Qor_Status_Success, Qor_SessionManagerStart(h));
    return h;
  }

  // Our BYE once the call is up; then the end of the session.
  void HangUpOnceConnected(T_Qor_HSession h) {
    if (heard_.Wait("connected")) {
      Qor_MutexGuard lock(hMutex_);
      EXPECT_EQ(e_Qor_Status_Success, Qor_SessionManagerDisconnect(h));
    } else {
      ADD_FAILURE() << "the call was not connected: " << heard_.All();
    }
    EXPECT_TRUE(heard_.WaitCount("ended", 1)) << heard_.All() << "\n" << LoggedText(bobLog_);
  }

  TempDir dir_;
  const std::string watcherLog_ = dir_.File("watcher.log");
  const std::string bobLog_ = dir_.File("bob.log");
  SessionHeard heard_;
  uint16_t bobPort_ = FreeLoopbackPort();
  std::unique_ptr<KamailioPeer> proxy_;
};

// The line's own identity: Expires 30 gets 423 with Min-Expires 60; 60 gets
// 200, a full document and, on unsubscribing, the terminating one; a fetch
// gets one full document, terminated with reason timeout; a stranger 403.
TEST_F(DialogWatchersThroughSipp, ExpiryFetchAndStrangerAreAnswered) {
  int iExit = -1;
  Watcher("uac_dialog_watcher.xml", kOwnIdentity, &iExit).join();
  EXPECT_EQ(0, iExit);
  const std::vector<ReceivedDocument> documents = ReceivedDocuments(watcherLog_);
  ASSERT_EQ(3u, documents.size());
  // Two subscriptions: the watcher's (versions 1, 2) and the fetch (1).
  ExpectWellFormedAndCounted({documents[0], documents[1]});
  ExpectWellFormedAndCounted({documents[2]});
  EXPECT_EQ((std::vector<std::string>{"full", "full", "full"}), States(documents));
}

// A watcher of the line's own identity stays while the line calls bob, who
// answers (100, 180, 200), and then hangs up: each change of the dialog's
// state reaches the watcher as a partial document with that one dialog.
TEST_F(DialogWatchersThroughSipp, ACallComingAndGoingReachesALiveWatcherAsPartialDocuments) {
  int iBob = -1, iWatcher = -1;
  std::thread bob = CalledParty("uas_call_answers.xml", &iBob);
  std::thread watcher = Watcher("uac_dialog_watcher_live.xml", kOwnIdentity, &iWatcher);
  // The call starts once the watcher has its first document.
  if (WaitForNotifies(watcherLog_, 1)) {
    HangUpOnceConnected(Call());
  } else {
    ADD_FAILURE() << "the watcher got no first document";
  }
  watcher.join();
  bob.join();
  EXPECT_EQ(0, iBob);
  EXPECT_EQ(0, iWatcher);
  const std::vector<ReceivedDocument> documents = ReceivedDocuments(watcherLog_);
  ASSERT_GE(documents.size(), 3u);
  ExpectWellFormedAndCounted(documents);
  EXPECT_TRUE(documents.front().dialogStates.empty());
  EXPECT_EQ("active", documents.front().subscriptionState.substr(0, 6));
  EXPECT_EQ("terminated;reason=timeout", documents.back().subscriptionState.substr(0, 25));
  std::vector<std::string> changes;
  for (size_t i = 1; i + 1 < documents.size(); ++i) {
    EXPECT_EQ("partial", documents[i].state);
    ASSERT_EQ(1u, documents[i].dialogStates.size()) << documents[i].body;
    EXPECT_EQ(documents[1].dialogIds, documents[i].dialogIds);
    changes.push_back(documents[i].dialogStates[0]);
  }
  EXPECT_EQ((std::vector<std::string>{"trying", "proceeding", "early", "confirmed", "terminated"}),
            changes);
}

// Watching is for the line's own identities as its proxy asserts them:
// bob, with whom the line has a call, asserting himself through the proxy,
// and a watcher asserting the line's own identity straight at the line's
// port, both get 403 and no document.
TEST_F(DialogWatchersThroughSipp, APeerOfACallAndAWatcherPastTheProxyAreRefused) {
  int iBob = -1, iPeer = -1, iDirect = -1;
  std::thread bob = CalledParty("uas_call_answers.xml", &iBob);
  T_Qor_HSession h = Call();
  if (heard_.Wait("connected")) {
    Watcher("uac_dialog_watcher_refused.xml", Bob(), &iPeer).join();
    Watcher("uac_dialog_watcher_refused.xml", kOwnIdentity, &iDirect, true).join();
  }
  HangUpOnceConnected(h);
  bob.join();
  EXPECT_EQ(0, iBob);
  EXPECT_EQ(0, iPeer);
  EXPECT_EQ(0, iDirect);
  EXPECT_TRUE(ReceivedDocuments(watcherLog_).empty());
}

// A watcher refreshes its subscription (a new full document, the version
// counting on) and is still active when the line goes offline: the event
// manager goes and the SIP adapter stops right after it, and the watcher's
// subscription has ended with a terminating NOTIFY, reason noresource.
TEST_F(DialogWatchersThroughSipp, AWatcherStillActiveWhenTheManagerGoesIsTerminated) {
  int iWatcher = -1;
  std::thread watcher = Watcher("uac_dialog_watcher_dropped.xml", kOwnIdentity, &iWatcher);
  EXPECT_TRUE(WaitForNotifies(watcherLog_, 2));
  {
    Qor_MutexGuard lock(hMutex_);
    Qor_EventManagerDestroy(&manager_);
  }
  EXPECT_TRUE(line_->Stop());
  watcher.join();
  EXPECT_EQ(0, iWatcher);
  const std::vector<ReceivedDocument> documents = ReceivedDocuments(watcherLog_);
  ASSERT_EQ(3u, documents.size());
  ExpectWellFormedAndCounted(documents);
  EXPECT_EQ((std::vector<std::string>{"full", "full", "full"}), States(documents));
  EXPECT_EQ("terminated;reason=noresource", documents[2].subscriptionState.substr(0, 28));
}

}  // namespace
