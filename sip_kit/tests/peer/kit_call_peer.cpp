// A second kit instance for the kit's tests, in a process of its own (the
// kit runs one instance per process): it answers calls with 180 and 200,
// its Contact asking for signalling compression, and BYE with 200, and
// prints each request that reaches its call control, one line each.
//
//   kit_call_peer PORT udp|tcp
//
// It prints "ready" once its loop runs and serves until it is signalled.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ifx_sip_cc.h"
#include "kit_test_ua.h"

namespace {

std::string g_sContact;  // <sip:peer@127.0.0.1:PORT;...;comp=sigcomp>

x_IFX_SIP_CallId CallOf(void* pArg) {
  return static_cast<x_IFX_SIP_CallId>(reinterpret_cast<uintptr_t>(pArg));
}

int Accept(x_IFX_SIP_CallId uiCall) {
  x_IFX_SIP_Message* pMsg = nullptr;
  x_IFX_SIP_Header xHeader{};
  if (IFX_SIP_MsgAlloc(&pMsg) != 0) return -1;
  IFX_SIP_AddHeader(pMsg, IFX_SIP_HDR_CONTACT, g_sContact.c_str(), &xHeader);
  const int iResult = IFX_SIP_CC_SendProvisional(uiCall, pMsg, 180, 0) == 0 &&
                              IFX_SIP_CC_Accept(uiCall, pMsg) == 0
                          ? 0
                          : -1;
  IFX_SIP_MsgRelease(&pMsg);
  return iResult;
}

int OnRequest(void* pArg1, void* pArg2, void* pArg3) {
  const std::string sMethod = IFX_SIP_MsgGetMethod(static_cast<x_IFX_SIP_Message*>(pArg1));
  const x_IFX_SIP_CallId uiCall = CallOf(pArg2);
  std::printf("request %s\n", sMethod.c_str());
  std::fflush(stdout);
  void** ppAppData = static_cast<void**>(pArg3);
  if (sMethod == "INVITE" && *ppAppData == nullptr) {
    *ppAppData = pArg2;
    return Accept(uiCall);
  }
  if (sMethod == "BYE") return IFX_SIP_CC_RespondInCall(uiCall, nullptr, 200, nullptr, 0, "BYE");
  return 0;
}

int OnEvent(void* pArg1, void*, void*) {
  std::printf("event %d\n", static_cast<int>(reinterpret_cast<intptr_t>(pArg1)));
  std::fflush(stdout);
  return 0;
}

int Ignore(void*, void*, void*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kit_call_peer PORT udp|tcp\n");
    return 2;
  }
  const uint16_t usPort = static_cast<uint16_t>(std::atoi(argv[1]));
  const std::string sTransport = argv[2];
  g_sContact = "<sip:peer@127.0.0.1:" + std::to_string(usPort) +
               (sTransport == "tcp" ? ";transport=tcp" : "") + ";comp=sigcomp>";
  KitUa::EnsureSockets();
  KitUa ua;
  x_IFX_SIP_CallCallbacks xCalls{};
  xCalls.apfn[0] = OnRequest;
  xCalls.apfn[1] = OnEvent;
  xCalls.apfn[3] = Ignore;
  xCalls.apfn[5] = Ignore;
  ua.ServeCalls(xCalls, 0);
  ua.CompressSignalling();
  if (!ua.Start(usPort)) {
    std::printf("start failed\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
