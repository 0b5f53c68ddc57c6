// Received files on disk. An offered name never decides where a file goes:
// it is cut down to a safe base name inside the store directory. A file is
// written under a temporary name, created exclusively and readable by its
// owner alone, takes its name only once it is complete (never replacing a
// file: a clash becomes "name(1).ext", "name(2).ext" ...), and is removed
// when the transfer fails. Sizes are 64-bit; nothing past the bound is
// written.
#ifndef QOR_IM_FILE_H
#define QOR_IM_FILE_H

#include <string>

#include "qor_types.h"

// The last element after "/" or "\", without control characters, invalid
// UTF-8, leading dots, dashes or blanks, runs of dots, and capped at
// kQorImFileNameMax bytes (the extension kept); fallback when nothing is left.
constexpr size_t kQorImFileNameMax = 200;
std::string Qor_ImFileSafeName(const std::string& offered, const std::string& fallback);
// "name(n).ext" of a safe name ("name(n)" without extension).
std::string Qor_ImFileNumberedName(const std::string& safeName, unsigned n);
// The directory a store-path setting names, without a closing "/": "\"
// reads as "/", and the default ".\" (or "", ".", "./") as the data folder
// (the working directory while none is set).
std::string Qor_ImFileStoreDirectory(const std::string& setting);

// What one received piece did.
struct T_Qor_ImFileStep {
  T_Qor_Int32 iPercent;  // a new percentage to report, -1 none
  T_Qor_Bool bComplete;  // the file is whole and named
};
struct T_Qor_ImFileSink;
// A sink writing into the directory; bSized: uiBound is the announced size
// (else the most accepted, 0 for no bound). 41 when the temporary file
// cannot be created.
T_Qor_Status Qor_ImFileSinkOpen(const std::string& directory, const std::string& safeName,
                                T_Qor_UInt64 uiBound, T_Qor_Bool bSized, T_Qor_ImFileSink** ppSink);
// Writes a piece at its offset in the file (pieces may come in any order,
// none twice); bLast ends the file. 45 for bytes past the bound (none
// written), 83 a failed write, 62 a last piece that leaves a sized file
// short; each failure leaves the sink failed, every later piece 14.
T_Qor_Status Qor_ImFileSinkPutAt(T_Qor_ImFileSink* pSink, T_Qor_UInt64 uiOffset, const void* pBytes,
                                 T_Qor_UInt32 uiLength, T_Qor_Bool bLast, T_Qor_ImFileStep* pStep);
// The same after the bytes written so far, for pieces that come in order.
T_Qor_Status Qor_ImFileSinkPut(T_Qor_ImFileSink* pSink, const void* pBytes, T_Qor_UInt32 uiLength,
                               T_Qor_Bool bLast, T_Qor_ImFileStep* pStep);
T_Qor_UInt64 Qor_ImFileSinkWritten(const T_Qor_ImFileSink* pSink);
// The complete file's path; "" before.
std::string Qor_ImFileSinkPath(const T_Qor_ImFileSink* pSink);
// Frees the sink; an incomplete file is removed.
void Qor_ImFileSinkClose(T_Qor_ImFileSink** ppSink);

#endif
