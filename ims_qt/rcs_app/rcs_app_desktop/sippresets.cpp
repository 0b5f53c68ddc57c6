/*
 * Turns each usable line of the embedded list into a map of account settings and returns the maps
 * sorted; a list that cannot be opened gives an empty result.
 */
#include "sippresets.h"

#include <QFile>
#include <QTextStream>
#include <algorithm>

#include "desktopconfig.h"

namespace {

SipPreset PresetFromLine(const QStringList& fields) {
  const QString& domain = fields[2];
  return {{"text", fields[0]},
          {"icon", fields[1]},
          {"sipuri", "sip:%1@" + domain},
          {"username", "%1@" + fields[3]},
          {"homedomain", "sip:" + domain},
          {"proxyip", fields[4]},
          {"proxyport", "5060"}};
}

}  // namespace

QList<SipPreset> loadSipPresets() {
  loadDesktopResources();
  QList<SipPreset> presets;
  QFile data(":/sip_presets.txt");
  if (!data.open(QIODevice::ReadOnly | QIODevice::Text)) return presets;
  QTextStream in(&data);
  in.setCodec("UTF-8");
  while (!in.atEnd()) {
    const QString line = in.readLine();
    const QStringList fields = line.split('|');
    // PresetFromLine reads fields 0 to 4 unchecked, so exactly five are required; blank lines drop
    // out here too.
    if (line.startsWith('#') || fields.size() != 5) continue;
    presets.append(PresetFromLine(fields));
  }
  // Stable, so presets whose texts differ only in case keep their order in the list.
  std::stable_sort(presets.begin(), presets.end(), [](const SipPreset& a, const SipPreset& b) {
    return a.value("text").toLower() < b.value("text").toLower();
  });
  return presets;
}
