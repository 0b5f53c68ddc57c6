// The provider's start-up: values from "IMS_Config.ini", the identities a
// SIM determines, factory defaults, the identity list, and what a bad file
// leaves behind.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "config_world.h"

using config_test::Files;
using config_test::World;

namespace {

const std::string kEarly = "R|1|e_Qor_Configuration_AuthenticationType|W|EARLY|\n";

// Builds the SIM parameters for one type by adding a type line after the fixture's text. The
// fixture's own type line can stay, as the later one wins.
std::string SimFile(const std::string& type) {
  std::string text = config_test::Slurp(config_test::kFixtures / "sim_params.txt");
  return text + "e_Qor_Configuration_SimType|" + type + "|\n";  // the last type line counts
}

TEST(ConfigurationLoad, StoredValuesDefaultsAndIdentitiesOfARealFile) {
  World world;
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  EXPECT_EQ(world.Get(e_Qor_Configuration_SipPort), "5070");            // from the file
  // The file has no line for this parameter; the value is filled in at start-up.
  EXPECT_EQ(world.Get(e_Qor_Configuration_MaxSessionExpires), "1800");  // factory default
  EXPECT_EQ(world.Get(e_Qor_Configuration_PrivateId),
            "alice@ims.example.net");  // DIGEST: the file's
  EXPECT_EQ(world.Get(e_Qor_Configuration_AutoLoginPuidList),
            "sip:alice@ims.example.net,sip:alice.work@ims.example.net");
  EXPECT_EQ(world.Get(e_Qor_Configuration_MNCLength), "#18");  // neither key nor default
  // Settings a fresh configuration leaves out read as off, a server as Release 5.
  EXPECT_EQ(world.Get(e_Qor_Configuration_ServerRel5Compliant), "YES");
  EXPECT_EQ(world.Get(e_Qor_Configuration_RegEventEnabled), "NO");
  EXPECT_EQ(world.Get(e_Qor_Configuration_NatKeepAliveTmr), "0");
  EXPECT_EQ(world.Get(e_Qor_Configuration_PsRefreshPublish), "NO");
  EXPECT_EQ(world.Get(e_Qor_Configuration_AudioCodecs),
            "AMR,PCMU");  // a list, each element checked
}

// The first two fields are the input, the SIM type and an extra line for the configuration file;
// the other three are what the provider must then answer.
struct Derivation {
  std::string simType, authLine, privateId, identities, homeDomain;
};

TEST(ConfigurationLoad, IdentitiesComeFromTheSimUnlessAuthenticationIsDigest) {
  // The IMSI 262011234567890 is split as 262, 011 and the rest: the first three digits become
  // mcc262 and the next three mnc011. The private identity is the whole IMSI at that domain, and
  // the public one is the same text after "sip:".
  const std::string imsiId = "262011234567890@ims.mnc011.mcc262.3gppnetwork.org";
  // Both the SIM and the authentication type decide. An ISIM's own identities are used with
  // IMS_AKA, while EARLY derives them from the IMSI even with an ISIM. Without an extra line the
  // file's DIGEST stands and its identities are kept, and so they are with no SIM at all, whatever
  // the type.
  const Derivation cases[] = {
      {"USIM", kEarly, imsiId, "sip:" + imsiId, "sip:ims.mnc011.mcc262.3gppnetwork.org"},
      {"SIM", "R|1|e_Qor_Configuration_AuthenticationType|W|IMS_AKA|\n", imsiId, "sip:" + imsiId,
       "sip:ims.mnc011.mcc262.3gppnetwork.org"},
      {"ISIM", "R|1|e_Qor_Configuration_AuthenticationType|W|IMS_AKA|\n",
       "262011234567890@ims.operator.example",
       "sip:+4915112345678@ims.operator.example,tel:+4915112345678", "sip:ims.operator.example"},
      {"ISIM", kEarly, imsiId, "sip:" + imsiId, "sip:ims.mnc011.mcc262.3gppnetwork.org"},
      {"USIM", "", "alice@ims.example.net",
       "sip:alice@ims.example.net,sip:alice.work@ims.example.net", "sip:ims.example.net"},
      {"NONE", kEarly, "alice@ims.example.net",
       "sip:alice@ims.example.net,sip:alice.work@ims.example.net", "sip:ims.example.net"},
  };
  for (const Derivation& c : cases) {
    SCOPED_TRACE(c.simType + " " + c.authLine);
    Files files;
    files.configFirstLines = c.authLine;
    files.simParams = SimFile(c.simType);
    // Each row has its own World, gone at the end of the row, because a second start is refused
    // while a provider is running.
    World world(files);
    ASSERT_EQ(world.Start(), e_Qor_Status_Success);
    EXPECT_EQ(world.Get(e_Qor_Configuration_PrivateId), c.privateId);
    EXPECT_EQ(world.Get(e_Qor_Configuration_AutoLoginPuidList), c.identities);
    EXPECT_EQ(world.Get(e_Qor_Configuration_HomeDomainName), c.homeDomain);
  }
}

TEST(ConfigurationLoad, ADerivedIdentityFormKeepsItsClosingBar) {
  Files files;
  files.configFirstLines = kEarly;
  World world(files);
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  // A derived form comes back with its closing bar, unlike a list written through the API, which
  // reads without one. Code that splits this text has to cope with both.
  EXPECT_EQ(world.ReadParam(e_Qor_Configuration_AutoLoginPuidList, "CreateVector"),
            "D|sip:262011234567890@ims.mnc011.mcc262.3gppnetwork.org|");
}

// A bad file line fails the start; the provider stays started with what the
// load had taken so far ("#18": no value).
TEST(ConfigurationLoad, ABadFileLineFailsTheStartAndLeavesWhatWasLoaded) {
  struct Case {
    const char* what;
    std::string line;
    T_Qor_Status status;
    // The reads that show how far the load came. A refused plain value loses only itself and the
    // defaults, a refused list element also stops the rows after it, and an identity listed twice
    // discards every value, even the port that the file holds.
    std::vector<std::pair<T_Qor_UInt32, std::string>> reads;
  } cases[] = {
      {"refused plain value: the rest is loaded, no defaults",
       "R|1|e_Qor_Configuration_SipPort|H|70000|\n",
       e_Qor_Status_ConfigurationError,
       {{e_Qor_Configuration_SipPort, "#18"},
        {e_Qor_Configuration_DisplayName, "Alice"},
        {e_Qor_Configuration_MaxSessionExpires, "#18"}}},
      {"refused value of the first row",
       "R|1|e_Qor_Configuration_ProfileName|W|bad\x01name.ini|\n",
       e_Qor_Status_ConfigurationError,
       {{e_Qor_Configuration_ProfileName, "#18"}}},
      {"refused list element: later rows never loaded",
       "R|1|e_Qor_Configuration_IETFModeEnabled|W|YES,MAYBE|\n",
       e_Qor_Status_InvalidParameter,
       {{e_Qor_Configuration_ImServiceEnabled, "#18"}}},
      {"identity in two numbered pairs: every value discarded",
       "R|1|e_Qor_Configuration_AutoLoginPuidList|R|D|sip:a@x.net|1|sip:b@x.net|2|sip:b@x.net|\n",
       e_Qor_Status_InvalidParameter,
       {{e_Qor_Configuration_SipPort, "#18"}, {e_Qor_Configuration_MaxSessionExpires, "#18"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files files;
    files.configFirstLines = c.line;
    World world(files);
    // The status is only expected, not asserted, since the reads below are still worth making
    // after a wrong one. The handle must be there for them, so it is asserted.
    EXPECT_EQ(world.Start(), c.status);
    ASSERT_NE(world.provider, nullptr);
    for (const auto& [eParam, expected] : c.reads) EXPECT_EQ(world.Get(eParam), expected) << eParam;
  }
}

TEST(ConfigurationLoad, AnIdentityFormWithoutDefaultPairIsLoadedAsItStands) {
  Files files;
  // There is no "D" part, so a default read returns the text as it stands, "1|Bob". The work
  // identity is number 1 in the identity list, so its read finds pair 1 and returns "Bob".
  files.configFirstLines = "R|1|e_Qor_Configuration_DisplayName|W|1|Bob|\n";
  World world(files);
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  EXPECT_EQ(world.Get(e_Qor_Configuration_DisplayName), "1|Bob");
  EXPECT_EQ(world.Get(e_Qor_Configuration_DisplayName, "sip:alice.work@ims.example.net"), "Bob");
}

TEST(ConfigurationLoad, IdentitiesThatOnlyContainOneAnotherAreDifferent) {
  Files files;
  // The first identity is the beginning of the second. Identities must be compared whole: a search
  // for one text inside the other would take them for duplicates and fail the start.
  files.configFirstLines =
      "R|1|e_Qor_Configuration_AutoLoginPuidList|R|D|sip:a@x.net|1|sip:a@x.net.example|\n";
  World world(files);
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  EXPECT_EQ(world.Get(e_Qor_Configuration_AutoLoginPuidList), "sip:a@x.net,sip:a@x.net.example");
}

TEST(ConfigurationLoad, ASecondStartIsRefusedAndLeavesTheFirstProvider) {
  World world;
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  T_Qor_ConfigurationProvider second = nullptr;
  EXPECT_EQ(Qor_ConfigurationStart(&second), e_Qor_Status_UnknownFailure);
  // The refused start must leave the caller's handle null, and the provider already running must
  // go on answering.
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(world.Get(e_Qor_Configuration_SipPort), "5070");
}

TEST(ConfigurationLoad, StartNeedsTheContainersStoreAndStopClearsTheHandle) {
  EXPECT_EQ(Qor_ConfigurationStart(nullptr), e_Qor_Status_NullPointer);
  T_Qor_ConfigurationProvider provider = nullptr;
  // This has to come before the World below is made, which brings the container that a start
  // needs.
  EXPECT_EQ(Qor_ConfigurationStart(&provider), e_Qor_Status_InvalidHandle);  // no container
  EXPECT_EQ(provider, nullptr);
  World world;
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  world.Stop();
  EXPECT_EQ(world.provider, nullptr);
  EXPECT_EQ(world.Start(), e_Qor_Status_Success);  // a stopped provider can be started anew
}

TEST(ConfigurationLoad, NamedValuesAreNeverFound) {
  World world;
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  Text value("kept");
  EXPECT_EQ(Qor_ConfigurationGetNamedValue(world.provider, "Anything", value.h),
            e_Qor_Status_NotFound);
  // The text handed in for the answer must keep its content when nothing is found.
  EXPECT_EQ(AsciiOf(value.h), "kept");
}

// A live file cut since its last save is read from the store's backup:
// the provider says so, and the values are the backup's, without that
// save's change.
TEST(ConfigurationLoad, ALoadFromTheStoresBackupIsToldAndLacksTheLastSave) {
  World world;
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  EXPECT_FALSE(Qor_ConfigurationLoadedFromBackup(world.provider));
  // Two saves are needed to tell the files apart: after the second, the live file holds 5072 and
  // the backup the file before it, with 5071. The 5070 of the fixture is in neither.
  ASSERT_EQ(world.Set(e_Qor_Configuration_SipPort, "5071"), e_Qor_Status_Success);
  ASSERT_EQ(world.Set(e_Qor_Configuration_SipPort, "5072"), e_Qor_Status_Success);
  world.Stop();
  const std::string live = world.FileText("IMS_Config.ini");
  // Dropping the last 10 bytes leaves a file that is cut short but not empty. The stream is a
  // temporary, so it is closed and the bytes are written before the store is opened again.
  std::ofstream(world.File("IMS_Config.ini"), std::ios::binary) << live.substr(0, live.size() - 10);
  T_Qor_ComponentContainer hContainer = nullptr;
  ASSERT_EQ(Qor_ComponentContainerGetInstance(&hContainer), e_Qor_Status_Success);
  // The store belongs to the container and outlives the provider, so stopping the provider is not
  // enough; the store must be closed and opened again to read the cut file.
  Qor_ConfigurationStoreClose(&hContainer->m_hConfigurationStore);
  ASSERT_EQ(Qor_ConfigurationStoreOpen(&hContainer->m_hConfigurationStore), e_Qor_Status_Success);
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  EXPECT_TRUE(Qor_ConfigurationLoadedFromBackup(world.provider));
  // 5071 proves the source: the live file would give 5072, the fixture 5070.
  EXPECT_EQ(world.Get(e_Qor_Configuration_SipPort), "5071");
  EXPECT_FALSE(Qor_ConfigurationLoadedFromBackup(nullptr));
}

}  // namespace
