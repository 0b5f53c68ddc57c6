// The traffic log: owner-only, labelled blocks of start and header lines,
// and never a body, sent or received.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "qor_msrp.h"
#include "temp_dir.h"

namespace {

// Runs the traffic log against a real file in a temporary directory and judges it by the bytes
// left there. The main test opens the log over an existing file, feeds it a request in two pieces
// and a response, closes it and matches the whole text. It then opens the log again without
// emptying it and checks that the earlier text is still in front. The last test passes null
// handles, for which no file is needed.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(MsrpLogTest, WritesHeadersUnderOneLabelPerMessageAndNoBodies) {
  TempDir dir;
  const std::string path = dir.Path() + "/msrp.txt";
  // The file exists before the log opens it, so the mode check at the end covers a file the log
  // did not create itself.
  std::ofstream(path) << "old";
  T_Qor_HString hPath = nullptr;
  Qor_StringCreateFromAscii(path.c_str(), &hPath);
  T_Qor_MsrpLog* pLog = nullptr;
  ASSERT_EQ(Qor_MsrpLogOpen(hPath, 1, &pLog), e_Qor_Status_Success);
  const std::string send = "MSRP t1 SEND\r\nMessage-ID: m\r\nContent-Type: text/plain\r\n\r\nsecret words";
  // The closing 0 says the message goes on in the next write; the 1 after the rest ends it. Both
  // pieces must come out under a single label.
  ASSERT_EQ(Qor_MsrpLogWrite(pLog, e_Qor_MsrpLogDirection_FromTcp, send.data(), send.size(), 0), e_Qor_Status_Success);
  const std::string rest = " and more\r\n-------t1$\r\n";
  ASSERT_EQ(Qor_MsrpLogWrite(pLog, e_Qor_MsrpLogDirection_FromTcp, rest.data(), rest.size(), 1), e_Qor_Status_Success);
  const std::string response = "MSRP t1 200 OK\r\n-------t1$\r\n";
  ASSERT_EQ(Qor_MsrpLogWrite(pLog, e_Qor_MsrpLogDirection_ToTcp, response.data(), response.size(), 1),
            e_Qor_Status_Success);
  Qor_MsrpLogClose(&pLog);
  const std::string text = ReadFile(path);
  // regex_match has to cover the whole text, so one stray byte of the body, or a second label for
  // the second piece, fails it.
  EXPECT_TRUE(std::regex_match(text, std::regex("\n\n<<<<< FROM TCP\\(\\d+:\\d+:\\d+\\.\\d+\\)\n\n"
                                                "MSRP t1 SEND\r\nMessage-ID: m\r\nContent-Type: text/plain\r\n"
                                                "\n\n>>>>> TO TCP\\(\\d+:\\d+:\\d+\\.\\d+\\)\n\n"
                                                "MSRP t1 200 OK\r\n-------t1\\$\r\n")))
      << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("old"), std::string::npos);  // emptied when opened so
  // A second session appends to what the first wrote.
  ASSERT_EQ(Qor_MsrpLogOpen(hPath, 0, &pLog), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MsrpLogWrite(pLog, e_Qor_MsrpLogDirection_ToTcp, response.data(), response.size(), 1),
            e_Qor_Status_Success);
  Qor_MsrpLogClose(&pLog);
  EXPECT_EQ(ReadFile(path).substr(0, text.size()), text);
  EXPECT_GT(ReadFile(path).size(), text.size());
  struct stat info = {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  Qor_StringDestroy(&hPath);
}

TEST(MsrpLogTest, RefusesWhatItCannotWrite) {
  T_Qor_MsrpLog* pLog = nullptr;
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpLogOpen(nullptr, 0, &pLog)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpLogWrite(nullptr, 0, "x", 1, 1)), e_Qor_Status_InvalidHandle);
}

}  // namespace
