// The entry points as the SIP stack calls them: before init, configuration,
// compartments and their ids, compress requests, confirmation, NACKs from
// the peer, nested calls from callbacks and two systems side by side.
#include <gtest/gtest.h>

#include "sigcomp_test_support.h"
#include "vorn_sha1.h"
#include "vorn_sigcomp_format.h"
#include "vorn_sigcomp_ids.h"

namespace {

// LOAD 32 := 0x0041, OUTPUT 32 (2 bytes), END-MESSAGE: outputs 00 41.
const Bytes kGoodMessage =
    BytecodeMessage(Hex("0e20a041"
                        "222002"
                        "2300000000000000"));
// Outputs UDVM_memory_size and creates a 4-byte state of it at END-MESSAGE.
const Bytes kMemorySizeMessage =
    BytecodeMessage(Hex("220002"
                        "2300000400000600"));

// Callbacks that carry just a status go into the same list as those with data, value 0 and data
// empty, so a test can check the order across both kinds.
void RecordStatus(int status) { Reports().push_back({0, status, {}}); }
// The arguments arrive as code, then id, and are swapped here: the id becomes the report's value
// and the code its status.
void RecordEvent(int code, uint32_t id) { Reports().push_back({id, code, {}}); }

// Reduces reports to their statuses in order of arrival, so a whole run of callbacks compares as
// one list.
std::vector<int> Statuses(const std::vector<Reported>& reports) {
  std::vector<int> statuses;
  for (const Reported& r : reports) statuses.push_back(r.status);
  return statuses;
}

TEST(EntryPoints, BeforeInitEveryOneReportsAFailure) {
  vorn_sigcomp_instance system;
  // The list of reports is shared by the tests, so whatever an earlier one left has to go first.
  TakeReports();
  const uint8_t byte = 0xF8;
  system.compartment_create(1, 2048, 0, RecordCreated);
  // 0 means no compartment here, as the ids handed out start at 1.
  EXPECT_EQ(0u, LastCompartment());
  system.compartment_reset(2, 1, RecordCreated);
  system.compartment_delete(3, 1, RecordCreated);
  system.decompression_confirm(1, 4, RecordConfirm);
  system.decompress(5, 0, &byte, 1, RecordData);
  system.compress(1, 6, 0, &byte, 1, RecordData);
  system.select_algorithm(1, 2, RecordEvent);
  system.shutdown(RecordStatus);
  // Compared as one list in call order, so an extra or missing callback fails the test as well as
  // a wrong status.
  EXPECT_EQ((std::vector<int>{1, 0, 4, 0, VORN_SIGCOMP_STOPPED, VORN_SIGCOMP_UNKNOWN_COMPARTMENT,
                              VORN_SIGCOMP_UNKNOWN_COMPARTMENT}),
            Statuses(TakeReports()));
}

TEST(EntryPoints, ConfigureRefusesWhatTheStandardDoesNotAllowAndKeepsTheOldValues) {
  struct Values {
    uint32_t memory, cycles, version;
    int accepted;
  };
  // Each refused row spoils one value. 3000 and 24 lie between accepted values but are not powers
  // of two; the others are too small, too large, or version 0.
  const Values values[] = {
      {2048, 128, 1, 1}, {131072, 16, 2, 1}, {1024, 16, 2, 0},
      {3000, 16, 2, 0},  {262144, 16, 2, 0}, {16384, 8, 2, 0},
      {16384, 24, 2, 0}, {16384, 256, 2, 0}, {16384, 16, 0, 0},
  };
  vorn_sigcomp_instance system;
  system.init(0, nullptr);
  for (const Values& v : values) {
    // Puts back known values before each row, so that an accepted row does not affect the next and
    // a refused one has something to leave unchanged.
    system.configure(8192, 16, 2, nullptr);
    TakeReports();
    system.configure(v.memory, v.cycles, v.version, RecordStatus);
    EXPECT_EQ(v.accepted, TakeReports().at(0).status) << v.memory << " " << v.cycles;
    if (v.accepted) continue;
    // The machine still sees the old memory: 8192 less the message.
    system.decompress(1, 0, kMemorySizeMessage.data(),
                      static_cast<uint32_t>(kMemorySizeMessage.size()), RecordData);
    // Frees key 1 for the next row, whose message would otherwise be answered as unconfirmed.
    // Compartment 0 means that the message's state is not kept.
    system.decompression_confirm(0, 1, nullptr);
    // The message's own bytes come off the memory: a message of 20 bytes would give 8172, sent
    // high byte first as 1f ec.
    const uint32_t expected = 8192 - static_cast<uint32_t>(kMemorySizeMessage.size());
    EXPECT_EQ(HexOf({static_cast<uint8_t>(expected >> 8), static_cast<uint8_t>(expected)}),
              HexOf(TakeReports().at(0).data));
  }
}

TEST(Compartments, GetIdsOneTwoThreeAndAFreedIdComesBack) {
  vorn_sigcomp_instance system;
  system.init(0, nullptr);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 3; ++i) {
    system.compartment_create(i, 2048, 0, RecordCreated);
    ids.push_back(LastCompartment());
  }
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), ids);
  TakeReports();
  // The first argument is the caller's own value, the second the compartment. Deleting the same
  // one twice must report that it is no longer there.
  system.compartment_delete(9, 2, RecordCreated);
  system.compartment_delete(9, 2, RecordCreated);
  EXPECT_EQ((std::vector<int>{VORN_SIGCOMP_REMOVED, VORN_SIGCOMP_NOT_FOUND}),
            Statuses(TakeReports()));
  system.compartment_create(0, 2048, 0, RecordCreated);
  // The free ids now form two runs, 2 alone and 4 onwards, and the new id may be the start of
  // either.
  EXPECT_TRUE(LastCompartment() == 2 || LastCompartment() == 4) << LastCompartment();
}

TEST(IdAllocator, FindsAFreeIdWhereverItIsOrAnswersZero) {
  vorn::Random random;
  vorn::IdAllocator ids(random);
  // Fatal, so that an allocator that runs dry early stops the test at once instead of failing for
  // each remaining id.
  for (uint32_t i = 1; i <= vorn::IdAllocator::kMaximum; ++i) ASSERT_NE(0u, ids.allocate());
  EXPECT_EQ(0u, ids.allocate());
  ids.release(1);  // the one run now ends at the maximum but starts above the minimum
  EXPECT_EQ(1u, ids.allocate());
  // A single free id with taken ones on both sides; it has to be found, and after that the
  // allocator is full again.
  ids.release(5000);
  EXPECT_EQ(5000u, ids.allocate());
  EXPECT_EQ(0u, ids.allocate());
}

// Pins the generator's first numbers: code that draws from a new source behaves the same in each
// run, and a change to the generator shows here. A bound of 0 answers 0.
TEST(IdAllocator, RandomSourceStartsWithItsFixedSequence) {
  vorn::Random random;
  EXPECT_EQ(610u, random.next(1000000));
  EXPECT_EQ(17949u, random.next(1000000));
  EXPECT_EQ(0u, random.next(0));
}

// Compress callbacks that call compress again for the same compartment.
vorn_sigcomp_instance* g_system = nullptr;
// The callback receives no system, so it reaches the one under test through g_system, which has to
// be set before the first compress call.
void CompressAgain(uintptr_t user, int status, uint8_t* data, uint32_t length) {
  RecordData(user, status, data, length);
  // Ends the nesting: the calls below report through RecordData, and any other user value returns
  // here.
  if (user != 5) return;
  const uint8_t byte = 'I';
  g_system->compress(1, 3, 0, &byte, 1, RecordData);  // waits for 5
  g_system->compress(1, 5, 0, &byte, 1, RecordData);  // 5 is still pending
}

TEST(Compress, IsServedFirstInFirstOutOnePendingRequestPerUserValue) {
  vorn_sigcomp_instance system;
  g_system = &system;
  system.init(0, nullptr);
  system.compartment_create(0, 2048, 0, RecordCreated);
  TakeReports();
  const uint8_t byte = 'I';
  // Compartment 9 does not exist, so this request fails without holding up the one after it.
  system.compress(9, 1, 0, &byte, 1, RecordData);
  system.compress(1, 5, 1, &byte, 1, CompressAgain);
  std::vector<Reported> reports = TakeReports();
  // Fatal because the lines below index into the list. The values run 1, 5, 5, 3: the repeated 5
  // is refused while its first request is still in its callback, and request 3 is served after
  // that.
  ASSERT_EQ(4u, reports.size());
  EXPECT_EQ(1u, reports[0].value);
  EXPECT_EQ(VORN_SIGCOMP_UNKNOWN_COMPARTMENT, reports[0].status);
  EXPECT_EQ((std::vector<int>{VORN_SIGCOMP_COMPRESSED, VORN_SIGCOMP_ALREADY_PENDING,
                              VORN_SIGCOMP_COMPRESSED}),
            Statuses({reports.begin() + 1, reports.end()}));
  EXPECT_EQ(5u, reports[1].value);
  EXPECT_EQ(5u, reports[2].value);
  EXPECT_EQ(3u, reports[3].value);
  system.select_algorithm(1, 2, RecordEvent);
  system.select_algorithm(7, 2, RecordEvent);
  reports = TakeReports();
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ(1u, reports[0].value);
  EXPECT_EQ(1, reports[0].status);  // chosen without a check: the peer is still unknown
  EXPECT_EQ(7u, reports[1].value);
  EXPECT_EQ(VORN_SIGCOMP_UNKNOWN_COMPARTMENT, reports[1].status);
}

TEST(Decompress, WaitsForConfirmationAndAppliesStatesOnlyForANamedCompartment) {
  vorn_sigcomp_instance system;
  system.init(0, nullptr);
  system.compartment_create(0, 2048, 0, RecordCreated);
  TakeReports();
  // Sends one whole message as a datagram under the given key; the messages of one key wait for
  // each other's confirmation.
  const auto feed = [&](uintptr_t key, const Bytes& m) {
    system.decompress(key, 0, m.data(), static_cast<uint32_t>(m.size()), RecordData);
  };
  feed(1, kMemorySizeMessage);
  feed(1, kGoodMessage);  // the first is not confirmed yet: its output again
  std::vector<Reported> reports = TakeReports();
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ(VORN_SIGCOMP_UNCONFIRMED, reports[1].status);
  // The memory size again and not 0041, which shows that the second message was not run.
  EXPECT_EQ(reports[0].data, reports[1].data);
  system.decompression_confirm(0, 1, RecordConfirm);  // no compartment: the state is dropped
  system.decompression_confirm(0, 1, RecordConfirm);  // nothing left for the key
  EXPECT_EQ((std::vector<int>{0, 0}), Statuses(TakeReports()));
  // One state is there before any message has added its own, so 1 means that nothing was saved.
  EXPECT_EQ(1u, system.test_state_count());
  feed(1, kMemorySizeMessage);
  // The same message confirmed for a real compartment: now its state is kept and the count rises
  // to 2.
  system.decompression_confirm(1, 1, RecordConfirm);
  EXPECT_EQ((std::vector<int>{0, 1}), Statuses(TakeReports()));
  EXPECT_EQ(2u, system.test_state_count());
}

TEST(Decompress, MessagesWaitingForAConfirmationAreBounded) {
  vorn_sigcomp_instance system;
  system.init(0, nullptr);
  // In a stream the bytes ff ff end a message, so each call delivers exactly one complete message.
  const Bytes stream = kGoodMessage + Hex("ffff");
  TakeReports();
  for (int i = 0; i < 40; ++i) {
    system.decompress(1, 1, stream.data(), static_cast<uint32_t>(stream.size()), RecordData);
  }
  // The first is decompressed and waits; 32 more wait behind it; the rest are refused.
  const std::vector<int> statuses = Statuses(TakeReports());
  // Of the 40 messages 1 is decompressed, 32 wait without a report and 7 are refused, which makes
  // 8 reports.
  ASSERT_EQ(8u, statuses.size());
  EXPECT_EQ(VORN_SIGCOMP_DECOMPRESSED, statuses[0]);
  EXPECT_EQ(std::vector<int>(7, VORN_SIGCOMP_STOPPED),
            std::vector<int>(statuses.begin() + 1, statuses.end()));
  // Each of the first 32 confirmations lets the next waiting message run, and the 33rd confirms
  // the last one. The confirmations have no callback, so 32 reports remain.
  for (int i = 0; i < 33; ++i) system.decompression_confirm(0, 1, nullptr);
  EXPECT_EQ(std::vector<int>(32, VORN_SIGCOMP_DECOMPRESSED), Statuses(TakeReports()));
}

// Keys whose messages are never confirmed (a flood of datagrams, each its own
// key) hold one message each, and only the newest 64 of them: the oldest
// goes first, with the states it would have created.
TEST(Decompress, UnconfirmedMessagesOfManyKeysAreBoundedOldestFirst) {
  vorn_sigcomp_instance system;
  system.init(0, nullptr);
  system.compartment_create(0, 2048, 0, RecordCreated);
  const uint32_t compartment = LastCompartment();
  // With room for 64 keys, 70 - 64 = 6 have to go: keys 1 to 6 are dropped and 7 to 70 stay.
  for (uintptr_t key = 1; key <= 70; ++key) {
    system.decompress(key, 0, kMemorySizeMessage.data(),
                      static_cast<uint32_t>(kMemorySizeMessage.size()), RecordData);
  }
  TakeReports();
  system.decompress(70, 0, kGoodMessage.data(), static_cast<uint32_t>(kGoodMessage.size()),
                    RecordData);  // one waiting message a key
  EXPECT_EQ((std::vector<int>{VORN_SIGCOMP_UNCONFIRMED}), Statuses(TakeReports()));
  // Checks both sides of the edge: 1 and 6 have nothing left to confirm, while 7 and 70 still do.
  for (uintptr_t key : {1, 6, 7, 70}) system.decompression_confirm(compartment, key, RecordConfirm);
  EXPECT_EQ((std::vector<int>{0, 0, 1, 1}), Statuses(TakeReports()));
}

// A stream whose connection closed mid-message: the key forgets the bytes
// it collected, and what comes later under it starts a message afresh.
TEST(Decompress, AnAbandonedStreamKeyForgetsItsUnfinishedMessage) {
  vorn_sigcomp_instance system;
  system.init(0, nullptr);
  const Bytes framed = vorn::vorn_record_mark(kGoodMessage);
  // Cuts the framed message after four bytes, so the first part cannot be complete and the rest
  // does not begin with a message header.
  const Bytes head(framed.begin(), framed.begin() + 4);
  const Bytes tail(framed.begin() + 4, framed.end());
  const auto feed = [&](const Bytes& bytes) {
    system.decompress(7, 1, bytes.data(), static_cast<uint32_t>(bytes.size()), RecordData);
  };
  TakeReports();
  feed(head);
  system.decompression_abandon(7, RecordConfirm);
  system.decompression_abandon(7, RecordConfirm);  // nothing left
  feed(tail);  // no SigComp header of its own: refused with a NACK
  // The refused tail must not spoil the key: a complete message sent under it afterwards is read
  // normally.
  feed(framed);
  system.decompression_confirm(0, 7, nullptr);
  EXPECT_EQ((std::vector<int>{VORN_SIGCOMP_MORE_INPUT, 1, 0, VORN_SIGCOMP_SEND_NACK,
                              VORN_SIGCOMP_DECOMPRESSED}),
            Statuses(TakeReports()));
}

// A NACK names a message by the digest of its bytes; over a stream that is
// the message without its record marking, whatever 0xFF runs it escaped.
TEST(SentDigest, OfAStreamMessageIsThatOfTheMessageItMarks) {
  // The added ff bytes force the record marking to escape them, so the marked form differs from
  // the message by more than its end mark.
  const Bytes message = kGoodMessage + Hex("ffff00ff");
  const Bytes marked = vorn::vorn_record_mark(message);
  uint8_t plain[20] = {0}, stream[20] = {0}, broken[20] = {0};
  ASSERT_EQ(1, vorn_sigcomp_sent_digest(message.data(), static_cast<uint32_t>(message.size()), 0,
                                        plain));
  ASSERT_EQ(1, vorn_sigcomp_sent_digest(marked.data(), static_cast<uint32_t>(marked.size()), 1,
                                        stream));
  EXPECT_EQ(vorn::vorn_sha1_digest(message), Bytes(plain, plain + 20));
  EXPECT_EQ(Bytes(plain, plain + 20), Bytes(stream, stream + 20));
  // Not exactly one well-formed marked message: the end mark cut short, a byte after the end, and
  // an ff followed by a value that record marking does not allow.
  for (const Bytes& bad : {Bytes(marked.begin(), marked.end() - 1), marked + Hex("f8"),
                           Hex("f8ff80")})
    EXPECT_EQ(0, vorn_sigcomp_sent_digest(bad.data(), static_cast<uint32_t>(bad.size()), 1, broken))
        << HexOf(bad);
}

// Confirms from inside the data callback, on the process-wide system and for compartment 1. It
// records first, so each message's report comes before that of its confirmation.
void ConfirmAtOnce(uintptr_t key, int status, uint8_t* data, uint32_t length) {
  RecordData(key, status, data, length);
  if (status == VORN_SIGCOMP_DECOMPRESSED)
    vorn_sigcomp_decompression_confirm(1, key, RecordConfirm);
}

TEST(Decompress, ACallbackMayConfirmAtOnceAndTheNextMessageFollows) {
  vorn_sigcomp_init(0, nullptr);
  vorn_sigcomp_configure(16384, 16, 2, nullptr);
  vorn_sigcomp_compartment_create(0, 2048, 0, RecordCreated);
  const uint32_t id = LastCompartment();
  TakeReports();
  // All three use key 3. As each is confirmed before its decompress call returns, none is answered
  // as unconfirmed, and the reports come in pairs of message and confirmation.
  for (int i = 0; i < 3; ++i) {
    vorn_sigcomp_decompress(3, 0, kGoodMessage.data(), static_cast<uint32_t>(kGoodMessage.size()),
                            ConfirmAtOnce);
  }
  EXPECT_EQ((std::vector<int>{0, 1, 0, 1, 0, 1}), Statuses(TakeReports()));
  vorn_sigcomp_compartment_delete(0, id, nullptr);
  // The process-wide system outlives the test, so it is shut down here for the next test that uses
  // it.
  vorn_sigcomp_shutdown(nullptr);
}

// Records before shutting down, so the data is not touched once the system is gone.
void ShutDownAtOnce(uintptr_t key, int status, uint8_t* data, uint32_t length) {
  RecordData(key, status, data, length);
  vorn_sigcomp_shutdown(RecordStatus);
}

TEST(Decompress, ACallbackMayShutTheSystemDownUnderItself) {
  vorn_sigcomp_init(0, nullptr);
  TakeReports();
  // Two messages in one call: the shutdown happens in the first one's callback, and the second
  // must then not be delivered.
  const Bytes two = vorn::vorn_record_mark(kGoodMessage) + vorn::vorn_record_mark(kGoodMessage);
  vorn_sigcomp_decompress(4, 1, two.data(), static_cast<uint32_t>(two.size()), ShutDownAtOnce);
  vorn_sigcomp_decompression_confirm(0, 4, RecordConfirm);  // no system any more
  EXPECT_EQ((std::vector<int>{VORN_SIGCOMP_DECOMPRESSED, 1, 0}), Statuses(TakeReports()));
  // A new system starts clean: key 4, left with a message when the old one went, takes a new
  // message at once.
  vorn_sigcomp_init(0, nullptr);
  vorn_sigcomp_decompress(4, 0, kGoodMessage.data(), static_cast<uint32_t>(kGoodMessage.size()),
                          RecordData);
  EXPECT_EQ("0041", HexOf(TakeReports().at(0).data));
  vorn_sigcomp_shutdown(nullptr);
}

TEST(Decompress, ANackFromThePeerReportsTheDigestItNames) {
  vorn_sigcomp_instance system;
  system.init(0, nullptr);
  TakeReports();
  struct Received {
    uint8_t reason;
    int status;
    bool digest;
  };
  // 200: a reason not known yet is answered as a stop, without the digest.
  const Received cases[] = {{4, VORN_SIGCOMP_NACK_RECEIVED + 4, true},
                            {22, VORN_SIGCOMP_NACK_RECEIVED + 22, true},
                            {200, VORN_SIGCOMP_STOPPED, false}};
  for (const Received& c : cases) {
    // Filling the digest with the reason byte makes it different in each case, so a digest left
    // over from an earlier NACK would be noticed.
    const Bytes digest(20, c.reason);
    const Bytes nack = Hex("f80001") + Bytes{c.reason, 0x12, 0x00, 0x80} + digest;
    system.decompress(1, 0, nack.data(), static_cast<uint32_t>(nack.size()), RecordData);
    const std::vector<Reported> reports = TakeReports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(c.status, reports[0].status);
    EXPECT_EQ(c.digest ? digest : Bytes(), reports[0].data);
  }
  // A NACK leaves nothing to confirm, so the same key accepts an ordinary message straight away.
  system.decompress(1, 0, kGoodMessage.data(), static_cast<uint32_t>(kGoodMessage.size()),
                    RecordData);
  EXPECT_EQ("0041", HexOf(TakeReports().at(0).data));
}

// Both systems give out the same compartment id and could see the same message key, so a state
// saved in a must raise a's count to 2 and leave b's at 1.
TEST(Systems, TwoInOneProcessKeepTheirStatesApart) {
  vorn_sigcomp_instance a, b;
  for (vorn_sigcomp_instance* system : {&a, &b}) {
    system->init(0, nullptr);
    system->compartment_create(0, 2048, 0, RecordCreated);
  }
  a.decompress(1, 0, kMemorySizeMessage.data(), static_cast<uint32_t>(kMemorySizeMessage.size()),
               RecordData);
  a.decompression_confirm(1, 1, nullptr);
  EXPECT_EQ(2u, a.test_state_count());
  EXPECT_EQ(1u, b.test_state_count());
}

}  // namespace
