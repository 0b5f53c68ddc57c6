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

// The date of an entry as the page shows it: "Monday 7 Dec 2026 , 3:05 pm".
inline QString PageDate(const QDateTime& when) {
  return when.toString("dddd d MMM yyyy ',' h:mm ap");
}

#endif
