// "sip.txt": every SIP message the transport sends or receives, each behind
// a one-line header with the local time and both ends, while tracing is on.
// Credentials never reach the file: Authorization and Proxy-Authorization
// values become "***". The file is capped: an entry that would take it past
// its cap moves it to "sip.txt.1" (replacing the one before) and starts it
// anew, so what peers send can never fill the disk.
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
T_Qor_HString g_hPath = nullptr;     // "sip.txt" in the program's directory
T_Qor_HString g_hOldPath = nullptr;  // "sip.txt.1"
T_Qor_UInt32 g_uiCap = 0;
T_Qor_UInt32 g_uiWritten = 0;

bool OpenTruncated() {
  g_uiWritten = 0;
  return Qor_IsSuccess(Qor_FileCreate(&g_hTrace)) &&
         Qor_IsSuccess(Qor_FileOpen(g_hTrace, g_hPath,
                                    e_Qor_FileOpen_Write | e_Qor_FileOpen_Create |
                                        e_Qor_FileOpen_Truncate));
}

void Forget() {
  Qor_FileDestroy(&g_hTrace);
  Qor_StringDestroy(&g_hPath);
  Qor_StringDestroy(&g_hOldPath);
}

// Whether an entry of this size may be written, rotating the file first
// when it would pass the cap; an entry larger than the cap is left out.
bool MakeRoom(T_Qor_UInt32 uiEntry) {
  if (uiEntry > g_uiCap) return false;
  if (g_uiWritten + uiEntry <= g_uiCap) return true;
  Qor_FileDestroy(&g_hTrace);
  Qor_FileRename(g_hPath, g_hOldPath);
  if (OpenTruncated()) return true;
  Qor_FileDestroy(&g_hTrace);
  return false;
}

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
  const auto uiHeader = static_cast<T_Qor_UInt32>(Qor_StrLen(header));
  const auto uiEntry = static_cast<T_Qor_UInt32>(uiHeader + maskedLength);
  if (!MakeRoom(uiEntry)) return;
  Qor_FileWrite(g_hTrace, uiHeader, header);
  Qor_FileWrite(g_hTrace, static_cast<T_Qor_UInt32>(maskedLength), masked.get());
  Qor_FileFlush(g_hTrace);
  g_uiWritten += uiEntry;
}

}  // namespace

int IFX_SIP_OpenTrace(T_Qor_UInt32 uiCapBytes) {
  Qor_MutexGuard guard(g_traceLock.Get());
  if (g_hTrace != nullptr || uiCapBytes == 0) return 0;
  g_uiCap = uiCapBytes;
  // The trace folder ends with its "/".
  bool opened = Qor_IsSuccess(Qor_FileGetTraceDirectory(&g_hPath)) &&
                Qor_IsSuccess(Qor_StringAppendAscii(g_hPath, "sip.txt")) &&
                Qor_IsSuccess(Qor_StringCreateCopy(g_hPath, &g_hOldPath)) &&
                Qor_IsSuccess(Qor_StringAppendAscii(g_hOldPath, ".1")) && OpenTruncated();
  if (!opened) Forget();
  return opened ? 0 : -1;
}

int IFX_SIP_CloseTrace() {
  Qor_MutexGuard guard(g_traceLock.Get());
  Forget();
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
