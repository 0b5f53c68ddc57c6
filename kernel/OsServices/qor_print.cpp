// Prints: the debug print and the named print components of the SIP/RTP
// stack kit, both ending as text records of the trace log.
#include "qor_print.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "env_debug.h"
#include "qor_trace.h"

namespace {

// The debug print keeps at most 254 characters (a 256-byte buffer).
constexpr size_t kDebugBuffer = 256;
// FormatCut puts its terminator at this index, so a 300-character result is first cut to 255 by
// vsnprintf and then to 254.
constexpr size_t kDebugMaxText = 254;
// Print components format into 1024 bytes; the record keeps its first 255.
constexpr size_t kPrintBuffer = 1024;

constexpr T_Qor_UInt16 kNoLine = 0;
constexpr T_Qor_UInt16 kNoFunction = 0;

// The kit's function names carry an 8-character prefix that is not printed.
constexpr size_t kFunctionPrefix = 8;

// Fixed numbers that the print records carry in their line and function fields; they do not follow
// the position of the code here.
struct PrintRecordPlace {
  T_Qor_UInt16 line;
  T_Qor_UInt16 function;
};
constexpr PrintRecordPlace kPrintFunctionPlace = {840, 7};
constexpr PrintRecordPlace kPrintPlace = {874, 8};
constexpr PrintRecordPlace kDumpPlace = {894, 0};
constexpr T_Qor_UInt8 kDumpLevel = 3;
constexpr T_Qor_UInt8 kHighestRecordLevel = 6;

// Formats into a buffer of the given size, cut at most characters.
void FormatCut(char* buffer, size_t size, size_t most, const char* format, va_list args) {
  // Starts as an empty text, so a null format still leaves a terminated string.
  buffer[0] = '\0';
  if (format != nullptr) vsnprintf(buffer, size, format, args);
  // The index must be below the buffer's size. A text shorter than it already ends earlier and is
  // not changed by this write.
  buffer[most] = '\0';
}

// The debugger output sees the same text as the log: secrets masked, one line.
void SendToDebugger(const char* text) {
  // The extra byte keeps a place for the line feed when the masked text takes all the kPrintBuffer
  // bytes offered. The output call gets a length, so no terminator is added.
  char line[kPrintBuffer + 1];
  size_t length = Qor_TraceRedactSecrets(text, std::strlen(text), line, kPrintBuffer);
  line[length++] = '\n';
  Env_DebugOutput(line, length);
}

// Takes a va_list so that variadic callers can hand on their arguments. The text is formatted
// once, goes to the debugger first and then to the log; only the log's status is answered.
T_Qor_Status DebugPrintV(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                         T_Qor_UInt16 function, const char* format, va_list args) {
  char text[kDebugBuffer];
  FormatCut(text, sizeof text, kDebugMaxText, format, args);
  SendToDebugger(text);
  return Qor_TraceText(level, module, line, function, text);
}

// ---- Print components -------------------------------------------------------

constexpr size_t kNameSize = 16;

// An entry's id is its index plus one, which leaves 0 free to mean no component. The table is
// static and so starts zeroed, with each entry free.
struct PrintComponent {
  char name[kNameSize];
  T_Qor_UInt8 inUse;
  T_Qor_UInt8 enabled;
  // Highest level that still prints; a negative value silences the component.
  T_Qor_Int8 level;
};

// Entries are never unregistered; the table lives for the process.
PrintComponent g_components[e_Qor_PrintComponents];

// The format decides which arguments a caller of Qor_LogPrint must pass: message 22 takes a string
// and then an int. The number is looked up at run time, so the compiler cannot check them.
struct MessageFormat {
  T_Qor_UInt16 number;
  const char* format;
};

// The rows of the kit's message table that the system prints.
constexpr MessageFormat kMessageFormats[] = {
    {1, "Error Opening Fifo : %s"},
    {3, "Error Writing To Fifo : %d"},
    {17, "Error Allocating Memory for %d Bytes"},
    {22, "%s Failed %d"},
    {23, "%s"},
    {35, "PA Interface : %d %s"},
    {36, "Send Request Failure in Function %s : Err Code : %d"},
    {37, "Handle Response Failure in Function %s : Err Code : %d"},
    {43, "Encoder Result : %d"},
    {44, "Decoder Error: [Result,Reason]=>[%d,%s]"},
    {45, "SIP Info : %d %s"},
    {46, "Send Response Failure in Function %s : Err Code : %d"},
    {47, "%s Addr: %s Port: %d"},
    {48, "Genarated Hash is:%x,%x,%x,%x,%x\n"},
    {49, "Decoder Error Max FQDN Addr length is greater than allowed value: %d"},
    {109, "%s 0X%X"},
    {110, "Ioctl: %s 0X%X"},
};

// Searches row by row; a number without a row gives null, and Qor_LogPrint then prints nothing.
const char* MessageFormatOf(T_Qor_UInt32 number) {
  for (const MessageFormat& row : kMessageFormats) {
    if (row.number == number) return row.format;
  }
  return nullptr;
}

// Limits only the upper end: 9 becomes 4, while -1 stays -1 and keeps its silencing effect.
T_Qor_Int8 CappedLevel(T_Qor_Int8 level) {
  return level > e_Qor_PrintMaxLevel ? static_cast<T_Qor_Int8>(e_Qor_PrintMaxLevel) : level;
}

// The entry that prints at this level, or null (id 0, unknown id, level too high).
const PrintComponent* PrintingComponent(T_Qor_UInt8 id, T_Qor_UInt8 level) {
  if (id == 0 || id > e_Qor_PrintComponents) return nullptr;
  const PrintComponent& entry = g_components[id - 1];
  // The sign is tested before the cast, because -1 cast to an unsigned byte is 255 and would let
  // each level through.
  if (entry.level < 0 || level > static_cast<T_Qor_UInt8>(entry.level)) return nullptr;
  return &entry;
}

// The caller's text is formatted first and inserted as text, so that a "%"
// in a component or function name is never taken for a conversion.
void PrintText(const char* prefix, T_Qor_UInt8 level, PrintRecordPlace place, const char* format,
               va_list args) {
  char text[kPrintBuffer];
  FormatCut(text, sizeof text, kPrintBuffer - 1, format, args);
  char record[kPrintBuffer];
  // Prefix and text share one buffer of 1024 bytes, so a long prefix costs the text its tail.
  snprintf(record, sizeof record, "%s %s", prefix, text);
  if (level <= kHighestRecordLevel) {
    Qor_TraceText(level, e_Qor_Module_PrintComponents, place.line, place.function, record);
  }
}

}  // namespace

T_Qor_Status Qor_DebugPrint(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                            T_Qor_UInt16 function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The status is kept in a variable so that va_end runs before the return.
  T_Qor_Status status = DebugPrintV(level, module, line, function, format, args);
  va_end(args);
  return status;
}

T_Qor_Status Qor_DebugPrintTagged(T_Qor_UInt8 level, const char* tag1, const char* tag2,
                                  const char* format, ...) {
  // Formatted once into a buffer because the text is used twice below, and a va_list cannot be
  // walked a second time without a copy.
  char message[kDebugBuffer];
  va_list args;
  va_start(args, format);
  FormatCut(message, sizeof message, kDebugMaxText, format, args);
  va_end(args);
  const char* first = tag1 != nullptr ? tag1 : "";
  const char* second = tag2 != nullptr ? tag2 : "";
  // Qor_DebugPrint cuts the joined text at 254 characters again, so the tags take room from the
  // message: "abc" and "defg" with their two separators use 9 and leave 245. Its status is not
  // passed on.
  Qor_DebugPrint(level, e_Qor_Module_Print, kNoLine, kNoFunction, "%s.%s:%s", first, second,
                 message);
  // This larger buffer lets the second debugger line keep the whole message behind tags of
  // ordinary length.
  char line[kPrintBuffer];
  snprintf(line, sizeof line, "%s.%s.%s", first, second, message);
  SendToDebugger(line);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_PlatformZeroQuery(void*, T_Qor_UInt8, T_Qor_UInt32, T_Qor_UInt32* puiValue) {
  if (puiValue != nullptr) *puiValue = 0;
  return e_Qor_Status_Success;
}

void Qor_LogRegisterComponent(const char* name, T_Qor_UInt8 enabled, T_Qor_Int8 level,
                              T_Qor_UInt8* pId, T_Qor_UInt8* pResult) {
  // Stays at failure unless a free entry is found. With a full table *pId is not written, so
  // callers must look at *pResult first.
  T_Qor_UInt8 result = e_Qor_PrintFailed;
  for (size_t i = 0; i < e_Qor_PrintComponents; ++i) {
    PrintComponent& entry = g_components[i];
    if (entry.inUse) continue;
    // Keeps at most 15 characters of the name; a null name is stored as an empty one.
    snprintf(entry.name, sizeof entry.name, "%s", name != nullptr ? name : "");
    entry.enabled = enabled;
    entry.level = CappedLevel(level);
    entry.inUse = 1;
    if (pId != nullptr) *pId = static_cast<T_Qor_UInt8>(i + 1);
    result = 0;
    break;
  }
  if (pResult != nullptr) *pResult = result;
}

T_Qor_UInt8 Qor_LogUpdateComponent(const char* name, T_Qor_UInt8 id, T_Qor_UInt8 enabled,
                                   T_Qor_Int8 level) {
  // Id 0 names no component, as in PrintingComponent, so updating it succeeds and changes nothing.
  if (id == 0) return 0;
  if (id > e_Qor_PrintComponents || name == nullptr) return e_Qor_PrintFailed;
  PrintComponent& entry = g_components[id - 1];
  if (!entry.inUse || std::strcmp(entry.name, name) != 0) return e_Qor_PrintFailed;
  entry.level = CappedLevel(level);
  entry.enabled = enabled;
  return 0;
}

void Qor_LogPrintFunction(T_Qor_UInt8 id, T_Qor_UInt8 level, const char* function,
                          const char* format, ...) {
  const PrintComponent* entry = PrintingComponent(id, level);
  if (entry == nullptr) return;
  const char* shown = function != nullptr ? function : "";
  // Skips the prefix but never runs past the terminator: "abcdefghSend" shows "Send", and a name
  // of five characters shows as empty.
  shown += std::strlen(shown) < kFunctionPrefix ? std::strlen(shown) : kFunctionPrefix;
  char prefix[kPrintBuffer];
  snprintf(prefix, sizeof prefix, "[%s] <%s>", entry->name, shown);
  va_list args;
  va_start(args, format);
  PrintText(prefix, level, kPrintFunctionPlace, format, args);
  va_end(args);
}

void Qor_LogPrint(T_Qor_UInt8 id, T_Qor_UInt8 level, T_Qor_UInt32 message, ...) {
  const PrintComponent* entry = PrintingComponent(id, level);
  const char* format = MessageFormatOf(message);
  // Both lookups are settled before the variable arguments are touched, because without a format
  // their types are unknown.
  if (entry == nullptr || format == nullptr) return;
  // Exactly enough for 15 name characters, two brackets and the terminator.
  char prefix[kNameSize + 2];
  snprintf(prefix, sizeof prefix, "[%s]", entry->name);
  va_list args;
  va_start(args, message);
  PrintText(prefix, level, kPrintPlace, format, args);
  va_end(args);
}

// Takes no component id, so the levels in the component table do not filter dumps.
void Qor_LogDump(T_Qor_UInt16 tag, T_Qor_UInt32 length, const void* bytes) {
  Qor_TraceDump(kDumpLevel, e_Qor_Module_PrintComponents, kDumpPlace.line, tag, length, bytes);
}

T_Qor_Status Qor_PrintTableGetInstance(T_Qor_PrintTable* phTable) {
  // The handle is the address of the static table, so nothing is allocated and each call hands out
  // the same value.
  if (phTable != nullptr) *phTable = reinterpret_cast<T_Qor_PrintTable>(g_components);
  return e_Qor_Status_Success;
}

// Clears only the caller's handle; the table and its registrations stay in use for other holders.
T_Qor_Status Qor_PrintTableRelease(T_Qor_PrintTable* phTable) {
  if (phTable != nullptr) *phTable = nullptr;
  return e_Qor_Status_Success;
}
