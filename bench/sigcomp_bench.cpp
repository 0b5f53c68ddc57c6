// The SIP dialog of the signalling-compression tests, run many times between
// two systems for each algorithm. Each message is put in its phase by its
// header (cold start, upload of the algorithm's bytecode, state reference);
// per phase: microseconds per message to compress and to decompress, bytes
// on the wire against the SIP text, and the virtual machine's cycles per
// input bit (the budget is 16). zlib's raw deflate at level 9 compresses the
// same messages, each on its own, in the same run.
#include <zlib.h>

#include <chrono>
#include <cstdio>

#include "sip_dialog.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sums over every round of one Run; only the cycle figure is a maximum, and it starts at 0, so a
// negative value never shows.
struct Phase {
  size_t messages = 0, text = 0, wire = 0;
  double compress_us = 0, decompress_us = 0, worst_cycles_per_bit = 0;
};

double Micros(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

// Returns the index into phases and kPhase: 0 cold start, 1 own bytecode, 2 state reference. A set
// low bit decides at once, because what follows is then no code length.
int PhaseOf(const Bytes& wire) {
  if (wire[0] & 0x01) return 2;
  size_t at = 1;
  // Steps over the returned feedback: one byte if its top bit is clear, else a length byte and
  // that many more. 0x83 moves on by 4.
  if (wire[0] & 0x04) at += wire[at] < 0x80 ? 1 : 1 + (wire[at] - 0x80);
  // The code length is 12 bits, a whole byte and the high half of the next: 0x07 0xF0 gives 0x70 |
  // 0x0F = 127, phase 0.
  return (static_cast<size_t>(wire[at]) << 4 | wire[at + 1] >> 4) == 127 ? 0 : 1;
}

// The algorithm also indexes kAlgorithm, so it must be 0 to 3.
void Run(int algorithm, const std::vector<SipMessage>& dialog, int rounds) {
  Phase phases[3];
  for (int round = 0; round < rounds; ++round) {
    // New peers each round, so that state kept from one round can't turn the next one's cold
    // starts into state references.
    SigcompPeer a, b;
    a.system.select_algorithm(a.compartment, algorithm, nullptr);
    b.system.select_algorithm(b.compartment, algorithm, nullptr);
    for (const SipMessage& m : dialog) {
      SigcompPeer& from = m.from_a ? a : b;
      SigcompPeer& to = m.from_a ? b : a;
      const auto t0 = Clock::now();
      from.system.compress(from.compartment, 1, 0, m.text.data(),
                           static_cast<uint32_t>(m.text.size()), RecordData);
      const auto t1 = Clock::now();
      // The output is fetched after t1 and before t2, so neither time includes the copy.
      const Bytes wire = TakeReports().at(0).data;
      const uintptr_t key = NextKey();
      const auto t2 = Clock::now();
      to.system.decompress(key, 0, wire.data(), static_cast<uint32_t>(wire.size()), RecordData);
      // Takes the key given to decompress, and counts as part of the decompression time.
      to.system.decompression_confirm(to.compartment, key, nullptr);
      const auto t3 = Clock::now();
      // A mismatch is only reported; the message still enters the figures.
      if (TakeReports().at(0).data != m.text) std::fprintf(stderr, "MISMATCH %s\n", m.name.c_str());
      Phase& p = phases[PhaseOf(wire)];
      ++p.messages;
      p.text += m.text.size();
      p.wire += wire.size();
      p.compress_us += Micros(t0, t1);
      p.decompress_us += Micros(t2, t3);
      // 1000 cycles come off first: 17000 cycles for 200 bytes give 16000 / 1600 = 10.
      const double per_bit =
          (static_cast<double>(to.system.test_last_cycles()) - 1000) / (8.0 * wire.size());
      p.worst_cycles_per_bit = std::max(p.worst_cycles_per_bit, per_bit);
    }
  }
  static const char* const kAlgorithm[] = {"cold-start LZSS", "LZW", "LZSS", "DEFLATE"};
  static const char* const kPhase[] = {"cold start", "own bytecode", "state reference"};
  for (int i = 0; i < 3; ++i) {
    const Phase& p = phases[i];
    // A phase without messages would divide by zero below.
    if (p.messages == 0) continue;
    // The ratio is total wire over total text, so long messages weigh more than short ones.
    std::printf("%-16s %-16s %6zu %9.1f %11.1f %8zu %8zu %6.1f%% %9.2f\n", kAlgorithm[algorithm],
                kPhase[i], p.messages, p.compress_us / p.messages, p.decompress_us / p.messages,
                p.text / p.messages, p.wire / p.messages, 100.0 * p.wire / p.text,
                p.worst_cycles_per_bit);
  }
}

void RunZlib(const std::vector<SipMessage>& dialog, int rounds) {
  size_t text = 0, wire = 0, messages = 0;
  double us = 0;
  std::vector<uint8_t> out(128 * 1024);
  for (int round = 0; round < rounds; ++round) {
    for (const SipMessage& m : dialog) {
      const auto t0 = Clock::now();
      z_stream z{};
      // Negative window bits select raw deflate, with no header or checksum. Set-up and deflateEnd
      // are timed too.
      deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
      z.next_in = const_cast<Bytef*>(m.text.data());
      z.avail_in = static_cast<uInt>(m.text.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      // A single call must finish the stream, so out has to hold the whole result.
      deflate(&z, Z_FINISH);
      wire += z.total_out;
      deflateEnd(&z);
      us += Micros(t0, Clock::now());
      text += m.text.size();
      ++messages;
    }
  }
  std::printf("%-16s %-16s %6zu %9.1f %11s %8zu %8zu %6.1f%% %9s\n", "zlib raw level 9",
              "each on its own", messages, us / messages, "-", text / messages, wire / messages,
              100.0 * wire / text, "-");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  std::vector<SipMessage> dialog = SipDialog();
  // Sent by b, after the rest of the dialog.
  dialog.push_back({false, "big-notify", LargeNotify(59000)});
  std::printf("%-16s %-16s %6s %9s %11s %8s %8s %7s %9s\n", "algorithm", "phase", "msgs", "comp us",
              "decomp us", "text B", "wire B", "ratio", "cyc/bit");
  for (int algorithm = 0; algorithm < 4; ++algorithm) Run(algorithm, dialog, rounds);
  RunZlib(dialog, rounds);
  return 0;
}
