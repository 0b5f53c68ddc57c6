// The RTP stack's porting layer: its numbers and time, UDP sockets, the
// loopback socket that only listens to itself, and the growing timer table
// whose expiries run only on the thread that serves the loopback socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ifx_rtp_port.h"
#include "qor_datetime.h"
#include "qor_memory.h"
#include "qor_timer.h"

extern char** environ;

namespace {

class RtpPort : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static T_Qor_SocketComponent s_hSockets = nullptr;
    if (s_hSockets == nullptr) {
      ASSERT_EQ(Qor_SocketsCreate(&s_hSockets), e_Qor_Status_Success);
      Qor_SocketsUseSlot(&s_hSockets);
    }
    ASSERT_EQ(Qor_TimerServiceCreate(&s_hTimers), e_Qor_Status_Success);
  }
  static void TearDownTestSuite() { Qor_TimerServiceDestroy(&s_hTimers); }
  void SetUp() override {
    Qor_SocketSetClear(&m_read);
    ASSERT_EQ(IFX_RTP_LoopbackOpen(&m_read), 0);
    ASSERT_EQ(IFX_RTP_InitTimers(), 0);
  }
  void TearDown() override {
    IFX_RTP_DeInitTimers();
    IFX_RTP_LoopbackClose(&m_read);
  }
  // Waits (bounded) for one message on the loopback socket.
  bool NextMessage(IFX_RTP_LoopMessage* pMessage) {
    T_Qor_SocketSet xRead = m_read;
    return IFX_RTP_Select(xRead.m_uiCount, &xRead, nullptr, nullptr, 5u << 10) > 0 &&
           IFX_RTP_LoopbackReceive(pMessage) == 0;
  }
  static T_Qor_TimerService s_hTimers;
  T_Qor_SocketSet m_read{};
};
T_Qor_TimerService RtpPort::s_hTimers = nullptr;

struct Fired {
  std::atomic<int> count{0};
  std::atomic<T_Qor_UInt32> thread{0};
};

void RecordFired(void* pParameter) {
  auto* pFired = static_cast<Fired*>(pParameter);
  T_Qor_UInt32 uiThread = 0;
  Qor_GetCurrentThreadId(&uiThread);
  pFired->thread = uiThread;
  ++pFired->count;
}

// A UDP port on 127.0.0.1 that is free at this moment.
T_Qor_UInt16 FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

T_Qor_UInt32 ThisThread() {
  T_Qor_UInt32 uiThread = 0;
  Qor_GetCurrentThreadId(&uiThread);
  return uiThread;
}

TEST(RtpPortNumbers, IntToFractionPutsTheDigitsBehindThePoint) {
  const struct {
    T_Qor_Int32 value;
    float fraction;
  } cases[] = {{123, 0.123f}, {5, 0.5f}, {100, 0.1f},
               {-12, -0.12f}, {0, 0.0f}, {2147483647, 0.2147483647f}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(IFX_RTP_IntToFraction(c.value), c.fraction) << c.value;
}

TEST(RtpPortNumbers, RandomNumbersFollowNoFormula) {
  // The old generator made each number from the one before (x * 2345 + 6):
  // an observer of one SSRC could foretell the next session's.
  T_Qor_UInt32 a = 0, b = 0, c = 0;
  ASSERT_EQ(IFX_RTP_Random(&a), 0);
  ASSERT_EQ(IFX_RTP_Random(&b), 0);
  ASSERT_EQ(IFX_RTP_Random(&c), 0);
  EXPECT_NE(b, a * 2345u + 6u);
  EXPECT_NE(c, b * 2345u + 6u);
  EXPECT_FALSE(a == b && b == c);
  EXPECT_EQ(IFX_RTP_Random(nullptr), -1);
}

TEST_F(RtpPort, TimeOfDayIsTheMillisecondClockSplit) {
  // Seconds and microseconds come from one reading: the old approximation
  // took microseconds from the low 10 bits and ran backwards every 1.024 s.
  for (int i = 0; i < 20; ++i) {
    T_Qor_UInt32 h1 = 0, l1 = 0, h2 = 0, l2 = 0, uiSeconds = 0, uiMicro = 0;
    Qor_DatetimeGetCurrentMilliseconds(&h1, &l1);
    ASSERT_EQ(IFX_RTP_GetTimeOfDay(&uiSeconds, &uiMicro), 0);
    Qor_DatetimeGetCurrentMilliseconds(&h2, &l2);
    T_Qor_UInt64 before = (T_Qor_UInt64{h1} << 32) | l1, after = (T_Qor_UInt64{h2} << 32) | l2;
    T_Qor_UInt64 got = T_Qor_UInt64{uiSeconds} * 1000 + uiMicro / 1000;
    EXPECT_LT(uiMicro, 1000000u);
    EXPECT_EQ(uiMicro % 1000, 0u);
    EXPECT_GE(got, before);
    EXPECT_LE(got, after);
    Qor_Sleep(3);
  }
}

TEST_F(RtpPort, NtpTimeIsUtc) {
  T_Qor_UInt32 uiSeconds = 0, uiFraction = 0;
  ASSERT_EQ(IFX_RTP_GetNtpTime(&uiSeconds, &uiFraction), 0);
  const T_Qor_Int64 kNtpToUnix = 2208988800LL;
  EXPECT_NEAR(static_cast<double>(uiSeconds - kNtpToUnix), static_cast<double>(time(nullptr)), 2.0);
}

TEST_F(RtpPort, DatagramsTravelBetweenTwoSocketsAndAnEmptyOneGivesUp) {
  T_Qor_UInt16 usPort = FreeUdpPort();
  T_Qor_Socket hA = nullptr, hB = nullptr;
  ASSERT_EQ(IFX_RTP_OpenSocket(&hA, "127.0.0.1", usPort, 0), 0);
  ASSERT_EQ(IFX_RTP_OpenSocket(&hB, "127.0.0.1", 0, 1), 0);
  ASSERT_EQ(IFX_RTP_SendTo(hB, "hello", 5, "127.0.0.1", usPort), 0);
  IFX_RTP_Source xSource{};
  char buffer[16] = {0};
  ASSERT_EQ(IFX_RTP_RecvFromWait(hA, buffer, sizeof buffer, &xSource), 5);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_STREQ(xSource.acAddress, "127.0.0.1");
  ASSERT_EQ(IFX_RTP_SendTo(hA, "back", 4, xSource.acAddress, xSource.usPort), 0);
  IFX_RTP_Source xBack{};
  EXPECT_EQ(IFX_RTP_RecvFromWait(hB, buffer, sizeof buffer, &xBack), 4);
  // Nothing waits: the waiting receive gives up after its five pauses.
  EXPECT_EQ(IFX_RTP_RecvFromWait(hA, buffer, sizeof buffer, &xSource), -1);
  EXPECT_EQ(IFX_RTP_RecvFrom(hA, buffer, sizeof buffer, &xSource, 0), -1);
  T_Qor_Socket hTaken = nullptr;
  EXPECT_EQ(IFX_RTP_OpenSocket(&hTaken, "127.0.0.1", usPort, 0), -1);  // the port is bound
  EXPECT_EQ(IFX_RTP_CloseSocket(hA), 0);
  EXPECT_EQ(IFX_RTP_CloseSocket(hB), 0);
  EXPECT_EQ(IFX_RTP_OpenSocket(&hTaken, "not an address", 0, 0), -1);
  EXPECT_EQ(hTaken, nullptr);
}

TEST(RtpPortHost, TheLoopbackNameFitsTheBufferOrIsRefused) {
  char name[256] = {0};
  ASSERT_EQ(IFX_RTP_GetLocalHostName(name, sizeof name), 0);
  EXPECT_GT(std::strlen(name), 0u);
  EXPECT_EQ(IFX_RTP_GetLocalHostName(name, 2), -1);  // never cut to fit
  EXPECT_STREQ(IFX_RTP_GetLoopbackAddress(), "127.0.0.1");
}

TEST_F(RtpPort, LoopbackMessagesComeOnlyFromItself) {
  ASSERT_EQ(IFX_RTP_LoopbackPost(e_IFX_RTP_LoopClose, 7, 42), 0);
  IFX_RTP_LoopMessage xMessage{};
  ASSERT_TRUE(NextMessage(&xMessage));
  EXPECT_EQ(xMessage.uiType, e_IFX_RTP_LoopClose);
  EXPECT_EQ(xMessage.uiValue, 7u);
  EXPECT_EQ(xMessage.uiReference, 42u);
  // Another local program aims a shut-down at the loopback port: refused.
  T_Qor_Socket hStranger = nullptr;
  ASSERT_EQ(IFX_RTP_OpenSocket(&hStranger, "127.0.0.1", 0, 1), 0);
  const T_Qor_UInt32 words[3] = {e_IFX_RTP_LoopShutdown, 0, 0};
  // The loopback port: the one IFX_RTP_LoopbackPost sends to, found by a post.
  IFX_RTP_Source xSelf{};
  ASSERT_EQ(IFX_RTP_LoopbackPost(e_IFX_RTP_LoopClose, 0, 0), 0);
  T_Qor_UInt32 scratch[3];
  T_Qor_SocketSet xRead = m_read;
  ASSERT_GT(IFX_RTP_Select(xRead.m_uiCount, &xRead, nullptr, nullptr, 5u << 10), 0);
  ASSERT_EQ(IFX_RTP_RecvFrom(IFX_RTP_LoopbackSocket(), scratch, sizeof scratch, &xSelf, 0), 12);
  ASSERT_EQ(IFX_RTP_SendTo(hStranger, words, sizeof words, xSelf.acAddress, xSelf.usPort), 0);
  xRead = m_read;
  ASSERT_GT(IFX_RTP_Select(xRead.m_uiCount, &xRead, nullptr, nullptr, 5u << 10), 0);
  EXPECT_EQ(IFX_RTP_LoopbackReceive(&xMessage), -1);
  IFX_RTP_CloseSocket(hStranger);
}

// Every RTP session keeps its RTCP timer running: the table grows beyond
// its first five slots with them, up to its limit, and a stopped timer's
// slot serves the next one.
TEST_F(RtpPort, TimersBeyondTheFirstFiveRunAndTheTableStopsAtItsLimit) {
  Fired fired;
  for (T_Qor_UInt32 i = 1; i <= kIfxRtpTimerSlotLimit; ++i) {
    T_Qor_UInt16 id = static_cast<T_Qor_UInt16>(i);
    ASSERT_EQ(IFX_RTP_StartTimer(i <= 8 ? 10 : 60000, RecordFired, &fired, &id), 0) << i;
  }
  T_Qor_UInt16 beyond = static_cast<T_Qor_UInt16>(kIfxRtpTimerSlotLimit + 1);
  EXPECT_EQ(IFX_RTP_StartTimer(60000, RecordFired, &fired, &beyond), -1);
  // The eight short ones, the sixth to eighth among them, expire and run.
  for (int i = 0; i < 8; ++i) {
    IFX_RTP_LoopMessage xMessage{};
    ASSERT_TRUE(NextMessage(&xMessage)) << i;
    IFX_RTP_ProcessTimerMsg(xMessage.uiReference);
  }
  EXPECT_EQ(fired.count, 8);
  EXPECT_EQ(IFX_RTP_StartTimer(60000, RecordFired, &fired, &beyond), 0);
  EXPECT_EQ(IFX_RTP_StopTimer(3000), 0);
  EXPECT_EQ(IFX_RTP_StopTimer(3000), -1);  // no slot carries it any more
  T_Qor_UInt16 zero = 0;
  EXPECT_EQ(IFX_RTP_StartTimer(10, RecordFired, &fired, &zero), -1);  // an id of 0 names nothing
}

TEST_F(RtpPort, AnExpiryRunsOnTheThreadThatServesTheLoopback) {
  Fired fired;
  T_Qor_UInt16 id = 7;
  ASSERT_EQ(IFX_RTP_StartTimer(10, RecordFired, &fired, &id), 0);
  IFX_RTP_LoopMessage xMessage{};
  ASSERT_TRUE(NextMessage(&xMessage));
  EXPECT_EQ(xMessage.uiType, e_IFX_RTP_LoopTimer);
  EXPECT_EQ(fired.count, 0);
  IFX_RTP_ProcessTimerMsg(xMessage.uiReference);
  EXPECT_EQ(fired.count, 1);
  EXPECT_EQ(fired.thread, ThisThread());
  IFX_RTP_ProcessTimerMsg(xMessage.uiReference);  // a copy of the message runs nothing
  EXPECT_EQ(fired.count, 1);
}

TEST_F(RtpPort, AStoppedOrReusedSlotNeverFires) {
  Fired first, second;
  T_Qor_UInt16 id = 1;
  ASSERT_EQ(IFX_RTP_StartTimer(10, RecordFired, &first, &id), 0);
  IFX_RTP_LoopMessage xStale{};
  ASSERT_TRUE(NextMessage(&xStale));
  // The expiry is posted; the owner stops the timer and the slot serves a
  // new one before the RTP thread reads the message.
  ASSERT_EQ(IFX_RTP_StopTimer(1), 0);
  T_Qor_UInt16 id2 = 2;
  ASSERT_EQ(IFX_RTP_StartTimer(60000, RecordFired, &second, &id2), 0);
  IFX_RTP_ProcessTimerMsg(xStale.uiReference);
  EXPECT_EQ(first.count, 0);
  EXPECT_EQ(second.count, 0);
}

TEST_F(RtpPort, AnExpiryThatCannotBePostedIsDroppedNotRunOnTheWorker) {
  IFX_RTP_LoopbackClose(&m_read);
  Fired fired;
  T_Qor_UInt16 id = 5;
  ASSERT_EQ(IFX_RTP_StartTimer(10, RecordFired, &fired, &id), 0);
  // The lost expiry frees its slot: all five can be taken again (bounded wait).
  bool bFreed = false;
  for (int i = 0; i < 200 && !bFreed; ++i) {
    Qor_Sleep(5);
    bFreed = IFX_RTP_StopTimer(5) == -1;
  }
  EXPECT_TRUE(bFreed);
  EXPECT_EQ(fired.count, 0);
  ASSERT_EQ(IFX_RTP_LoopbackOpen(&m_read), 0);
}

// Runs /bin/ip with the arguments (in the calling thread's network
// namespace); its output, or "" when it failed.
std::string Ip(const std::vector<std::string>& args) {
  std::string sOut = "/tmp/ostrel-rtp-ip-" + std::to_string(getpid());
  std::vector<std::string> all = {"/bin/ip"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int iStatus = -1;
  bool bRan = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
              waitpid(pid, &iStatus, 0) == pid && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
  posix_spawn_file_actions_destroy(&actions);
  std::string sText;
  if (FILE* f = fopen(sOut.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) sText += line;
    fclose(f);
  }
  unlink(sOut.c_str());
  return bRan ? sText + " " : "";
}

TEST_F(RtpPort, ASendThatWouldBlockIsDroppedAfterAFewTries) {
  // A send buffer held by a datagram that waits for its neighbour's ARP
  // answer makes every further send would-block until the lookup fails
  // seconds later. The send must give up at once: the neighbour is still
  // being looked up when it returns. All in a network namespace of this
  // thread's own, with a veth pair whose far end answers nothing.
  std::string sSkip, sNeighbour;
  int iSent = 0;
  std::thread worker([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      sSkip = "no network namespace here (needs root)";
      return;
    }
    if (Ip({"link", "add", "rtp0", "type", "veth", "peer", "name", "rtp1"}).empty() ||
        Ip({"addr", "add", "10.77.0.1/24", "dev", "rtp0"}).empty() ||
        Ip({"link", "set", "rtp0", "up"}).empty() || Ip({"link", "set", "rtp1", "up"}).empty()) {
      sSkip = "no veth link here";
      return;
    }
    T_Qor_Socket hSocket = nullptr;
    if (IFX_RTP_OpenSocket(&hSocket, "10.77.0.1", 0, 1) != 0) {
      sSkip = "no socket in the namespace";
      return;
    }
    int iSmall = 1;  // the kernel's floor, a few KiB
    setsockopt(Qor_SocketGetDescriptor(hSocket), SOL_SOCKET, SO_SNDBUF, &iSmall, sizeof iSmall);
    std::vector<uint8_t> frame(1400, 0xD5);
    while (iSent < 50 &&
           IFX_RTP_SendTo(hSocket, frame.data(), static_cast<T_Qor_UInt32>(frame.size()),
                          "10.77.0.2", 5004) == 0)
      ++iSent;
    sNeighbour = Ip({"neigh", "show", "10.77.0.2"});
    IFX_RTP_CloseSocket(hSocket);
  });
  worker.join();
  if (!sSkip.empty()) GTEST_SKIP() << sSkip;
  EXPECT_GE(iSent, 1);   // queued for the neighbour
  EXPECT_LT(iSent, 50);  // then one was dropped
  EXPECT_NE(sNeighbour.find("INCOMPLETE"), std::string::npos) << sNeighbour;
}

TEST(RtpPortLog, TheComponentRegistersOnceAndThenChanges) {
  ASSERT_EQ(IFX_RTP_LogInit(2, 1), 0);
  T_Qor_UInt8 ucId = IFX_RTP_LogId();
  EXPECT_NE(ucId, 0);
  EXPECT_EQ(IFX_RTP_LogInit(4, 0), 0);
  EXPECT_EQ(IFX_RTP_LogId(), ucId);
}

}  // namespace
