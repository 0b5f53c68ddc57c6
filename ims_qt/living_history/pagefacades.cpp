/*
 * Gates traffic both ways by the set of allowed handles: page requests go to the sink, and service
 * reports go to the page, held while nothing is connected to serviceChanged.
 */
#include "pagefacades.h"

#include <QDebug>
#include <QMetaMethod>

#include "thememanager.h"

void PageFacade::forward(const char* request, quint32 handle) {
  if (!m_handles.contains(handle)) {
    ++m_refused;
    qDebug() << "[PageFacade] refused" << request << "for handle" << handle;
    return;
  }
  ++m_forwarded;
  if (m_sink) m_sink(request, handle);
}

bool PageFacade::heard() const {
  return isSignalConnected(QMetaMethod::fromSignal(&PageFacade::serviceChanged));
}

void PageFacade::report(quint32 hService, const QString& what, int value) {
  if (!allows(hService)) return;
  if (!heard()) {
    m_held.append({hService, what, value});
    return;
  }
  // Older reports go first, or the page would see this one ahead of them.
  passHeld();
  emit serviceChanged(hService, what, value);
}

void PageFacade::passHeld() {
  if (!heard()) return;
  // Emptied before emitting, so that a slot which reports in turn does not send these twice.
  const QList<Held> held = std::move(m_held);
  m_held.clear();
  for (const Held& report : held) emit serviceChanged(report.hService, report.what, report.value);
}

PageThemeFacade::PageThemeFacade(QObject* parent) : QObject(parent) {
  connect(ThemeManager::instance(), qOverload<QString>(&ThemeManager::themeChanged), this,
          &PageThemeFacade::themeChanged);
}
