// One Qt application for a test program, drawing off screen: the store and
// the theme manager need one, not a display.
#ifndef OSTREL_QT_APP_H
#define OSTREL_QT_APP_H

#include <stdlib.h>

#include <QApplication>

inline QApplication* TestApplication() {
  static int argc = 1;
  static char name[] = "ostrel_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return app;
}

#endif
