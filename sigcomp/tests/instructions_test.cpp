// Instructions at their edges, each as a small uploaded bytecode through a
// system: its output, or the NACK reason and the PC it names.
#include <gtest/gtest.h>

#include "sigcomp_test_support.h"

namespace {

const std::string kEnd = "2300000000000000";  // END-MESSAGE without state or feedback

// A row with three values leaves reason and pc at 0 and expects a decompressed message; a row with
// five leaves output empty and describes the NACK.
struct InstructionCase {
  const char* name;
  std::string bytecode;
  std::string output;  // expected output, or empty when a NACK is expected
  int reason = 0, pc = 0;
};

TEST(Instructions, EdgeCasesGiveTheirOutputOrNack) {
  // The bytecode is loaded at 128, so a failing first instruction reports PC 128, while the POP
  // behind a 5-byte LOAD reports 133. The MULTILOAD pair shows the limit: two words from 124 fill
  // 124 to 127, but from 126 they reach 129 and would overwrite the instruction itself. In the
  // COPY-OFFSET row, destination 120 less offset 30 gives 90, where MEMSET wrote 1 to 5, and the
  // destination word then moves on to 125, which is 0x007d.
  const InstructionCase cases[] = {
      {"sort keeps equal words in order",
       "0f8806020102"
       "0a141e"
       "0b880203"
       "22880c" +
           kEnd,
       "000100020002"
       "0014000a001e"},
      {"shift by 16 gives 0, by 15 keeps the lowest bit",
       "0e8880ffff"
       "04808010"
       "0ea10203"
       "0480810f"
       "228804" +
           kEnd,
       "00008000"},
      {"COPY-OFFSET without a circular buffer counts straight back",
       "15a05a050101"
       "0ea040a064"
       "0ea04232"
       "0ea060a078"
       "141e0530"
       "22a07805"
       "22a06002" +
           kEnd,
       "0102030405"
       "007d"},
      {"MULTILOAD ending right at its own address",
       "0fa07c020506"
       "22a07c04" +
           kEnd,
       "00050006"},
      {"MULTILOAD one word further",
       "0fa07e020506"
       "22a07c04" +
           kEnd,
       "", 22, 128},
      {"multitype 64, 32768 and 65504",
       "0e8886"
       "0ea1028f"
       "0ea104e0"
       "228806" +
           kEnd,
       "00408000ffe0"},
      {"MEMSET wraps its values",
       "158804a0fa03"
       "228804" +
           kEnd,
       "fafd0003"},
      {"SWITCH with no targets", "1a0000", "", 12, 128},
      {"Huffman groups above 16 bits", "1e0000020a00000007000000", "", 13, 128},
      {"INPUT-BITS of 17 bits", "1d110000", "", 13, 128},
      {"literal 0xC1", "1ac1", "", 14, 128},
      {"multitype 0x82", "0e82", "", 14, 128},
      {"address operand wraps past 65535", "1680ff82", "", 3, 2},
      {"opcode 36", "24", "", 19, 128},
      {"POP on an empty stack",
       "0ea046a0c8"
       "1100",
       "", 9, 133},
      {"DIVIDE by zero", "0a2000", "", 11, 128},
      {"STATE-ACCESS with a 5-byte identifier", "1f000500000000", "", 6, 128},
      {"STATE-ACCESS probing from a non-zero start", "1f000601000000", "", 20, 128},
      {"STATE-CREATE with priority 65535", "2000000006ff", "", 7, 128},
  };
  for (const InstructionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new system for each row keeps the memory and state of one row out of the next.
    vorn_sigcomp_instance system;
    system.init(0, nullptr);
    const Bytes message = BytecodeMessage(Hex(c.bytecode));
    TakeReports();
    system.decompress(1, 0, message.data(), static_cast<uint32_t>(message.size()), RecordData);
    const std::vector<Reported> reports = TakeReports();
    // A failed ASSERT ends the whole test, not just this row; it also guards the use of reports[0]
    // below.
    ASSERT_EQ(1u, reports.size());
    if (c.reason == 0) {
      EXPECT_EQ(VORN_SIGCOMP_DECOMPRESSED, reports[0].status);
      EXPECT_EQ(c.output, HexOf(reports[0].data));
      continue;
    }
    ASSERT_EQ(VORN_SIGCOMP_SEND_NACK, reports[0].status);
    EXPECT_EQ(c.reason, reports[0].data.at(3));
    // Bytes 5 and 6 hold the PC, high byte first: 00 85 is 133.
    EXPECT_EQ(c.pc, reports[0].data.at(5) << 8 | reports[0].data.at(6));
  }
}

}  // namespace
