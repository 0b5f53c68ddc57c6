// G.711 against two references: sox converting raw files and spandsp's
// converters, over every 16-bit sample and every code byte; and the AMR
// frame sizes and bit movers.
#include <gtest/gtest.h>
#include <spandsp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qor_codec_payload.h"

// Checks the G.711 converters and AMR bit helpers by table-driven comparison. A Law row pairs our
// encoder and decoder with spandsp's and with functions that map a sample to the value each
// reference really codes, so one test body serves both laws. Samples pass through Encode and, by
// way of a SoxFiles directory and RunSox, through sox; the results are then compared by index.
// Nothing is shared between tests except the constant table. The sox tests need the program on the
// PATH and a writable /tmp.
extern char** environ;

namespace {

std::vector<int16_t> AllSamples() {
  std::vector<int16_t> samples(65536);
  // Sample s sits at index s + 32768, for example -32768 at 0 and 0 at 32768. The encoding test
  // relies on this to look up the code of a rounded sample.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i - 32768);
  return samples;
}

std::vector<uint8_t> AllCodes() {
  std::vector<uint8_t> codes(256);
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i);
  return codes;
}

// Runs sox with an argument vector (no shell) and answers its exit status.
int RunSox(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("sox"));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  // The spawned program finds the end of its arguments by this null. The other entries point into
  // the caller's strings, which outlive the call.
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A sox that cannot be started or is killed by a signal gives -1, which no exit status from 0 to
  // 255 can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Owns a fresh temporary directory for one sox run: Write fills "in", sox makes "out", Read loads
// it. The destructor removes both files before the directory, because rmdir only takes an empty
// one.
class SoxFiles {
 public:
  SoxFiles() {
    char pattern[] = "/tmp/ostrel-g711-XXXXXX";
    m_dir = mkdtemp(pattern);
  }
  ~SoxFiles() {
    for (const char* name : {"/in", "/out"}) std::remove((m_dir + name).c_str());
    rmdir(m_dir.c_str());
  }
  template <typename T>
  void Write(const std::vector<T>& data) {
    // The stream closes when the method returns, so the data is flushed before sox opens the file.
    std::ofstream out(m_dir + "/in", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(T));
  }
  template <typename T>
  std::vector<T> Read() {
    std::ifstream in(m_dir + "/out", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Bytes that do not fill a whole T are dropped, and a file that is not there reads as empty.
    // Callers therefore check the element count before they index the result.
    std::vector<T> data(bytes.size() / sizeof(T));
    std::copy(bytes.begin(), bytes.begin() + data.size() * sizeof(T),
              reinterpret_cast<char*>(data.data()));
    return data;
  }
  std::string In() const { return m_dir + "/in"; }
  std::string Out() const { return m_dir + "/out"; }

 private:
  std::string m_dir;
};

// Each reference rounds its input its own way before the G.711 step; the
// code it answers for s is ours for that rounded input. spandsp's A-law
// codes a negative s as the magnitude -s - 1; sox first rounds to 14 bits
// (mu-law) or 13 bits (A-law, negatives then as spandsp's).
int SpandspAlawInput(int s) { return s < -1 ? s + 1 : s; }
int SameInput(int s) { return s; }
// Rounds to the nearest multiple of 4, halves upwards: 5 gives 4 and 6 gives 8. 32767 would round
// up to 32768, so the minimum keeps it within 16 bits and within the table of codes.
int SoxUlawInput(int s) { return std::min(((s + 2) >> 2) * 4, 32767); }
// Rounds to steps of 8, then codes a negative step r as the magnitude -r - 1: -20 gives r = -2 and
// so -8, while 100 gives r = 13 and so 104. For r = -1 that magnitude is zero, which would lose
// the sign, so -1 stands in and still selects the negative code.
int SoxAlawInput(int s) {
  const int r = (s + 4) >> 3;
  if (r >= 0) return std::min(r * 8, 32767);
  return r == -1 ? -1 : -((-r - 1) * 8);
}

struct Law {
  const char* name;
  const char* soxEncoding;
  int (*soxInput)(int);
  int (*spandspInput)(int);
  T_Qor_Int32 (*encode)(const T_Qor_Int16*, T_Qor_UInt32, T_Qor_UInt8*, T_Qor_UInt32*);
  T_Qor_Int32 (*decode)(const T_Qor_UInt8*, T_Qor_UInt32, T_Qor_Int16*, T_Qor_UInt32*);
  uint8_t (*spandspEncode)(int);
  int16_t (*spandspDecode)(uint8_t);
};

// WorkedValuesAndTheClipLevel picks rows by position, so mu-law must stay first and A-law second.
const Law kLaws[] = {
    {"mu-law", "u-law", SoxUlawInput, SameInput, Qor_G711UlawEncode, Qor_G711UlawDecode,
     linear_to_ulaw, ulaw_to_linear},
    {"A-law", "a-law", SoxAlawInput, SpandspAlawInput, Qor_G711AlawEncode, Qor_G711AlawDecode,
     linear_to_alaw, alaw_to_linear},
};

std::vector<uint8_t> Encode(const Law& law, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> codes(samples.size());
  T_Qor_UInt32 written = 0;
  // These are EXPECT checks because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_EQ(law.encode(samples.data(), samples.size(), codes.data(), &written), 1);
  EXPECT_EQ(written, samples.size());
  return codes;
}

std::vector<int16_t> Decode(const Law& law, const std::vector<uint8_t>& codes) {
  std::vector<int16_t> samples(codes.size());
  T_Qor_UInt32 written = 0;
  EXPECT_EQ(law.decode(codes.data(), codes.size(), samples.data(), &written), 1);
  EXPECT_EQ(written, codes.size());
  return samples;
}

TEST(G711, EverySampleEncodesAsSoxAndSpandspDo) {
  const std::vector<int16_t> samples = AllSamples();
  for (const Law& law : kLaws) {
    SCOPED_TRACE(law.name);
    const std::vector<uint8_t> ours = Encode(law, samples);
    SoxFiles files;
    files.Write(samples);
    // The -D option turns off dither, which would add noise on the way to 8 bits and make the
    // codes differ from run to run.
    ASSERT_EQ(RunSox({"-D", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1",
                      files.In(), "-t", "raw", "-e", law.soxEncoding, "-b", "8", files.Out()}),
              0);
    const std::vector<uint8_t> sox = files.Read<uint8_t>();
    ASSERT_EQ(sox.size(), samples.size());
    size_t identical = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const int s = samples[i];
      // Our code is looked up at the rounded input, not at s. For s = 5 under mu-law, sox's code
      // must equal ours for 4, found at index 32772.
      ASSERT_EQ(ours[law.soxInput(s) + 32768], sox[i]) << "sample " << s;
      ASSERT_EQ(ours[law.spandspInput(s) + 32768], law.spandspEncode(s)) << "sample " << s;
      identical += ours[i] == law.spandspEncode(s);
    }
    // The conventions differ only at the decision levels of negative input.
    EXPECT_GE(identical, samples.size() - 128);
  }
}

TEST(G711, EveryCodeDecodesAsSoxAndSpandspDo) {
  const std::vector<uint8_t> codes = AllCodes();
  for (const Law& law : kLaws) {
    SCOPED_TRACE(law.name);
    const std::vector<int16_t> ours = Decode(law, codes);
    SoxFiles files;
    files.Write(codes);
    ASSERT_EQ(RunSox({"-t", "raw", "-r", "8000", "-e", law.soxEncoding, "-b", "8", "-c", "1",
                      files.In(), "-t", "raw", "-e", "signed", "-b", "16", files.Out()}),
              0);
    const std::vector<int16_t> sox = files.Read<int16_t>();
    ASSERT_EQ(sox.size(), codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
      EXPECT_EQ(ours[i], sox[i]) << "code " << i;
      EXPECT_EQ(ours[i], law.spandspDecode(codes[i])) << "code " << i;
    }
  }
}

// Mu-law adds a bias of 132 to the magnitude: 100 becomes 232, in the lowest segment with step 13,
// and 0x0D inverted is 0xF2. The pair 1000 and -1000 differs in the top bit alone, and -32768
// shares the code of -32767 because its magnitude is clipped.
TEST(G711, WorkedValuesAndTheClipLevel) {
  struct Row {
    int16_t sample;
    uint8_t ulaw, alaw;
  };
  const Row rows[] = {{0, 0xFF, 0xD5},      {-1, 0x7F, 0x55},    {100, 0xF2, 0xD3},
                      {1000, 0xCE, 0xFA},   {-1000, 0x4E, 0x7A}, {32767, 0x80, 0xAA},
                      {-32767, 0x00, 0x2A}, {-32768, 0x00, 0x2A}};
  for (const Row& row : rows) {
    EXPECT_EQ(Encode(kLaws[0], {row.sample})[0], row.ulaw) << row.sample;
    EXPECT_EQ(Encode(kLaws[1], {row.sample})[0], row.alaw) << row.sample;
  }
}

TEST(G711, AnEmptyBlockWritesNothing) {
  uint8_t code = 0x5A;
  int16_t sample = 0x1234;
  // The non-zero start shows that the first call stores a count of 0 instead of leaving the
  // variable alone.
  T_Qor_UInt32 written = 99;
  for (const Law& law : kLaws) {
    EXPECT_EQ(law.encode(&sample, 0, &code, &written), 1);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(law.decode(&code, 0, &sample, &written), 1);
    EXPECT_EQ(written, 0u);
  }
  EXPECT_EQ(code, 0x5A);
  EXPECT_EQ(sample, 0x1234);
}

// Byte counts are the bit counts rounded up to whole bytes: 95 bits take 12 and 244 take 31. Codec
// types 3 and 4 read the narrowband columns, 5 and 6 the wideband ones, and the other types tried
// give 0, as do frame types from 10 up.
TEST(AmrPayload, FrameBitsAndBytesPerFrameType) {
  struct Row {
    uint8_t frameType;
    uint16_t nbBits, nbBytes, wbBits, wbBytes;
  };
  const Row rows[] = {
      {0, 95, 12, 132, 17},  {1, 103, 13, 177, 23}, {2, 118, 15, 253, 32}, {3, 134, 17, 285, 36},
      {4, 148, 19, 317, 40}, {5, 159, 20, 365, 46}, {6, 204, 26, 397, 50}, {7, 244, 31, 461, 58},
      {8, 35, 5, 477, 60},   {9, 0, 0, 40, 5},      {10, 0, 0, 0, 0},      {14, 0, 0, 0, 0},
      {15, 0, 0, 0, 0},      {16, 0, 0, 0, 0},      {255, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frameType);
    for (uint8_t type : {3, 4}) {
      EXPECT_EQ(Qor_AmrGetFrameBits(type, row.frameType), row.nbBits);
      EXPECT_EQ(Qor_AmrGetFrameBytes(type, row.frameType), row.nbBytes);
    }
    for (uint8_t type : {5, 6}) {
      EXPECT_EQ(Qor_AmrGetFrameBits(type, row.frameType), row.wbBits);
      EXPECT_EQ(Qor_AmrGetFrameBytes(type, row.frameType), row.wbBytes);
    }
    for (uint8_t type : {0, 1, 2, 7, 16}) {
      EXPECT_EQ(Qor_AmrGetFrameBits(type, row.frameType), 0);
      EXPECT_EQ(Qor_AmrGetFrameBytes(type, row.frameType), 0);
    }
  }
}

TEST(AmrPayload, PackingFillsWholeBytesMostSignificantBitFirst) {
  const uint8_t bits[12] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1};
  uint8_t dest[3] = {};
  uint16_t byte = 0;
  uint8_t free = 7;
  Qor_AmrPackBits(bits, 12, &byte, &free, dest);
  EXPECT_EQ(dest[0], 0xB2);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(free, 3);
  // The last four bits, 1101, are left one place above the bottom, ready for the next bit.
  // Shifting by the remaining free count, 3, moves 0x1A to the top of the byte as 0xD0; the packer
  // leaves that step to its caller.
  EXPECT_EQ(dest[1], 0x0D << 1);  // bits 4 to 1
  EXPECT_EQ(static_cast<uint8_t>(dest[1] << free), 0xD0);
  EXPECT_EQ(dest[2], 0);
}

TEST(AmrPayload, UnpackingStartsInsideAByteAndCrossesIntoTheNext) {
  const uint8_t source[] = {0x7C, 0xA0};
  uint8_t bits[8] = {};
  uint16_t byte = 0;
  uint8_t position = 6;
  // 0x7C is 01111100, so reading from bit 6 down to bit 2 gives five ones and leaves the position
  // at 1. The next call takes the two zeros left there, then 1 and 0 from the top of 0xA0. Both
  // cursors carry over between calls.
  Qor_AmrUnpackBits(source, 5, &byte, &position, bits);
  EXPECT_EQ(std::vector<uint8_t>(bits, bits + 5), std::vector<uint8_t>(5, 1));
  EXPECT_EQ(position, 1);
  EXPECT_EQ(byte, 0);
  Qor_AmrUnpackBits(source, 4, &byte, &position, bits);
  EXPECT_EQ(std::vector<uint8_t>(bits, bits + 4), (std::vector<uint8_t>{0, 0, 1, 0}));
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(position, 5);
}

TEST(AmrPayload, UnpackingWhatWasPackedGivesTheBitsBack) {
  std::vector<uint8_t> bits(244);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = (i * 7 + i / 3) % 2;
  std::vector<uint8_t> packed(32);
  uint16_t byte = 0;
  uint8_t free = 7;
  Qor_AmrPackBits(bits.data(), bits.size(), &byte, &free, packed.data());
  // 244 bits fill 30 bytes and leave 4 over, so byte is 30 and free is 3. Without this shift the
  // unpacker, which starts at the top bit, would read the last four bits from the wrong places.
  packed[byte] = static_cast<uint8_t>(packed[byte] << free);
  std::vector<uint8_t> back(bits.size());
  byte = 0;
  uint8_t position = 7;
  Qor_AmrUnpackBits(packed.data(), back.size(), &byte, &position, back.data());
  EXPECT_EQ(back, bits);
}

}  // namespace
