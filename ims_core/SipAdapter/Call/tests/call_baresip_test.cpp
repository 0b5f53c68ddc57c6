// Calls with baresip, a softphone of its own, in a network namespace the
// test program makes (baresip takes no loopback address): a veth pair, our
// line on one end, baresip on the other with answermode=auto and an aufile
// source. Each direction: the call is set up, put on hold and resumed by
// the side that called, and hung up by the other. baresip is steered
// through its UDP console.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ip_tool.h"
#include "line_adapter.h"
#include "peer_process.h"
#include "private_network.h"
#include "call_owner.h"
#include "qor_sip_call_private.h"
#include "temp_dir.h"

namespace {

// Enters the namespace before any test (and any thread) and brings up its
// loopback, on which the other call tests run with sipp.
class CallNetwork : public PrivateNetwork {
 public:
  void SetUp() override {
    PrivateNetwork::SetUp();
    if (NetworkRefusal().empty() && !Ip({"link", "set", "lo", "up"}))
      NetworkRefusal() = "loopback stays down";
  }
};
testing::Environment* const g_network = testing::AddGlobalTestEnvironment(new CallNetwork);

constexpr const char* kBaresipAddress = "10.79.0.1";
constexpr const char* kOurAddress = "10.79.0.2";
constexpr uint16_t kBaresipPort = 5070;
constexpr uint16_t kConsolePort = 5555;
constexpr uint16_t kOurPort = 5072;

using controller_test::World;

std::string Sdp(const char* pcDirection) {
  return std::string("v=0\r\no=ostrel 1 1 IN IP4 ") + kOurAddress + "\r\ns=-\r\nc=IN IP4 " +
         kOurAddress +
         "\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=" + pcDirection +
         "\r\n";
}

// The SDP that the owner's next message of the call carries.
void AddSdp(T_Qor_HSipCall hCall, const char* pcDirection) {
  T_Qor_HSipMessage hOut = nullptr;
  Qor_SipCallGetOutgoingMessage(hCall, &hOut);
  const std::string sdp = Sdp(pcDirection);
  Text type("application/sdp");
  Qor_SipMessageAddBodyData(hOut, static_cast<T_Qor_UInt16>(sdp.size()), sdp.data(), type.h);
}


bool OffersHold(T_Qor_HSipMessage hMessage) {
  char acBody[2048] = {0};
  T_Qor_UInt16 usLength = 0;
  Qor_SipMessageCopyBodyData(hMessage, 0, sizeof acBody - 1, acBody, &usLength);
  const std::string body(acBody, usLength);
  return body.find("a=sendonly") != std::string::npos ||
         body.find("a=inactive") != std::string::npos;
}

// The owner acknowledges every 2xx to an INVITE, answers a re-INVITE with
// its SDP (recvonly to a hold) and a BYE with 200.
const T_Qor_SipCallObserver kOwnerTable{
    [](T_Qor_UserData u, T_Qor_HSipCall, T_Qor_Int32, T_Qor_Int32 s) {
      static_cast<Owner*>(u)->Add("state " + std::to_string(s));
      return static_cast<T_Qor_Status>(10);
    },
    nullptr,
    nullptr,
    [](T_Qor_UserData u, T_Qor_HSipCall h, T_Qor_Int32 k, T_Qor_HSipMessage m) {
      T_Qor_UInt16 usCode = 0;
      Qor_SipMessageGetStatusCode(m, &usCode);
      static_cast<Owner*>(u)->Add("response " + std::to_string(k) + " " + std::to_string(usCode));
      if (k == e_Qor_SipCallRequest_Invite && usCode == 200)
        Qor_SipCallSendRequest(h, e_Qor_SipCallRequest_Ack);
      return static_cast<T_Qor_Status>(10);
    },
    [](T_Qor_UserData u, T_Qor_HSipCall h, T_Qor_Int32 k, T_Qor_HSipMessage m) {
      const bool bHold = k == e_Qor_SipCallRequest_Invite && OffersHold(m);
      static_cast<Owner*>(u)->Add("request " + std::to_string(k) + (bHold ? " hold" : ""));
      if (k == e_Qor_SipCallRequest_Invite) AddSdp(h, bHold ? "recvonly" : "sendrecv");
      if (k == e_Qor_SipCallRequest_Invite || k == e_Qor_SipCallRequest_Bye)
        Qor_SipCallSendResponse(h, k, 200, 0);
      return static_cast<T_Qor_Status>(10);
    },
    nullptr,
    nullptr,
    nullptr,
};

// A new call from baresip: answered at once with our SDP.
void OnNewCall(T_Qor_UserData pValue, void* hSipCall, T_Qor_HSipMessage) {
  auto* pOwner = static_cast<Owner*>(pValue);
  pOwner->hCall = static_cast<T_Qor_HSipCall>(hSipCall);
  T_Qor_UInt16 usId = 0;
  Qor_SipCallAddObserver(pOwner->hCall, pOwner, &kOwnerTable, &usId);
  Qor_SipCallSendResponse(pOwner->hCall, e_Qor_SipCallRequest_Invite, 180, 0);
  AddSdp(pOwner->hCall, "sendrecv");
  Qor_SipCallSendResponse(pOwner->hCall, e_Qor_SipCallRequest_Invite, 200, 0);
  pOwner->Add("offered");
}

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

class CallsWithBaresip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access("/usr/bin/baresip", X_OK) != 0 || access("/usr/bin/sox", X_OK) != 0)
      GTEST_SKIP() << "baresip (baresip-core) or sox is not installed";
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    // One veth pair for the whole program: the first test makes it.
    Ip({"link", "add", "ostc0", "type", "veth", "peer", "name", "ostc1"});
    Ip({"addr", "add", "10.79.0.1/24", "dev", "ostc0"});
    Ip({"addr", "add", "10.79.0.2/24", "dev", "ostc1"});
    ASSERT_TRUE(Ip({"link", "set", "ostc0", "up"}) && Ip({"link", "set", "ostc1", "up"}));
    StartBaresip();
    Qor_SipCallInstallRouting();
    line_ = std::make_unique<LineAdapter>(world_.manager, kOurAddress, kBaresipAddress);
    adapter_ = line_->Get();
    ASSERT_NE(adapter_, nullptr);
    Qor_SipAdapterUseLinkSource(adapter_, LinkUp, nullptr);
  }
  void TearDown() override {
    if (adapter_ != nullptr) {
      T_Qor_Mutex hManager = nullptr;
      Qor_ServiceManagerGetMutex(world_.manager, &hManager);
      Qor_MutexLock(hManager);
      Qor_SipCallDestroy(&owner_.hCall);
      Qor_MutexUnlock(hManager);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(line_->Stop());
    }
    baresip_.reset();
  }
  void StartBaresip() {
    const std::string dir = dir_.Path();
    ASSERT_EQ(0, std::system(
                     ("sox -n -r 8000 -c 1 -b 16 " + dir + "/tone.wav synth 5 sine 440 2>/dev/null")
                         .c_str()));
    std::ofstream(dir + "/config")
        << "poll_method poll\nsip_listen " << kBaresipAddress << ":" << kBaresipPort
        << "\naudio_player aufile," << dir << "/heard.wav\naudio_source aufile," << dir
        << "/tone.wav\naudio_alert aufile,/dev/null\n"
        << "module_path /usr/lib/baresip/modules\n"
        << "module g711.so\nmodule aufile.so\nmodule cons.so\n"
        << "module_app account.so\nmodule_app menu.so\n"
        << "cons_listen " << kBaresipAddress << ":" << kConsolePort << "\n";
    std::ofstream(dir + "/accounts")
        << "<sip:bob@" << kBaresipAddress << ">;regint=0;answermode=auto\n";
    baresip_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/baresip", "-f", dir}, dir + "/baresip.log");
    ASSERT_TRUE(baresip_->Started());
    ASSERT_TRUE(WaitUntilListening(kBaresipPort, false)) << Log();
    // Its console module binds after the SIP stack: a command sent before
    // that is a datagram nobody reads, and the call never comes.
    ASSERT_TRUE(WaitUntilListening(kConsolePort, false)) << Log();
  }
  // One command line to baresip's console.
  void Console(const std::string& command) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kConsolePort);
    inet_pton(AF_INET, kBaresipAddress, &to.sin_addr);
    const std::string line = command + "\n";
    sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
  }
  std::string Log() {
    std::ifstream in(dir_.Path() + "/baresip.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Our call to baresip, sent.
  void CallBob() {
    ASSERT_EQ(Qor_SipCallCreate(adapter_, &owner_.hCall), e_Qor_Status_Success);
    T_Qor_UInt16 usId = 0;
    ASSERT_EQ(Qor_SipCallAddObserver(owner_.hCall, &owner_, &kOwnerTable, &usId),
              e_Qor_Status_Success);
    T_Qor_HSipMessage hOut = nullptr;
    Qor_SipCallGetOutgoingMessage(owner_.hCall, &hOut);
    Text from("<sip:alice@10.79.0.2>"), to("<sip:bob@10.79.0.1>");
    Qor_SipMessageSetHeader(hOut, e_Qor_SipHeader_From, from.h);
    Qor_SipMessageSetHeader(hOut, e_Qor_SipHeader_To, to.h);
    AddSdp(owner_.hCall, "sendrecv");
    ASSERT_EQ(Qor_SipCallSendRequest(owner_.hCall, e_Qor_SipCallRequest_Invite),
              e_Qor_Status_Success);
  }
  // Our BYE, under the manager's mutex as every owner's request.
  void HangUp() {
    T_Qor_Mutex hManager = nullptr;
    Qor_ServiceManagerGetMutex(world_.manager, &hManager);
    Qor_MutexLock(hManager);
    EXPECT_EQ(Qor_SipCallSendRequest(owner_.hCall, e_Qor_SipCallRequest_Bye), e_Qor_Status_Success);
    Qor_MutexUnlock(hManager);
  }
  // A re-INVITE of ours that puts the call on hold or takes it off.
  T_Qor_Status Reinvite(const char* pcDirection) {
    T_Qor_Mutex hManager = nullptr;
    Qor_ServiceManagerGetMutex(world_.manager, &hManager);
    Qor_MutexLock(hManager);
    AddSdp(owner_.hCall, pcDirection);
    const T_Qor_Status status = Qor_SipCallSendRequest(owner_.hCall, e_Qor_SipCallRequest_Invite);
    Qor_MutexUnlock(hManager);
    return status;
  }

  TempDir dir_;
  World world_{LineAdapterConfig(kOurPort, kBaresipPort) +
               controller_test::PuidListEntry({"sip:alice@10.79.0.2"})};
  std::unique_ptr<PeerProcess> baresip_;
  std::unique_ptr<LineAdapter> line_;
  T_Qor_HSipAdapter adapter_ = nullptr;
  Owner owner_;
};

// We call; baresip answers by itself. We hold and resume it; baresip hangs up.
TEST_F(CallsWithBaresip, OurCallIsAnsweredHeldResumedAndEndedByBaresip) {
  ASSERT_NO_FATAL_FAILURE(CallBob());
  ASSERT_TRUE(owner_.Heard("response 0 200")) << Log();
  ASSERT_TRUE(owner_.Heard("state 7"));
  ASSERT_EQ(Reinvite("sendonly"), e_Qor_Status_Success);
  ASSERT_TRUE(owner_.Heard("response 0 200", 2)) << "hold refused\n" << Log();
  ASSERT_TRUE(owner_.Heard("state 7", 2));
  ASSERT_EQ(Reinvite("sendrecv"), e_Qor_Status_Success);
  ASSERT_TRUE(owner_.Heard("response 0 200", 3)) << "resume refused\n" << Log();
  ASSERT_TRUE(owner_.Heard("state 7", 3));
  Console("/hangup");
  EXPECT_TRUE(owner_.Heard("request 7")) << Log();
  EXPECT_TRUE(owner_.Heard("state 9"));
}

// We call; baresip answers and puts us on hold; our hang-up reaches baresip
// (its Contact), which answers the BYE: our own 2xx to its re-INVITE once
// made our own Contact the target, and the BYE came back to us as 481.
TEST_F(CallsWithBaresip, OurCallHeldByBaresipIsHungUpAtBaresip) {
  ASSERT_NO_FATAL_FAILURE(CallBob());
  ASSERT_TRUE(owner_.Heard("response 0 200")) << Log();
  Console("/hold");
  ASSERT_TRUE(owner_.Heard("request 0 hold")) << Log();
  ASSERT_TRUE(owner_.Heard("request 5")) << Log();  // the ACK of our answer
  HangUp();
  EXPECT_TRUE(owner_.Heard("response 7 200")) << Log();
}

// baresip calls; our listener answers. baresip holds and resumes; we hang up.
TEST_F(CallsWithBaresip, BaresipsCallIsAnsweredHeldResumedAndEndedByUs) {
  T_Qor_SipListener xListener{nullptr, OnNewCall, nullptr};
  T_Qor_UInt16 usListener = 0;
  ASSERT_EQ(Qor_SipAdapterAddListener(adapter_, &xListener, &owner_, 0, &usListener),
            e_Qor_Status_Success);
  Console(std::string("/dial sip:alice@") + kOurAddress + ":" + std::to_string(kOurPort));
  ASSERT_TRUE(owner_.Heard("offered")) << Log();
  ASSERT_TRUE(owner_.Heard("request 5")) << Log();  // its ACK
  Console("/hold");
  EXPECT_TRUE(owner_.Heard("request 0 hold")) << Log();
  Console("/resume");
  EXPECT_TRUE(owner_.Heard("request 0")) << Log();
  EXPECT_TRUE(owner_.Heard("request 5", 3)) << Log();  // the ACKs of both answers
  HangUp();
  EXPECT_TRUE(owner_.Heard("response 7 200")) << Log();
  Qor_SipAdapterRemoveListener(adapter_, usListener);
}

}  // namespace
