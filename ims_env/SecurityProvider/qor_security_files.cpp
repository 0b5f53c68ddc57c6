// The association list, the policy list and the key files: the column
// layouts of the IPv6 IPsec tool's input, kept byte for byte so the lists
// stay readable by the tools that know them.
#include <string.h>
#include <unistd.h>

#include <cstdio>

#include "env_file.h"
#include "qor_security_internal.h"

namespace {

constexpr const char* kSadName = "QORIPSEC.sad";
constexpr const char* kSpdName = "QORIPSEC.spd";

// start is the zero-based character position of the word in the heading line.
struct Column {
  const char* word;
  size_t      start;
};

constexpr Column kSadColumns[] = {
  {"SAEntry", 0},     {"SPI", 10},       {"SADestIPAddr", 25}, {"DestIPAddr", 70},
  {"SrcIPAddr", 115}, {"Protocol", 160}, {"DestPort", 172},    {"SrcPort", 184},
  {"AuthAlg", 196},   {"KeyFile", 208},  {"Direction", 223},   {"SecPolicyIndex", 235},
};
constexpr size_t kSadRule = 251;

constexpr Column kSpdColumns[] = {
  {"Policy", 0},           {"RemoteIPAddr", 12},   {"LocalIPAddr", 59}, {"Protocol", 106},
  {"RemotePort", 120},     {"LocalPort", 134},     {"IPSecProtocol", 146},
  {"IPSecMode", 161},      {"RemoteGWIPAddr", 173}, {"SABundleIndex", 218},
  {"Direction", 233},      {"Action", 245},        {"InterfaceIndex", 257},
};
constexpr size_t kSpdRule = 273;

constexpr const char* kProtocolNames[] = {"ICMP", "TCP"};

// Each resize pads the line with spaces up to the column's start: SAEntry takes 7 characters, so 3
// spaces follow before SPI at 10. The starts must ascend and leave room for the previous word,
// since resize to a smaller length would cut that word off.
template <size_t N>
std::string ListHeader(const char* title, const Column (&columns)[N], size_t ruleLength) {
  std::string columnLine;
  for (const Column& column : columns) {
    columnLine.resize(column.start, ' ');
    columnLine += column.word;
  }
  return std::string("\n") + title + "\n\n" + columnLine + " \n" +
         std::string(ruleLength, '_') + "\n";
}

// The first snprintf only measures, the second writes. The size passed is one more than the
// text's, as snprintf ends with a zero byte, which lands on the string's own terminator. A
// negative length, meaning a format error, gives an empty text. Values travel as C variadic
// arguments, so strings must be passed with c_str().
template <typename... Values>
std::string Format(const char* format, Values... values) {
  const int length = std::snprintf(nullptr, 0, format, values...);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, values...);
  return text;
}

// The same name goes into the association's line and onto the disk, and removal rebuilds it from
// the row: association 2 has 2.key.
std::string KeyFileName(const SecurityRow& row) { return Format("%u.key", row.uiNumber); }

// The twelve values follow the order of kSadColumns, separated by single spaces and not aligned
// under the headings. A column added there needs its value here at the same place.
std::string SadLine(const SecurityRow& row) {
  return Format("%u %u %s %s %s %s %s %s %s %s %s %s ;\n", row.uiNumber, row.uiSpi,
                row.destAddress.c_str(), "POLICY", "POLICY", "POLICY", "POLICY", "POLICY",
                row.bSha1 ? "HMAC-SHA1" : "HMAC-MD5-96", KeyFileName(row).c_str(),
                row.bOutbound ? "OUTBOUND" : "INBOUND", "0");
}

// The thirteen values follow kSpdColumns, and each dash is the selector mark explained in the
// list's closing lines. Every row carries the same policy number. The ports are widened to
// unsigned because a 16-bit value would otherwise be promoted to int, which does not match %u.
std::string SpdLine(const SecurityRow& row) {
  return Format("%u - %s - %s - %s - %u - %u %s %s %s %s %s %s %s ;\n", kQorSecurityPolicyNumber,
                row.remoteAddress.c_str(), row.localAddress.c_str(),
                Qor_SecurityProtocolName(row.ucProtocol), unsigned{row.usRemotePort},
                unsigned{row.usLocalPort}, "ESP", "TRANSPORT", "*", "NONE", "BIDIRECT", "APPLY",
                "0");
}

std::string SadText(const SecurityRows& rows) {
  std::string text = ListHeader("Security Association List", kSadColumns, kSadRule);
  for (const auto& row : rows) text += SadLine(*row);
  return text + std::string(kSadRule, '_') + "\n";
}

std::string SpdText(const SecurityRows& rows) {
  std::string text = ListHeader("Security Policy List", kSpdColumns, kSpdRule);
  for (const auto& row : rows) text += SpdLine(*row);
  return text + std::string(kSpdRule, '_') +
         "\n\n- = Take selector from policy.\n+ = Take selector from packet.\n";
}

// A new file only the owner may read: key files hold secrets, and a file
// that already exists (a planted link) is refused rather than followed.
bool WriteNewFile(const std::string& path, const void* bytes, size_t length) {
  return Env_FileWriteNew(path.c_str(), bytes, length, false) == 0;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  return WriteNewFile(path, text.data(), text.size());
}

}  // namespace

// The bound check keeps the index inside the two-name table; code 1 gives TCP, while 2 or 17 both
// give UDP.
const char* Qor_SecurityProtocolName(T_Qor_UInt8 ucProtocol) {
  return ucProtocol < 2 ? kProtocolNames[ucProtocol] : "UDP";
}

// The files must not exist yet, so the directory has to be free of an earlier run's lists. A
// failed policy list leaves the association list behind for Qor_SecurityFilesRemove.
T_Qor_Status Qor_SecurityFilesWrite(const SecurityRows& rows, const std::string& directory) {
  if (!WriteTextFile(directory + "/" + kSadName, SadText(rows))) {
    Qor_SecurityWarn(__LINE__, kQorSecurityFailure, "Failed to open IPSEC SAD file.");
    return kQorSecurityFailure;
  }
  if (!WriteTextFile(directory + "/" + kSpdName, SpdText(rows))) {
    Qor_SecurityWarn(__LINE__, kQorSecurityFailure, "Failed to open IPSEC SPD file.");
    return kQorSecurityFailure;
  }
  for (const auto& row : rows)
    if (!WriteNewFile(directory + "/" + KeyFileName(*row), row->key.data(), row->keyLength))
      Qor_SecurityWarn(__LINE__, kQorSecurityFailure, "Failed to open IPSEC Key file.");
  return e_Qor_Status_Success;
}

// Needs the rows that were written, as their numbers give the key file names. Results of unlink
// are ignored, so it also works after a partial write. rmdir comes last because it removes only an
// empty directory.
void Qor_SecurityFilesRemove(const SecurityRows& rows, const std::string& directory) {
  unlink((directory + "/" + kSadName).c_str());
  unlink((directory + "/" + kSpdName).c_str());
  for (const auto& row : rows) unlink((directory + "/" + KeyFileName(*row)).c_str());
  rmdir(directory.c_str());
}
