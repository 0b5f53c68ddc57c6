// "sip.txt": every SIP message the transport sends or receives, each behind
// a one-line header with the local time and both ends. Credentials never
// reach the file: Authorization and Proxy-Authorization values become "***".
#include "ifx_sip_port.h"

#include <cstdio>
#include <memory>

#include "qor_datetime.h"
#include "qor_file.h"
#include "qor_memory.h"
#include "qor_mutex.h"

namespace {

constexpr size_t kHeaderLineSize = 200;

// One writer at a time, so that entries of two sending threads stay whole.
Qor_StaticMutex g_traceLock;
T_Qor_File g_hTrace = nullptr;

struct Clock {
  T_Qor_UInt16 hour, minute, second, millisecond;
};

Clock LocalClock() {
  Clock clock{0, 0, 0, 0};
  T_Qor_Datetime hNow = nullptr;
  if (Qor_IsSuccess(Qor_DatetimeCreate(&hNow)) && Qor_IsSuccess(Qor_DatetimeGetLocalTime(hNow)))
    Qor_DatetimeGetTime(hNow, &clock.hour, &clock.minute, &clock.second, &clock.millisecond);
  Qor_DatetimeDestroy(&hNow);
  return clock;
}

// The words of an entry header that tell its direction.
struct Direction {
  const char* arrows;
  const char* verb;
  const char* preposition;
};
constexpr Direction kSent{">>>>>", "Sending", "to"};
constexpr Direction kReceived{"<<<<<", "Received", "from"};

// Writes the header line and the message with its credential values masked.
void WriteEntry(const Direction& direction, const char* pLocal, T_Qor_UInt16 uiLocalPort,
                const char* pRemote, T_Qor_UInt16 uiRemotePort, T_Qor_Bool bStream,
                const void* pBytes, T_Qor_UInt32 uiLength) {
  Qor_MutexGuard guard(g_traceLock.Get());
  if (g_hTrace == nullptr) return;
  Clock now = LocalClock();
  char header[kHeaderLineSize];
  snprintf(header, sizeof header, "\n%s(%d:%d:%d.%d) %s Message on [%s:%u:%s] %s [%s:%u]\n\n",
           direction.arrows, now.hour, now.minute, now.second, now.millisecond, direction.verb,
           pLocal, uiLocalPort, bStream ? "TCP" : "UDP", direction.preposition, pRemote,
           uiRemotePort);
  // Masking turns a value into "***", so a message grows by at most two
  // bytes per masked value, that is per line.
  size_t capacity = static_cast<size_t>(uiLength) * 3 + 1;
  std::unique_ptr<char[]> masked(new char[capacity]);
  size_t maskedLength = Qor_TraceRedactSecrets(pBytes, uiLength, masked.get(), capacity);
  Qor_FileWrite(g_hTrace, static_cast<T_Qor_UInt32>(Qor_StrLen(header)), header);
  Qor_FileWrite(g_hTrace, static_cast<T_Qor_UInt32>(maskedLength), masked.get());
  Qor_FileFlush(g_hTrace);
}

}  // namespace

int IFX_SIP_OpenTrace() {
  Qor_MutexGuard guard(g_traceLock.Get());
  if (g_hTrace != nullptr) return 0;
  T_Qor_HString hPath = nullptr;  // the program's directory ends with its "/"
  bool opened =
      Qor_IsSuccess(Qor_FileCreate(&g_hTrace)) &&
      Qor_IsSuccess(Qor_FileGetModuleDirectory(&hPath)) &&
      Qor_IsSuccess(Qor_StringAppendAscii(hPath, "sip.txt")) &&
      Qor_IsSuccess(Qor_FileOpen(
          g_hTrace, hPath, e_Qor_FileOpen_Write | e_Qor_FileOpen_Create | e_Qor_FileOpen_Truncate));
  Qor_StringDestroy(&hPath);
  if (!opened) Qor_FileDestroy(&g_hTrace);
  return opened ? 0 : -1;
}

int IFX_SIP_CloseTrace() {
  Qor_MutexGuard guard(g_traceLock.Get());
  Qor_FileDestroy(&g_hTrace);
  return 0;
}

void IFX_SIP_TraceSent(const char* pLocal, T_Qor_UInt16 uiLocalPort, const char* pRemote,
                       T_Qor_UInt16 uiRemotePort, T_Qor_Bool bStream, const void* pBytes,
                       T_Qor_UInt32 uiLength) {
  WriteEntry(kSent, pLocal, uiLocalPort, pRemote, uiRemotePort, bStream, pBytes, uiLength);
}

void IFX_SIP_TraceReceived(const char* pRemote, T_Qor_UInt16 uiRemotePort, const char* pLocal,
                           T_Qor_UInt16 uiLocalPort, T_Qor_Bool bStream, const void* pBytes,
                           T_Qor_UInt32 uiLength) {
  WriteEntry(kReceived, pLocal, uiLocalPort, pRemote, uiRemotePort, bStream, pBytes, uiLength);
}
