// What sipp sent and received, read back from the message log it writes
// with "-trace_msg -message_file LOG" (written as it goes, so a test may
// also read it while sipp still runs): each message with its direction,
// the time sipp logged it, start line, headers and body.
#ifndef OSTREL_TEST_SIPP_MESSAGES_H
#define OSTREL_TEST_SIPP_MESSAGES_H

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct SippLoggedMessage {
  bool bReceived = false;
  double dSeconds = 0;  // when sipp logged it, on its clock (only differences mean anything)
  std::string startLine;
  std::vector<std::string> headers;  // "Name: value" as logged
  std::string body;

  // The value of the first header of that name (case ignored), trimmed; empty when absent.
  std::string Header(const std::string& name) const {
    for (const std::string& line : headers) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos || colon != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < colon && same; ++i)
        same = std::tolower(static_cast<unsigned char>(line[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      if (!same) continue;
      const size_t start = line.find_first_not_of(" \t", colon + 1);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
    return std::string();
  }
  bool IsRequest(const std::string& method) const {
    return startLine.compare(0, method.size() + 1, method + " ") == 0;
  }
};

// The sipp command-line arguments that make it log every message into path.
inline std::vector<std::string> SippMessageLogArgs(const std::string& path) {
  return {"-trace_msg", "-message_file", path};
}

namespace sipp_messages_detail {

inline bool IsSeparator(const std::string& line) {
  return line.compare(0, 20, std::string(20, '-')) == 0;
}

// The seconds of a separator's date and time ("----- 2026-12-15 09:33:27.993386");
// 0 when there is none.
inline double Seconds(const std::string& separator) {
  std::tm date{};
  double second = 0;
  const size_t at = separator.find_first_not_of("- ");
  if (at == std::string::npos ||
      std::sscanf(separator.c_str() + at, "%d-%d-%d %d:%d:%lf", &date.tm_year, &date.tm_mon,
                  &date.tm_mday, &date.tm_hour, &date.tm_min, &second) != 6)
    return 0;
  date.tm_year -= 1900;
  date.tm_mon -= 1;
  return static_cast<double>(timegm(&date)) + second;
}

inline SippLoggedMessage Parse(const std::vector<std::string>& lines) {
  SippLoggedMessage message;
  size_t i = 0;
  // The block opens with sipp's own line ("UDP message received [..] bytes :"
  // or "UDP message sent (.. bytes):") and a blank line.
  if (i < lines.size()) message.bReceived = lines[i++].find("received") != std::string::npos;
  while (i < lines.size() && lines[i].empty()) ++i;
  if (i < lines.size()) message.startLine = lines[i++];
  for (; i < lines.size() && !lines[i].empty(); ++i) message.headers.push_back(lines[i]);
  if (i < lines.size()) ++i;
  for (; i < lines.size(); ++i) message.body += lines[i] + "\n";
  // sipp ends each logged message with blank lines of its own.
  while (!message.body.empty() && message.body.back() == '\n') message.body.pop_back();
  return message;
}

}  // namespace sipp_messages_detail

// Every message in the log, in the order sipp logged them.
inline std::vector<SippLoggedMessage> ReadSippMessages(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<SippLoggedMessage> messages;
  std::vector<std::string> block;
  bool inBlock = false;
  double seconds = 0;
  std::string line;
  auto flush = [&] {
    if (inBlock && !block.empty()) {
      messages.push_back(sipp_messages_detail::Parse(block));
      messages.back().dSeconds = seconds;
    }
    block.clear();
  };
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (sipp_messages_detail::IsSeparator(line)) {
      flush();
      inBlock = true;
      seconds = sipp_messages_detail::Seconds(line);
      continue;
    }
    if (inBlock) block.push_back(line);
  }
  flush();
  return messages;
}

#endif
