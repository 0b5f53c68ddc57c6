// Page mode in a core with its messaging controller: line 0's SIP adapter
// carries each MESSAGE to sipp as the line's proxy, which answers 200.
// What may be sent is checked before anything is made; a message goes at
// once while Online, waits Queued otherwise and goes, in order, once the
// controller is Online again; listeners hear each change of the message.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_text.h"
#include "line_adapter.h"
#include "qor_im_pager.h"
#include "sipp_messages.h"
#include "sipp_run.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

using controller_test::Entry;
using controller_test::World;

const std::string kSippDir = IM_PAGER_SIPP_DIR;
constexpr const char* kMe = "sip:alice@127.0.0.1";

T_Qor_ServiceManagerNeighbours WithMessaging() {
  T_Qor_ServiceManagerNeighbours n = controller_test::FakeNeighbours();
  n.pfnMessagingManagerStart = Qor_MessagingManagerStart;
  n.pfnMessagingManagerStop = Qor_MessagingManagerStop;
  n.pfnGetMessagingServiceState = Qor_MessagingManagerGetServiceState;
  return n;
}

T_Qor_ContactProvider Contacts() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ContactProvider h = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  Qor_ServiceManagerGetContactProvider(hManager, &h);
  return h;
}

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
  std::mutex lock;
  std::vector<std::pair<T_Qor_ImMessage, T_Qor_Int32>> events;
  static void OnStatus(T_Qor_UserData user, T_Qor_ImMessage h, T_Qor_Int32 eState) {
    auto* self = static_cast<Heard*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->events.emplace_back(h, eState);
  }
  std::vector<T_Qor_Int32> StatesOf(T_Qor_ImMessage h) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<T_Qor_Int32> out;
    for (const auto& [message, state] : events)
      if (message == h) out.push_back(state);
    return out;
  }
};

class PageMode : public ::testing::Test {
 protected:
  explicit PageMode(const std::string& extra = "")
      : world_(LineAdapterConfig(linePort_, proxyPort_) + Entry("ImServiceEnabled", "YES;+g.oma.sip-im;") + extra,
               WithMessaging()) {}
  void SetUp() override {
    ASSERT_EQ(world_.createStatus, e_Qor_Status_Success);
    Qor_ImPagerInstall();
    Qor_MessagingControllerGet(&h_);
    ASSERT_NE(h_, nullptr);
    Qor_ServiceManagerGetMutex(world_.manager, &hMutex_);
    T_Qor_MessagingListener listener = {};
    listener.m_fpMessageStatus = Heard::OnStatus;
    ASSERT_EQ(Qor_MessagingControllerAddListener(h_, &listener, &heard_, &listenerId_),
              e_Qor_Status_Success);
  }
  void TearDown() override {
    if (h_ != nullptr) Qor_MessagingControllerRemoveListener(h_, listenerId_);
    if (line_ != nullptr) EXPECT_TRUE(line_->Stop());
  }

  void StartLine() {
    line_ = std::make_unique<LineAdapter>(world_.manager);
    ASSERT_NE(line_->Get(), nullptr);
    Qor_SipAdapterUseLinkSource(
        line_->Get(), [](T_Qor_UserData) -> T_Qor_Bool { return 1; }, nullptr);
  }
  // Walks the controller through the table's changes to the state wanted.
  void Reach(const std::vector<T_Qor_Int32>& path) {
    Qor_MutexGuard guard(hMutex_);
    for (T_Qor_Int32 state : path)
      ASSERT_EQ(Qor_MessagingControllerSetState(h_, state), e_Qor_Status_Success) << state;
  }
  void GoOnline() {
    Reach({e_Qor_MessagingState_OfflineToOnline, e_Qor_MessagingState_Online});
  }
  std::vector<T_Qor_ImMessage> Listed() {
    Qor_MutexGuard guard(hMutex_);
    const T_Qor_ImMessage* ph = nullptr;
    T_Qor_UInt32 count = 0;
    Qor_MessagingControllerGetMessages(h_, e_Qor_ImMessageKind_Pager, 0, &ph, &count);
    return std::vector<T_Qor_ImMessage>(ph, ph + count);
  }
  T_Qor_Status Send(const Outgoing& o, const char* pFrom = kMe) {
    Contact me(pFrom);
    return Qor_MessagingControllerSendMessage(h_, me.h, o.hParts, o.hRecipients, 0);
  }
  T_Qor_Int32 StateOf(T_Qor_ImMessage h) {
    Qor_MutexGuard guard(hMutex_);
    T_Qor_Int32 state = -1;
    Qor_ImMessageGetState(h, &state);
    return state;
  }
  // sipp as the proxy answering `count` MESSAGEs with 200; what it received.
  std::vector<SippLoggedMessage> Answering(int count, const std::function<void()>& send) {
    TempDir dir;
    const std::string log = dir.Path() + "/messages.log";
    std::vector<std::string> args =
        SippScenarioArgs(kSippDir + "/uas_message_ok.xml", proxyPort_);
    args[std::find(args.begin(), args.end(), "-m") - args.begin() + 1] = std::to_string(count);
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    int exit = -1;
    std::thread sipp([&] { exit = RunSipp(args); });
    EXPECT_TRUE(WaitUntilListening(proxyPort_, false));
    send();
    sipp.join();
    EXPECT_EQ(exit, 0) << "sipp did not get its " << count << " MESSAGEs";
    std::vector<SippLoggedMessage> received;
    for (const SippLoggedMessage& m : ReadSippMessages(log))
      if (m.bReceived && m.IsRequest("MESSAGE")) received.push_back(m);
    return received;
  }

  uint16_t linePort_ = FreeLoopbackPort();
  uint16_t proxyPort_ = FreeLoopbackPort();
  World world_;
  T_Qor_MessagingController h_ = nullptr;
  T_Qor_Mutex hMutex_ = nullptr;
  Heard heard_;
  T_Qor_UInt16 listenerId_ = 0;
  std::unique_ptr<LineAdapter> line_;
};

TEST_F(PageMode, AMessageSentOnlineIsDeliveredAndEachChangeIsHeard) {
  StartLine();
  GoOnline();
  Outgoing o({"sip:bob@127.0.0.1"}, {"hi"});
  const auto received =
      Answering(1, [&] { EXPECT_EQ(Send(o), e_Qor_Status_Success); });
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body.substr(0, 2), "hi");
  const std::vector<T_Qor_ImMessage> listed = Listed();
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return heard_.StatesOf(listed[0]).size() == 2; }));
  EXPECT_EQ(heard_.StatesOf(listed[0]),
            (std::vector<T_Qor_Int32>{e_Qor_ImMessageState_Sending,
                                      e_Qor_ImMessageState_Delivered}));
}

// Suspended: the messages wait; back Online they go, in the order given.
TEST_F(PageMode, QueuedMessagesGoInOrderOnceOnline) {
  StartLine();
  GoOnline();
  Reach({e_Qor_MessagingState_Suspended});
  for (const char* text : {"first", "second", "third"}) {
    Outgoing o({"sip:bob@127.0.0.1"}, {text});
    EXPECT_EQ(Send(o), e_Qor_Status_Success);
  }
  std::vector<T_Qor_ImMessage> listed = Listed();
  ASSERT_EQ(listed.size(), 3u);
  for (T_Qor_ImMessage h : listed) EXPECT_EQ(StateOf(h), e_Qor_ImMessageState_Queued);
  const auto received = Answering(3, [&] {
    Reach({e_Qor_MessagingState_Online});
    EXPECT_EQ(Qor_MessagingControllerResendQueued(h_), e_Qor_Status_Success);
  });
  ASSERT_EQ(received.size(), 3u);
  const char* const order[] = {"first", "second", "third"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(received[i].body.substr(0, strlen(order[i])), order[i]);
  ASSERT_TRUE(WaitUntil([&] {
    for (T_Qor_ImMessage h : listed)
      if (StateOf(h) != e_Qor_ImMessageState_Delivered) return false;
    return true;
  }));
}

// What cannot be sent is refused before anything is made: the messages
// already listed stay as they were.
TEST_F(PageMode, RefusedSendsMakeNothing) {
  GoOnline();
  Reach({e_Qor_MessagingState_Suspended});
  Outgoing kept({"sip:bob@127.0.0.1"}, {"kept"});
  ASSERT_EQ(Send(kept), e_Qor_Status_Success);
  const std::string long3000(3000, 'a'), long2001(2001, 'b');
  Outgoing none({}, {"x"}), tel({"tel:+4930123"}, {"x"}), large({"sip:bob@127.0.0.1"}, {long3000, long2001});
  controller_test::RegisteredPuids() = {};
  const struct {
    const char* name;
    const Outgoing* o;
    const char* from;
    T_Qor_Status status;
  } cases[] = {
      {"no recipient", &none, kMe, e_Qor_Status_IllegalArgument},
      {"tel: recipient", &tel, kMe, e_Qor_Status_IllegalArgument},
      {"tel: sender", &kept, "tel:+4930999", e_Qor_Status_IllegalArgument},
      {"large, carried by sessions only", &large, kMe, e_Qor_Status_NotImplemented},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Qor_StatusCode(Send(*c.o, c.from)), c.status) << c.name;
  EXPECT_EQ(Qor_StatusCode(Qor_MessagingControllerSendMessage(h_, nullptr, nullptr,
                                                              kept.hRecipients, 0)),
            e_Qor_Status_NullPointer);
  Reach({e_Qor_MessagingState_Online, e_Qor_MessagingState_Emergency});
  EXPECT_EQ(Qor_StatusCode(Send(kept)), e_Qor_Status_IllegalState) << "emergency";
  const std::vector<T_Qor_ImMessage> listed = Listed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(StateOf(listed[0]), e_Qor_ImMessageState_Queued);
}

class PageModeWithoutLargeMessages : public PageMode {
 protected:
  PageModeWithoutLargeMessages() : PageMode(Entry("ImLargePmmSupportOverMsrp", "NO")) {}
};

// Exactly the limit still goes as a MESSAGE; one character more does not.
TEST_F(PageModeWithoutLargeMessages, OneCharacterOverTheLimitIsRefused) {
  GoOnline();
  Reach({e_Qor_MessagingState_Suspended});
  const std::string a(3000, 'a'), b(2000, 'b'), c(2001, 'c');
  Outgoing fits({"sip:bob@127.0.0.1"}, {a, b}), over({"sip:bob@127.0.0.1"}, {a, c});
  EXPECT_EQ(Send(fits), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Send(over)), e_Qor_Status_SizeLimitation);
  EXPECT_EQ(Listed().size(), 1u);
}

// Deleting: never while Sending, never a message not listed.
TEST_F(PageMode, OnlyAListedMessageNotBeingSentIsDeleted) {
  GoOnline();
  Reach({e_Qor_MessagingState_Suspended});
  Outgoing o({"sip:bob@127.0.0.1"}, {"x"});
  ASSERT_EQ(Send(o), e_Qor_Status_Success);
  T_Qor_ImMessage h = Listed()[0];
  Qor_MutexGuard guard(hMutex_);
  T_Qor_ImKindData hData = nullptr;
  Qor_ImPagerMessageCreate(&hData);
  T_Qor_ImMessage hStranger = nullptr;
  Qor_ImKindDataGetMessage(hData, &hStranger);
  T_Qor_ImMessage hCopy = hStranger;
  EXPECT_EQ(Qor_StatusCode(Qor_MessagingControllerDeleteMessage(h_, &hCopy)), e_Qor_Status_NotFound);
  Qor_ImMessageDestroy(&hStranger);
  EXPECT_EQ(Qor_MessagingControllerDeleteMessage(h_, &h), e_Qor_Status_Success);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(Listed().empty());
}

}  // namespace
