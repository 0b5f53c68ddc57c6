// The data the system carries (dictionary, FCS-16 table, SHA-1) and the
// bytes of its messages: headers, record marking, NACKs and bit input.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "sigcomp_test_support.h"
#include "vorn_sha1.h"
#include "vorn_sigcomp_data.h"
#include "vorn_sigcomp_format.h"

namespace {

using vorn::Header;

Bytes Dictionary() {
  return Bytes(vorn_sigcomp_dictionary, vorn_sigcomp_dictionary + vorn_sigcomp_dictionary_size);
}

// The state identifier hashes the header numbers together with the bytes, while the plain SHA-1
// below covers the bytes alone, which is why the two digests differ for the same dictionary.
TEST(StaticDictionary, IsTheFileWithItsPublishedIdentifierAndHashes) {
  const Bytes file = ReadTestFile("../../data/sip-sdp-static-dictionary.bin");
  EXPECT_EQ(file, Dictionary());
  EXPECT_EQ(4836u, vorn_sigcomp_dictionary_size);
  EXPECT_EQ("fbe507dfe5e6aa5af2abb914ceaa05f99ce61ba5",
            HexOf(vorn::vorn_state_identifier(0, 0, 6, Dictionary())));
  EXPECT_EQ("7561d5013472dd0cb3ecf0ec3bd9fa56b7847d40", HexOf(vorn::vorn_sha1_digest(file)));
  std::string sha256;
  // An external sha256sum checks the file independently of the project's own hash code. Its output
  // goes on with the file name after the digest, so just the first 64 hex digits are compared.
  ASSERT_TRUE(Oracle_Run({"sha256sum", std::string(VORN_SIGCOMP_TEST_DATA) +
                                           "/../../data/sip-sdp-static-dictionary.bin"},
                         &sha256));
  EXPECT_EQ("7cccaa8472185c7f50c66854e5257b8cc7948aecaee1d8cefc1dc47bc90bdcdb",
            sha256.substr(0, 64));
}

// Each check alters one number of the 0, 0, 6 used for the published identifier and keeps the
// bytes, so a field left out of the hash would give that identifier again. Six bytes of the digest
// are enough to tell.
TEST(StateIdentifier, ChangesWithEveryHeaderField) {
  EXPECT_EQ("8ec4d34d13b5",
            HexOf(vorn::vorn_state_identifier(0, 1, 6, Dictionary())).substr(0, 12));
  EXPECT_EQ("a7085641ad79",
            HexOf(vorn::vorn_state_identifier(0, 0, 7, Dictionary())).substr(0, 12));
}

// Each row gives a name, a unit in hex, a repeat count and the expected digest, so a long input
// needs little room in the file: unit 61 with repeat 3 stands for "aaa". A repeat of 0 gives the
// empty input.
TEST(Sha1, GivesTheStandardVectorsAndThePaddingBoundaries) {
  const Bytes table = ReadTestFile("sha1-vectors.csv");
  std::stringstream in(std::string(table.begin(), table.end()));
  std::string line;
  // The first line holds the column titles; read as a row, its repeat field would make std::stoi
  // throw.
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string name, input_hex, repeat, sha1;
    std::getline(fields, name, ',');
    std::getline(fields, input_hex, ',');
    std::getline(fields, repeat, ',');
    std::getline(fields, sha1, ',');
    const Bytes unit = Hex(input_hex);
    Bytes input;
    for (int i = std::stoi(repeat); i > 0; --i) input.insert(input.end(), unit.begin(), unit.end());
    EXPECT_EQ(sha1, HexOf(vorn::vorn_sha1_digest(input))) << name;
    ++rows;
  }
  // Without this count, an empty or shortened vector file would pass, because the loop would
  // simply run fewer times.
  EXPECT_EQ(14, rows);
}

// An entry is its index after eight shifts to the right, with 0x8408 XORed in whenever a 1 bit
// falls out. Index 1 becomes 0x8408, 0x4204, 0x2102, 0x1081, 0x8C48, 0x4624, 0x2312 and finally
// 0x1189.
TEST(Fcs16Table, FollowsTheGeneratingRuleAndChecksTheDigits) {
  for (unsigned b = 0; b < 256; ++b) {
    unsigned value = b;
    for (int i = 0; i < 8; ++i) value = value & 1 ? value >> 1 ^ 0x8408 : value >> 1;
    EXPECT_EQ(value, vorn_fcs16_table[b]) << b;
  }
  uint16_t fcs = 0xFFFF;
  for (const char* p = "123456789"; *p; ++p) {
    fcs =
        static_cast<uint16_t>(fcs >> 8 ^ vorn_fcs16_table[(fcs ^ static_cast<uint8_t>(*p)) & 0xFF]);
  }
  // This is the register before the final complement; inverted, it is 0x906E, the usual check
  // value of this FCS for these digits.
  EXPECT_EQ(0x6F91, fcs);
}

// The array is indexed by the reason code itself, so a name dropped or added between these samples
// would shift a later one and fail here.
TEST(NackReasons, AreNamedByTheirCodes) {
  EXPECT_STREQ("STATE_NOT_FOUND", vorn_nack_reason_names[1]);
  EXPECT_STREQ("MULTILOAD_OVERWRITTEN", vorn_nack_reason_names[22]);
  EXPECT_STREQ("FRAMING_ERROR", vorn_nack_reason_names[25]);
}

// --- the bytes of messages ---------------------------------------------------

std::string Describe(const Header& h) {
  // Each kind prints just the fields that matter for it, so a table row can state the whole
  // expected parse as one string.
  switch (h.kind) {
    case Header::Kind::incomplete: return "incomplete";
    case Header::Kind::not_sigcomp: return "not sigcomp";
    case Header::Kind::too_short: return "too short";
    case Header::Kind::bad_location: return "bad location";
    case Header::Kind::nack:
      return "nack " + std::to_string(h.nack.reason) + " op " + std::to_string(h.nack.opcode) +
             " pc " + std::to_string(h.nack.pc) + " sha1 " + HexOf(h.nack.sha1).substr(0, 4) +
             " details " + HexOf(h.nack.details);
    case Header::Kind::state:
      return "feedback " + HexOf(h.feedback) + " state " + HexOf(h.state_id) + " header " +
             std::to_string(h.length);
    // The two bytes after the feedback hold a 12-bit code length and a 4-bit destination, printed
    // here as an address. For 0651 the length is 0x065, or 101, and destination 1 means address
    // 128; the header length of 104 is 3 bytes plus the code.
    case Header::Kind::bytecode:
      return "feedback " + HexOf(h.feedback) + " code " + std::to_string(h.bytecode.size()) +
             " at " + std::to_string(h.code_address) + " header " + std::to_string(h.length);
  }
  return "";
}

std::string Unmarked(const Bytes& input) {
  vorn::RecordUnmarker unmarker;
  Bytes out;
  size_t used = 0;
  const auto status = unmarker.feed(input.data(), input.size(), out, used);
  // The status is used as an index, so these names must stay in the order of the unmarker's status
  // values.
  const char* names[] = {"more", "ended", "reserved"};
  // What was not consumed shows where the unmarker stopped: bytes after an end mark must be left
  // for the next message.
  return HexOf(out) + " " + names[status] + " rest " +
         HexOf(Bytes(input.begin() + used, input.end()));
}

// Bit input through the machine: INPUT-BITS of 3 then 7 bits, then both
// words as output. The input is "<input_bit_order>:<payload hex>".
std::string BitsThroughMachine(const std::string& input) {
  const uint8_t order = static_cast<uint8_t>(std::stoi(input.substr(0, input.find(':'))));
  const Bytes payload = Hex(input.substr(input.find(':') + 1));
  // The last operand of each INPUT-BITS is an address relative to that instruction: offset 4 plus
  // 0x14 and offset 8 plus 0x10 both reach offset 24, the final 00, which is
  // DECOMPRESSION-FAILURE. Adding or removing bytes in between means adjusting both. The order is
  // written as a one-byte literal, so it must stay below 128.
  const Bytes bytecode = Hex(std::string("0ea044") + HexOf({order}) +  // LOAD input_bit_order
                             "1d038814"                                // INPUT-BITS 3 -> 256
                             "1d07a10210"                              // INPUT-BITS 7 -> 258
                             "228804"                                  // OUTPUT 256, 4
                             "2300000000000000"                        // END-MESSAGE
                             "00");                                    // the end of input
  vorn_sigcomp_instance system;
  system.init(0, nullptr);
  const Bytes message = BytecodeMessage(bytecode, payload);
  // Drops reports left by earlier calls, which would otherwise be counted with this message's own.
  TakeReports();
  system.decompress(1, 0, message.data(), static_cast<uint32_t>(message.size()), RecordData);
  // A successful run reports four output bytes, eight hex digits, so the cut at twelve shortens
  // just a NACK, whose program counter and hash are of no interest here.
  const std::vector<Reported> reports = TakeReports();
  // The status and, for a NACK, its reason and opcode.
  return reports.size() == 1
             ? std::to_string(reports[0].status) + " " + HexOf(reports[0].data).substr(0, 12)
             : "reports " + std::to_string(reports.size());
}

enum class Kind { header, mark, unmark, nack, bits };

struct FormatCase {
  Kind kind;
  std::string input;  // hex, except for bits
  std::string expected;
};

// Reduces each kind of case to one string, so a single table and a single comparison serve the
// parser, the framing, the NACK writer and the machine.
std::string Apply(const FormatCase& c) {
  switch (c.kind) {
    case Kind::header: {
      const Bytes in = Hex(c.input);
      return Describe(vorn::vorn_read_header(in.data(), in.size()));
    }
    case Kind::mark: return HexOf(vorn::vorn_record_mark(Hex(c.input)));
    case Kind::unmark: return Unmarked(Hex(c.input));
    case Kind::nack: {
      // The input must hold at least these four bytes, since they are read without a length check;
      // details may be empty.
      const Bytes in = Hex(c.input);  // reason, opcode, pc (2), then details
      vorn::Nack nack;
      nack.reason = in[0];
      nack.opcode = in[1];
      // High byte first: 01 23 gives 0x0123, which the header cases print as 291.
      nack.pc = static_cast<uint16_t>(in[2] << 8 | in[3]);
      nack.sha1 = Bytes(20, 0xAB);
      nack.details.assign(in.begin() + 4, in.end());
      return HexOf(vorn::vorn_write_nack(nack));
    }
    case Kind::bits: return BitsThroughMachine(c.input);
  }
  return "";
}

std::string Repeat(const std::string& hex, int times) {
  std::string out;
  while (times-- > 0) out += hex;
  return out;
}

TEST(MessageFormat, HeadersFramingNacksAndBitInput) {
  const std::string ab20 = Repeat("ab", 20);
  // In record marking, FF followed by a count below 0x80 stands for an FF and that many bytes
  // copied as they are, and FF FF ends the message. So 256 FF bytes make two full groups of 1 +
  // 127, and the 257th needs its own FF 00. In the bit cases, a55a starts 101 0010101, giving 5
  // and 0x15; order 4 reverses each group, turning 0x15 into 0x54.
  const FormatCase cases[] = {
      {Kind::header, "", "too short"},
      {Kind::header, "f7", "not sigcomp"},
      {Kind::header, "f8", "incomplete"},
      {Kind::header, "f9010203040506", "feedback  state 010203040506 header 7"},
      {Kind::header, "f90102030405", "incomplete"},
      {Kind::header, "fb" + Repeat("11", 12), "feedback  state " + Repeat("11", 12) + " header 13"},
      {Kind::header, "fd05010203040506", "feedback 05 state 010203040506 header 8"},
      {Kind::header, "fd82aabb010203040506", "feedback aabb state 010203040506 header 10"},
      {Kind::header, "fd80010203040506", "feedback  state 010203040506 header 8"},
      {Kind::header, "fd83aabb", "incomplete"},
      {Kind::header, "f80100", "bad location"},
      {Kind::header, "f80651" + Repeat("00", 101), "feedback  code 101 at 128 header 104"},
      {Kind::header, "f80651" + Repeat("00", 100), "too short"},
      {Kind::header, "f8000f", "feedback  code 0 at 1024 header 3"},
      {Kind::header, "f8000116020123" + ab20 + "0102",
       "nack 22 op 2 pc 291 sha1 abab details 0102"},
      {Kind::header, "f8000116020123" + Repeat("ab", 19), "incomplete"},
      {Kind::header, "fc05000103000000" + ab20, "nack 3 op 0 pc 0 sha1 abab details "},
      {Kind::mark, "f8ff01", "f8ff0001ffff"},
      {Kind::mark, "ffffff", "ff02ffffffff"},
      {Kind::mark, Repeat("ff", 256),
       "ff7f" + Repeat("ff", 127) + "ff7f" + Repeat("ff", 127) + "ffff"},
      {Kind::mark, Repeat("ff", 257),
       "ff7f" + Repeat("ff", 127) + "ff7f" + Repeat("ff", 127) + "ff00ffff"},
      {Kind::mark, "", "ffff"},
      {Kind::unmark, "ff02ffff41ffff", "ffffff41 ended rest "},
      {Kind::unmark, "f841ffff4142", "f841 ended rest 4142"},
      {Kind::unmark, "ff90", " reserved rest "},
      {Kind::unmark, "f8ff", "f8 more rest "},
      {Kind::unmark, "ff01ffff", "ffff more rest "},
      {Kind::nack, "0a0b0123", "f800010a0b0123" + ab20},
      {Kind::nack,
       "02000000"
       "10",
       "f80001020000"
       "00" +
           ab20 + "10"},
      {Kind::bits, "0:a55a", "0 00050015"},
      {Kind::bits, "4:a55a", "0 00050054"},
      {Kind::bits, "1:0ff0", "0 00070040"},
      {Kind::bits, "0:0ff0", "0 0000003f"},
      {Kind::bits, "0:a5", "5 f80001030000"},  // the second request finds no byte
  };
  // EXPECT lets the remaining rows run after a mismatch, and the kind number and input identify
  // the failing row.
  for (const FormatCase& c : cases) {
    EXPECT_EQ(c.expected, Apply(c)) << static_cast<int>(c.kind) << " " << c.input;
  }
}

}  // namespace
