// Reading "sim_params.txt": line splitting, keys and values, the SMS block,
// and whole sample files through the provider (good, missing keys, bad
// hexadecimal values, an over-long line).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor_sim_internal.h"
#include "sim_test_support.h"

namespace {

// Parameters that are cleared whatever a test does.
struct Params {
  // Owned by value: initialised in the constructor and cleared in the destructor, so the texts a
  // parse stored are released even when an assertion leaves the test early.
  T_Qor_SimParams p;
  Params() { Qor_SimParamsInit(&p); }
  ~Params() { Qor_SimParamsClear(&p); }
  // Hands over pointer and length, so the parser sees exactly text.size() characters. The result
  // lands in p, which the test then inspects.
  T_Qor_Status Parse(const std::string& text) {
    return Qor_SimParamsParse(text.data(), text.size(), &p);
  }
  std::string Text(e_Qor_SimText which) const {
    return p.apcTexts[which] != nullptr ? p.apcTexts[which] : "<none>";
  }
};

// One input text with the two answers it must give. Both are checked in every case, so a value
// stored under the wrong key shows up too.
struct LineCase {
  const char* name;
  std::string text;
  const char* imsi;
  const char* impu;
};

// An ordinary value ends at the next bar: in "|||262011234567890||x|" the leading bars count as
// one and "x" is dropped. The Impu value is the exception and keeps its inner and closing bars,
// because the provider splits it into identities later.
const LineCase kLineCases[] = {
    {"key, value and closing bar", "e_Qor_Configuration_Imsi|262011234567890|", "262011234567890",
     "<none>"},
    {"value without a closing bar", "e_Qor_Configuration_Imsi|262011234567890", "262011234567890",
     "<none>"},
    {"runs of bars count as one", "e_Qor_Configuration_Imsi|||262011234567890||x|",
     "262011234567890", "<none>"},
    {"CR LF, lone CR and runs of line ends",
     "\r\n\r\ne_Qor_Configuration_Imsi|1|\r\re_Qor_Configuration_Impu|sip:a@b|\n", "1", "sip:a@b|"},
    {"trailing spaces and tabs are trimmed", "e_Qor_Configuration_Imsi|262 \t \n", "262", "<none>"},
    {"comments and blank lines are skipped",
     "# e_Qor_Configuration_Imsi|999|\n   \n\ne_Qor_Configuration_Imsi|1|", "1", "<none>"},
    {"keys are compared exactly", "e_qor_configuration_Imsi|1|\nE_QOR_CONFIGURATION_IMSI|2|",
     "<none>", "<none>"},
    {"a line without a bar and unknown keys are ignored",
     "e_Qor_Configuration_Imsi\nfoo|bar|\ne_Qor_Configuration_Imsix|3|", "<none>", "<none>"},
    {"a later line replaces an earlier one",
     "e_Qor_Configuration_Imsi|1|\ne_Qor_Configuration_Imsi|2|", "2", "<none>"},
    {"public identities keep the whole rest of the line",
     "e_Qor_Configuration_Impu|sip:alice@ims.example|tel:+4912345|", "<none>",
     "sip:alice@ims.example|tel:+4912345|"},
};

// Each case must answer success, including those with unknown keys, comments or a line without a
// bar: such lines are skipped, not reported.
TEST(SimParamsLines, KeysAndValuesAreTakenAsTheFileGivesThem) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    // Fresh parameters for every case, so a value left by the case before cannot satisfy an
    // expectation.
    Params params;
    EXPECT_EQ(params.Parse(c.text), e_Qor_Status_Success);
    EXPECT_EQ(params.Text(e_Qor_SimText_Imsi), c.imsi);
    EXPECT_EQ(params.Text(e_Qor_SimText_Impu), c.impu);
  }
}

TEST(SimParamsLines, ALineOver1023CharactersStopsTheReadingWith20KeepingWhatCameBefore) {
  // The key "e_Qor_Configuration_Impi" has 24 characters and the bar makes 25, so 998 times 'x'
  // fills the line to exactly 1023. The line end is not counted.
  const std::string longest(1023 - 25, 'x');  // key + bar + value = 1023 characters
  Params fits;
  // The Imsi line behind the longest permitted line shows that reading goes on normally after it.
  EXPECT_EQ(fits.Parse("e_Qor_Configuration_Impi|" + longest + "\ne_Qor_Configuration_Imsi|1|"),
            e_Qor_Status_Success);
  EXPECT_EQ(fits.Text(e_Qor_SimText_Impi), longest);
  EXPECT_EQ(fits.Text(e_Qor_SimText_Imsi), "1");

  Params over;
  EXPECT_EQ(over.Parse("e_Qor_Configuration_Imsi|1|\ne_Qor_Configuration_Impi|" + longest +
                       "y\ne_Qor_Configuration_HomeNetwork|ims.example|"),
            e_Qor_Status_OutOfBounds);
  EXPECT_EQ(over.Text(e_Qor_SimText_Imsi), "1");
  EXPECT_EQ(over.Text(e_Qor_SimText_Impi), "<none>");
  EXPECT_EQ(over.Text(e_Qor_SimText_HomeNetwork), "<none>");
}

// Copies the whole SMS block into a vector, so that one comparison covers every byte and a
// mismatch prints the contents.
std::vector<uint8_t> Block(const T_Qor_SimParams& p) {
  return std::vector<uint8_t>(p.aucSms, p.aucSms + QOR_SIM_SMS_BLOCK_SIZE);
}

// Builds an expected block from runs of bytes at given offsets. Bytes not named stay 0xFF, so
// comparing with it also checks that the parser left the other fields alone. Each run must fit
// inside the block, as the copy does no range check.
std::vector<uint8_t> Bytes(std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> at) {
  std::vector<uint8_t> block(QOR_SIM_SMS_BLOCK_SIZE, 0xFF);
  for (const auto& [offset, bytes] : at)
    std::copy(bytes.begin(), bytes.end(), block.begin() + offset);
  return block;
}

// The 24 digits become 12 bytes from offset 13, and "a7" becomes the byte at offset 27. A field is
// marked present by clearing its bit in byte 0: 0xFD clears one bit, 0xEF another, together 0xED.
TEST(SimParamsSms, FieldsAreDecodedInEitherCaseAndMarkedPresent) {
  Params params;
  EXPECT_EQ(params.Parse("e_Qor_Service_Centre_Address|0491aBcDeF0123456789aabb|\n"
                         "e_Qor_Validity_Period|a7|\n"),
            e_Qor_Status_Success);
  EXPECT_EQ(Block(params.p),
            Bytes({{0, {0xFD & 0xEF}},
                   {13, {0x04, 0x91, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAA, 0xBB}},
                   {27, {0xA7}}}));
}

TEST(SimParamsSms, AMalformedFieldIsRefusedWith29AndTheOthersAreStillRead) {
  // These fail in different ways: "0x" and "G0" have the right length but a character that is no
  // hex digit, "0" and "000" have the wrong number of digits, and the empty entry leaves a key
  // without a value.
  for (const char* bad : {"0x", "G0", "0", "000", ""}) {
    SCOPED_TRACE(bad);
    Params params;
    // The bad line comes first, so the status has to outlast the good line read after it.
    EXPECT_EQ(params.Parse(std::string("e_Qor_Protocol_Identifier|") + bad +
                           "|\ne_Qor_Data_Coding_Scheme|08|\n"),
              e_Qor_Status_InvalidParameter);
    // Only the data coding field arrives: 0xF7 has its bit cleared, and offset 25, where the
    // protocol identifier belongs, is still 0xFF.
    EXPECT_EQ(Block(params.p), Bytes({{0, {0xF7}}, {26, {0x08}}}));
  }
}

TEST(SimParamsSms, AMissingFileGivesTheDefaultSubmitParameters) {
  ParamsFile file;  // never written
  Params params;
  T_Qor_HString hPath = nullptr;
  Qor_StringCreateFromUtf8(file.Path().c_str(), &hPath);
  // Not found is the answer, yet the parameters are filled in all the same, so a caller can go on
  // with the block after this status.
  EXPECT_EQ(Qor_SimParamsRead(hPath, &params.p), e_Qor_Status_NotFound);
  Qor_StringDestroy(&hPath);
  // 0xE0 has its five low bits clear, matching the five fields filled here: two of 12 bytes at
  // offsets 1 and 13, and three single bytes from offset 25.
  EXPECT_EQ(Block(params.p),
            Bytes({{0, {0xE0}},
                   {1, {0x04, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}},
                   {13, {0x04, 0x91, 0x98, 0x76, 0xF5, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}},
                   {25, {0x00, 0x00, 0xEF}}}));
}

// ---- Sample files through the provider -------------------------------------

const char kGoodFile[] =
    "# subscriber of the test network\r\n"
    "e_Qor_Configuration_SimType|ISIM|\r\n"
    "e_Qor_Configuration_Imsi|262011234567890|\r\n"
    "e_Qor_Configuration_Msisdn|4912345|\r\n"
    "e_Qor_Configuration_Impu|sip:alice@ims.example|tel:+4912345|\r\n"
    "e_Qor_Configuration_Impi|alice@ims.example|\r\n"
    "e_Qor_Configuration_HomeNetwork|ims.example|\r\n"
    "e_qor_configuration_Key|465b5ce8b199b49faa5f0a2ee238a6bc|\r\n"
    "e_qor_configuration_Op|cdc202d5123e20f62b6d676ac72cb318|\r\n"
    "e_qor_configuration_Tel|tel:+4912345|\r\n"
    "e_Qor_Validity_Period|AA|\r\n";

using StatusText = std::pair<T_Qor_Status, std::string>;

StatusText Found(const char* text) { return {e_Qor_Status_Success, text}; }
// "<null>" is the text GetText yields when the getter left its string handle null, so a comparison
// with this pair checks status and handle together.
const StatusText kNotFound{e_Qor_Status_NotFound, "<null>"};

// The creation status stands apart from the identities because a provider whose creation reported
// a failure still answers from what was read.
struct SampleFile {
  const char* name;
  std::string contents;
  T_Qor_Status createStatus;
  T_Qor_UInt32 type;
  StatusText imsi, impi, homeNetwork;
  // Needed beside the list itself: an empty list comes with UnknownFailure when the SIM type is
  // none, but with NotFound when a type is set and no identity is given.
  T_Qor_Status impuStatus;
  std::vector<std::string> impus;
};

// In the bad hex sample a second HomeNetwork line follows the malformed one, so "later.example"
// proves that reading continued. In the over-long sample the Impi line follows 1024 characters and
// must stay unread.
const SampleFile kSampleFiles[] = {
    {"a good file gives every identity",
     kGoodFile,
     e_Qor_Status_Success,
     e_Qor_SimType_Isim,
     Found("262011234567890"),
     Found("alice@ims.example"),
     Found("ims.example"),
     e_Qor_Status_Success,
     {"sip:alice@ims.example", "tel:+4912345"}},
    {"missing keys answer not found, and without a type no identity is listed",
     "e_Qor_Configuration_Msisdn|4912345|\n",
     e_Qor_Status_Success,
     e_Qor_SimType_None,
     kNotFound,
     kNotFound,
     kNotFound,
     e_Qor_Status_UnknownFailure,
     {}},
    {"a typed file without identities lists none",
     "e_Qor_Configuration_SimType|USIM|\n",
     e_Qor_Status_Success,
     e_Qor_SimType_Usim,
     kNotFound,
     kNotFound,
     kNotFound,
     e_Qor_Status_NotFound,
     {}},
    {"bad hex is reported and the rest of the file is kept",
     std::string(kGoodFile) + "e_Qor_Destination_Address|04xx|\n" +
         "e_Qor_Configuration_HomeNetwork|later.example|\n",
     e_Qor_Status_InvalidParameter,
     e_Qor_SimType_Isim,
     Found("262011234567890"),
     Found("alice@ims.example"),
     Found("later.example"),
     e_Qor_Status_Success,
     {"sip:alice@ims.example", "tel:+4912345"}},
    {"an over-long line fails creation but leaves what came before",
     "e_Qor_Configuration_SimType|USIM|\ne_Qor_Configuration_Imsi|262011234567890|\n" +
         std::string(1024, 'z') + "\ne_Qor_Configuration_Impi|alice@ims.example|\n",
     e_Qor_Status_OutOfBounds,
     e_Qor_SimType_Usim,
     Found("262011234567890"),
     kNotFound,
     kNotFound,
     e_Qor_Status_NotFound,
     {}},
};

TEST(SimParamsFile, SampleFilesGiveTheirIdentitiesAndReportWhatTheyCouldNotRead) {
  ParamsFile file;
  for (const SampleFile& sample : kSampleFiles) {
    SCOPED_TRACE(sample.name);
    // Replaces the previous sample in the same path. It has to come before the provider is made,
    // since the constructor reads the file.
    file.Write(sample.contents);
    Provider provider(file.Path());
    const T_Qor_SimProvider h = provider.Handle();
    EXPECT_EQ(provider.CreateStatus(), sample.createStatus);
    // Starts at a value no sample expects, so a getter that writes nothing fails the comparison
    // below.
    T_Qor_UInt32 type = 99;
    EXPECT_EQ(Qor_SimProviderGetSimType(h, &type), e_Qor_Status_Success);
    EXPECT_EQ(type, sample.type);
    EXPECT_EQ(GetText([h](T_Qor_HString* p) { return Qor_SimProviderGetImsi(h, p); }), sample.imsi);
    EXPECT_EQ(GetText([h](T_Qor_HString* p) { return Qor_SimProviderGetImpi(h, p); }), sample.impi);
    EXPECT_EQ(GetText([h](T_Qor_HString* p) { return Qor_SimProviderGetHomeNetwork(h, p); }),
              sample.homeNetwork);
    T_Qor_Status status = 0;
    // ImpuList sets the status during this call, so the status can be checked only afterwards.
    EXPECT_EQ(ImpuList(h, &status), sample.impus);
    EXPECT_EQ(status, sample.impuStatus);
  }
}

}  // namespace
