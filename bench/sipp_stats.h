// Readings of sipp's statistics file (-trace_stat -stf FILE): the column of
// its last line, a count as a number, a time ("hh:mm:ss:uuuuuu") in ms; and
// of its per-call response-time trace.
#ifndef OSTREL_BENCH_SIPP_STATS_H
#define OSTREL_BENCH_SIPP_STATS_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// sipp's arguments for a call load: `calls` calls at `rate` a second by the
// scenario, from address on `port` to the target over one UDP socket, its
// statistics written to statFile.
inline std::vector<std::string> SippCallLoadArgs(const std::string& target, const char* scenario,
                                                 int calls, int rate, const std::string& address,
                                                 int port, const std::string& statFile) {
  return {target, "-sf",     scenario, "-m",  std::to_string(calls), "-r",  std::to_string(rate),
          "-rp",  "1000",    "-i",     address, "-p", std::to_string(port), "-t", "u1",
          "-timeout", "30s", "-nostdin", "-trace_stat", "-stf", statFile, "-fd", "60"};
}

// One line of sipp's response-time trace: when the time was taken (ms)
// and the time itself (whole ms).
struct SippTracedCall {
  double dAtMs = 0;
  double dRttMs = 0;
};

// What sipp traced (-trace_rtt -rtt_freq 1: one line a call) into files
// named after the scenario in the working directory, in the order written;
// the files are removed.
inline std::vector<SippTracedCall> SippTracedCalls(const std::string& scenario) {
  const std::string stem = std::filesystem::path(scenario).stem().string() + "_";
  std::vector<SippTracedCall> calls;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(stem, 0) != 0 || name.find("_rtt.csv") == std::string::npos) continue;
    std::ifstream in(entry.path());
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      const size_t first = line.find(';');
      if (first != std::string::npos)
        calls.push_back({std::atof(line.c_str()), std::atof(line.c_str() + first + 1)});
    }
    std::filesystem::remove(entry.path());
  }
  return calls;
}

// The response times alone.
inline std::vector<double> SippTracedTimes(const std::string& scenario) {
  std::vector<double> times;
  for (const SippTracedCall& call : SippTracedCalls(scenario)) times.push_back(call.dRttMs);
  return times;
}

// The named column of the last line; -1 when absent. A moment
// ("date\ttime\tepoch", as StartTime and CurrentTime are) reads as its
// epoch seconds.
inline double SippStat(const std::string& statFile, const std::string& column) {
  std::ifstream in(statFile);
  std::string header, line, last;
  std::getline(in, header);
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  std::vector<std::string> names, values;
  for (std::stringstream h(header); std::getline(h, line, ';');) names.push_back(line);
  for (std::stringstream v(last); std::getline(v, line, ';');) values.push_back(line);
  for (size_t n = 0; n < names.size() && n < values.size(); ++n) {
    if (names[n] != column) continue;
    const size_t tab = values[n].rfind('\t');
    if (tab != std::string::npos) return std::atof(values[n].c_str() + tab + 1);
    int hh = 0, mm = 0, ss = 0, us = 0;
    if (std::sscanf(values[n].c_str(), "%d:%d:%d:%d", &hh, &mm, &ss, &us) == 4)
      return ((hh * 60.0 + mm) * 60.0 + ss) * 1000.0 + us / 1000.0;
    return std::atof(values[n].c_str());
  }
  return -1;
}

#endif
