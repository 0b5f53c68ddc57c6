// The strict MSRP peer itself: two of them carry messages, files in
// shuffled chunks and REPORTs to each other without a fault, and one of
// them refuses each frame RFC 4975 refuses, and a CPIM message with headers
// of MSRP's own that no RFC defines, written by hand onto its connection (a
// frame that cannot be read closes it, one that reads but breaks a rule is
// answered 400).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "msrp_strict_peer.h"
#include "sipp_run.h"
#include "wait_until.h"

namespace {

// Two connected peers, b connecting to a; both paths as the other expects,
// a's once b's first request (its binding SEND) has told it.
struct Pair {
  // Declaration order matters on teardown: b goes first, while a still exists. Port 0 names no
  // usable address, so b must take its target from a.Url().
  StrictMsrpPeer a{"127.0.0.1", 0, true, "peerA1"};
  StrictMsrpPeer b{"127.0.0.1", 9, false, "peerB1"};
  // The && chain fixes the order: a's URL is read only once both peers have started, and a's BOUND
  // event is awaited only after b has connected. A false result says only that some step failed,
  // so callers print Told() of both.
  bool Connected() { return a.Started() && b.Started() && b.Connect(a.Url()) && a.WaitForEvents("BOUND "); }
};

// Traffic runs both ways over one connection: b sends a text that asks for a success report and
// then a file, and a sends three numbered lines. Each side's event list is awaited before bodies
// are compared, and violations are checked last so that they cover the whole exchange.
TEST(StrictMsrpPeer, TwoPeersCarryMessagesShuffledFilesAndReports) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  Pair p;
  ASSERT_TRUE(p.Connected()) << p.a.Told() << p.b.Told();
  // The literal is split before "e" because a hex escape takes every hex digit after it, so
  // "\x9fe" would be read as one escape. The text is 12 bytes in UTF-8 but only 7 characters,
  // which shows up any range counted in characters.
  const std::string text = "gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x91\x8b";
  ASSERT_NE(p.b.Send("text/plain", text, "success=yes"), "");
  std::string file(1 << 20, '\0');
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (char& c : file) c = static_cast<char>(random());
  const std::string path = p.b.Dir() + "/file.bin";
  // The unnamed stream closes at the end of this statement, so the whole file is on disk before
  // SendFile is given its path.
  std::ofstream(path, std::ios::binary) << file;
  // rfind with position 0 matches only at the start: the result is 0 when the answer begins with
  // "error" and npos otherwise.
  ASSERT_EQ(p.b.SendFile(path, "application/octet-stream", "chunk=2048 order=shuffled").rfind("error", 0),
            std::string::npos);
  ASSERT_TRUE(p.a.Series(3, 20, "text/plain", "line"));
  ASSERT_TRUE(p.a.WaitForEvents("MESSAGE ", 2)) << p.a.Told();
  ASSERT_TRUE(p.b.WaitForEvents("MESSAGE ", 3)) << p.b.Told();
  EXPECT_EQ(p.a.Body(1), text);
  EXPECT_EQ(p.a.Body(2), file);
  // 1 << 20 bytes in chunks of 2048 make 512 chunks.
  EXPECT_NE(p.a.Events("MESSAGE 2 ")[0].find(" 512 out-of-order "), std::string::npos) << p.a.Told();
  EXPECT_EQ(p.b.Body(1) + p.b.Body(2) + p.b.Body(3), "line 1line 2line 3");
  // Asserted rather than expected, since the next check indexes the first REPORT. For the 12-byte
  // text it must contain " 1-12/12 000 200 OK".
  ASSERT_TRUE(p.b.WaitForEvents("REPORT ")) << p.b.Told();
  EXPECT_NE(p.b.Events("REPORT ")[0].find(" 1-" + std::to_string(text.size()) + "/" +
                                          std::to_string(text.size()) + " 000 200 OK"),
            std::string::npos);
  EXPECT_TRUE(p.b.WaitForEvents("ANSWERED ", 3)) << p.b.Told();
  EXPECT_TRUE(p.a.Violations().empty()) << p.a.Told();
  EXPECT_TRUE(p.b.Violations().empty()) << p.b.Told();
}

// A plain socket connected to a listening peer, writing frames by hand.
class HandWritten {
 public:
  explicit HandWritten(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    const sockaddr_in address = LoopbackAddress(port);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~HandWritten() { close(fd_); }
  bool Write(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into a failed send instead of
    // a SIGPIPE that would end the test program. A partial send counts as failure too.
    return connected_ && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The head carries everything between the start line and the end-line, including the blank line
// and body if there are any. A case that breaks the end-line passes its own tail, or an empty one
// when the head already holds it.
std::string Frame(const std::string& head, const std::string& tail = "-------abcd$\r\n") {
  return "MSRP abcd SEND\r\n" + head + tail;
}

TEST(StrictMsrpPeer, RefusesWhatTheRfcRefuses) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  const std::string to = "To-Path: msrp://127.0.0.1:1/peerA1;tcp\r\n";
  const std::string from = "From-Path: msrp://127.0.0.1:9/hand1;tcp\r\n";
  const std::string paths = to + from;
  // The range 1-5/5 fits the five bytes of "hello", so cases built on this body do not fail over
  // its length.
  const std::string body = "Byte-Range: 1-5/5\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
  const std::string cpim = "From: <sip:hand@example.com>\r\nTo: <sip:peer@example.com>\r\n"
                           "DateTime: 2026-12-15T18:00:00Z\r\n\r\nContent-Type: text/plain\r\n\r\nhello";
  // The lengths sit just outside the MSRP limits of 4 to 32 characters for an identifier: 33 is
  // one too long, 3 one too short.
  const struct {
    const char* name;
    std::string frame;
    bool bCloses;  // not readable: the peer closes the connection
  } cases[] = {
      {"a 33-character transaction id", "MSRP " + std::string(33, 'a') + " SEND\r\n" + paths + "Message-ID: m123\r\n-------" + std::string(33, 'a') + "$\r\n", true},
      {"a transaction id outside the alphabet", "MSRP ab_cd SEND\r\n" + paths + "Message-ID: m123\r\n-------ab_cd$\r\n", true},
      {"a 3-character transaction id", "MSRP abc SEND\r\n" + paths + "Message-ID: m123\r\n-------abc$\r\n", true},
      {"a 33-character Message-ID", Frame(paths + "Message-ID: " + std::string(33, 'm') + "\r\n"), true},
      {"a method in lower case", "MSRP abcd send\r\n" + paths + "Message-ID: m123\r\n-------abcd$\r\n", true},
      {"From-Path before To-Path", Frame(from + to + "Message-ID: m123\r\n"), true},
      {"no From-Path", Frame(to + "Message-ID: m123\r\n" + body), true},
      {"two spaces after a colon", Frame(paths + "Message-ID:  m123\r\n"), true},
      {"an end-line of another transaction", Frame(paths + "Message-ID: m123\r\n", "-------abce$\r\n"), true},
      {"an end-line without its flag", Frame(paths + "Message-ID: m123\r\n", "-------abcd\r\n"), true},
      {"a Byte-Range longer than the body", Frame(paths + "Message-ID: m123\r\nByte-Range: 1-6/6\r\n"
                                                  "Content-Type: text/plain\r\n\r\nhello\r\n-------abcd$\r\n", ""), true},
      {"no Message-ID", Frame(paths + body), false},
      {"a Byte-Range shorter than its total's chunk", Frame(paths + "Message-ID: m123\r\nByte-Range: 2-6/5\r\n"
                                                            "Content-Type: text/plain\r\n\r\nhello\r\n"), false},
      {"a CPIM SEND with its time in a header of no MSRP RFC",
       Frame(paths + "Message-ID: m123\r\nDateTime: 2026-12-15T18:00:00Z\r\nByte-Range: 1-" +
             std::to_string(cpim.size()) + "/" + std::to_string(cpim.size()) +
             "\r\nContent-Type: message/cpim\r\n\r\n" + cpim + "\r\n"), false},
      {"a chunk without Byte-Range", Frame(paths + "Message-ID: m123\r\nContent-Type: text/plain\r\n\r\nhello\r\n",
                                           "-------abcd+\r\n"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new port and a new peer, so events left by one frame cannot satisfy the
    // checks of the next.
    const uint16_t port = FreeLoopbackPort();
    StrictMsrpPeer peer("127.0.0.1", port, true, "peerA1");
    ASSERT_TRUE(peer.Started());
    // Stays open until the end of the iteration, so a close seen below is not caused by this side
    // hanging up.
    HandWritten hand(port);
    ASSERT_TRUE(hand.Write(c.frame));
    EXPECT_TRUE(peer.WaitForEvents("VIOLATION ")) << peer.Told();
    if (c.bCloses) {
      EXPECT_TRUE(peer.WaitForEvents("CLOSED violation")) << peer.Told();
    }
    // Checked after the violation has arrived: earlier, an empty list could just mean that the
    // frame had not been read yet.
    EXPECT_TRUE(peer.Events("MESSAGE ").empty()) << peer.Told();
  }
}

}  // namespace
