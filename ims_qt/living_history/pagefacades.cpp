#include "pagefacades.h"

#include <QDebug>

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

PageThemeFacade::PageThemeFacade(QObject* parent) : QObject(parent) {
  connect(ThemeManager::instance(), qOverload<QString>(&ThemeManager::themeChanged), this,
          &PageThemeFacade::themeChanged);
}
