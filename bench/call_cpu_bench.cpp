// CPU per call on the media path for N = 1, 10 and 50 simultaneous calls,
// G.711 and AMR-NB, against baresip carrying the same N calls in the same
// run (and, for G.711, against a GStreamer RTP pipeline), as ratios.
//
// Ours: a kit RTP session a call, its far end sipp's -rtp_echo (sipp sends
// every datagram back where it came from); every 20 ms each call encodes a
// 20 ms frame (G.711 mu-law, or AMR-NB at 12.2 kbit/s) and sends it, and
// takes the packet due from its playout buffer (which the packets that
// come back go into) and decodes it. No sound device: the device queue
// carries one voice at a time, and what grows with the number of calls is
// the codecs and the RTP path. Its CPU: this whole process (sipp's is its
// own and counts for neither side).
//
// baresip: it dials N calls through its control port to a sipp that answers
// each with the one codec and echoes the RTP; its source is a WAV file of
// the same tone (aufile), its player a file too. Its CPU: the process's,
// from /proc, SIP included (idle once the calls stand). Its calls carry its
// file source and player besides what ours does: a ratio below 1 is the
// margin of our media path over a whole softphone's, not a like-for-like
// codec race.
//
// GStreamer (G.711 only: no AMR-NB encoder element is installed): one
// gst-launch-1.0 holding, a call, a live "audiotestsrc ! mulawenc !
// rtppcmupay ! udpsink" towards an echo and a "udpsrc ! rtppcmudepay !
// mulawdec ! fakesink" hearing it. Its udpsink sends from a socket other
// than the one udpsrc hears on, so its echo is a socket a call in a thread
// of this program sending to the hearing port, outside both measurements.
//
// Each is measured over the same steady stretch of real time after a second
// to settle. Printed: CPU seconds per call-minute, and the ratios.
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "amrnb.h"
#include "baresip_peer.h"
#include "cpu_seconds.h"
#include "ifx_rtp.h"
#include "own_network.h"
#include "peer_process.h"
#include "qor_avm_playout.h"
#include "qor_codec_amrnb.h"
#include "qor_codec_payload.h"
#include "qor_socket.h"
#include "qor_timer.h"
#include "sipp_echo_answer.h"
#include "sipp_run.h"
#include "temp_dir.h"

namespace {

constexpr int kSettleSeconds = 1;
constexpr int kSeconds = 8;  // measured
constexpr int kCallCounts[] = {1, 10, 50};
constexpr size_t kFrame = 160;

enum class Codec { kPcmu, kAmrNb };

// sipp's answer to baresip's offer: the one codec of the measurement.
const char* AnswerLines(Codec codec) {
  return codec == Codec::kPcmu ? "      m=audio [media_port] RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n"
                               : "      m=audio [media_port] RTP/AVP 96\n      a=rtpmap:96 AMR/8000\n"
                                 "      a=fmtp:96 octet-align=1\n";
}

// sipp answering `calls` calls at `address` with the codec and echoing, on
// its media port, every RTP packet to where it came from.
class SippEcho {
 public:
  SippEcho(const TempDir& dir, const std::string& address, Codec codec, int calls)
      : m_sipPort(FreeLoopbackPort()), m_mediaPort(FreeLoopbackPorts(4)) {
    const std::string scenario = dir.File("echo.xml");
    WriteEchoAnswerScenario(scenario, AnswerLines(codec));
    m_sipp = std::make_unique<PeerProcess>(
        std::vector<std::string>{kSippPath, "-sf", scenario, "-m", std::to_string(calls), "-i",
                                 address, "-p", std::to_string(m_sipPort), "-mp",
                                 std::to_string(m_mediaPort), "-rtp_echo", "-nostdin"},
        dir.File("sipp.log"));
    WaitUntilListening(m_sipPort, false);
  }
  uint16_t SipPort() const { return m_sipPort; }
  uint16_t MediaPort() const { return m_mediaPort; }

 private:
  uint16_t m_sipPort, m_mediaPort;
  std::unique_ptr<PeerProcess> m_sipp;
};

// A tone the encoders get: one period of 500 Hz at 8 kHz is 16 samples.
int16_t Tone(size_t n) {
  return static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * 500.0 * n / 8000.0)));
}

// The pools of the calls' playout buffers, by call: a playout buffer names
// its owner by a number when it hands back what it drops.
std::vector<T_Qor_AvmBufferPool> g_pools;

void ReleaseToPool(T_Qor_UInt32 uiCall, T_Qor_AvmMediaBuffer* pBuffer) {
  Qor_AvmBufferPoolRelease(g_pools[uiCall & 0xFFFF], pBuffer);
}

// One end of a call: its session, the buffer lent for reading, its playout
// buffer and its codecs.
struct Side {
  IFX_RTP_Session hSession = nullptr;
  Codec codec = Codec::kPcmu;
  uint8_t received[2000];
  uint8_t sending[12 + 64 + kFrame];
  int16_t decoded[kFrame];
  std::unique_ptr<AmrNbEncoderState> encoder;
  std::unique_ptr<AmrNbDecoderState> decoder;
  T_Qor_AvmBufferPool hPool = nullptr;
  T_Qor_Mutex hLock = nullptr;
  T_Qor_AvmPlayoutBuffer hPlayout = nullptr;
  T_Qor_AvmCodecParams params{};
  std::atomic<uint64_t> heard{0};
  ~Side() {
    if (hPlayout != nullptr) Qor_AvmPlayoutBufferDestroy(&hPlayout);
    if (hLock != nullptr) Qor_MutexDestroy(&hLock);
    if (hPool != nullptr) Qor_AvmBufferPoolDestroy(&hPool);
  }
};

int Lend(IFX_RTP_Session, void* pUser, uint8_t** ppBuffer) {
  *ppBuffer = static_cast<Side*>(pUser)->received;
  return 0;
}

uint32_t Word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// On the kit's loop: the packet goes into the call's playout buffer, as
// the media manager's receiving path puts it.
int Heard(IFX_RTP_Session, void* pUser, uint8_t* pPacket, int16_t length) {
  Side* s = static_cast<Side*>(pUser);
  T_Qor_AvmMediaBuffer* b = nullptr;
  if (length <= 12 || Qor_AvmBufferPoolGet(s->hPool, 0, &b) != 10u) return 0;
  const size_t bytes = std::min<size_t>(static_cast<size_t>(length) - 12, b->m_uiCapacity);
  std::memcpy(b->m_pData, pPacket + 12, bytes);
  b->m_pPos = b->m_pData;
  b->m_uiLength = static_cast<T_Qor_UInt32>(bytes);
  b->m_ucKind = e_Qor_AvmKind_Audio;
  b->m_pAudioParams = &s->params;
  b->m_usSequence = static_cast<T_Qor_UInt16>(pPacket[2] << 8 | pPacket[3]);
  b->m_uiTimestamp = Word(pPacket + 4);
  b->m_uiSsrc = Word(pPacket + 8);
  Qor_AvmBufferPoolAddRef(s->hPool, b);
  if (Qor_AvmPlayoutBufferPut(s->hPlayout, b) != 10u) Qor_AvmBufferPoolRelease(s->hPool, b);
  Qor_AvmBufferPoolRelease(s->hPool, b);
  ++s->heard;
  return 0;
}

// Every 20 ms, as the device asks: the packet due, decoded.
void Play(Side* s) {
  T_Qor_AvmMediaBuffer* b = nullptr;
  T_Qor_UInt32 now = 0;
  Qor_AvmPlayoutBufferGet(s->hPlayout, &now, &b);
  if (b == nullptr) return;
  if (s->codec == Codec::kPcmu) {
    T_Qor_UInt32 written = 0;
    Qor_G711UlawDecode(b->m_pPos, std::min<T_Qor_UInt32>(b->m_uiLength, kFrame), s->decoded,
                       &written);
  } else {
    AmrNbDecodePayload(s->decoder.get(), b->m_pPos, b->m_uiLength, s->decoded);
  }
  Qor_AvmBufferPoolRelease(s->hPool, b);
}

void Speak(Side* s, uint32_t tick) {
  int16_t frame[kFrame];
  for (size_t i = 0; i < kFrame; ++i) frame[i] = Tone(tick * kFrame + i);
  uint8_t* pPayload = s->sending + 12;
  uint32_t length = 0;
  if (s->codec == Codec::kPcmu) {
    Qor_G711UlawEncode(frame, kFrame, pPayload, &length);
  } else {
    length = Qor_AmrNbEncodePayload(s->encoder.get(), frame, 7, false, pPayload);
  }
  IFX_RTP_SendPacket(s->hSession, s->sending, sizeof s->sending, pPayload, length, 0,
                     s->codec == Codec::kPcmu ? 0 : 96, tick * kFrame, 0);
}

// Says so when fewer than tenths/10 of the packets n calls send over the
// run came through.
void ReportShortfall(const char* pWhat, uint64_t count, int n, uint64_t tenths) {
  const uint64_t expected = static_cast<uint64_t>(n) * (kSettleSeconds + kSeconds) * 50;
  if (count < expected * tenths / 10)
    std::printf("  (%s %llu of %llu packets)\n", pWhat, static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(expected));
}

double ClockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// GStreamer's far ends: a socket a call, on a port the kernel handed out,
// sending what it gets to the call's hearing port.
class Echo {
 public:
  explicit Echo(const std::vector<uint16_t>& to) {
    for (uint16_t port : to) {
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      m_ports.push_back(FreeLoopbackPorts(2));  // even: the kit sends to even ports only
      address.sin_port = htons(m_ports.back());
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      address.sin_port = htons(port);
      m_to.push_back(address);
      m_fds.push_back({fd, POLLIN, 0});
    }
    m_thread = std::thread([this] { Run(); });
  }
  ~Echo() {
    m_bStop = true;
    m_thread.join();
    for (const pollfd& p : m_fds) close(p.fd);
  }
  uint16_t Port(size_t call) const { return m_ports[call]; }
  uint64_t Forwarded() const { return m_forwarded; }

 private:
  void Run() {
    uint8_t datagram[2000];
    while (!m_bStop) {
      if (poll(m_fds.data(), m_fds.size(), 100) <= 0) continue;
      for (size_t i = 0; i < m_fds.size(); ++i) {
        if ((m_fds[i].revents & POLLIN) == 0) continue;
        const ssize_t bytes = recv(m_fds[i].fd, datagram, sizeof datagram, 0);
        if (bytes <= 0) continue;
        sendto(m_fds[i].fd, datagram, static_cast<size_t>(bytes), 0,
               reinterpret_cast<const sockaddr*>(&m_to[i]), sizeof m_to[i]);
        ++m_forwarded;
      }
    }
  }

  std::vector<pollfd> m_fds;
  std::vector<uint16_t> m_ports;
  std::vector<sockaddr_in> m_to;
  std::atomic<bool> m_bStop{false};
  std::atomic<uint64_t> m_forwarded{0};
  std::thread m_thread;
};

// The kit's loop on a thread of its own, for the whole run.
class Kit {
 public:
  Kit() {
    Qor_SocketsCreate(&m_hSockets);
    Qor_SocketsUseSlot(&m_hSockets);
    Qor_TimerServiceCreate(&m_hTimers);
    static std::atomic<bool> s_bReady{false};
    m_loop = std::thread([] { IFX_RTP_Init(2, nullptr, 0, [](T_Qor_Int32) { s_bReady = true; }); });
    while (!s_bReady) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Kit() {
    IFX_RTP_Shutdown();
    m_loop.join();
  }

  // CPU seconds per call-minute of n calls; -1 when a session did not open.
  double Run(Codec codec, int n) {
    TempDir dir;
    const SippEcho echo(dir, "127.0.0.1", codec, n);
    std::vector<std::unique_ptr<Side>> sides;
    g_pools.assign(static_cast<size_t>(n), nullptr);
    for (int call = 0; call < n; ++call) {
      sides.push_back(std::make_unique<Side>());
      if (!Open(sides.back().get(), call, codec, FreeLoopbackPorts(2), echo.MediaPort())) return -1;
    }
    auto next = std::chrono::steady_clock::now();
    const auto settled = next + std::chrono::seconds(kSettleSeconds);
    const auto end = settled + std::chrono::seconds(kSeconds);
    double startCpu = -1;
    for (uint32_t tick = 0; next < end; ++tick) {
      if (startCpu < 0 && next >= settled) startCpu = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
      for (auto& s : sides) {
        Speak(s.get(), tick);
        Play(s.get());
      }
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    const double cpu = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - startCpu;
    uint64_t heard = 0;
    for (auto& s : sides) {
      heard += s->heard;
      IFX_RTP_SessClose(s->hSession);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the closes run on the loop
    ReportShortfall("ours heard", heard, n, 9);
    return cpu / (n * kSeconds / 60.0);
  }

 private:
  static bool Open(Side* s, int call, Codec codec, uint16_t local, uint16_t remote) {
    s->codec = codec;
    s->params.usClockRate = 8000;
    s->params.usPtime = s->params.usMaxPtime = 20;
    T_Qor_UInt16 id = 0;
    if (Qor_AvmBufferPoolCreate(&s->hPool) != 10u || Qor_MutexCreate(&s->hLock) != 10u ||
        Qor_AvmPlayoutBufferCreate(s->hLock, e_Qor_AvmKind_Audio, &s->hPlayout) != 10u ||
        Qor_AvmPlayoutBufferRegister(s->hPlayout, ReleaseToPool, static_cast<T_Qor_UInt32>(call),
                                     &id) != 10u)
      return false;
    g_pools[static_cast<size_t>(call)] = s->hPool;
    if (codec == Codec::kAmrNb) {
      s->encoder = std::make_unique<AmrNbEncoderState>();
      s->decoder = std::make_unique<AmrNbDecoderState>();
      AmrNbEncoderInit(s->encoder.get(), &kAmrNbTables);
      AmrNbDecoderInit(s->decoder.get(), &kAmrNbTables);
    }
    x_IFX_RTP_Callbacks callbacks{};
    callbacks.pfnGetRtpBuffer = Lend;
    callbacks.pfnRtpReceived = Heard;
    s->hSession = IFX_RTP_SessCreate(1, 0, s, &callbacks);
    return s->hSession != nullptr &&
           IFX_RTP_SessConfigure(s->hSession, 0x1F, IFX_RTP_MODE_BOTH, "127.0.0.1", remote,
                                 "127.0.0.1", local) == 0 &&
           IFX_RTP_SessOpen(s->hSession) == 0;
  }

  T_Qor_SocketComponent m_hSockets = nullptr;
  T_Qor_TimerService m_hTimers = nullptr;
  std::thread m_loop;
};

// GStreamer's CPU seconds per call-minute of n G.711 calls; -1 when it
// did not run through.
double Gstreamer(int n) {
  std::vector<uint16_t> hearing;
  for (int call = 0; call < n; ++call) hearing.push_back(FreeLoopbackPort());
  Echo echo(hearing);
  std::vector<std::string> args = {"/usr/bin/gst-launch-1.0", "-q"};
  for (int call = 0; call < n; ++call) {
    for (const char* piece :
         {"audiotestsrc", "is-live=true", "samplesperbuffer=160", "!",
          "audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!", "rtppcmupay", "!", "udpsink",
          "async=false", "host=127.0.0.1"})
      args.push_back(piece);
    args.push_back("port=" + std::to_string(echo.Port(call)));
    for (const char* piece : {"udpsrc", "address=127.0.0.1"}) args.push_back(piece);
    args.push_back("port=" + std::to_string(hearing[call]));
    for (const char* piece :
         {"caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0", "!",
          "rtppcmudepay", "!", "mulawdec", "!", "fakesink", "async=false"})
      args.push_back(piece);
  }
  TempDir dir;
  PeerProcess gst(args, dir.File("gst.log"));
  if (!gst.Started()) return -1;
  std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
  const double start = ProcessCpuSeconds(gst.Pid());
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  const double cpu = ProcessCpuSeconds(gst.Pid()) - start;
  const bool bAlive = waitpid(gst.Pid(), nullptr, WNOHANG) == 0;
  gst.Stop();
  if (!bAlive || start < 0) return -1;
  ReportShortfall("GStreamer sent", echo.Forwarded(), n, 8);
  return cpu / (n * kSeconds / 60.0);
}

// baresip's CPU seconds per call-minute of n calls with the codec to
// sipp's echo; -1 when it did not hold them all.
double Baresip(Codec codec, int n) {
  TempDir dir;
  const SippEcho echo(dir, kBaresipAddress, codec, n);
  BaresipSetup setup;
  setup.usSipPort = FreeLoopbackPort();
  setup.usControlPort = FreeLoopbackPort();
  setup.source = dir.File("tone.wav");
  setup.codecs = {"g711", "amr"};
  // The tone ours speaks: 500 Hz at a quarter of full scale.
  const std::string sox = "sox -n -r 8000 -c 1 -b 16 " + setup.source + " synth " +
                          std::to_string(kSettleSeconds + kSeconds + 30) + " sine 500 vol 0.25";
  if (std::system(sox.c_str()) != 0) return -1;
  const BaresipPeer peer(dir.Path(), setup);
  std::ofstream(dir.File("config"), std::ios::app) << "call_max_calls " << n + 1 << "\n";
  const std::unique_ptr<PeerProcess> baresip = peer.Start("", 120);
  BaresipControl control(setup.usControlPort);
  const std::string target =
      "sip:echo@" + std::string(kBaresipAddress) + ":" + std::to_string(echo.SipPort());
  for (int call = 0; call < n && control.Connected(); ++call) {
    control.Send("dial", target);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a dial a netstring read
  }
  if (!control.WaitFor("CALL_ESTABLISHED", static_cast<size_t>(n), std::chrono::seconds(60))) {
    std::printf("  (baresip established fewer than %d calls)\n", n);
    return -1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
  const double start = ProcessCpuSeconds(baresip->Pid());
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  const double cpu = ProcessCpuSeconds(baresip->Pid()) - start;
  if (start < 0 || waitpid(baresip->Pid(), nullptr, WNOHANG) != 0) return -1;
  return cpu / (n * kSeconds / 60.0);
}

void PrintRatio(const char* pName, double ours, double theirs) {
  if (ours > 0 && theirs > 0) std::printf("  ours/%s %.2f", pName, ours / theirs);
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  EnterOwnNetwork();  // the calls' ports are this program's alone
  const bool bGst = access("/usr/bin/gst-launch-1.0", X_OK) == 0;
  if (!bGst) std::printf("gst-launch-1.0 is not installed: no GStreamer column\n");
  // baresip takes no loopback address: it gets the veth pair's, in this namespace.
  const bool bBaresip = OwnNetworkRefusal().empty() && access(kBaresipPath, X_OK) == 0 &&
                        access(kSippPath, X_OK) == 0 && BaresipLinkUp();
  if (!bBaresip) std::printf("no baresip column: no namespace, no veth pair or no baresip/sipp\n");
  Kit kit;
  std::printf("CPU seconds per call-minute over %d s, calls to sipp's RTP echo\n", kSeconds);
  for (int n : kCallCounts) {
    for (Codec codec : {Codec::kPcmu, Codec::kAmrNb}) {
      const double ours = kit.Run(codec, n);
      const double baresip = bBaresip ? Baresip(codec, n) : -1;
      const double gst = bGst && codec == Codec::kPcmu ? Gstreamer(n) : -1;
      std::printf("%-6s N=%-3d ours %7.4f  baresip %7.4f", codec == Codec::kPcmu ? "G.711" : "AMR-NB",
                  n, ours, baresip);
      if (codec == Codec::kPcmu) std::printf("  GStreamer %7.4f", gst);
      PrintRatio("baresip", ours, baresip);
      PrintRatio("GStreamer", ours, gst);
      std::printf("\n");
    }
  }
  return 0;
}
