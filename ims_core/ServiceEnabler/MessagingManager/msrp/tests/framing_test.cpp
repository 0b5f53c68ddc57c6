// The received stream cut into messages and read: whatever the segments a
// peer's writes arrive in, every message comes out once with its body byte
// for byte, and bytes that begin no message cost only themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msrp_test_util.h"
#include "qor_msrp.h"
#include "qor_msrp_private.h"

namespace {

std::string Send(const std::string& id, const std::string& body, char flag = '$') {
  const std::string size = std::to_string(body.size());
  return "MSRP " + id + " SEND\r\nTo-Path: msrp://h:1/s;tcp\r\nFrom-Path: msrp://g:2/r;tcp\r\n"
         "Message-ID: m-" + id + "\r\nByte-Range: 1-" + size + "/" + size +
         "\r\nContent-Type: application/octet-stream\r\n\r\n" + body + "\r\n-------" + id + flag + "\r\n";
}

std::string Body(size_t size, unsigned seed) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; i++) body[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return body;
}

struct Received {
  std::string messageId;
  std::string body;
  T_Qor_UInt32 answer;
  char flag;
};

// The receive path as the receive loop runs it: framer, then the reader
// (a whole message, or its first part and the parts that continue it).
class Receiver {
 public:
  Receiver() { Qor_MsrpFramerCreate(&framer_); }
  ~Receiver() {
    Qor_MsrpChunkDestroy(&open_);
    Qor_MsrpFramerDestroy(&framer_);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Every other segment is read straight into the framer's room, as the
  // receive loop reads the socket, the rest put as copies: both frame alike.
  void Put(const std::string& segment) {
    const auto size = static_cast<T_Qor_UInt32>(segment.size());
    if (puts_++ % 2 == 0) {
      ASSERT_EQ(Qor_MsrpFramerPut(framer_, segment.data(), size), e_Qor_Status_Success);
    } else {
      char* pRoom = nullptr;
      ASSERT_EQ(Qor_MsrpFramerRoom(framer_, size + 100, &pRoom), e_Qor_Status_Success);
      std::copy(segment.begin(), segment.end(), pRoom);
      ASSERT_EQ(Qor_MsrpFramerCommit(framer_, size), e_Qor_Status_Success);
    }
    T_Qor_MsrpDelivery d = {};
    while ((status = Qor_StatusCode(Qor_MsrpFramerNext(framer_, &d))) == e_Qor_Status_Success) {
      ASSERT_LE(d.uiLength, kQorMsrpPartSize);
      Read(d);
    }
  }
  T_Qor_Bool Open() const {
    T_Qor_Bool bOpen = 9;
    Qor_MsrpFramerIsOpen(framer_, &bOpen);
    return bOpen;
  }
  T_Qor_UInt64 Dropped() const {
    T_Qor_UInt64 dropped = 0;
    Qor_MsrpFramerGetDropped(framer_, &dropped);
    return dropped;
  }

  std::vector<Received> received;
  bool partsSeen = false;
  T_Qor_Status status = 0;  // what the framer last said: 30 waiting, 60 broken

 private:
  size_t puts_ = 0;
  void Read(const T_Qor_MsrpDelivery& d) {
    const char* pNext = nullptr;
    if (d.bPartial == 0) {
      Qor_MsrpChunkDestroy(&open_);
      Qor_MsrpChunkCreate(&open_);
      T_Qor_Int32 kind = 0;
      Qor_MsrpRequestKind(d.pBytes, d.pBytes + d.uiLength, &kind);
      Qor_MsrpSendParse(open_, d.pBytes, d.pBytes + d.uiLength, kind == 0 ? 0 : 2, d.bEndLineFound, 0, &pNext);
    } else {
      partsSeen = true;
      ASSERT_NE(open_, nullptr);
      Qor_MsrpBodyContinue(open_, d.pBytes, d.pBytes + d.uiLength, d.bEndLineFound, 0, &pNext);
    }
    if (d.bEndLineFound == 0) return;
    EXPECT_EQ(pNext, d.pBytes + d.uiLength);  // the reader ends where the framer cut
    const T_Qor_MsrpMessage* m = open_->pMessage;
    Received r;
    r.messageId = m->pHeaders != nullptr ? Utf8(m->pHeaders->hMessageId) : "";
    const T_Qor_MsrpContentInfo* pInfo = m->pContentInfo;
    if (pInfo != nullptr && pInfo->pContent->uiLength != 0) {
      r.body.assign(reinterpret_cast<const char*>(pInfo->pContent->pData), pInfo->pContent->uiLength);
    }
    r.answer = open_->uiAnswerStatus;
    r.flag = static_cast<char>(d.cEndFlag);
    received.push_back(r);
    Qor_MsrpChunkDestroy(&open_);
  }

  T_Qor_MsrpFramer* framer_ = nullptr;
  T_Qor_MsrpChunk* open_ = nullptr;
};

void ExpectOnce(const std::vector<Received>& received, const std::string& id, const std::string& body) {
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].messageId, "m-" + id);
  EXPECT_EQ(received[0].answer, 200u);
  EXPECT_EQ(received[0].flag, '$');
  EXPECT_TRUE(received[0].body == body) << "body of " << body.size() << " bytes differs";
}

TEST(MsrpFramingTest, EveryBodySizeArrivesByteIdenticalOnceInThousandByteSegments) {
  for (size_t size : {0u, 1u, 2047u, 2048u, 2049u, 30000u, 1u << 20}) {
    const std::string body = Body(size, static_cast<unsigned>(size));
    const std::string stream = Send("t" + std::to_string(size), body);
    Receiver receiver;
    for (size_t at = 0; at < stream.size(); at += 1000) receiver.Put(stream.substr(at, 1000));
    ExpectOnce(receiver.received, "t" + std::to_string(size), body);
    EXPECT_EQ(receiver.partsSeen, size > kQorMsrpPartSize);
    EXPECT_EQ(receiver.Dropped(), 0u);
  }
}

TEST(MsrpFramingTest, AStreamSplitAtEveryOffsetGivesTheSameMessages) {
  const std::string first = Body(2049, 1);
  const std::string second = Body(5, 2);
  const std::string stream = Send("a1", first) + Send("b2", second, '$');
  for (size_t split = 0; split <= stream.size(); split++) {
    Receiver receiver;
    receiver.Put(stream.substr(0, split));
    receiver.Put(stream.substr(split));
    ASSERT_EQ(receiver.received.size(), 2u) << "split at " << split;
    EXPECT_TRUE(receiver.received[0].body == first) << "split at " << split;
    EXPECT_TRUE(receiver.received[1].body == second) << "split at " << split;
  }
}

TEST(MsrpFramingTest, ALongBodySplitAtSpreadOffsetsStillArrivesWhole) {
  const std::string body = Body(30000, 3);
  const std::string stream = Send("c3", body);
  for (size_t split = 1; split < stream.size(); split += 97) {
    Receiver receiver;
    receiver.Put(stream.substr(0, split));
    receiver.Put(stream.substr(split));
    ExpectOnce(receiver.received, "c3", body);
  }
}

TEST(MsrpFramingTest, OneByteAtATimeAndTwoMessagesInOneSegment) {
  const std::string stream = Send("d4", "first") + Send("e5", "second");
  Receiver bytewise;
  for (char c : stream) bytewise.Put(std::string(1, c));
  ASSERT_EQ(bytewise.received.size(), 2u);
  EXPECT_EQ(bytewise.received[1].body, "second");
  Receiver packed;
  packed.Put(stream);
  ASSERT_EQ(packed.received.size(), 2u);
  EXPECT_EQ(packed.received[0].body, "first");
}

TEST(MsrpFramingTest, AnEndLineWaitsForItsCrLfAndLookalikesInTheBodyDoNotEndIt) {
  const std::string body = "x\r\n-------f6y and\r\n-------f6$ without its CR LF";
  const std::string stream = Send("f6", body);
  Receiver receiver;
  receiver.Put(stream.substr(0, stream.size() - 2));  // up to the flag
  EXPECT_TRUE(receiver.received.empty());
  receiver.Put(stream.substr(stream.size() - 2));
  ExpectOnce(receiver.received, "f6", body);
}

TEST(MsrpFramingTest, BytesThatBeginNoMessageAreDroppedAndTheNextMessageIsRead) {
  const std::string junk = "GET / HTTP/1.1\r\nMSRPx\r\n" + std::string(13000, 'x') + "\r\n\r\n";
  const std::string stream = junk + Send("g7", "after");
  Receiver receiver;
  for (size_t at = 0; at < stream.size(); at += 1460) receiver.Put(stream.substr(at, 1460));
  ExpectOnce(receiver.received, "g7", "after");
  EXPECT_GE(receiver.Dropped(), 13000u);
  EXPECT_EQ(receiver.Open(), 0) << "nothing is left open";
}

// A frame whose end cannot be found leaves nothing to read on from: what
// follows it would be taken for its body. The stream breaks at once, and
// stays broken, whatever the segments.
TEST(MsrpFramingTest, AFrameThatCannotBeDelimitedBreaksTheStream) {
  const std::string head = "MSRP h9 SEND\r\nTo-Path: msrp://h:1/s;tcp\r\nFrom-Path: msrp://g:2/r;tcp\r\nMessage-ID: m9\r\n";
  const struct {
    const char* what;
    std::string frame;
  } cases[] = {
      {"a first line of 1025 bytes", "MSRP " + std::string(1020, 'a')},
      {"a header block past its bound", head + std::string(kQorMsrpMaxHeaderBlock, 'x')},
      {"a body past its Byte-Range by more than a part",
       head + "Byte-Range: 1-10/10\r\nContent-Type: text/plain\r\n\r\n0123456789" +
           std::string(kQorMsrpPartSize + 100, 'z')},
  };
  for (const auto& c : cases) {
    for (size_t segment : {size_t(1460), c.frame.size() + 200}) {
      SCOPED_TRACE(std::string(c.what) + ", segments of " + std::to_string(segment));
      const std::string stream = c.frame + Send("h10", "after");
      Receiver receiver;
      for (size_t at = 0; at < stream.size(); at += segment) receiver.Put(stream.substr(at, segment));
      EXPECT_EQ(receiver.status, e_Qor_Status_MsrpHeaderParser);
      EXPECT_TRUE(receiver.received.empty());
      receiver.Put(Send("h11", "later"));
      EXPECT_EQ(receiver.status, e_Qor_Status_MsrpHeaderParser);
      EXPECT_TRUE(receiver.received.empty());
    }
  }
}

// Within their bounds the same frames wait: a long header block that ends,
// a body a little past its range whose end line comes (read, and answered
// 400 by the reader), a frame whose body has no promised length.
TEST(MsrpFramingTest, FramesWithinTheirBoundsWaitAndAreRead) {
  const std::string head = "MSRP k1 SEND\r\nTo-Path: msrp://h:1/s;tcp\r\nFrom-Path: msrp://g:2/r;tcp\r\nMessage-ID: m-k1\r\n";
  const std::string filler = "X-Filler: " + std::string(kQorMsrpMaxHeaderBlock - head.size() - 200, 'x') + "\r\n";
  Receiver receiver;
  receiver.Put(head + filler);
  EXPECT_EQ(receiver.status, e_Qor_Status_NotFound);
  EXPECT_EQ(receiver.Open(), 1);
  receiver.Put("Byte-Range: 1-10/10\r\nContent-Type: text/plain\r\n\r\n0123456789" + std::string(5000, 'z') +
               "\r\n-------k1$\r\n");
  ASSERT_EQ(receiver.received.size(), 1u);
  EXPECT_EQ(receiver.received[0].answer, 400u);
  EXPECT_EQ(receiver.Open(), 0);
}

TEST(MsrpFramingTest, AMessageWithoutEndLineKeepsTheFramerBoundedAndCompletesNothing) {
  const std::string start = "MSRP h8 SEND\r\nMessage-ID: m\r\nContent-Type: a/b\r\n\r\n";
  Receiver receiver;
  receiver.Put(start);
  for (int i = 0; i < 100; i++) receiver.Put(std::string(1000, 'z'));
  EXPECT_TRUE(receiver.received.empty());
  EXPECT_TRUE(receiver.partsSeen);
}

// A later chunk of a message whose first chunk was read in full is framed
// by the pattern learnt from it only where the framer frames it alike: the
// whole SEND, its end line right after the body its range gives and
// nowhere before. Otherwise it is left to the framer, and the framer skips
// exactly what the pattern framed.
TEST(MsrpFramingTest, ThePatternFramesARepeatedChunkOnlyAsTheFramerWould) {
  const auto chunk = [](const std::string& id, const std::string& range, const std::string& body) {
    return "MSRP " + id + " SEND\r\nTo-Path: msrp://h:1/s;tcp\r\nFrom-Path: msrp://g:2/r;tcp\r\n"
           "Message-ID: m1\r\nByte-Range: " + range + "\r\nContent-Type: application/octet-stream\r\n\r\n" +
           body + "\r\n-------" + id + "+\r\n";
  };
  qor_msrp::ChunkPattern pattern;
  ASSERT_TRUE(pattern.Learn(chunk("t1", "1-8/*", "abcdefgh"), "t1", ""));
  const std::string next = chunk("t2", "9-16/*", "ijklmnop");
  struct Case {
    const char* what;
    std::string bytes;
    size_t framed;  // 0: left to the framer
  } cases[] = {
      {"a whole chunk, the next one after it", next + chunk("t3", "17-20/*", "qrst"), next.size()},
      {"not whole yet", next.substr(0, next.size() - 1), 0},
      {"its end line inside the range", chunk("t2", "9-38/*", "ij\r\n-------t2+\r\nklmnopqrstuvwx"), 0},
      {"a body longer than its range", chunk("t2", "9-10/*", "ijkl"), 0},
      {"an end line for a header line",
       "MSRP t2 SEND\r\n-------t2+\r\n" + next.substr(std::string("MSRP t2 SEND\r\n").size()), 0},
      {"other header lines", chunk("t2", "9-16/*", "ijklmnop").replace(20, 1, "H"), 0},
  };
  for (const Case& c : cases) {
    qor_msrp::RepeatedChunk framed;
    size_t length = 0;
    char flag = 0;
    const bool bFramed = pattern.MatchFrame(c.bytes, &framed, &length, &flag);
    EXPECT_EQ(bFramed ? length : 0, c.framed) << c.what;
    if (!bFramed) continue;
    EXPECT_EQ(std::string(framed.body), "ijklmnop") << c.what;
    EXPECT_EQ(flag, '+') << c.what;
    // The framer, skipping what the pattern framed, goes on with the next message.
    T_Qor_MsrpFramer* pFramer = nullptr;
    ASSERT_EQ(Qor_MsrpFramerCreate(&pFramer), e_Qor_Status_Success);
    Qor_MsrpFramerPut(pFramer, c.bytes.data(), static_cast<T_Qor_UInt32>(c.bytes.size()));
    T_Qor_MsrpDelivery d = {};
    ASSERT_EQ(Qor_MsrpFramerNext(pFramer, &d), e_Qor_Status_Success) << c.what;
    EXPECT_EQ(std::string(d.pBytes, d.uiLength), c.bytes.substr(0, length)) << c.what;
    Qor_MsrpFramerDestroy(&pFramer);
    ASSERT_EQ(Qor_MsrpFramerCreate(&pFramer), e_Qor_Status_Success);
    Qor_MsrpFramerPut(pFramer, c.bytes.data(), static_cast<T_Qor_UInt32>(c.bytes.size()));
    const char* pBytes = nullptr;
    T_Qor_UInt32 uiLength = 0;
    ASSERT_EQ(Qor_MsrpFramerAtStart(pFramer, &pBytes, &uiLength), e_Qor_Status_Success);
    EXPECT_EQ(std::string(pBytes, uiLength), c.bytes);
    ASSERT_EQ(Qor_MsrpFramerSkip(pFramer, static_cast<T_Qor_UInt32>(length)), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MsrpFramerNext(pFramer, &d), e_Qor_Status_Success);
    EXPECT_EQ(std::string(d.pBytes, d.uiLength), c.bytes.substr(length)) << c.what;
    Qor_MsrpFramerDestroy(&pFramer);
  }
  // A line of the pattern that a later chunk's id makes its end line ends
  // that chunk there, as the framer ends it: the pattern leaves it.
  const std::string dashed = chunk("t1", "1-8/*", "abcdefgh").insert(14, "-------t9+\r\n");
  ASSERT_TRUE(pattern.Learn(dashed, "t1", ""));
  qor_msrp::RepeatedChunk framed;
  size_t length = 0;
  char flag = 0;
  EXPECT_FALSE(pattern.MatchFrame(chunk("t9", "9-16/*", "ijklmnop").insert(14, "-------t9+\r\n"), &framed, &length,
                                  &flag));
  EXPECT_TRUE(pattern.MatchFrame(chunk("t2", "9-16/*", "ijklmnop").insert(14, "-------t9+\r\n"), &framed, &length,
                                 &flag));
  // In the midst of a message the framer has begun, nothing is framed elsewhere.
  T_Qor_MsrpFramer* pFramer = nullptr;
  ASSERT_EQ(Qor_MsrpFramerCreate(&pFramer), e_Qor_Status_Success);
  Qor_MsrpFramerPut(pFramer, next.data(), 60);
  T_Qor_MsrpDelivery d = {};
  EXPECT_EQ(Qor_MsrpFramerNext(pFramer, &d), e_Qor_Status_NotFound);
  const char* pBytes = nullptr;
  T_Qor_UInt32 uiLength = 0;
  EXPECT_EQ(Qor_MsrpFramerAtStart(pFramer, &pBytes, &uiLength), e_Qor_Status_NotFound);
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpFramerSkip(pFramer, 1)), e_Qor_Status_IllegalState);
  Qor_MsrpFramerDestroy(&pFramer);
}

TEST(MsrpFramingTest, RefusesNullArguments) {
  T_Qor_MsrpDelivery d = {};
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpFramerNext(nullptr, &d)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpFramerCreate(nullptr)), e_Qor_Status_NullPointer);
  T_Qor_MsrpFramer* pFramer = nullptr;
  ASSERT_EQ(Qor_MsrpFramerCreate(&pFramer), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpFramerPut(pFramer, nullptr, 3)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_MsrpFramerNext(pFramer, &d), e_Qor_Status_NotFound);
  Qor_MsrpFramerDestroy(&pFramer);
  EXPECT_EQ(pFramer, nullptr);
}

}  // namespace
