// A store on a "data.db" in a folder of the test's own, made anew for each
// test and deleted after it.
#ifndef OSTREL_STORE_FIXTURE_H
#define OSTREL_STORE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "desktoppaths.h"
#include "qt_app.h"
#include "rcsctrldataprovider.h"
#include "temp_dir.h"

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    DesktopPaths::setFolders(QString::fromStdString(m_dir.Path()),
                             QString::fromStdString(m_dir.Path()), QString());
    m_store = RCSCtrlDataProvider::instance();
  }
  void TearDown() override { delete m_store; }

  std::string Database() const { return m_dir.File("data.db"); }

  TempDir m_dir;
  RCSCtrlDataProvider* m_store = nullptr;
};

#endif
