// The lists in kernel terms: each association becomes an ESP transport-mode
// state and each policy an "apply" policy in the association's direction,
// both marked with the policy number so that the next load (which, like
// the tool's, starts from nothing) deletes exactly ours and nobody else's.
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "env_process.h"
#include "qor_memory.h"
#include "qor_security_internal.h"

namespace {

// No cipher: the lists carry only the integrity algorithm and its key.
constexpr const char* kNullCipher = "ecb(cipher_null)";
constexpr const char* kIntegrityBits = "96";
// Far more than an `ip` call takes; a hung tool is killed after it.
constexpr T_Qor_UInt32 kToolTimeoutMs = 10000;

// Message numbers of the provider's traces.
enum : T_Qor_UInt16 { msgToolCall = 1 };

struct Selector {
  T_Qor_UInt8 ucProtocol;
  const char* ipv4;
  const char* ipv6;
  bool ports;  // ICMP selectors have types and codes, not ports
};
constexpr Selector kSelectors[] = {
    {0, "icmp", "ipv6-icmp", false},
    {1, "tcp", "tcp", true},
};
constexpr Selector kUdpSelector = {17, "udp", "udp", true};

const Selector& SelectorOf(T_Qor_UInt8 ucProtocol) {
  for (const Selector& selector : kSelectors)
    if (selector.ucProtocol == ucProtocol) return selector;
  return kUdpSelector;
}

std::string Number(T_Qor_UInt32 value) { return std::to_string(value); }

const std::string& PolicyMark() {
  static const std::string mark = Number(kQorSecurityPolicyNumber);
  return mark;
}

std::string KeyArgument(const SecurityRow& row) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 + 2 * row.keyLength);
  text += "0x";
  for (size_t i = 0; i < row.keyLength; ++i) {
    text += kDigits[row.key[i] >> 4];
    text += kDigits[row.key[i] & 0x0F];
  }
  return text;
}

XfrmCall MakeCall(const char* what, std::vector<std::string> args) {
  XfrmCall call;
  call.what = what;
  call.args = std::move(args);
  return call;
}

// The key text is moved into place, never copied: every copy of it would
// outlive the wipe of the call's arguments.
XfrmCall StateAdd(const SecurityRow& row) {
  std::vector<std::string> args = {"xfrm",
                                   "state",
                                   "add",
                                   "src",
                                   row.localAddress,
                                   "dst",
                                   row.destAddress,
                                   "proto",
                                   "esp",
                                   "spi",
                                   Number(row.uiSpi),
                                   "reqid",
                                   PolicyMark(),
                                   "mode",
                                   "transport",
                                   "auth-trunc",
                                   row.bSha1 ? "hmac(sha1)" : "hmac(md5)"};
  args.reserve(args.size() + 5);
  const size_t keyIndex = args.size();
  args.push_back(KeyArgument(row));
  args.insert(args.end(), {kIntegrityBits, "enc", kNullCipher, ""});
  XfrmCall call = MakeCall("xfrm state add", std::move(args));
  call.keyIndex = keyIndex;
  return call;
}

// The tool's policies apply to both directions; the kernel's apply to one,
// so each association carries the policy of its own direction and the
// association of the other direction brings the other.
XfrmCall PolicyAdd(const SecurityRow& row) {
  const Selector& selector = SelectorOf(row.ucProtocol);
  const bool ipv6 = row.localAddress.find(':') != std::string::npos;
  std::vector<std::string> args = {"xfrm",
                                   "policy",
                                   "add",
                                   "src",
                                   row.localAddress,
                                   "dst",
                                   row.remoteAddress,
                                   "proto",
                                   ipv6 ? selector.ipv6 : selector.ipv4};
  if (selector.ports)
    args.insert(args.end(), {"sport", Number(row.usLocalPort), "dport", Number(row.usRemotePort)});
  args.insert(args.end(), {"dir", row.bOutbound ? "out" : "in", "priority", PolicyMark(), "tmpl",
                           "src", row.localAddress, "dst", row.destAddress, "proto", "esp", "spi",
                           Number(row.uiSpi), "mode", "transport", "reqid", PolicyMark()});
  return MakeCall("xfrm policy add", std::move(args));
}

// Pairs that differ only where the kernel does not look (an association
// shared by two policies) would otherwise be refused as existing.
void AddOnce(XfrmCalls* pCalls, XfrmCall call) {
  const auto same = [&call](const XfrmCall& made) { return made.args == call.args; };
  if (std::none_of(pCalls->begin(), pCalls->end(), same)) pCalls->push_back(std::move(call));
}

const char* IpTool() {
  static const char* const tool = [] {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip"})
      if (access(path, X_OK) == 0) return path;
    return static_cast<const char*>(nullptr);
  }();
  return tool;
}

// Each kernel call is traced as it runs, its key as "***".
void TraceCall(const XfrmCall& call) {
  std::string text = "ip";
  for (size_t i = 0; i < call.args.size(); ++i) {
    text += ' ';
    text += i == call.keyIndex ? "***" : call.args[i];
  }
  Qor_TraceMessageAscii(e_Qor_Level_Detail, e_Qor_Module_Security, __LINE__,
                        e_Qor_SecurityFn_Install, msgToolCall, text.c_str());
}

// The call as one line of `ip -batch -` input: every word quoted, so an empty
// word stays a word. The key goes this way, never on a command line that
// every local user may read.
std::string BatchLine(const XfrmCall& call) {
  size_t size = 1;
  for (const std::string& arg : call.args) size += arg.size() + 3;
  std::string line;
  line.reserve(size);
  for (const std::string& arg : call.args) {
    if (!line.empty()) line += ' ';
    line += '"';
    line += arg;
    line += '"';
  }
  line += '\n';
  return line;
}

int RunBatch(const char* tool, const XfrmCall& call, int* pExitStatus) {
  static const std::vector<std::string> kBatchFromInput = {"-batch", "-"};
  std::string input = BatchLine(call);
  const int error = Env_ProcessRun(tool, kBatchFromInput, &input, kToolTimeoutMs, pExitStatus);
  explicit_bzero(input.data(), input.size());
  return error;
}

void WarnFailure(int line, const char* format, const char* what, int value) {
  char text[128];
  Qor_Sprintf(text, sizeof(text), format, what, value);
  Qor_SecurityWarn(line, kQorSecurityFailure, text);
}

}  // namespace

XfrmCall::~XfrmCall() {
  for (std::string& arg : args) explicit_bzero(arg.data(), arg.size());
}

XfrmCalls Qor_SecurityXfrmRemoveCalls() {
  XfrmCalls calls;
  calls.push_back(
      MakeCall("xfrm policy deleteall", {"xfrm", "policy", "deleteall", "priority", PolicyMark()}));
  calls.push_back(
      MakeCall("xfrm state deleteall", {"xfrm", "state", "deleteall", "reqid", PolicyMark()}));
  return calls;
}

XfrmCalls Qor_SecurityXfrmLoadCalls(const SecurityRows& rows) {
  XfrmCalls calls;
  for (const auto& row : rows) {
    AddOnce(&calls, StateAdd(*row));
    AddOnce(&calls, PolicyAdd(*row));
  }
  return calls;
}

T_Qor_Status Qor_SecurityXfrmRun(const XfrmCalls& calls) {
  const char* tool = IpTool();
  if (tool == nullptr) {
    WarnFailure(__LINE__, "No ip tool for %s in /usr/sbin or /sbin:[%d]", "xfrm", 0);
    return kQorSecurityFailure;
  }
  for (const XfrmCall& call : calls) {
    TraceCall(call);
    int exitStatus = 0;
    const int error = RunBatch(tool, call, &exitStatus);
    if (error != 0) {
      WarnFailure(__LINE__, "Running ip %s failed with error code:[%d]", call.what.c_str(), error);
      return kQorSecurityFailure;
    }
    if (exitStatus != 0) {
      WarnFailure(__LINE__, "ip %s failed with exit status:[%d]", call.what.c_str(), exitStatus);
      return kQorSecurityFailure;
    }
  }
  return e_Qor_Status_Success;
}
