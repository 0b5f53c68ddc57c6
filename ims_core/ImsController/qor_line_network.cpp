// Network set-up of a line: its outbound proxy (configured or from DHCP
// option 120), the NAT data it shares with a sibling
// line, its status with the listeners' slot 4, its bearer's release, and the
// helpers that the line procedures share.
#include <cstdio>
#include <cstring>
#include "qor_dhcp.h"
#include "qor_memory.h"

#include "qor_service_manager_private.h"
#include "qor_socket.h"

namespace {

// Room for 255 characters and the terminating zero.
constexpr T_Qor_UInt32 kNameBufferSize = 256;

// Built on the stack of Qor_ServiceManagerSetLineStatus, so its address is good only until that
// call returns.
struct LineStatusEvent {
  T_Qor_ServiceManager hManager;
  T_Qor_UInt8 line;
  T_Qor_Int32 status;
};

void DeliverLineStatus(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const auto* pEvent = static_cast<const LineStatusEvent*>(pArgument);
  const auto* pListener = static_cast<const T_Qor_ServiceManagerListener*>(pRecord);
  // The silent flag is read at each delivery. It holds back the callback only: the line's status
  // has already changed by then.
  if (pListener->pfnLineStatus == nullptr ||
      (pEvent->hManager->flags & e_Qor_ServiceManagerFlag_Silent) != 0)
    return;
  pListener->pfnLineStatus(user, pEvent->hManager, pEvent->line, pEvent->status);
}

// The proxy host of "MODE;host" (the provider's read answers the host part).
T_Qor_Status ConfiguredProxyHost(T_Qor_ServiceManager hThis, T_Qor_HString* phHost) {
  return Qor_ServiceManagerReadDefault(hThis, e_Qor_Configuration_OutboundProxyName, phHost);
}

// One DHCP request (option 120) decoded into the line's proxy.
void ProxyFromDhcp(T_Qor_Line hLine, bool ipv6) {
  T_Qor_UInt32 length = 0;
  T_Qor_UInt8* pAnswer = nullptr;
  T_Qor_Status status = ipv6 ? Qor_DhcpRequestPcscfIpv6(hLine->linkType, &length, &pAnswer)
                             : Qor_DhcpRequestPcscf(hLine->linkType, &length, &pAnswer);
  Qor_TraceMessageValue(e_Qor_Level_Info, e_Qor_Module_ServiceManager, __LINE__, e_Qor_SmFn_Network,
                        2, static_cast<T_Qor_Int32>(length));
  // The line's present proxy is given up only once a new one is decoded. A failed request, an
  // empty answer or a refused one leaves it as it was.
  if (Qor_IsSuccess(status) && length > 0 && pAnswer != nullptr) {
    T_Qor_HString hProxy = nullptr;
    if (Qor_IsSuccess(Qor_ServiceManagerDecodeDhcpSipServer(&hProxy, pAnswer, length))) {
      Qor_StringDestroy(&hLine->hProxyAddress);
      // The decoded string now belongs to the line, which destroys it when the proxy is next
      // replaced.
      hLine->hProxyAddress = hProxy;
    }
  }
  // Freed whatever the request's status, since the answer is not kept after decoding.
  if (pAnswer != nullptr) Qor_Free(&pAnswer);
}

// A null handle, a length that cannot be read and an empty string all count as no text.
bool HasText(T_Qor_HString h) {
  T_Qor_UInt32 length = 0;
  return h != nullptr && Qor_IsSuccess(Qor_StringGetLength(h, &length)) && length > 0;
}

// Dynamic discovery: DHCPv4 on an IPv4-only host; else DHCPv6 twice, then
// DHCPv4 when both families are there.
void DiscoverProxy(T_Qor_Line hLine) {
  T_Qor_UInt32 support = 0;
  Qor_SocketQueryIpSupport(&support);
  if (support == 0) {
    ProxyFromDhcp(hLine, false);
    return;
  }
  // The text is tested before each attempt, so a proxy the line already holds saves both requests,
  // and an answer to the first saves the second.
  for (int attempt = 0; attempt < 2 && !HasText(hLine->hProxyAddress); ++attempt)
    ProxyFromDhcp(hLine, true);
  // Support 2 means both families; an IPv6-only host ends here without a DHCPv4 request.
  if (!HasText(hLine->hProxyAddress) && support == 2) ProxyFromDhcp(hLine, false);
}

void SelectImsProxy(T_Qor_ServiceManager hThis, T_Qor_Line hLine) {
  T_Qor_HString hMode = nullptr;
  Qor_ServiceManagerReadDefault(hThis, e_Qor_Configuration_OutboundProxyMode, &hMode);
  // Zero means equal, so all three start as "different". A missing or unknown mode then matches
  // none of them, and the line's proxy is left alone.
  T_Qor_Int8 isStatic = 1, isDynamic = 1, isOrdered = 1;
  if (hMode != nullptr) {
    Qor_StringCompareAsciiNoCase(hMode, "STATIC", &isStatic);
    Qor_StringCompareAsciiNoCase(hMode, "DYNAMIC", &isDynamic);
    Qor_StringCompareAsciiNoCase(hMode, "ORDERED", &isOrdered);
  }
  Qor_StringDestroy(&hMode);
  T_Qor_HString hConfigured = nullptr;
  // ORDERED reads the configured host and also runs discovery; STATIC and DYNAMIC do one of the
  // two.
  if (isStatic == 0 || isOrdered == 0) ConfiguredProxyHost(hThis, &hConfigured);
  if (isDynamic == 0 || isOrdered == 0) DiscoverProxy(hLine);
  // STATIC puts the configured host over whatever the line holds. ORDERED uses it only as a
  // fallback: if the line has a proxy after discovery, that one stays and the configured host is
  // dropped.
  if (hConfigured != nullptr && (isStatic == 0 || !HasText(hLine->hProxyAddress))) {
    Qor_StringDestroy(&hLine->hProxyAddress);
    hLine->hProxyAddress = hConfigured;
    // The line owns the string now; without this reset the destroy below would take it away from
    // the line.
    hConfigured = nullptr;
  }
  Qor_StringDestroy(&hConfigured);
}

}  // namespace

// ---- Shared helpers ------------------------------------------------------------------

T_Qor_ServiceManager Qor_ServiceManagerFromUser(T_Qor_UserData user) {
  T_Qor_ServiceManager hThis = static_cast<T_Qor_ServiceManager>(user);
  // The pointer is only compared, not dereferenced, so a late callback may pass the address of a
  // manager that is gone and gets null back.
  return hThis != nullptr && hThis == Qor_ServiceManagerInstance() ? hThis : nullptr;
}

T_Qor_PuidEntry* Qor_ServiceManagerPuidAt(T_Qor_Line hLine, T_Qor_UInt32 index) {
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(hLine->hPuids, index, &item);
  return static_cast<T_Qor_PuidEntry*>(item);
}

void Qor_ServiceManagerTraceAbsent(const char* pWhat) {
  Qor_TraceMessageAscii(e_Qor_Level_Detail, e_Qor_Module_ServiceManager, __LINE__,
                        e_Qor_SmFn_Neighbours, 1, pWhat);
}

void Qor_ServiceManagerSetRequestStatus(T_Qor_ServiceManager hThis, T_Qor_Status status) {
  // Only stores the status in the request's slot; completing the request is left to
  // Qor_ServiceManagerFire.
  hThis->completions[e_Qor_CompletionSlot_Request].status = status;
}

void Qor_ServiceManagerFire(T_Qor_ServiceManager hThis, T_Qor_Bool force) {
  Qor_ServiceManagerCompleteRequest(hThis, force);
}

T_Qor_Status Qor_ServiceManagerLinkComponent(T_Qor_UInt32 linkType,
                                             T_Qor_LinkComponent* phComponent) {
  T_Qor_ComponentContainer hContainer = nullptr;
  Qor_ComponentContainerGetInstance(&hContainer);
  // The instance call's status is not looked at: a handle still null is what shows that there is
  // no container.
  if (hContainer == nullptr || hContainer->m_hLinkMonitor == nullptr)
    return e_Qor_Status_NotInitialized;
  return Qor_LinkMonitorGetComponent(hContainer->m_hLinkMonitor, phComponent, linkType);
}

T_Qor_Status Qor_ServiceManagerListenOn(T_Qor_ServiceManager hThis, T_Qor_UInt32 linkType) {
  T_Qor_LinkComponent hComponent = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLinkComponent(linkType, &hComponent);
  if (Qor_IsFailure(status)) return status;
  // There are two slots, 1 for WiFi and 0 for every other link type. The reference lets the lines
  // below read, clear and refill the slot in place.
  T_Qor_UInt16& id = hThis->linkListenerIds[linkType == e_Qor_LinkType_WiFi ? 1 : 0];
  if (id != 0) Qor_LinkComponentUnregisterListener(hComponent, id);
  // Cleared before registering, so that a failed registration does not leave the old id to be
  // unregistered a second time.
  id = 0;
  return Qor_LinkComponentRegisterListener(hComponent, &hThis->linkListener, hThis, &id);
}

T_Qor_Line Qor_ServiceManagerFirstLine(T_Qor_ServiceManager hThis,
                                      const std::function<bool(T_Qor_Line)>& match) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hThis->hLines, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_Line hLine = nullptr;
    // Removed lines are passed to the match too, so a match that must not accept them has to test
    // the status itself.
    if (Qor_IsSuccess(Qor_ServiceManagerLineAt(hThis, static_cast<T_Qor_UInt8>(i), &hLine, true)) &&
        match(hLine))
      return hLine;
  }
  return nullptr;
}

namespace {

// Whether a registered line (status 0) matches.
template <typename Match>
bool LineRegistered(T_Qor_ServiceManager hThis, Match match) {
  return Qor_ServiceManagerFirstLine(hThis, [&match](T_Qor_Line hLine) {
           // This status test also shuts out the removed lines that Qor_ServiceManagerFirstLine
           // visits.
           return hLine->status == e_Qor_LineStatus_Registered && match(hLine);
         }) != nullptr;
}

}  // namespace

bool Qor_ServiceManagerAnyLineRegistered(T_Qor_ServiceManager hThis) {
  return LineRegistered(hThis, [](T_Qor_Line) { return true; });
}

bool Qor_ServiceManagerIsLinkTypeRegistered(T_Qor_ServiceManager hThis, T_Qor_UInt32 linkType) {
  return LineRegistered(hThis, [linkType](T_Qor_Line hLine) {
    return static_cast<T_Qor_UInt32>(hLine->linkType) == linkType;
  });
}

bool Qor_ServiceManagerIsIetfLineRegistered(T_Qor_ServiceManager hThis) {
  return LineRegistered(hThis, [](T_Qor_Line hLine) { return hLine->ietf == 1; });
}

// ---- Proxy, local address, NAT ------------------------------------------------------

T_Qor_Status Qor_ServiceManagerDecodeDhcpSipServer(T_Qor_HString* phProxy, const T_Qor_UInt8* pData,
                                                   T_Qor_UInt32 length) {
  if (phProxy == nullptr || pData == nullptr) return e_Qor_Status_NullPointer;
  // Byte 0 is the option's length, counted from byte 1, which gives the encoding; the data starts
  // at byte 2.
  if (length < 2 || pData[0] == 0) return e_Qor_Status_UnknownFailure;
  // The option's own length may not claim more than the answer holds.
  const T_Qor_UInt32 end = pData[0] + 1u < length ? pData[0] + 1u : length;
  if (pData[1] != e_Qor_SipServerEncoding_Names) {
    if (pData[0] < 5 || end < 6) return e_Qor_Status_NotFound;
    char text[16] = {};
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", pData[2], pData[3], pData[4], pData[5]);
    return Qor_StringCreateFromAscii(text, phProxy);
  }
  char name[kNameBufferSize] = {};
  T_Qor_UInt32 used = 0;
  // Each label is a length byte followed by that many characters. From 3 "pcs" 3 "net" 0 the first
  // round leaves used at 3, the second adds a dot and "net" for 7, and the zero ends the name as
  // "pcs.net". Names after the first are not read.
  for (T_Qor_UInt32 at = 2; at < end;) {
    const T_Qor_UInt32 label = pData[at++];
    // The buffer starts out zeroed and used stays below its size, so the name is terminated at
    // this point.
    if (label == 0) return Qor_StringCreateFromAscii(name, phProxy);
    // A label past the data, or a name beyond 255 characters, is refused.
    if (at + label > end || used + (used > 0 ? 1 : 0) + label >= kNameBufferSize)
      return e_Qor_Status_NotFound;
    if (used > 0) name[used++] = '.';
    std::memcpy(name + used, pData + at, label);
    used += label;
    at += label;
  }
  // The data ended without the closing zero label, so the part collected so far is not taken for a
  // name.
  return e_Qor_Status_NotFound;
}

T_Qor_Status Qor_ServiceManagerSelectLineProxy(T_Qor_ServiceManager hThis) {
  T_Qor_Line hLine = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, hThis->currentLine, &hLine);
  if (Qor_IsFailure(status)) return status;
  if (hLine->ietf == 1) {
    // An IETF line asks over DHCPv4 only, and only when it has no proxy yet; the configured mode
    // plays no part.
    if (!HasText(hLine->hProxyAddress)) ProxyFromDhcp(hLine, false);
  } else {
    SelectImsProxy(hThis, hLine);
  }
  // A line without a proxy registers where its domain's records point (RFC 3263).
  if (HasText(hLine->hProxyAddress) || HasText(hLine->hDomain)) return e_Qor_Status_Success;
  return SM_FAIL(e_Qor_SmFn_Network, e_Qor_Status_UnknownFailure);
}

T_Qor_Status Qor_ServiceManagerCopyLineNat(T_Qor_ServiceManager hThis, T_Qor_UInt8 line,
                                           T_Qor_Bool* pbCopied) {
  *pbCopied = 0;
  T_Qor_Line hLine = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, line, &hLine);
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hThis->hLines, &count);
  // The loop does not stop at a match, so with several matching siblings the one with the highest
  // index provides the data.
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_Line hOther = nullptr;
    if (i == line ||
        Qor_IsFailure(Qor_ServiceManagerLineAt(hThis, static_cast<T_Qor_UInt8>(i), &hOther, true)))
      continue;
    // The NAT data is taken over only from a registered line on the same link type and the same
    // SIP port. This also drops the removed lines let through above.
    if (hOther->status != e_Qor_LineStatus_Registered || hOther->linkType != hLine->linkType ||
        hOther->sipPort != hLine->sipPort)
      continue;
    hLine->natType = hOther->natType;
    hLine->mappedPort = hOther->mappedPort;
    Qor_StringDestroy(&hLine->hMappedAddress);
    // The line gets a string of its own rather than the sibling's handle, as each line destroys
    // its mapped address by itself.
    if (hOther->hMappedAddress != nullptr)
      Qor_StringCreateCopy(hOther->hMappedAddress, &hLine->hMappedAddress);
    *pbCopied = 1;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerSetLineStatus(T_Qor_ServiceManager hThis, T_Qor_UInt8 line,
                                             T_Qor_Int32 lineStatus) {
  T_Qor_Line hLine = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, line, &hLine, true);
  // Setting the status a line already has is a success without a trace or a notification, so
  // listeners hear of changes only.
  if (Qor_IsFailure(status) || hLine->status == lineStatus) return status;
  // Stored before the notification, so that a listener which looks at the line finds the new
  // status.
  hLine->status = lineStatus;
  Qor_TraceMessage2Values(e_Qor_Level_Detail, e_Qor_Module_ServiceManager, __LINE__,
                          e_Qor_SmFn_Network, 3, line, lineStatus);
  LineStatusEvent event = {hThis, line, lineStatus};
  return Qor_EventContainerNotify(hThis->hListeners, DeliverLineStatus, &event);
}

// ---- Bearer --------------------------------------------------------------------------

namespace {

void OnBearerReleased(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16, T_Qor_UInt16,
                      uintptr_t) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  // Tested before the guard, which reads the mutex out of the manager.
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  // Tested again because the manager may have gone while this thread waited for the mutex.
  if (hThis != Qor_ServiceManagerInstance()) return;
  // A failed release is reported but does not stop the steps below; otherwise a take-down waiting
  // for this callback would not finish.
  if (Qor_IsFailure(status)) SM_FAIL(e_Qor_SmFn_Network, status);
  hThis->bearerIndex = -1;
  // A line registered on any link type, not just the one released, ends the handling here.
  if (Qor_ServiceManagerAnyLineRegistered(hThis)) return;
  Qor_ServiceManagerOnLineDown(hThis);
  // The take-down is completed with success whatever the release's status, and only after the
  // line-down handling.
  if (hThis->takeDownSeen == 1) Qor_ServiceManagerOnTakeDownDone(hThis, e_Qor_Status_Success);
}

}  // namespace

T_Qor_Status Qor_ServiceManagerReleaseLineBearer(T_Qor_ServiceManager hThis, T_Qor_UInt32 linkType,
                                                 T_Qor_UInt8 line) {
  T_Qor_Line hLine = nullptr;
  T_Qor_LinkComponent hComponent = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, line, &hLine, true);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerLinkComponent(linkType, &hComponent);
  if (Qor_IsFailure(status)) return status;
  // A registered line on the same access network keeps its bearer up.
  if (Qor_ServiceManagerIsLinkTypeRegistered(hThis, linkType)) return e_Qor_Status_Success;
  // A context of -1 means that the line holds no bearer. Here, as in the early returns above, no
  // release is requested, so OnBearerReleased does not follow.
  if (hLine->bearerContext == -1) return e_Qor_Status_NotFound;
  const T_Qor_UInt16 context = static_cast<T_Qor_UInt16>(hLine->bearerContext);
  // Cleared before the request, with the value kept in context, so that a second call answers
  // NotFound instead of releasing the same bearer twice. It stays -1 even if the request fails.
  hLine->bearerContext = -1;
  return Qor_LinkComponentReleaseContext(hComponent, OnBearerReleased, hThis, context);
}
