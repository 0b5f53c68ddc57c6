// Internals of the security provider: the rows from which the kernel calls
// are made and the `ip xfrm` translation.
#ifndef QOR_SECURITY_INTERNAL_H
#define QOR_SECURITY_INTERNAL_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor_security_provider.h"
#include "qor_status.h"

// Function numbers of the provider's error records (the operations in the
// order of the public header; the installs report failures by warning and
// trace each kernel call).
enum e_Qor_SecurityFn : T_Qor_UInt16 {
  e_Qor_SecurityFn_CreateEntry = 1,
  e_Qor_SecurityFn_Install = 3,
  e_Qor_SecurityFn_GetRandomSpan = 5,
};

// The provider's failures are warnings with the word "Failure", under the
// source name its reports have always carried.
inline void Qor_SecurityWarn(int line, T_Qor_Status status, const char* text) {
  Qor_ReportWarning("qor_sp_ipsec_xp", line, "Failure", status, text);
}
// The number of the provider's policies in the lists; in the kernel it marks
// the policies (priority) and associations (request id) that are ours.
constexpr T_Qor_UInt32 kQorSecurityPolicyNumber = 11111983;

constexpr size_t kQorSecurityKeyMaximum = QOR_SECURITY_KEY_SIZE + 4;

// One association with its policy, as the kernel sees it.
// The key bytes are wiped when the row goes.
struct SecurityRow {
  T_Qor_UInt32 uiNumber = 0;  // association number
  T_Qor_UInt32 uiSpi = 0;
  std::string destAddress;
  std::string localAddress;
  std::string remoteAddress;
  T_Qor_UInt8 ucProtocol = 0;
  T_Qor_UInt16 usLocalPort = 0;
  T_Qor_UInt16 usRemotePort = 0;
  bool bSha1 = false;
  bool bOutbound = false;
  std::array<T_Qor_UInt8, kQorSecurityKeyMaximum> key{};
  size_t keyLength = 0;

  SecurityRow() = default;
  SecurityRow(const SecurityRow&) = delete;
  SecurityRow& operator=(const SecurityRow&) = delete;
  ~SecurityRow();
};
typedef std::vector<std::unique_ptr<SecurityRow>> SecurityRows;

// The rows of an entry, last pair first, numbered N + 1 down to 2.
// 12 for a pair without its records, 29 for an unusable address.
T_Qor_Status Qor_SecurityRowsBuild(const T_Qor_SecurityEntry* pEntry, SecurityRows* pRows);

// One `ip` run: its arguments after the program. Wiped when it goes, since
// an association's arguments hold its key.
struct XfrmCall {
  std::vector<std::string> args;
  std::string what;            // "xfrm state add" etc., for warnings: never a value
  size_t keyIndex = SIZE_MAX;  // the argument traced as "***"
  XfrmCall() = default;
  XfrmCall(XfrmCall&&) = default;
  XfrmCall& operator=(XfrmCall&&) = default;
  ~XfrmCall();
};
typedef std::vector<XfrmCall> XfrmCalls;

// Deleting the provider's policies and associations (every earlier load).
XfrmCalls Qor_SecurityXfrmRemoveCalls();
// Adding the rows' associations and policies; identical calls made once.
XfrmCalls Qor_SecurityXfrmLoadCalls(const SecurityRows& rows);
// Runs the calls in order through the `ip` tool, each waited for with a
// bound; stops at the first failure with a warning: 88. 10 when all ran.
T_Qor_Status Qor_SecurityXfrmRun(const XfrmCalls& calls);

#endif
