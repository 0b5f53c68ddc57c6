#include "thememanager.h"

#include <QColor>
#include <QCoreApplication>
#include <QPixmap>

#include "desktoppaths.h"

// The drawings are an icon theme of the program's own, compiled into this
// library. It is made Qt's icon theme as soon as the application object
// exists, before the first form is set up (which may come before the
// manager: a dialog made on its own), and icons ask for pixmaps at the
// screen's scale.
static void ThemeManagerUseOstrelIcons() {
  Q_INIT_RESOURCE(themes);
  QIcon::setThemeName("ostrel");
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}
Q_COREAPP_STARTUP_FUNCTION(ThemeManagerUseOstrelIcons)

namespace {

ThemeManager* g_instance = nullptr;

struct Theme {
  const char* name;
  QColor colour;
};
const Theme kThemes[] = {{"hestra", QColor(250, 190, 66, 255)},
                         {"classic", QColor(200, 200, 200, 255)}};
constexpr int kThemeCount = 2;

// The pictures by resource id: the drawing, the size a window shows it at,
// and its mode (a pressed button's picture is the drawing as selected).
struct Picture {
  int id;
  const char* icon;
  int size;
  QIcon::Mode mode;
};
const Picture kPictures[] = {
    {AppOnlineImage, "line-online", 32, QIcon::Normal},
    {AppOfflineImage, "line-offline", 32, QIcon::Normal},
    {TabContactsImage, "tab-contacts", 32, QIcon::Normal},
    {TabHistoryImage, "tab-history", 32, QIcon::Normal},
    {TabDiallerImage, "tab-dialpad", 32, QIcon::Normal},
    {FavoriteOnImage, "favorite-on", 24, QIcon::Normal},
    {FavoriteOffImage, "favorite-off", 24, QIcon::Normal},
    {DefaultUserImage, "avatar", 48, QIcon::Normal},
    {AddEditContactImage, "contact-edit", 32, QIcon::Normal},
    {ChatImage, "chat", 32, QIcon::Normal},
    {GroupChatImage, "group-chat", 32, QIcon::Normal},
    {VoipCallImage, "voice-call", 32, QIcon::Normal},
    {VideoShareImage, "video-share", 32, QIcon::Normal},
    {VideoCallImage, "video-call", 32, QIcon::Normal},
    {ImageShareImage, "image-share", 32, QIcon::Normal},
    {FileTransferImage, "file-transfer", 32, QIcon::Normal},
    {ChatPressedImage, "chat", 32, QIcon::Selected},
    {GroupChatPressedImage, "group-chat", 32, QIcon::Selected},
    {VoipCallPressedImage, "voice-call", 32, QIcon::Selected},
    {VideoSharePressedImage, "video-share", 32, QIcon::Selected},
    {VideoCallPressedImage, "video-call", 32, QIcon::Selected},
    {ImageSharePressedImage, "image-share", 32, QIcon::Selected},
    {FileTransferPressedImage, "file-transfer", 32, QIcon::Selected},
};

const Picture* PictureOf(int id) {
  for (const Picture& picture : kPictures) {
    if (picture.id == id) return &picture;
  }
  return nullptr;
}

}  // namespace

ThemeManager* ThemeManager::instance() {
  if (g_instance == nullptr) g_instance = new ThemeManager;
  return g_instance;
}

ThemeManager::ThemeManager()
    : m_settings(new QSettings(DesktopPaths::settingsFile(), QSettings::IniFormat, this)) {
  loadTheme();
  loadResources();
}

ThemeManager::~ThemeManager() {
  if (g_instance == this) g_instance = nullptr;
}

QString ThemeManager::iconName(int id) {
  const Picture* picture = PictureOf(id);
  return picture != nullptr ? picture->icon : "";
}

QIcon ThemeManager::icon(int id) {
  const Picture* picture = PictureOf(id);
  return picture != nullptr ? QIcon::fromTheme(picture->icon) : QIcon();
}

// Anything but "1" gives theme 0: a number out of range, a negative one
// or text would otherwise select no theme at all.
void ThemeManager::loadTheme() {
  const int stored = m_settings->value("Theme", "").toString().toInt();
  m_currentTheme = stored >= 0 && stored < kThemeCount ? stored : 0;
}

void ThemeManager::loadResources() {
  const Theme& theme = kThemes[m_currentTheme];
  m_resources.insert(BackgroundImage, QPixmap(QString(":/themes/%1/background.png").arg(theme.name)));
  for (const Picture& picture : kPictures) {
    m_resources.insert(picture.id, QIcon::fromTheme(picture.icon)
                                       .pixmap(QSize(picture.size, picture.size), picture.mode));
  }
  m_resources.insert(AppConnectingMovie, QString(":/themes/app_connecting.gif"));
  m_resources.insert(ThemeColor, theme.colour);
  m_resources.insert(ThemeName, QString(theme.name));
}

bool ThemeManager::setTheme(int index) {
  if (index == m_currentTheme || index < 0 || index >= kThemeCount) return false;
  m_currentTheme = index;
  loadResources();
  m_settings->setValue("Theme", QString::number(index));
  m_settings->sync();
  emit themeChanged();
  emit themeChanged(m_resources.value(ThemeName).toString());
  return true;
}
