// SIP messages parsed per second by the kit, by libre's sip_msg_decode and
// by raw libosip2 on the same real messages (REGISTER, 401, INVITE and 200
// with SDP, NOTIFY with reginfo, a large INVITE, a 200 with many
// Record-Routes), every one of which all three must read. Five repetitions,
// the three interleaved in a rotating order within each, so that a loaded
// machine slows all alike; prints ours/libre and ours/osip in messages per
// second of processor time (above 1: ours is faster) with their median and
// spread. Raw osip runs in the kit's process and so on the kit's memory for
// osip's pieces: ours/osip is what the kit's own checks cost.
// "sip_message_bench <ours|libre|osip> <rounds>" runs one parser alone, for
// a profiler or callgrind to count its work per message.
#include <osipparser2/osip_parser.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <re.h>  // after <cstdint>: it needs the fixed-width types

#include "ifx_sip_message.h"

namespace {

constexpr int kRepetitions = 5;
constexpr double kSecondsPerRun = 0.4;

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

struct Parser {
  const char* pName;
  std::function<bool(const std::string&)> parse;
};

// The processor time this thread has used: on a machine loaded by others
// the wall clock counts their time too.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Messages per second of processor time over rounds of the whole set.
double Rate(const Parser& parser, const std::vector<std::string>& messages, int rounds) {
  const double start = ThreadSeconds();
  for (int r = 0; r < rounds; ++r)
    for (const std::string& wire : messages) parser.parse(wire);
  return rounds * static_cast<double>(messages.size()) / (ThreadSeconds() - start);
}

// Rounds that take about kSecondsPerRun for the kit.
int CalibratedRounds(const Parser& parser, const std::vector<std::string>& messages) {
  const double rate = Rate(parser, messages, 200);
  return std::max(1, static_cast<int>(rate * kSecondsPerRun / messages.size()));
}

void PrintRatio(const char* pName, std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  std::printf("ours/%-5s median %.2fx  spread %.2f-%.2fx  (", pName, ratios[ratios.size() / 2],
              ratios.front(), ratios.back());
  for (double r : ratios) std::printf(" %.2f", r);
  std::printf(" )\n");
}

}  // namespace

int main(int argc, char** argv) {
  parser_init();
  const std::vector<std::string> messages = LoadMessages();
  const std::vector<Parser> parsers = {
      {"ours", KitParse}, {"libre", LibreParse}, {"osip", OsipParse}};
  if (argc == 3) {
    for (const Parser& parser : parsers)
      if (std::strcmp(parser.pName, argv[1]) == 0)
        return Rate(parser, messages, std::atoi(argv[2])) > 0 ? 0 : 1;
    std::fprintf(stderr, "usage: %s [ours|libre|osip rounds]\n", argv[0]);
    return 2;
  }
  for (const Parser& parser : parsers)
    for (size_t i = 0; i < messages.size(); ++i)
      if (!parser.parse(messages[i])) {
        std::fprintf(stderr, "%s refuses message %zu: not like with like\n", parser.pName, i + 1);
        return 2;
      }
  const int rounds = CalibratedRounds(parsers[0], messages);
  std::vector<double> overLibre, overOsip;
  std::printf("%zu real messages, %d rounds a run\n", messages.size(), rounds);
  for (int rep = 0; rep < kRepetitions; ++rep) {
    double rate[3] = {};
    for (size_t k = 0; k < parsers.size(); ++k) {
      const size_t p = (rep + k) % parsers.size();
      rate[p] = Rate(parsers[p], messages, rounds);
    }
    std::printf("repetition %d: ours %.0f, libre %.0f, osip %.0f messages/s\n", rep + 1, rate[0],
                rate[1], rate[2]);
    overLibre.push_back(rate[0] / rate[1]);
    overOsip.push_back(rate[0] / rate[2]);
  }
  PrintRatio("libre", overLibre);
  PrintRatio("osip", overOsip);
  return 0;
}
