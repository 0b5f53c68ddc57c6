// Value rules of every kind: what each accepts, how it normalises the
// value, what it refuses and with which status.
#include <gtest/gtest.h>

#include "core_text.h"
#include "qor_config_validators.h"

namespace {

using namespace qor_config;

// One check without a rights text: the rule, its input, the status and the value left behind.
struct Case {
  T_Qor_ConfigurationValidator validator;
  std::string input;
  T_Qor_Status status;
  const char* stored;  // the value after an accepted check (null: as given)
};

// Both bounds belong to the range. Naming the instance once gives the tables below a plain
// function pointer.
constexpr auto kPort = &ValidateNumber<0, 65535>;

// Runs one case with a null rights argument, so no suffix may be split off and a # would be part
// of the value.
void Check(const Case& c) {
  SCOPED_TRACE("value \"" + c.input + "\"");
  Text value(c.input);
  // Starts at a value the rule must not leave: found has to be set to 0 even when the input is
  // refused.
  T_Qor_Int32 found = -1;
  EXPECT_EQ(c.validator(value.h, nullptr, &found, static_cast<T_Qor_UInt32>(c.input.size())),
            c.status);
  EXPECT_EQ(found, 0);
  // The value is compared after success alone. A null stored text then means that the rule must
  // not have rewritten the input.
  if (c.status == e_Qor_Status_Success) {
    EXPECT_EQ(value.Str(), c.stored ? c.stored : c.input);
  }
}

TEST(ConfigValidators, EnumerationsAcceptAnyCaseAndStoreUpperCase) {
  // The whole text must match one entry of the rule's own list: a trailing space is refused, and
  // 010 is not taken for 10 because entries are compared as text, not as numbers. NONE is not in
  // the yes/no list. What is stored is the upper-case form, so later readers need not fold case.
  const Case cases[] = {
      {Qor_ConfigurationValidateYesNo, "yes", e_Qor_Status_Success, "YES"},
      {Qor_ConfigurationValidateYesNo, "No", e_Qor_Status_Success, "NO"},
      {Qor_ConfigurationValidateYesNo, "yes ", e_Qor_Status_InvalidParameter, nullptr},
      {Qor_ConfigurationValidateYesNo, "", e_Qor_Status_InvalidParameter, nullptr},
      {Qor_ConfigurationValidateYesNo, "NONE", e_Qor_Status_InvalidParameter, nullptr},
      {ValidateEnum<kEnumAuthenticationType>, "ims_aka", e_Qor_Status_Success, "IMS_AKA"},
      {ValidateEnum<kEnumAuthenticationType>, "AKA", e_Qor_Status_InvalidParameter, nullptr},
      {ValidateEnum<kEnumZeroToTen>, "10", e_Qor_Status_Success, nullptr},
      {ValidateEnum<kEnumZeroToTen>, "010", e_Qor_Status_InvalidParameter, nullptr},
      {ValidateEnum<kEnumAutoLogin>, "home-network", e_Qor_Status_Success, "HOME-NETWORK"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ConfigValidators, NumbersAreDecimalDigitsInsideTheirRangeKeptAsWritten) {
  // Signs are refused, even a plus, and leading zeros are kept: 0080 stays 0080. Two failures are
  // told apart: 70000 fits 32 bits but lies outside the range and is an invalid parameter, while
  // 4294967296 is 2 to the power of 32, no longer fits, and is a math error. 4294967295 is the
  // largest value that fits.
  const Case cases[] = {
      {kPort, "0080", e_Qor_Status_Success, nullptr},
      {kPort, "65535", e_Qor_Status_Success, nullptr},
      {kPort, "70000", e_Qor_Status_InvalidParameter, nullptr},
      {kPort, "+80", e_Qor_Status_InvalidParameter, nullptr},
      {kPort, "-1", e_Qor_Status_InvalidParameter, nullptr},
      {kPort, "", e_Qor_Status_InvalidParameter, nullptr},
      {kPort, "8o", e_Qor_Status_InvalidParameter, nullptr},
      {kPort, "4294967296", e_Qor_Status_MathError, nullptr},
      {ValidateNumber<90, 4294967295u>, "89", e_Qor_Status_InvalidParameter, nullptr},
      {ValidateNumber<90, 4294967295u>, "4294967295", e_Qor_Status_Success, nullptr},
  };
  for (const Case& c : cases) Check(c);
}

// A name in any script is text; control characters are not.
TEST(ConfigValidators, TextRefusesControlCharactersAndTakesAnyScript) {
  // Control characters are refused in both blocks: tab and 0x7F, but also 0x85. From 0xA0 on,
  // bytes such as 0xE9 are text. An empty text is accepted. The any-text rule differs in that it
  // takes the tab as well.
  const Case cases[] = {
      {Qor_ConfigurationValidateText, "Alice Smith <a@b>", e_Qor_Status_Success, nullptr},
      {Qor_ConfigurationValidateText, "", e_Qor_Status_Success, nullptr},
      {Qor_ConfigurationValidateText, "a\tb", e_Qor_Status_InvalidParameter, nullptr},
      {Qor_ConfigurationValidateText, "caf\xE9", e_Qor_Status_Success, nullptr},
      {Qor_ConfigurationValidateText, "a\x7F", e_Qor_Status_InvalidParameter, nullptr},
      {Qor_ConfigurationValidateText, "a\x85", e_Qor_Status_InvalidParameter, nullptr},
      {Qor_ConfigurationValidateText, "\xA0", e_Qor_Status_Success, nullptr},
      {Qor_ConfigurationValidateAnyText, "a\tb|\xE9", e_Qor_Status_Success, nullptr},
  };
  for (const Case& c : cases) Check(c);
}

// After tel: anything goes, and a single space or NONE passes as well. The sip: scheme must be in
// lower case. A user part must not be empty, and only one @ may follow it. Each % needs two hex
// digits: %2B passes, %4G and a cut-off %4 do not.
TEST(ConfigValidators, SipAndTelUris) {
  const auto uri = Qor_ConfigurationValidateUri;
  // URI parameters need a name and a value, so lr=on passes and a bare lr does not, while a
  // closing semicolon is allowed. A host label may not begin or end with a hyphen, and a host
  // ending in a numeric label is held to the address form, so example.123 fails. The group rule is
  // stricter: its parameter must be exactly group=ad-hoc, with nothing after it, and tel: is
  // refused.
  const Case cases[] = {
      {uri, "tel:+49 anything", e_Qor_Status_Success, nullptr},
      {uri, " ", e_Qor_Status_Success, nullptr},
      {uri, "NONE", e_Qor_Status_Success, nullptr},
      {uri, "sip:alice@example.net", e_Qor_Status_Success, nullptr},
      {uri, "sip:alice:se%2Bcret@example.net", e_Qor_Status_Success, nullptr},
      {uri, "sip:10.0.0.1:5060", e_Qor_Status_Success, nullptr},
      {uri, "sip:registrar.example.net;lr=on;", e_Qor_Status_Success, nullptr},
      {uri, "sip:registrar.example.net;transport=tcp?x=1", e_Qor_Status_Success, nullptr},
      {uri, "sip:registrar.example.net;lr", e_Qor_Status_InvalidParameter, nullptr},
      {uri, "sip:registrar.example.net;=x", e_Qor_Status_InvalidParameter, nullptr},
      {uri, "sip:registrar.example.net;a=", e_Qor_Status_InvalidParameter, nullptr},
      {uri, "sip:al%4Gice@example.net", e_Qor_Status_InvalidParameter, nullptr},
      {uri, "sip:alice%4@example.net", e_Qor_Status_InvalidParameter, nullptr},
      {uri, "sip:@example.net", e_Qor_Status_InvalidParameter, nullptr},
      {uri, "sip:a@b@example.net", e_Qor_Status_InvalidParameter, nullptr},
      {uri, "sip:1.2.3.256", e_Qor_Status_InvalidParameter, nullptr},
      {uri, "sip:example.123", e_Qor_Status_InvalidParameter, nullptr},
      {uri, "sip:host-.net", e_Qor_Status_InvalidParameter, nullptr},
      {uri, "sip:a.-b.net", e_Qor_Status_InvalidParameter, nullptr},
      {uri, "sip:", e_Qor_Status_InvalidParameter, nullptr},
      {uri, "SIP:example.net", e_Qor_Status_InvalidParameter, nullptr},
      {uri, "mailto:a@example.net", e_Qor_Status_InvalidParameter, nullptr},
      {Qor_ConfigurationValidateGroupUri, "sip:conf@example.net;group=ad-hoc", e_Qor_Status_Success,
       nullptr},
      {Qor_ConfigurationValidateGroupUri, "sip:conf@example.net", e_Qor_Status_Success, nullptr},
      {Qor_ConfigurationValidateGroupUri, "sip:conf@example.net;GROUP=AD-HOC",
       e_Qor_Status_InvalidParameter, nullptr},
      {Qor_ConfigurationValidateGroupUri, "sip:conf@example.net;group=ad-hoc;",
       e_Qor_Status_InvalidParameter, nullptr},
      {Qor_ConfigurationValidateGroupUri, "tel:+1", e_Qor_Status_InvalidParameter, nullptr},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ConfigValidators, HttpUrlsAndStunServers) {
  const auto http = Qor_ConfigurationValidateHttpUrl;
  const auto stun = Qor_ConfigurationValidateStunServer;
  const Case cases[] = {
      {http, "http://xcap.example.net/services/%7Euser", e_Qor_Status_Success, nullptr},
      {http, "http://xcap.example.net:8080/a?b=c&d=e", e_Qor_Status_Success, nullptr},
      {http, "http://xcap.example.net", e_Qor_Status_Success, nullptr},
      {http, "http://xcap.example.net/%7G", e_Qor_Status_InvalidParameter, nullptr},
      {http, "http://xcap.example.net/a%7", e_Qor_Status_InvalidParameter, nullptr},
      {http, "http://xcap.example.net/a b", e_Qor_Status_InvalidParameter, nullptr},
      {http, "HTTP://xcap.example.net/", e_Qor_Status_InvalidParameter, nullptr},
      {http, "https://xcap.example.net/", e_Qor_Status_InvalidParameter, nullptr},
      {stun, "NONE", e_Qor_Status_Success, ""},
      {stun, "stun.example.net", e_Qor_Status_Success, nullptr},
      {stun, "stun.example.net:3478", e_Qor_Status_Success, nullptr},
      {stun, "192.0.2.1", e_Qor_Status_Success, nullptr},
      {stun, "192.0.2.256", e_Qor_Status_InvalidParameter, nullptr},
      {stun, "192.0.2.1:65536", e_Qor_Status_InvalidParameter, nullptr},
      {stun, "stun.example.net:", e_Qor_Status_InvalidParameter, nullptr},
      {stun, "stun.example.123", e_Qor_Status_InvalidParameter, nullptr},
      {stun, "192.0.2", e_Qor_Status_InvalidParameter, nullptr},
      {stun, "-stun.example.net", e_Qor_Status_InvalidParameter, nullptr},
      {stun, "stun..example.net", e_Qor_Status_InvalidParameter, nullptr},
      {stun, "", e_Qor_Status_InvalidParameter, nullptr},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ConfigValidators, ProxyModeAndHost) {
  const auto proxy = Qor_ConfigurationValidateProxy;
  // STATIC and ORDERED need a host after the semicolon, and leaving it out has a status of its
  // own, UnknownFailure; DYNAMIC stands alone. The mode is matched in any case but not rewritten.
  // An IPv6 host may use :: once and has at most eight groups, so the nine in 1:2:3:4:5:6:7:8:9
  // fail. A port is not part of this value.
  const Case cases[] = {
      {proxy, "STATIC;", e_Qor_Status_UnknownFailure, nullptr},
      {proxy, "ORDERED;", e_Qor_Status_UnknownFailure, nullptr},
      {proxy, "DYNAMIC;", e_Qor_Status_Success, nullptr},
      {proxy, "static;10.0.0.1", e_Qor_Status_Success, nullptr},  // case kept
      {proxy, "STATIC;proxy.example.net", e_Qor_Status_Success, nullptr},
      {proxy, "ORDERED;fe80::1", e_Qor_Status_Success, nullptr},
      {proxy, "ORDERED;fe80::1::2", e_Qor_Status_InvalidParameter, nullptr},
      {proxy, "ORDERED;1:2:3:4:5:6:7:8:9", e_Qor_Status_InvalidParameter, nullptr},
      {proxy, "STATIC;proxy..example.net", e_Qor_Status_InvalidParameter, nullptr},
      {proxy, "STATIC;proxy.example.net:5060", e_Qor_Status_InvalidParameter, nullptr},
      {proxy, "STATIC;10.0.0", e_Qor_Status_InvalidParameter, nullptr},
      {proxy, "STATIC", e_Qor_Status_InvalidParameter, nullptr},
      {proxy, "SOMETIMES;proxy.example.net", e_Qor_Status_InvalidParameter, nullptr},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ConfigValidators, ServiceFlagAndFeatureText) {
  const auto service = Qor_ConfigurationValidateService;
  // The flag must be closed by a semicolon, so YES alone is refused. Feature text after it is
  // optional but must end with a semicolon too: NO;feature fails, while NONE;; passes with an
  // empty feature. Case is kept, unlike in the plain yes/no rule.
  const Case cases[] = {
      {service, "YES;", e_Qor_Status_Success, nullptr},
      {service, "no;+g.3gpp.icsi-ref=\"urn%3Aurn-7\";", e_Qor_Status_Success,
       nullptr},  // case kept
      {service, "NONE;;", e_Qor_Status_Success, nullptr},
      {service, "YES", e_Qor_Status_InvalidParameter, nullptr},
      {service, "NO;feature", e_Qor_Status_InvalidParameter, nullptr},
      {service, "MAYBE;", e_Qor_Status_InvalidParameter, nullptr},
      {service, ";", e_Qor_Status_InvalidParameter, nullptr},
  };
  for (const Case& c : cases) Check(c);
}

// One check with a rights text, as for a value read from storage: found is the number of
// characters the suffix took, 2 for #h. A null value means that value and rights are not compared.
struct LoadCase {
  T_Qor_ConfigurationValidator validator;
  const char* input;
  T_Qor_Status status;
  const char* value;
  const char* rights;
  T_Qor_Int32 found;
};

TEST(ConfigValidators, LoadedValuesGiveUpTheirRightsSuffix) {
  // The suffix is the last # with one rights letter, which is handed over in upper case: a##R
  // leaves a# and R. A lone # is ordinary text, and an unknown letter is refused. The suffix is
  // split off before the value is judged, so 70000#H fails with found already 2. An empty input is
  // an illegal argument here, though an invalid parameter without rights. The any-text rule never
  // splits, so x#W stays whole.
  const LoadCase cases[] = {
      {kPort, "5060#h", e_Qor_Status_Success, "5060", "H", 2},
      {kPort, "5060", e_Qor_Status_Success, "5060", "", 0},
      {Qor_ConfigurationValidateYesNo, "yes#w", e_Qor_Status_Success, "YES", "W", 2},
      {Qor_ConfigurationValidateText, "#", e_Qor_Status_Success, "#", "", 0},
      {Qor_ConfigurationValidateText, "a##R", e_Qor_Status_Success, "a#", "R", 2},
      {kPort, "5060#x", e_Qor_Status_InvalidParameter, nullptr, nullptr, 0},
      {kPort, "#h", e_Qor_Status_InvalidParameter, nullptr, nullptr, 0},
      {kPort, "", e_Qor_Status_IllegalArgument, nullptr, nullptr, 0},
      {kPort, "70000#H", e_Qor_Status_InvalidParameter, nullptr, nullptr, 2},
      {Qor_ConfigurationValidateAnyText, "x#W", e_Qor_Status_Success, "x#W", "", 0},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.input);
    // The rights text starts empty and must still be empty when no suffix was found.
    Text value(c.input), rights("");
    T_Qor_Int32 found = -1;
    EXPECT_EQ(c.validator(value.h, rights.h, &found, static_cast<T_Qor_UInt32>(strlen(c.input))),
              c.status);
    EXPECT_EQ(found, c.found);
    if (c.value != nullptr) {
      EXPECT_EQ(value.Str(), c.value);
      EXPECT_EQ(rights.Str(), c.rights);
    }
  }
}

TEST(ConfigValidators, MissingArgumentsAndLengthsBeyondTheValueAreRefused) {
  // Six characters long, so the length 6 below is exact and 7 reaches past the end.
  Text value("5060#H"), rights("");
  T_Qor_Int32 found = 0;
  // The value and the found count are both required; the rights text alone may be null.
  EXPECT_EQ(kPort(nullptr, nullptr, &found, 0), e_Qor_Status_NullPointer);
  EXPECT_EQ(kPort(value.h, nullptr, nullptr, 6), e_Qor_Status_NullPointer);
  EXPECT_EQ(kPort(value.h, rights.h, &found, 7), e_Qor_Status_IllegalArgument);
  // The refused call must not have cut the suffix off already.
  EXPECT_EQ(value.Str(), "5060#H");
}

}  // namespace
