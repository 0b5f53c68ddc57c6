// General porting functions of the RTP stack: the "Rtp" print component,
// mutexes, UDP sockets and select, time, random numbers and the host name
// that becomes the RTCP canonical name.
#include <string>

#include "ifx_rtp_port.h"
#include "ifx_sip_port.h"
#include "qor_datetime.h"
#include "qor_memory.h"
#include "qor_random.h"
#include "qor_thread.h"

namespace {

// Thin wrappers turn the core runtime's status codes into the 0, count or -1 that the RTP stack
// works with. Sockets come from the component that IFX_SIP_SocketComponent returns and are opened
// non-blocking, so receive and send ask WouldBlock after a failure and try again only when the
// socket was merely not ready. The only state kept here is the print component's id, set by the
// first successful IFX_RTP_LogInit and used by each IFX_RTP_LOG.
T_Qor_UInt8 g_ucLogId = 0;

constexpr T_Qor_Int32 kRtpReceiveBuffer = 131072;
constexpr T_Qor_Int32 kRtpSendBuffer = 32768;
// A send that would block is tried this often in all: media waits for nobody,
// and a packet that cannot leave now is stale by the next frame.
constexpr int kSendAttempts = 3;

// Reads the socket's last error, so it is meaningful only straight after a failed call on that
// socket. If the error itself cannot be read the answer is false, which ends the caller's retries.
bool WouldBlock(T_Qor_Socket hSocket) {
  T_Qor_UInt32 uiCode = 0;
  return Qor_IsSuccess(Qor_SocketGetLastError(hSocket, &uiCode)) &&
         uiCode == e_Qor_SocketError_WouldBlock;
}

// Raises one of the socket's buffers to at least the size.
void RaiseBuffer(T_Qor_Socket hSocket, T_Qor_UInt32 uiOption, T_Qor_Int32 iSize) {
  // The size is only ever raised: a receive buffer already at 262144 stays there, one at 65536 is
  // set to 131072. A failed query or set is ignored, as the socket still works with the buffer it
  // has.
  T_Qor_Int32 iNow = 0;
  T_Qor_UInt32 uiLength = sizeof iNow;
  if (Qor_IsSuccess(Qor_SocketGetOption(hSocket, 0, uiOption, &iNow, &uiLength)) && iNow < iSize)
    Qor_SocketSetOption(hSocket, 0, uiOption, &iSize, sizeof iSize);
}

bool Bind(T_Qor_Socket hSocket, const char* pAddress, T_Qor_UInt16 usPort) {
  T_Qor_HString hAddress = nullptr;
  bool bound = Qor_IsSuccess(Qor_StringCreateFromAscii(pAddress, &hAddress)) &&
               Qor_IsSuccess(Qor_SocketBind(hSocket, hAddress, usPort));
  // Reached on success and failure alike, so the address string is released whichever step stopped
  // the chain.
  Qor_StringDestroy(&hAddress);
  return bound;
}

}  // namespace

// ---- Print component -----------------------------------------------------------

int IFX_RTP_LogInit(T_Qor_UInt8 ucLogLevel, T_Qor_UInt8 ucLogSwitch) {
  static const char kName[] = "Rtp";
  // An id of 0 means not registered yet. A failed registration leaves it at 0, so the next call
  // tries to register again instead of updating.
  if (g_ucLogId != 0) {
    Qor_LogUpdateComponent(kName, g_ucLogId, ucLogSwitch, static_cast<T_Qor_Int8>(ucLogLevel));
    return 0;
  }
  // Preset to failure, so a registration that reports nothing is not taken for success.
  T_Qor_UInt8 ucResult = e_Qor_PrintFailed;
  T_Qor_UInt8 ucId = 0;
  Qor_LogRegisterComponent(kName, ucLogSwitch, static_cast<T_Qor_Int8>(ucLogLevel), &ucId,
                           &ucResult);
  if (ucResult != 0) return -1;
  g_ucLogId = ucId;
  return 0;
}

T_Qor_UInt8 IFX_RTP_LogId() { return g_ucLogId; }

// ---- Mutexes ----------------------------------------------------------------------

int IFX_RTP_CreateMutex(T_Qor_Mutex* phMutex) {
  if (phMutex != nullptr && Qor_IsSuccess(Qor_MutexCreate(phMutex))) return 0;
  IFX_RTP_LOG(1, "Creating Mutex Fail");
  return -1;
}

int IFX_RTP_LockMutex(T_Qor_Mutex hMutex) {
  if (hMutex != nullptr && Qor_IsSuccess(Qor_MutexLock(hMutex))) return 0;
  IFX_RTP_LOG(1, "acquiring Mutex Fail");
  return -1;
}

int IFX_RTP_UnlockMutex(T_Qor_Mutex hMutex) {
  if (hMutex != nullptr && Qor_IsSuccess(Qor_MutexUnlock(hMutex))) return 0;
  IFX_RTP_LOG(1, "Releasing Mutex Fail");
  return -1;
}

int IFX_RTP_DestroyMutex(T_Qor_Mutex* phMutex) {
  // The result of the destroy is not passed on; callers get 0 in every case, unlike
  // IFX_SIP_DestroyMutex.
  Qor_MutexDestroy(phMutex);
  return 0;
}

// ---- Sockets and select --------------------------------------------------------------

int IFX_RTP_OpenSocket(T_Qor_Socket* phSocket, const char* pLocalAddress, T_Qor_UInt16 usPort,
                       T_Qor_UInt8 ucKeepBuffers) {
  T_Qor_SocketComponent hSockets = IFX_SIP_SocketComponent();
  T_Qor_UInt32 uiFamily = 0;
  T_Qor_Socket hSocket = nullptr;
  if (phSocket == nullptr || pLocalAddress == nullptr || hSockets == nullptr ||
      Qor_IsFailure(Qor_SocketGetFamilyOfAscii(pLocalAddress, &uiFamily)) || uiFamily == 0 ||
      Qor_IsFailure(Qor_SocketCreate(hSockets, uiFamily, e_Qor_SocketType_Datagram, 0, &hSocket)))
    return -1;
  T_Qor_UInt32 uiNonBlocking = 1;
  // The retry logic of IFX_RTP_RecvFrom and IFX_RTP_SendTo rests on this mode: on a blocking
  // socket they would stall the calling thread instead of seeing a would-block.
  bool ok = Qor_IsSuccess(Qor_SocketIoctl(hSocket, e_Qor_SocketIoctl_NonBlocking, &uiNonBlocking));
  if (ok && ucKeepBuffers == 0) {
    RaiseBuffer(hSocket, e_Qor_SocketOption_RecvBuffer, kRtpReceiveBuffer);
    RaiseBuffer(hSocket, e_Qor_SocketOption_SendBuffer, kRtpSendBuffer);
  }
  // *phSocket is written only after the bind succeeds. IFX_RTP_LoopbackOpen counts on that: it
  // tries port after port with the same handle variable, which must stay null until one fits.
  if (!ok || !Bind(hSocket, pLocalAddress, usPort)) {
    Qor_SocketClose(hSockets, hSocket);
    return -1;
  }
  *phSocket = hSocket;
  return 0;
}

int IFX_RTP_CloseSocket(T_Qor_Socket hSocket) {
  T_Qor_SocketComponent hSockets = IFX_SIP_SocketComponent();
  return hSockets != nullptr && Qor_IsSuccess(Qor_SocketClose(hSockets, hSocket)) ? 0 : -1;
}

int IFX_RTP_CloseSocketInSet(T_Qor_Socket hSocket, T_Qor_SocketSet* pSet) {
  if (hSocket == nullptr) return 0;
  // Leaves the set before the close, so a later select is not handed a closed socket. A null set
  // is accepted and skips this step.
  IFX_RTP_RemoveFromSocketSet(hSocket, pSet);
  return IFX_RTP_CloseSocket(hSocket);
}

void IFX_RTP_AddToSocketSet(T_Qor_Socket hSocket, T_Qor_SocketSet* pSet) {
  if (hSocket != nullptr && pSet != nullptr) Qor_SocketSetAdd(hSocket, pSet);
}

void IFX_RTP_RemoveFromSocketSet(T_Qor_Socket hSocket, T_Qor_SocketSet* pSet) {
  if (hSocket != nullptr && pSet != nullptr) Qor_SocketSetRemove(hSocket, pSet);
}

int IFX_RTP_IsInSocketSet(T_Qor_Socket hSocket, const T_Qor_SocketSet* pSet) {
  return hSocket != nullptr && pSet != nullptr && Qor_SocketSetIsMember(hSocket, pSet) ? 1 : 0;
}

int IFX_RTP_Select(T_Qor_UInt32 uiCount, T_Qor_SocketSet* pRead, T_Qor_SocketSet* pWrite,
                   T_Qor_SocketSet* pExcept, T_Qor_UInt32 uiTimeout) {
  T_Qor_UInt32 uiReady = 0;
  if (Qor_IsFailure(Qor_SocketSelect(uiCount, uiTimeout, pRead, pWrite, pExcept, &uiReady)))
    return -1;
  return static_cast<int>(uiReady);
}

int IFX_RTP_RecvFrom(T_Qor_Socket hSocket, void* pBuffer, T_Qor_UInt32 uiSize,
                     IFX_RTP_Source* pSource, T_Qor_UInt8 ucWait) {
  if (hSocket == nullptr || pBuffer == nullptr || pSource == nullptr) return -1;
  // With the wait flag there are at most six receives: the pauses of 10 to 50 ms add up to 150 ms,
  // and the sixth failure finds uiPause at 60 and gives up. Without the flag the first failure
  // returns. An empty datagram returns 0, which is not an error.
  for (T_Qor_UInt32 uiPause = 10;; uiPause += 10) {
    T_Qor_UInt32 uiReceived = 0;
    if (Qor_IsSuccess(Qor_SocketReceiveFromAscii(hSocket, 0, uiSize, pBuffer, &uiReceived,
                                                 pSource->acAddress, &pSource->usPort)))
      return static_cast<int>(uiReceived);
    if (ucWait == 0 || uiPause > 50 || !WouldBlock(hSocket)) return -1;
    Qor_Sleep(uiPause);
  }
}

int IFX_RTP_RecvFromWait(T_Qor_Socket hSocket, void* pBuffer, T_Qor_UInt32 uiSize,
                         IFX_RTP_Source* pSource) {
  return IFX_RTP_RecvFrom(hSocket, pBuffer, uiSize, pSource, 1);
}

int IFX_RTP_SendTo(T_Qor_Socket hSocket, const void* pData, T_Qor_UInt32 uiLength,
                   const char* pRemoteAddress, T_Qor_UInt16 usRemotePort) {
  if (hSocket == nullptr || pData == nullptr || pRemoteAddress == nullptr) return -1;
  T_Qor_UInt32 uiSent = 0;
  // The attempts follow each other without a pause, so a full send buffer delays the caller hardly
  // at all.
  for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
    if (Qor_IsSuccess(Qor_SocketSendToAscii(hSocket, pRemoteAddress, usRemotePort, pData, uiLength,
                                            0, &uiSent)))
      break;
    // Clears any count the failed call left, so that the length check below does not mistake it
    // for a sent datagram.
    uiSent = 0;
    if (!WouldBlock(hSocket)) break;
  }
  if (uiSent == uiLength) return 0;
  IFX_RTP_LOG(2, "RTP size mismatch %u %u: ", uiSent, uiLength);
  return -1;
}

const char* IFX_RTP_GetLoopbackAddress() {
  T_Qor_UInt32 uiSupport = e_Qor_IpSupport_Ipv4Only;
  Qor_SocketQueryIpSupport(&uiSupport);
  return uiSupport == e_Qor_IpSupport_Ipv6Only ? "::1" : "127.0.0.1";
}

int IFX_RTP_GetLocalHostName(char* pBuffer, T_Qor_UInt32 uiSize) {
  T_Qor_HString hAddress = nullptr, hName = nullptr;
  std::string name;
  // Each step needs the one before it, and the first failure skips the rest. The size test is
  // strict to leave room for the terminator: "localhost" has 9 characters and needs a buffer of at
  // least 10. A name that does not fit is refused, not cut.
  bool ok = pBuffer != nullptr &&
            Qor_IsSuccess(Qor_StringCreateFromAscii(IFX_RTP_GetLoopbackAddress(), &hAddress)) &&
            Qor_IsSuccess(Qor_StringCreateNullString(&hName)) &&
            Qor_IsSuccess(Qor_SocketReverseLookup(hAddress, hName)) &&
            Qor_IsSuccess(Qor_StringConvertStringToUtf8Text(hName, &name)) && !name.empty() &&
            name.size() < uiSize;
  Qor_StringDestroy(&hAddress);
  Qor_StringDestroy(&hName);
  if (!ok) return -1;
  Qor_StrCpy(pBuffer, uiSize, name.c_str());
  return 0;
}

// ---- Time and numbers -------------------------------------------------------------------

int IFX_RTP_GetNtpTime(T_Qor_UInt32* puiSeconds, T_Qor_UInt32* puiFraction) {
  return Qor_IsSuccess(Qor_DatetimeGetNtpTime(puiSeconds, puiFraction)) ? 0 : -1;
}

int IFX_RTP_GetTimeOfDay(T_Qor_UInt32* puiSeconds, T_Qor_UInt32* puiMicroseconds) {
  // The clock arrives as two 32-bit halves of a millisecond count. A count of 1234567 gives 1234
  // seconds and 567000 microseconds, so the microseconds always are a multiple of 1000.
  T_Qor_UInt32 uiHigh = 0, uiLow = 0;
  if (puiSeconds == nullptr || puiMicroseconds == nullptr ||
      Qor_IsFailure(Qor_DatetimeGetCurrentMilliseconds(&uiHigh, &uiLow)))
    return -1;
  // Both parts from one 64-bit reading, so the microseconds never wrap
  // ahead of the seconds.
  T_Qor_UInt64 ms = (static_cast<T_Qor_UInt64>(uiHigh) << 32) | uiLow;
  *puiSeconds = static_cast<T_Qor_UInt32>(ms / 1000);
  *puiMicroseconds = static_cast<T_Qor_UInt32>(ms % 1000) * 1000;
  return 0;
}

float IFX_RTP_IntToFraction(T_Qor_Int32 iValue) {
  float divisor = 1.0f;
  // Multiplies the divisor by ten for each decimal digit: 1050 has four, so the result is 1050 /
  // 10000 = 0.105. Zero runs no round and gives 0 / 1 = 0; a negative value keeps its sign, -45
  // giving -0.45.
  for (T_Qor_Int64 rest = iValue; rest != 0; rest /= 10) divisor *= 10.0f;
  return static_cast<float>(iValue) / divisor;
}

int IFX_RTP_Random(T_Qor_UInt32* puiValue) {
  if (puiValue == nullptr || Qor_IsFailure(Qor_RandomFill(puiValue, sizeof *puiValue))) return -1;
  return 0;
}
