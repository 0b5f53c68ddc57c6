// At start, when the core's configuration file could not be read back
// whole (cut by a crash or a full disk while it was saved), the core runs
// on the backup kept before the last save: the user is told that the last
// change to the settings is missing and which settings are in use, as the
// settings window names them (never the password), and it is logged.
#ifndef OSTREL_SETTINGSFROMBACKUP_H
#define OSTREL_SETTINGSFROMBACKUP_H

class QWidget;

// Logs it and shows the window over parent.
void tellSettingsFromBackup(QWidget* parent);

#endif
