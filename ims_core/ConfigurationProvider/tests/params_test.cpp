// The parameter table as data: every row well formed, a sample of rows as
// the parameter list gives them, the aliases, the control word and the
// handling of secret values in traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "captured_log_test.h"
#include "core_text.h"
#include "qor_configuration.h"

namespace {

// Short forms that let a sample row join several marks with |, while the counting loop takes
// single marks out again with &.
constexpr T_Qor_UInt8 kP = e_Qor_ConfigurationMark_PerIdentity;
constexpr T_Qor_UInt8 kO = e_Qor_ConfigurationMark_Optional;
constexpr T_Qor_UInt8 kR = e_Qor_ConfigurationMark_Reload;
constexpr T_Qor_UInt8 kS = e_Qor_ConfigurationMark_Secret;

// Runs the row's own rule the way a plain check does: the null second argument means no rights
// suffix is looked for, and the length passed is the whole text. Every status but success counts
// as a refusal. The value is built anew on each call, so a rule that rewrites it cannot affect a
// later check.
bool Accepts(const T_Qor_ConfigurationDescriptor& row, const std::string& input) {
  Text value(input);
  T_Qor_Int32 found = 0;
  return row.validator(value.h, nullptr, &found, static_cast<T_Qor_UInt32>(input.size())) ==
         e_Qor_Status_Success;
}

TEST(ConfigParams, EveryRowIsWellFormedAndFoundByItsIdentifier) {
  T_Qor_UInt32 count = 0;
  const T_Qor_ConfigurationDescriptor* rows = Qor_ConfigurationGetDescriptors(&count);
  ASSERT_EQ(count, kQorConfigurationParamCount);
  std::set<std::string> names;
  std::set<int> ids;
  int defaults = 0, perIdentity = 0, reload = 0;
  for (const T_Qor_ConfigurationDescriptor* row = rows; row != rows + count; ++row) {
    SCOPED_TRACE(row->pName);
    // Compares pointers, so the lookup must return this very row. If two rows shared an id, one
    // lookup could not match both and one of them would fail here.
    EXPECT_EQ(Qor_ConfigurationFindDescriptor(static_cast<T_Qor_UInt32>(row->id)), row);
    // With start position 0, rfind tries the front of the name alone, so this is a prefix test.
    // The prefix ends without an underscore because names such as
    // e_Qor_ConfigurationPreferredIPCAN have none there.
    EXPECT_EQ(std::string(row->pName).rfind("e_Qor_Configuration", 0), 0u);
    EXPECT_NE(row->validator, nullptr);
    // A default and its rights come together: either both are set or both are null.
    EXPECT_EQ(row->pDefault == nullptr, row->pRights == nullptr);
    if (row->pRights != nullptr) {
      EXPECT_NE(std::string("WHR").find(row->pRights), std::string::npos);
    }
    names.insert(row->pName);
    ids.insert(row->id);
    // Each comparison adds 1 or 0, so the sums count the rows that have the property.
    defaults += row->pDefault != nullptr;
    perIdentity += (row->uiMarks & kP) != 0;
    reload += (row->uiMarks & kR) != 0;
  }
  // A set drops duplicates, so a size equal to the row count proves that no name, and below no id,
  // occurs twice.
  EXPECT_EQ(names.size(), count);
  EXPECT_EQ(ids.size(), count);
  // The set is ordered, so its first and last elements are the smallest and largest id in the
  // table.
  EXPECT_EQ(*ids.begin(), 0);
  EXPECT_EQ(*ids.rbegin(), 216);
  EXPECT_EQ(defaults, 185);  // six more than the list gives: a fresh configuration signs in
  // These totals are fixed numbers: a row added, or a mark set or cleared on an existing row, has
  // to be matched here.
  EXPECT_EQ(perIdentity, 72);
  EXPECT_EQ(reload, 28);
  // 217 is the first alias number, which the parameter lookup must not answer.
  EXPECT_EQ(Qor_ConfigurationFindDescriptor(217), nullptr);
}

TEST(ConfigParams, LoadOrderPutsTheAuthenticationTypeFirstAndTheIdentityListLast) {
  T_Qor_UInt32 count = 0;
  const T_Qor_ConfigurationDescriptor* rows = Qor_ConfigurationGetDescriptors(&count);
  // Gives the index of a row in the table. An id that is not there gives count, which is less than
  // no other position, so a missing authentication type fails the order checks below.
  auto position = [&](int id) {
    return std::find_if(rows, rows + count, [id](const auto& row) { return row.id == id; }) - rows;
  };
  // Table order is not id order: id 10 is the logger level, yet row 10 holds the default session,
  // and the last row has id 96 although ids run to 216.
  EXPECT_EQ(rows[0].id, e_Qor_Configuration_ProfileName);
  EXPECT_EQ(rows[10].id, e_Qor_Configuration_DefaultSession);
  EXPECT_EQ(rows[count - 1].id, e_Qor_Configuration_AutoLoginPuidList);
  // Only the relative order is fixed, so other rows may stand between these.
  EXPECT_LT(position(e_Qor_Configuration_AuthenticationType),
            position(e_Qor_Configuration_PrivateId));
  EXPECT_LT(position(e_Qor_Configuration_AuthenticationType),
            position(e_Qor_Configuration_HomeDomainName));
}

// One expected table row together with two probe values for its rule.
struct Row {
  T_Qor_UInt32 id;
  const char* name;
  const char* defaultValue;  // null: no defaults row
  const char* rights;
  T_Qor_UInt8 marks;
  const char* accepted;
  const char* refused;  // null: the rule refuses nothing
};

// Rows as the parameter list states them, with a value their rule takes and
// one it refuses.
const Row kSampleRows[] = {
    {0, "e_Qor_Configuration_ProfileName", "IMS_Config.ini", "W", kO, "Work.ini", "a\tb"},
    {3, "e_Qor_Configuration_SipPort", "5060", "H", kR, "65535", "65536"},
    {10, "e_Qor_Configuration_LoggerLevel", "1", "H", 0, "10", "11"},
    {51, "e_Qor_Configuration_OutboundProxyName", "", "W", kR, "DYNAMIC;", "STATIC;"},
    {59, "e_Qor_Configuration_PocSimultSessionSupported", "NO", "H", kO, "10", "NO"},
    {66, "e_Qor_Configuration_AuthenticationType", "DIGEST", "W", kR, "early", "AKA"},
    {67, "e_Qor_Configuration_SipUserPassword", "", "W", kP | kR | kS, "s3cret", "tab\t"},
    {68, "e_Qor_Configuration_AdhocGroupRequest", "", "W", kP | kO,
     "sip:g@example.net;group=ad-hoc", "sip:g@example.net;group=AD-HOC"},
    {75, "e_Qor_Configuration_GlmsServerUrl", "", "W", kO | kR, "http://xdms.example.net/",
     "HTTP://x.net/"},
    {79, "e_Qor_Configuration_PocImplicitSubcription", "YES", "W", kP | kO, "no", "n"},
    {96, "e_Qor_Configuration_AutoLoginPuidList", "", "R", 0, "sip:alice@example.net", "alice"},
    {97, "e_Qor_Configuration_RegTimerValue", "3600", "W", 0, "600", "-1"},
    {103, "e_Qor_Configuration_ServerRel5Compliant", "YES", "W", 0, "NO", "1"},
    {154, "e_Qor_Configuration_RegEventEnabled", "NO", "W", kO | kR, "YES", "1"},
    {145, "e_Qor_Configuration_MessagingFileStorePath", ".\\", "W", 0, "/home/alice", "a\nb"},
    {159, "e_Qor_ConfigurationPreferredIPCAN", nullptr, nullptr, kO, "wlan", "LTE"},
    {162, "e_Qor_Configuration_ImsStunServer", "", "H", kO, "NONE", "192.0.2.256"},
    {198, "e_Qor_Configuration_VideoCodecs", "H263-2000;", "H", 0, "H264;\t|", nullptr},
    {203, "e_Qor_Configuration_ChatEnabled", "NO", "W", kO, "NO;", "NO"},
    {216, "e_Qor_Configuration_PVisitedNetworkHeader", "", "W", kR, "net", "\x1F"},
};

// Looks each sample up by id and compares name, marks, default and rights, then tries both probes.
// For id 3 the default is 5060, 65535 must pass and 65536 must fail.
TEST(ConfigParams, SampleRowsMatchTheParameterList) {
  for (const Row& expected : kSampleRows) {
    SCOPED_TRACE(expected.name);
    const T_Qor_ConfigurationDescriptor* row = Qor_ConfigurationFindDescriptor(expected.id);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->pName, expected.name);
    // Compares the whole mark byte, so a mark too many fails just as a missing one does.
    EXPECT_EQ(row->uiMarks, expected.marks);
    // No default is different from an empty one: parameter 159 must have null pointers, while 162
    // must have a real, empty text.
    if (expected.defaultValue == nullptr) {
      EXPECT_EQ(row->pDefault, nullptr);
      EXPECT_EQ(row->pRights, nullptr);
    } else {
      EXPECT_STREQ(row->pDefault, expected.defaultValue);
      EXPECT_STREQ(row->pRights, expected.rights);
    }
    // The probes are tested apart from the default, because a rule need not take the default:
    // parameter 59 has NO as its default, yet its rule refuses NO and takes 10.
    EXPECT_TRUE(Accepts(*row, expected.accepted));
    if (expected.refused != nullptr) {
      EXPECT_FALSE(Accepts(*row, expected.refused));
    }
  }
}

TEST(ConfigParams, DeferredMessagingDefaultIsAUriOfItsOwnRule) {
  const T_Qor_ConfigurationDescriptor* row =
      Qor_ConfigurationFindDescriptor(e_Qor_Configuration_DeferredFunctionalityUri);
  // A fatal check, since the next line reads through the pointer.
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(Accepts(*row, row->pDefault));
}

TEST(ConfigParams, AliasesNameThePartOfTheirParameter) {
  // Several aliases can name one parameter, as 227 and 237 both do with the control word, so the
  // part is needed to tell what an alias stands for.
  const struct {
    T_Qor_UInt32 alias, param;
    e_Qor_ConfigurationAliasPart part;
  } cases[] = {
      {217, e_Qor_Configuration_IetfVoipEnabled, e_Qor_ConfigurationAliasPart_Feature},
      {219, e_Qor_Configuration_ImServiceEnabled, e_Qor_ConfigurationAliasPart_Feature},
      {225, e_Qor_Configuration_OutboundProxyName, e_Qor_ConfigurationAliasPart_Mode},
      {226, e_Qor_Configuration_VCCServiceEnabled, e_Qor_ConfigurationAliasPart_Feature},
      {227, e_Qor_Configuration_VCC_ControlWord, e_Qor_ConfigurationAliasPart_ControlWord},
      {237, e_Qor_Configuration_VCC_ControlWord, e_Qor_ConfigurationAliasPart_ControlWord},
      {238, e_Qor_Configuration_ImageShareEnabled, e_Qor_ConfigurationAliasPart_Feature},
      {242, e_Qor_Configuration_VtEnabled, e_Qor_ConfigurationAliasPart_Feature},
  };
  for (const auto& c : cases) {
    const T_Qor_ConfigurationAlias* alias = Qor_ConfigurationFindAlias(c.alias);
    ASSERT_NE(alias, nullptr) << c.alias;
    EXPECT_EQ(alias->eAlias, c.alias);
    EXPECT_EQ(alias->eParam, c.param) << c.alias;
    EXPECT_EQ(alias->ePart, c.part) << c.alias;
  }
  // Aliases run from 217 to 242; the numbers just outside, 216 and 243, must give null.
  EXPECT_EQ(Qor_ConfigurationFindAlias(216), nullptr);
  EXPECT_EQ(Qor_ConfigurationFindAlias(243), nullptr);
}

struct WordCase {
  const char* word;
  T_Qor_UInt32 alias;
  const char* written;  // null: a read
  T_Qor_Status status;
  const char* result;  // the word after a write, the field after a read
};

// The word is a 32-bit number written in decimal. Alias 227 is its top bit: yes turns 0 into
// 2147483648, and no turns 4294967295 into 2147483647. Alias 228 works the other way round: a
// clear bit reads YES, and any text but YES sets 1073741824. Alias 233 is a number counted in
// steps of 1048576, so 62 is stored as 65011712.
TEST(ConfigParams, ControlWordFieldsReadAndWriteTheirBitsOnly) {
  // A refused write must leave the word as it was, as with 63 for alias 233. Writing 1 through
  // alias 236 to a full word clears 248, that is bits 3 to 7, and keeps the rest. For alias 237,
  // TEST succeeds without changing the word, and reading 3 succeeds without touching the field.
  // 226 and 238 lie just outside the control word's aliases.
  const WordCase cases[] = {
      {"0", 227, nullptr, e_Qor_Status_Success, "NO"},
      {"0", 228, nullptr, e_Qor_Status_Success, "YES"},
      {"0", 227, "yes", e_Qor_Status_Success, "2147483648"},
      {"4294967295", 227, "no", e_Qor_Status_Success, "2147483647"},
      {"0", 228, "YES", e_Qor_Status_Success, "0"},
      {"0", 228, "anything", e_Qor_Status_Success, "1073741824"},
      {"0", 233, "62", e_Qor_Status_Success, "65011712"},
      {"65011712", 233, nullptr, e_Qor_Status_Success, "62"},
      {"4294967295", 236, "1", e_Qor_Status_Success, "4294967047"},
      {"5", 233, "63", e_Qor_Status_IllegalArgument, "5"},
      {"5", 234, "0", e_Qor_Status_IllegalArgument, "5"},
      {"5", 235, "x", e_Qor_Status_IllegalArgument, "5"},
      {"0", 237, "wlan", e_Qor_Status_Success, "2"},
      {"1", 237, nullptr, e_Qor_Status_Success, "CS"},
      {"7", 237, "TEST", e_Qor_Status_Success, "7"},
      {"3", 237, nullptr, e_Qor_Status_Success, "untouched"},
      {"0", 226, nullptr, e_Qor_Status_OutOfBounds, "untouched"},
      {"0", 238, "YES", e_Qor_Status_OutOfBounds, "0"},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " alias " + std::to_string(c.alias));
    // The field starts with a marker text, so a read that produces nothing can be told from one
    // that produces an empty value.
    Text word(c.word), field("untouched");
    if (c.written == nullptr) {
      T_Qor_Bool produced = 0;
      EXPECT_EQ(Qor_ConfigurationControlWordRead(word.h, c.alias, field.h, &produced), c.status);
      EXPECT_EQ(field.Str(), c.result);
    } else {
      Text value(c.written);
      EXPECT_EQ(Qor_ConfigurationControlWordWrite(word.h, c.alias, value.h), c.status);
      EXPECT_EQ(word.Str(), c.result);
    }
  }
}

class ConfigSecretTraces : public CapturedLogTest {
 protected:
  // Searches the bytes of each record on its own, so the text must lie whole within one trace
  // record.
  bool Logged(const std::string& text) const {
    for (const Record& record : Traces()) {
      if (std::search(record.begin(), record.end(), text.begin(), text.end()) != record.end())
        return true;
    }
    return false;
  }
};

TEST_F(ConfigSecretTraces, RefusedSecretsAreTracedAsStars) {
  for (T_Qor_UInt32 id :
       {e_Qor_Configuration_SipUserPassword, e_Qor_Configuration_XdmUserPassword}) {
    // The trailing control character makes the rule refuse the value, which leads to the refusal
    // trace.
    Text value("hunter2\x01");
    T_Qor_Int32 found = 0;
    EXPECT_EQ(Qor_ConfigurationValidate(id, value.h, nullptr, &found),
              e_Qor_Status_InvalidParameter);
    // Here a rights text is passed, so the suffix is looked at too, and Q is not one of the rights
    // letters. Both secrets begin with hunter, so one search below covers them.
    Text loaded("hunter3#Q"), rights("");
    EXPECT_EQ(Qor_ConfigurationValidate(id, loaded.h, rights.h, &found),
              e_Qor_Status_InvalidParameter);
    EXPECT_EQ(Qor_ConfigurationTraceValue(2, __LINE__, 1, 22, id, value.h), e_Qor_Status_Success);
  }
  EXPECT_FALSE(Logged("hunter"));
  EXPECT_TRUE(Logged("***"));

  Text name("alice\x01");
  T_Qor_Int32 found = 0;
  EXPECT_EQ(Qor_ConfigurationValidate(e_Qor_Configuration_PrivateId, name.h, nullptr, &found),
            e_Qor_Status_InvalidParameter);
  // The counterpart: a value that is not secret does appear, which shows that the capture works
  // and that the missing hunter is no accident.
  EXPECT_TRUE(Logged("alice"));
  EXPECT_EQ(Qor_ConfigurationValidate(217, name.h, nullptr, &found), e_Qor_Status_OutOfBounds);
}

TEST(ConfigParams, OnlyThePasswordsAreSecret) {
  // Walks the whole id range, so marking another parameter as secret fails here until it is added
  // to the condition.
  for (T_Qor_UInt32 id = 0; id < kQorConfigurationIdCount; ++id) {
    const bool password =
        id == e_Qor_Configuration_SipUserPassword || id == e_Qor_Configuration_XdmUserPassword;
    EXPECT_EQ(Qor_ConfigurationIsSecret(id) != 0, password) << id;
  }
}

}  // namespace
