// Where the kit's SIP trace goes: "sip.txt" in the trace folder (unset: the program's own)
// (its older part beside it as "sip.txt.1").
#ifndef OSTREL_TEST_SIP_TRACE_PATH_H
#define OSTREL_TEST_SIP_TRACE_PATH_H

#include <string>

#include "qor_file.h"

inline std::string SipTracePath() {
  T_Qor_HString hDirectory = nullptr;
  Qor_FileGetTraceDirectory(&hDirectory);
  T_Qor_UInt32 uiSize = 0;
  Qor_StringGetAsciiSize(hDirectory, &uiSize);
  std::string directory(uiSize, '\0');
  Qor_StringConvertStringToAsciiQuiet(hDirectory, directory.data());
  Qor_StringDestroy(&hDirectory);
  return directory.c_str() + std::string("sip.txt");
}

#endif
