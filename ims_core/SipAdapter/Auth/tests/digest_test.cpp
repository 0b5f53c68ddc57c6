// The digest arithmetic: published examples, and Python's hashlib over the
// same inputs for qop auth and auth-int.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth_test_support.h"
#include "qor_sip_auth.h"

namespace {

// Checks the digest functions by themselves, without a context or messages, against fixed values
// and against Python. Ha1 condenses user, realm and secret into 32 hexadecimal digits, Response
// combines these with the nonce, method and URI, and for auth-int the entity digest of the body
// goes in as well. Both helpers expect success, so the test of missing inputs calls the functions
// directly. Every output buffer has 33 bytes, for the digits and a closing zero.
std::string Ha1(const char* user, const char* realm, const std::vector<uint8_t>& secret) {
  char ha1[33] = {};
  EXPECT_EQ(
      Qor_SipAuthCalcHa1(user, realm, secret.data(), static_cast<T_Qor_UInt32>(secret.size()), ha1),
      e_Qor_Status_Success);
  return ha1;
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The pointers go through unchanged, so a test can pass null for the count, client nonce or entity
// where the qop does not need them.
std::string Response(const std::string& ha1, const char* nonce, const char* nc, const char* cnonce,
                     const char* qop, const char* method, const char* uri, const char* entity) {
  char out[33] = {};
  EXPECT_EQ(Qor_SipAuthCalcResponse(ha1.c_str(), nonce, nc, cnonce, qop, method, uri, entity, out),
            e_Qor_Status_Success);
  return out;
}

TEST(DigestArithmetic, PublishedExamplesGiveTheirValues) {
  // RFC 2617 section 3.5, and the same inputs without qop (RFC 2069 form).
  const std::string ha1 = Ha1("Mufasa", "testrealm@host.com", Text("Circle Of Life"));
  EXPECT_EQ(ha1, "939e7578ed9e3c518a452acee763bce9");
  EXPECT_EQ(Response(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth",
                     "GET", "/dir/index.html", nullptr),
            "6629fae49393a05397450978507c4ef1");
  // With an empty qop the digest covers only HA1, the nonce and the hash of method and URI, so
  // count and client nonce may be null.
  EXPECT_EQ(Response(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", nullptr, nullptr, "", "GET",
                     "/dir/index.html", nullptr),
            "670fd8c2df070c60b045671b8b24ff02");
  char empty[33];
  // A null pointer is accepted with length 0 and gives the MD5 of no data.
  Qor_SipAuthCalcEntityDigest(nullptr, 0, empty);
  EXPECT_STREQ(empty, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(DigestArithmetic, SecretsAreHashedByTheirLengthNotUpToAZeroByte) {
  // In the second row the third byte is zero: code that treated the secret as a C string would
  // hash two bytes instead of eight. In the first row the hashed text is just "u:r:".
  const struct {
    const char* name;
    std::vector<uint8_t> secret;
  } cases[] = {
      {"empty password: ends with the colon", {}},
      {"RES with a zero byte, hashed whole", {0xa5, 0x42, 0x00, 0xd5, 0xe3, 0xba, 0x50, 0xbf}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string hex;
    // A program argument cannot contain a zero byte, so the secret goes to Python in hexadecimal.
    for (uint8_t b : c.secret) hex += Oracle_ToHex({b});
    std::string oracle;
    ASSERT_TRUE(Oracle_Run(
        {"/usr/bin/python3", "-c",
         "import hashlib,sys;print(hashlib.md5(b'u:r:'+bytes.fromhex(sys.argv[1])).hexdigest())",
         hex},
        &oracle));
    // Python's print ends its line, hence the line end added to our side.
    EXPECT_EQ(Ha1("u", "r", c.secret) + "\n", oracle);
  }
}

TEST(DigestArithmetic, QopAuthAndAuthIntMatchHashlibOverTheSameInputs) {
  const std::string body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n";
  // The bytes c3 a4 are one character in UTF-8 but two bytes of input, so the secret is five bytes
  // long.
  const std::vector<uint8_t> password = {'p', 0xc3, 0xa4, 's', 's'};  // UTF-8 bytes
  const std::string ha1 = Ha1("alice", "ostrel.test", password);
  // The auth row has a body that must not affect the result, and the OPTIONS row hashes an empty
  // body under auth-int. Without a qop the count does not enter the digest, so the last row gives
  // the same value for all three counts.
  const struct {
    const char* qop;
    const char* method;
    std::string body;
  } cases[] = {
      {"auth", "MESSAGE", body},
      {"auth-int", "MESSAGE", body},
      {"auth-int", "OPTIONS", ""},
      {"", "REGISTER", ""},
  };
  for (const auto& c : cases) {
    for (const char* nc : {"00000001", "00000002", "0000ffff"}) {
      SCOPED_TRACE(std::string(c.qop) + " " + c.method + " nc " + nc);
      char entity[33];
      // Computed for every row, so Response is also handed an entity digest where the qop calls
      // for none and has to ignore it.
      Qor_SipAuthCalcEntityDigest(c.body.data(), static_cast<T_Qor_UInt32>(c.body.size()), entity);
      const std::string ours =
          Response(ha1, "b64nonce+/=", nc, "0123456789abcdef0123456789abcdef", c.qop, c.method,
                   "sip:bob@127.0.0.1:5070;transport=udp", entity);
      EXPECT_EQ(ours,
                HashlibResponse("alice", "ostrel.test", Oracle_ToHex(password), "b64nonce+/=", nc,
                                "0123456789abcdef0123456789abcdef", c.qop, c.method,
                                "sip:bob@127.0.0.1:5070;transport=udp",
                                Oracle_ToHex(std::vector<uint8_t>(c.body.begin(), c.body.end()))));
    }
  }
}

TEST(DigestArithmetic, MissingInputsWriteNothing) {
  // The marker text shows whether a refused call wrote to the buffer. All four calls share it, so
  // the one comparison at the end covers them together.
  char out[33] = "untouched";
  const std::string ha1(32, 'a');
  // A nonce is required even when no qop is given.
  EXPECT_NE(Qor_SipAuthCalcResponse(ha1.c_str(), nullptr, nullptr, nullptr, nullptr, "GET", "/",
                                    nullptr, out),
            e_Qor_Status_Success);
  EXPECT_NE(
      Qor_SipAuthCalcResponse(ha1.c_str(), "n", nullptr, "c", "auth", "GET", "/", nullptr, out),
      e_Qor_Status_Success);
  // With a qop an empty client nonce counts as missing, just as the null count does in the call
  // before.
  EXPECT_NE(
      Qor_SipAuthCalcResponse(ha1.c_str(), "n", "00000001", "", "auth", "GET", "/", nullptr, out),
      e_Qor_Status_Success);
  EXPECT_NE(Qor_SipAuthCalcHa1(nullptr, "r", nullptr, 0, out), e_Qor_Status_Success);
  EXPECT_STREQ(out, "untouched");
}

}  // namespace
