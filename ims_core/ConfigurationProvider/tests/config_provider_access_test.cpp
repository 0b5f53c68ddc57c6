// Reads and writes of configuration values: profiles and identities, the
// parts that aliases name, validation, saving to the file, the profile
// export and the listeners' change notifications.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "config_world.h"
#include "core_text.h"
#include "wait_until.h"

using config_test::Files;
using config_test::World;

namespace {

// The second identity in the loaded list, numbered 1 there, with a DisplayName pair of its own.
// That makes it the identity for which a read or write can differ from the default part.
const std::string kWork = "sip:alice.work@ims.example.net";

class ConfigurationAccess : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a provider that
  // did not start.
  void SetUp() override { ASSERT_EQ(world.Start(), e_Qor_Status_Success); }
  World world;
};

struct ReadCase {
  const char* what;
  // The two reads can answer differently for one stored value: a STUN server of NONE is "" to the
  // core and "NONE" to the service API, and the proxy is only its host to the core but mode and
  // host to the service API.
  bool core;  // the core's read, else the service API's
  T_Qor_UInt32 eParam;
  // Not just an identity: "default", in any case, picks the default part, and "CreateVector" asks
  // for the identity list in its stored form instead of as a comma list.
  std::string puid;
  // The text read, or "#" and a status number where the read has to fail.
  std::string expected;
};

TEST_F(ConfigurationAccess, ReadsAnswerTheProfilesValueOrTheNamedPart) {
  // No row writes, so the rows do not depend on their order. An identity without its own pair, or
  // one the provider does not know, falls back to the default part: both sip:alice and sip:bob
  // read "Alice", while kWork reads "Alice at work".
  const ReadCase cases[] = {
      {"plain value", false, e_Qor_Configuration_SipPort, "DEFAULT", "5070"},
      {"not per identity", false, e_Qor_Configuration_SipPort, kWork, "#30"},
      {"identity's own pair", false, e_Qor_Configuration_DisplayName, kWork, "Alice at work"},
      {"identity compared without case", false, e_Qor_Configuration_DisplayName,
       "SIP:Alice.Work@ims.example.net", "Alice at work"},
      {"default part", false, e_Qor_Configuration_DisplayName, "default", "Alice"},
      {"identity without pair", false, e_Qor_Configuration_DisplayName, "sip:alice@ims.example.net",
       "Alice"},
      {"unknown identity", false, e_Qor_Configuration_DisplayName, "sip:bob@x.net", "Alice"},
      {"hidden to an identity", false, e_Qor_Configuration_PocMaoSupported, kWork, "#28"},
      {"hidden, core read", true, e_Qor_Configuration_PocMaoSupported, kWork, "YES"},
      {"service flag", false, e_Qor_Configuration_ImServiceEnabled, "default", "YES"},
      {"feature alias", false, e_Qor_Configuration_ImServiceFeatures, "default", "+g.oma.sip-im;"},
      {"proxy whole to the service API", false, e_Qor_Configuration_OutboundProxyName, "default",
       "STATIC;pcscf.ims.example.net"},
      {"proxy host", true, e_Qor_Configuration_OutboundProxyName, "default",
       "pcscf.ims.example.net"},
      {"proxy mode", true, e_Qor_Configuration_OutboundProxyMode, "default", "STATIC"},
      {"proxy mode not for the service API", false, e_Qor_Configuration_OutboundProxyMode,
       "default", "#20"},
      {"beyond the aliases", true, kQorConfigurationIdCount, "default", "#20"},
      {"STUN NONE, core read", true, e_Qor_Configuration_ImsStunServer, "default", ""},
      {"STUN NONE, service read", false, e_Qor_Configuration_ImsStunServer, "default", "NONE"},
      {"identity list", true, e_Qor_Configuration_AutoLoginPuidList, kWork,
       "sip:alice@ims.example.net," + kWork},
      {"identity form", true, e_Qor_Configuration_AutoLoginPuidList, "CreateVector",
       "D|sip:alice@ims.example.net|1|" + kWork},
      {"secret per identity", true, e_Qor_Configuration_SipUserPassword, kWork, "secret"},
      {"control word field", false, e_Qor_Configuration_VCC_Bit31, "default", "NO"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT, not ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_EQ(c.core ? world.ReadParam(c.eParam, c.puid) : world.Get(c.eParam, c.puid), c.expected);
  }
}

TEST_F(ConfigurationAccess, AServiceWithoutFeatureTextAnswersNoString) {
  // The flag and the feature text are written together through this parameter, split at the
  // semicolon: "YES;" is the flag YES with nothing after it.
  ASSERT_EQ(world.Set(e_Qor_Configuration_ImServiceEnabled, "YES;"), e_Qor_Status_Success);
  EXPECT_EQ(world.Get(e_Qor_Configuration_ImServiceFeatures), "<none>");
  EXPECT_EQ(world.Get(e_Qor_Configuration_ImServiceEnabled), "YES");
}

TEST_F(ConfigurationAccess, RefusedWritesChangeNothing) {
  struct Refusal {
    const char* what;
    T_Qor_UInt32 eParam;
    std::string value;
    std::string puid;
    // The status tells the kind of refusal: InvalidParameter for a value that breaks its
    // parameter's rules, NotFound for an identity that has no place there, OutOfBounds for an
    // alias that cannot be written. One bad element, as in "YES,MAYBE", refuses the whole list.
    T_Qor_Status status;
  } cases[] = {
      {"bar in a text", e_Qor_Configuration_DisplayName, "Al|ice", "default",
       e_Qor_Status_InvalidParameter},
      {"bar in a number", e_Qor_Configuration_SipPort, "50|60", "default",
       e_Qor_Status_InvalidParameter},
      {"leading comma", e_Qor_Configuration_AudioCodecs, ",AMR", "default",
       e_Qor_Status_InvalidParameter},
      {"empty, not optional", e_Qor_Configuration_SipPort, "", "default",
       e_Qor_Status_InvalidParameter},
      {"out of range", e_Qor_Configuration_SipPort, "70000", "default",
       e_Qor_Status_InvalidParameter},
      {"one bad list element", e_Qor_Configuration_IETFModeEnabled, "YES,MAYBE", "default",
       e_Qor_Status_InvalidParameter},
      {"identity on a plain parameter", e_Qor_Configuration_SipPort, "5080", kWork,
       e_Qor_Status_NotFound},
      {"identity the provider does not know", e_Qor_Configuration_DisplayName, "Bob",
       "sip:bob@x.net", e_Qor_Status_NotFound},
      {"feature alias", e_Qor_Configuration_ImServiceFeatures, "+g.x;", "default",
       e_Qor_Status_OutOfBounds},
      {"identity that is not a URI", e_Qor_Configuration_AutoLoginPuidList, "sip:a@x.net,alice",
       "default", e_Qor_Status_InvalidParameter},
  };
  // Taken once, before all rows. Any save would also add the start-up defaults to the file, so
  // even a row that saved unchanged values would show in the comparison after the loop.
  const std::string fileBefore = world.FileText("IMS_Config.ini");
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // An id from kQorConfigurationParamCount on is an alias without a stored value of its own. The
    // feature alias row is therefore watched through ImServiceEnabled, the parameter its text is
    // written with.
    const std::string before = world.Get(
        c.eParam >= kQorConfigurationParamCount ? e_Qor_Configuration_ImServiceEnabled : c.eParam);
    EXPECT_EQ(world.Set(c.eParam, c.value, c.puid), c.status);
    EXPECT_EQ(
        world.Get(c.eParam >= kQorConfigurationParamCount ? e_Qor_Configuration_ImServiceEnabled
                                                          : c.eParam),
        before);
  }
  EXPECT_EQ(world.FileText("IMS_Config.ini"), fileBefore);
}

TEST_F(ConfigurationAccess, AnAcceptedWriteIsNormalisedAndSavedWithTheDefaultsOfStartUp) {
  // The value is brought to the enumeration's own spelling before it is stored, so both the read
  // and the file below must show "YES" and not the "yes" given.
  ASSERT_EQ(world.Set(e_Qor_Configuration_IETFModeEnabled, "yes"), e_Qor_Status_Success);
  EXPECT_EQ(world.Get(e_Qor_Configuration_IETFModeEnabled), "YES");
  const std::string file = world.FileText("IMS_Config.ini");
  // Matching up to the closing bar and line end makes sure that nothing follows the value in its
  // line.
  EXPECT_NE(file.find("R|1|e_Qor_Configuration_IETFModeEnabled|W|YES|\n"), std::string::npos);
  // This test never sets MaxSessionExpires. 1800 is the factory default that start-up filled in,
  // and the first save takes it into the file along with the written value.
  EXPECT_NE(file.find("R|1|e_Qor_Configuration_MaxSessionExpires|W|1800|\n"), std::string::npos);
  // Only an optional parameter takes an empty value; SipPort refuses the same "" in the test
  // above.
  ASSERT_EQ(world.Set(e_Qor_Configuration_DisplayName, ""), e_Qor_Status_Success);  // optional
  EXPECT_EQ(world.Get(e_Qor_Configuration_DisplayName), "");
  // A conference server typed in the settings can be cleared again: none.
  ASSERT_EQ(world.Set(e_Qor_Configuration_MessagingUriListServiceUri, "sip:f@x.org"), e_Qor_Status_Success);
  ASSERT_EQ(world.Set(e_Qor_Configuration_MessagingUriListServiceUri, ""), e_Qor_Status_Success);
  EXPECT_EQ(world.Get(e_Qor_Configuration_MessagingUriListServiceUri), "");
}

TEST_F(ConfigurationAccess, WritesForAnIdentityKeepTheOtherPairs) {
  ASSERT_EQ(world.Set(e_Qor_Configuration_DisplayName, "Work Alice", kWork), e_Qor_Status_Success);
  EXPECT_EQ(world.ReadParam(e_Qor_Configuration_DisplayName, kWork), "Work Alice");
  EXPECT_EQ(world.ReadParam(e_Qor_Configuration_DisplayName), "Alice");
  // PocPrivacy has no pair for this identity, so the write has to add one rather than replace one.
  ASSERT_EQ(world.Set(e_Qor_Configuration_PocPrivacy, "YES", kWork),
            e_Qor_Status_Success);  // no pair yet
  EXPECT_EQ(world.ReadParam(e_Qor_Configuration_PocPrivacy, kWork), "YES");
  // A write to the default part replaces the whole stored value, pairs included. If the pair for
  // kWork survived, the last read would still give "Work Alice".
  ASSERT_EQ(world.Set(e_Qor_Configuration_DisplayName, "Alicia"), e_Qor_Status_Success);
  EXPECT_EQ(world.ReadParam(e_Qor_Configuration_DisplayName), "Alicia");
  EXPECT_EQ(world.ReadParam(e_Qor_Configuration_DisplayName, kWork),
            "Alicia");  // the default replaced all
}

TEST_F(ConfigurationAccess, TheIdentityListIsWrittenAsAListAndStoredInIdentityForm) {
  ASSERT_EQ(world.Set(e_Qor_Configuration_AutoLoginPuidList, "sip:bob@x.net,tel:+4930123"),
            e_Qor_Status_Success);
  EXPECT_EQ(world.Get(e_Qor_Configuration_AutoLoginPuidList), "sip:bob@x.net,tel:+4930123");
  EXPECT_EQ(world.ReadParam(e_Qor_Configuration_AutoLoginPuidList, "CreateVector"),
            "D|sip:bob@x.net|1|tel:+4930123");
  // The line in the file ends with a closing bar, which the read of the identity form above does
  // not return for a written list.
  EXPECT_NE(world.FileText("IMS_Config.ini").find("|R|D|sip:bob@x.net|1|tel:+4930123|\n"),
            std::string::npos);
  // This works only because the list just written names the tel identity; a write for an identity
  // outside the list is answered with NotFound.
  EXPECT_EQ(world.Set(e_Qor_Configuration_DisplayName, "Tel", "tel:+4930123"),
            e_Qor_Status_Success);
  EXPECT_EQ(world.Get(e_Qor_Configuration_DisplayName, "tel:+4930123"), "Tel");
}

TEST_F(ConfigurationAccess, ControlWordFieldsAreWrittenThroughTheirAliases) {
  // Bit 31 alone is 2 to the power 31, 2147483648. The exact word read below also shows that no
  // other bit was set. It is one more than a signed 32-bit number can hold, so the word has to be
  // handled as unsigned.
  ASSERT_EQ(world.Set(e_Qor_Configuration_VCC_Bit31, "YES"), e_Qor_Status_Success);
  EXPECT_EQ(world.Get(e_Qor_Configuration_VCC_Bit31), "YES");
  EXPECT_EQ(world.Get(e_Qor_Configuration_VCC_ControlWord), "2147483648");
  EXPECT_NE(world.FileText("IMS_Config.ini").find("VCC_ControlWord|W|2147483648|"),
            std::string::npos);
  // The alias is writable through the set call only; the update call refuses the same id and
  // value.
  Text puid("default"), value("YES");
  EXPECT_EQ(
      Qor_ConfigurationUpdateParam(world.provider, puid.h, e_Qor_Configuration_VCC_Bit31, value.h),
      e_Qor_Status_OutOfBounds);
}

TEST_F(ConfigurationAccess, ASelectedProfileFileFollowsEveryWriteButItsOwn) {
  // Choosing the profile file does not write it. Work.ini appears with the next accepted write, of
  // the port, and then equals the main file, so it holds the new port and the profile name too.
  ASSERT_EQ(world.Set(e_Qor_Configuration_ProfileName, "Work.ini"), e_Qor_Status_Success);
  EXPECT_FALSE(world.Exists("Work.ini"));
  ASSERT_EQ(world.Set(e_Qor_Configuration_SipPort, "5080"), e_Qor_Status_Success);
  ASSERT_TRUE(world.Exists("Work.ini"));
  EXPECT_EQ(world.FileText("Work.ini"), world.FileText("IMS_Config.ini"));
  // The name itself is accepted because its own write exports nothing. The refusal comes with the
  // next write, which would have to create the file outside the configuration directory.
  ASSERT_EQ(world.Set(e_Qor_Configuration_ProfileName, "../escape.ini"), e_Qor_Status_Success);
  EXPECT_NE(world.Set(e_Qor_Configuration_SipPort, "5090"),
            e_Qor_Status_Success);  // no path outside
  EXPECT_FALSE(std::filesystem::exists(world.File("../escape.ini")));
}

TEST(ConfigurationSave, SavedValuesComeBackAtTheNextStart) {
  Files files;
  World world(files);
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  ASSERT_EQ(world.Set(e_Qor_Configuration_SipPort, "5099"), e_Qor_Status_Success);
  // Start-up fills in YES when the file has no value, so only NO can show that a saved value wins
  // over the default at the next start.
  ASSERT_EQ(world.Set(e_Qor_Configuration_ServerRel5Compliant, "NO"),
            e_Qor_Status_Success);  // not the default
  // The pair of a single identity has to survive the restart as well, not just default parts.
  ASSERT_EQ(world.Set(e_Qor_Configuration_DisplayName, "W", kWork), e_Qor_Status_Success);
  world.Stop();
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  EXPECT_EQ(world.Get(e_Qor_Configuration_SipPort), "5099");
  EXPECT_EQ(world.Get(e_Qor_Configuration_ServerRel5Compliant), "NO");
  EXPECT_EQ(world.Get(e_Qor_Configuration_DisplayName, kWork), "W");
}

// A name the user typed in any script: written and read as UTF-8 through
// the provider, it comes back whole, also after a save and a new start,
// where the provider once kept one byte per character.
TEST(ConfigurationSave, NonLatinTextComesBackWholeAfterASave) {
  // The literal is split after \x9F because the following "e" is a hex digit and would otherwise
  // be read as part of the escape. The text has 7 characters in 11 bytes, so keeping one byte per
  // character would lose part of it.
  const std::string name = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\x8E";  // "Grüße 李"
  Files files;
  World world(files);
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  // Reads through the API itself with UTF-8 text. A failed read returns "#" and the status, which
  // can never equal the name, so it fails the comparison and shows the reason.
  const auto read = [&world] {
    CoreText profile("default");
    T_Qor_HString hValue = nullptr;
    const T_Qor_Status status = Qor_ConfigurationGetParam(world.provider, profile, e_Qor_Configuration_DisplayName, &hValue);
    return status == e_Qor_Status_Success ? TakeUtf8(hValue) : "#" + std::to_string(status);
  };
  CoreText profile("default"), value(name.c_str());
  ASSERT_EQ(Qor_ConfigurationSetParam(world.provider, profile, e_Qor_Configuration_DisplayName, value),
            e_Qor_Status_Success);
  EXPECT_EQ(read(), name);
  world.Stop();
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  // The read before the stop tests the value in memory; this one tests what went through the file.
  EXPECT_EQ(read(), name);
  EXPECT_NE(world.FileText("IMS_Config.ini").find(name), std::string::npos);
}

TEST(ConfigurationSave, AValueThatCannotBeSavedIsNotTaken) {
  World world;
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  ASSERT_EQ(world.Set(e_Qor_Configuration_SipPort, "5099"), e_Qor_Status_Success);
  // The save's temporary file cannot be created where a directory is.
  std::filesystem::create_directory(world.File("IMS_Config.ini.tmp"));
  EXPECT_NE(world.Set(e_Qor_Configuration_SipPort, "5100"), e_Qor_Status_Success);
  // The failed save must also undo the change in memory, or the provider would answer a port that
  // is gone after a restart.
  EXPECT_EQ(world.Get(e_Qor_Configuration_SipPort), "5099");
  std::filesystem::remove(world.File("IMS_Config.ini.tmp"));
  // With the directory gone, saving works again. A save writes every pending value, so a refused
  // 5100 still waiting anywhere would reach the file with the volume.
  ASSERT_EQ(world.Set(e_Qor_Configuration_Volume, "3"), e_Qor_Status_Success);
  EXPECT_EQ(world.FileText("IMS_Config.ini").find("5100"), std::string::npos);
}

TEST(ConfigurationSave, AWriteSavesEveryPendingValueWithOneBackupOfTheFileBefore) {
  World world;
  // Read before the start, so that it is the file as laid out for the test, without defaults.
  const std::string before = world.FileText("IMS_Config.ini");
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  // The first save also writes the start-up defaults; the backup is still
  // the file as it was before that one save.
  ASSERT_EQ(world.Set(e_Qor_Configuration_SipPort, "5099"), e_Qor_Status_Success);
  EXPECT_EQ(world.FileText("IMS_Config.bak"), before);
}

// Records every change a listener is told about, with the thread it ran on.
struct Heard {
  std::mutex lock;
  std::vector<T_Qor_UInt32> params;
  // Raised last in the callback, so a test that has waited for the count finds the parameter and
  // the value read already recorded.
  std::atomic<int> calls{0};
  std::string valueSeen;  // a read made from inside the callback
  // Null means that the callback does not read; set it before the listener is added, since the
  // callback runs on another thread.
  World* world = nullptr;
};

// The user data must be the Heard given when the listener was added, and that object has to
// outlive its registration.
void OnChanged(T_Qor_UserData user, T_Qor_eConfigurationParams eParam) {
  Heard* heard = static_cast<Heard*>(user);
  std::lock_guard<std::mutex> guard(heard->lock);
  heard->params.push_back(eParam);
  // Reading here shows that a listener may call the provider from its callback, and that the new
  // value is already in place by then.
  if (heard->world != nullptr) heard->valueSeen = heard->world->Get(eParam);
  heard->calls.fetch_add(1);
}

// Waits until the timer worker has run everything posted so far: a change
// posted to a probe listener after them arrives after them.
void Drain(World& world) {
  Heard probe;
  const T_Qor_ConfigurationListener record{nullptr, &OnChanged};
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(Qor_ConfigurationAddListener(world.provider, &record, &probe, &id),
            e_Qor_Status_Success);
  // Writing the value that already stands is no change and would wake nobody, so the volume flips:
  // "1" becomes "2", anything else becomes "1".
  const std::string volume = world.Get(e_Qor_Configuration_Volume) == "1" ? "2" : "1";
  // Every other registered listener hears of this change too, which is why Volume ends the lists
  // the tests expect.
  ASSERT_EQ(world.Set(e_Qor_Configuration_Volume, volume), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return probe.calls.load() > 0; }));
  // The probe is a local object, so its registration must not outlast this function.
  Qor_ConfigurationRemoveListener(world.provider, id);
}

TEST_F(ConfigurationAccess, EachListenerHearsOfEachAcceptedChangeOnceAndMayReadInside) {
  Heard first, second;
  first.world = &world;
  const T_Qor_ConfigurationListener record{nullptr, &OnChanged};
  T_Qor_UInt16 firstId = 0, secondId = 0;
  ASSERT_EQ(Qor_ConfigurationAddListener(world.provider, &record, &first, &firstId),
            e_Qor_Status_Success);
  ASSERT_EQ(Qor_ConfigurationAddListener(world.provider, &record, &second, &secondId),
            e_Qor_Status_Success);
  EXPECT_NE(firstId, secondId);
  ASSERT_EQ(world.Set(e_Qor_Configuration_IETFModeEnabled, "yes"), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return first.calls.load() == 1 && second.calls.load() == 1; }));
  EXPECT_EQ(first.valueSeen, "YES");
  // The stored value is "YES" since the write before, so this one succeeds but must tell nobody.
  ASSERT_EQ(world.Set(e_Qor_Configuration_IETFModeEnabled, "YES"),
            e_Qor_Status_Success);  // unchanged
  // Removed before Drain, so the second listener must not hear of the volume and its count stays
  // at 1. Removing the same id again is refused.
  ASSERT_EQ(Qor_ConfigurationRemoveListener(world.provider, secondId), e_Qor_Status_Success);
  EXPECT_EQ(Qor_ConfigurationRemoveListener(world.provider, secondId),
            e_Qor_Status_IllegalArgument);
  Drain(world);
  // The exact list matters: a notice for the unchanged write would stand as a second
  // IETFModeEnabled before Volume.
  EXPECT_EQ(first.params, std::vector<T_Qor_UInt32>(
                              {e_Qor_Configuration_IETFModeEnabled, e_Qor_Configuration_Volume}));
  EXPECT_EQ(second.calls.load(), 1);
}

// A change in letter case alone is a change: written, read back and heard;
// the same text again, or an enumeration in other letters, is not.
TEST_F(ConfigurationAccess, AChangeInLetterCaseAloneIsWrittenAndHeard) {
  Heard heard;
  const T_Qor_ConfigurationListener record{nullptr, &OnChanged};
  T_Qor_UInt16 id = 0;
  // Both starting values are set before the listener is added, so what it hears comes from the
  // writes below alone.
  ASSERT_EQ(world.Set(e_Qor_Configuration_DisplayName, "alice smith"), e_Qor_Status_Success);
  ASSERT_EQ(world.Set(e_Qor_Configuration_IETFModeEnabled, "YES"), e_Qor_Status_Success);
  ASSERT_EQ(Qor_ConfigurationAddListener(world.provider, &record, &heard, &id),
            e_Qor_Status_Success);
  ASSERT_EQ(world.Set(e_Qor_Configuration_DisplayName, "Alice Smith"), e_Qor_Status_Success);
  EXPECT_EQ(world.Get(e_Qor_Configuration_DisplayName), "Alice Smith");
  ASSERT_EQ(world.Set(e_Qor_Configuration_DisplayName, "Alice Smith"), e_Qor_Status_Success);
  // "yes" is normalised to "YES" before it is compared with the stored value, so an enumeration in
  // other letters is no change, while free text is compared as typed.
  ASSERT_EQ(world.Set(e_Qor_Configuration_IETFModeEnabled, "yes"), e_Qor_Status_Success);
  EXPECT_EQ(world.Get(e_Qor_Configuration_IETFModeEnabled), "YES");
  Drain(world);
  Qor_ConfigurationRemoveListener(world.provider, id);
  // Stops the test here if nothing was heard, because the next line reads the first element.
  ASSERT_FALSE(heard.params.empty());
  EXPECT_EQ(heard.params[0], e_Qor_Configuration_DisplayName);
  EXPECT_EQ(std::count(heard.params.begin(), heard.params.end(), e_Qor_Configuration_DisplayName), 1);
  EXPECT_EQ(std::count(heard.params.begin(), heard.params.end(),
                       e_Qor_Configuration_IETFModeEnabled), 0);
}

TEST_F(ConfigurationAccess, AChangeWithoutListenersReachesNoLaterListener) {
  ASSERT_EQ(world.Set(e_Qor_Configuration_SipPort, "5081"), e_Qor_Status_Success);
  Heard late;
  const T_Qor_ConfigurationListener record{nullptr, &OnChanged};
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(Qor_ConfigurationAddListener(world.provider, &record, &late, &id),
            e_Qor_Status_Success);
  Drain(world);
  // Only Drain's own change may arrive; SipPort in this list would mean that the earlier change
  // was kept for whoever registers later.
  EXPECT_EQ(late.params, std::vector<T_Qor_UInt32>({e_Qor_Configuration_Volume}));
}

TEST_F(ConfigurationAccess, AChangeStillQueuedWhenTheProviderStopsIsDroppedSafely) {
  Heard heard;
  const T_Qor_ConfigurationListener record{nullptr, &OnChanged};
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(Qor_ConfigurationAddListener(world.provider, &record, &heard, &id),
            e_Qor_Status_Success);
  // Holding the core's mutex keeps the delivery from running before the stop.
  T_Qor_ComponentContainer container = nullptr;
  Qor_ComponentContainerGetInstance(&container);
  // The lock has to be taken before the write; otherwise the timer worker could deliver the change
  // before the provider stops.
  ASSERT_EQ(Qor_MutexLock(container->m_hGlobalMutex), e_Qor_Status_Success);
  ASSERT_EQ(world.Set(e_Qor_Configuration_SipPort, "5082"), e_Qor_Status_Success);
  world.Stop();
  Qor_MutexUnlock(container->m_hGlobalMutex);
  // That something does not happen cannot be waited for, so a fixed pause has to do. The listener
  // object lives until the test ends, beyond this pause.
  std::this_thread::sleep_for(
      std::chrono::milliseconds(50));  // gives the dropped delivery its turn
  EXPECT_EQ(heard.calls.load(), 0);
}

TEST_F(ConfigurationAccess, HandlesThatAreNotTheStartedProviderAreRefused) {
  const T_Qor_ConfigurationListener record{nullptr, &OnChanged};
  T_Qor_UInt16 id = 0;
  // A handle that is not null but points to a local number, so a check for null alone would let it
  // through.
  T_Qor_ConfigurationProvider other = reinterpret_cast<T_Qor_ConfigurationProvider>(&id);
  EXPECT_EQ(Qor_ConfigurationAddListener(other, &record, nullptr, &id), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_ConfigurationAddListener(world.provider, nullptr, nullptr, &id),
            e_Qor_Status_NullPointer);
  Text puid("default"), value("1");
  T_Qor_HString hOut = nullptr;
  EXPECT_EQ(Qor_ConfigurationGetParam(other, puid.h, 3, &hOut), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_ConfigurationGetParam(world.provider, nullptr, 3, &hOut), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_ConfigurationSetParam(other, puid.h, 3, value.h), e_Qor_Status_InvalidHandle);
  // None of the refused reads may have touched the output handle.
  EXPECT_EQ(hOut, nullptr);
}

}  // namespace
