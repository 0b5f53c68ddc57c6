// The texts of registration: base64 (RFC 4648 section 10), the
// "ipsec-3gpp" mechanism of the sec-agree headers, feature-tag lists and
// the Contact parameters of RFC 3840.
#include <gtest/gtest.h>

#include <string>

#include "core_text.h"
#include "qor_base64.h"
#include "qor_memory.h"
#include "qor_reg_provider_private.h"

namespace {

// A failed expectation does not stop the helper, so a null buffer becomes an empty string instead
// of being read. The text is copied out before the library's buffer is freed.
std::string Encode(const std::string& bytes) {
  char* pText = nullptr;
  T_Qor_UInt32 length = 0;
  EXPECT_EQ(Qor_Base64Encode(reinterpret_cast<const T_Qor_UInt8*>(bytes.data()),
                             static_cast<T_Qor_UInt32>(bytes.size()), &pText, &length),
            e_Qor_Status_Success);
  std::string text = pText == nullptr ? "" : std::string(pText, length);
  Qor_Free(&pText);
  return text;
}

// The result is built from pointer and length, because decoded bytes may hold zeros and a plain C
// string would end at the first one.
std::string Decode(const std::string& text) {
  T_Qor_UInt8* pBytes = nullptr;
  T_Qor_UInt32 length = 0;
  EXPECT_EQ(Qor_Base64Decode(text.data(), static_cast<T_Qor_UInt32>(text.size()), &pBytes, &length),
            e_Qor_Status_Success);
  std::string bytes = pBytes == nullptr ? "" : std::string(reinterpret_cast<char*>(pBytes), length);
  Qor_Free(&pBytes);
  return bytes;
}

TEST(Base64, Rfc4648VectorsEncodeAndDecode) {
  // The inputs run from zero to six bytes and so meet every remainder of three: one byte over, as
  // in "foob", ends in two "=", two over, as in "fooba", in one, and none over in no padding.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(Encode(plain), coded) << plain;
    EXPECT_EQ(Decode(coded), plain) << coded;
  }
}

TEST(Base64, DecoderSkipsWhatIsNotInTheAlphabet) {
  // The line break falls between two groups of four and must not shift them: the eight letters
  // left still give six bytes.
  EXPECT_EQ(Decode("Zm9v\r\nYmFy"), "foobar");
  // An "=" in the middle is passed over and does not end the text, so "Zm9v" is what gets decoded.
  EXPECT_EQ(Decode("Zm=9v"), "foo");
  EXPECT_EQ(Decode("Z"), "");  // one character carries no whole byte
  const std::string all(1, '\0');
  // The explicit length of 3 is needed because the literal starts with a zero byte. The bytes 00
  // ff 80 split into the six-bit values 0, 15, 62 and 0, giving "AP+A", so a sign outside letters
  // and digits makes the round trip too.
  EXPECT_EQ(Decode(Encode(std::string("\0\xff\x80", 3))), std::string("\0\xff\x80", 3));
}

// One header value, the status its reading must return, and the fields to compare when that status
// is success. Rows that are refused leave the fields empty.
struct SecCase {
  const char* value;
  T_Qor_Status status;
  QorSecParams expected;
};

TEST(SecurityServer, ReadsTheIpsecMechanismInAnyOrderAndCase) {
  // The accepted rows reach the upper limits, 4294967295 for an SPI and 65535 for a port, and the
  // refused ones go one past each. The other refusals lack the mechanism name, lack port-s, have
  // an empty alg, name another mechanism or are empty. The "d-alg" of the digest entry must not be
  // taken for alg.
  const SecCase cases[] = {
      {"ipsec-3gpp;alg=hmac-sha-1-96;ealg=null;spi-c=1111;spi-s=2222;port-c=7000;port-s=7001",
       10,
       {"hmac-sha-1-96", "null", 1111, 2222, 7000, 7001}},
      // ealg ahead of alg: the names are whole parameter names.
      {"ipsec-3gpp; ealg=null; alg=hmac-md5-96; port-s=5066; port-c=5064; spi-s=9; spi-c=8",
       10,
       {"hmac-md5-96", "null", 8, 9, 5064, 5066}},
      {"IPSEC-3GPP;ALG=hmac-md5-96;Ealg=null;SPI-C=1;Spi-S=2;Port-C=3;PORT-S=4",
       10,
       {"hmac-md5-96", "null", 1, 2, 3, 4}},
      // The mechanism anywhere in the list; its preference and protocol skipped.
      {"digest;d-alg=md5, ipsec-3gpp;q=0.1;alg=hmac-md5-96;prot=esp;mod=trans;ealg=aes-cbc;"
       "spi-c=4294967295;spi-s=256;port-c=1;port-s=65535",
       10,
       {"hmac-md5-96", "aes-cbc", 4294967295u, 256, 1, 65535}},
      {"alg=hmac-md5-96;prot=esp;ealg=null;spi-c=1;spi-s=2;port-c=3;port-s=4", 11, {}},
      {"ipsec-3gpp;alg=hmac-md5-96;ealg=null;spi-c=1;spi-s=2;port-c=3", 11, {}},
      {"ipsec-3gpp;alg=hmac-md5-96;ealg=null;spi-c=1;spi-s=2;port-c=3;port-s=65536", 11, {}},
      {"ipsec-3gpp;alg=hmac-md5-96;ealg=null;spi-c=4294967296;spi-s=2;port-c=3;port-s=4", 11, {}},
      {"ipsec-3gpp;alg=;ealg=null;spi-c=1;spi-s=2;port-c=3;port-s=4", 11, {}},
      {"tls;q=0.2", 11, {}},
      {"", 11, {}},
  };
  for (const SecCase& c : cases) {
    // A fresh record for each row, so that no value read from an earlier row can satisfy a later
    // one.
    QorSecParams read;
    // A wrong status ends the test here, since the field checks below would then compare a record
    // that was not properly read.
    ASSERT_EQ(QorRegReadSecurityParams(c.value, &read), c.status) << c.value;
    if (c.status != e_Qor_Status_Success) continue;
    EXPECT_EQ(read.alg, c.expected.alg) << c.value;
    EXPECT_EQ(read.ealg, c.expected.ealg) << c.value;
    EXPECT_EQ(read.uiSpiC, c.expected.uiSpiC) << c.value;
    EXPECT_EQ(read.uiSpiS, c.expected.uiSpiS) << c.value;
    EXPECT_EQ(read.usPortC, c.expected.usPortC) << c.value;
    EXPECT_EQ(read.usPortS, c.expected.usPortS) << c.value;
  }
}

TEST(SecurityClient, WritesTheOfferInItsFixedOrder) {
  // The two SPIs differ, so a writer that swapped them would fail: the client's 1001 comes first
  // in the record but last in the text.
  const QorSecParams offer{"hmac-md5-96", "des-ede3-cbc", 1001, 1000, 5060, 5060};
  EXPECT_EQ(QorRegWriteSecurityParams(offer),
            "ipsec-3gpp;alg=hmac-md5-96;ealg=des-ede3-cbc;port-c=5060;port-s=5060;spi-s=1000;"
            "spi-c=1001;");
  EXPECT_EQ(QorRegEncryptionCode("aes-cbc"), 2);
  // An unknown name gives -1, which keeps it apart from the codes of known names.
  EXPECT_EQ(QorRegEncryptionCode("twofish"), -1);
  // The name is matched without regard to case.
  EXPECT_EQ(QorRegIntegrityCode("HMAC-SHA-1-96"), 1);
}

// Runs one merge and returns its text as a std::string, copied before the handle is destroyed.
std::string Merge(const char* pList) {
  CoreText list(pList);
  T_Qor_HString hMerged = nullptr;
  EXPECT_EQ(Qor_RegProviderMergeFeatureTags(list, &hMerged), e_Qor_Status_Success);
  const std::string merged = AsciiOf(hMerged);
  Qor_StringDestroy(&hMerged);
  return merged;
}

TEST(FeatureTags, MergeKeepsEachWholeTagOnce) {
  // The first occurrence keeps its place and the later repeat is dropped, together with its
  // separator.
  EXPECT_EQ(Merge("+g.oma.sip-im;+g.3gpp.cs-voice;+g.oma.sip-im"),
            "+g.oma.sip-im;+g.3gpp.cs-voice");
  // Empty entries are not tidied away: one in the middle or at the front keeps its semicolon,
  // while a semicolon at the very end is dropped.
  EXPECT_EQ(Merge("a;;b"), "a;;b");
  EXPECT_EQ(Merge(";a"), ";a");
  EXPECT_EQ(Merge("a;b;"), "a;b");
  // A tag that is the start of an earlier, longer tag is a tag of its own.
  EXPECT_EQ(Merge("+g.oma.sip-im.large;+g.oma.sip-im"), "+g.oma.sip-im.large;+g.oma.sip-im");
  EXPECT_EQ(Merge("+g.oma.sip-im;+g.oma.sip-im.large"), "+g.oma.sip-im;+g.oma.sip-im.large");
}

// A registration with a single contact carrying the given tags, held for as long as the object
// lives.
struct Registered {
  T_Qor_Registration* p = nullptr;
  explicit Registered(const char* pTags) {
    Qor_RegProviderCreateRegistration(&p, 1);
    T_Qor_RegContact* pContact = nullptr;
    Qor_RegProviderCreateContact(&pContact);
    Qor_StringCreateFromAscii(pTags, &pContact->hFeatureTags);
    // The contact joins the registration's own list, and the destructor releases only the
    // registration.
    Qor_VectorAddItem(p->pInfo->hContacts, pContact);
  }
  ~Registered() { Qor_RegProviderFreeRegistration(&p); }
  bool Changed(const char* pNew) {
    CoreText tags(pNew);
    // Starts at 2, so a call that succeeds without writing the answer reads as changed and fails
    // the case that expects no change.
    T_Qor_Bool bChanged = 2;
    EXPECT_EQ(Qor_RegProviderFeatureTagsChanged(p, tags, &bChanged), e_Qor_Status_Success);
    return bChanged != 0;
  }
};

TEST(FeatureTags, ChangeIsJudgedByWholeTags) {
  Registered registered("+g.oma.sip-im;+g.3gpp.cs-voice");
  // The same tags in another order are no change.
  EXPECT_FALSE(registered.Changed("+g.3gpp.cs-voice;+g.oma.sip-im"));
  EXPECT_TRUE(registered.Changed("+g.3gpp.cs-video;+g.oma.sip-im"));
  // A tag that is gone counts as a change, even though the one left was registered before.
  EXPECT_TRUE(registered.Changed("+g.oma.sip-im"));
  // Same length, each piece a substring of the registered text, yet other tags.
  Registered prefixes("+g.a.long;+g.a");
  // Both texts are 14 characters long, 9+1+4 against 7+1+6, so neither a length check nor a
  // substring search could tell them apart.
  EXPECT_TRUE(prefixes.Changed("+g.a.lo;+g.a.l"));
}

struct ParamsRecord {
  T_Qor_RegContactParams* p = nullptr;
  // The tests rely on a new record having no flag or value set: the first Write below expects no
  // text at all.
  ParamsRecord() { Qor_AllocT(sizeof *p, &p); }
  ~ParamsRecord() { Qor_RegProviderFreeContactParams(&p); }
  // The pointer to member lets one helper fill whichever text field is named. It does not destroy
  // a handle already there, so set each field once per record.
  void Set(T_Qor_HString T_Qor_RegContactParams::*field, const char* pValue) {
    Qor_StringCreateFromAscii(pValue, &(p->*field));
  }
  // Returns the status with the text. A null handle reads as "<null>", which keeps it apart from
  // an empty string.
  std::pair<T_Qor_Status, std::string> Write() {
    T_Qor_HString hText = nullptr;
    const T_Qor_Status status = Qor_RegProviderWriteContactParams(p, &hText);
    std::string text = hText == nullptr ? "<null>" : AsciiOf(hText);
    Qor_StringDestroy(&hText);
    return {status, text};
  }
};

TEST(ContactParams, WritesFlagsAndValuesInTheirOrder) {
  ParamsRecord record;
  EXPECT_EQ(record.Write(), std::make_pair(T_Qor_Status{10}, std::string("<null>")));
  record.p->bAudio = 1;
  record.p->bVideo = 1;
  record.Set(&T_Qor_RegContactParams::hDuplex, "FULL");
  record.Set(&T_Qor_RegContactParams::hEvents, "REG");
  record.Set(&T_Qor_RegContactParams::hMethods, "INVITE");
  // The flags come first, then the values. Duplex and events are written in lower case, while
  // methods keeps the case it was given.
  EXPECT_EQ(record.Write().second,
            ";audio;video;duplex=\"full\";events=\"reg\";methods=\"INVITE\"");
  // Set after duplex but expected before it: the writer's order counts, not the order of setting.
  record.Set(&T_Qor_RegContactParams::hActor, "PRINCIPAL");
  record.Set(&T_Qor_RegContactParams::hDescription, "My Phone");
  record.p->usPriority = 20;
  // The description keeps its case and gains angle brackets inside the quotes, and the priority
  // gains a "#".
  EXPECT_EQ(record.Write().second,
            ";audio;video;actor=\"principal\";description=\"<My Phone>\";duplex=\"full\";"
            "events=\"reg\";methods=\"INVITE\";priority=\"#20\"");
}

TEST(ContactParams, RefusesValuesOutsideTheirLists) {
  ParamsRecord priority;
  priority.p->usPriority = 20;
  EXPECT_EQ(priority.Write().second, ";priority=\"#20\"");
  // Only the priority changes on a record that was just written, so the refusal can come from
  // nothing else. No text is handed out with it.
  priority.p->usPriority = 15;
  EXPECT_EQ(priority.Write(), std::make_pair(T_Qor_Status{29}, std::string("<null>")));
  // A new record, because the first still holds the refused priority and would fail whatever its
  // duplex.
  ParamsRecord duplex;
  duplex.Set(&T_Qor_RegContactParams::hDuplex, "quarter");
  EXPECT_EQ(duplex.Write().first, 29u);
}

}  // namespace
