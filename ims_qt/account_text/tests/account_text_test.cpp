// The wizard's user name, the codec setting and port ranges, as the user
// types or reads them and as the configuration holds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bare_sip_uri.h"
#include "codec_list.h"
#include "port_range.h"
#include "sip_user_name.h"

namespace {

// One typed name with the result expected for it; escaped is compared only where check is Ok.
struct NameCase {
  const char* typed;
  SipUserNameCheck check;
  const char* escaped;
};

TEST(SipUserName, TypedNamesAreTrimmedCheckedAndEscapedForTheUserPart) {
  const NameCase cases[] = {
      {"alice", SipUserNameCheck::Ok, "alice"},
      {"  +4930123 \t", SipUserNameCheck::Ok, "+4930123"},
      {"a.b-c_d!~*'()&=+$,/", SipUserNameCheck::Ok, "a.b-c_d!~*'()&=+$%2C/"},
      // What would read as the start of parameters or headers is escaped.
      {"a;b?c", SipUserNameCheck::Ok, "a%3Bb%3Fc"},
      // What would end the user part or open a header is escaped.
      {"bob@evil.example", SipUserNameCheck::Ok, "bob%40evil.example"},
      {"sip:bob", SipUserNameCheck::Ok, "sip%3Abob"},
      {"a b>c%", SipUserNameCheck::Ok, "a%20b%3Ec%25"},
      {"李", SipUserNameCheck::Ok, "%E6%9D%8E"},
      {"", SipUserNameCheck::Empty, ""},
      {" \t ", SipUserNameCheck::Empty, ""},
      {"bob\r\nVia: x", SipUserNameCheck::ControlCharacter, ""},
      {"bob\x7f", SipUserNameCheck::ControlCharacter, ""},
  };
  for (const NameCase& c : cases) {
    // The marker text shows whether a refused name left the output alone.
    std::string escaped = "unchanged";
    EXPECT_EQ(SipUserNameEscape(c.typed, &escaped), c.check) << c.typed;
    if (c.check == SipUserNameCheck::Ok) {
      EXPECT_EQ(escaped, c.escaped) << c.typed;
      // Checked apart from the expected text: whatever a row says, no character that could end the
      // user part or break the line may survive the escaping.
      EXPECT_EQ(escaped.find_first_of(" \t@:<>\"\r\n"), std::string::npos) << c.typed;
    } else {
      EXPECT_EQ(escaped, "unchanged") << c.typed;
    }
  }
}

TEST(SipUserName, LengthIsBoundedAndEscapesReadBackExactly) {
  std::string escaped;
  // Both sides of the limit: 128 bytes pass and 129 are refused.
  EXPECT_EQ(SipUserNameEscape(std::string(kSipUserNameMaxBytes, 'a'), &escaped), SipUserNameCheck::Ok);
  EXPECT_EQ(SipUserNameEscape(std::string(kSipUserNameMaxBytes + 1, 'a'), &escaped),
            SipUserNameCheck::TooLong);
  std::string back;
  // The name holds an "@", a blank and a "%", so the round trip also shows that a literal "%" is
  // escaped and not mistaken for the start of an escape. The escaped form is "x%40y%20z%25".
  ASSERT_EQ(SipUserNameEscape("x@y z%", &escaped), SipUserNameCheck::Ok);
  ASSERT_TRUE(SipUserNameUnescape(escaped, &back));
  EXPECT_EQ(back, "x@y z%");
  // "%", "%4" and "%%" end before two characters follow the first "%"; "a%G0" is long enough but G
  // is no hex digit.
  for (const char* broken : {"%", "%4", "a%G0", "%%"}) {
    back = "unchanged";
    EXPECT_FALSE(SipUserNameUnescape(broken, &back)) << broken;
    EXPECT_EQ(back, "unchanged");
  }
}

// A setting value and the two lists it must split into. The vectors are compared element by
// element, so the order counts as well as the content.
struct CodecCase {
  const char* value;
  std::vector<std::string> used;
  std::vector<std::string> available;
};

// Every codec the core runs is offered, in one order; the used ones are
// named as the core matches them (letter case aside) and once each, and
// names the core leaves out of calls are left out here too.
TEST(CodecList, ValueSplitsIntoUsedAndAvailable) {
  // Written out here and not taken from KnownCodecs, so that a codec added, dropped or moved in
  // the table makes this test fail until the list is changed too.
  const std::vector<std::string> all = {"AMR-WB", "AMR", "G722", "GSM", "ILBC",
                                        "SILK",   "SPEEX", "PCMU", "PCMA"};
  // The rows cover a last name without ";", blanks around a name, a repeated name, mixed letter
  // case, all codecs used so that none is left over, and values with no name in them. In the last
  // row only PCMU has a row in the table, so the other three names appear in neither list.
  const CodecCase cases[] = {
      {"AMR;", {"AMR"}, {"AMR-WB", "G722", "GSM", "ILBC", "SILK", "SPEEX", "PCMU", "PCMA"}},
      {" PCMU ;GSM", {"PCMU", "GSM"}, {"AMR-WB", "AMR", "G722", "ILBC", "SILK", "SPEEX", "PCMA"}},
      {"AMR;AMR;", {"AMR"}, {"AMR-WB", "G722", "GSM", "ILBC", "SILK", "SPEEX", "PCMU", "PCMA"}},
      {"amr-wb;Speex;", {"AMR-WB", "SPEEX"}, {"AMR", "G722", "GSM", "ILBC", "SILK", "PCMU", "PCMA"}},
      {"PCMA;SILK;ILBC;G722;AMR-WB;AMR;GSM;SPEEX;PCMU;",
       {"PCMA", "SILK", "ILBC", "G722", "AMR-WB", "AMR", "GSM", "SPEEX", "PCMU"}, {}},
      {"", {}, all},
      {" ; ;", {}, all},
      {"G729;ISAC;telephone-event;PCMU;", {"PCMU"}, {"AMR-WB", "AMR", "G722", "GSM", "ILBC",
                                                     "SILK", "SPEEX", "PCMA"}},
  };
  for (const CodecCase& c : cases) {
    const CodecLists lists = CodecListsFromValue(c.value);
    EXPECT_EQ(lists.used, c.used) << c.value;
    EXPECT_EQ(lists.available, c.available) << c.value;
  }
}

// The lookup ignores letter case, so "g722" finds its row, and a name outside the table such as
// "G729" comes back as it was given.
TEST(CodecList, EachCodecHasANameAPersonReads) {
  EXPECT_EQ(CodecShownName("AMR"), "AMR-NB");
  EXPECT_EQ(CodecShownName("g722"), "G.722");
  EXPECT_EQ(CodecShownName("PCMU"), "PCMU (G.711 \xC2\xB5-law)");
  EXPECT_EQ(CodecShownName("G729"), "G729");
  // A codec added to the table without a shown name is caught here.
  for (const CodecName& codec : KnownCodecs()) EXPECT_NE(std::string(codec.shown), "") << codec.setting;
}

// A range reads with a dash and is taken back in the stored form, whichever
// separator the user types; what is no range of ports is refused.
TEST(PortRange, ShownWithADashAndTakenAsTyped) {
  // The literal is split after \x93 because a hex escape takes in every hex digit that follows;
  // written in one piece it would swallow "6199". The rows below are split for the same reason.
  EXPECT_EQ(PortRangeShown("6000,6199"), "6000\xE2\x80\x93" "6199");
  EXPECT_EQ(PortRangeShown("7001"), "7001");
  // Text that is not two ports with a comma between them is shown as stored, down to the empty
  // string.
  EXPECT_EQ(PortRangeShown("6000,x"), "6000,x");
  EXPECT_EQ(PortRangeShown(""), "");
  // The refused rows each break one rule: a first port above the last, port 0, a port over 65535,
  // a missing port on either side, a blank as the only separator, a third port. "000006000" has
  // the value 6000 but too many digits. A range of one port, "6000-6000", is accepted and keeps
  // both numbers.
  const struct {
    const char* typed;
    const char* stored;  // null: refused
  } cases[] = {
      {"6000\xE2\x80\x93" "6199", "6000,6199"},
      {"6000-6199", "6000,6199"},
      {" 6000 - 6199 ", "6000,6199"},
      {"6000,6199", "6000,6199"},
      {"6000\xE2\x80\x94" "6199", "6000,6199"},
      {"7001", "7001"},
      {"6000-6000", "6000,6000"},
      {"6199-6000", nullptr},
      {"0-10", nullptr},
      {"6000-65536", nullptr},
      {"6000-", nullptr},
      {"-6000", nullptr},
      {"6000 6199", nullptr},
      {"6000-6199-6300", nullptr},
      {"000006000", nullptr},
      {"", nullptr},
      {"ports", nullptr},
  };
  for (const auto& c : cases) {
    std::string stored = "unchanged";
    // A null stored stands for a refusal, so the same field gives the expected return value here
    // and, on the next line, the expected output, which must still hold the marker text after a
    // refusal.
    EXPECT_EQ(PortRangeFromTyped(c.typed, &stored), c.stored != nullptr) << c.typed;
    EXPECT_EQ(stored, c.stored != nullptr ? c.stored : "unchanged") << c.typed;
  }
  std::string back;
  // What is shown must be accepted when typed back, en dash included, and give the stored form
  // again.
  ASSERT_TRUE(PortRangeFromTyped(PortRangeShown("6000,6199"), &back));
  EXPECT_EQ(back, "6000,6199");
}

TEST(CodecList, UsedListIsWrittenInOrderAndAnEmptyOneIsRefused) {
  std::string value = "unchanged";
  EXPECT_TRUE(CodecValueFromUsed({"AMR", "PCMA"}, &value));
  EXPECT_EQ(value, "AMR;PCMA;");
  // Reading the written value back must give the same names in the same order, since that order is
  // the preference of calls.
  EXPECT_EQ(CodecListsFromValue(value).used, (std::vector<std::string>{"AMR", "PCMA"}));
  // Set back to the marker once; the single check at the end then covers all three refusals, as
  // any of them writing to value would show.
  value = "unchanged";
  EXPECT_FALSE(CodecValueFromUsed({}, &value));
  EXPECT_FALSE(CodecValueFromUsed({"A;B"}, &value));
  EXPECT_FALSE(CodecValueFromUsed({""}, &value));
  EXPECT_EQ(value, "unchanged");
}

}  // namespace

namespace {

// Each address is reduced to its bare URI and to a readable user part. The harder rows put a "<"
// or a whole URI inside a quoted display name, leave a quote or a bracket unclosed, or carry a
// second "sip:" in a parameter or header; the address proper must be found each time. The bare URI
// keeps its escapes, while the user part is unescaped unless the escape is broken, as in "bad%4",
// or would yield a line break, as in "eve%0Aroot".
TEST(BareSipUri, AddressFormsGiveTheBareUriAndTheUserPart) {
  const struct {
    const char* address;
    const char* bare;
    const char* user;
  } cases[] = {
      {"sip:alice@example.net", "sip:alice@example.net", "alice"},
      {"Bob <sip:bob@example.net;transport=tcp>", "sip:bob@example.net", "bob"},
      {"\"sip:x\" <sip:carol@example.net>;tag=1", "sip:carol@example.net", "carol"},
      {"<sip:dave@example.net", "sip:dave@example.net", "dave"},
      {"erin", "erin", "erin"},
      {"", "", ""},
      {"<>", "", ""},
      {"sip:sip:frank@h", "sip:frank@h", "frank"},
      {"sip:gina@h;maddr=sip:other@h", "sip:gina@h", "gina"},
      {"\"<b>x</b>\" <sip:hugo@h>;tag=2", "sip:hugo@h", "hugo"},
      {"\"a\\\"<sip:x@y>\" <sip:ida@h>", "sip:ida@h", "ida"},
      {" \"J\" <sip:jo@h>", "sip:jo@h", "jo"},
      {"\"open <sip:kim@h>", "sip:kim@h", "kim"},
      {"tel:+4930123;phone-context=x", "tel:+4930123", "tel:+4930123"},
      {"<sip:lea@h?Subject=sip:eve@e>", "sip:lea@h", "lea"},
      // The user part as people read it; what would not read is kept.
      {"sip:alice%40h2.test@h2.test", "sip:alice%40h2.test@h2.test", "alice@h2.test"},
      {"sip:a%20b@h", "sip:a%20b@h", "a b"},
      {"sip:bad%4@h", "sip:bad%4@h", "bad%4"},
      {"sip:eve%0Aroot@h", "sip:eve%0Aroot@h", "eve%0Aroot"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BareSipUri(c.address), c.bare) << c.address;
    EXPECT_EQ(SipUserPart(c.address), c.user) << c.address;
  }
}

// An empty name means the party is shown by its address alone. That is expected when there is no
// display name, when it is blank, and when it holds a line break. A name equal to the address is
// still returned as the name but is not shown twice.
TEST(SipPartyShown, APartyReadsByItsDisplayNameWithTheAddressBeside) {
  const struct {
    const char* address;
    const char* name;
    const char* shown;
  } cases[] = {
      {"\"Carol Caller\" <sip:carol@h:5060>;tag=1", "Carol Caller", "Carol Caller (sip:carol@h:5060)"},
      {"Bob <sip:bob@example.net>", "Bob", "Bob (sip:bob@example.net)"},
      {"\"a \\\"q\\\" <b>\" <sip:x@h>", "a \"q\" <b>", "a \"q\" <b> (sip:x@h)"},
      {"<sip:dave@h>", "", "sip:dave@h"},
      {"sip:erin@h", "", "sip:erin@h"},
      {"\"  \" <sip:f@h>", "", "sip:f@h"},
      {"\"evil\nname\" <sip:g@h>", "", "sip:g@h"},
      {"\"sip:h@h\" <sip:h@h>", "sip:h@h", "sip:h@h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SipDisplayName(c.address), c.name) << c.address;
    EXPECT_EQ(SipPartyShown(c.address), c.shown) << c.address;
  }
}

// A contact's or a stored party's name is kept apart from its address,
// and counts only where it says more than the address.
TEST(SipPartyNamed, ANamedPartyHasItsAddressBesideAndANamelessOneItsAddressAlone) {
  // shown is what SipPartyNamed must give and ownName what SipPartyName must give for the same
  // pair. ownName is empty where the name is blank or only repeats the address, whether in its
  // escaped form with "%40" or in its readable form with "@". Markup in a name is expected back as
  // plain text, neither altered nor removed, and a name without an address stands alone.
  const struct {
    const char* name;
    const char* address;
    const char* shown;
    const char* ownName;
  } cases[] = {
      {"Bob", "sip:bob@example.net", "Bob (sip:bob@example.net)", "Bob"},
      {"  Bob Smith ", "sip:bob@example.net", "Bob Smith (sip:bob@example.net)", "Bob Smith"},
      {"<script>x</script>", "sip:ann@h", "<script>x</script> (sip:ann@h)", "<script>x</script>"},
      {"", "sip:carol@h", "sip:carol@h", ""},
      {" \t", "sip:carol@h", "sip:carol@h", ""},
      {"sip:dave@h", "sip:dave@h", "sip:dave@h", ""},
      {"sip:alice%40h2.test@h2.test", "sip:alice%40h2.test@h2.test", "sip:alice@h2.test@h2.test", ""},
      {"sip:alice@h2.test@h2.test", "sip:alice%40h2.test@h2.test", "sip:alice@h2.test@h2.test", ""},
      {"Alice", "sip:alice%40h2.test@h2.test", "Alice (sip:alice@h2.test@h2.test)", "Alice"},
      {"Erin", "", "Erin", "Erin"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SipPartyNamed(c.name, c.address), c.shown) << c.name;
    EXPECT_EQ(SipPartyName(c.name, c.address), c.ownName) << c.name;
  }
}

// Here the unescaped user part is put back into the address, so "%40" reads as a second "@". The
// display name and parameters are dropped, "%0A" stays escaped so that the shown text holds no
// line break, and text without a scheme comes back unchanged.
TEST(SipAddressShown, TheAddressShowsItsUserPartAsPeopleReadIt) {
  EXPECT_EQ(SipAddressShown("sip:alice%40h2.test@h2.test"), "sip:alice@h2.test@h2.test");
  EXPECT_EQ(SipAddressShown("Bob <sip:bob@example.net;transport=tcp>"), "sip:bob@example.net");
  EXPECT_EQ(SipAddressShown("sip:eve%0Aroot@h"), "sip:eve%0Aroot@h");
  EXPECT_EQ(SipAddressShown("erin"), "erin");
}

}  // namespace
