// Session timers of calls (RFC 4028): the Session-Expires and Min-SE a
// request or its 2xx carries, the checks of a received request, and the
// refresh and expiry timers a 2xx starts.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "ifx_sip_cc_private.h"

namespace {

// The smallest session interval RFC 4028 allows.
constexpr uint32_t kMinSessionInterval = 90;
// Longest wait the kit's timers take, in seconds (their milliseconds fit 32 bits).
constexpr uint32_t kLongestWaitSeconds = 0xFFFFFFFFu / 1000;

int AddHeader(x_IFX_SIP_Message* pMsg, int32_t iId, const std::string& sValue) {
  x_IFX_SIP_Header xHeader{};
  return IFX_SIP_AddHeader(pMsg, iId, sValue.c_str(), &xHeader);
}

void RemoveAll(x_IFX_SIP_Message* pMsg, int32_t iId) {
  x_IFX_SIP_Header xHeader{};
  while (IFX_SIP_GetHeader(pMsg, iId, 1, &xHeader) == 0) IFX_SIP_RemoveHeader(pMsg, &xHeader);
}

const char* RefresherText(uint8_t ucRefresher) {
  return ucRefresher == IFX_SIP_REFRESHER_UAC ? "uac" : "uas";
}

// Min-SE: -1 malformed, 0 absent (puiValue untouched), 1 read.
int ReadMinSE(const x_IFX_SIP_Message* pMsg, uint32_t* puiValue) {
  x_IFX_SIP_Header xHeader{};
  char acMain[32] = {};
  if (IFX_SIP_GetHeader(pMsg, IFX_SIP_HDR_MIN_SE, 1, &xHeader) != 0) return 0;
  if (IFX_SIP_HdrGetMain(&xHeader, acMain, sizeof acMain) != 0) return -1;
  char* pcEnd = nullptr;
  const unsigned long ulValue = std::strtoul(acMain, &pcEnd, 10);
  if (pcEnd == acMain || *pcEnd != '\0' || acMain[0] == '-' || ulValue > 0xFFFFFFFFul) return -1;
  *puiValue = static_cast<uint32_t>(ulValue);
  return 1;
}

uint32_t SessionMs(uint32_t uiSeconds) { return std::min(uiSeconds, kLongestWaitSeconds) * 1000; }

}  // namespace

int IfxSipCcAddSessionHeaders(IfxSipCcCall* pCall, x_IFX_SIP_Message* pMsg,
                              const x_IFX_SIP_Message* pRequest) {
  IfxSipCcSession& session = pCall->session;
  uint32_t uiInterval = session.uiInterval;
  uint8_t ucRefresher = session.ucRefresher;
  bool bRequire = false;
  if (pRequest != nullptr) {
    // The answer takes the interval the request asked for unless ours is
    // shorter, and names the refresher the request named.
    uint32_t uiAsked = 0;
    uint8_t ucAsked = IFX_SIP_REFRESHER_NONE;
    if (IFX_SIP_GetSessionExpires(pRequest, &uiAsked, &ucAsked) == 0) {
      uiInterval = uiInterval == 0 ? uiAsked : std::min(uiInterval, uiAsked);
      if (ucAsked != IFX_SIP_REFRESHER_NONE) ucRefresher = ucAsked;
    }
    bRequire = IfxSipCcHasOption(pRequest, IFX_SIP_HDR_SUPPORTED, "timer") ||
               IfxSipCcHasOption(pRequest, IFX_SIP_HDR_REQUIRE, "timer");
    // A peer without session timers cannot refresh: this side does.
    if (!bRequire) ucRefresher = IFX_SIP_REFRESHER_UAS;
    if (ucRefresher == IFX_SIP_REFRESHER_NONE) ucRefresher = IFX_SIP_REFRESHER_UAS;
  }
  if (uiInterval == 0) return 0;
  RemoveAll(pMsg, IFX_SIP_HDR_SESSION_EXPIRES);
  RemoveAll(pMsg, IFX_SIP_HDR_MIN_SE);
  std::string sValue = std::to_string(uiInterval);
  if (ucRefresher != IFX_SIP_REFRESHER_NONE)
    sValue += std::string(";refresher=") + RefresherText(ucRefresher);
  if (AddHeader(pMsg, IFX_SIP_HDR_SESSION_EXPIRES, sValue) != 0) return -1;
  if (pRequest == nullptr && session.uiMinSE != 0 &&
      AddHeader(pMsg, IFX_SIP_HDR_MIN_SE, std::to_string(session.uiMinSE)) != 0)
    return -1;
  if (bRequire && !IfxSipCcHasOption(pMsg, IFX_SIP_HDR_REQUIRE, "timer"))
    return AddHeader(pMsg, IFX_SIP_HDR_REQUIRE, "timer");
  return 0;
}

int IfxSipCcCheckSessionRequest(IfxSipCcCall*, const x_IFX_SIP_Message* pRequest,
                                uint32_t uiMinSE) {
  uint32_t uiInterval = 0;
  uint8_t ucRefresher = 0;
  uint32_t uiTheirMin = 0;
  const bool bHasExpires = IFX_SIP_HeaderCount(pRequest, IFX_SIP_HDR_SESSION_EXPIRES) > 0;
  if (ReadMinSE(pRequest, &uiTheirMin) < 0) return 400;
  if (!bHasExpires) return 0;
  if (IFX_SIP_GetSessionExpires(pRequest, &uiInterval, &ucRefresher) != 0) return 400;
  return uiInterval < uiMinSE ? 422 : 0;
}

uint32_t IfxSipCcLocalMinSE() {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
  const uint32_t uiConfigured = pInst != nullptr ? pInst->xConfig.uiMinSessionInterval : 0;
  return uiConfigured != 0 ? uiConfigured : kMinSessionInterval;
}

int IfxSipCcRaiseForMinSE(IfxSipCcCall* pCall, const x_IFX_SIP_Message* p422) {
  uint32_t uiMin = 0;
  if (ReadMinSE(p422, &uiMin) != 1 || uiMin <= pCall->session.uiInterval) return -1;
  pCall->session.uiInterval = uiMin;
  pCall->session.uiMinSE = uiMin;
  return 0;
}

void IfxSipCcStartSession(IfxSipCcCall* pCall, const x_IFX_SIP_Message* p2xx, bool bUac) {
  uint32_t uiInterval = 0;
  uint8_t ucRefresher = IFX_SIP_REFRESHER_NONE;
  if (IFX_SIP_GetSessionExpires(p2xx, &uiInterval, &ucRefresher) != 0 || uiInterval == 0) {
    IfxSipCcDisarm(pCall, CC_TIMER_SESSION);
    return;
  }
  if (ucRefresher == IFX_SIP_REFRESHER_NONE) ucRefresher = IFX_SIP_REFRESHER_UAS;
  pCall->uiSessionSeconds = uiInterval;
  pCall->bSessionLocalRefresh = (ucRefresher == IFX_SIP_REFRESHER_UAC) == bUac;
  pCall->bSessionRefreshDue = pCall->bSessionLocalRefresh;
  // The refresher refreshes at half the interval; the other side gives up
  // a little before the end (RFC 4028 section 10).
  const uint32_t uiWait = pCall->bSessionLocalRefresh
                              ? uiInterval / 2
                              : uiInterval - std::min<uint32_t>(32, uiInterval / 3);
  IfxSipCcArm(pCall, CC_TIMER_SESSION, SessionMs(uiWait));
}

void IfxSipCcOnSessionTimer(IfxSipCcCall* pCall) {
  const x_IFX_SIP_CallId uiCall = pCall->uiId;
  if (!pCall->bSessionRefreshDue) {
    IfxSipCcEvent(uiCall, IFX_SIP_CC_EV_SESSION_EXPIRED);
    return;
  }
  // Without a refresh by the end, the session expires all the same.
  pCall->bSessionRefreshDue = false;
  const uint32_t uiInterval = pCall->uiSessionSeconds;
  IfxSipCcArm(pCall, CC_TIMER_SESSION,
              SessionMs(uiInterval - uiInterval / 2 - std::min<uint32_t>(32, uiInterval / 3)));
  IfxSipCcEvent(uiCall, IFX_SIP_CC_EV_REFRESH_DUE);
}
