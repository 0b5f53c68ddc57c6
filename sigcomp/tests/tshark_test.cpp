// tshark's SigComp dissector, which runs its own virtual machine, as the
// outside check: the datagrams our compressors send, written to a capture
// file, decompress there to the SIP text they were made from.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "sip_dialog.h"

namespace {

constexpr uint16_t kPortA = 5062, kPortB = 5064;

void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void PutLittle32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A capture file of raw IPv4 packets (link type 101), one UDP datagram each.
class Capture {
 public:
  Capture() {
    PutLittle32(file_, 0xA1B2C3D4);
    file_.insert(file_.end(), {2, 0, 4, 0});  // version 2.4
    PutLittle32(file_, 0);
    PutLittle32(file_, 0);
    PutLittle32(file_, 65535);
    PutLittle32(file_, 101);
  }
  void add(uint16_t from_port, uint16_t to_port, const Bytes& payload) {
    Bytes packet = {0x45, 0};
    Put16(packet, 28 + static_cast<uint32_t>(payload.size()));
    packet.insert(packet.end(), {0, 0, 0x40, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1});
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += packet[i] << 8 | packet[i + 1];
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    packet[10] = static_cast<uint8_t>(~sum >> 8);
    packet[11] = static_cast<uint8_t>(~sum);
    Put16(packet, from_port);
    Put16(packet, to_port);
    Put16(packet, 8 + static_cast<uint32_t>(payload.size()));
    Put16(packet, 0);  // no checksum
    packet.insert(packet.end(), payload.begin(), payload.end());
    PutLittle32(file_, ++count_);  // one second apart
    PutLittle32(file_, 0);
    PutLittle32(file_, static_cast<uint32_t>(packet.size()));
    PutLittle32(file_, static_cast<uint32_t>(packet.size()));
    file_.insert(file_.end(), packet.begin(), packet.end());
  }
  const Bytes& bytes() const { return file_; }

 private:
  Bytes file_;
  uint32_t count_ = 0;
};

// The decompressed message of each frame, from tshark's hex dump of the
// "Decompressed SigComp message" data source.
std::map<int, Bytes> DecompressedByTshark(const Capture& capture) {
  OracleTempFile file(capture.bytes());
  std::string out;
  Oracle_Run({"tshark", "-r", file.Path(), "-d", "udp.port==5062,sigcomp", "-d",
              "udp.port==5064,sigcomp", "-o", "sigcomp.decomp.msg:TRUE", "-x"},
             &out);
  std::map<int, Bytes> messages;
  std::istringstream lines(out);
  std::string line;
  int frame = 0;
  bool in_decompressed = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Frame (", 0) == 0) {
      ++frame;
      in_decompressed = false;
    } else if (line.rfind("Decompressed SigComp message", 0) == 0) {
      in_decompressed = true;
    } else if (line.empty() || !isxdigit(static_cast<unsigned char>(line[0]))) {
      in_decompressed = false;
    } else if (in_decompressed && line.size() > 6) {
      // "0000  48 65 ...  text": the hex part sits between the offset and the text.
      std::istringstream hex(line.substr(6, 48));
      std::string byte;
      while (hex >> byte)
        messages[frame].push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
  }
  return messages;
}

struct Sent {
  std::string name;
  Bytes wire, text;
};

class Tshark : public ::testing::TestWithParam<int> {};

TEST_P(Tshark, DecompressesWhatEveryAlgorithmSends) {
  SigcompPeer a, b;
  a.system.select_algorithm(a.compartment, GetParam(), nullptr);
  b.system.select_algorithm(b.compartment, GetParam(), nullptr);
  Capture capture;
  std::vector<Sent> sent;
  for (const SipMessage& m : SipDialog()) {
    const Delivery d = m.from_a ? Deliver(a, b, m.text, false) : Deliver(b, a, m.text, false);
    ASSERT_EQ(m.text, d.output);
    capture.add(m.from_a ? kPortA : kPortB, m.from_a ? kPortB : kPortA, d.wire);
    sent.push_back({m.name, d.wire, m.text});
  }
  const std::map<int, Bytes> decompressed = DecompressedByTshark(capture);
  size_t bytecode_messages = 0, state_messages = 0, state_decompressed = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    const bool by_state = sent[i].wire[0] & 0x01;
    auto found = decompressed.find(static_cast<int>(i + 1));
    const bool equal = found != decompressed.end() && found->second == sent[i].text;
    if (by_state) {
      ++state_messages;
      state_decompressed += equal;
      continue;
    }
    ++bytecode_messages;
    EXPECT_TRUE(equal) << sent[i].name;
  }
  EXPECT_GT(bytecode_messages, 0u);
  // State references are counted, not required. tshark 4.0's machine wraps a
  // byte copy that starts exactly at byte_copy_right back to byte_copy_left;
  // the byte copying rule wraps only the byte after one at byte_copy_right − 1.
  // The LZSS and DEFLATE bytecodes keep their feedback and parameters right
  // after the history buffer, at byte_copy_right, so in tshark those bytes
  // overwrite history: the output and the state it saves differ from ours and
  // later references find "No state match". LZW keeps them elsewhere.
  std::cout << "tshark: " << bytecode_messages << " bytecode messages, " << state_decompressed
            << " of " << state_messages << " state references decompressed\n";
}

INSTANTIATE_TEST_SUITE_P(EachAlgorithm, Tshark, ::testing::Values(0, 1, 2, 3));

}  // namespace
