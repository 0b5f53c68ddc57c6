// Lease data of the DHCP clients that Linux hosts run: dhclient's lease
// blocks, and the KEY=value files of systemd-networkd and of
// NetworkManager's internal client. Every reader is bounded by its text.
#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>

#include <algorithm>
#include <sstream>

#include "env_file.h"
#include "qor_dhcp_private.h"
#include "qor_mutex.h"

namespace {

constexpr size_t kLeaseFileLimit = 1024 * 1024;  // larger files are no lease files

// Guards g_leaseRoot, which Qor_DhcpSetLeaseRoot writes and LeaseRoot copies out, so a search
// keeps one root even if another thread changes it midway.
Qor_StaticMutex g_rootLock;
std::string g_leaseRoot;

// Any nonzero result counts as no file, so the callers treat an unreadable lease file like a
// missing one and go on looking.
bool ReadFile(const std::string& path, std::string& content) {
  return Env_FileReadAll(path.c_str(), kLeaseFileLimit, &content) == 0;
}

std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  // Blank text has to leave here: start is npos, and substr throws for a start beyond the end.
  if (start == std::string::npos) return std::string();
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// A colon also gives -1, which is how ParseHexBytes refuses the empty byte in "1::2".
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0:3:73:69:70": one or two hexadecimal digits per byte.
bool ParseHexBytes(const std::string& value, std::vector<T_Qor_UInt8>& bytes) {
  size_t i = 0;
  while (i < value.size()) {
    int high = HexDigit(value[i]);
    if (high < 0) return false;
    int byte = high;
    if (++i < value.size() && value[i] != ':') {
      int low = HexDigit(value[i]);
      if (low < 0) return false;
      byte = high * 16 + low;
      ++i;
    }
    bytes.push_back(static_cast<T_Qor_UInt8>(byte));
    // After a byte comes the end, or a colon with more behind it. "1ff" is refused because its
    // third digit stands where a colon must, "0:2:" because ++i reaches the end.
    if (i < value.size() && (value[i] != ':' || ++i == value.size())) return false;
  }
  return !bytes.empty();
}

// "\000\003sip": a quoted text with three-digit octal escapes and \" \\.
bool ParseQuotedBytes(const std::string& value, std::vector<T_Qor_UInt8>& bytes) {
  // The length test keeps a lone quote from passing as both the opening and the closing one.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    if (c != '\\') {
      bytes.push_back(static_cast<T_Qor_UInt8>(c));
      continue;
    }
    // Here value[i + 1] would be the closing quote, leaving the backslash nothing to escape.
    if (i + 2 >= value.size()) return false;
    if (value[i + 1] == '"' || value[i + 1] == '\\') {
      bytes.push_back(static_cast<T_Qor_UInt8>(value[++i]));
      continue;
    }
    // Three digits must fit before the closing quote: "\00" has five characters with its quotes,
    // so at i = 1 the test 5 >= 5 refuses it.
    if (i + 4 >= value.size()) return false;
    int octal = 0;
    for (int k = 1; k <= 3; ++k) {
      char d = value[i + k];
      if (d < '0' || d > '7') return false;
      octal = octal * 8 + (d - '0');
    }
    // \300 gives 192, but \400 gives 256, which no byte holds.
    if (octal > 0xFF) return false;
    bytes.push_back(static_cast<T_Qor_UInt8>(octal));
    // Together with the loop's own ++i this passes the whole four-character escape.
    i += 3;
  }
  return !bytes.empty();
}

// The statements of one block, split at ";" outside quotes.
std::vector<std::string> Statements(const std::string& block) {
  // Text after the last ";" is dropped, so a statement without its semicolon does not count.
  std::vector<std::string> statements;
  std::string current;
  bool quoted = false;
  for (size_t i = 0; i < block.size(); ++i) {
    char c = block[i];
    // An escaped quote must not toggle quoted. Both characters are kept as written because
    // ParseQuotedBytes resolves the escapes later.
    if (c == '\\' && quoted && i + 1 < block.size()) {
      current += c;
      current += block[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      statements.push_back(Trim(current));
      current.clear();
    } else {
      current += c;
    }
  }
  return statements;
}

// The end of the block opened at "{" (the position after it), or npos.
size_t BlockEnd(const std::string& content, size_t open) {
  bool quoted = false;
  for (size_t i = open; i < content.size(); ++i) {
    // The same quoting rule as in Statements, so a "}" inside a quoted value does not end the
    // block.
    if (content[i] == '\\' && quoted) {
      ++i;
    } else if (content[i] == '"') {
      quoted = !quoted;
    } else if (content[i] == '}' && !quoted) {
      return i;
    }
  }
  return std::string::npos;
}

// hasOption without optionValid means a malformed value; option may then hold the bytes parsed
// before the error, and the caller has to clear them.
struct LeaseBlock {
  std::string interfaceName;
  bool hasOption = false;
  bool optionValid = false;
  std::vector<T_Qor_UInt8> option;
};

LeaseBlock ReadBlock(const std::string& body) {
  LeaseBlock block;
  for (const std::string& statement : Statements(body)) {
    if (statement.compare(0, 10, "interface ") == 0) {
      std::string name = Trim(statement.substr(10));
      // A name without quotes leaves interfaceName empty, and the block is then judged as one that
      // names no interface.
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        block.interfaceName = name.substr(1, name.size() - 2);
      }
      continue;
    }
    // Trim has removed trailing blanks, so an option with no value lacks the space the prefix ends
    // in and counts as absent. If several statements match, the last one decides.
    for (const char* key : {"option unknown-120 ", "option sip-servers "}) {
      std::string prefix = key;
      if (statement.compare(0, prefix.size(), prefix) != 0) continue;
      std::string value = Trim(statement.substr(prefix.size()));
      block.hasOption = true;
      block.option.clear();
      block.optionValid = !value.empty() && value.front() == '"'
                              ? ParseQuotedBytes(value, block.option)
                              : ParseHexBytes(value, block.option);
    }
  }
  return block;
}

}  // namespace

LeaseAnswer Qor_DhcpReadDhclientLease(const std::string& content, const std::string& interfaceName,
                                      bool bAnyBlock, std::vector<T_Qor_UInt8>& option) {
  LeaseAnswer answer = LeaseAnswer::NoLease;
  size_t at = 0;
  while ((at = content.find("lease", at)) != std::string::npos) {
    size_t open = content.find_first_not_of(" \t\r\n", at + 5);
    at += 5;
    // The search also hits "lease" inside longer words; a block counts only when "{" follows, with
    // nothing but white space between.
    if (open == std::string::npos || content[open] != '{') continue;
    size_t close = BlockEnd(content, open + 1);
    if (close == std::string::npos) break;  // a block cut short is no lease
    LeaseBlock block = ReadBlock(content.substr(open + 1, close - open - 1));
    at = close + 1;
    // bAnyBlock lets in unnamed blocks only: a block naming another interface is skipped even in a
    // file kept for this one.
    bool mine = block.interfaceName.empty() ? bAnyBlock : block.interfaceName == interfaceName;
    if (!mine) continue;
    // dhclient appends each renewed lease: the last block is the one in force.
    answer = block.hasOption && block.optionValid ? LeaseAnswer::Option : LeaseAnswer::NoOption;
    option = block.option;
  }
  // A last block with a malformed option may have left partial bytes here.
  if (answer != LeaseAnswer::Option) option.clear();
  return answer;
}

LeaseAnswer Qor_DhcpReadKeyValueLease(const std::string& content,
                                      std::vector<T_Qor_UInt8>& option) {
  std::istringstream lines(content);
  std::string line;
  option.clear();
  while (std::getline(lines, line)) {
    if (line.compare(0, 4, "SIP=") != 0) continue;
    std::istringstream addresses(line.substr(4));
    std::string text;
    // Built apart from option, which stays empty if a later address is refused.
    std::vector<T_Qor_UInt8> data{e_Qor_SipServerEncoding_Addresses};
    while (addresses >> text) {
      in_addr address{};
      if (inet_pton(AF_INET, text.c_str(), &address) != 1) return LeaseAnswer::NoOption;
      const T_Qor_UInt8* pBytes = reinterpret_cast<const T_Qor_UInt8*>(&address.s_addr);
      data.insert(data.end(), pBytes, pBytes + 4);
    }
    // Just the encoding byte is present: SIP= named no address.
    if (data.size() == 1) return LeaseAnswer::NoOption;
    option = data;
    return LeaseAnswer::Option;
  }
  // The caller has already found a lease file, so a missing SIP= line means NoOption; this reader
  // never answers NoLease.
  return LeaseAnswer::NoOption;
}

namespace {

std::string LeaseRoot() {
  Qor_MutexGuard lock(g_rootLock.Get());
  return g_leaseRoot;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> names;
  DIR* pDirectory = opendir(directory.c_str());
  // A directory that cannot be opened gives an empty list, which sends the search on to the next
  // place.
  if (pDirectory == nullptr) return names;
  while (dirent* pEntry = readdir(pDirectory)) {
    if (pEntry->d_name[0] != '.') names.push_back(pEntry->d_name);
  }
  closedir(pDirectory);
  // readdir promises no order; sorting makes the choice among several matching files repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

LeaseAnswer FromNetworkd(const std::string& root, const std::string& interfaceName,
                         std::vector<T_Qor_UInt8>& option) {
  // The index comes from the running system even when a lease root is set; 0 means there is no
  // such interface.
  unsigned index = if_nametoindex(interfaceName.c_str());
  std::string content;
  if (index == 0 ||
      !ReadFile(root + "/run/systemd/netif/leases/" + std::to_string(index), content)) {
    return LeaseAnswer::NoLease;
  }
  return Qor_DhcpReadKeyValueLease(content, option);
}

LeaseAnswer FromNetworkManager(const std::string& root, const std::string& interfaceName,
                               std::vector<T_Qor_UInt8>& option) {
  const std::string directory = root + "/var/lib/NetworkManager/";
  for (const std::string& name : FilesIn(directory)) {
    std::string content;
    if (!EndsWith(name, "-" + interfaceName + ".lease") || !ReadFile(directory + name, content))
      continue;
    // The first readable match with a known prefix decides. In sorted order a "dhclient-" file
    // comes before an "internal-" one.
    if (name.compare(0, 9, "internal-") == 0) return Qor_DhcpReadKeyValueLease(content, option);
    if (name.compare(0, 9, "dhclient-") == 0) {
      return Qor_DhcpReadDhclientLease(content, interfaceName, true, option);
    }
  }
  return LeaseAnswer::NoLease;
}

LeaseAnswer FromDhclient(const std::string& root, const std::string& interfaceName,
                         std::vector<T_Qor_UInt8>& option) {
  for (const char* place : {"/var/lib/dhcp/", "/var/lib/dhclient/"}) {
    const std::string directory = root + place;
    for (const std::string& name : FilesIn(directory)) {
      std::string content;
      if (!(EndsWith(name, ".leases") || EndsWith(name, ".lease")) ||
          !ReadFile(directory + name, content)) {
        continue;
      }
      // "dhclient.eth0.leases", "dhclient-eth0.leases": a file kept for one interface.
      bool bForInterface = name.find("." + interfaceName + ".") != std::string::npos ||
                           name.find("-" + interfaceName + ".") != std::string::npos;
      // The marks around the name keep eth1 from claiming dhclient-eth10.leases. In a shared file
      // such as dhclient.leases unnamed blocks are passed over.
      LeaseAnswer answer = Qor_DhcpReadDhclientLease(content, interfaceName, bForInterface, option);
      if (answer != LeaseAnswer::NoLease) return answer;
    }
  }
  return LeaseAnswer::NoLease;
}

}  // namespace

LeaseAnswer Qor_DhcpFindLease(const std::string& interfaceName, std::vector<T_Qor_UInt8>& option) {
  const std::string root = LeaseRoot();
  // The first client with a lease decides, even when its answer is NoOption. The three readers
  // must share one signature for this list to compile.
  for (auto reader : {FromNetworkd, FromNetworkManager, FromDhclient}) {
    LeaseAnswer answer = reader(root, interfaceName, option);
    if (answer != LeaseAnswer::NoLease) return answer;
  }
  return LeaseAnswer::NoLease;
}

T_Qor_Status Qor_DhcpSetLeaseRoot(const char* pRoot) {
  Qor_MutexGuard lock(g_rootLock.Get());
  // The lease paths begin with a slash, so a root needs no closing one; null goes back to the live
  // system.
  g_leaseRoot = pRoot == nullptr ? std::string() : pRoot;
  return e_Qor_Status_Success;
}
