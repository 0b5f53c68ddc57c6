// The world of page mode's tests: a core with its messaging controller and
// page mode installed, line 0's SIP adapter with sipp as its proxy when a
// test starts it, the caller's recipients and parts, and what listener
// slot 1 heard.
#ifndef PAGE_MODE_WORLD_H
#define PAGE_MODE_WORLD_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_text.h"
#include "line_adapter.h"
#include "qor_file.h"
#include "qor_im_pager.h"
#include "qor_record_storage.h"
#include "sipp_messages.h"
#include "sipp_run.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace page_mode_test {

using controller_test::Entry;
using controller_test::World;

inline const std::string kSippDir = IM_PAGER_SIPP_DIR;
inline constexpr const char* kMe = "sip:alice@127.0.0.1";

// Starts from the fake neighbours and replaces just the three messaging entries, so a World built
// with this runs the real messaging manager beside fakes for the rest.
inline T_Qor_ServiceManagerNeighbours WithMessaging() {
  T_Qor_ServiceManagerNeighbours n = controller_test::FakeNeighbours();
  n.pfnMessagingManagerStart = Qor_MessagingManagerStart;
  n.pfnMessagingManagerStop = Qor_MessagingManagerStop;
  n.pfnGetMessagingServiceState = Qor_MessagingManagerGetServiceState;
  return n;
}

// Looks the provider up anew at each call instead of keeping a handle, so it follows the core that
// is there now, also after Restart().
inline T_Qor_ContactProvider Contacts() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ContactProvider h = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  Qor_ServiceManagerGetContactProvider(hManager, &h);
  return h;
}

// Asks for the provider at creation and again at release, so it belongs within the life of one
// core.
struct Contact {
  T_Qor_Contact h = nullptr;
  explicit Contact(const std::string& uri) {
    Text text(uri.c_str());
    Qor_ContactProviderGetContact(Contacts(), nullptr, text.h, 0, nullptr, &h);
  }
  ~Contact() { Qor_ContactProviderReleaseContact(Contacts(), &h); }
};

// The caller's recipients and parts, released when it goes.
struct Outgoing {
  T_Qor_Vector hRecipients = nullptr;
  T_Qor_Vector hParts = nullptr;
  Outgoing(const std::vector<std::string>& uris, const std::vector<std::string>& texts) {
    Qor_VectorCreate(&hRecipients);
    for (const std::string& uri : uris) {
      // `c` is released at the end of each pass while the recipient lives on until ~Outgoing, so
      // this relies on the recipient keeping its own hold on the contact.
      Contact c(uri);
      T_Qor_ImRecipient* p = nullptr;
      Qor_ImRecipientCreate(e_Qor_ImRecipientKind_To, &c.h, &p);
      Qor_VectorAddItem(hRecipients, p);
    }
    Qor_VectorCreate(&hParts);
    for (const std::string& text : texts) {
      Text type("text/plain"), content(text.c_str());
      T_Qor_ImPart* p = nullptr;
      Qor_ImPartCreate(type.h, content.h, &p);
      Qor_VectorAddItem(hParts, p);
    }
  }
  // The vectors hold plain item pointers: each item is fetched and destroyed by its own kind's
  // function first, and the vectors go last because the loops still read from them.
  ~Outgoing() {
    T_Qor_UInt32 count = 0;
    Qor_VectorGetSize(hRecipients, &count);
    for (T_Qor_UInt32 i = 0; i < count; ++i) {
      T_Qor_VectorItem item = nullptr;
      Qor_VectorGetItemAt(hRecipients, i, &item);
      auto* p = static_cast<T_Qor_ImRecipient*>(item);
      Qor_ImRecipientDestroy(&p);
    }
    Qor_VectorGetSize(hParts, &count);
    for (T_Qor_UInt32 i = 0; i < count; ++i) {
      T_Qor_VectorItem item = nullptr;
      Qor_VectorGetItemAt(hParts, i, &item);
      auto* p = static_cast<T_Qor_ImPart*>(item);
      Qor_ImPartDestroy(&p);
    }
    Qor_VectorDestroy(&hRecipients);
    Qor_VectorDestroy(&hParts);
  }
};

// What listener slot 1 heard: each message's states in order.
struct Heard {
  // Guards `events`, which OnStatus may fill while the test's thread reads it.
  std::mutex lock;
  std::vector<std::pair<T_Qor_ImMessage, T_Qor_Int32>> events;
  static void OnStatus(T_Qor_UserData user, T_Qor_ImMessage h, T_Qor_Int32 eState) {
    auto* self = static_cast<Heard*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->events.emplace_back(h, eState);
  }
  // Returns a copy, so the caller compares without holding the lock. With events (A,1), (B,1),
  // (A,2), StatesOf(A) gives {1, 2}; a message never heard of gives an empty list.
  std::vector<T_Qor_Int32> StatesOf(T_Qor_ImMessage h) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<T_Qor_Int32> out;
    for (const auto& [message, state] : events)
      if (message == h) out.push_back(state);
    return out;
  }
  // Whether the message's last state heard is that one.
  bool LastIs(T_Qor_ImMessage h, T_Qor_Int32 eState) {
    // StatesOf takes the lock itself; taking it here as well would deadlock, since std::mutex is
    // not recursive.
    const std::vector<T_Qor_Int32> states = StatesOf(h);
    return !states.empty() && states.back() == eState;
  }
  // The messages heard of, in the order of their first events.
  std::vector<T_Qor_ImMessage> Messages() {
    // The linear search keeps first-seen order, which a set would lose: events for A, B, A give
    // {A, B}.
    std::lock_guard<std::mutex> guard(lock);
    std::vector<T_Qor_ImMessage> out;
    for (const auto& event : events)
      if (std::find(out.begin(), out.end(), event.first) == out.end()) out.push_back(event.first);
    return out;
  }
};

// The text of a message's first part ("<none>" without one).
inline std::string PartText(T_Qor_ImMessage h) {
  T_Qor_Vector hParts = nullptr;
  Qor_ImMessageGetParts(h, &hParts);
  T_Qor_VectorItem item = nullptr;
  if (hParts == nullptr || Qor_IsFailure(Qor_VectorGetItemAt(hParts, 0, &item))) return "<none>";
  std::string text;
  Qor_StringConvertStringToUtf8Text(static_cast<T_Qor_ImPart*>(item)->m_hContent, &text);
  return text;
}

// A file that cannot be opened reads as an empty string, so a caller that needs the file must
// check for that itself.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Set in a second test process, which then works on the first's data folder.
inline constexpr const char* kDataFolderVariable = "OSTREL_PAGER_DATA_FOLDER";

// The constructor starts the core, SetUp fetches the controller and mutex and adds the listener,
// and the SIP line comes up only when a test calls StartLine(). TearDown undoes the listener and
// line while the core still runs; the destructor then stops the core.
class PageMode : public ::testing::Test {
 protected:
  std::string DataFolder() const {
    const char* pGiven = std::getenv(kDataFolderVariable);
    return pGiven != nullptr ? pGiven : data_.Path();
  }
  // The message store goes in a data folder of the test's own.
  explicit PageMode(const std::string& extra = "")
      : config_(LineAdapterConfig(linePort_, proxyPort_) +
                Entry("ImServiceEnabled", "YES;+g.oma.sip-im;") + extra) {
    // The folders and page mode are set before the World that starts the core. Restart() does not
    // repeat these two calls, so both settings have to outlast a World.
    Qor_FileSetFolders(nullptr, DataFolder().c_str(), nullptr);
    Qor_ImPagerInstall();
    world_ = std::make_unique<World>(config_, WithMessaging());
  }
  ~PageMode() override {
    // Stopped by hand, not left to member destruction, so that the core goes down while the data
    // folder is still set.
    world_.reset();
    Qor_FileSetFolders(nullptr, nullptr, nullptr);
  }
  void SetUp() override {
    ASSERT_EQ(world_->createStatus, e_Qor_Status_Success);
    Qor_MessagingControllerGet(&h_);
    ASSERT_NE(h_, nullptr);
    Qor_ServiceManagerGetMutex(world_->manager, &hMutex_);
    T_Qor_MessagingListener listener = {};
    listener.m_fpMessageStatus = Heard::OnStatus;
    listener.m_fpStoreFull = OnStoreFull;
    ASSERT_EQ(Qor_MessagingControllerAddListener(h_, &listener, &heard_, &listenerId_),
              e_Qor_Status_Success);
  }
  void TearDown() override {
    // Also runs after a SetUp that stopped early, hence the null checks. The listener goes first,
    // as it points at `heard_`, and the line goes before the core whose manager it was made from.
    if (h_ != nullptr) Qor_MessagingControllerRemoveListener(h_, listenerId_);
    if (line_ != nullptr) {
      EXPECT_TRUE(line_->Stop());
    }
    line_.reset();
  }
  // The core stopped and made again over the same files.
  void Restart() {
    // TearDown and SetUp are virtual, so a derived fixture's versions run here too. `heard_` is
    // not cleared: events from before the restart stay in it, and the line is not started again.
    TearDown();
    world_.reset();
    // Cleared so that, if the new core fails to start and SetUp stops early, the later TearDown
    // does not use the old controller's handle.
    h_ = nullptr;
    listenerId_ = 0;
    world_ = std::make_unique<World>(config_, WithMessaging());
    SetUp();
  }
  static void OnStoreFull(T_Qor_UserData user, T_Qor_ImMessage h) {
    Heard::OnStatus(user, h, -1);  // heard as state -1
  }

  void StartLine() {
    // Needs the manager, so it comes after SetUp; a test that restarts the core has to call it
    // again.
    line_ = std::make_unique<LineAdapter>(world_->manager);
    ASSERT_NE(line_->Get(), nullptr);
    Qor_SipAdapterUseLinkSource(
        line_->Get(), [](T_Qor_UserData) -> T_Qor_Bool { return 1; }, nullptr);
  }
  // Walks the controller through the table's changes to the state wanted.
  void Reach(const std::vector<T_Qor_Int32>& path) {
    // Held over the whole path, so that no other holder of the mutex gets in between two changes.
    // The ASSERT stops at the first refused state but returns only from this helper; the test
    // itself goes on.
    Qor_MutexGuard guard(hMutex_);
    for (T_Qor_Int32 state : path)
      ASSERT_EQ(Qor_MessagingControllerSetState(h_, state), e_Qor_Status_Success) << state;
  }
  void GoOnline() { Reach({e_Qor_MessagingState_OfflineToOnline, e_Qor_MessagingState_Online}); }
  // Online by the provider's own resume, as the ServiceManager makes it:
  // page mode hears of it, takes received messages and sends queued ones.
  void ResumeOnline() {
    // Going online alone does not call the provider's resume, so the controller is taken on to
    // Suspended first, from where Resume() makes the call.
    GoOnline();
    Reach({e_Qor_MessagingState_Suspended});
    Resume();
  }
  void Resume() {
    T_Qor_ServiceProvider hProvider = nullptr;
    Qor_ServiceManagerGetProvider(world_->manager, &hProvider);
    ASSERT_NE(hProvider, nullptr);
    Qor_MutexGuard guard(hMutex_);
    ASSERT_EQ(hProvider->operations.pfnResume(hProvider), e_Qor_Status_Success);
  }
  std::vector<T_Qor_ImMessage> Listed(T_Qor_Int32 kind = e_Qor_ImMessageKind_Pager) {
    // The controller's array is copied while the mutex is held, so the caller can walk the result
    // after the list has changed. Only the handles are copied, not the messages.
    Qor_MutexGuard guard(hMutex_);
    const T_Qor_ImMessage* ph = nullptr;
    T_Qor_UInt32 count = 0;
    Qor_MessagingControllerGetMessages(h_, kind, 0, &ph, &count);
    return std::vector<T_Qor_ImMessage>(ph, ph + count);
  }
  T_Qor_Status Send(const Outgoing& o, const char* pFrom = kMe) {
    Contact me(pFrom);
    return Qor_MessagingControllerSendMessage(h_, me.h, o.hParts, o.hRecipients, 0);
  }
  T_Qor_Int32 StateOf(T_Qor_ImMessage h) {
    // Receiving::Keeping calls this with the same mutex already held, so that mutex has to allow a
    // second lock by its owning thread.
    Qor_MutexGuard guard(hMutex_);
    T_Qor_Int32 state = -1;
    Qor_ImMessageGetState(h, &state);
    return state;
  }
  // sipp as the proxy answering `count` MESSAGEs with 200; what it received.
  std::vector<SippLoggedMessage> Answering(int count, const std::function<void()>& send) {
    return Playing(kSippDir + "/uas_message_ok.xml", count, send);
  }
  // sipp as the proxy playing a scenario for `count` MESSAGEs sent meanwhile.
  std::vector<SippLoggedMessage> Playing(const std::string& scenario, int count,
                                         const std::function<void()>& send) {
    TempDir dir;
    const std::string log = dir.Path() + "/messages.log";
    std::vector<std::string> args = SippScenarioArgs(scenario, proxyPort_);
    // Overwrites the value after sipp's -m, the number of calls after which it exits: "-m", "1"
    // becomes "-m", "3" for a count of 3. It relies on SippScenarioArgs supplying -m with a value
    // after it.
    args[std::find(args.begin(), args.end(), "-m") - args.begin() + 1] = std::to_string(count);
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    int exit = -1;
    std::thread sipp([&] { exit = RunSipp(args); });
    // An EXPECT, not an ASSERT: leaving before join() would destroy a running std::thread and end
    // the process. The wait keeps send() from starting before the proxy's port is open.
    EXPECT_TRUE(WaitUntilListening(proxyPort_, false));
    send();
    // Blocks until sipp exits, which also makes `exit` readable here without a lock, and the log
    // is read only after that.
    sipp.join();
    EXPECT_EQ(exit, 0) << "sipp did not play its " << count << " MESSAGEs\n"
                       << ReadFile(log).substr(0, 6000);
    std::vector<SippLoggedMessage> received;
    // Filters by direction and method only, so a MESSAGE logged twice is returned twice;
    // Receiving::ReceivedMessages shows how to drop repeats by Call-ID.
    for (const SippLoggedMessage& m : ReadSippMessages(log))
      if (m.bReceived && m.IsRequest("MESSAGE")) received.push_back(m);
    return received;
  }

  // Members are initialised in the order declared, and `config_` is built from both ports, so the
  // ports have to stay above it.
  uint16_t linePort_ = FreeLoopbackPort();
  uint16_t proxyPort_ = FreeLoopbackPort();
  TempDir data_;
  std::string config_;
  std::unique_ptr<World> world_;
  T_Qor_MessagingController h_ = nullptr;
  T_Qor_Mutex hMutex_ = nullptr;
  Heard heard_;
  T_Qor_UInt16 listenerId_ = 0;
  std::unique_ptr<LineAdapter> line_;
};

// Replaces the first occurrence only and leaves the text alone when the mark is absent: "a CODE b"
// with CODE and 200 becomes "a 200 b". Receiving::Run fills its marks one after another, so an
// inserted value containing a later mark's name could be changed in its place.
inline void Replace(std::string* pText, const std::string& mark, const std::string& value) {
  const size_t at = pText->find(mark);
  if (at != std::string::npos) pText->replace(at, mark.size(), value);
}

}  // namespace page_mode_test

#endif
