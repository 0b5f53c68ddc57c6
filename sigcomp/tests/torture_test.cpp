// The torture cases of RFC 4465 Appendix A, every one through the entry
// points of the default system: each case runs its chain of earlier
// messages in a fresh system, confirming every decompressed message with
// its compartment, as the SIP stack would.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "qor_digest.h"
#include "sigcomp_test_support.h"

namespace {

// ExpectedOutput writes this value as hex 4000, so the two must change together.
constexpr uint32_t kMemorySize = 16384;
constexpr uint32_t kCyclesPerBit = 16;
constexpr uint32_t kStateMemory = 2048;

// One row of cases.tsv. `after` lists the ids of the cases to run first, in order.
struct TortureCase {
  std::string id, ref, transport, compartment, version, message_file, expect, output_hex;
  std::vector<std::string> after;
  int nack_code = 0;
  uint64_t cycles = 0;
};

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  // getline gives no field after a final separator, so "a", tab, tab would yield two fields
  // instead of three. LoadCases indexes up to f[13] and would read past the end of a row whose
  // last column is empty.
  if (!line.empty() && line.back() == separator) fields.push_back("");
  return fields;
}

std::map<std::string, TortureCase> LoadCases() {
  std::map<std::string, TortureCase> cases;
  // A file that cannot be opened reads as empty, which leaves no cases and fails the count check
  // in the test.
  const Bytes table = ReadTestFile("cases.tsv");
  std::stringstream in(std::string(table.begin(), table.end()));
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Split(line, '\t');
    TortureCase c;
    c.id = f[0];
    c.ref = f[1];
    c.transport = f[3];
    c.compartment = f[4];
    c.version = f[5];
    c.after = f[6].empty() ? std::vector<std::string>() : Split(f[6], ',');
    c.message_file = f[7];
    c.expect = f[9];
    c.output_hex = f[10];
    c.nack_code = f[12].empty() ? 0 : std::stoi(f[12]);
    c.cycles = f[13].empty() ? 0 : std::stoull(f[13]);
    // The map sorts ids as text, and a repeated id replaces the earlier row.
    cases[c.id] = c;
  }
  return cases;
}

std::string ExpectedOutput(const TortureCase& c) {
  std::string hex = c.output_hex;
  const std::string dms = "<DMS>";
  // The expected output depends on the configured memory size where the table has this mark: 16384
  // is 0x4000. Searching from the start again ends, because the replacement does not contain the
  // mark.
  for (size_t at = hex.find(dms); at != std::string::npos; at = hex.find(dms)) {
    hex.replace(at, dms.size(), "4000");
  }
  return hex;
}

Bytes Sha1(const Bytes& bytes) {
  T_Qor_Sha1Context context;
  Qor_Sha1Reset(&context);
  Qor_Sha1Input(&context, bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()));
  Qor_Sha1Result(&context);
  Bytes digest;
  // The digest comes as words and is written out high byte first, the order in which the NACK
  // carries it.
  for (T_Qor_UInt32 word : context.auiIntermediateHash) {
    for (int shift = 24; shift >= 0; shift -= 8)
      digest.push_back(static_cast<uint8_t>(word >> shift));
  }
  return digest;
}

// The first message of a record-marked stream, after any empty records.
Bytes FirstStreamMessage(const Bytes& marked) {
  // FF FF ends a record, so a pair at the start is an empty one. Unmark stops at the first such
  // pair and would return nothing for ff ff 41 ff ff, where the message is 41.
  size_t start = 0;
  while (start + 1 < marked.size() && marked[start] == 0xFF && marked[start + 1] == 0xFF)
    start += 2;
  return Unmark(Bytes(marked.begin() + start, marked.end()));
}

class TortureRun {
 public:
  explicit TortureRun(const TortureCase& c) {
    // The entry points share one default system, so it is shut down and started again to drop the
    // states and compartments of the case before.
    vorn_sigcomp_shutdown(nullptr);
    vorn_sigcomp_init(5060, nullptr);
    // An empty version column means version 2.
    const uint32_t version = c.version.empty() ? 2 : std::stoul(c.version);
    vorn_sigcomp_configure(kMemorySize, kCyclesPerBit, version, nullptr);
  }
  ~TortureRun() { vorn_sigcomp_shutdown(nullptr); }

  uint32_t Compartment(const std::string& label) {
    // Cases with the same label share one compartment, and so the states saved by earlier messages
    // of the chain. The creation record is taken away here, so that Run does not count it as a
    // report.
    auto it = ids_.find(label);
    if (it != ids_.end()) return it->second;
    vorn_sigcomp_compartment_create(0, kStateMemory, 0, RecordCreated);
    TakeReports();
    return ids_[label] = LastCompartment();
  }

  // Decompresses the case's message and answers everything reported,
  // confirming each decompressed message (which may start the next one of
  // a stream).
  std::vector<Reported> Run(const TortureCase& c, const Bytes& message) {
    // Ids must be numeric; the 1 added keeps the key from being 0.
    const uintptr_t key = std::stoul(c.id) + 1;
    TakeReports();
    vorn_sigcomp_decompress(key, c.transport == "stream", message.data(),
                            static_cast<uint32_t>(message.size()), RecordData);
    std::vector<Reported> all;
    for (size_t seen = 0;;) {
      std::vector<Reported> reports = TakeReports();
      if (reports.empty()) break;
      for (Reported& r : reports) {
        // The cycle count replaces the key in `value`, which the test compares later. It is read
        // before confirming, since a confirmation may start the next message of the stream and
        // with it a new count.
        if (r.status == VORN_SIGCOMP_DECOMPRESSED)
          r.value = vorn_sigcomp_default().test_last_cycles();
        all.push_back(r);
      }
      bool confirmed = false;
      // `seen` runs on across rounds, so each decompressed message is confirmed exactly once.
      for (; seen < all.size(); ++seen) {
        if (all[seen].status == VORN_SIGCOMP_DECOMPRESSED) {
          vorn_sigcomp_decompression_confirm(Compartment(c.compartment), key, nullptr);
          confirmed = true;
        }
      }
      // Only a confirmation can bring further reports, so a round without one is the last.
      if (!confirmed) break;
    }
    return all;
  }

 private:
  std::map<std::string, uint32_t> ids_;
};

TEST(TortureCases, EveryCaseGivesItsOutputCyclesOrNackThroughTheEntryPoints) {
  const std::map<std::string, TortureCase> cases = LoadCases();
  ASSERT_EQ(81u, cases.size());
  for (const auto& [id, c] : cases) {
    SCOPED_TRACE(c.id + " " + c.ref);
    TortureRun run(c);
    for (const std::string& earlier : c.after) {
      // The `after` list of the earlier case is not followed, so the list of `c` must name the
      // full chain. An unknown id throws.
      const TortureCase& e = cases.at(earlier);
      run.Compartment(e.compartment);
      // What earlier messages report is not checked here; they run for the states they leave
      // behind.
      run.Run(e, ReadTestFile(e.message_file));
    }
    run.Compartment(c.compartment);
    const Bytes message = ReadTestFile(c.message_file);
    const std::vector<Reported> reports = run.Run(c, message);
    std::vector<Reported> results;
    for (const Reported& r : reports) {
      if (r.status != VORN_SIGCOMP_MORE_INPUT) results.push_back(r);
    }
    ASSERT_FALSE(results.empty());
    if (c.expect == "output") {
      // A stream may carry several messages; each gives the same output here.
      for (const Reported& r : results) {
        ASSERT_EQ(VORN_SIGCOMP_DECOMPRESSED, r.status);
        EXPECT_EQ(ExpectedOutput(c), HexOf(r.data));
        // `value` holds the cycles that Run put there, not the key.
        EXPECT_EQ(c.cycles, r.value);
      }
      continue;
    }
    ASSERT_EQ(VORN_SIGCOMP_SEND_NACK, results[0].status);
    EXPECT_EQ(1u, results.size());
    const bool stream = c.transport == "stream";
    // On a stream the NACK is framed too, and its fixed positions hold only once the framing is
    // removed.
    const Bytes nack = stream ? Unmark(results[0].data) : results[0].data;
    ASSERT_GE(nack.size(), 27u);
    EXPECT_EQ(Hex("f80001"), Bytes(nack.begin(), nack.begin() + 3));
    EXPECT_EQ(c.nack_code, nack[3]);
    // The hash covers the message without its stream framing, so a stream case hashes its first
    // unframed message.
    const Bytes sha1 = Sha1(stream ? FirstStreamMessage(message) : message);
    EXPECT_EQ(HexOf(sha1), HexOf(Bytes(nack.begin() + 7, nack.begin() + 27)));
  }
}

}  // namespace
