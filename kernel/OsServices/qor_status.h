// Status texts and the warning reporter of the files that report by
// source position.
#ifndef QOR_STATUS_H
#define QOR_STATUS_H

#include "qor_types.h"

// The constant text of a status word's code (low 16 bits only); a code
// without a text answers "Unknown Error". Never null, takes no lock.
const char* Qor_StatusGetText(T_Qor_Status status);

// Prints one failed check as "Error.<word>[<status text>] @ <file>(<line>):<expression>"
// to the debugger output and to the log as a level-0 text record of module 127.
// word is "Warning" or "Failure"; answers the status of writing the record.
T_Qor_Status Qor_ReportWarning(const char* file, T_Qor_Int32 line, const char* word,
                               T_Qor_Status status, const char* expression);

#endif
