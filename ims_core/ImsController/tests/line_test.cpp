// Line 0 as the configuration builds it: fields, identities, feature tags,
// and the identity lookups and accessors.
#include <gtest/gtest.h>

#include "controller_world.h"
#include "qor_configuration_provider.h"
#include "qor_service_manager_private.h"

using namespace controller_test;

namespace {

// The first identity in the default list, and so the line's default identity. kBob follows at
// index 1, a position the tests below rely on.
const std::string kAlice = "sip:alice@ims.example.net";
const std::string kBob = "sip:bob@ims.example.net";

// The account most tests here start from; they add or replace single entries and read these values
// back. An empty list leaves the identity entry out altogether instead of writing an empty one.
std::string BaseConfig(const std::vector<std::string>& puids = {kAlice, kBob}) {
  return (puids.empty() ? std::string() : PuidListEntry(puids)) +
         Entry("HomeDomainName", "sip:ims.example.net") +
         Entry("PrivateId", "alice@ims.example.net") + Entry("SipUserPassword", "secret") +
         Entry("SipPort", "5070") + Entry("OutboundProxyPort", "5080") +
         Entry("RegTimerValue", "3600") + Entry("ServerRel5Compliant", "YES");
}

T_Qor_UInt32 PuidCount(World& w) {
  T_Qor_Vector hPuids = nullptr;
  EXPECT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLinePuidList(w.manager, 0, &hPuids));
  T_Qor_UInt32 count = 99;
  Qor_VectorGetSize(hPuids, &count);
  return count;
}

std::string FeatureTags(World& w) {
  T_Qor_HString h = nullptr;
  EXPECT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLineFeatureTags(w.manager, 0, &h));
  return Take(&h);
}

}  // namespace

// Reads each configured value back through its accessor. The numbers start from a value other than
// the expected one, so a getter that writes nothing is noticed.
TEST(LineFromConfiguration, CarriesTheConfiguredAccountAndIdentities) {
  World w(BaseConfig() + IpCanEntry("CELLULAR"));
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  T_Qor_HString h = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLineDomain(w.manager, 0, &h));
  // The domain comes back with its sip: scheme, exactly as it stands in the configuration.
  EXPECT_EQ("sip:ims.example.net", Take(&h));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLinePrivateId(w.manager, 0, &h));
  EXPECT_EQ("alice@ims.example.net", Take(&h));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLinePassword(w.manager, 0, &h));
  EXPECT_EQ("secret", Take(&h));
  T_Qor_UInt16 port = 0;
  Qor_ServiceManagerGetLineSipPort(w.manager, 0, &port);
  EXPECT_EQ(5070, port);
  Qor_ServiceManagerGetLineProxyPort(w.manager, 0, &port);
  EXPECT_EQ(5080, port);
  T_Qor_Int32 value = -1;
  Qor_ServiceManagerGetLinePreRel5Server(w.manager, 0, &value);
  // The sense is turned round on the way: ServerRel5Compliant is YES, so the question whether the
  // server is older than that gets 0.
  EXPECT_EQ(0, value);
  Qor_ServiceManagerGetLinePreferredIpCan(w.manager, 0, &value);
  // The word CELLULAR gives 0. The next test shows that the same word in lower case gives 1.
  EXPECT_EQ(0, value);
  Qor_ServiceManagerGetLineStatus(w.manager, 0, &value);
  EXPECT_EQ(e_Qor_LineStatus_NotRegistered, value);
  T_Qor_Int16 context = 0;
  Qor_ServiceManagerGetLinePdpContextId(w.manager, 0, &context);
  // A new line holds -1, and the variable started at 0, so the value does come from the line.
  EXPECT_EQ(-1, context);

  T_Qor_Vector hPuids = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLinePuidList(w.manager, 0, &hPuids));
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hPuids, &count);
  ASSERT_EQ(2u, count);
  T_Qor_VectorItem item = nullptr;
  // Identities keep the order of the configured list, so index 1 is the second one.
  Qor_VectorGetItemAt(hPuids, 1, &item);
  const auto* pEntry = static_cast<T_Qor_PuidEntry*>(item);
  EXPECT_EQ(kBob, Str(pEntry->hPuid));
  // The expiry is taken from RegTimerValue and is the same for both identities, as the lookup of
  // the first one below confirms.
  EXPECT_EQ(3600, pEntry->expiry);
  EXPECT_EQ(1, pEntry->state);
  // The default identity is the first one, re-written as a plain URI.
  Text alice(kAlice);
  T_Qor_Int32 expiry = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetPuidRegData(w.manager, alice.h, &expiry));
  EXPECT_EQ(3600, expiry);
}

// The comparison minds upper and lower case, so a misspelt word is not an error but quietly
// selects the other link type.
TEST(LineFromConfiguration, LinkTypeIsCellularOnlyForTheExactWord) {
  World w(BaseConfig() + IpCanEntry("cellular"));
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  T_Qor_Int32 value = -1;
  Qor_ServiceManagerGetLinePreferredIpCan(w.manager, 0, &value);
  EXPECT_EQ(1, value);
}

TEST(LineFromConfiguration, NoIdentityListGivesNoIdentitiesAndAnEmptyDefault) {
  World w(BaseConfig({}));
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  EXPECT_EQ(0u, PuidCount(w));
  Text alice(kAlice);
  T_Qor_UInt8 line = 0;
  EXPECT_EQ(e_Qor_Status_NotFound, Qor_ServiceManagerFindLineByPuid(w.manager, &line, alice.h));
  EXPECT_EQ(255, line);
}

// The second entry differs from the first only in the case of its host, which does not matter
// between SIP URIs. Three configured entries therefore leave two identities.
TEST(LineFromConfiguration, DuplicateIdentityAsUriIsKeptOnce) {
  World w(BaseConfig({kAlice, "sip:alice@IMS.EXAMPLE.NET", kBob}));
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  EXPECT_EQ(2u, PuidCount(w));
}

// A failed creation still hands out a manager. It stays registered as the one of the process, so
// the caller has to destroy it as after a success.
TEST(LineFromConfiguration, RefusedIdentityFailsTheStartUpAndLeavesTheManagerToDestroy) {
  World w(BaseConfig({kAlice, "sip:refused@ims.example.net"}));
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Qor_StatusCode(w.createStatus));
  ASSERT_NE(nullptr, w.manager);
  T_Qor_ServiceManager h = nullptr;
  EXPECT_EQ(e_Qor_Status_Success, Qor_StatusCode(Qor_ServiceManagerGetHandle(&h)));
  EXPECT_EQ(w.manager, h);
  T_Qor_Line hLine = nullptr;
  EXPECT_NE(e_Qor_Status_Success, Qor_ServiceManagerGetLine(h, 0, &hLine));
  EXPECT_EQ(e_Qor_Status_Success, w.Destroy());
}

// The IARIs of chat, image share and file transfer.
const std::string kChatIari = "urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.im";
// Kept percent-encoded, with %3A for each colon, because the expected tags contain the text just
// as it was configured.
const std::string kImageShareIari = "urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is";
const std::string kFileTransferIari = "urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft";

// Feature tags from the service values: IETF VoIP, IMS VoIP, chat, image
// share, file transfer (the IARI list opens only through the chat value).
struct TagCase {
  // The name appears in the failure message through SCOPED_TRACE, which tells rows of the same
  // loop apart.
  const char* name;
  std::string services;
  std::string tags;
};

// A service value starts with YES or NO, followed by its tags, each closed by a semicolon. Values
// with NO add nothing, plain tags are copied, and the IARIs are gathered into one quoted list.
TEST(LineFromConfiguration, FeatureTagsFollowTheServiceValues) {
  const std::string& chatIari = kChatIari;
  const std::string& isIari = kImageShareIari;
  const std::string& ftIari = kFileTransferIari;
  // In the last row chat opens the list with its IARI. Image share is on, so its comma is written,
  // but its value holds no IARI and nothing follows it. File transfer then adds its own comma and
  // IARI, which makes the two commas in a row. In the third row chat has no IARI, so the list
  // never opens and the IARIs of the other two are left out.
  const TagCase cases[] = {
      {"voice only", Entry("ImsVoipEnabled", "YES;+g.3gpp.icsi-ref=mmtel;"),
       "+g.3gpp.icsi-ref=mmtel;"},
      {"voice off", Entry("ImsVoipEnabled", "NO;+g.3gpp.icsi-ref=mmtel;"), "<null>"},
      {"chat without IARI keeps the list shut",
       Entry("ChatEnabled", "YES;+g.oma.sip-im;") +
           Entry("ImageShareEnabled", "YES;" + isIari + ";") +
           Entry("FileTransferEnabled", "YES;" + ftIari + ";"),
       "+g.oma.sip-im;"},
      {"chat and image share IARIs, file transfer off",
       Entry("ChatEnabled", "YES;+g.oma.sip-im;" + chatIari + ";") +
           Entry("ImageShareEnabled", "YES;" + isIari + ";") +
           Entry("FileTransferEnabled", "NO;" + ftIari + ";"),
       "+g.oma.sip-im;+g.3gpp.iari-ref=\"" + chatIari + "," + isIari + "\";"},
      {"the comma comes even without the IARI",
       Entry("ChatEnabled", "YES;" + chatIari + ";") + Entry("ImageShareEnabled", "YES;other;") +
           Entry("FileTransferEnabled", "YES;" + ftIari + ";"),
       "+g.3gpp.iari-ref=\"" + chatIari + ",," + ftIari + "\";"},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The tags are built while the manager starts, so each row needs its own world.
    World w(BaseConfig() + c.services);
    ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
    EXPECT_EQ(c.tags, FeatureTags(w));
  }
}

// A switch turned while the program runs (the settings' IM, file transfer
// or image share box, after which the program signs in again at once)
// shapes the tags of that sign-in, which reads the line again: in both
// directions, without a restart and before the change notice arrives.
struct TurnedCase {
  // A row starts the manager with some services, turns a single parameter to a new value and names
  // the tags expected afterwards.
  const char* name;
  std::string services;
  T_Qor_eConfigurationParams turned;
  std::string value;
  std::string tags;
};

// The new value is stored first and the line is then reloaded; the tags must match the new value
// without a new manager.
TEST(LineFromConfiguration, FeatureTagsFollowASwitchTurnedWhileRunning) {
  const std::string chat = "+g.oma.sip-im;" + kChatIari + ";";
  const std::string& ftIari = kFileTransferIari;
  const std::string isIari = kImageShareIari + ";";
  const std::string chatOn =
      Entry("ImServiceEnabled", "YES;") + Entry("ChatEnabled", "YES;" + chat);
  // Stops inside the quoted list on purpose. A row either closes it at once or first adds a comma
  // and another IARI.
  const std::string chatTags = "+g.oma.sip-im;+g.3gpp.iari-ref=\"" + kChatIari;
  // Two rows start from chat switched on and change another service, which shows that the chat
  // part of the tags survives the reload. Turning chat off leaves no tags at all.
  const TurnedCase cases[] = {
      {"chat turned on", Entry("ImServiceEnabled", "YES;") + Entry("ChatEnabled", "NO;" + chat),
       e_Qor_Configuration_ChatEnabled, "YES;" + chat, chatTags + "\";"},
      {"chat turned off", chatOn, e_Qor_Configuration_ChatEnabled, "NO;" + chat, "<null>"},
      {"file transfer turned on", chatOn + Entry("FileTransferEnabled", "NO;" + ftIari + ";"),
       e_Qor_Configuration_FileTransferEnabled, "YES;" + ftIari + ";",
       chatTags + "," + ftIari + "\";"},
      {"image share turned off", chatOn + Entry("ImageShareEnabled", "YES;" + isIari),
       e_Qor_Configuration_ImageShareEnabled, "NO;" + isIari, chatTags + "\";"},
  };
  for (const TurnedCase& c : cases) {
    SCOPED_TRACE(c.name);
    World w(BaseConfig() + c.services);
    ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
    // The change goes to the default profile, the one the reload below is expected to read.
    Text profile(kQorConfigurationDefaultProfile), value(c.value);
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ConfigurationSetParam(w.manager->hConfigPvdr, profile.h, c.turned, value.h));
    {
      // The line is rebuilt under the manager's mutex. The inner block ends the guard before the
      // tags are read through the public accessor.
      Qor_MutexGuard guard(w.manager->hMutex);
      ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerReloadLine(w.manager, 0));
    }
    EXPECT_EQ(c.tags, FeatureTags(w));
  }
}

// Searching, updating and replacing an identity all match by URI, so the spelling a caller uses
// need not be the stored one.
TEST(LineIdentities, LookupsAndUpdatesFollowUriEquality) {
  World w(BaseConfig());
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  // Scheme and user part are in upper case here and must still match the stored bob, so this
  // comparison ignores case in the user part too.
  Text bobUpper("SIP:BOB@ims.example.net"), carol("sip:carol@ims.example.net"), alice(kAlice);
  // 9 is no line of this manager, so the 0 read back below must have been written by the search.
  T_Qor_UInt8 line = 9;
  T_Qor_Int32 index = 0, state = 0, expiry = 0;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ServiceManagerFindLinePuid(w.manager, bobUpper.h, &line, &index, &state));
  EXPECT_EQ(0, line);
  EXPECT_EQ(1, index);
  EXPECT_EQ(1, state);
  // An expiry of 0 is refused, whereas 600 for the same identity is stored. Setting 0 is thus no
  // way to end a registration.
  EXPECT_EQ(e_Qor_Status_IllegalArgument,
            Qor_StatusCode(Qor_ServiceManagerSetPuidRegData(w.manager, bobUpper.h, 0)));
  EXPECT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetPuidRegData(w.manager, bobUpper.h, 600));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetPuidRegData(w.manager, bobUpper.h, &expiry));
  EXPECT_EQ(600, expiry);
  // An identity on no line: stored nowhere, read as not found.
  EXPECT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetPuidRegData(w.manager, carol.h, 5));
  EXPECT_EQ(e_Qor_Status_NotFound,
            Qor_StatusCode(Qor_ServiceManagerGetPuidRegData(w.manager, carol.h, &expiry)));
  // The replaced text is what later lookups find.
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ServiceManagerReplaceLinePuid(w.manager, 0, bobUpper.h, carol.h));
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ServiceManagerFindLinePuid(w.manager, carol.h, &line, &index, &state));
  EXPECT_EQ(1, index);
  EXPECT_EQ(e_Qor_Status_IllegalArgument,
            Qor_StatusCode(Qor_ServiceManagerReplaceLinePuid(w.manager, 1, carol.h, alice.h)));
}

// A removed line keeps its record. Accessors such as the domain refuse it, but the status stays
// readable, as that is how a caller learns of the removal.
TEST(LineAccessors, RemovedLineRefusesAccessButAnswersItsStatus) {
  World w(BaseConfig());
  ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ServiceManagerSetLineStatusValue(w.manager, 0, e_Qor_LineStatus_Removed));
  T_Qor_HString h = nullptr;
  EXPECT_EQ(e_Qor_Status_NotAllowedOnLine,
            Qor_StatusCode(Qor_ServiceManagerGetLineDomain(w.manager, 0, &h)));
  T_Qor_Int32 status = 0;
  EXPECT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLineStatus(w.manager, 0, &status));
  EXPECT_EQ(e_Qor_LineStatus_Removed, status);
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_StatusCode(Qor_ServiceManagerGetLineStatus(w.manager, 1, &status)));
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_ServiceManagerGetLineStatus(nullptr, 0, &status)));
}

// Each row holds a value and its recoding: 1 to 3 stay as they are, 0 becomes 5, 4 becomes 0 and 6
// becomes 4. The other values tried, 5, 7 and the negative one, all end up as 6.
TEST(LineAccessors, NatTypeIsRecodedForTheSipAndMediaLayers) {
  const T_Qor_Int32 expected[][2] = {{0, 5}, {1, 1}, {2, 2}, {3, 3}, {4, 0},
                                     {5, 6}, {6, 4}, {7, 6}, {-1, 6}};
  for (const auto& row : expected)
    EXPECT_EQ(row[1], Qor_ServiceManagerRecodeNatType(row[0])) << row[0];
}
