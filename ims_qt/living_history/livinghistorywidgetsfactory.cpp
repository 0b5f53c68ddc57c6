/*
 * Offers two embeddable widgets by MIME type, but builds one by the object's classid argument
 * alone. The name and value lists are joined into a table first, from which a button also takes
 * its caption and size.
 */
#include "livinghistorywidgetsfactory.h"

#include <QHash>
#include <QProgressBar>
#include <QPushButton>

namespace {

// A page's size for an embedded button, kept to what a screen can show.
const int kLargestSide = 4096;

// The text must be a plain integer: "300" gives 300, "9000" is cut to 4096, "-5" becomes 0, and
// "50%" or a missing argument gives 0.
int Side(const QString& text) {
  bool number = false;
  const int side = text.toInt(&number);
  return number ? qBound(0, side, kLargestSide) : 0;
}

QWebPluginFactory::Plugin Describe(const char* name, const char* mime) {
  QWebPluginFactory::Plugin plugin;
  plugin.name = name;
  QWebPluginFactory::MimeType type;
  type.name = mime;
  type.description = name;
  plugin.mimeTypes.append(type);
  return plugin;
}

}  // namespace

QList<QWebPluginFactory::Plugin> LivingHistoryWidgetsFactory::plugins() const {
  return {Describe("QPushButton", "application/x-qt-pushbutton"),
          Describe("QProgressBar", "application/x-qt-progressBar")};
}

QObject* LivingHistoryWidgetsFactory::create(const QString&, const QUrl&,
                                             const QStringList& argumentNames,
                                             const QStringList& argumentValues) const {
  QHash<QString, QString> arguments;
  // The shorter list sets the end, so a name without a value is left out.
  for (int i = 0; i < argumentNames.size() && i < argumentValues.size(); ++i) {
    arguments.insert(argumentNames[i], argumentValues[i]);
  }
  const QString classId = arguments.value("classid");
  if (classId == "QPushButton") {
    auto* button = new QPushButton(arguments.value("name"));
    button->resize(Side(arguments.value("width")), Side(arguments.value("height")));
    return button;
  }
  if (classId == "QProgressBar") return new QProgressBar;
  return nullptr;
}
