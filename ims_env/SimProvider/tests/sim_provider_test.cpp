// The provider's identity answers: SIM type words, MCC and MNC from the
// IMSI, the public identity list, and no-file mode without a card reader.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "qor_file.h"
#include "qor_sim_provider.h"
#include "temp_dir.h"
#include "sim_test_support.h"

namespace {

// The getter's status is dropped on purpose of brevity; 99 is expected nowhere, so a type that was
// not written still fails the caller's comparison.
T_Qor_UInt32 TypeOf(T_Qor_SimProvider h) {
  T_Qor_UInt32 type = 99;
  Qor_SimProviderGetSimType(h, &type);
  return type;
}

TEST(SimType, OnlyTheExactTypeWordsAreRecognised) {
  // The words are case-sensitive, so "usim" counts as no type. "USIM \t" has no closing bar, and
  // its trailing blank and tab are trimmed before the word is compared.
  const struct {
    const char* line;
    T_Qor_UInt32 type;
  } cases[] = {
      {"e_Qor_Configuration_SimType|ISIM|", e_Qor_SimType_Isim},
      {"e_Qor_Configuration_SimType|USIM|", e_Qor_SimType_Usim},
      {"e_Qor_Configuration_SimType|SIM|", e_Qor_SimType_Sim},
      {"e_Qor_Configuration_SimType|NONE|", e_Qor_SimType_None},
      {"e_Qor_Configuration_SimType|usim|", e_Qor_SimType_None},
      {"e_Qor_Configuration_SimType|UICC|", e_Qor_SimType_None},
      {"e_Qor_Configuration_SimType|USIM \t", e_Qor_SimType_Usim},
      {"# no type line", e_Qor_SimType_None},
  };
  ParamsFile file;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    file.Write(c.line);
    Provider provider(file.Path());
    // An unknown or missing type word is no creation error as long as the file could be read; it
    // only leaves the type at none.
    EXPECT_EQ(provider.CreateStatus(), e_Qor_Status_Success);
    EXPECT_EQ(TypeOf(provider.Handle()), c.type);
  }
}

TEST(SimValue, MccAndMncAreTheImsiFirstTwoThreeDigitGroups) {
  // The IMSI 262011234567890 splits into "262" and "011", the second group always taking three
  // digits. It must have exactly 15 digits: the 14 and 16 digit ones fail. Kinds 2 and 7 are
  // neither MCC nor MNC and are refused as arguments, while a missing IMSI answers not found.
  const struct {
    const char* imsiLine;
    T_Qor_UInt32 kind;
    T_Qor_Status status;
    const char* value;
  } cases[] = {
      {"e_Qor_Configuration_Imsi|262011234567890|", e_Qor_SimValue_Mcc, e_Qor_Status_Success,
       "262"},
      {"e_Qor_Configuration_Imsi|262011234567890|", e_Qor_SimValue_Mnc, e_Qor_Status_Success,
       "011"},
      {"e_Qor_Configuration_Imsi|26201123456789|", e_Qor_SimValue_Mcc, e_Qor_Status_UnknownFailure,
       "<null>"},
      {"e_Qor_Configuration_Imsi|2620112345678901|", e_Qor_SimValue_Mnc,
       e_Qor_Status_UnknownFailure, "<null>"},
      {"e_Qor_Configuration_Imsi|262011234567890|", 2, e_Qor_Status_IllegalArgument, "<null>"},
      {"e_Qor_Configuration_Imsi|262011234567890|", 7, e_Qor_Status_IllegalArgument, "<null>"},
      {"# no IMSI", e_Qor_SimValue_Mcc, e_Qor_Status_NotFound, "<null>"},
  };
  ParamsFile file;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.imsiLine) + " kind " + std::to_string(c.kind));
    file.Write(c.imsiLine);
    Provider provider(file.Path());
    // The lambda runs inside GetText, so its references to the provider and the case stay valid
    // for the whole call.
    const auto [status, value] = GetText(
        [&](T_Qor_HString* p) { return Qor_SimProviderGetValue(provider.Handle(), c.kind, p); });
    // The status is reduced with Qor_StatusCode before it is compared with the plain code in the
    // table.
    EXPECT_EQ(Qor_StatusCode(status), c.status);
    EXPECT_EQ(value, c.value);
  }
}

TEST(SimImpuList, EachBarSeparatedIdentityIsOneEntryEveryTimeItIsAsked) {
  // Bars only separate: a closing bar adds no empty entry, and the double bar in
  // "sip:a@x||sip:b@x|" still gives two identities.
  const struct {
    const char* impu;
    std::vector<std::string> list;
  } cases[] = {
      {"sip:alice@ims.example|tel:+4912345", {"sip:alice@ims.example", "tel:+4912345"}},
      {"sip:alice@ims.example|tel:+4912345|", {"sip:alice@ims.example", "tel:+4912345"}},
      {"sip:a@x||sip:b@x|", {"sip:a@x", "sip:b@x"}},
      {"sip:only@ims.example", {"sip:only@ims.example"}},
  };
  ParamsFile file;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.impu);
    file.Write(std::string("e_Qor_Configuration_SimType|ISIM|\ne_Qor_Configuration_Impu|") +
               c.impu + "\n");
    Provider provider(file.Path());
    // ImpuList releases the list and its strings, so the second round shows that asking neither
    // uses up the provider's text nor shares strings with the list handed out.
    for (int ask = 0; ask < 2; ++ask) {
      T_Qor_Status status = 0;
      EXPECT_EQ(ImpuList(provider.Handle(), &status), c.list);
      EXPECT_EQ(status, e_Qor_Status_Success);
    }
  }
}

// The test program's directory holds no "sim_params.txt": the desktop
// without a SIM, whatever smart-card service the machine has (see
// sim_card_peer_test.cpp for the card itself).
TEST(SimNoFile, WithoutFileOrReaderCreationAnswers50AndTheProviderHasNoIdentity) {
  T_Qor_SimProvider h = nullptr;
  // Creation reports a failure but still hands out a provider, which answers queries and has to be
  // destroyed like any other.
  EXPECT_EQ(Qor_SimProviderCreate(&h), e_Qor_Status_UnknownSimType);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(TypeOf(h), e_Qor_SimType_None);
  EXPECT_EQ(GetText([&](T_Qor_HString* p) { return Qor_SimProviderGetImsi(h, p); }).first,
            e_Qor_Status_NotFound);
  T_Qor_Vector hList = nullptr;
  // With type none the list is refused with UnknownFailure, not NotFound, and the output stays
  // null.
  EXPECT_EQ(Qor_SimProviderGetImpuList(h, &hList), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(hList, nullptr);
  EXPECT_EQ(Qor_SimProviderDestroy(&h), e_Qor_Status_Success);
  EXPECT_EQ(h, nullptr);
}

// With a configuration folder set the provider reads its file there, and
// only there: the program's directory holds none.
TEST(SimNoFile, TheConfigurationFolderHoldsTheParameterFile) {
  TempDir folder;
  // The stream is a temporary, closed at the end of this statement, so the contents are on disk
  // before the provider reads them.
  std::ofstream(folder.File("sim_params.txt")) << "e_Qor_Configuration_SimType|USIM|\n";
  // Asserted, because without the folder the provider would look elsewhere and the checks below
  // would mean nothing.
  ASSERT_EQ(Qor_FileSetFolders(folder.Path().c_str(), nullptr, nullptr), e_Qor_Status_Success);
  T_Qor_SimProvider h = nullptr;
  EXPECT_EQ(Qor_SimProviderCreate(&h), e_Qor_Status_Success);
  EXPECT_EQ(TypeOf(h), e_Qor_SimType_Usim);
  Qor_SimProviderDestroy(&h);
  // The folder setting outlives the provider and would otherwise point later tests at a directory
  // that is removed when this test ends.
  Qor_FileSetFolders(nullptr, nullptr, nullptr);
}

TEST(SimHandles, ANullHandleIsRefusedWithTypeNone) {
  T_Qor_UInt32 type = 0;
  // The type is written even though the handle is refused, so a caller that ignores the status
  // reads none.
  EXPECT_EQ(Qor_SimProviderGetSimType(nullptr, &type), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(type, e_Qor_SimType_None);
  T_Qor_HString h = nullptr;
  EXPECT_EQ(Qor_SimProviderGetImsi(nullptr, &h), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_SimProviderCreate(nullptr), e_Qor_Status_NullPointer);
  // Destroying through a valid pointer to a null handle succeeds; compare the creation above,
  // where the pointer itself is null.
  T_Qor_SimProvider hNone = nullptr;
  EXPECT_EQ(Qor_SimProviderDestroy(&hNone), e_Qor_Status_Success);
}

}  // namespace
