// Helpers of the trace and log tests: the process log opened with a sink
// that keeps every record it is handed, and little-endian field readers.
#ifndef TRACE_TEST_SUPPORT_H
#define TRACE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qor_log.h"
#include "temp_dir.h"

using Record = std::vector<uint8_t>;

inline uint16_t Le16(const Record& r, size_t at) { return static_cast<uint16_t>(r[at] | r[at + 1] << 8); }
inline uint32_t Le32(const Record& r, size_t at) {
  return Le16(r, at) | static_cast<uint32_t>(Le16(r, at + 2)) << 16;
}

inline Record ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Record(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A sink that keeps the records and can be told to fail its writes.
struct CaptureSink {
  std::vector<Record> records;
  int flushes = 0;
  bool fail = false;
  bool released = false;

  static T_Qor_Status Write(void* context, T_Qor_UInt32 length, const T_Qor_UInt8* record) {
    auto* self = static_cast<CaptureSink*>(context);
    if (self->fail) return e_Qor_Status_DiskSpace;
    self->records.emplace_back(record, record + length);
    return e_Qor_Status_Success;
  }
  static T_Qor_Status Flush(void* context) {
    static_cast<CaptureSink*>(context)->flushes++;
    return e_Qor_Status_Success;
  }
  static void Release(void* context) { static_cast<CaptureSink*>(context)->released = true; }

  T_Qor_LogSink Make() {
    T_Qor_LogSink hSink = nullptr;
    Qor_LogCreateSink(Write, Flush, this, Release, &hSink);
    return hSink;
  }
  // The records after the version record that every attachment writes first.
  std::vector<Record> Traces() const {
    std::vector<Record> out;
    for (const Record& r : records) {
      if (r[0] != 32) out.push_back(r);
    }
    return out;
  }
};

// The process log in its slot, reset (level 6) with one capturing sink.
class CapturedLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Qor_LogClaimGlobalSlot(&m_phSlot);
    ASSERT_EQ(Qor_LogCreate(m_phSlot), e_Qor_Status_Success);
    ASSERT_EQ(Qor_LogReset(Log()), e_Qor_Status_Success);
    ASSERT_EQ(Qor_LogAddSink(Log(), m_sink.Make()), e_Qor_Status_Success);
  }
  void TearDown() override { Qor_LogDestroy(m_phSlot); }

  T_Qor_Log Log() const { return *m_phSlot; }
  std::vector<Record> Traces() const { return m_sink.Traces(); }

  CaptureSink m_sink;
  T_Qor_Log*  m_phSlot = nullptr;
};

#endif
