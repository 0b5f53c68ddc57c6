// Calls the application places to baresip, registered at the same
// kamailio as the application's line: the call's events from Created to
// Disconnected with its reason, hold and resume, DTMF keys seen on the wire
// by tshark as RFC 4733 events, that the call carries silence (its sound
// devices are the null one here), and a transfer baresip asks for, which
// the application is told of but never agreed to.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>

#include <filesystem>
#include <list>
#include <thread>

#include "baresip_carol.h"
#include "call_user.h"
#include "signed_in_world.h"
#include "sipp_run.h"

using namespace service_api_test;

namespace {

// baresip as carol, registered at kamailio, answering every call.
class PlacedCalls : public SignedInWorld {
 protected:
  void SetUp() override {
    if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
    SignedInWorld::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    carol_ = std::make_unique<BaresipCarol>();
    const std::string why = carol_->Start();
    ASSERT_TRUE(why.empty()) << why;
    peer_ = carol_->peer.get();
    control_ = carol_->control.get();
    dir_ = &carol_->dir;
  }
  void TearDown() override {
    carol_.reset();
    SignedInWorld::TearDown();
  }
  // A call to carol, connected, heard by the user.
  T_Qor_UInt32 Call(CallUser* pUser) {
    T_Ims_VoIPCallParams params = pUser->Params();
    Created created;
    EXPECT_EQ(Ims_VoIPInitiateCall(nullptr, (std::string("sip:carol@") + kRegistrarAddress).c_str(),
                                   4, &params, Created::On, &created),
              e_Qor_Status_Success);
    EXPECT_EQ(created.status, e_Qor_Status_Success);
    const T_Qor_UInt32 hService = created.hService;
    EXPECT_NE(hService, 0u);
    EXPECT_TRUE(pUser->WaitEvent(hService, e_Ims_ServiceEvent_Connected))
        << pUser->Names(hService) << peer_->Log();
    return hService;
  }

  std::unique_ptr<BaresipCarol> carol_;
  const TempDir* dir_ = nullptr;
  BaresipPeer* peer_ = nullptr;
  BaresipControl* control_ = nullptr;
  CallUser user_;
  std::list<CallUser> users_;
};

// Every thread of the process (the core's workers as well) on the given processors.
bool PinAllThreads(const cpu_set_t& cpus) {
  bool pinned = true;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    pinned = sched_setaffinity(tid, sizeof cpus, &cpus) == 0 && pinned;
  }
  return pinned;
}

// The runs of one event code in a row, each as its code.
std::vector<int> Digits(const std::vector<std::string>& lines) {
  std::vector<int> digits;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    const int code = std::stoi(line);
    if (digits.empty() || digits.back() != code) digits.push_back(code);
  }
  return digits;
}

TEST_F(PlacedCalls, ACallRunsFromCreatedToDisconnectedWithHoldResumeAndKeys) {
  // baresip's media may take any of the link's addresses.
  LoopbackCapture capture(dir_->Path(), "udp");
  ASSERT_TRUE(capture.Capturing());
  const T_Qor_UInt32 hService = Call(&user_);
  // Keys ride on the RTP clock of the voice we send.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  for (T_Qor_UInt32 uiDigit : {1u, 5u, 9u, 10u, 11u}) {
    EXPECT_EQ(Ims_VoIPStartDtmf(hService, uiDigit), e_Qor_Status_Success) << uiDigit;
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(Ims_VoIPStopDtmf(hService), e_Qor_Status_Success) << uiDigit;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // The hold waits for the last key's media operation to end.
  ASSERT_TRUE(WaitUntil([&] { return Ims_VoIPHoldCall(hService) == e_Qor_Status_Success; }));
  ASSERT_TRUE(user_.WaitEvent(hService, e_Ims_ServiceEvent_LocalHold)) << user_.Names(hService);
  ASSERT_TRUE(WaitUntil([&] { return Ims_VoIPResumeCall(hService) == e_Qor_Status_Success; }));
  ASSERT_TRUE(user_.WaitEvent(hService, e_Ims_ServiceEvent_Resumed)) << user_.Names(hService);
  EXPECT_EQ(Ims_VoIPMuteCall(hService), e_Qor_Status_Success);
  EXPECT_EQ(Ims_VoIPUnmuteCall(hService), e_Qor_Status_Success);
  Ims_VoIPEndCall(hService);
  ASSERT_TRUE(user_.WaitEvent(hService, e_Ims_ServiceEvent_Disconnected)) << user_.Names(hService);
  EXPECT_EQ(user_.Reason(hService), 2u);  // the user hung up
  EXPECT_TRUE(control_->WaitFor("CALL_CLOSED", 1)) << control_->Heard();

  std::vector<T_Qor_UInt32> expected = {e_Ims_ServiceEvent_Created, e_Ims_ServiceEvent_Connected,
                                        e_Ims_ServiceEvent_LocalHold, e_Ims_ServiceEvent_Resumed,
                                        e_Ims_ServiceEvent_Disconnected};
  std::vector<T_Qor_UInt32> heard = user_.Events(hService);
  // Ringing is baresip's to send or not before it answers.
  heard.erase(std::remove(heard.begin(), heard.end(), e_Ims_ServiceEvent_RemoteRinging),
              heard.end());
  EXPECT_EQ(heard, expected) << user_.Names(hService);
  // The call is gone: its id answers no more, and nothing more is heard.
  EXPECT_EQ(Ims_VoIPHoldCall(hService), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Digits(capture.Fields("rtpevent", {"rtpevent.event_id"})),
            (std::vector<int>{1, 5, 9, 10, 11}));
  // Told once, though its devices started again after the resume.
  const std::vector<T_Qor_UInt32> results = user_.MediaResults(hService);
  EXPECT_EQ(std::count(results.begin(), results.end(), 4u), 1) << results.size();
}

// baresip asks our call to go to another party: the application is asked
// and told. Without its yes the call does not move: the refusal goes on the
// wire (a final NOTIFY with 603), no hold, no transfer, and baresip then
// ends the call itself. With its yes the call sets out for the new party.
// A call the network refuses ends with the refusal's SIP status beside its
// event, so that the application can say why: kamailio finds no binding
// for nobody and answers 480.
TEST_F(PlacedCalls, ARefusedCallEndsWithTheRefusalsStatus) {
  T_Ims_VoIPCallParams params = user_.Params();
  Created created;
  ASSERT_EQ(Ims_VoIPInitiateCall(nullptr, (std::string("sip:nobody@") + kRegistrarAddress).c_str(),
                                 4, &params, Created::On, &created),
            e_Qor_Status_Success);
  ASSERT_NE(created.hService, 0u);
  ASSERT_TRUE(user_.WaitEnd(created.hService)) << user_.Names(created.hService);
  EXPECT_EQ(user_.Reason(created.hService) >> 16, 480u) << user_.Reason(created.hService);
  // A call that ends as calls do carries no status.
  const T_Qor_UInt32 hService = Call(&user_);
  Ims_VoIPEndCall(hService);
  ASSERT_TRUE(user_.WaitEvent(hService, e_Ims_ServiceEvent_Disconnected));
  EXPECT_EQ(user_.Reason(hService), 2u);
}

// The id a placed call gets comes before any of its events, and a call
// the network refuses at once is still one that was placed: on a single
// processor kamailio's 480 was reported, and the call's listener gone,
// before the application's own call to place it returned, which then
// answered that no call could be made (the desktop lost its history row).
TEST_F(PlacedCalls, ACallRefusedAtOnceWasPlacedAndItsIdComesBeforeItsEvents) {
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_TRUE(PinAllThreads(one));
  struct Told {
    CallUser* pUser;
    std::atomic<T_Qor_UInt32> hService{0};
    std::atomic<size_t> eventsBefore{0};
    static void On(void* u, T_Qor_UInt32 hService, T_Qor_Status) {
      auto* self = static_cast<Told*>(u);
      self->eventsBefore = hService != 0 ? self->pUser->Events(hService).size() : 0;
      self->hService = hService;
    }
  };
  for (int i = 0; i < 20; i++) {
    SCOPED_TRACE(i);
    T_Ims_VoIPCallParams params = user_.Params();
    Told told{&user_};
    EXPECT_EQ(Ims_VoIPInitiateCall(nullptr, (std::string("sip:nobody@") + kRegistrarAddress).c_str(), 4,
                                   &params, Told::On, &told),
              e_Qor_Status_Success);
    ASSERT_NE(told.hService, 0u);
    EXPECT_EQ(told.eventsBefore, 0u) << user_.Names(told.hService);
    ASSERT_TRUE(user_.WaitEnd(told.hService)) << user_.Names(told.hService);
    EXPECT_EQ(user_.Reason(told.hService) >> 16, 480u);
  }
  PinAllThreads(all);
}

TEST_F(PlacedCalls, APeersTransferMovesTheCallOnlyWithTheApplicationsConsent) {
  const struct {
    const char* name;
    bool bConsent;
  } kCases[] = {{"refused", false}, {"agreed", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir captureDir;
    LoopbackCapture capture(captureDir.Path(), "udp port 5060");
    ASSERT_TRUE(capture.Capturing());
    // The user outlives the iteration: the call's last events may come later.
    CallUser& user = users_.emplace_back();
    user.bConsent = c.bConsent;
    const T_Qor_UInt32 hService = Call(&user);
    ASSERT_EQ(Ims_VoIPSetCallCallbacks(hService, CallUser::OnEvent, CallUser::OnMediaResult,
                                       nullptr, CallUser::OnTransfer, &user),
              e_Qor_Status_Success);
    ASSERT_TRUE(control_->Send("transfer", "sip:dave@" + std::string(kRegistrarAddress)));
    ASSERT_TRUE(WaitUntil([&] { return !user.Transfers().empty(); }, std::chrono::seconds(15)))
        << user.Names(hService) << control_->Heard();
    EXPECT_EQ(user.iAsked, 1);
    EXPECT_NE(user.Transfers()[0].find("sip:dave@"), std::string::npos) << user.Transfers()[0];
    if (c.bConsent) {
      EXPECT_TRUE(user.WaitEvent(hService, e_Ims_ServiceEvent_Transferring))
          << user.Names(hService);
      Ims_VoIPEndCall(hService);
      EXPECT_TRUE(user.WaitEnd(hService)) << user.Names(hService);
      continue;
    }
    ASSERT_TRUE(user.WaitEvent(hService, e_Ims_ServiceEvent_Disconnected)) << user.Names(hService);
    const std::vector<T_Qor_UInt32> heard = user.Events(hService);
    const std::vector<T_Qor_UInt32> afterConnected(
        std::find(heard.begin(), heard.end(), e_Ims_ServiceEvent_Connected) + 1, heard.end());
    EXPECT_EQ(afterConnected, std::vector<T_Qor_UInt32>{e_Ims_ServiceEvent_Disconnected})
        << user.Names(hService);
    std::string frags;
    for (const std::string& line : capture.Fields("sip.Method == \"NOTIFY\"", {"sipfrag.line"}))
      frags += line + "\n";
    EXPECT_NE(frags.find("603"), std::string::npos) << frags;
    EXPECT_EQ(frags.find("200"), std::string::npos) << frags;
  }
}

}  // namespace
