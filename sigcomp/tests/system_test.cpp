// The system as the SIP stack meets it: bad input, streams cut anywhere,
// callbacks that call back in, compartments and their ids, and more than
// one system in a process.
#include <gtest/gtest.h>

#include <random>

#include "sigcomp_test_support.h"
#include "vorn_sha1.h"
#include "vorn_sigcomp_format.h"

namespace {

// LOAD 32 := 0x0041, OUTPUT 32 (2 bytes), END-MESSAGE: outputs 00 41.
const Bytes kGoodMessage =
    BytecodeMessage(Hex("0e20a041"
                        "222002"
                        "2300000000000000"));

// A row with {} keeps these defaults; {131072, 128} replaces both.
struct Setup {
  uint32_t memory_size = 16384, cycles_per_bit = 16;
};

// A system with one compartment, as the SIP stack would have it.
class Peer {
 public:
  // The creation callback has stored the id by the time compartment_create returns. Its record is
  // then thrown away, so that the first Feed does not take it for a result.
  explicit Peer(Setup setup = {}) {
    system.configure(setup.memory_size, setup.cycles_per_bit, 2, nullptr);
    system.init(5060, nullptr);
    system.compartment_create(0, 4096, 0, RecordCreated);
    compartment = LastCompartment();
    TakeReports();
  }

  // Decompresses and confirms every decompressed message, answering what
  // was reported apart from "more input".
  std::vector<Reported> Feed(const Bytes& bytes, bool stream, uintptr_t key = 7) {
    system.decompress(key, stream, bytes.data(), static_cast<uint32_t>(bytes.size()), RecordData);
    std::vector<Reported> results;
    // Confirming a message can start the next one of a stream, whose report then lands in the
    // shared list. The loop therefore works on a list it has taken away, and asks again until a
    // round brings nothing new.
    for (std::vector<Reported> reports = TakeReports(); !reports.empty(); reports = TakeReports()) {
      for (const Reported& r : reports) {
        // How often more input is asked for depends on how the stream was cut, so these reports
        // would spoil a comparison between cuts.
        if (r.status == VORN_SIGCOMP_MORE_INPUT) continue;
        results.push_back(r);
        if (r.status == VORN_SIGCOMP_DECOMPRESSED)
          system.decompression_confirm(compartment, key, nullptr);
      }
    }
    return results;
  }

  vorn_sigcomp_instance system;
  uint32_t compartment = 0;
};

// The last three numbers are what the NACK must carry. Input that fails before any bytecode runs
// has opcode 0 and PC 0.
struct BadInput {
  const char* name;
  Setup setup;
  Bytes message;
  int reason, opcode, pc;
};

TEST(BadInput, GivesExactlyOneNackStoresNoStateAndTheNextMessageWorks) {
  // These are 6 bytes of bytecode, so the instruction after one copy stands at 128 + 6 = 134, and
  // after four copies at 128 + 24 = 152.
  const std::string create =
      "200a000006"
      "00";  // STATE-CREATE 10 bytes from 0
  // Several rows request a state before they fail, to show that the request is dropped with the
  // message. In the output row each OUTPUT asks for 40000 bytes: the first passes, and the second,
  // at 133, brings the total to 80000 and fails. That row needs the larger memory and cycle
  // setting to get so far.
  const BadInput cases[] = {
      {"failure after a state request", {}, BytecodeMessage(Hex(create + "00")), 3, 0x00, 134},
      {"invalid opcode", {}, BytecodeMessage(Hex(create + "24")), 19, 0x24, 134},
      {"fifth state creation at END-MESSAGE",
       {},
       BytecodeMessage(Hex(create + create + create + create + "2300000a00000600")),
       5,
       0x23,
       152},
      {"empty datagram", {}, Bytes(), 16, 0, 0},
      {"code destination 0", {}, Hex("f80100"), 17, 0, 0},
      {"bytecode shorter than code_len", {}, Hex("f8065100"), 16, 0, 0},
      {"not a SigComp message", {}, Hex("494e56495445"), 16, 0, 0},
      {"COPY-OFFSET back past address 0 with no circular buffer",
       {},
       BytecodeMessage(Hex("0ea040a064"
                           "0ea04232"
                           "0ea060a078"
                           "14a0820530")),
       4,
       0x14,
       142},
      {"output beyond the largest message",
       {131072, 128},
       BytecodeMessage(Hex("2200809c40"
                           "2200809c40"
                           "2300000000000000")),
       8,
       0x22,
       133},
      {"endless loop", {}, BytecodeMessage(Hex("1600")), 2, 0x16, 128},
      {"return on an empty stack",
       {},
       BytecodeMessage(Hex("0ea046a0c8"
                           "19")),
       9,
       0x19,
       133},
      {"header names an unknown state", {}, Hex("f9010203040506"), 1, 0, 0},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(c.setup);
    const std::vector<Reported> results = peer.Feed(c.message, false);
    ASSERT_EQ(1u, results.size());
    ASSERT_EQ(VORN_SIGCOMP_SEND_NACK, results[0].status);
    const Bytes& nack = results[0].data;
    // Three header bytes, reason, opcode, two bytes of PC and a 20-byte SHA-1 make 27; any details
    // follow from there.
    ASSERT_GE(nack.size(), 27u);
    EXPECT_EQ(c.reason, nack[3]);
    EXPECT_EQ(c.opcode, nack[4]);
    EXPECT_EQ(c.pc, nack[5] << 8 | nack[6]);
    if (c.reason == 2) {
      EXPECT_EQ(Bytes{16}, Bytes(nack.begin() + 27, nack.end()));  // the cycles per bit
    }
    // Nothing waits for a confirmation, and no state was stored.
    TakeReports();
    // Key 7 is the default key of Feed, so this confirms the very message that failed.
    peer.system.decompression_confirm(peer.compartment, 7, RecordConfirm);
    EXPECT_EQ(0, TakeReports().at(0).status);
    // The one state left is the dictionary.
    EXPECT_EQ(1u, peer.system.test_state_count());
    // The same peer and key are used again, so anything left over from the failed message would
    // show here.
    const std::vector<Reported> next = peer.Feed(kGoodMessage, false);
    ASSERT_EQ(1u, next.size());
    EXPECT_EQ(VORN_SIGCOMP_DECOMPRESSED, next[0].status);
    EXPECT_EQ("0041", HexOf(next[0].data));
  }
}

TEST(BadInput, AHeaderStateThatLiesPastTheEndOfMemoryIsASegfault) {
  // A state of 4 bytes at 0xF000, made while the memory reached that far ...
  Peer peer({131072, 16});
  // END-MESSAGE asks for 4 bytes from 0xF000, which is 61440: inside the memory this peer starts
  // with, but far past the 16384 set below. Nothing writes there, so the saved bytes are zero.
  const Bytes creator =
      BytecodeMessage(Hex("23000004"
                          "80f000"
                          "00"
                          "06"
                          "00"));
  ASSERT_EQ(VORN_SIGCOMP_DECOMPRESSED, peer.Feed(creator, false).at(0).status);
  ASSERT_EQ(2u, peer.system.test_state_count());
  // ... named by a header once the memory no longer reaches it.
  peer.system.configure(16384, 16, 2, nullptr);
  // The address is part of what is hashed, so it must be the one the state was created with, or
  // the header would name an unknown state and give reason 1 instead.
  const Bytes id = vorn::vorn_state_identifier(0xF000, 0, 6, Bytes(4, 0));
  const std::vector<Reported> results =
      peer.Feed(Hex("f9") + Bytes(id.begin(), id.begin() + 6), false);
  ASSERT_EQ(1u, results.size());
  ASSERT_EQ(VORN_SIGCOMP_SEND_NACK, results[0].status);
  EXPECT_EQ(4, results[0].data.at(3));
}

// --- streams -----------------------------------------------------------------

std::vector<Reported> FeedPieces(const Bytes& stream, const std::vector<size_t>& cuts) {
  // Each call has its own peer, so states saved in one run cannot change the next.
  Peer peer;
  std::vector<Reported> all;
  size_t from = 0;
  // One round more than there are cuts: the last takes the rest of the stream. A cut at 3 in 10
  // bytes gives 0 to 3 and 3 to 10, and no cuts give the stream in one piece. The cuts must
  // ascend.
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : stream.size();
    const std::vector<Reported> got =
        peer.Feed(Bytes(stream.begin() + from, stream.begin() + to), true);
    all.insert(all.end(), got.begin(), got.end());
    from = to;
  }
  return all;
}

// Joins status and data of each result in order, so two runs compare as one string and a mismatch
// prints readably.
std::string Summary(const std::vector<Reported>& results) {
  std::string out;
  for (const Reported& r : results) out += std::to_string(r.status) + ":" + HexOf(r.data) + " ";
  return out;
}

TEST(Streams, CutAtAnyByteGiveTheSameResultsAsInOnePiece) {
  const Bytes failing =
      BytecodeMessage(Hex("200a00000600"
                          "00"));
  // OUTPUT of the payload's 4 bytes, which need escaping on the stream.
  const Bytes escaped = BytecodeMessage(Hex("1c04a0c800"
                                            "22a0c804"
                                            "2300000000000000"),
                                        Hex("ffff00ff"));
  const std::vector<Bytes> streams = {
      vorn::vorn_record_mark(kGoodMessage),
      Hex("ffff") + vorn::vorn_record_mark(failing) + vorn::vorn_record_mark(kGoodMessage),
      vorn::vorn_record_mark(escaped) + vorn::vorn_record_mark(escaped),
      ReadTestFile("messages/50-A_2_4-r1+2-stream-based-transport.bin"),
      ReadTestFile("messages/51-A_2_4-r3-stream-based-transport.bin"),
      ReadTestFile("messages/53-A_2_4-r5-stream-based-transport.bin"),
      ReadTestFile("messages/54-A_2_4-r6-stream-based-transport.bin"),
      Hex("ff90") + vorn::vorn_record_mark(kGoodMessage),
      Hex("41ff90") + vorn::vorn_record_mark(kGoodMessage),
  };
  for (const Bytes& stream : streams) {
    const std::string whole = Summary(FeedPieces(stream, {}));
    // Without this, a stream that gives no results at all would compare equal at each cut.
    ASSERT_FALSE(whole.empty());
    // Covers each single cut, also those between an 0xFF and the byte that gives it its meaning.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
      ASSERT_EQ(whole, Summary(FeedPieces(stream, {cut}))) << "cut at " << cut;
    }
    // The fixed seed gives the same cuts in each run, so a failing round can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 20; ++round) {
      std::vector<size_t> cuts;
      // The step is taken inside the condition, so pieces are 1 to 5 bytes long and no cut falls
      // at or past the end.
      for (size_t at = 0; (at += 1 + random() % 5) < stream.size();) cuts.push_back(at);
      ASSERT_EQ(whole, Summary(FeedPieces(stream, cuts))) << "round " << round;
    }
  }
}

}  // namespace
