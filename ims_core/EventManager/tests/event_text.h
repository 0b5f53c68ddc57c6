// Texts the event manager hands out, taken by the tests as UTF-8 (a null
// string reads empty) and released.
#ifndef EVENT_TEXT_H
#define EVENT_TEXT_H

#include <string>

#include "qor_string.h"

inline std::string TakeText(T_Qor_HString* ph) {
  std::string text;
  if (*ph != nullptr) Qor_StringConvertStringToUtf8Text(*ph, &text);
  Qor_StringDestroy(ph);
  return text;
}

#endif
