// Mouth-to-ear delay on loopback, against baresip in the same run.
//
// Ours: a long sweep spoken into the null device, whose tap notes when each
// chunk was read (mouth) and when each played chunk left (ear). Two
// media objects carry it one way (the first captures and sends, the second
// receives and plays), then one media object through sipp's RTP echo and
// back. Each window of what was played is aligned on what was spoken by
// cross-correlation; the delay of a window is the time its first sample
// was played less the time the matching spoken sample was read.
//
// baresip: it calls the same sipp (which answers with the codec and echoes
// the RTP), its source a WAV file of the same sweep (aufile); its sndfile
// module dumps what goes into the encoder and what leaves the decoder, and
// a watcher notes every millisecond how far each dump has grown. The same
// alignment gives baresip's delay from encoder to decoder through the echo.
//
// Like with like: baresip's figure runs from its source's read (its file
// read in real time, one frame a frame's time) to its decoder's output,
// and leaves out its player (its audio buffer and the sound card's queue).
// Ours is measured at the same two points: from the null device's capture
// (the source read in real time) to the decoder's output through the codec
// engine's frame tap, stamped when it passes, as a dump's growth is. A
// source's samples are timed back from their stamp (they ran in real time
// up to it) and a decoder's output forward from its stamp (it could be
// heard from then on), so that neither side's frame size moves its figure.
// (Our encoder's input is no point to time from: the capture hands it a
// packet's frames at once.) The ratio compares these two; the
// device-to-device figure is ours alone (baresip has no timed device here
// to match it).
//
// What still differs, said in the output:
// - the playout's hold. Ours adapts its hold to the path (a first packet
//   waits a frame and the jitter it has seen, less as the path proves
//   steady); baresip's "jitter_buffer_delay 1-10" keeps at least one frame
//   waiting. Each side's hold is measured on its PCMU calls, the same way
//   for both: a capture times each echoed packet's arrival, and the
//   decoder's output of that packet (found by its samples) times its
//   decoding. The ratio is also given with each side's hold taken out,
//   which leaves the rest of the path;
// - the stamps: ours are taken in process as each frame passes, baresip's
//   from its dumps' sizes, polled every millisecond (up to 1 ms late at
//   both ends, which cancels on average).
//
// "mouth_to_ear_bench [rounds [PCMU|AMR-NB|AMR-WB]]" prints, per codec and
// side, the median of the calls' medians (with their
// min and max) and of their p95s, each side's median hold, and the ratios
// ours/baresip.
// Runs in a network namespace of its own (baresip takes no loopback
// address). The PortAudio path needs a sound device: none is measured
// where the null device is the only one.
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_correlation.h"
#include "baresip_peer.h"
#include "env_audio_device.h"
#include "peer_process.h"
#include "qor_avm_media_private.h"
#include "qor_codec_engine.h"
#include "qor_rtp_adapter.h"
#include "qor_socket.h"
#include "qor_string.h"
#include "qor_timer.h"
#include "quantiles.h"
#include "sipp_echo_answer.h"
#include "sipp_run.h"
#include "temp_dir.h"

namespace {

constexpr int kSeconds = 8;            // of speech a measurement
constexpr size_t kWindowMs = 250;      // of sound a window
constexpr double kLeastMatch = 0.5;    // a window that matches worse is not aligned
// Calls a side makes per codec (unless given), ours and baresip's
// alternating: where a call's playout starts against the device's periods
// moves its figure by up to a period, so one call is not enough to tell
// the two apart.
constexpr int kRounds = 3;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A sample count reached at a time: the end of one chunk of a stream.
struct Mark {
  size_t count;
  int64_t ns;
};

// One stream's samples and when they came, in chunks.
struct TimedStream {
  std::vector<int16_t> samples;
  std::vector<Mark> marks;
  // A decoder's output is there at once, whatever its frame: its samples
  // run on from their chunk's time, as a device would play them from then;
  // frames given within a millisecond of each other (a packet's, decoded
  // for one pull of the device) are one chunk. A microphone's, a source
  // read in real time (baresip's encoder input), or what a device played,
  // ran in real time up to their chunk's time.
  bool bFromMark = false;
  // When sample i passed.
  double NsOf(size_t i, unsigned rate) const {
    auto it = std::upper_bound(marks.begin(), marks.end(), i,
                               [](size_t v, const Mark& m) { return v < m.count; });
    if (it == marks.end()) return -1;
    if (!bFromMark)
      return static_cast<double>(it->ns) - 1e9 * static_cast<double>(it->count - i) / rate;
    while (it != marks.begin() && it->ns - std::prev(it)->ns < 1000000) --it;
    const size_t start = it == marks.begin() ? 0 : std::prev(it)->count;
    return static_cast<double>(it->ns) + 1e9 * static_cast<double>(i - start) / rate;
  }
};

// A sweep over the whole measurement: every window of it occurs once.
int16_t LongSweep(size_t n, unsigned rate) {
  const size_t period = static_cast<size_t>(rate) * (kSeconds + 4);
  const double scale = 8000.0 / rate;  // Sweep counts time at 8 kHz
  return Sweep(n, 300 * scale, 3000 * scale, period);
}

// The null device's two ends and the decoder's output, timed.
struct TimedTap {
  std::mutex lock;
  unsigned rate = 8000;
  TimedStream spoken, heard, decoded;
  TimedTap() { decoded.bFromMark = true; }
  static void Add(TimedTap* t, TimedStream* s, const int16_t* p, size_t n) {
    std::lock_guard<std::mutex> guard(t->lock);
    s->samples.insert(s->samples.end(), p, p + n);
    s->marks.push_back({s->samples.size(), NowNs()});
  }
  static void Decoder(void* pUser, const T_Qor_Int16* p, T_Qor_UInt32 n) {
    auto* t = static_cast<TimedTap*>(pUser);
    Add(t, &t->decoded, p, n);
  }
  static void Source(void* pUser, int16_t* p, size_t n) {
    auto* t = static_cast<TimedTap*>(pUser);
    std::lock_guard<std::mutex> guard(t->lock);
    for (size_t i = 0; i < n; ++i) p[i] = LongSweep(t->spoken.samples.size() + i, t->rate);
    t->spoken.samples.insert(t->spoken.samples.end(), p, p + n);
    t->spoken.marks.push_back({t->spoken.samples.size(), NowNs()});
  }
  static void Sink(void* pUser, const int16_t* p, size_t n) {
    auto* t = static_cast<TimedTap*>(pUser);
    Add(t, &t->heard, p, n);
  }
};

struct Delays {
  double medianMs = -1, p95Ms = -1;
  size_t windows = 0;
};

Delays Summary(std::vector<double> ms) {
  Delays d;
  d.windows = ms.size();
  if (ms.empty()) return d;
  d.medianMs = Quantile(ms, 0.5);
  d.p95Ms = Quantile(ms, 0.95);
  return d;
}

// The steady clock's time less the wall clock's, in ms: a capture stamps
// packets on the wall clock, the taps on the steady one.
double SteadyLessWallMs() {
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  const auto steady = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double, std::milli>(steady - wall).count();
}

// G.711 mu-law, as every PCMU decoder expands it.
int16_t MuLaw(uint8_t byte) {
  const int u = ~byte & 0xFF;
  const int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) != 0 ? 0x84 - magnitude : magnitude - 0x84);
}

// The PCMU packets the capture kept: when each arrived (on the steady
// clock, ms), by the samples its payload decodes to.
std::map<std::string, double> PcmuArrivals(LoopbackCapture* pCapture, uint16_t usPort) {
  const double offset = SteadyLessWallMs();
  std::map<std::string, double> arrivals;
  const std::string port = std::to_string(usPort);
  for (const std::string& line : pCapture->Fields("rtp", {"frame.time_epoch", "rtp.payload"},
                                                  {"-d", "udp.port==" + port + ",rtp"})) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string samples;
    for (size_t at = tab + 1; at + 1 < line.size(); at += 2) {
      const int16_t sample = MuLaw(static_cast<uint8_t>(std::stoi(line.substr(at, 2), nullptr, 16)));
      samples.append(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
    arrivals.emplace(samples, std::atof(line.c_str()) * 1000.0 + offset);
  }
  return arrivals;
}

// How long each packet waited from its arrival to its decoding: a packet
// is found in the decoder's output by its samples (the sweep makes every
// packet but a silent one unique), at a frame's start of half a packet.
Delays Holds(const TimedStream& decoded, const std::map<std::string, double>& arrivals,
             unsigned rate, size_t packetSamples) {
  std::vector<double> ms;
  const size_t bytes = packetSamples * sizeof(int16_t);
  for (size_t at = 0; at + packetSamples <= decoded.samples.size(); at += packetSamples / 2) {
    const std::string samples(reinterpret_cast<const char*>(&decoded.samples[at]), bytes);
    const auto arrival = arrivals.find(samples);
    if (arrival == arrivals.end() || samples.find_first_not_of('\0') == std::string::npos) continue;
    const double decodedNs = decoded.NsOf(at, rate);
    if (decodedNs >= 0) ms.push_back(decodedNs / 1e6 - arrival->second);
  }
  return Summary(ms);
}

// Windows of what was heard aligned on what was spoken; the delay of each.
Delays Measure(const TimedStream& spoken, const TimedStream& heard, unsigned rate) {
  if (spoken.samples.empty() || heard.samples.empty()) return {};
  const size_t window = rate * kWindowMs / 1000;
  const SentSignal sent(spoken.samples, window);
  std::vector<double> ms;
  for (size_t at : WindowsBetweenGaps(heard.samples, window)) {
    size_t lag = 0;
    if (sent.Align(heard.samples, at, &lag) < kLeastMatch) continue;
    const double spokenNs = spoken.NsOf(lag, rate), heardNs = heard.NsOf(at, rate);
    if (spokenNs < 0 || heardNs < 0) continue;
    ms.push_back((heardNs - spokenNs) / 1e6);
  }
  return Summary(ms);
}

// The codecs measured: ours by type, baresip's by sipp's answer.
struct Codec {
  const char* pName;
  T_Qor_UInt8 ucType;
  unsigned rate;
  const char* pAnswer;  // sipp's media lines
  // Each packet's hold is measured by finding its payload's samples in the
  // decoder's output: PCMU's alone decode the same on every side.
  bool bHoldMeasured = false;
};

const Codec kCodecs[] = {
    {"PCMU", e_Qor_AudioCodec_Pcmu, 8000,
     "      m=audio [media_port] RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n", true},
    {"AMR-NB", e_Qor_AudioCodec_AmrOctetAligned, 8000,
     "      m=audio [media_port] RTP/AVP 96\n      a=rtpmap:96 AMR/8000\n"
     "      a=fmtp:96 octet-align=1\n"},
    {"AMR-WB", e_Qor_AudioCodec_AmrWbOctetAligned, 16000,
     "      m=audio [media_port] RTP/AVP 97\n      a=rtpmap:97 AMR-WB/16000\n"
     "      a=fmtp:97 octet-align=1\n"},
};

// The media world: sockets, timers, the RTP adapter, the codec engine on
// the null device and a manager over the codecs.
class OurMedia {
 public:
  OurMedia() {
    Qor_SocketsCreate(&m_hSockets);
    Qor_SocketsUseSlot(&m_hSockets);
    Qor_TimerServiceCreate(&m_hTimers);
    Qor_TimerServiceUseSlot(&m_hTimers);
    static std::atomic<T_Qor_RtpAdapter> started{nullptr};
    Qor_RtpAdapterStart([](void*, T_Qor_RtpAdapter h, T_Qor_Status) { started = h; }, nullptr);
    for (int i = 0; i < 500 && started.load() == nullptr; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_hRtp = started.load();
    Env_AudioSelectBackend(e_Env_AudioBackend_Null);
    Qor_CodecEngineCreate(&m_hCodecs);
    Qor_CodecEngineUseSlot(&m_hCodecs);
    Qor_AvmEngineCreate(&m_hEngine);
    Qor_AvmManagerCreateFromText("PCMU;AMR;AMR-WB;", &m_hAvm);
    Qor_AvmManagerSetEngine(m_hAvm, m_hEngine);
    Qor_StringCreateFromAscii("127.0.0.1", &m_hLocal);
    Qor_StringCreateFromAscii("bench@127.0.0.1", &m_hCname);
  }
  bool Ready() const { return m_hRtp != nullptr && m_hAvm != nullptr; }

  // One way between two media (remotePort 0), or one media through the
  // echo at remotePort: device to device, capture to decoder, and through
  // the echo each packet's hold from its arrival to its decoding.
  struct Figures {
    Delays devices, codecs, holds;
  };
  Figures Run(const Codec& codec, uint16_t echoPort) {
    T_Qor_AvmCodecParams params{};
    if (Qor_AvmGetCodecParams(m_hAvm, codec.ucType, &params) != 10u) return {};
    TempDir captureDir;
    std::unique_ptr<LoopbackCapture> capture;
    if (echoPort != 0 && codec.bHoldMeasured)
      capture = std::make_unique<LoopbackCapture>(captureDir.Path(),
                                                  "udp src port " + std::to_string(echoPort));
    TimedTap tap;
    tap.rate = codec.rate;
    const Env_AudioNullTap ends{TimedTap::Source, TimedTap::Sink, &tap};
    Env_AudioSetNullTap(&ends);
    const T_Qor_CodecFrameTap codecEnds{nullptr, TimedTap::Decoder, &tap};
    Qor_CodecEngineSetFrameTap(&codecEnds);
    const uint16_t portA = FreeLoopbackPorts(2);
    T_Qor_AvmMedia hA = nullptr, hB = nullptr;
    if (echoPort != 0) {
      hA = Open(params, portA, echoPort, true, true);
    } else {
      const uint16_t portB = FreeLoopbackPorts(2);
      hA = Open(params, portA, portB, true, false);
      hB = Open(params, portB, portA, false, true);
    }
    if (hA != nullptr) {
      Qor_AvmStartPlayback(hB != nullptr ? hB : hA);
      Qor_AvmStartCapture(hA);
      std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    }
    for (T_Qor_AvmMedia* ph : {&hA, &hB})
      if (*ph != nullptr) Close(ph);
    Env_AudioSetNullTap(nullptr);
    Qor_CodecEngineSetFrameTap(nullptr);
    const auto arrivals =
        capture ? PcmuArrivals(capture.get(), echoPort) : std::map<std::string, double>{};
    std::lock_guard<std::mutex> guard(tap.lock);
    return {Measure(tap.spoken, tap.heard, codec.rate), Measure(tap.spoken, tap.decoded, codec.rate),
            Holds(tap.decoded, arrivals, codec.rate, codec.rate / 50)};
  }

  ~OurMedia() {
    if (m_hCodecs != nullptr) Qor_CodecEngineDestroy(&m_hCodecs);
    for (int i = 0; i < 500 && m_hAvm != nullptr && Qor_AvmManagerCountMedia(m_hAvm) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (m_hAvm != nullptr) Qor_AvmManagerDestroy(&m_hAvm);
    if (m_hEngine != nullptr) Qor_AvmEngineDestroy(&m_hEngine);
    Qor_StringDestroy(&m_hLocal);
    Qor_StringDestroy(&m_hCname);
    if (m_hRtp != nullptr) {
      static std::atomic<bool> stopped{false};
      Qor_RtpAdapterStop(&m_hRtp, [](void*, T_Qor_Status) { stopped = true; }, nullptr);
      for (int i = 0; i < 500 && !stopped.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  static T_Qor_UInt32 State(T_Qor_AvmMedia h) {
    T_Qor_UInt32 state = 0;
    Qor_AvmGetMediaState(h, &state);
    return state;
  }
  static bool WaitFor(T_Qor_AvmMedia h, T_Qor_UInt32 state) {
    for (int i = 0; i < 500; ++i) {
      if (State(h) == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  T_Qor_AvmMedia Open(const T_Qor_AvmCodecParams& codec, uint16_t local, uint16_t remote, bool bSend,
                      bool bReceive) {
    T_Qor_UInt8 pt = codec.ucCodecType == e_Qor_AudioCodec_Pcmu ? 0 : 96;
    T_Qor_AvmStreamDesc d{};
    d.pRxCodecs = d.pTxCodecs = &codec;
    d.pRxPayloadTypes = d.pTxPayloadTypes = &pt;
    d.ucRxCount = bReceive ? 1 : 0;
    d.ucTxCount = bSend ? 1 : 0;
    d.address.hLocalAddress = m_hLocal;
    d.address.usLocalPort = local;
    d.address.usLocalRtcpPort = static_cast<uint16_t>(local + 1);
    d.address.hRemoteAddress = d.address.hRemoteRtcpAddress = m_hLocal;
    d.address.usRemotePort = remote;
    d.address.usRemoteRtcpPort = static_cast<uint16_t>(remote + 1);
    const T_Qor_AvmCreateParams params{m_hCname, 1, &d, 1};
    const T_Qor_AvmMediaCallbacks callbacks{};
    T_Qor_AvmMedia h = nullptr;
    if (Qor_AvmCreateAudioMedia(m_hAvm, &h, &params, &callbacks) != 10u) return nullptr;
    if (!WaitFor(h, e_Qor_AvmMediaStateCreated) || Qor_AvmOpenMediaStreams(h) != 10u) {
      Qor_AvmDestroyAudioMedia(&h);
      return nullptr;
    }
    return h;
  }
  static void Close(T_Qor_AvmMedia* ph) {
    Qor_AvmStopAllStreams(*ph);
    WaitFor(*ph, e_Qor_AvmMediaStateOpened);
    Qor_AvmCloseMediaStreams(*ph);
    Qor_AvmDestroyAudioMedia(ph);
  }

  T_Qor_SocketComponent m_hSockets = nullptr;
  T_Qor_TimerService m_hTimers = nullptr;
  T_Qor_RtpAdapter m_hRtp = nullptr;
  T_Qor_CodecEngine m_hCodecs = nullptr;
  T_Qor_AvmEngine m_hEngine = nullptr;
  T_Qor_AvmManager m_hAvm = nullptr;
  T_Qor_HString m_hLocal = nullptr, m_hCname = nullptr;
};

// sipp answering one call with the codec's lines and waiting for the BYE,
// echoing RTP on its media port all the while.
std::string EchoScenario(const std::string& dir, const char* pAnswer) {
  const std::string path = dir + "/uas_echo.xml";
  WriteEchoAnswerScenario(path, pAnswer);
  return path;
}

// How far a file has grown, every millisecond, until stopped.
class GrowthWatch {
 public:
  GrowthWatch(const std::string& dir, const std::string& suffix) : m_dir(dir), m_suffix(suffix) {
    m_thread = std::thread([this] { Watch(); });
  }
  ~GrowthWatch() { Stop(); }
  void Stop() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  // The samples of the file as a timed stream (16-bit mono after a
  // 44-byte header, as sndfile writes its dumps).
  TimedStream Stream(bool bFromMark) const {
    TimedStream s;
    s.bFromMark = bFromMark;
    s.samples = ReadWav(m_path);
    for (const Mark& m : m_marks)
      if (m.count > 0) s.marks.push_back(m);
    return s;
  }

 private:
  void Watch() {
    while (!m_bStop) {
      if (m_path.empty()) {
        for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
          const std::string name = entry.path().filename().string();
          if (name.rfind("dump-", 0) == 0 && name.size() > m_suffix.size() &&
              name.compare(name.size() - m_suffix.size(), m_suffix.size(), m_suffix) == 0)
            m_path = entry.path().string();
        }
      }
      struct stat st {};
      if (!m_path.empty() && stat(m_path.c_str(), &st) == 0 && st.st_size > 44) {
        const size_t count = static_cast<size_t>(st.st_size - 44) / 2;
        if (m_marks.empty() || m_marks.back().count != count)
          m_marks.push_back({count, NowNs()});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::string m_dir, m_suffix, m_path;
  std::vector<Mark> m_marks;
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};

// baresip calling sipp's echo with the codec; its delay from encoder to
// decoder, from the growth of its dumps, and each packet's hold.
std::pair<Delays, Delays> Baresip(const Codec& codec) {
  TempDir dir;
  const uint16_t sipPort = FreeLoopbackPort(), sippPort = FreeLoopbackPort();
  const uint16_t mediaPort = FreeLoopbackPorts(4);
  std::vector<int16_t> sweep(codec.rate * (kSeconds + 2));
  for (size_t n = 0; n < sweep.size(); ++n) sweep[n] = LongSweep(n, codec.rate);
  BaresipSetup setup;
  setup.usSipPort = sipPort;
  setup.source = dir.File("sweep.wav");
  setup.codecs = {"g711", "amr"};
  setup.bDump = true;
  // A floor of one frame, as ours starts: its default floor of five frames
  // would hold every packet 100 ms and flatter us.
  setup.jitterFrames = "1-10";
  if (!WriteWav(setup.source, sweep, codec.rate)) return {};
  BaresipPeer peer(dir.Path(), setup);
  std::thread sipp([&] {
    RunSipp({"-sf", EchoScenario(dir.Path(), codec.pAnswer), "-m", "1", "-i", kBaresipAddress, "-p",
             std::to_string(sippPort), "-mp", std::to_string(mediaPort), "-rtp_echo", "-timeout",
             "60s", "-nostdin"});
  });
  std::unique_ptr<LoopbackCapture> capture;
  if (codec.bHoldMeasured)
    capture = std::make_unique<LoopbackCapture>(dir.Path(), "udp src port " + std::to_string(mediaPort));
  GrowthWatch encoded(dir.Path(), "-enc.wav"), decoded(dir.Path(), "-dec.wav");
  {
    // The call lasts as long as its source file; baresip quits after it.
    auto baresip = peer.Start("/dial sip:echo@" + std::string(kBaresipAddress) + ":" +
                                  std::to_string(sippPort),
                              kSeconds + 4);
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds + 5));
    baresip->Stop();
  }
  sipp.join();
  encoded.Stop();
  decoded.Stop();
  const TimedStream heard = decoded.Stream(true);
  return {Measure(encoded.Stream(false), heard, codec.rate),
          Holds(heard, capture ? PcmuArrivals(capture.get(), mediaPort) : std::map<std::string, double>{},
                codec.rate, codec.rate / 50)};
}

// One side's calls: the median of each call's windows, and of its
// packets' holds, round by round.
struct Calls {
  std::vector<double> medians, p95s, holds;
  void Add(const Delays& d, const Delays& hold = {}) {
    if (d.medianMs <= 0) return;
    medians.push_back(d.medianMs);
    p95s.push_back(d.p95Ms);
    if (hold.windows > 0) holds.push_back(hold.medianMs);
  }
  double MedianMs() const { return Median(medians); }
  double P95() const { return Median(p95s); }
  double Hold() const { return Median(holds); }
};

// min / median / max over the calls of the calls' medians, and the median p95.
void Print(const char* pName, const char* pSide, const Calls& c) {
  if (c.medians.empty()) {
    std::printf("%-7s %-38s measured nothing\n", pName, pSide);
    return;
  }
  const auto [lo, hi] = std::minmax_element(c.medians.begin(), c.medians.end());
  std::printf("%-7s %-38s median %5.1f ms (min %5.1f, max %5.1f over %zu calls)  p95 %5.1f ms",
              pName, pSide, c.MedianMs(), *lo, *hi, c.medians.size(), c.P95());
  if (!c.holds.empty()) std::printf("; packets held %.1f ms from arrival to decoding", c.Hold());
  std::printf("\n");
}

void PrintRatio(const char* pName, const Calls& ours, const Calls& theirs) {
  if (ours.medians.empty() || theirs.medians.empty()) {
    std::printf("%-7s ratio ours/baresip: undefined (a side measured nothing)\n", pName);
    return;
  }
  std::printf("%-7s ratio ours/baresip, source to decoder via echo: median %.2f  p95 %.2f",
              pName, ours.MedianMs() / theirs.MedianMs(), ours.P95() / theirs.P95());
  if (!ours.holds.empty() && !theirs.holds.empty())
    std::printf("; with each side's hold taken out, median %.2f",
                (ours.MedianMs() - ours.Hold()) / (theirs.MedianMs() - theirs.Hold()));
  std::printf("\n");
}

// The namespace of our own with baresip's veth address; the loopback up.
bool EnterNetwork() {
  if (unshare(CLONE_NEWNET) != 0 || !BaresipLinkUp()) {
    std::fprintf(stderr, "no network namespace with a veth pair here\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRounds;
  const std::string only = argc > 2 ? argv[2] : "";
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!EnterNetwork()) return 1;
  const bool bPeers = access(kSippPath, X_OK) == 0 && access(kBaresipPath, X_OK) == 0;
  if (!bPeers) std::printf("sipp or baresip is not installed: ours only\n");
  std::printf("sound device: the null device (no PortAudio device is measured here)\n");
  std::printf("what differs: each side's playout hold (measured on PCMU: a packet's arrival to "
              "its decoding); ours' adapts to the path, baresip's jitter_buffer_delay 1-10 keeps "
              "at least one frame. Ours is stamped in process, baresip from its dumps' sizes "
              "polled every 1 ms\n");
  OurMedia ours;
  if (!ours.Ready()) {
    std::fprintf(stderr, "the media world did not start\n");
    return 1;
  }
  for (const Codec& codec : kCodecs) {
    Calls oneWayDevices, oneWayCodecs, echoDevices, echoCodecs, theirs;
    if (!only.empty() && only != codec.pName) continue;
    for (int round = 0; round < rounds; ++round) {
      const auto oneWay = ours.Run(codec, 0);
      oneWayDevices.Add(oneWay.devices);
      oneWayCodecs.Add(oneWay.codecs);
      if (!bPeers) continue;
      // sipp's echo for our media: a port of its own, echoing from the start.
      TempDir dir;
      const uint16_t echoPort = FreeLoopbackPorts(4);
      std::unique_ptr<PeerProcess> sipp = std::make_unique<PeerProcess>(
          std::vector<std::string>{kSippPath, "-sf", EchoScenario(dir.Path(), codec.pAnswer), "-m",
                                   "1", "-i", "127.0.0.1", "-p", std::to_string(FreeLoopbackPort()),
                                   "-mp", std::to_string(echoPort), "-rtp_echo", "-nostdin"},
          dir.File("sipp.log"));
      WaitUntilListening(echoPort, false);
      const auto echoed = ours.Run(codec, echoPort);
      sipp->Stop();
      echoDevices.Add(echoed.devices);
      echoCodecs.Add(echoed.codecs, echoed.holds);
      const std::pair<Delays, Delays> baresip = Baresip(codec);
      theirs.Add(baresip.first, baresip.second);
    }
    Print(codec.pName, "ours, one way, device to device", oneWayDevices);
    Print(codec.pName, "ours, one way, capture to decoder", oneWayCodecs);
    if (!bPeers) continue;
    Print(codec.pName, "ours, device to device via echo", echoDevices);
    Print(codec.pName, "ours, capture to decoder via echo", echoCodecs);
    Print(codec.pName, "baresip, file read to decoder via echo", theirs);
    PrintRatio(codec.pName, echoCodecs, theirs);
  }
  return 0;
}
