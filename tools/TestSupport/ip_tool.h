// The ip tool for tests that make their own interfaces in a network
// namespace of their own.
#ifndef IP_TOOL_H
#define IP_TOOL_H

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "wait_until.h"

extern char** environ;

// Runs /bin/ip with the arguments (no shell); true when it exits with 0 within 10 s.
inline bool Ip(std::initializer_list<const char*> args) {
  std::vector<char*> argv = {const_cast<char*>("/bin/ip")};
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/ip", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  const bool bEnded = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!bEnded) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return bEnded && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Readies a link not yet up as a user's machine has it: the kernel gives
// it an fe80:: address of its own when it goes up, as it does every
// interface. Unless bDuplicateCheck, the kernel's duplicate check is
// skipped (the link is the test's own), so the address is usable at once
// and no test waits a second or two for it; with it, the address stays
// tentative for that while, as on a user's machine.
inline bool IpKernelLinkLocal(const char* pLink, bool bDuplicateCheck = false) {
  std::ofstream dad(std::string("/proc/sys/net/ipv6/conf/") + pLink + "/accept_dad");
  dad << (bDuplicateCheck ? "1" : "0");
  dad.close();
  return static_cast<bool>(dad) && Ip({"link", "set", pLink, "addrgenmode", "eui64"});
}

// Whether the link holds an fe80:: address no longer tentative (the
// kernel's table of IPv6 addresses: address, index, prefix, scope, flags, name).
inline bool IpLinkLocalReady(const char* pLink) {
  constexpr unsigned long kTentative = 0x40;
  std::ifstream table("/proc/net/if_inet6");
  std::string address, index, prefix, scope, flags, name;
  while (table >> address >> index >> prefix >> scope >> flags >> name)
    if (name == pLink && address.compare(0, 4, "fe80") == 0 &&
        (std::stoul(flags, nullptr, 16) & kTentative) == 0)
      return true;
  return false;
}

// Whether the kernel of this network namespace can hold an ESP association
// at all (kernels built without ESP cannot); leaves no association behind.
inline bool IpKernelHasEsp() {
  const bool bAdded = Ip({"xfrm",
                          "state",
                          "add",
                          "src",
                          "192.0.2.1",
                          "dst",
                          "192.0.2.2",
                          "proto",
                          "esp",
                          "spi",
                          "4096",
                          "mode",
                          "transport",
                          "auth-trunc",
                          "hmac(md5)",
                          "0x000102030405060708090a0b0c0d0e0f",
                          "96",
                          "enc",
                          "ecb(cipher_null)",
                          ""});
  Ip({"xfrm", "state", "flush"});
  return bAdded;
}

#endif
