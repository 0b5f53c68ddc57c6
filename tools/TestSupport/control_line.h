// The second core's control channel carries one command or event per line,
// fields split at single spaces, the last field the rest of the line. A
// body keeps its bytes: backslash, CR and LF travel escaped.
#ifndef CONTROL_LINE_H
#define CONTROL_LINE_H

#include <string>
#include <vector>

namespace control_line {

inline std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

inline std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The first `count` fields, then the rest of the line as one more field
// (absent when the line has no more).
inline std::vector<std::string> Fields(const std::string& line, size_t count) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (fields.size() < count && at <= line.size()) {
    const size_t space = line.find(' ', at);
    if (space == std::string::npos) {
      fields.push_back(line.substr(at));
      return fields;
    }
    fields.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  if (at <= line.size()) fields.push_back(line.substr(at));
  return fields;
}

}  // namespace control_line

#endif
