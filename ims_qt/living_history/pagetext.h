// Between Qt's texts and the page's arguments.
#ifndef OSTREL_PAGETEXT_H
#define OSTREL_PAGETEXT_H

#include <QDateTime>
#include <QString>
#include <string_view>

#include "page_arguments.h"

inline std::u16string_view Utf16(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

inline QString PageScript(const PageCall& call) { return QString::fromStdString(call.script()); }

// When an entry was, as the page shows it: its day ("Monday 7 December
// 2026", the banner over the day's first entry) and its time ("3:05 pm").
inline JsonObject PageWhen(const QDateTime& when) {
  JsonObject object;
  object.text("day", Utf16(when.toString("dddd d MMMM yyyy")))
      .text("time", Utf16(when.toString("h:mm ap")));
  return object;
}

#endif
