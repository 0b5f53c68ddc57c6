// "sip.txt" entries in their exact format with credentials masked, and the
// reading of DNS names from answer messages.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "port_fixture.h"
#include "sip_trace_path.h"

namespace {

// Binary mode keeps the "\r\n" pairs that the patterns below match. A missing file reads as "",
// the same as an empty one.
std::string ReadTrace() {
  std::ifstream file(SipTracePath(), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gives -1 for a missing file, which passes an upper-bound check, so only a lower bound or a test
// for -1 tells whether the file exists.
off_t SizeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// ctest runs each case as a process of its own, side by side, and all of
// them trace into the one "sip.txt" of the program's directory: a case holds
// this lock while it owns the file.
class TraceFileOwner {
 public:
  // The lock sits on a file of its own because "sip.txt" is unlinked and renamed during a case,
  // and a flock follows the open file, not its name. The call blocks until the process holding it
  // lets go.
  TraceFileOwner() : fd_(open((SipTracePath() + ".lock").c_str(), O_RDWR | O_CREAT, 0600)) {
    flock(fd_, LOCK_EX);
  }
  // Closing the only descriptor drops the lock; the lock file itself stays for the next case.
  ~TraceFileOwner() { close(fd_); }
  // A copy would close the same descriptor a second time and release the lock early.
  TraceFileOwner(const TraceFileOwner&) = delete;
  TraceFileOwner& operator=(const TraceFileOwner&) = delete;

 private:
  int fd_;
};

// With tracing off nothing is written, whatever arrives; with it on the file
// never passes its cap: the older part moves to "sip.txt.1", once.
TEST(SipTrace, TheFileIsWrittenOnlyWhenTracingIsOnAndNeverPassesItsCap) {
  // Declared first, so it is destroyed last and the lock still covers the final unlink.
  const TraceFileOwner owner;
  // 329 bytes; with a header of about 80 an entry takes roughly 410, so nine or ten fit under the
  // cap of 4096 and 200 of them rotate the file many times.
  const std::string message = "MESSAGE sip:a@h SIP/2.0\r\n" + std::string(300, 'x') + "\r\n\r\n";
  const std::string oversized(5000, 'y');
  const std::string old = SipTracePath() + ".1";
  constexpr T_Qor_UInt32 kCap = 4096;
  const struct {
    const char* what;
    T_Qor_UInt32 uiCap;
  } cases[] = {{"tracing off", 0}, {"tracing on", kCap}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(SipTracePath().c_str());
    unlink(old.c_str());
    // A cap of 0 also returns 0: it opens nothing and is not an error.
    ASSERT_EQ(IFX_SIP_OpenTrace(c.uiCap), 0);
    for (int i = 0; i < 200; ++i) {
      IFX_SIP_TraceReceived("10.0.0.2", 5070, "10.0.0.1", 5060, 0, message.data(), message.size());
      // Checking after each entry works because the writer flushes before it returns. With tracing
      // off the size is -1 and passes.
      ASSERT_LE(SizeOf(SipTracePath()), static_cast<off_t>(kCap)) << i;
    }
    // Sent last: had it been written, it would be in the current file, where the search for "yyyy"
    // looks.
    IFX_SIP_TraceReceived("10.0.0.2", 5070, "10.0.0.1", 5060, 0, oversized.data(),
                          oversized.size());
    ASSERT_EQ(IFX_SIP_CloseTrace(), 0);
    if (c.uiCap == 0) {
      EXPECT_EQ(SizeOf(SipTracePath()), -1) << "no file at all";
      EXPECT_EQ(SizeOf(old), -1);
      continue;
    }
    EXPECT_GT(SizeOf(SipTracePath()), 0);
    EXPECT_LE(SizeOf(old), static_cast<off_t>(kCap));
    // Also proves that the old file exists, since -1 would pass the check above.
    EXPECT_GT(SizeOf(old), static_cast<off_t>(kCap / 2)) << "rotated, not emptied";
    EXPECT_EQ(ReadTrace().find("yyyy"), std::string::npos) << "an entry over the cap is left out";
  }
  unlink(old.c_str());
}

TEST(SipTrace, EntriesCarryTheirHeaderLineAndTheMessageWithCredentialsMasked) {
  const TraceFileOwner owner;
  // The file holds whole SIP traffic: only its owner may read it, whether
  // it is new or left readable by an older run.
  for (bool bLeftOver : {false, true}) {
    unlink(SipTracePath().c_str());
    // Leaves an empty file with wider permissions for the open to find.
    if (bLeftOver) close(open(SipTracePath().c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(IFX_SIP_OpenTrace(kIfxSipTraceCap), 0);
    struct stat info {};
    ASSERT_EQ(stat(SipTracePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << (bLeftOver ? "left over" : "new");
    // Opening while a trace is open returns 0 and does nothing, so the first pass must close for
    // the second to test the left-over file. The second stays open for the entries below.
    if (!bLeftOver) {
      ASSERT_EQ(IFX_SIP_CloseTrace(), 0);
    }
  }
  const std::string request =
      "REGISTER sip:ims.example SIP/2.0\r\nAuthorization: Digest username=\"alice\", "
      "response=\"0123\"\r\n"
      "Proxy-Authorization: Digest secret\r\nContent-Length: 0\r\n\r\n";
  const std::string reply = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
  // Sent takes the local end first, Received the remote end first; both headers still print the
  // local end first. The flag 0 prints UDP, 1 prints TCP.
  IFX_SIP_TraceSent("10.0.0.1", 5060, "10.0.0.2", 5070, 0, request.data(), request.size());
  IFX_SIP_TraceReceived("10.0.0.2", 5070, "10.0.0.1", 5060, 1, reply.data(), reply.size());
  ASSERT_EQ(IFX_SIP_CloseTrace(), 0);
  std::string trace = ReadTrace();
  std::regex sent(
      "^\n>>>>>\\((\\d+):(\\d+):(\\d+)\\.(\\d+)\\) Sending Message on "
      "\\[10\\.0\\.0\\.1:5060:UDP\\] to "
      "\\[10\\.0\\.0\\.2:5070\\]\n\n");
  std::regex received(
      "\n<<<<<\\(\\d+:\\d+:\\d+\\.\\d+\\) Received Message on \\[10\\.0\\.0\\.1:5060:TCP\\] from "
      "\\[10\\.0\\.0\\.2:5070\\]\n\nSIP/2\\.0 200 OK\r\nContent-Length: 0\r\n\r\n$");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(trace, match, sent)) << trace;
  // The four groups are hour, minute, second and millisecond: "7" or "0" passes, "07" does not.
  for (int field = 1; field <= 4; ++field)
    EXPECT_TRUE(match[field].str() == "0" || match[field].str()[0] != '0') << "no leading zeros";
  EXPECT_TRUE(std::regex_search(trace, received)) << trace;
  EXPECT_NE(trace.find("Authorization: ***\r\nProxy-Authorization: ***\r\n"), std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("alice"), std::string::npos);
  EXPECT_EQ(trace.find("secret"), std::string::npos);

  // A restart truncates the file; without an open file nothing is written.
  ASSERT_EQ(IFX_SIP_OpenTrace(kIfxSipTraceCap), 0);
  ASSERT_EQ(IFX_SIP_CloseTrace(), 0);
  IFX_SIP_TraceSent("10.0.0.1", 5060, "10.0.0.2", 5070, 0, reply.data(), reply.size());
  EXPECT_EQ(ReadTrace(), "");
}

// One parse: "start" is the position passed in, "end" the one expected back. Rows that expect -1
// have their "text" and "end" left unchecked.
struct NameCase {
  const char* name;
  std::vector<T_Qor_UInt8> message;
  T_Qor_UInt32 start;
  int result;
  const char* text;
  T_Qor_UInt32 end;
};

TEST(DnsNames, CompressedAndPlainNamesAreReadWithinTheMessage) {
  // "sip.example.com" at offset 0, then names that point back to it.
  const std::vector<T_Qor_UInt8> base = {3,   's', 'i', 'p', 7,   'e', 'x', 'a', 'm',
                                         'p', 'l', 'e', 3,   'c', 'o', 'm', 0};
  // The base takes 17 bytes (4 + 8 + 4 + 1), so each tail starts at offset 17.
  auto with = [&](std::vector<T_Qor_UInt8> tail) {
    std::vector<T_Qor_UInt8> message = base;
    message.insert(message.end(), tail.begin(), tail.end());
    return message;
  };
  // In "label then pointer" the label fills 17 to 21 and the pointer 22 and 23. It leads to offset
  // 4, "example.com", yet the position ends at 24, just behind the pointer and not where the name
  // it leads to ends. The loop row points at its own offset, 17.
  const NameCase cases[] = {
      {"three labels", base, 0, 0, "sip.example.com", 17},
      {"root name", {0}, 0, 0, "", 1},
      {"label then pointer", with({4, '_', 's', 'i', 'p', 0xC0, 4}), 17, 0, "_sip.example.com", 24},
      {"pointer alone", with({0xC0, 0}), 17, 0, "sip.example.com", 19},
      {"label past the end", {5, 'a', 'b'}, 0, -1, "", 0},
      {"position past the end", base, 17, -1, "", 17},
      {"pointer loop", with({0xC0, 17}), 17, -1, "", 17},
      {"pointer outside the message", with({0xC0, 0x7F}), 17, -1, "", 17},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    char name[kIfxSipDnsNameSize];
    T_Qor_UInt32 position = c.start;
    ASSERT_EQ(IFX_SIP_DnsParseName(c.message.data(), c.message.size(), &position, name), c.result);
    if (c.result != 0) continue;
    EXPECT_STREQ(name, c.text);
    EXPECT_EQ(position, c.end);
  }
}

// Five labels of 63 bytes, the longest DNS allows, make 319 characters with their dots. The
// message is complete and ends in a zero byte, so only the total length is left as a reason to
// refuse.
TEST(DnsNames, ANameLongerThanTheBufferIsRefused) {
  std::vector<T_Qor_UInt8> message;
  for (int label = 0; label < 5; ++label) {
    message.push_back(63);
    message.insert(message.end(), 63, 'a');
  }
  message.push_back(0);
  char name[kIfxSipDnsNameSize];
  T_Qor_UInt32 position = 0;
  EXPECT_EQ(IFX_SIP_DnsParseName(message.data(), message.size(), &position, name), -1);
}

}  // namespace
