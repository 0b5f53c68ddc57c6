// The porting layer of the kit's RTP stack: UDP sockets and select, the
// loopback socket that wakes the RTP thread, mutexes, time, random numbers,
// the host name for RTCP, a timer table that grows with the sessions and the "Rtp" print
// component, all on the core runtime and the socket component. Functions
// answer in the kit's convention: 0 (or a count) for success, -1 for failure.
#ifndef IFX_RTP_PORT_H
#define IFX_RTP_PORT_H

#include "qor_mutex.h"
#include "qor_print.h"
#include "qor_socket.h"

// ---- Print component ---------------------------------------------------------
// First call registers "Rtp" (-1 when the component table is full); later
// calls change its switch and level.
int IFX_RTP_LogInit(T_Qor_UInt8 ucLogLevel, T_Qor_UInt8 ucLogSwitch);
T_Qor_UInt8 IFX_RTP_LogId();  // 0 before IFX_RTP_LogInit
#define IFX_RTP_LOG(level, ...) \
  Qor_LogPrintFunction(IFX_RTP_LogId(), (level), __func__, __VA_ARGS__)

// ---- Mutexes -------------------------------------------------------------------
int IFX_RTP_CreateMutex(T_Qor_Mutex* phMutex);
int IFX_RTP_LockMutex(T_Qor_Mutex hMutex);
int IFX_RTP_UnlockMutex(T_Qor_Mutex hMutex);
int IFX_RTP_DestroyMutex(T_Qor_Mutex* phMutex);

// ---- Sockets and select ----------------------------------------------------------
// The sender of a received datagram. Keep one record per socket: the socket
// component leaves the text as it is when the sender repeats.
struct IFX_RTP_Source {
  char acAddress[kQorSocketAddressTextSize];
  T_Qor_UInt16 usPort;
};
// A non-blocking UDP socket bound to the address and port; with keep-buffers
// 0 the receive buffer grows to 128 KiB and the send buffer to 32 KiB.
int IFX_RTP_OpenSocket(T_Qor_Socket* phSocket, const char* pLocalAddress, T_Qor_UInt16 usPort,
                       T_Qor_UInt8 ucKeepBuffers);
int IFX_RTP_CloseSocket(T_Qor_Socket hSocket);
int IFX_RTP_CloseSocketInSet(T_Qor_Socket hSocket, T_Qor_SocketSet* pSet);  // null socket: 0
void IFX_RTP_AddToSocketSet(T_Qor_Socket hSocket, T_Qor_SocketSet* pSet);
void IFX_RTP_RemoveFromSocketSet(T_Qor_Socket hSocket, T_Qor_SocketSet* pSet);
int IFX_RTP_IsInSocketSet(T_Qor_Socket hSocket, const T_Qor_SocketSet* pSet);  // 1 ready, else 0
// The ready count, or -1; a timeout of 0 waits without a limit (low 10 bits
// milliseconds, the bits above whole seconds).
int IFX_RTP_Select(T_Qor_UInt32 uiCount, T_Qor_SocketSet* pRead, T_Qor_SocketSet* pWrite,
                   T_Qor_SocketSet* pExcept, T_Qor_UInt32 uiTimeout);
// One datagram: its length, or -1. With the wait flag a would-block receive
// is tried again after pauses of 10, 20, 30, 40 and 50 ms.
int IFX_RTP_RecvFrom(T_Qor_Socket hSocket, void* pBuffer, T_Qor_UInt32 uiSize,
                     IFX_RTP_Source* pSource, T_Qor_UInt8 ucWait);
int IFX_RTP_RecvFromWait(T_Qor_Socket hSocket, void* pBuffer, T_Qor_UInt32 uiSize,
                         IFX_RTP_Source* pSource);
// Sends one whole datagram; a send that would block is tried a few times more
// and the datagram then dropped, as media must not wait. 0, or -1.
int IFX_RTP_SendTo(T_Qor_Socket hSocket, const void* pData, T_Qor_UInt32 uiLength,
                   const char* pRemoteAddress, T_Qor_UInt16 usRemotePort);
const char* IFX_RTP_GetLoopbackAddress();  // "::1" on an IPv6-only host, else "127.0.0.1"
int IFX_RTP_GetLocalHostName(char* pBuffer, T_Qor_UInt32 uiSize);  // the loopback address's name

// ---- Time and numbers -----------------------------------------------------------
int IFX_RTP_GetNtpTime(T_Qor_UInt32* puiSeconds, T_Qor_UInt32* puiFraction);  // UTC
int IFX_RTP_GetTimeOfDay(T_Qor_UInt32* puiSeconds, T_Qor_UInt32* puiMicroseconds);
float IFX_RTP_IntToFraction(T_Qor_Int32 iValue);  // 123 gives 0.123
// A fresh random 32-bit number from the kernel's random source, for SSRCs and
// initial sequence numbers and timestamps a third party must not guess.
int IFX_RTP_Random(T_Qor_UInt32* puiValue);

// ---- Loopback wake-up socket ------------------------------------------------------
// Twelve bytes in host order from the RTP thread's loopback socket to itself.
enum e_IFX_RTP_LoopType : T_Qor_UInt32 {
  e_IFX_RTP_LoopClose = 0,     // reference: a session to close
  e_IFX_RTP_LoopShutdown = 1,  // leave the loop
  e_IFX_RTP_LoopRtcp = 2,      // reference: a session whose sockets and RTCP timer start
  e_IFX_RTP_LoopTimer = 5,     // reference: an expired timer slot with its generation
};
struct IFX_RTP_LoopMessage {
  T_Qor_UInt32 uiType;
  T_Qor_UInt32 uiValue;
  T_Qor_UInt32 uiReference;
};
// Opens the loopback socket on the highest free port below 65535 and adds
// it to the read set; 0, or -1.
int IFX_RTP_LoopbackOpen(T_Qor_SocketSet* pReadSet);
void IFX_RTP_LoopbackClose(T_Qor_SocketSet* pReadSet);
T_Qor_Socket IFX_RTP_LoopbackSocket();  // null while closed
int IFX_RTP_LoopbackPost(T_Qor_UInt32 uiType, T_Qor_UInt32 uiValue, T_Qor_UInt32 uiReference);
// Takes one message; -1 for none, a short one, or one from any sender but
// the loopback socket itself.
int IFX_RTP_LoopbackReceive(IFX_RTP_LoopMessage* pMessage);

// ---- Timer table -----------------------------------------------------------------
// Process-wide slots on core timers: five made at the start, more as the
// timers running at once need them, up to the limit. An expiry is posted to
// the RTP thread, where IFX_RTP_ProcessTimerMsg runs the callback; a slot
// stopped or taken again after its expiry was posted never runs the old
// callback.
typedef void (*IFX_RTP_TimerCallback)(void* pParameter);
constexpr T_Qor_UInt32 kIfxRtpTimerSlots = 5;
constexpr T_Qor_UInt32 kIfxRtpTimerSlotLimit = 4096;
int IFX_RTP_InitTimers();
void IFX_RTP_DeInitTimers();
// The caller picks the id (non-zero, one per timer it keeps) in *pusId.
int IFX_RTP_StartTimer(T_Qor_UInt32 uiMs, IFX_RTP_TimerCallback fn, void* pParameter,
                       T_Qor_UInt16* pusId);
int IFX_RTP_StopTimer(T_Qor_UInt16 usId);
void IFX_RTP_ProcessTimerMsg(T_Qor_UInt32 uiSlotReference);  // on the RTP thread

#endif
