// The two built-in themes: which one is active, its pictures, colour and
// name by resource id, the choice kept as "Theme" in "settings.ini", and
// themeChanged() so that open windows repaint. GUI thread only.
//
// The pictures are drawings of the icon theme "ostrel" (SVG under
// :/icons/ostrel), which the program sets as Qt's icon theme when the
// application object is made: forms and code name a drawing ("call-end")
// and QIcon::fromTheme renders it at any size and screen scale.
#ifndef OSTREL_THEMEMANAGER_H
#define OSTREL_THEMEMANAGER_H

#include <QIcon>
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
  // The resource with id, or an invalid QVariant for an unknown id; a
  // picture is rendered for the screen's scale.
  QVariant resource(int id) const { return m_resources.value(id); }
  // The drawing of a picture id as a scalable icon (a pressed picture is
  // the drawing in QIcon::Selected mode); a null icon for other ids.
  static QIcon icon(int id);
  // Its name in the icon theme ("chat", "tab-contacts"); "" for other ids.
  static QString iconName(int id);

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
