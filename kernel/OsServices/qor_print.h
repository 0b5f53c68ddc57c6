// Prints: the debug print (printf-style text to the debugger output and the
// trace log) and the named print components through which the SIP/RTP stack
// kit prints its diagnostics as text records of module 140.
#ifndef QOR_PRINT_H
#define QOR_PRINT_H

#include "qor_types.h"

// Formats at most 254 characters, sends them and a line feed to the debugger
// output and writes them as a text record; answers the record's status.
T_Qor_Status Qor_DebugPrint(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                            T_Qor_UInt16 function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// "<tag1>.<tag2>:<message>" through Qor_DebugPrint under module 127, then
// "<tag1>.<tag2>.<message>" to the debugger output; answers 10.
T_Qor_Status Qor_DebugPrintTagged(T_Qor_UInt8 level, const char* tag1, const char* tag2,
                                  const char* format, ...) __attribute__((format(printf, 4, 5)));
// Where a platform could report a value: writes 0 to *puiValue (when given), answers 10.
T_Qor_Status Qor_PlatformZeroQuery(void* component, T_Qor_UInt8 flag, T_Qor_UInt32 kind,
                                   T_Qor_UInt32* puiValue);

enum { e_Qor_PrintComponents = 32, e_Qor_PrintMaxLevel = 4, e_Qor_PrintFailed = 0xFF };

// Takes the first free entry: *pId = 1..32 and *pResult = 0, or *pResult = 0xFF when full.
void Qor_LogRegisterComponent(const char* name, T_Qor_UInt8 enabled, T_Qor_Int8 level,
                              T_Qor_UInt8* pId, T_Qor_UInt8* pResult);
// New flag and level for a registered component; 0xFF when id and name do not match.
T_Qor_UInt8 Qor_LogUpdateComponent(const char* name, T_Qor_UInt8 id, T_Qor_UInt8 enabled,
                                   T_Qor_Int8 level);
// "[component] <function without its 8-character prefix> text".
void Qor_LogPrintFunction(T_Qor_UInt8 id, T_Qor_UInt8 level, const char* function,
                          const char* format, ...) __attribute__((format(printf, 4, 5)));
// "[component] text" with the message table's format for the number.
void Qor_LogPrint(T_Qor_UInt8 id, T_Qor_UInt8 level, T_Qor_UInt32 message, ...);  // message 0..199
// A dump record at level 3 with the tag in the function field.
void Qor_LogDump(T_Qor_UInt16 tag, T_Qor_UInt32 length, const void* bytes);

typedef struct T_Qor_PrintTableRecord* T_Qor_PrintTable;
T_Qor_Status Qor_PrintTableGetInstance(T_Qor_PrintTable* phTable);  // the one table
T_Qor_Status Qor_PrintTableRelease(T_Qor_PrintTable* phTable);      // nulls the handle

#endif
