// A transfer's two listeners are registered together or not at all: when
// the session's state listener cannot be added (an initiate or an accept
// then fails), the progress and result listener added just before goes
// again. The program links both registrations through wrappers
// (CMakeLists.txt) that pass every call on, except while a case takes
// them over.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ims_transfer_private.h"
#include "state_listener_refusal.h"

// The wrappers' link names: the registrations' own, as the linker's wrap
// option forms them (C++ names, so in their mangled form).
#define OSTREL_TRANSFER_LISTENER "_Z27Qor_FileTransferAddListenerP33T_Qor_MSSessionStateMachineRecordPFviPvES3_PFvS1_ES1_"
#define OSTREL_STATE_LISTENER "_Z24Qor_ImSessionAddListenerP33T_Qor_MSSessionStateMachineRecordPK23T_Qor_ImSessionListenerPvPt"

T_Qor_Status RealTransferListener(T_Qor_ImSession, T_Qor_FileTransferProgress,
                                  T_Qor_FileTransferResult, T_Qor_FileTransferCompleted,
                                  T_Qor_UserData) __asm__("__real_" OSTREL_TRANSFER_LISTENER);
T_Qor_Status RealStateListener(T_Qor_ImSession, const T_Qor_ImSessionListener*, T_Qor_UserData,
                               T_Qor_UInt16*) __asm__("__real_" OSTREL_STATE_LISTENER);
T_Qor_Status WrappedTransferListener(T_Qor_ImSession, T_Qor_FileTransferProgress,
                                     T_Qor_FileTransferResult, T_Qor_FileTransferCompleted,
                                     T_Qor_UserData) __asm__("__wrap_" OSTREL_TRANSFER_LISTENER);
T_Qor_Status WrappedStateListener(T_Qor_ImSession, const T_Qor_ImSessionListener*, T_Qor_UserData,
                                  T_Qor_UInt16*) __asm__("__wrap_" OSTREL_STATE_LISTENER);

namespace {

// What the registrations were asked for while a case had them: "set" or
// "cleared" for the transfer listener, "state" for the session's.
struct Registrations {
  std::atomic<bool> bTaken{false};
  std::atomic<T_Qor_Status> refusal{e_Qor_Status_Success};  // of RefuseStateListeners
  T_Qor_Status stateAnswer = e_Qor_Status_Success;
  std::mutex lock;
  std::vector<std::string> calls;
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(call);
  }
};
Registrations g_registrations;

}  // namespace

T_Qor_Status WrappedTransferListener(T_Qor_ImSession h, T_Qor_FileTransferProgress fpProgress,
                                     T_Qor_FileTransferResult fpResult,
                                     T_Qor_FileTransferCompleted fpCompleted, T_Qor_UserData user) {
  if (!g_registrations.bTaken)
    return RealTransferListener(h, fpProgress, fpResult, fpCompleted, user);
  const bool bAny = fpProgress != nullptr || fpResult != nullptr || fpCompleted != nullptr;
  g_registrations.Add(bAny ? "set" : "cleared");
  return e_Qor_Status_Success;
}

T_Qor_Status WrappedStateListener(T_Qor_ImSession h, const T_Qor_ImSessionListener* p,
                                  T_Qor_UserData user, T_Qor_UInt16* pusId) {
  if (!g_registrations.bTaken) {
    const T_Qor_Status refusal = g_registrations.refusal;
    return Qor_IsFailure(refusal) ? refusal : RealStateListener(h, p, user, pusId);
  }
  g_registrations.Add("state");
  if (Qor_IsSuccess(g_registrations.stateAnswer)) *pusId = 7;
  return g_registrations.stateAnswer;
}

void RefuseStateListeners(T_Qor_Status refusal) { g_registrations.refusal = refusal; }

namespace {

class TransferListeners : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    g_registrations.calls.clear();
    g_registrations.bTaken = true;
  }
  void TearDown() override { g_registrations.bTaken = false; }
  const ims_api::TransferKind& Kind() const {
    return GetParam() ? ims_api::ImageShareKind() : ims_api::FileTransferKind();
  }
  // The registrations of one session, as the initiate and the accept make them.
  T_Qor_Status Listen(T_Qor_UInt16* pusId) {
    ims_api::TransferSession session;
    session.hService = 41;
    session.hMachine = reinterpret_cast<T_Qor_ImSession>(static_cast<uintptr_t>(0x5000));
    return ims_api::ListenToTransfer(Kind(), session, pusId);
  }
  std::string Calls() {
    std::string text;
    for (const std::string& call : g_registrations.calls) text += (text.empty() ? "" : " ") + call;
    return text;
  }
};

TEST_P(TransferListeners, AFailedStateListenerTakesTheTransferListenerWithIt) {
  struct Case {
    T_Qor_Status stateAnswer;
    const char* calls;
    T_Qor_UInt16 usId;
  };
  const Case kCases[] = {
      {e_Qor_Status_Success, "set state", 7},
      {e_Qor_Status_InsufficientMemory, "set state cleared", 0},
      {e_Qor_Status_InvalidHandle, "set state cleared", 0},  // the session ended meanwhile
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Qor_StatusCode(c.stateAnswer));
    g_registrations.calls.clear();
    g_registrations.stateAnswer = c.stateAnswer;
    T_Qor_UInt16 usId = 0;
    EXPECT_EQ(Qor_StatusCode(c.stateAnswer), Qor_StatusCode(Listen(&usId)));
    EXPECT_EQ(c.calls, Calls());
    EXPECT_EQ(c.usId, usId);
  }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, TransferListeners, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ImageShare" : "FileTransfer");
                         });

}  // namespace
