// A line left running for weeks, in a few minutes: the application Online
// at kamailio (registrar and proxy) on a plain SIP line with the IM service
// on, in a network namespace of the program's own, takes 100,000 requests
// of eight kinds -- OPTIONS, MESSAGE, NOTIFY outside any subscription,
// SUBSCRIBE, INVITE cancelled once it rings, INVITE whose caller goes away
// while it rings, malformed requests, and OPTIONS with a 64 KiB header (the
// largest a datagram carries over UDP) -- from sipp over four roads: as a
// stranger straight to the line's port over UDP and over TCP, and through
// kamailio, reached over UDP and over TCP, which relays them to the line's
// binding. The product's own timers run (a time-out scale of 100: timers
// J, H and F of 32 s, an unanswered call ringing out after 60 s).
//
// It prints what the line holds -- the kit's live and held transactions and
// the adapter's records of them, the kit's timer slots in use, sockets,
// threads, the heap in use and what the allocator holds for it (mallinfo2),
// and the resident memory, all after malloc_trim -- at rest after a short
// warm-up, right after the flood and after a rest long enough for every
// transaction's last timer and every ringing call, with progress lines on
// the way; where the resident memory sits at the two rests; what each road
// and kind was answered (by status; "silent": no answer; "dropped": a
// malformed request left unanswered; "unpaired": an answer sipp could not
// pair with its request, as to a CSeq of another method; "connection lost":
// the far end closed the request's TCP connection). Then it signs out and
// in again through the service API, calls baresip through kamailio (RTP
// counted each way on the wire) and sends bob (a sipp UAS behind kamailio)
// a page-mode message, and says whether each worked.
//
// line_soak [--scale F] [--rest SECONDS] [--kind NAME]: F scales the counts
// and the rest (1, the full figures, by default); the rest may be set
// apart; only the kinds whose name begins with NAME are sent.
#include <malloc.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "baresip_carol.h"
#include "call_user.h"
#include "ifx_sip_kit.h"
#include "ifx_sip_port.h"
#include "messaging_world.h"
#include "qor_sip_adapter.h"
#include "resident_breakdown.h"
#include "sipp_stats.h"

using namespace service_api_test;

namespace {

using Clock = std::chrono::steady_clock;

// The full figures: requests in all, each stream's rate (the INVITE
// streams send twice as fast over half the time, see Streams), and the rest.
constexpr int kRequests = 100000;
constexpr int kPerSecond = 15;     // some 12,000 transactions live over timer J's 32 s
constexpr int kRestSeconds = 100;  // 60 s of ringing, then timer H's 32 s
constexpr auto kMostSettle = std::chrono::seconds(60);  // past timer J's 32 s
constexpr auto kProgressEvery = std::chrono::seconds(15);
constexpr uint16_t kLinePort = 5070;
constexpr int kLargeOverTcp = 65536;
constexpr int kLargeOverUdp = 64000;              // with the rest of the request, within a datagram
constexpr const char* kWaitAnswerMs = "40000";    // past timer F
constexpr const char* kWaitMalformedMs = "8000";  // no retransmission to wait for

// ---- What the line holds ------------------------------------------------------------

struct Holdings {
  long rssKiB = 0, heapKiB = 0, allocatorKiB = 0;
  long live = -1, held = -1, records = -1;  // -1: not told
  long timerSlots = 0, sockets = 0, threads = 0;
};

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// The sockets the process holds (its other files are the bench's own).
long Sockets() {
  long count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* entry = readdir(dir)) {
    char target[64] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    count += readlink(path.c_str(), target, sizeof target - 1) > 0 &&
             std::strncmp(target, "socket:", 7) == 0;
  }
  closedir(dir);
  return count;
}

// At rest the allocator gives back what it keeps free first, so that two
// rests compare like with like.
Holdings Measure(bool bTrim) {
  if (bTrim) malloc_trim(0);
  Holdings h;
  const struct mallinfo2 info = mallinfo2();
  h.heapKiB = static_cast<long>((info.uordblks + info.hblkhd) / 1024);
  h.allocatorKiB = static_cast<long>((info.arena + info.hblkhd) / 1024);
  h.rssKiB = StatusKiB("VmRSS:");
  h.threads = StatusKiB("Threads:");
  h.sockets = Sockets();
  h.timerSlots = static_cast<long>(kIfxSipTimerSlots - IFX_SIP_FreeTimerSlots());
  uint32_t uiLive = 0, uiHeld = 0;
  if (IFX_SIP_TransactionCounts(0, &uiLive, &uiHeld) == 0) h.live = uiLive, h.held = uiHeld;
  T_Qor_UInt32 uiRecords = 0;
  if (Qor_IsSuccess(Qor_SipAdapterCountTransactions(Qor_SipAdapterRunning(), &uiRecords)))
    h.records = uiRecords;
  return h;
}

std::string Told(long value) { return value < 0 ? "not told" : std::to_string(value); }

double MiB(long kib) { return kib / 1024.0; }

std::string Shown(const Holdings& h) {
  char text[320];
  std::snprintf(text, sizeof text,
                "resident %.1f MiB, heap in use %.1f MiB of %.1f MiB held; kit transactions "
                "live %s, held %s; adapter records %s; timer slots in use %ld; sockets %ld; "
                "threads %ld",
                MiB(h.rssKiB), MiB(h.heapKiB), MiB(h.allocatorKiB), Told(h.live).c_str(),
                Told(h.held).c_str(), Told(h.records).c_str(), h.timerSlots, h.sockets, h.threads);
  return text;
}

// Where the resident memory sits, by what backs it, in one line.
std::string ResidentByKind() {
  std::string text;
  char item[96];
  for (const auto& [kib, kind] : Largest(ResidentOf(getpid()).byCategory, 256)) {
    std::snprintf(item, sizeof item, "%s%s %.1f", text.empty() ? "" : ", ", kind.c_str(), MiB(kib));
    text += item;
  }
  return text + " (MiB)";
}

// ---- What the application hears ---------------------------------------------------

// Counts only: whatever the bench kept per request would show as the line's.
struct HeardCounts {
  std::atomic<long> offers{0}, withdrawn{0}, messages{0};
  std::atomic<int> sentState{0}, sendFailed{0};
};
HeardCounts g_heard;

void OnCallEvent(void*, T_Qor_UInt32, T_Qor_UInt32, T_Qor_UInt32) {}

// Every call rings: attached to, as the desktop does, and never answered.
T_Qor_Status OnOffer(void*, const char*, const char*, const T_Ims_VoIPCallInfo* pInfo) {
  Ims_VoIPSetCallCallbacks(pInfo->hService, OnCallEvent, nullptr, nullptr, nullptr, nullptr);
  ++g_heard.offers;
  return e_Qor_Status_Success;
}
T_Qor_Status OnWithdrawn(void*, const char*, const char*, const T_Ims_VoIPCallInfo*) {
  ++g_heard.withdrawn;
  return e_Qor_Status_Success;
}

void ListenAsTheDesktop() {
  Ims_VoIPRegisterCallbacks(OnOffer, OnWithdrawn, nullptr);
  T_Ims_MessagingCallbacks table{};
  table.fpMessageReceived = [](void*, const char*, const char*, const char*, void*) {
    ++g_heard.messages;
  };
  table.fpMessageStateChanged = [](void*, void*, T_Qor_Int32 eState) {
    g_heard.sentState = eState;
  };
  table.fpMessageFailed = [](void*, const char*, T_Qor_Int32) { ++g_heard.sendFailed; };
  Ims_MessagingRegisterCallbacks(&table, nullptr, nullptr);
}

// ---- The flood's scenarios --------------------------------------------------------

enum class Flow { Answered, CancelledRinging, LeftRinging, Malformed };

struct Kind {
  const char* name;
  const char* method;
  const char* headers;  // extra header lines, "\n" apart
  const char* body;     // with a Content-Type among the headers when not empty
  Flow flow;
};

constexpr const char* kOffer =
    "v=0\no=soak 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
    "m=audio [media_port] RTP/AVP 8 0\na=rtpmap:8 PCMA/8000\na=rtpmap:0 PCMU/8000";

const Kind kKinds[] = {
    {"OPTIONS", "OPTIONS", "Accept: application/sdp", "", Flow::Answered},
    {"MESSAGE", "MESSAGE", "Content-Type: text/plain", "a line from the soak", Flow::Answered},
    {"NOTIFY", "NOTIFY", "Event: message-summary\nSubscription-State: active", "", Flow::Answered},
    {"SUBSCRIBE", "SUBSCRIBE", "Event: presence\nExpires: 60\nAccept: application/pidf+xml", "",
     Flow::Answered},
    {"INVITE, CANCEL", "INVITE", "Content-Type: application/sdp", kOffer, Flow::CancelledRinging},
    {"INVITE left ringing", "INVITE", "Content-Type: application/sdp", kOffer, Flow::LeftRinging},
    {"malformed", "OPTIONS", "", "", Flow::Malformed},
    {"64 KiB header", "OPTIONS", "[field0]", "", Flow::Answered},
};
const Kind& kLargeHeader = kKinds[7];

// Malformed the ways peers and attackers send (injection fields: To, CSeq,
// Max-Forwards, one more header line), each framed right so that a TCP
// stream stays in step.
constexpr const char* kMalformedLines =
    "SEQUENTIAL\n"
    "<sip:alice@ostrel.test>;1 INVITE;70;X-Soak: a CSeq of another method\n"
    "<sip:alice@ostrel.test>;one OPTIONS;70;X-Soak: a CSeq without a number\n"
    "<sip:alice@ostrel.test>;1 OPTIONS;seventy;X-Soak: Max-Forwards without a number\n"
    "<sip:alice@ostrel.test;1 OPTIONS;70;X-Soak: a To left open\n"
    "\"Alice <sip:alice@ostrel.test>;1 OPTIONS;70;X-Soak: a display name left open\n"
    "<sip:alice@ostrel.test>;4294967296 OPTIONS;70;X-Soak: a CSeq past 2^32\n"
    "<sip:alice@ostrel.test>;1 OPTIONS;70;X-Soak a header without its colon\n"
    "<sip:alice@ostrel.test>;1 OPTIONS;70;Via: SIP/2.0/UDP\n";

// Every final answer a request may meet, each counted as its own.
constexpr int kFinals[] = {200, 202, 400, 403, 404, 405, 406, 408, 410, 413, 414, 415, 416,
                           420, 421, 423, 480, 481, 482, 483, 484, 485, 486, 487, 488, 489,
                           491, 493, 500, 501, 502, 503, 504, 505, 513, 600, 603, 604, 606};

struct Route {
  const char* name;
  bool bProxy;
  bool bTcp;
};
constexpr Route kRoutes[] = {{"stranger, UDP", false, false},
                             {"stranger, TCP", false, true},
                             {"proxy, UDP", true, false},
                             {"proxy, TCP", true, true}};

// A response awaited; none in time goes on to `onTimeout`.
std::string Recv(const std::string& response, const std::string& attributes, const char* pszWaitMs,
                 const char* pszOnTimeout = "silent") {
  return "  <recv response=\"" + response + "\" " + attributes + " timeout=\"" + pszWaitMs +
         "\" ontimeout=\"" + pszOnTimeout + "\"/>\n";
}

// Any final answer, counted, then on to `next`; the last one waited for
// is not optional, or sipp would not wait at all.
std::string Finals(const std::string& next, const char* pszWaitMs,
                   const char* pszOnTimeout = "silent") {
  std::string recvs;
  for (int code : kFinals) {
    const std::string counted = "counter=\"s" + std::to_string(code) + "\" next=\"" + next + "\"";
    recvs += Recv(std::to_string(code),
                  (code == kFinals[std::size(kFinals) - 1] ? "" : "optional=\"true\" ") + counted,
                  pszWaitMs, pszOnTimeout);
  }
  return recvs;
}

std::string Message(const std::string& text, const std::string& attributes = "") {
  return "  <send" + attributes + "><![CDATA[\n\n" + text + "\n  ]]></send>\n";
}

// A request of ours: the line it starts with, its To, CSeq and
// Max-Forwards, its own header lines, and its body.
std::string Request(const std::string& method, const std::string& to, const std::string& cseq,
                    const std::string& maxForwards, const std::string& headers,
                    const std::string& body) {
  return method + " sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n" +
         "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]\n" +
         "From: <sip:stranger@[local_ip]:[local_port]>;tag=[pid]T[call_number]\nTo: " + to +
         "\nCall-ID: [call_id]\nCSeq: " + cseq + "\nMax-Forwards: " + maxForwards +
         "\nContact: <sip:stranger@[local_ip]:[local_port];transport=[transport]>\n" +
         (headers.empty() ? "" : headers + "\n") + "Content-Length: [len]\n" +
         (body.empty() ? "" : "\n" + body);
}

// What sipp injects into one kind's requests over one road, line by line in
// turn (its scenario file would not take a 64 KiB line); "" for nothing.
std::string Injection(const Kind& kind, const Route& route) {
  if (kind.flow == Flow::Malformed) return kMalformedLines;
  if (&kind != &kLargeHeader) return "";
  return "SEQUENTIAL\nX-Large: " + std::string(route.bTcp ? kLargeOverTcp : kLargeOverUdp, 'a') +
         "\n";
}

// sipp's scenario for one kind.
std::string Scenario(const Kind& kind) {
  const std::string to = "<sip:[service]@ostrel.test>";
  const std::string method = kind.method, headers = kind.headers;
  std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"soak\">\n";
  if (kind.flow == Flow::Malformed) {
    xml += Message(Request(method, "[field0]", "[field1]", "[field2]", "[field3]", ""));
    xml += Recv("100", "optional=\"true\"", kWaitMalformedMs, "dropped") +
           Finals("done", kWaitMalformedMs, "dropped");
  } else if (kind.flow == Flow::Answered) {
    xml +=
        Message(Request(method, to, "1 " + method, "70", headers, kind.body), " retrans=\"500\"");
    xml += Recv("100", "optional=\"true\"", kWaitAnswerMs) + Finals("done", kWaitAnswerMs);
  } else {
    const std::string onRing = kind.flow == Flow::CancelledRinging ? "cancel" : "done";
    xml += Message(Request(method, to, "1 INVITE", "70", headers, kind.body), " retrans=\"500\"");
    xml +=
        Recv("100", "optional=\"true\"", kWaitAnswerMs) +
        Recv("180", "optional=\"true\" counter=\"s180\" next=\"" + onRing + "\"", kWaitAnswerMs) +
        Recv("183", "optional=\"true\" counter=\"s183\" next=\"" + onRing + "\"", kWaitAnswerMs) +
        Finals("ack", kWaitAnswerMs);
    if (kind.flow == Flow::CancelledRinging) {
      xml += "  <label id=\"cancel\"/>\n" +
             Message(Request("CANCEL", to, "1 CANCEL", "70", "", ""), " retrans=\"500\"") +
             Recv("200", "optional=\"true\"", kWaitAnswerMs) +
             Recv("487", "counter=\"s487\"", kWaitAnswerMs);
    }
    xml += "  <label id=\"ack\"/>\n" +
           Message(Request("ACK", "[last_To:]", "1 ACK", "70", "", ""), " next=\"done\"");
  }
  // A malformed request left unanswered was dropped; any other went unheard.
  return xml + "  <label id=\"silent\"/>\n  <nop counter=\"silent\" next=\"done\"/>\n" +
         "  <label id=\"dropped\"/>\n  <nop counter=\"dropped\"/>\n  <label id=\"done\"/>\n" +
         "</scenario>\n";
}

// ---- The flood ----------------------------------------------------------------------

// One sipp sending one kind over one road, from its start on.
struct Stream {
  const Kind* pKind = nullptr;
  const Route* pRoute = nullptr;
  int calls = 0, perSecond = 0;
  double startSeconds = 0;
  std::string stats;
  std::future<int> sipp;
};

// Every kind whose name begins with `kinds` over every road, perStream
// requests each. The INVITE kinds take turns, each at twice the rate over
// half the time: a call left ringing holds its place for a minute, and
// beside such calls no cancelled one would ever be offered. The warm-up
// leaves no call ringing.
std::vector<Stream> Streams(int perStream, const std::string& kinds, bool bWarmUp) {
  const double seconds = static_cast<double>(perStream) / kPerSecond;
  std::vector<Stream> streams;
  for (const Route& route : kRoutes) {
    for (const Kind& kind : kKinds) {
      if ((bWarmUp && kind.flow == Flow::LeftRinging) ||
          std::string(kind.name).rfind(kinds, 0) != 0)
        continue;
      const bool bInvite = kind.flow == Flow::CancelledRinging || kind.flow == Flow::LeftRinging;
      Stream stream;
      stream.pKind = &kind;
      stream.pRoute = &route;
      stream.calls = perStream;
      stream.perSecond = bInvite ? 2 * kPerSecond : kPerSecond;
      stream.startSeconds = kind.flow == Flow::LeftRinging ? seconds / 2 : 0;
      streams.push_back(std::move(stream));
    }
  }
  return streams;
}

std::vector<std::string> SippArgs(const Stream& stream, const std::string& scenario) {
  const Route& route = *stream.pRoute;
  // The run's bound: its sending, the last answer waited for, and slack.
  const int iSeconds = stream.calls / stream.perSecond + 120;
  const std::string target = route.bProxy
                                 ? std::string(kRegistrarAddress) + ":5060"
                                 : std::string(kLineAddress) + ":" + std::to_string(kLinePort);
  return {target, "-sf", scenario, "-s", "alice", "-m", std::to_string(stream.calls), "-r",
          std::to_string(stream.perSecond), "-rp", "1000", "-l", "5000", "-i", "127.0.0.1", "-p",
          std::to_string(FreeLoopbackPort()), "-t", route.bTcp ? "tn" : "u1", "-timeout",
          std::to_string(iSeconds) + "s", "-nostdin", "-trace_stat", "-stf", stream.stats, "-fd",
          "5",
          // A connection of its own per request (a connection the far end
          // closes on a malformed one takes no other along), and no BYE of
          // sipp's own after an answer it did not await.
          "-max_socket", "4096", "-default_behaviors", "all,-bye"};
}

void Start(Stream* pStream, const std::string& name) {
  const std::string scenario = name + ".xml";
  std::ofstream(scenario) << Scenario(*pStream->pKind);
  pStream->stats = name + ".csv";
  std::vector<std::string> args = SippArgs(*pStream, scenario);
  const std::string injection = Injection(*pStream->pKind, *pStream->pRoute);
  if (!injection.empty()) {
    std::ofstream(name + ".inf") << injection;
    args.insert(args.end(), {"-inf", name + ".inf"});
  }
  const auto delay = std::chrono::duration<double>(pStream->startSeconds);
  pStream->sipp = std::async(std::launch::async, [args, delay] {
    std::this_thread::sleep_for(delay);
    return RunSipp(args);
  });
}

double Sum(const std::vector<Stream>& streams, const std::string& column) {
  double sum = 0;
  for (const Stream& stream : streams) sum += std::max(0.0, SippStat(stream.stats, column));
  return sum;
}

bool Over(std::vector<Stream>& streams) {
  return std::all_of(streams.begin(), streams.end(), [](Stream& s) {
    return s.sipp.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
}

// Every stream from its start to its end, a progress line now and then.
void Flood(std::vector<Stream>& streams, const TempDir& dir, const char* pszWhat) {
  const auto start = Clock::now();
  for (size_t i = 0; i < streams.size(); ++i)
    Start(&streams[i], dir.File(std::string(pszWhat) + "-" + std::to_string(i)));
  for (auto progress = start + kProgressEvery; !Over(streams);) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (Clock::now() < progress) continue;
    std::printf("  %s %3ld s: sipp sent %.0f, their calls ended %.0f (silent %.0f); %s\n", pszWhat,
                static_cast<long>((progress - start) / std::chrono::seconds(1)),
                Sum(streams, "OutgoingCall(C)"),
                Sum(streams, "SuccessfulCall(C)") + Sum(streams, "FailedCall(C)"),
                Sum(streams, "silent(C)"), Shown(Measure(false)).c_str());
    progress += kProgressEvery;
  }
}

// A rest of the whole line, a progress line now and then.
void Rest(int iSeconds, const char* pszWhat) {
  const auto start = Clock::now();
  for (int i = 1; i <= iSeconds; ++i) {
    std::this_thread::sleep_until(start + std::chrono::seconds(i));
    if (i % kProgressEvery.count() == 0 && i < iSeconds)
      std::printf("  %s %3d s: %s\n", pszWhat, i, Shown(Measure(false)).c_str());
  }
}

// The warm-up rings no call: the line is at rest once the last timer of
// its transactions ended.
bool Settle() {
  const auto limit = Clock::now() + kMostSettle;
  for (Holdings h = Measure(false); h.live != 0 || h.records != 0; h = Measure(false)) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return true;
}

// ---- What each stream was answered ------------------------------------------------

// sipp's counts of a stream's (or all streams') calls, by what they met.
struct Answers {
  double sent = 0, silent = 0, dropped = 0, unpaired = 0, lost = 0, otherwise = 0;
  std::map<int, double> byCode;  // finals and rings
};

Answers AnswersOf(const Stream& stream) {
  Answers a;
  const std::string& f = stream.stats;
  a.sent = SippStat(f, "OutgoingCall(C)");
  auto take = [&](int code) {
    const double n = SippStat(f, "s" + std::to_string(code) + "(C)");
    if (n > 0) a.byCode[code] += n;
  };
  for (int code : kFinals) take(code);
  for (int code : {180, 183}) take(code);
  a.silent = std::max(0.0, SippStat(f, "silent(C)")) +
             std::max(0.0, SippStat(f, "FailedMaxUDPRetrans(C)")) +
             std::max(0.0, SippStat(f, "FailedTimeoutOnRecv(C)"));
  a.dropped = std::max(0.0, SippStat(f, "dropped(C)"));
  a.unpaired = std::max(0.0, SippStat(f, "FailedUnexpectedMessage(C)"));
  a.lost = std::max(0.0, SippStat(f, "FailedTcpClosed(C)")) +
           std::max(0.0, SippStat(f, "FailedTcpConnect(C)")) +
           std::max(0.0, SippStat(f, "FailedCannotSendMessage(C)"));
  a.otherwise = std::max(0.0, SippStat(f, "FailedCall(C)")) - a.unpaired - a.lost -
                std::max(0.0, SippStat(f, "FailedMaxUDPRetrans(C)")) -
                std::max(0.0, SippStat(f, "FailedTimeoutOnRecv(C)"));
  return a;
}

void Add(Answers* pAll, const Answers& a) {
  pAll->sent += a.sent;
  pAll->silent += a.silent;
  pAll->dropped += a.dropped;
  pAll->unpaired += a.unpaired;
  pAll->lost += a.lost;
  pAll->otherwise += a.otherwise;
  for (const auto& [code, n] : a.byCode) pAll->byCode[code] += n;
}

std::string Shown(const Answers& a) {
  std::string text = "sent " + std::to_string(static_cast<long>(a.sent)) + ":";
  for (const auto& [code, n] : a.byCode)
    text += " " + std::to_string(code) + " x" + std::to_string(static_cast<long>(n));
  for (const auto& [name, n] : {std::pair<const char*, double>{"silent", a.silent},
                                {"dropped", a.dropped},
                                {"unpaired", a.unpaired},
                                {"connection lost", a.lost},
                                {"failed otherwise", a.otherwise}})
    if (n > 0) text += std::string(", ") + name + " " + std::to_string(static_cast<long>(n));
  return text;
}

void PrintAnswers(const std::vector<Stream>& streams) {
  std::printf("what each kind was answered on each road (rings counted beside the finals):\n");
  Answers all;
  for (const Stream& stream : streams) {
    const Answers a = AnswersOf(stream);
    Add(&all, a);
    std::printf("  %-20s %-14s %s\n", stream.pKind->name, stream.pRoute->name, Shown(a).c_str());
  }
  std::printf("  all: %s\n", Shown(all).c_str());
}

// ---- After the soak: what a user does next ------------------------------------------

size_t LineReports(App& app, std::int64_t state) {
  size_t count = 0;
  for (const Heard& heard : app.Of("line")) count += heard.a == state ? 1 : 0;
  return count;
}

bool SignOutAndIn(App& app) {
  const size_t offline = LineReports(app, e_Qor_LineState_Offline);
  const size_t online = LineReports(app, e_Qor_LineState_Online);
  const bool bOut = Ims_SwitchToOffline(App::OnDone, &app) == e_Qor_Status_Success &&
                    WaitUntil([&] { return LineReports(app, e_Qor_LineState_Offline) > offline; },
                              std::chrono::seconds(30));
  const bool bIn = bOut && Ims_SwitchToOnline(App::OnDone, &app) == e_Qor_Status_Success &&
                   WaitUntil([&] { return LineReports(app, e_Qor_LineState_Online) > online; },
                             std::chrono::seconds(30));
  std::printf("sign out through the service API: %s; sign in again: %s\n",
              bOut ? "worked" : "FAILED", bIn ? "worked" : "FAILED");
  return bIn;
}

// The packets of the busiest UDP flow of a capture and of the flow back.
std::pair<int, int> BusiestFlowAndBack(LoopbackCapture& capture) {
  std::map<std::string, int> flows;
  for (const std::string& line :
       capture.Fields("udp", {"ip.src", "udp.srcport", "ip.dst", "udp.dstport"}))
    ++flows[line];
  auto busiest = std::max_element(flows.begin(), flows.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
  if (busiest == flows.end()) return {0, 0};
  std::vector<std::string> ends;  // source, port, destination, port
  std::string field;
  for (std::istringstream in(busiest->first); std::getline(in, field, '\t');) ends.push_back(field);
  if (ends.size() != 4) return {busiest->second, 0};
  const auto back = flows.find(ends[2] + "\t" + ends[3] + "\t" + ends[0] + "\t" + ends[1]);
  return {busiest->second, back == flows.end() ? 0 : back->second};
}

// A call of three seconds to carol (baresip, registered at kamailio only
// now: it runs for a bounded time) through kamailio, its RTP read off the
// wire: voice both ways is tens of packets each way.
bool CallCarol(const TempDir& dir) {
  BaresipCarol carol;
  const std::string why = carol.Start();
  if (!why.empty()) {
    std::printf("a call to baresip through kamailio: baresip did not start (%s): FAILED\n",
                why.c_str());
    return false;
  }
  LoopbackCapture capture(dir.Path(), "udp and not port 5060 and not port 5070");
  CallUser user;
  T_Ims_VoIPCallParams params = user.Params();
  struct Created {
    std::atomic<T_Qor_UInt32> hService{0};
    std::atomic<T_Qor_Status> status{0};
  } created;
  const std::string to = std::string("sip:carol@") + kRegistrarAddress;
  const T_Qor_Status initiated = Ims_VoIPInitiateCall(
      nullptr, to.c_str(), 4, &params,
      [](void* u, T_Qor_UInt32 h, T_Qor_Status s) {
        static_cast<Created*>(u)->hService = h;
        static_cast<Created*>(u)->status = s;
      },
      &created);
  const T_Qor_UInt32 hService = created.hService;
  const bool bConnected = hService != 0 && user.WaitEvent(hService, e_Ims_ServiceEvent_Connected);
  if (bConnected) std::this_thread::sleep_for(std::chrono::seconds(3));
  Ims_VoIPEndCall(hService);
  const bool bEnded = bConnected && user.WaitEnd(hService);
  const auto [iOneWay, iBack] = capture.Capturing() ? BusiestFlowAndBack(capture) : std::pair{0, 0};
  const bool bVoice = iOneWay >= 50 && iBack >= 50;
  std::printf(
      "a call to baresip through kamailio: connected %s, ended %s, RTP %d and %d packets "
      "the two ways: %s\n",
      bConnected ? "yes" : "NO", bEnded ? "yes" : "NO", iOneWay, iBack,
      bConnected && bEnded && bVoice ? "worked" : "FAILED");
  if (!bConnected)
    std::printf("  placed: status %d, created: status %d, events heard: %s(reason %u)\n", initiated,
                created.status.load(), user.Names(hService).c_str(), user.Reason(hService));
  return bConnected && bEnded && bVoice;
}

// A page-mode message to bob, a sipp UAS behind kamailio that answers 200.
bool MessageBob(uint16_t usBob) {
  std::future<int> bob =
      std::async(std::launch::async, [usBob] { return RunSipp(SippAtProxy(UAS_SCENARIO, usBob)); });
  WaitUntilListening(usBob, false);
  const char* recipients[] = {kBobUri, nullptr};
  char id[64] = {};
  T_Qor_Status done = 0;
  const T_Qor_Status status = Ims_MessagingSendMessageWith(
      kAliceUri, recipients, "after the soak", 0, &done,
      [](void* u, T_Qor_Status s) { *static_cast<T_Qor_Status*>(u) = s; }, id, sizeof id);
  const int iBobExit = bob.get();
  WaitUntil([] { return g_heard.sentState >= 3 || g_heard.sendFailed > 0; });
  const bool bWorked = status == e_Qor_Status_Success && iBobExit == 0 && g_heard.sendFailed == 0 &&
                       (g_heard.sentState == 3 || g_heard.sentState == 4);
  std::printf("a page-mode message to bob through kamailio: bob answered %s, our state %d: %s\n",
              iBobExit == 0 ? "200" : "nothing (sipp failed)", g_heard.sentState.load(),
              bWorked ? "worked" : "FAILED");
  return bWorked;
}

struct Options {
  double scale = 1;
  int restSeconds = -1;  // -1: the full rest, scaled
  std::string kinds;     // the beginning of the names of the kinds sent
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--scale") == 0) options.scale = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--rest") == 0) options.restSeconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--kind") == 0) options.kinds = argv[i + 1];
  }
  if (options.restSeconds < 0)
    options.restSeconds = static_cast<int>(std::lround(kRestSeconds * options.scale));
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  PrivateNetwork().SetUp();  // before any thread
  const Options options = Parse(argc, argv);
  if (access(kSippPath, X_OK) != 0 || !BaresipRefusal().empty()) {
    std::printf("skipped: sipp or baresip cannot run here (%s)\n", BaresipRefusal().c_str());
    return 0;
  }
  const uint16_t usBob = FreeLoopbackPort();
  using controller_test::Entry;
  SignedInLine world(
      Entry("TimeoutScale", "100") + MessagingConfig(Entry("IETFModeEnabled", "YES")),
      BobAtSipp(usBob));
  const std::string why = world.Start();
  if (!why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  ListenAsTheDesktop();
  TempDir dir;
  const int perStream =
      std::max(1, static_cast<int>(std::lround(kRequests * options.scale /
                                               (std::size(kKinds) * std::size(kRoutes)))));
  std::printf(
      "%d requests of each of %zu kinds over each of %zu roads, %d a second each (INVITEs "
      "%d over half the time); rest %d s\n",
      perStream, std::size(kKinds), std::size(kRoutes), kPerSecond, 2 * kPerSecond,
      options.restSeconds);

  std::vector<Stream> warmUp = Streams(std::max(2, perStream / 100), options.kinds, true);
  Flood(warmUp, dir, "warm-up");
  if (!Settle())
    std::printf("  the warm-up's transactions were not all over after %ld s\n",
                static_cast<long>(kMostSettle.count()));
  const Holdings before = Measure(true);
  std::printf("at rest before the flood: %s\n  resident by kind: %s\n", Shown(before).c_str(),
              ResidentByKind().c_str());

  std::vector<Stream> streams = Streams(perStream, options.kinds, false);
  const auto floodStart = Clock::now();
  Flood(streams, dir, "flood");
  const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
  std::printf("right after the flood (%.0f s): %s\n", floodSeconds, Shown(Measure(true)).c_str());
  Rest(options.restSeconds, "rest");
  const Holdings after = Measure(true);
  std::printf("after a rest of %d s: %s\n  resident by kind: %s\n", options.restSeconds,
              Shown(after).c_str(), ResidentByKind().c_str());
  const double requests = Sum(streams, "OutgoingCall(C)");
  std::printf(
      "held at rest: before %.1f MiB, after %.1f MiB (heap in use before %.1f MiB, after "
      "%.1f MiB: %+.1f bytes a request of the %.0f)\n",
      MiB(before.rssKiB), MiB(after.rssKiB), MiB(before.heapKiB), MiB(after.heapKiB),
      requests > 0 ? (after.heapKiB - before.heapKiB) * 1024.0 / requests : 0.0, requests);
  PrintAnswers(streams);
  std::printf("the application heard %ld calls offered, %ld withdrawn, %ld messages\n",
              g_heard.offers.load(), g_heard.withdrawn.load(), g_heard.messages.load());

  const bool bSignIn = SignOutAndIn(world.app);
  const bool bCall = bSignIn && CallCarol(dir);
  const bool bMessage = bSignIn && MessageBob(usBob);
  Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr);
  return bSignIn && bCall && bMessage ? 0 : 1;
}
