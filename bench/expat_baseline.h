// The peer of the document benchmarks: a bare expat parse (namespaces on,
// no handlers) of the same documents in the same run, in seconds a round.
#ifndef EXPAT_BASELINE_H
#define EXPAT_BASELINE_H

#include <expat.h>

#include <chrono>
#include <string>
#include <vector>

namespace expat_baseline {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double ExpatSeconds(const std::vector<std::string>& docs, int rounds) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    for (const std::string& doc : docs) {
      XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
      XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1);
      XML_ParserFree(parser);
    }
  }
  return Since(start) / rounds;
}

}  // namespace expat_baseline

#endif
