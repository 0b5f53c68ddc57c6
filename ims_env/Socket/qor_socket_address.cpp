// Address texts: numeric host texts and their families, conversions to and
// from address structures, IPv4 text parsing and the host's IP support.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qor_socket_private.h"

namespace {

// Converts numeric host texts to address structures and back, reads inet_aton texts, and asks the
// host which IP families and local addresses it has. Texts become addresses through FirstAddress,
// after Qor_SocketTextOf has copied a core string out where one is given; addresses become texts
// through Qor_SocketNumericHost, inet_ntop or getnameinfo. Null arguments are reported with
// QOR_CATCH, failed conversions and system calls with QOR_FAIL. No state is kept here between
// calls; errors that belong to no socket go to Qor_SocketSaveError with a null socket.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_Socket;

// The first address that getaddrinfo finds for the text (numeric only when asked).
bool FirstAddress(const char* pText, int family, bool bNumericOnly, sockaddr_storage* pAddress,
                  socklen_t* pLength) {
  addrinfo hints{};
  hints.ai_family = family;
  // AI_NUMERICHOST makes getaddrinfo refuse names, so a numeric-only call never waits on a name
  // server. With 0 a host name is looked up, which can block.
  hints.ai_flags = bNumericOnly ? AI_NUMERICHOST : 0;
  addrinfo* pResult = nullptr;
  if (getaddrinfo(pText, nullptr, &hints, &pResult) != 0 || pResult == nullptr) return false;
  // The address lies inside the result list, so it must be copied before freeaddrinfo. On a false
  // answer neither output is written.
  std::memcpy(pAddress, pResult->ai_addr, pResult->ai_addrlen);
  *pLength = pResult->ai_addrlen;
  freeaddrinfo(pResult);
  return true;
}

}  // namespace

bool Qor_SocketTextOf(T_Qor_HString hString, std::string& text) {
  T_Qor_UInt32 size = 0;
  if (hString == nullptr || Qor_IsFailure(Qor_StringGetAsciiSize(hString, &size))) return false;
  text.assign(size, '\0');
  Qor_StringConvertStringToAsciiQuiet(hString, &text[0]);
  text.resize(size - 1);
  return true;
}

// Reads the port back from its decimal text, which gives it in host order without a look at the
// family; 8 bytes hold "65535" and its terminator. On false *puiPort keeps its old value.
bool Qor_SocketNumericHost(const sockaddr* pAddress, socklen_t length, char* pText, size_t size,
                           T_Qor_UInt16* puiPort) {
  char port[8] = {};
  if (getnameinfo(pAddress, length, pText, size, port, sizeof(port),
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return false;
  }
  *puiPort = static_cast<T_Qor_UInt16>(std::atoi(port));
  return true;
}

T_Qor_Status Qor_SocketGetFamilyOfAscii(const char* pAddress, T_Qor_UInt32* puiFamily) {
  if (pAddress == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_ResolveNumericHost, e_Qor_Status_InvalidHandle);
  if (puiFamily == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_ResolveNumericHost, e_Qor_Status_NullPointer);
  sockaddr_storage address{};
  socklen_t length = 0;
  *puiFamily = e_Qor_SocketFamily_None;
  if (FirstAddress(pAddress, AF_UNSPEC, true, &address, &length)) {
    *puiFamily = address.ss_family == AF_INET ? e_Qor_SocketFamily_Ipv4 : e_Qor_SocketFamily_Ipv6;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SocketResolveNumericHost(T_Qor_HString hAddress, T_Qor_UInt32* puiFamily) {
  std::string text;
  if (!Qor_SocketTextOf(hAddress, text)) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_ResolveNumericHost, e_Qor_Status_InvalidHandle);
  }
  return Qor_SocketGetFamilyOfAscii(text.c_str(), puiFamily);
}

T_Qor_Status Qor_SocketTextToAddress(T_Qor_UInt32 family, const char* pAddress, void* pSockaddr,
                                     T_Qor_UInt32* puiLength) {
  if (pAddress == nullptr || pSockaddr == nullptr || puiLength == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_TextToAddress, e_Qor_Status_NullPointer);
  }
  // Each family code other than 1 is treated as IPv6 here, while Qor_SocketAddressToText treats
  // each code other than 2 as IPv4.
  bool bIpv4 = family == e_Qor_SocketFamily_Ipv4;
  T_Qor_UInt32 needed = bIpv4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // *puiLength goes in as the room at pSockaddr and comes out as the bytes written, so callers
  // must set it before each call.
  if (*puiLength < needed)
    return QOR_FAIL(kModule, e_Qor_SocketFn_TextToAddress, e_Qor_Status_InsufficientBuffer);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!FirstAddress(pAddress, bIpv4 ? AF_INET : AF_INET6, true, &address, &length)) {
    // getaddrinfo reports through its return value and not reliably through errno, so an error is
    // saved by hand for callers that ask with a null socket.
    Qor_SocketSaveError(nullptr, EINVAL);
    return QOR_FAIL(kModule, e_Qor_SocketFn_TextToAddress, e_Qor_Status_UnknownFailure);
  }
  // The lookup was limited to one family, so length is the size already checked against the
  // caller's room.
  std::memcpy(pSockaddr, &address, length);
  *puiLength = length;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SocketAddressToText(T_Qor_UInt32 family, const T_Qor_UInt8* pBytes,
                                     T_Qor_UInt32 /*unused*/, T_Qor_HString hText) {
  if (hText == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_AddressToText, e_Qor_Status_InvalidHandle);
  if (pBytes == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_AddressToText, e_Qor_Status_NullPointer);
  char text[INET6_ADDRSTRLEN] = {};
  // No length is checked: pBytes must point to 16 readable bytes for family 2 and to 4 for any
  // other code.
  if (inet_ntop(family == e_Qor_SocketFamily_Ipv6 ? AF_INET6 : AF_INET, pBytes, text,
                sizeof(text)) == nullptr) {
    return QOR_FAIL(kModule, e_Qor_SocketFn_AddressToText, e_Qor_Status_UnknownFailure);
  }
  return Qor_StringAssignAscii(hText, text);
}

T_Qor_Status Qor_SocketFormatAddress(T_Qor_HString hAddress, T_Qor_UInt32 family,
                                     T_Qor_HString hText) {
  std::string text;
  if (!Qor_SocketTextOf(hAddress, text) || hText == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_FormatAddress, e_Qor_Status_InvalidHandle);
  }
  sockaddr_storage address{};
  socklen_t length = 0;
  char canonical[kQorSocketAddressTextSize] = {};
  T_Qor_UInt16 port = 0;
  // Names are allowed here, unlike in the other lookups, so the call may wait on a name server.
  // Passing the result back through Qor_SocketNumericHost gives the short form: "0:0:0:0:0:0:0:1"
  // becomes "::1".
  if (!FirstAddress(text.c_str(), family == e_Qor_SocketFamily_Ipv6 ? AF_INET6 : AF_INET, false,
                    &address, &length) ||
      !Qor_SocketNumericHost(reinterpret_cast<sockaddr*>(&address), length, canonical,
                             sizeof(canonical), &port)) {
    return QOR_FAIL(kModule, e_Qor_SocketFn_FormatAddress, e_Qor_Status_UnknownFailure);
  }
  return Qor_StringAssignAscii(hText, canonical);
}

T_Qor_Status Qor_SocketReverseLookup(T_Qor_HString hAddress, T_Qor_HString hName) {
  std::string text;
  if (!Qor_SocketTextOf(hAddress, text) || hName == nullptr) {
    return QOR_CATCH(kModule, e_Qor_SocketFn_ReverseLookup, e_Qor_Status_InvalidHandle);
  }
  sockaddr_storage address{};
  socklen_t length = 0;
  char name[NI_MAXHOST] = {};
  // The input must be numeric. NI_NAMEREQD makes getnameinfo fail when the address has no name;
  // without it the numeric text would come back as if it were one.
  if (!FirstAddress(text.c_str(), AF_UNSPEC, true, &address, &length) ||
      getnameinfo(reinterpret_cast<sockaddr*>(&address), length, name, sizeof(name), nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return QOR_FAIL(kModule, e_Qor_SocketFn_ReverseLookup, e_Qor_Status_UnknownFailure);
  }
  return Qor_StringAssignAscii(hName, name);
}

T_Qor_Status Qor_SocketIpv4ToText(T_Qor_UInt32 address, char* pBuffer, T_Qor_UInt32 size) {
  if (pBuffer == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_Ipv4ToText, e_Qor_Status_NullPointer);
  if (size < kQorSocketIpv4TextSize) {
    return QOR_FAIL(kModule, e_Qor_SocketFn_Ipv4ToText, e_Qor_Status_InsufficientBuffer);
  }
  in_addr value{};
  value.s_addr = address;
  inet_ntop(AF_INET, &value, pBuffer, size);
  return e_Qor_Status_Success;
}

namespace {

// One number of an inet_aton text: decimal, octal after "0", hexadecimal
// after "0x"; false when no digit follows or the value passes 32 bits.
bool ParsePart(const char*& p, T_Qor_UInt64& value) {
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    // The "0" is not skipped, so the loop counts it as a digit and a plain "0" is a valid number.
    // After "0x" the prefix is skipped, so "0x" alone fails.
    base = 8;
  }
  const char* start = p;
  value = 0;
  for (;; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    unsigned digit = std::isdigit(c)    ? c - '0'
                     : std::isxdigit(c) ? (std::tolower(c) - 'a' + 10)
                                        : 99;
    // 99 is above every base and ends the number at any other character. p stays on that character
    // for the caller to judge: "08" stops at the 8, which the caller then refuses.
    if (digit >= base) break;
    value = value * base + digit;
    // Testing after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit product can't overflow however long the text is.
    if (value > 0xFFFFFFFFull) return false;
  }
  return p != start;
}

}  // namespace

// Accepts one to four parts. "10.1" gives parts 10 and 1; the first goes to the top byte and the
// last fills the other three, so the address is 10.0.0.1.
T_Qor_UInt32 Qor_SocketParseIpv4Address(const char* pText) {
  constexpr T_Qor_UInt32 kInvalid = 0xFFFFFFFFu;
  if (pText == nullptr) return kInvalid;
  T_Qor_UInt64 parts[4] = {};
  int count = 0;
  const char* p = pText;
  for (;;) {
    // The count is tested first, so a fifth part is refused before parts[4] could be written. A
    // trailing dot, as in "1.2.", fails because ParsePart finds no digit.
    if (count == 4 || !ParsePart(p, parts[count])) return kInvalid;
    ++count;
    if (*p != '.') break;
    ++p;
  }
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // Blanks after the number are accepted, any other remainder is not.
  if (*p != '\0') return kInvalid;
  T_Qor_UInt32 address = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return kInvalid;
    address |= static_cast<T_Qor_UInt32>(parts[i]) << (24 - 8 * i);
  }
  // The last part fills the bytes that the earlier parts left.
  T_Qor_UInt64 lastLimit = 0xFFFFFFFFull >> (8 * (count - 1));
  // With four parts the limit is 0xFF, with three 0xFFFF, with one the full 32 bits: "10.1.256" is
  // valid and means 10.1.1.0.
  if (parts[count - 1] > lastLimit) return kInvalid;
  address |= static_cast<T_Qor_UInt32>(parts[count - 1]);
  return htonl(address);
}

T_Qor_Status Qor_SocketQueryIpSupport(T_Qor_UInt32* puiSupport) {
  if (puiSupport == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_QueryIpSupport, e_Qor_Status_NullPointer);
  bool supported[2] = {};
  const int families[2] = {AF_INET, AF_INET6};
  for (int i = 0; i < 2; ++i) {
    // A family counts as supported when a socket of it can be opened. Only the two "not supported"
    // errors count as a no; any other, such as too many open files, ends the query so that a
    // passing shortage is not read as a missing family.
    int descriptor = socket(families[i], SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor >= 0) {
      close(descriptor);
      supported[i] = true;
    } else if (errno != EAFNOSUPPORT && errno != EPROTONOSUPPORT) {
      Qor_SocketSaveError(nullptr, errno);
      return QOR_FAIL(kModule, e_Qor_SocketFn_QueryIpSupport, e_Qor_Status_UnknownFailure);
    }
  }
  if (!supported[0] && !supported[1]) {
    return QOR_FAIL(kModule, e_Qor_SocketFn_QueryIpSupport, e_Qor_Status_UnknownFailure);
  }
  *puiSupport = supported[0] && supported[1] ? e_Qor_IpSupport_Both
                : supported[0]               ? e_Qor_IpSupport_Ipv4Only
                                             : e_Qor_IpSupport_Ipv6Only;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SocketLocalAddressToward(const char* pRemote, T_Qor_UInt16 port,
                                          T_Qor_HString hText) {
  sockaddr_storage remote{};
  socklen_t length = 0;
  if (pRemote == nullptr || hText == nullptr)
    return QOR_CATCH(kModule, e_Qor_SocketFn_LocalAddressToward, e_Qor_Status_NullPointer);
  // A text that is no numeric address answers invalid parameter, which keeps it apart from the
  // unknown failure given when no route is found.
  if (!FirstAddress(pRemote, AF_UNSPEC, true, &remote, &length))
    return QOR_FAIL(kModule, e_Qor_SocketFn_LocalAddressToward, e_Qor_Status_InvalidParameter);
  reinterpret_cast<sockaddr_in*>(&remote)->sin_port = htons(port);  // same place in both families
  const int fd = socket(remote.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_storage local{};
  socklen_t localLength = sizeof(local);
  char text[kQorSocketAddressTextSize] = {};
  T_Qor_UInt16 localPort = 0;
  // Connecting makes the system choose a route and a source address, which getsockname then reads.
  // The chain stops at the first failure, and the descriptor is closed below on both outcomes.
  const bool bFound =
      fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&remote), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
      Qor_SocketNumericHost(reinterpret_cast<sockaddr*>(&local), localLength, text, sizeof(text),
                            &localPort);
  if (fd >= 0) close(fd);
  if (!bFound) return QOR_FAIL(kModule, e_Qor_SocketFn_LocalAddressToward, e_Qor_Status_UnknownFailure);
  return Qor_StringAssignAscii(hText, text);
}
