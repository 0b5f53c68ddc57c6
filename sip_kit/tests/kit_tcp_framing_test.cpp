// Cutting a TCP byte stream into SIP messages by Content-Length.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ifx_sip_stack_private.h"

namespace {

struct Framed {
  std::string message;
  // When set, message is left empty, so only the flag tells an oversized message from one that
  // really had no bytes.
  bool tooLarge;
};

// Feeds the chunks in order, as the SIP thread does, and collects every
// complete message; *pbFailed reports a refused stream.
std::vector<Framed> Frame(const std::vector<std::string>& chunks, bool* pbFailed = nullptr) {
  // Serves only as the key under which the assembler instance is created, fetched and deleted; no
  // socket is opened here.
  const int32_t kSocket = 77;
  EXPECT_EQ(IFX_SIP_TcpAssemblerInit(), 0);
  EXPECT_EQ(IFX_SIP_TcpAssemblerCreateAndAddInstance(kSocket), 0);
  x_IFX_SIP_TcpAssembler* pAsm = IFX_SIP_TcpAssemblerGetInstance(kSocket);
  std::vector<Framed> out;
  if (pbFailed != nullptr) *pbFailed = false;
  for (const std::string& chunk : chunks) {
    uint32_t uiOffset = 0;
    // One chunk may hold several messages or only a piece of one, so the offset moves by what each
    // call consumed rather than by the whole chunk.
    while (uiOffset < chunk.size()) {
      uint32_t uiConsumed = 0;
      uint8_t bComplete = 0, bTooLarge = 0;
      if (IFX_SIP_TcpAssemblerAssembleMessage(
              pAsm, reinterpret_cast<const uint8_t*>(chunk.data()) + uiOffset,
              chunk.size() - uiOffset, &uiConsumed, &bComplete, &bTooLarge) != 0) {
        if (pbFailed != nullptr) *pbFailed = true;
        break;
      }
      uiOffset += uiConsumed;
      // A partial message stays inside the assembler and later chunks complete it, which is why
      // one instance serves the whole stream.
      if (!bComplete) continue;
      uint32_t uiSize = 0;
      const char* pMessage = IFX_SIP_TcpAssemblerGetMessage(pAsm, &uiSize);
      // The size is fetched before the reset, but the copy below still reads through pMessage, so
      // it depends on the reset leaving those bytes in place.
      IFX_SIP_TcpAssemblerResetSize(pAsm);
      out.push_back({bTooLarge ? std::string() : std::string(pMessage, uiSize), bTooLarge != 0});
      if (bTooLarge) {
        // The size reported for an oversized message is the limit itself, not the length the
        // message had on the wire.
        EXPECT_EQ(uiSize, IFX_SIP_MAX_MESSAGE);
      }
    }
  }
  IFX_SIP_TcpAssemblerDeleteInstance(kSocket);
  IFX_SIP_TcpAssemblerDeInit();
  return out;
}

// Stops after the Via line without the empty line, so each case can add headers and must end the
// header block itself.
const std::string kHead = "MESSAGE sip:b@example.com SIP/2.0\r\nVia: SIP/2.0/TCP a.example.com\r\n";

struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> messages;
};

TEST(TcpFraming, MessagesAreCutWhereTheirContentLengthSays) {
  const std::string body5 = kHead + "l: 5\r\n\r\nhello";
  const std::string response = "SIP/2.0 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  const std::string noLength = kHead + "\r\n";
  // Leftover bytes stay in the stream: in the case with blanks before the colon, length 4 takes
  // "body", and "NEXT" then opens the second message. Bytes that never reach an empty line, such
  // as "trailing", yield no message.
  const Case cases[] = {
      {"no Content-Length ends at the empty line", {noLength + "trailing"}, {noLength}},
      {"Content-Length 0",
       {kHead + "Content-Length: 0\r\n\r\n"},
       {kHead + "Content-Length: 0\r\n\r\n"}},
      {"compact l frames a 5-byte body", {body5 + "NEXT"}, {body5}},
      {"name case does not matter",
       {kHead + "CONTENT-length: 2\r\n\r\nok"},
       {kHead + "CONTENT-length: 2\r\n\r\nok"}},
      {"blanks before the colon still frame the body",
       {kHead + "Content-Length \t: 4\r\n\r\nbodyNEXT", kHead + "l : 1\r\n\r\nZ"},
       {kHead + "Content-Length \t: 4\r\n\r\nbody", "NEXT" + kHead + "l : 1\r\n\r\nZ"}},
      {"a name with a blank inside is another header",
       {kHead + "Content -Length: 4\r\n\r\n"},
       {kHead + "Content -Length: 4\r\n\r\n"}},
      {"value split across two reads",
       {kHead + "Content-Length: 1", "2\r\n\r\n123456789012"},
       {kHead + "Content-Length: 12\r\n\r\n123456789012"}},
      {"header value split across three reads",
       {kHead + "Con", "tent-Le", "ngth: 3\r\n\r\nxyz"},
       {kHead + "Content-Length: 3\r\n\r\nxyz"}},
      {"folded continuation line",
       {kHead + "Subject: a\r\n b\r\nl: 1\r\n\r\nZ"},
       {kHead + "Subject: a\r\n b\r\nl: 1\r\n\r\nZ"}},
      {"two messages in one read", {body5 + response}, {body5, response}},
      {"CR LF before a message stays in its bytes",
       {"\r\n\r\n" + response},
       {"\r\n\r\n" + response}},
      {"a value with letters is given up",
       {kHead + "Content-Length: 12abc\r\n\r\nrest"},
       {kHead + "Content-Length: 12abc\r\n\r\n"}},
      {"body byte by byte", {body5.substr(0, body5.size() - 3), "l", "l", "o"}, {body5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Framed> framed = Frame(c.chunks);
    // Must be an ASSERT, because the loop below indexes c.messages by the framed count.
    ASSERT_EQ(framed.size(), c.messages.size());
    for (size_t i = 0; i < framed.size(); ++i) {
      EXPECT_FALSE(framed[i].tooLarge);
      EXPECT_EQ(framed[i].message, c.messages[i]);
    }
  }
}

TEST(TcpFraming, AMessageOverTheLimitIsReportedTooLargeAndTheNextOneIsIntact) {
  const std::string big = kHead + "Content-Length: 70000\r\n\r\n" + std::string(70000, 'x');
  const std::string next = "SIP/2.0 200 OK\r\nl: 2\r\n\r\nok";
  // As a stream arrives: reads of at most 65,535 bytes.
  std::string stream = big + next;
  std::vector<std::string> chunks;
  // The stream is 70,118 bytes, so the reads are 65,535 and 4,583. The second holds the last 4,557
  // bytes of the big message and then all of next, so the cut between them falls inside one read.
  for (size_t at = 0; at < stream.size(); at += 65535) chunks.push_back(stream.substr(at, 65535));
  std::vector<Framed> framed = Frame(chunks);
  ASSERT_EQ(framed.size(), 2u);
  EXPECT_TRUE(framed[0].tooLarge);
  EXPECT_FALSE(framed[1].tooLarge);
  EXPECT_EQ(framed[1].message, next);
}

TEST(TcpFraming, StreamsWithAnUnusableLengthAreRefused) {
  // The repeated header carries the same value, 1, so repetition alone is refused, not just a
  // conflict. 99999999999 is above 4294967295, the largest 32-bit value.
  const Case cases[] = {
      {"second Content-Length", {kHead + "Content-Length: 1\r\nl: 1\r\n\r\nx"}, {}},
      {"length beyond 32 bits", {kHead + "Content-Length: 99999999999\r\n\r\n"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool bFailed = false;
    EXPECT_TRUE(Frame(c.chunks, &bFailed).empty());
    // An empty result alone would also fit a message still waiting for bytes; the flag proves the
    // refusal.
    EXPECT_TRUE(bFailed);
  }
}

}  // namespace
