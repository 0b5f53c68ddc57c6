#include "thememanager.h"

#include <QColor>
#include <QPixmap>

#include "desktoppaths.h"

namespace {

ThemeManager* g_instance = nullptr;

struct Theme {
  const char* name;
  QColor colour;
};
const Theme kThemes[] = {{"hestra", QColor(250, 190, 66, 255)},
                         {"classic", QColor(200, 200, 200, 255)}};
constexpr int kThemeCount = 2;

// Picture files by resource id; the movie, colour and name ids have none.
const QMap<int, const char*>& Pictures() {
  static const QMap<int, const char*> pictures = {
      {BackgroundImage, "background.png"},
      {AppOnlineImage, "app_online.png"},
      {AppOfflineImage, "app_offline.png"},
      {TabContactsImage, "tab_contacts.png"},
      {TabHistoryImage, "tab_history.png"},
      {TabDiallerImage, "tab_dialler.png"},
      {FavoriteOnImage, "favorite_on.png"},
      {FavoriteOffImage, "favorite_off.png"},
      {DefaultUserImage, "default_user.png"},
      {AddEditContactImage, "add_edit_contact.png"},
      {ChatImage, "chat.png"},
      {GroupChatImage, "group_chat.png"},
      {VoipCallImage, "voip_call.png"},
      {VideoShareImage, "video_share.png"},
      {VideoCallImage, "video_call.png"},
      {ImageShareImage, "image_share.png"},
      {FileTransferImage, "file_transfer.png"},
      {ChatPressedImage, "chat_pressed.png"},
      {GroupChatPressedImage, "group_chat_pressed.png"},
      {VoipCallPressedImage, "voip_call_pressed.png"},
      {VideoSharePressedImage, "video_share_pressed.png"},
      {VideoCallPressedImage, "video_call_pressed.png"},
      {ImageSharePressedImage, "image_share_pressed.png"},
      {FileTransferPressedImage, "file_transfer_pressed.png"},
  };
  return pictures;
}

}  // namespace

ThemeManager* ThemeManager::instance() {
  if (g_instance == nullptr) g_instance = new ThemeManager;
  return g_instance;
}

ThemeManager::ThemeManager()
    : m_settings(new QSettings(DesktopPaths::settingsFile(), QSettings::IniFormat, this)) {
  Q_INIT_RESOURCE(themes);
  loadTheme();
  loadResources();
}

ThemeManager::~ThemeManager() {
  if (g_instance == this) g_instance = nullptr;
}

// Anything but "1" gives theme 0: a number out of range, a negative one
// or text would otherwise select no theme at all.
void ThemeManager::loadTheme() {
  const int stored = m_settings->value("Theme", "").toString().toInt();
  m_currentTheme = stored >= 0 && stored < kThemeCount ? stored : 0;
}

void ThemeManager::loadResources() {
  const Theme& theme = kThemes[m_currentTheme];
  const QString folder = QString(":/themes/%1/").arg(theme.name);
  for (auto it = Pictures().cbegin(); it != Pictures().cend(); ++it) {
    m_resources.insert(it.key(), QPixmap(folder + it.value()));
  }
  m_resources.insert(AppConnectingMovie, folder + "app_connecting.gif");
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
