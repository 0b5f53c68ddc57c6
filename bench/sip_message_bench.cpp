// SIP messages parsed per second by the kit, by libosip2 alone and by
// libre's sip_msg_decode on the same real messages (REGISTER, 401, INVITE
// and 200 with SDP, NOTIFY with reginfo, a large INVITE, a 200 with 26
// Record-Routes), every one of which all must read. The messages are timed
// in three sets: the five ordinary ones, the Record-Route-heavy 200 alone,
// and all seven. Each set runs 21 repetitions after one not counted; in
// each, every parser runs twice for about 25 ms of processor time, in the
// order ours, the others, the others backwards, ours again, so that a
// machine whose speed drifts during a repetition (another's load, the
// clock) slows every parser alike: both runs of each parser centre on the
// repetition's middle. The ratios are ours over each other parser in
// messages per second of processor time (above 1: ours is faster), one a
// repetition; their median, middle half and whole spread are printed.
// The ratios come in the order of how alike the work is. First libosip2 on
// the kit's allocator (the kit's process): the kit parses with libosip2,
// so this leaves only what the kit's own checks cost. Then stock libosip2
// on the C library's allocator, as a program of its own runs it: that ratio
// is mostly the two allocators'. Last libre, which does less per message:
// it decodes the request URI, the first Via, From, To, CSeq and
// Content-Type and keeps every other header as raw text, where libosip2
// and ours parse each Route, Record-Route and Contact into its URI and
// parameters.
// "sip_message_bench <ours|libre|osip|osip-kit> <rounds> [ordinary|routes]"
// runs one parser alone over all messages (or one set), for a profiler or
// callgrind to count its work.
#include <osipparser2/osip_parser.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <re.h>  // after <cstdint>: it needs the fixed-width types

#include "cpu_seconds.h"
#include "ifx_sip_message.h"
#include "quantiles.h"

namespace {

constexpr int kRepetitions = 21;
constexpr double kSecondsPerRun = 0.025;

// A message file: lines end in LF, and the loader writes the Content-Length.
std::string LoadMessage(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream raw;
  raw << file.rdbuf();
  std::string text;
  for (char c : raw.str()) {
    if (c == '\n') text += '\r';
    text += c;
  }
  const size_t blank = text.find("\r\n\r\n");
  const size_t body = text.size() - (blank + 4);
  return text.insert(blank + 2, "Content-Length: " + std::to_string(body) + "\r\n");
}

std::vector<std::string> LoadMessages() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(SIP_BENCH_MESSAGES))
    if (entry.path().extension() == ".sip") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> messages;
  for (const auto& path : paths) messages.push_back(LoadMessage(path));
  return messages;
}

bool KitParse(const std::string& wire) {
  x_IFX_SIP_Message* pMsg = nullptr;
  IFX_SIP_MsgAlloc(&pMsg);
  const bool ok = IFX_SIP_MsgDecode(pMsg, wire.data(), static_cast<uint32_t>(wire.size())) == 0;
  IFX_SIP_MsgRelease(&pMsg);
  return ok;
}

bool OsipParse(const std::string& wire) {
  osip_message_t* pMsg = nullptr;
  osip_message_init(&pMsg);
  const bool ok = osip_message_parse(pMsg, wire.data(), wire.size()) == 0;
  osip_message_free(pMsg);
  return ok;
}

// osip's allocators as the kit set them when it parsed first.
struct OsipAllocators {
  osip_malloc_func_t* fnMalloc;
  osip_realloc_func_t* fnRealloc;
  osip_free_func_t* fnFree;
};
OsipAllocators gKitAllocators{};

// Stock libosip2: osip on the C library's allocator, as in a program that
// does not replace it. Every piece of a parse is freed within it, so the
// allocators may change between parses.
bool StockOsipParse(const std::string& wire) {
  osip_set_allocators(nullptr, nullptr, nullptr);
  const bool ok = OsipParse(wire);
  osip_set_allocators(gKitAllocators.fnMalloc, gKitAllocators.fnRealloc, gKitAllocators.fnFree);
  return ok;
}

// libre decodes from a buffer it owns; the copy in is part of its work as
// the kit's copy of the text is part of the kit's.
bool LibreParse(const std::string& wire) {
  struct mbuf* pBuf = mbuf_alloc(wire.size());
  mbuf_write_mem(pBuf, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
  pBuf->pos = 0;
  struct sip_msg* pMsg = nullptr;
  const bool ok = sip_msg_decode(&pMsg, pBuf) == 0;
  mem_deref(pMsg);
  mem_deref(pBuf);
  return ok;
}

using ParseFn = bool (*)(const std::string&);
struct Parser {
  const char* pName;
  ParseFn parse;
  const char* pWork;  // what its ratio compares
};
// Ours first: the ratios are ours over each of the others, the most alike first.
const Parser kParsers[] = {
    {"ours", KitParse, ""},
    {"osip-kit", OsipParse, "libosip2 on the kit's allocator: like with like, the kit's checks alone"},
    {"osip", StockOsipParse, "stock libosip2 on the C library's allocator: mostly the allocators"},
    {"libre", LibreParse, "libre: less work, most headers kept as raw text"}};
constexpr size_t kParserCount = sizeof kParsers / sizeof kParsers[0];

// The processor time this thread has used: on a machine loaded by others
// the wall clock counts their time too.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Seconds of processor time for rounds of the whole set. A stock osip run
// sets the allocators once around the run, not per message.
double RunSeconds(const Parser& parser, const std::vector<std::string>& messages, int rounds) {
  const bool bStock = parser.parse == StockOsipParse;
  const ParseFn parse = bStock ? OsipParse : parser.parse;
  if (bStock) osip_set_allocators(nullptr, nullptr, nullptr);
  const double start = ThreadSeconds();
  for (int r = 0; r < rounds; ++r)
    for (const std::string& wire : messages) parse(wire);
  const double seconds = ThreadSeconds() - start;
  if (bStock)
    osip_set_allocators(gKitAllocators.fnMalloc, gKitAllocators.fnRealloc, gKitAllocators.fnFree);
  return seconds;
}

// Rounds that take about kSecondsPerRun for the kit.
int CalibratedRounds(const std::vector<std::string>& messages) {
  constexpr int kTrialRounds = 200;
  const double seconds = RunSeconds(kParsers[0], messages, kTrialRounds);
  return std::max(1, static_cast<int>(kTrialRounds * kSecondsPerRun / seconds));
}

// The median, the middle half and the whole spread of ours over one other.
void PrintRatio(const Parser& parser, const std::vector<double>& ratios) {
  std::printf("  ours/%-8s median %.2fx  middle half %.2f-%.2fx  all %.2f-%.2fx  %s\n",
              parser.pName, Median(ratios), Quantile(ratios, 0.25), Quantile(ratios, 0.75),
              Quantile(ratios, 0), Quantile(ratios, 1), parser.pWork);
}

// Times one set of messages: repetitions of every parser twice, ours first
// and last, the others in between forwards then backwards; a repetition
// gives each parser its rate over both runs, and ours over each other.
void TimeSet(const char* pTitle, const std::vector<std::string>& messages) {
  const int rounds = CalibratedRounds(messages);
  std::printf("%s: %zu message(s), %d rounds a run, %d repetitions\n", pTitle, messages.size(),
              rounds, kRepetitions);
  std::vector<double> rates[kParserCount];
  std::vector<double> ratios[kParserCount];
  for (int rep = -1; rep < kRepetitions; ++rep) {  // the first warms caches and lists
    double seconds[kParserCount] = {};
    for (size_t k = 0; k < 2 * kParserCount; ++k) {
      const size_t p = k < kParserCount ? k : 2 * kParserCount - 1 - k;
      seconds[p] += RunSeconds(kParsers[p], messages, rounds);
    }
    if (rep < 0) continue;
    for (size_t p = 0; p < kParserCount; ++p) {
      rates[p].push_back(2.0 * rounds * static_cast<double>(messages.size()) / seconds[p]);
      if (p > 0) ratios[p].push_back(seconds[p] / seconds[0]);
    }
  }
  std::printf("  messages/s, median:");
  for (size_t p = 0; p < kParserCount; ++p)
    std::printf(" %s %.0f", kParsers[p].pName, Median(rates[p]));
  std::printf("\n");
  for (size_t p = 1; p < kParserCount; ++p) PrintRatio(kParsers[p], ratios[p]);
}

}  // namespace

int main(int argc, char** argv) {
  parser_init();
  const std::vector<std::string> messages = LoadMessages();
  if (messages.size() != 7) {
    std::fprintf(stderr, "expected the seven messages of %s\n", SIP_BENCH_MESSAGES);
    return 2;
  }
  KitParse(messages[0]);  // the kit installs its allocators for osip at its first parse
  gKitAllocators = {osip_malloc_func, osip_realloc_func, osip_free_func};
  const std::vector<std::string> ordinary(messages.begin(), messages.begin() + 5);
  const std::vector<std::string> routes = {messages[6]};
  if (argc == 3 || argc == 4) {
    const std::string set = argc == 4 ? argv[3] : "all";
    const std::vector<std::string>& chosen =
        set == "ordinary" ? ordinary : (set == "routes" ? routes : messages);
    for (const Parser& parser : kParsers)
      if (std::strcmp(parser.pName, argv[1]) == 0)
        return RunSeconds(parser, chosen, std::atoi(argv[2])) > 0 ? 0 : 1;
    std::fprintf(stderr, "usage: %s [ours|libre|osip|osip-kit rounds [ordinary|routes]]\n",
                 argv[0]);
    return 2;
  }
  for (const Parser& parser : kParsers)
    for (size_t i = 0; i < messages.size(); ++i)
      if (!parser.parse(messages[i])) {
        std::fprintf(stderr, "%s refuses message %zu: not like with like\n", parser.pName, i + 1);
        return 2;
      }
  std::printf("load average %s\n", LoadAverage().c_str());
  TimeSet("five ordinary messages (1-5)", ordinary);
  TimeSet("200 with 26 Record-Routes (7)", routes);
  TimeSet("all seven", messages);
  std::printf("load average %s\n", LoadAverage().c_str());
  return 0;
}
