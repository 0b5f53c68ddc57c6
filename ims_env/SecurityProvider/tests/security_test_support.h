// Helpers of the security provider tests: entries built from a table of
// pairs, and the `ip` tool run with its output captured.
#ifndef SECURITY_TEST_SUPPORT_H
#define SECURITY_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "env_process.h"
#include "qor_memory.h"
#include "qor_security_internal.h"

// One pair as a test writes it.
struct PairSpec {
  T_Qor_UInt32 spi;
  const char* dest;
  const char* local;
  const char* remote;
  T_Qor_UInt8 protocol;
  T_Qor_UInt16 localPort;
  T_Qor_UInt16 remotePort;
  T_Qor_UInt32 integrity;  // 0 MD5, else SHA-1
  T_Qor_Int32 keyFill;     // 0: 20-byte key file
  T_Qor_UInt32 direction;  // 0 inbound
  T_Qor_UInt8 keyByte;     // key bytes keyByte, keyByte+1, ...
};

inline T_Qor_HString Text(const char* text) {
  T_Qor_HString h = nullptr;
  Qor_StringCreateFromAscii(text, &h);
  return h;
}

// Records allocated the way the registration provider does, so that the
// entry's release is the one that frees them.
inline T_Qor_SecurityPair* MakePair(const PairSpec& pair) {
  T_Qor_SecurityPair* pPair = nullptr;
  Qor_AllocT(sizeof(T_Qor_SecurityPair), &pPair);
  Qor_AllocT(sizeof(T_Qor_SecurityAssociation), &pPair->pAssociation);
  Qor_AllocT(sizeof(T_Qor_SecurityPolicy), &pPair->pPolicy);
  T_Qor_SecurityAssociation& sa = *pPair->pAssociation;
  sa.uiSpi = pair.spi;
  sa.hDestAddress = Text(pair.dest);
  sa.iKeyFill = pair.keyFill;
  sa.uiLifetime = 100;
  sa.uiIntegrity = pair.integrity;
  Qor_AllocT(12, &sa.pIntegrityName);
  Qor_StrCpy(reinterpret_cast<char*>(sa.pIntegrityName), 12, "hmac-md5-96");
  for (int i = 0; i < QOR_SECURITY_KEY_SIZE; ++i)
    sa.aucKey[i] = static_cast<T_Qor_UInt8>(pair.keyByte + i);
  sa.uiDirection = pair.direction;
  T_Qor_SecurityPolicy& sp = *pPair->pPolicy;
  sp.hLocalAddress = Text(pair.local);
  sp.iLocalMask = -1;
  sp.hRemoteAddress = Text(pair.remote);
  sp.iRemoteMask = -1;
  sp.ucProtocol = pair.protocol;
  sp.usLocalPort = pair.localPort;
  sp.usRemotePort = pair.remotePort;
  return pPair;
}

// An entry holding the given pairs, destroyed with the object.
class Entry {
 public:
  explicit Entry(const std::vector<PairSpec>& pairs) {
    T_Qor_HString ik = Text("integrity-key"), ck = Text("cipher-key");
    m_createStatus = Qor_SecurityProviderCreateEntry(ik, ck, &m_p);
    Qor_StringDestroy(&ik);
    Qor_StringDestroy(&ck);
    for (const PairSpec& pair : pairs) Qor_VectorAddItem(m_p->hPairs, MakePair(pair));
  }
  ~Entry() { Qor_SecurityProviderDestroyEntry(&m_p); }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  T_Qor_SecurityEntry* Get() const { return m_p; }
  T_Qor_Status CreateStatus() const { return m_createStatus; }

 private:
  T_Qor_SecurityEntry* m_p = nullptr;
  T_Qor_Status m_createStatus = 0;
};

// The list order of the three-pair fixture; the files list them last first.
inline const std::vector<PairSpec>& ThreePairs() {
  static const std::vector<PairSpec> pairs = {
      {1000, "10.0.0.2", "10.0.0.1", "10.0.0.2", 17, 5060, 5062, 0, -1, 1, 0x10},
      {1001, "10.0.0.1", "10.0.0.2", "10.0.0.1", 1, 5064, 5066, 1, 0, 0, 0x20},
      {2000, "10.0.0.1", "10.0.0.2", "10.0.0.1", 0, 0, 0, 0, -1, 0, 0x30},
  };
  return pairs;
}

// Runs /usr/sbin/ip (or /sbin/ip) with args; answers its standard output
// (its complaints dropped), and its exit status through pExit.
inline std::string RunIp(const std::vector<std::string>& args, int* pExit = nullptr) {
  const char* tool = access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> argv{const_cast<char*>(tool)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(tool, argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (pExit != nullptr) *pExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

#endif
