// Compression between two systems: every algorithm carries a SIP dialog
// from cold start through bytecode upload to state references, the output
// always equal to the input, and NACKs make the sender recover.
#include <gtest/gtest.h>

#include "sip_dialog.h"
#include "vorn_sha1.h"

namespace {

constexpr uint8_t kStateReference = 0x01;

struct AlgorithmCase {
  int number;
  const char* name;
  size_t bytecode_size;  // the algorithm's bytecode once the peer is known
  bool references_states;
};

const AlgorithmCase kAlgorithms[] = {
    {0, "cold-start LZSS", 127, false},
    {1, "LZW", 352, true},
    {2, "LZSS", 221, true},
    {3, "DEFLATE", 425, true},
};

size_t UploadedBytecode(const Bytes& wire) {
  if (wire.empty() || (wire[0] & kStateReference)) return 0;
  size_t at = 1;
  if (wire[0] & 0x04) at += wire[at] < 0x80 ? 1 : 1 + (wire[at] - 0x80);
  return static_cast<size_t>(wire[at]) << 4 | wire[at + 1] >> 4;
}

class Dialog : public ::testing::TestWithParam<AlgorithmCase> {
 protected:
  void SetUp() override {
    a.system.select_algorithm(a.compartment, GetParam().number, nullptr);
    b.system.select_algorithm(b.compartment, GetParam().number, nullptr);
  }
  Delivery Send(const SipMessage& m, bool stream = false) {
    return m.from_a ? Deliver(a, b, m.text, stream) : Deliver(b, a, m.text, stream);
  }
  SigcompPeer a, b;
};

TEST_P(Dialog, GoesFromColdStartToItsOwnBytecodeToStateReferencesUnchanged) {
  std::vector<Bytes> headers;
  size_t references = 0, own_uploads = 0;
  for (bool stream : {false, true}) {
    for (const SipMessage& m : SipDialog()) {
      const Delivery d = Send(m, stream);
      ASSERT_EQ(0, d.nack) << m.name;
      ASSERT_EQ(m.text, d.output) << m.name << (stream ? " over a stream" : "");
      if (d.wire[0] & kStateReference) ++references;
      if (UploadedBytecode(d.wire) == GetParam().bytecode_size) ++own_uploads;
      headers.push_back(Bytes(d.wire.begin(), d.wire.begin() + 3));
    }
  }
  // The first message of each side is cold start: the 127-byte bytecode.
  EXPECT_EQ("f807f1", HexOf(headers[0]));
  EXPECT_EQ(0xFC, headers[1][0]);  // returns the feedback item the first asked for
  EXPECT_GT(own_uploads, 0u);
  if (GetParam().references_states) {
    EXPECT_GT(references, 10u);
  } else {
    EXPECT_EQ(0u, references);
  }
}

TEST_P(Dialog, CarriesAMessageNearSixtyKilobytes) {
  for (const SipMessage& m : SipDialog()) ASSERT_EQ(m.text, Send(m).output) << m.name;
  const Bytes big = LargeNotify(59000);
  const Delivery d = Deliver(b, a, big, false);
  EXPECT_EQ(VORN_SIGCOMP_COMPRESSED, d.status);
  EXPECT_EQ(big, d.output);
  EXPECT_LT(d.wire.size(), big.size() / 2);
  const SipMessage after = SipDialog().back();
  EXPECT_EQ(after.text, Send(after).output);
}

TEST_P(Dialog, CompressesTheSameWayEveryTime) {
  SigcompPeer c, d;
  c.system.select_algorithm(c.compartment, GetParam().number, nullptr);
  d.system.select_algorithm(d.compartment, GetParam().number, nullptr);
  for (const SipMessage& m : SipDialog()) {
    const Delivery first = Send(m);
    const Delivery second = m.from_a ? Deliver(c, d, m.text, false) : Deliver(d, c, m.text, false);
    EXPECT_EQ(HexOf(first.wire), HexOf(second.wire)) << m.name;
  }
}

INSTANTIATE_TEST_SUITE_P(EachAlgorithm, Dialog, ::testing::ValuesIn(kAlgorithms),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           name.erase(std::remove_if(name.begin(), name.end(),
                                                     [](char c) { return !isalnum(c); }),
                                      name.end());
                           return name;
                         });

// LZW's table resets when its area fills, at whatever code that happens,
// the last of a message included; the states it asks for must still be the
// peer's. Messages of many lengths cross the area's end at many points.
TEST(Lzw, StaysInStepWithThePeerAcrossTableResets) {
  SigcompPeer a, b;
  a.system.select_algorithm(a.compartment, 1, nullptr);
  const std::vector<SipMessage> dialog = SipDialog();
  uint32_t seed = 7;
  size_t references = 0;
  for (int i = 0; i < 120; ++i) {
    const SipMessage& m = dialog[i % dialog.size()];
    Bytes text = m.text;
    seed = seed * 1103515245u + 12345u;
    text.resize(text.size() - (seed >> 16) % 200);  // lengths vary by up to 200
    const Delivery d = Deliver(a, b, text, false);
    ASSERT_EQ(text, d.output) << i;
    references += d.wire[0] & kStateReference;
    ASSERT_EQ(dialog[1].text, Deliver(b, a, dialog[1].text, false).output);
  }
  EXPECT_GT(references, 50u);
}

// A message that fills the 4096-byte area exactly makes the peer reset its
// table on the last code: the state it then keeps holds only the last
// string, and the state asked for must be named after that.
TEST(Lzw, MirrorsAResetOnTheLastCodeOfAMessage) {
  SigcompPeer a, b;
  a.system.select_algorithm(a.compartment, 1, nullptr);
  const std::vector<SipMessage> dialog = SipDialog();
  ASSERT_EQ(dialog[0].text, Deliver(a, b, dialog[0].text, false).output);  // cold start
  ASSERT_EQ(dialog[1].text, Deliver(b, a, dialog[1].text, false).output);
  Bytes fills;
  while (fills.size() < 4096) fills.insert(fills.end(), {'a', 'b', 'c', 'd'});
  const Delivery full = Deliver(a, b, fills, false);
  ASSERT_EQ(fills, full.output);
  ASSERT_EQ(352u, UploadedBytecode(full.wire));
  ASSERT_EQ(dialog[3].text, Deliver(b, a, dialog[3].text, false).output);
  const Delivery next = Deliver(a, b, dialog[2].text, false);
  EXPECT_EQ(dialog[2].text, next.output);
  EXPECT_EQ(kStateReference, next.wire[0] & kStateReference);
}

// A's compartment on `algorithm` through the whole dialog.
std::vector<SipMessage> RunDialog(SigcompPeer& a, SigcompPeer& b, int algorithm) {
  a.system.select_algorithm(a.compartment, algorithm, nullptr);
  const std::vector<SipMessage> dialog = SipDialog();
  for (const SipMessage& m : dialog) {
    EXPECT_EQ(m.text,
              (m.from_a ? Deliver(a, b, m.text, false) : Deliver(b, a, m.text, false)).output);
  }
  return dialog;
}

// The peer loses its states (its compartment went): the next reference is
// refused with STATE_NOT_FOUND and the sender uploads its bytecode again.
TEST(Nack, StateNotFoundIsRecoveredByUploadingAgain) {
  SigcompPeer a, b;
  const std::vector<SipMessage> dialog = RunDialog(a, b, 2);
  b.system.compartment_delete(0, b.compartment, nullptr);
  b.system.compartment_create(0, 8192, 0, RecordCreated);
  b.compartment = LastCompartment();
  TakeReports();
  const Bytes& text = dialog[2].text;  // A's INVITE
  const Delivery refused = Deliver(a, b, text, false);
  ASSERT_EQ(kStateReference, refused.wire[0] & kStateReference);
  EXPECT_EQ(1, refused.nack);
  const Delivery again = Deliver(a, b, text, false);
  EXPECT_EQ(0, again.wire[0] & kStateReference);
  EXPECT_EQ(221u, UploadedBytecode(again.wire));
  EXPECT_EQ(text, again.output);
}

// Any other reason starts the compartment over: cold start again, and the
// dialog goes on unchanged.
TEST(Nack, AnyOtherReasonResetsToColdStartKeepingTheAlgorithm) {
  SigcompPeer a, b;
  const std::vector<SipMessage> dialog = RunDialog(a, b, 3);
  const Delivery sent = Deliver(a, b, dialog[2].text, false);
  ASSERT_EQ(dialog[2].text, sent.output);
  // The peer says it ran out of cycles on that message.
  Bytes nack = {0xF8, 0x00, 0x01, 2, 0x00, 0x00, 0x00};
  const Bytes digest = vorn::vorn_sha1_digest(sent.wire);
  nack.insert(nack.end(), digest.begin(), digest.end());
  a.system.decompress(NextKey(), 0, nack.data(), static_cast<uint32_t>(nack.size()), RecordData);
  ASSERT_EQ(VORN_SIGCOMP_NACK_RECEIVED + 2, TakeReports().at(0).status);
  const Delivery cold = Deliver(a, b, dialog[7].text, false);
  EXPECT_EQ(127u, UploadedBytecode(cold.wire));
  EXPECT_EQ(dialog[7].text, cold.output);
  size_t own = 0;
  for (const SipMessage& m : dialog) {
    const Delivery d = m.from_a ? Deliver(a, b, m.text, false) : Deliver(b, a, m.text, false);
    ASSERT_EQ(m.text, d.output) << m.name;
    if (m.from_a && (UploadedBytecode(d.wire) == 425 || (d.wire[0] & kStateReference))) ++own;
  }
  EXPECT_GT(own, 0u);  // back on DEFLATE, not stuck in cold start
}

// A SIP stack that keeps a bounded list of compartments deletes the one it
// drops: its states, its compressor and its id must all go with it.
TEST(CompartmentDelete, ReleasesTheStatesAndTheCompressorOfThePeer) {
  SigcompPeer a, b;
  RunDialog(a, b, 2);
  ASSERT_GT(b.system.test_state_count(), 1u);
  b.system.compartment_delete(0, b.compartment, RecordCreated);
  EXPECT_EQ(VORN_SIGCOMP_REMOVED, TakeReports().at(0).status);
  EXPECT_EQ(1u, b.system.test_state_count());  // the dictionary alone
  const uint8_t byte = 'x';
  b.system.compress(b.compartment, 1, 0, &byte, 1, RecordData);
  EXPECT_EQ(VORN_SIGCOMP_UNKNOWN_COMPARTMENT, TakeReports().at(0).status);
}

// Positions are 16-bit; and the stateful bytecodes would read an empty
// message as a full buffer. Neither is compressed, for any algorithm.
TEST(Uncompressed, MessagesNoBytecodeCanCarryGoOutAsTheyStand) {
  const Bytes cases[] = {LargeNotify(65000), Bytes()};
  for (int algorithm = 0; algorithm < 4; ++algorithm) {
    SigcompPeer a, b;
    a.system.select_algorithm(a.compartment, algorithm, nullptr);
    for (const SipMessage& m : SipDialog()) {
      ASSERT_EQ(m.text,
                (m.from_a ? Deliver(a, b, m.text, true) : Deliver(b, a, m.text, true)).output);
    }
    for (const Bytes& text : cases) {
      const Delivery d = Deliver(a, b, text, true);
      EXPECT_EQ(VORN_SIGCOMP_SENT_UNCOMPRESSED, d.status);
      EXPECT_EQ(text, d.wire);  // not record-marked either
    }
  }
}

}  // namespace
