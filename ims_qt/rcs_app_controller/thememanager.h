// The two built-in themes: which one is active, its pictures, colour and
// name by resource id, the choice kept as "Theme" in "settings.ini", and
// themeChanged() so that open windows repaint. GUI thread only.
#ifndef OSTREL_THEMEMANAGER_H
#define OSTREL_THEMEMANAGER_H

#include <QMap>
#include <QObject>
#include <QSettings>
#include <QVariant>

enum ThemeResourceId {
  BackgroundImage = 0,
  AppOnlineImage,
  AppOfflineImage,
  AppConnectingMovie,
  TabContactsImage,
  TabHistoryImage,
  TabDiallerImage,
  FavoriteOnImage,
  FavoriteOffImage,
  DefaultUserImage,
  ThemeColor,
  AddEditContactImage,
  ChatImage,
  GroupChatImage,
  VoipCallImage,
  VideoShareImage,
  VideoCallImage,
  ImageShareImage,
  FileTransferImage,
  ChatPressedImage,
  GroupChatPressedImage,
  VoipCallPressedImage,
  VideoSharePressedImage,
  VideoCallPressedImage,
  ImageSharePressedImage,
  FileTransferPressedImage,
  ThemeName
};

class ThemeManager : public QObject {
  Q_OBJECT
 public:
  static ThemeManager* instance();
  ~ThemeManager() override;

  int currentTheme() const { return m_currentTheme; }
  // Switches to index (0 "hestra", 1 "classic"); false when it is already
  // active or no theme has that index.
  bool setTheme(int index);
  // The resource with id, or an invalid QVariant for an unknown id.
  QVariant resource(int id) const { return m_resources.value(id); }

 signals:
  void themeChanged();
  void themeChanged(QString cssSuffixString);

 private:
  ThemeManager();
  void loadTheme();
  void loadResources();

  int m_currentTheme = 0;
  QSettings* m_settings;
  QMap<int, QVariant> m_resources;
};

#endif
