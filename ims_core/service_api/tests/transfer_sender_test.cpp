// The sender of an outgoing file starts its task after a pause, and the
// task then runs for the whole file outside the core's session lock. The
// transfer may end meanwhile, and the core may make a new session at the
// freed session's address while the old one's end is still on its way to
// the service: the old sender must stop and start nothing on the new
// session. The core entries the sender uses are linked through wrappers
// (CMakeLists.txt) that pass every call on, except while a case takes them
// over: then a fake core of sessions at one address answers, and the
// session there changes hands at the sender's first call made without the
// session lock, the one moment the real core could free and replace it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "framework_world.h"
#include "ims_file_transfer.h"
#include "ims_service_api_private.h"
#include "ims_transfer_private.h"
#include "qor_mutex.h"
#include "qor_service_manager.h"

// The wrappers' link names: the entries' own, as the linker's wrap option
// forms them (C++ names, so in their mangled form).
#define OSTREL_SESSION_NUMBER "_Z22Qor_ImSessionGetNumberP33T_Qor_MSSessionStateMachineRecordPj"
#define OSTREL_SEND_BY_HANDLE \
  "_Z27Qor_FileTransferRunSendTaskP33T_Qor_MSSessionStateMachineRecordP17T_Qor_HStringCell"
#define OSTREL_SEND_BY_NUMBER "_Z29Qor_FileTransferRunSendTaskOfjP17T_Qor_HStringCell"

T_Qor_Status RealSessionNumber(T_Qor_ImSession, T_Qor_UInt32*) __asm__("__real_" OSTREL_SESSION_NUMBER);
T_Qor_Status RealSendByHandle(T_Qor_ImSession, T_Qor_HString) __asm__("__real_" OSTREL_SEND_BY_HANDLE);
T_Qor_Status RealSendByNumber(T_Qor_UInt32, T_Qor_HString) __asm__("__real_" OSTREL_SEND_BY_NUMBER);
T_Qor_Status WrappedSessionNumber(T_Qor_ImSession, T_Qor_UInt32*) __asm__("__wrap_" OSTREL_SESSION_NUMBER);
T_Qor_Status WrappedSendByHandle(T_Qor_ImSession, T_Qor_HString) __asm__("__wrap_" OSTREL_SEND_BY_HANDLE);
T_Qor_Status WrappedSendByNumber(T_Qor_UInt32, T_Qor_HString) __asm__("__wrap_" OSTREL_SEND_BY_NUMBER);

namespace {

using namespace ims_api;

const T_Qor_ImSession kAddress = reinterpret_cast<T_Qor_ImSession>(uintptr_t{0x7c30});
constexpr T_Qor_UInt32 kOldNumber = 41, kNewNumber = 42;
constexpr T_Qor_Int32 kConnected = 1;

bool HoldsSessionLock() {
  T_Qor_Int32 iCount = 0;
  Qor_MutexGetLockCount(Qor_ServiceManagerCurrentMutex(), &iCount);
  return iCount > 0;
}

// The core's IM sessions at kAddress as the sender meets them, and what
// it was asked to send on.
struct FakeCore {
  std::atomic<bool> bTaken{false};
  std::mutex lock;
  T_Qor_UInt32 uiCurrent = kOldNumber;  // the session the address leads to
  bool bChangesHands = false;           // the case lets the session change hands
  T_Qor_UInt32 hNewService = 0;         // the service's id of the new session, once made
  std::vector<T_Qor_UInt32> sentOn;     // the sessions a file was sent on
  std::atomic<int> iRunsAsked{0};

  // The old transfer's session ends and the core makes a new one at its
  // address, under its session lock; the service records the new one
  // there as a transfer it starts does, the old record waiting for its end.
  void MaybeChangeHands() {
    if (HoldsSessionLock()) return;
    const SessionLockHold hold;
    std::lock_guard<std::mutex> guard(lock);
    if (!bChangesHands || hNewService != 0) return;
    uiCurrent = kNewNumber;
    auto session = std::make_shared<TransferSession>();
    session->hMachine = kAddress;
    session->filePath = "/its/own/file";
    EXPECT_EQ(HandleAddNew(kAddress, &session->hService), e_Qor_Status_Success);
    EXPECT_EQ(TransferSessionAdd(FileTransferKind(), session), e_Qor_Status_Success);
    hNewService = session->hService;
  }
  T_Qor_Status SendOn(T_Qor_UInt32 uiNumber) {
    std::lock_guard<std::mutex> guard(lock);
    ++iRunsAsked;
    if (uiNumber != uiCurrent) return e_Qor_Status_InvalidHandle;  // that session ended
    sentOn.push_back(uiNumber);
    return e_Qor_Status_Success;
  }
};
FakeCore g_core;

}  // namespace

T_Qor_Status WrappedSessionNumber(T_Qor_ImSession h, T_Qor_UInt32* puiNumber) {
  if (!g_core.bTaken) return RealSessionNumber(h, puiNumber);
  g_core.MaybeChangeHands();
  std::lock_guard<std::mutex> guard(g_core.lock);
  if (h != kAddress) return e_Qor_Status_InvalidHandle;
  *puiNumber = g_core.uiCurrent;
  return e_Qor_Status_Success;
}

T_Qor_Status WrappedSendByHandle(T_Qor_ImSession h, T_Qor_HString hFilePath) {
  if (!g_core.bTaken) return RealSendByHandle(h, hFilePath);
  g_core.MaybeChangeHands();
  T_Qor_UInt32 uiNumber = 0;
  {
    std::lock_guard<std::mutex> guard(g_core.lock);
    if (h == kAddress) uiNumber = g_core.uiCurrent;
  }
  return g_core.SendOn(uiNumber);
}

T_Qor_Status WrappedSendByNumber(T_Qor_UInt32 uiNumber, T_Qor_HString hFilePath) {
  if (!g_core.bTaken) return RealSendByNumber(uiNumber, hFilePath);
  g_core.MaybeChangeHands();
  return g_core.SendOn(uiNumber);
}

namespace {

// With the framework running offline (the session lock is the running
// ServiceManager's) and file transfer on, an application registered for it
// (the service keeps session records while one is).
class TransferSender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(folders_.status, e_Qor_Status_Success);
    ASSERT_EQ(app_.Create(), e_Qor_Status_Success);
    ASSERT_TRUE(app_.WaitFor("create"));
    const T_Ims_FileTransferCallbacks table{};
    ASSERT_EQ(Ims_FileTransferRegisterCallbacks(&table, nullptr, &fileId_), e_Qor_Status_Success);
    g_core.bTaken = true;
  }
  void TearDown() override {
    g_core.bTaken = false;
    EXPECT_EQ(Ims_FileTransferRegisterCallbacks(nullptr, nullptr, &fileId_), e_Qor_Status_Success);
    ASSERT_EQ(app_.Destroy(), e_Qor_Status_Success);
    ASSERT_TRUE(app_.WaitFor("destroy", 1, std::chrono::seconds(30)));
  }
  // Our transfer of a file at kAddress, recorded as its start records it.
  static T_Qor_UInt32 Started() {
    auto session = std::make_shared<TransferSession>();
    session->hMachine = kAddress;
    session->bAnswered = true;
    session->filePath = "/the/old/file";
    EXPECT_EQ(HandleAddNew(kAddress, &session->hService), e_Qor_Status_Success);
    EXPECT_EQ(TransferSessionAdd(FileTransferKind(), session), e_Qor_Status_Success);
    return session->hService;
  }
  static void Forget(T_Qor_UInt32 hService) {
    TransferSessionRemove(FileTransferKind(), hService);
    HandleRemove(hService);
  }

  service_api_test::Folders folders_{controller_test::Entry("ImServiceEnabled", "YES;") +
                                     controller_test::Entry("FileTransferEnabled", "YES;") +
                                     service_api_test::OfflineLineConfig()};
  service_api_test::App app_;
  T_Qor_UInt16 fileId_ = 0;
};

TEST_F(TransferSender, ATransferEndedBeforeItsFileGoesSendsNothingOnTheSessionAtItsAddress) {
  struct Case {
    const char* name;
    bool bChangesHands;
    std::vector<T_Qor_UInt32> sentOn;
  };
  const Case kCases[] = {
      {"its session goes on", false, {kOldNumber}},
      {"its session ended and a new one took the address", true, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> guard(g_core.lock);
      g_core.uiCurrent = kOldNumber;
      g_core.bChangesHands = c.bChangesHands;
      g_core.hNewService = 0;
      g_core.sentOn.clear();
      g_core.iRunsAsked = 0;
    }
    const T_Qor_UInt32 hOld = Started();
    // Connected starts the sender; it asks the core to send after its pause.
    TransferStateListener(FileTransferKind()).m_fpState(UserOf(hOld), kAddress, kConnected, 13);
    ASSERT_TRUE(WaitUntil([] { return g_core.iRunsAsked > 0; }, std::chrono::seconds(60)));
    std::lock_guard<std::mutex> guard(g_core.lock);
    EXPECT_EQ(g_core.sentOn, c.sentOn);
    EXPECT_EQ(g_core.hNewService != 0, c.bChangesHands);
    // The new session is the service's as it was made: its id leads to the
    // address, its record has no sender yet.
    if (g_core.hNewService != 0) {
      void* pHandle = nullptr;
      EXPECT_EQ(HandleFind(g_core.hNewService, &pHandle), e_Qor_Status_Success);
      EXPECT_EQ(pHandle, kAddress);
      const TransferSessionRef next = TransferSessionFind(FileTransferKind(), g_core.hNewService);
      ASSERT_NE(next, nullptr);
      EXPECT_FALSE(next->bSenderOn);
      Forget(g_core.hNewService);
    }
    Forget(hOld);
  }
}

}  // namespace
