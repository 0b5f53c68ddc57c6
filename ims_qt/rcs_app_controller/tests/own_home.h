// A home of the test's own (HOME and XDG_CONFIG_HOME point into it, no
// download folder named yet); the environment is back as it was after.
#ifndef OSTREL_OWN_HOME_H
#define OSTREL_OWN_HOME_H

#include <stdlib.h>

#include <QDir>
#include <string>

#include "temp_dir.h"

class OwnHome {
 public:
  OwnHome() {
    Set("HOME", m_dir.Path());
    Set("XDG_CONFIG_HOME", m_dir.File(".config"));
    QDir().mkpath(QString::fromStdString(m_dir.File(".config")));
  }
  ~OwnHome() {
    for (const Saved& saved : m_saved) {
      if (saved.set) {
        setenv(saved.name, saved.value.c_str(), 1);
      } else {
        unsetenv(saved.name);
      }
    }
  }
  OwnHome(const OwnHome&) = delete;
  OwnHome& operator=(const OwnHome&) = delete;

  std::string File(const std::string& name) const { return m_dir.File(name); }

 private:
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  void Set(const char* name, const std::string& value) {
    const char* old = getenv(name);
    m_saved[m_count++] = {name, old != nullptr, old != nullptr ? old : ""};
    setenv(name, value.c_str(), 1);
  }

  TempDir m_dir;
  Saved m_saved[2];
  int m_count = 0;
};

#endif
