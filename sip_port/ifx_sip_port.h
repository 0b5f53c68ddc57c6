// The porting layer of the SIP stack kit: the operating-system services the
// kit runs on, mapped onto the core runtime and the socket component. Every
// function answers in the kit's convention: 0 (or a count, a descriptor, a
// pointer) for success, -1 (or null) for failure. Log lines go to the core
// print component "SipUA".
#ifndef IFX_SIP_PORT_H
#define IFX_SIP_PORT_H

#include "qor_mutex.h"
#include "qor_print.h"
#include "qor_socket.h"

// ---- Locks, memory, threads, time, random texts ----------------------------
int IFX_SIP_CreateMutex(T_Qor_Mutex* phMutex);
int IFX_SIP_DestroyMutex(T_Qor_Mutex* phMutex);
int IFX_SIP_LockMutex(T_Qor_Mutex hMutex);
int IFX_SIP_UnlockMutex(T_Qor_Mutex hMutex);
void* IFX_SIP_Malloc(T_Qor_UInt32 size);  // zero-filled
void* IFX_SIP_Calloc(T_Qor_UInt32 count,
                     T_Qor_UInt32 size);  // null when count x size overflows 32 bits
void IFX_SIP_Free(void* pBlock);
int IFX_SIP_MemCmp(const void* pFirst, const void* pSecond, T_Qor_UInt32 length);  // 0, 1 or -1
typedef void (*IFX_SIP_ThreadRoutine)(void* pParameter);
int IFX_SIP_CreateThread(IFX_SIP_ThreadRoutine routine, void* pParameter);  // the OS thread id
int IFX_SIP_GetThreadId();
int IFX_SIP_GetTimeInSeconds(T_Qor_UInt32* puiSeconds);  // null: the value is the answer
// Random lower-case hex text for tags, branches and Call-IDs (from the
// system's random source); the buffer holds at least kIfxSipRandomTextSize bytes.
constexpr T_Qor_UInt32 kIfxSipRandomTextSize = 17;
int IFX_SIP_GetRandomText(char* pBuffer);
int IFX_SIP_GenerateUniqueId(T_Qor_UInt8 id[16]);  // RFC 4122 version-1 layout
// Registers (first call) or updates the "SipUA" print component.
void IFX_SIP_LogInit(T_Qor_UInt8 ucLogSwitch, T_Qor_UInt8 ucLogLevel);
T_Qor_UInt8 IFX_SIP_LogId();  // 0 before IFX_SIP_LogInit
// One log line of the kit or the porting layer under the calling function's name.
#define IFX_SIP_LOG(level, ...) \
  Qor_LogPrintFunction(IFX_SIP_LogId(), (level), __func__, __VA_ARGS__)

// ---- Socket sets and select ------------------------------------------------
// The three sets the stack's select loop waits on, guarded by one lock
// because connections are opened and closed on other threads.
struct IFX_SIP_SocketSets {
  T_Qor_Mutex hLock;
  T_Qor_SocketSet read;
  T_Qor_SocketSet write;
  T_Qor_SocketSet except;
};
enum e_IFX_SIP_SetKind { e_IFX_SIP_SetRead, e_IFX_SIP_SetWrite, e_IFX_SIP_SetExcept };
T_Qor_SocketComponent IFX_SIP_SocketComponent();         // the container's, or null
T_Qor_Socket IFX_SIP_FindSocket(T_Qor_Int32 iSocketId);  // null when no socket has the id
int IFX_SIP_Select(T_Qor_SocketSet* pRead, T_Qor_SocketSet* pWrite, T_Qor_SocketSet* pExcept,
                   T_Qor_UInt32 uiTimeout);  // ready count; timeout as the core's
int IFX_SIP_IsSocketInSet(T_Qor_Int32 iSocketId,
                          const T_Qor_SocketSet* pSet);  // 1, 0, -1 unknown id
int IFX_SIP_IsSocketInSetLocked(IFX_SIP_SocketSets* pSets, T_Qor_Int32 iSocketId,
                                e_IFX_SIP_SetKind eKind);
void IFX_SIP_AddSocketToSet(IFX_SIP_SocketSets* pSets, T_Qor_Int32 iSocketId,
                            e_IFX_SIP_SetKind eKind);
void IFX_SIP_RemoveSocketFromSet(IFX_SIP_SocketSets* pSets, T_Qor_Int32 iSocketId,
                                 e_IFX_SIP_SetKind eKind);
void IFX_SIP_CopySocketSets(IFX_SIP_SocketSets* pSets, T_Qor_SocketSet* pRead,
                            T_Qor_SocketSet* pWrite, T_Qor_SocketSet* pExcept);
void IFX_SIP_ClearSocketSets(IFX_SIP_SocketSets* pSets);
int IFX_SIP_CloseSocket(T_Qor_Int32 iSocketId);  // 1, or -1

// ---- Loopback wake-up socket -----------------------------------------------
// Other threads reach the SIP thread only so: a message (class, sub-class,
// payload length, type, payload) waits in a queue in memory and a datagram
// from the stack's loopback socket to itself rings the doorbell. A doorbell
// the kernel drops loses no message.
constexpr T_Qor_UInt8 kIfxSipLoopClass = 7;
constexpr T_Qor_UInt32 kIfxSipLoopMaxPayload = 216;  // all that one receive takes
enum e_IFX_SIP_LoopType : T_Qor_UInt32 {
  e_IFX_SIP_LoopDns = 1,       // a name lookup has finished
  e_IFX_SIP_LoopTimer = 2,     // 4 bytes: reference of an expired timer slot
  e_IFX_SIP_LoopWake = 4,      // only wakes the select loop (changed socket sets)
  e_IFX_SIP_LoopTimeout = 6,   // a time-out due at once: the kit's timer cookie
  e_IFX_SIP_LoopShutdown = 5,  // leave the select loop
};
struct IFX_SIP_LoopMessage {
  T_Qor_UInt8 ucClass;
  T_Qor_UInt8 ucSubClass;
  T_Qor_UInt16 usLength;
  T_Qor_UInt32 uiType;
  T_Qor_UInt8 payload[kIfxSipLoopMaxPayload];
};
// Makes the loopback socket once ("::1" or "127.0.0.1", the highest free port
// from 65535 down) and adds it to the read set; its id, or -1.
int IFX_SIP_SocketInit(IFX_SIP_SocketSets* pSets, T_Qor_Bool bIpv6);
int IFX_SIP_InternalSocket();                          // -1 when none
T_Qor_UInt16 IFX_SIP_InternalPort();                   // 65535 until bound
void IFX_SIP_SocketDeInit(IFX_SIP_SocketSets* pSets);  // closes the loopback socket
// Queues one message and rings; 0, or -1 (no socket, payload too long, too
// many non-timer messages waiting).
int IFX_SIP_SendToInternalSocket(T_Qor_UInt32 uiType, const void* pPayload, T_Qor_UInt16 usLength);
// Answers one doorbell (the socket is readable) and takes the next queued
// message; -1 when none waits (*pbError is 1 only when the receive failed).
// The datagram's own bytes are never acted on.
int IFX_SIP_RecvFromInternalSocket(IFX_SIP_LoopMessage* pMessage, T_Qor_Bool* pbError);
// Takes the next queued message without a doorbell; 0, or -1 when none waits.
int IFX_SIP_TakeLoopMessage(IFX_SIP_LoopMessage* pMessage);

// ---- Timer table -----------------------------------------------------------
// Slots on core timers: each answered request holds one for 64 x T1 (32 s
// by default), so the table carries about 240 requests a second for good
// and bursts of several thousand, beyond which new requests get 503 (a
// proxy relays them as 500); fewer slots than the 9999 subscription ids,
// so a free id is always found. Expiries are posted to
// the SIP thread, where IFX_SIP_ProcessTimerMsg runs the callback. Three id
// families: non-subscription from 10000, subscription 2..9999 then
// wrapping, DNS from 1; an id that a live timer carries is skipped.
typedef void (*IFX_SIP_TimerCallback)(void* pParameter);
constexpr T_Qor_UInt32 kIfxSipTimerSlots = 8192;
constexpr T_Qor_UInt32 kIfxSipSubscDataSize = 20;
int IFX_SIP_InitTimers();  // once per process
int IFX_SIP_StartTimer(T_Qor_UInt32 uiMs, IFX_SIP_TimerCallback fn, void* pParameter,
                       T_Qor_UInt16* puiId);
// The last kIfxSipTimerReserve slots are kept for the core's own requests:
// a timer for work a peer started (a server transaction) never takes them.
constexpr T_Qor_UInt32 kIfxSipTimerReserve = 256;
int IFX_SIP_StartPeerTimer(T_Qor_UInt32 uiMs, IFX_SIP_TimerCallback fn, void* pParameter,
                           T_Qor_UInt16* puiId);
int IFX_SIP_StartSubscTimer(T_Qor_UInt32 uiMs, IFX_SIP_TimerCallback fn, const void* pData,
                            T_Qor_UInt32 uiLength, T_Qor_UInt16* puiId);  // fn gets the slot's copy
int IFX_SIP_StartDnsTimer(T_Qor_UInt32 uiMs, IFX_SIP_TimerCallback fn, void* pParameter,
                          T_Qor_UInt16* puiId);
int IFX_SIP_StopTimer(T_Qor_UInt16 uiId);
void IFX_SIP_StopAllTimers();
T_Qor_UInt32 IFX_SIP_FreeTimerSlots();                 // slots a start may still take
void IFX_SIP_ProcessTimerMsg(T_Qor_UInt32 uiSlotRef);  // on the SIP thread

// ---- "sip.txt" message trace -----------------------------------------------
// Opens "sip.txt" truncated, capped at uiCapBytes (one older file kept as
// "sip.txt.1"); 0 leaves tracing off and opens nothing.
constexpr T_Qor_UInt32 kIfxSipTraceCap = 10u << 20;
int IFX_SIP_OpenTrace(T_Qor_UInt32 uiCapBytes);
int IFX_SIP_CloseTrace();
// Credential header values are written as "***".
void IFX_SIP_TraceSent(const char* pLocal, T_Qor_UInt16 uiLocalPort, const char* pRemote,
                       T_Qor_UInt16 uiRemotePort, T_Qor_Bool bStream, const void* pBytes,
                       T_Qor_UInt32 uiLength);
void IFX_SIP_TraceReceived(const char* pRemote, T_Qor_UInt16 uiRemotePort, const char* pLocal,
                           T_Qor_UInt16 uiLocalPort, T_Qor_Bool bStream, const void* pBytes,
                           T_Qor_UInt32 uiLength);

// ---- Name resolution -------------------------------------------------------
constexpr T_Qor_UInt32 kIfxSipDnsNameSize = 256;  // a name buffer of IFX_SIP_DnsParseName
constexpr T_Qor_UInt32 kIfxSipHostTextSize = 40;  // an address text and its terminator
struct IFX_SIP_HostLookup {
  T_Qor_Bool bIpv6;
  T_Qor_Bool bResolved;
  char address[kIfxSipHostTextSize];
};
// One query through the core DNS client; the answer length, or -1.
int IFX_SIP_Res_Query(const char* pLocalAddress, const char* pName, T_Qor_UInt16 usClass,
                      T_Qor_UInt16 usType, T_Qor_UInt8* pAnswer, T_Qor_UInt16 usSize);
int IFX_SIP_GetHostByName(IFX_SIP_HostLookup* pLookup, const char* pHost);
// Reads one (possibly compressed) name at *puiPosition into a buffer of
// kIfxSipDnsNameSize bytes and moves the position behind it; 0, or -1.
int IFX_SIP_DnsParseName(const T_Qor_UInt8* pMessage, T_Qor_UInt32 uiLength,
                         T_Qor_UInt32* puiPosition, char* pName);

#endif
