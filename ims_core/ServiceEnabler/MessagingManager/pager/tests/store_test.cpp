// The message store in the test's data folder: queued messages outlive the
// core's process and go, in order, once a new one is Online; a record that
// cannot be read is skipped and the rest load; a system message reloads as
// one; the limit counts distinct messages; the body record holds the bytes
// its format gives.
#include <filesystem>

#include "page_mode_world.h"
#include "peer_process.h"

namespace {

using namespace page_mode_test;
using controller_test::Entry;

// A record store of the data folder, read or written directly.
struct RecordStore {
  T_Qor_RecordStorage h = nullptr;
  explicit RecordStore(const char* pName) {
    Text name(pName);
    Qor_RecordStorageOpen(name.h, &h);
  }
  ~RecordStore() { Qor_RecordStorageClose(&h); }
  std::string Load(const char* pKey) {
    Text key(pKey);
    std::string bytes(100000, '\0');
    T_Qor_UInt32 length = static_cast<T_Qor_UInt32>(bytes.size());
    if (Qor_IsFailure(Qor_RecordStorageLoadRecord(h, key.h, &length, &bytes[0]))) return "<none>";
    return bytes.substr(0, length);
  }
  void Save(const char* pKey, const std::string& bytes) {
    Text key(pKey);
    EXPECT_EQ(Qor_RecordStorageSaveRecord(h, key.h, static_cast<T_Qor_UInt32>(bytes.size()),
                                          bytes.data()),
              e_Qor_Status_Success);
  }
};

const std::vector<std::string>& QueuedTexts() {
  static const std::vector<std::string> texts = {"first", std::string(5000, 'L'),
                                                 "third \xE2\x82\xAC"};
  return texts;  // the middle one of the page-mode limit's length
}

// The core's process ended with three messages queued; a new process over
// the same data folder lists them in order and, Online, sends them.
// (The second process runs this same case with the folder in its
// environment.) A message of the page-mode limit's length reloads whole.
TEST_F(PageMode, QueuedMessagesOutliveTheCoresProcessAndGoInOrder) {
  const std::vector<std::string>& texts = QueuedTexts();
  if (std::getenv(kDataFolderVariable) == nullptr) {
    GoOnline();
    Reach({e_Qor_MessagingState_Suspended});
    for (const std::string& text : texts) {
      Outgoing o({"sip:bob@127.0.0.1"}, {text});
      ASSERT_EQ(Send(o), e_Qor_Status_Success);
    }
    TearDown();
    world_.reset();
    h_ = nullptr;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string log = DataFolder() + "/second-process.log";
    PeerProcess second({"/usr/bin/env", "-u", "GTEST_TOTAL_SHARDS", "-u", "GTEST_SHARD_INDEX",
                        std::string(kDataFolderVariable) + "=" + DataFolder(), self,
                        "--gtest_filter=PageMode.QueuedMessagesOutliveTheCoresProcessAndGoInOrder"},
                       log);
    ASSERT_TRUE(second.Started());
    const int exitCode = second.Wait(100000);
    std::ifstream in(log);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    return;
  }
  std::vector<T_Qor_ImMessage> listed = Listed();
  ASSERT_EQ(listed.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    Qor_MutexGuard guard(hMutex_);
    EXPECT_EQ(StateOf(listed[i]), e_Qor_ImMessageState_Queued);
    EXPECT_EQ(PartText(listed[i]), texts[i]) << i;
  }
  // The long one is too long for the line's UDP: deleted, it leaves no record.
  {
    Qor_MutexGuard guard(hMutex_);
    ASSERT_EQ(Qor_MessagingControllerDeleteMessage(h_, &listed[1]), e_Qor_Status_Success);
  }
  listed.erase(listed.begin() + 1);
  StartLine();
  const auto received = Answering(2, [&] { ResumeOnline(); });
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].body.substr(0, 5), "first");
  EXPECT_EQ(received[1].body.substr(0, texts[2].size()), texts[2]);
  // Sent, they are kept no longer, in the store or the list.
  ASSERT_TRUE(WaitUntil([&] {
    for (T_Qor_ImMessage h : listed)
      if (!heard_.LastIs(h, e_Qor_ImMessageState_Delivered)) return false;
    return true;
  }));
  EXPECT_TRUE(WaitUntil([&] { return Listed().empty(); }, std::chrono::seconds(30)));
  RecordStore headers("QOR_IM_PMM_H"), bodies("QOR_IM_PMM_B");
  for (const char* key : {"1", "2", "3"}) {
    EXPECT_EQ(headers.Load(key), "<none>") << key;
    EXPECT_EQ(bodies.Load(key), "<none>") << key;
  }
}

TEST_F(PageMode, ARecordThatCannotBeReadIsSkippedAndTheRestLoad) {
  GoOnline();
  Reach({e_Qor_MessagingState_Suspended});
  for (const char* text : {"one", "two"}) {
    Outgoing o({"sip:bob@127.0.0.1"}, {text});
    ASSERT_EQ(Send(o), e_Qor_Status_Success);
  }
  {
    RecordStore headers("QOR_IM_PMM_H");
    const std::string good = headers.Load("1");
    headers.Save("7", good.substr(0, good.size() / 2));          // cut short
    headers.Save("8", std::string(1, '\x09') + good.substr(1));  // another format
    headers.Save("nine", good);                                  // no id
    RecordStore alerts("QOR_IM_IPA_H");
    alerts.Save("1", good);  // a pager record in the alerts' store
  }
  Restart();
  const std::vector<T_Qor_ImMessage> listed = Listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(PartText(listed[0]), "one");
  EXPECT_EQ(PartText(listed[1]), "two");
  EXPECT_TRUE(Listed(e_Qor_ImMessageKind_Alert).empty());
  // New ids go on above the highest one seen.
  Outgoing o({"sip:bob@127.0.0.1"}, {"three"});
  GoOnline();
  Reach({e_Qor_MessagingState_Suspended});
  ASSERT_EQ(Send(o), e_Qor_Status_Success);
  RecordStore bodies("QOR_IM_PMM_B");
  EXPECT_NE(bodies.Load("9"), "<none>");
}

class SmallStore : public PageMode {
 protected:
  SmallStore() : PageMode(Entry("MaxMsgStorageLimit", "2")) {}
  T_Qor_ImMessage Made(const char* text) {
    Contact me(kMe), bob("sip:bob@127.0.0.1");
    T_Qor_ImMessage h = nullptr;
    EXPECT_EQ(Qor_MessagingControllerCreateMessage(h_, e_Qor_ImMessageKind_Pager, me.h, &h),
              e_Qor_Status_Success);
    Qor_ImMessageSetRemoteContact(h, &bob.h);
    Outgoing parts({}, {text});
    Qor_ImMessageSetParts(h, parts.hParts);
    return h;
  }
  bool Stored(T_Qor_ImMessage h) {
    T_Qor_Bool b = 0;
    Qor_ImMessageIsStored(h, &b);
    return b != 0;
  }
};

// The limit counts messages, not calls; a queued message is kept whatever it says.
TEST_F(SmallStore, TheStoreIsFullAtItsLimitOfDistinctMessages) {
  GoOnline();
  auto guard = std::make_unique<Qor_MutexGuard>(hMutex_);
  T_Qor_ImMessage a = Made("a"), b = Made("b"), c = Made("c"), d = Made("d");
  for (T_Qor_ImMessage h : {a, a, a, b})
    EXPECT_EQ(Qor_MessagingControllerStoreMessage(h_, h, 1), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MessagingControllerStoreMessage(h_, c, 1), e_Qor_Status_Success);
  EXPECT_FALSE(Stored(c));
  guard.reset();  // the listeners hear of it on the timer thread, under the same lock
  EXPECT_TRUE(WaitUntil([&] { return heard_.StatesOf(c) == std::vector<T_Qor_Int32>{-1}; }));
  guard = std::make_unique<Qor_MutexGuard>(hMutex_);
  EXPECT_EQ(Qor_MessagingControllerStoreMessage(h_, d, 2), e_Qor_Status_Success);
  EXPECT_TRUE(Stored(d));
  EXPECT_EQ(Qor_MessagingControllerDeleteMessage(h_, &a), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MessagingControllerDeleteMessage(h_, &d), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MessagingControllerStoreMessage(h_, c, 1), e_Qor_Status_Success);
  EXPECT_TRUE(Stored(c));
}

// A system message (kind 1, as a MESSAGE without Accept-Contact arrives)
// is kept as pager data in a store of its own: its records reload as a
// system message, text and all, beside the pager store's. The records are
// a stored page's with the kind byte of a system message.
TEST_F(SmallStore, ASystemMessagesRecordReloadsAsASystemMessage) {
  GoOnline();
  {
    Qor_MutexGuard guard(hMutex_);
    for (const char* text : {"a notice of the system", "a page"})
      ASSERT_EQ(Qor_MessagingControllerStoreMessage(h_, Made(text), 1), e_Qor_Status_Success);
  }
  {
    RecordStore pageHeaders("QOR_IM_PMM_H"), pageBodies("QOR_IM_PMM_B");
    RecordStore systemHeaders("QOR_IM_SYSTEM_H"), systemBodies("QOR_IM_SYSTEM_B");
    std::string header = pageHeaders.Load("1");
    ASSERT_GE(header.size(), 3u);
    header[2] = '\x01';  // the kind
    systemHeaders.Save("1", header);
    systemBodies.Save("1", pageBodies.Load("1"));
    Text key("1");
    Qor_RecordStorageDeleteRecord(pageHeaders.h, key.h);
    Qor_RecordStorageDeleteRecord(pageBodies.h, key.h);
  }
  Restart();
  const std::vector<T_Qor_ImMessage> system = Listed(e_Qor_ImMessageKind_System);
  ASSERT_EQ(system.size(), 1u);
  const std::vector<T_Qor_ImMessage> pages = Listed();
  ASSERT_EQ(pages.size(), 1u);
  Qor_MutexGuard guard(hMutex_);
  EXPECT_EQ(PartText(system[0]), "a notice of the system");
  EXPECT_EQ(PartText(pages[0]), "a page");
  T_Qor_Int32 kind = -1;
  Qor_ImMessageGetType(system[0], &kind);
  EXPECT_EQ(kind, e_Qor_ImMessageKind_System);
}

// The records as their format gives them, byte for byte.
TEST_F(SmallStore, TheBodyRecordHoldsItsFormatsBytes) {
  GoOnline();
  Qor_MutexGuard guard(hMutex_);
  T_Qor_ImMessage h = Made("hi");
  ASSERT_EQ(Qor_MessagingControllerStoreMessage(h_, h, 1), e_Qor_Status_Success);
  RecordStore bodies("QOR_IM_PMM_B"), headers("QOR_IM_PMM_H");
  EXPECT_EQ(bodies.Load("1"),
            std::string("\x00\x01\x00\x0A\x00\x00\x00text/plain\x02\x00\x00\x00hi", 23));
  const std::string header = headers.Load("1");
  ASSERT_GE(header.size(), 3u);
  EXPECT_EQ(header.substr(0, 3), std::string("\x03\x00\x00", 3));  // version, New, pager
}

}  // namespace
