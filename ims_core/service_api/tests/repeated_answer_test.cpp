// A call the application places to a plain SIP phone (sipp) behind
// kamailio, whose path loses our ACKs until the phone's own re-INVITE has
// passed: the phone repeats its 200, holds the call, repeats the 200 once
// more and takes the call back. The late copy is only acknowledged again
// (RFC 3261 13.2.2.4): the user hears the hold and the resume, and the
// voice flows both ways again afterwards, as tshark reads it on the wire.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "call_user.h"
#include "signed_in_world.h"
#include "sipp_run.h"
#include "source_path.h"

using namespace service_api_test;

namespace {

sockaddr_in At(const char* pszAddress, uint16_t usPort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(usPort);
  inet_pton(AF_INET, pszAddress, &address.sin_addr);
  return address;
}

bool Starts(const char* pBytes, ssize_t n, const char* pszWord) {
  const size_t length = std::strlen(pszWord);
  return n >= static_cast<ssize_t>(length) && std::memcmp(pBytes, pszWord, length) == 0;
}

// Between the proxy and the phone: what the proxy sends to the relay goes
// on to the phone, what the phone sends goes back to whoever last sent from
// the proxy's side. Every ACK towards the phone is dropped until the phone
// has sent an INVITE of its own, as a lossy path would drop them.
class AckEatingRelay {
 public:
  // The proxy reaches the phone at usOwnPort; the phone hears the relay
  // from a port the kernel picks.
  AckEatingRelay(const char* pszAddress, uint16_t usOwnPort, uint16_t usPhonePort)
      : m_phone(At(pszAddress, usPhonePort)) {
    const uint16_t own[2] = {usOwnPort, 0};
    for (int side = 0; side < 2; ++side) {
      m_fd[side] = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in address = At(pszAddress, own[side]);
      m_bBound &= bind(m_fd[side], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (pipe(m_stop) != 0) m_stop[0] = m_stop[1] = -1;
    m_thread = std::thread([this] { Run(); });
  }
  ~AckEatingRelay() {
    const char byte = 0;
    if (write(m_stop[1], &byte, 1) != 1) m_quit = true;
    m_thread.join();
    for (int fd : {m_fd[0], m_fd[1], m_stop[0], m_stop[1]}) close(fd);
  }
  AckEatingRelay(const AckEatingRelay&) = delete;
  AckEatingRelay& operator=(const AckEatingRelay&) = delete;

  bool Bound() const { return m_bBound; }
  int Dropped() const { return m_dropped; }

 private:
  void Run() {
    char bytes[65536];
    sockaddr_in proxy{};
    pollfd p[3] = {{m_fd[0], POLLIN, 0}, {m_fd[1], POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    while (!m_quit && poll(p, 3, 1000) >= 0 && !(p[2].revents & POLLIN)) {
      if (p[0].revents & POLLIN) {
        socklen_t length = sizeof proxy;
        const ssize_t n =
            recvfrom(m_fd[0], bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&proxy), &length);
        if (!m_phoneInvited && Starts(bytes, n, "ACK ")) {
          ++m_dropped;
        } else if (n > 0) {
          sendto(m_fd[1], bytes, static_cast<size_t>(n), 0,
                 reinterpret_cast<const sockaddr*>(&m_phone), sizeof m_phone);
        }
      }
      if (p[1].revents & POLLIN) {
        const ssize_t n = recv(m_fd[1], bytes, sizeof bytes, 0);
        if (Starts(bytes, n, "INVITE ")) m_phoneInvited = true;
        if (n > 0 && proxy.sin_port != 0)
          sendto(m_fd[0], bytes, static_cast<size_t>(n), 0,
                 reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy);
      }
    }
  }

  sockaddr_in m_phone;
  int m_fd[2] = {-1, -1};  // the proxy's side, the phone's side
  bool m_bBound = true;
  int m_stop[2] = {-1, -1};
  std::atomic<bool> m_quit{false};
  std::atomic<bool> m_phoneInvited{false};
  std::atomic<int> m_dropped{0};
  std::thread m_thread;
};

// kamailio sends calls for anyone to the relay, and records the route, so
// that everything of the dialog passes it.
std::string ToTheRelay(uint16_t usRelay) {
  return std::string(
             "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
             "  if (has_totag()) { loose_route(); t_relay(); exit; }\n"
             "  record_route();\n  $du = \"sip:") +
         kRegistrarAddress + ":" + std::to_string(usRelay) + "\";\n  t_relay();\n";
}

struct Placed {
  std::atomic<T_Qor_UInt32> hService{0};
  static void On(void* u, T_Qor_UInt32 hService, T_Qor_Status) {
    static_cast<Placed*>(u)->hService = hService;
  }
};

// The RTP packets of a capture between the phone's media port and ours,
// each way, after the time given.
struct Voice {
  int toPhone = 0, fromPhone = 0;
};

Voice VoiceAfter(const std::vector<std::string>& lines, double dAfter, uint16_t usPhoneMedia) {
  Voice voice;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    double dTime = 0;
    int src = 0, dst = 0;
    if (!(fields >> dTime >> src >> dst) || dTime <= dAfter) continue;
    if (dst == usPhoneMedia) ++voice.toPhone;
    if (src == usPhoneMedia) ++voice.fromPhone;
  }
  return voice;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The time of the first capture frame the display filter keeps; -1 without one.
double FirstTime(LoopbackCapture& capture, const std::string& filter) {
  const std::vector<std::string> times = capture.Fields(filter, {"frame.time_relative"});
  return times.empty() ? -1 : std::stod(times.front());
}

// The packet count dumpcap prints next, which holds every packet taken up
// to now: the count it printed last may be half a second old, and hold
// voice from before the call was held.
unsigned long CountPrintedFromNow(const LoopbackCapture& capture) {
  const auto prints = [&] {
    const std::string log = capture.Log();
    size_t count = 0;
    for (size_t at = log.find("Packets: "); at != std::string::npos; at = log.find("Packets: ", at + 1))
      ++count;
    return count;
  };
  const size_t before = prints();
  WaitUntil([&] { return prints() > before; }, std::chrono::seconds(30));
  return capture.Taken();
}

TEST(RepeatedAnswer, ALateCopyOfTheAnswerChangesNothingTheHoldAndResumeAreHeardAndVoiceFlows) {
  if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  const uint16_t usRelay = FreeLoopbackPort();
  const uint16_t usPhone = FreeLoopbackPort();
  const uint16_t usPhoneMedia = FreeLoopbackPorts(4);
  CallUser user;  // outlives the line, which may still tell it of the call
  SignedInLine world(LineConfig() + controller_test::Entry("IETFModeEnabled", "YES"),
                     ToTheRelay(usRelay));
  const std::string why = world.Start();
  if (why.rfind("no network namespace", 0) == 0 || why == "kamailio is not installed")
    GTEST_SKIP() << why;
  ASSERT_TRUE(why.empty()) << why;
  AckEatingRelay relay(kRegistrarAddress, usRelay, usPhone);
  ASSERT_TRUE(relay.Bound());
  TempDir dir;
  LoopbackCapture capture(dir.Path(), "udp");
  ASSERT_TRUE(capture.Capturing());
  TempDir voiceDir;
  LoopbackCapture voiceCapture(voiceDir.Path(), usPhoneMedia);
  ASSERT_TRUE(voiceCapture.Capturing());
  const std::string log = dir.File("phone.log");
  const std::string scenario =
      (SourcePath(__FILE__).parent_path() / "sipp" / "callee_repeats_answer_past_hold.xml")
          .string();
  const std::vector<std::string> args = {"-sf",
                                         scenario,
                                         "-i",
                                         kRegistrarAddress,
                                         "-p",
                                         std::to_string(usPhone),
                                         "-m",
                                         "1",
                                         "-mp",
                                         std::to_string(usPhoneMedia),
                                         "-rtp_echo",
                                         "-key",
                                         "relay_port",
                                         std::to_string(usRelay),
                                         "-timeout",
                                         "30s",
                                         "-timeout_error",
                                         "-nostdin",
                                         "-trace_msg",
                                         "-message_file",
                                         log};
  std::future<int> phone = std::async(std::launch::async, [args] { return RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(usPhone, false));

  T_Ims_VoIPCallParams params = user.Params();
  Placed placed;
  ASSERT_EQ(Ims_VoIPInitiateCall(nullptr, (std::string("sip:bob@") + kRegistrarAddress).c_str(), 4,
                                 &params, Placed::On, &placed),
            e_Qor_Status_Success);
  const T_Qor_UInt32 hService = placed.hService;
  ASSERT_NE(hService, 0u);
  // Voice flows for a while after the resume: sixty packets more on the
  // phone's media port, which a capture of that port alone counts as they
  // come (in the whole capture the SIP the phone repeats, its ACKs eaten,
  // would count as well).
  if (user.WaitEvent(hService, e_Ims_ServiceEvent_Resumed)) {
    const unsigned long uiTaken = CountPrintedFromNow(voiceCapture);
    EXPECT_TRUE(WaitUntil([&] { return voiceCapture.Taken() >= uiTaken + 60; },
                          std::chrono::seconds(30)));
  }
  Ims_VoIPEndCall(hService);
  EXPECT_TRUE(user.WaitEnd(hService)) << user.Names(hService);
  EXPECT_EQ(phone.get(), 0) << ReadFile(log);
  EXPECT_GE(relay.Dropped(), 1) << "no ACK was lost: the phone never had to repeat its answer";
  EXPECT_EQ(user.Events(hService),
            (std::vector<T_Qor_UInt32>{e_Ims_ServiceEvent_Created, e_Ims_ServiceEvent_Connected,
                                       e_Ims_ServiceEvent_RemoteHold, e_Ims_ServiceEvent_Resumed,
                                       e_Ims_ServiceEvent_Disconnected}))
      << user.Names(hService);
  // From the phone's first resume: a copy it repeated comes later.
  const double dResumed = FirstTime(
      capture, "sip.Method == \"INVITE\" && sip.CSeq.seq == 2 && sip.from.tag contains \"Bob\"");
  ASSERT_GE(dResumed, 0) << "no resume on the wire";
  const Voice voice =
      VoiceAfter(capture.Fields("udp.port == " + std::to_string(usPhoneMedia),
                                {"frame.time_relative", "udp.srcport", "udp.dstport"}),
                 dResumed, usPhoneMedia);
  EXPECT_GE(voice.toPhone, 20);
  EXPECT_GE(voice.fromPhone, 20);
}

}  // namespace
