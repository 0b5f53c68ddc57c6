// Names and places of received files: what the peer offers is cut down to
// a plain base name, so no offer reaches outside the store directory, hides
// a file, reads as an option or carries a control character.
#include <string>

#include "qor_file.h"
#include "qor_im_file.h"

namespace {

// The length of the valid UTF-8 sequence at text[at], 0 when invalid.
size_t SequenceLength(const std::string& text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  unsigned min = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  unsigned code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; i++) {
    const auto c = static_cast<unsigned char>(text[at + i]);
    if ((c & 0xC0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return code >= min && code <= 0x10FFFF && !surrogate ? length : 0;
}

// Control characters and invalid bytes go; a run of dots is one dot.
std::string Cleaned(const std::string& element) {
  std::string out;
  for (size_t at = 0; at < element.size();) {
    const size_t length = SequenceLength(element, at);
    const auto c = static_cast<unsigned char>(element[at]);
    if (length == 0 || c < 0x20 || c == 0x7F) {
      at += length == 0 ? 1 : length;
      continue;
    }
    if (!(c == '.' && !out.empty() && out.back() == '.')) out.append(element, at, length);
    at += length;
  }
  return out;
}

// Cut at a character boundary to at most max bytes.
std::string Capped(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
  return text.substr(0, end);
}

constexpr size_t kExtensionMax = 16;

}  // namespace

std::string Qor_ImFileSafeName(const std::string& offered, const std::string& fallback) {
  const size_t slash = offered.find_last_of("/\\");
  std::string name = Cleaned(slash == std::string::npos ? offered : offered.substr(slash + 1));
  name.erase(0, name.find_first_not_of(".- "));
  name.erase(name.find_last_not_of(' ') + 1);
  if (name.size() > kQorImFileNameMax) {
    const size_t dot = name.rfind('.');
    const bool keep = dot != std::string::npos && name.size() - dot <= kExtensionMax;
    const std::string extension = keep ? name.substr(dot) : "";
    // The cut may leave a blank at the end or meet the extension's dot.
    name = Cleaned(Capped(keep ? name.substr(0, dot) : name, kQorImFileNameMax - extension.size()) +
                   extension);
    name.erase(name.find_last_not_of(' ') + 1);
  }
  return name.empty() || name == "." ? fallback : name;
}

std::string Qor_ImFileNumberedName(const std::string& safeName, unsigned n) {
  const size_t dot = safeName.rfind('.');
  const std::string number = "(" + std::to_string(n) + ")";
  if (dot == std::string::npos || dot == 0) return safeName + number;
  return safeName.substr(0, dot) + number + safeName.substr(dot);
}

std::string Qor_ImFileStoreDirectory(const std::string& setting) {
  std::string path = setting;
  for (char& c : path)
    if (c == '\\') c = '/';
  path.erase(0, path.find_first_not_of(' '));
  path.erase(path.find_last_not_of(' ') + 1);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path == ".") {
    const std::string data = Qor_FileGetFolder(e_Qor_Folder_Data);
    return data.empty() ? "." : data;
  }
  return path;
}
