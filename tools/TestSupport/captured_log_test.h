// A test fixture whose every test runs with the trace capture open.
#ifndef CAPTURED_LOG_TEST_H
#define CAPTURED_LOG_TEST_H

#include <gtest/gtest.h>

#include <memory>

#include "trace_capture.h"

class CapturedLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_capture = std::make_unique<TraceCapture>();
    ASSERT_TRUE(m_capture->IsOpen());
  }
  void TearDown() override { m_capture.reset(); }

  T_Qor_Log Log() const { return m_capture->Log(); }
  CaptureSink& Sink() { return m_capture->Sink(); }
  std::vector<Record> Traces() const { return m_capture->Traces(); }

 private:
  std::unique_ptr<TraceCapture> m_capture;
};

#endif
