// What the windows share: reading core configuration values (an
// unreadable one counts as empty), checked writes that name the field a
// refused value belongs to, and the theme background every window paints.
#ifndef OSTREL_DESKTOPCONFIG_H
#define OSTREL_DESKTOPCONFIG_H

#include <QList>
#include <functional>
#include <QRegExp>
#include <QSize>
#include <QString>

#include "qor_configuration.h"
#include "rcsctrlcontactinfo.h"

class QObject;
class QPixmap;
class QRadioButton;
class QWidget;

QString configValue(T_Qor_eConfigurationParams id);

// The program's version ("0.9.0") and the commit it was built from (empty
// when the build did not come from a git checkout).
QString programVersion();
QString programCommit();

// A SIP URI as the user types it, without its scheme: "user@host".
QRegExp sipUriPattern();

struct ConfigWrite {
  T_Qor_eConfigurationParams id;
  QString value;
  QString field;  // the label the user knows the value by
};
// A service switch ("YES;<features>"): whether its flag reads YES, and the
// write that turns it on or off with its feature text kept; none when it
// is so already.
bool serviceOn(T_Qor_eConfigurationParams service);
QList<ConfigWrite> serviceWrites(T_Qor_eConfigurationParams service,
                                 T_Qor_eConfigurationParams features, bool on,
                                 const QString& field);
// Voice calls on, by the IETF and the IMS switch alike: a plain SIP line
// calls by the one, an IMS line by the other.
QList<ConfigWrite> voiceWrites(bool on, const QString& field);

// The outbound proxy's host as a person types it: the text after its mode
// ("STATIC;proxy.example.net" gives the host, "DYNAMIC;" nothing).
QString proxyHost(const QString& stored);
// No proxy of the user's own. The configuration takes no empty proxy, so a
// proxy stored before goes by the dynamic mode without a host: the core
// then uses a proxy the network's DHCP offers, if any, and otherwise finds
// the account domain's registrar (RFC 3263).
ConfigWrite noProxyWrite(const QString& field);

// The name the user's own chat lines are headed by: the account's display
// name, else "Me".
QString ownChatName();

// A party as the windows name it: the contact's name with its address
// beside, "Bob (sip:bob@example.net)", or the address alone.
QString partyShown(const RCSCtrlContactInfo& contact);

// Whether chat lines ask for delivery and read receipts: the user's
// choice in the settings, else on for an account that chats in sessions
// (the core asks only a peer that reads CPIM) and off for one that sends
// page-mode messages, which then go in a CPIM envelope that a plain SIP
// phone shows as it is.
bool askForReceipts();
void setAskForReceipts(bool ask);

// Writes in order and stops at the first refusal; *pProblem then names its
// field and why. True when every value was written.
bool writeConfig(const QList<ConfigWrite>& writes, QString* pProblem);

// Registers the program's artwork and data with Qt's resource system
// (they live in a static library); safe to call more than once.
void loadDesktopResources();

// The five history period buttons (today, yesterday, last week, last
// month, all): show(period) runs for the button that becomes checked.
void connectHistoryPeriods(const QList<QRadioButton*>& buttons, QObject* receiver,
                           const std::function<void(int)>& show);

// Where a file chooser opens: the folder of the last file chosen in this
// run, else the user's home (never the working folder).
QString chooserFolder();
// Noted as chosen: the next chooser opens in its folder.
void rememberChosen(const QString& path);

// Theme resource 0 scaled over the whole widget.
void paintThemeBackground(QWidget* widget);

// A picture scaled to fit a square of side logical pixels, as sharp as the
// screen's scale allows (a photo, a drawing of the theme).
QPixmap fittedPicture(const QPixmap& picture, int side);
// Its size in logical pixels, where a window lays it out.
QSize logicalSize(const QPixmap& picture);

#endif
