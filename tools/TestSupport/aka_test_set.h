// AKA conformance test set 1 (TS 35.208) as a home network uses it in
// tests: the nonce of a challenge for a sequence number (the World's SIM
// holds the set's K and OP), and an AKAv1-MD5 answer recomputed by Python's
// hashlib with the set's RES as the password. Callers link the SIM
// provider (Milenage) and the oracle runner.
#ifndef OSTREL_TEST_AKA_TEST_SET_H
#define OSTREL_TEST_AKA_TEST_SET_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "oracle_run.h"
#include "qor_milenage.h"

namespace aka_test_set {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kRand = "23553cbe9637a89d218ae64dae47bf35";
inline constexpr const char* kRes = "a54211d5e3ba50bf";

// The first line python3 prints for the script and its arguments.
inline std::string Python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  EXPECT_TRUE(Oracle_Run(argv, &out));
  return out.substr(0, out.find('\n'));
}

// base64(RAND || AUTN) for a sequence number, as the home network builds it.
inline std::string Nonce(uint64_t sqnValue) {
  const Bytes k = Oracle_FromHex("465b5ce8b199b49faa5f0a2ee238a6bc"),
              op = Oracle_FromHex("cdc202d5123e20f62b6d676ac72cb318"), rand = Oracle_FromHex(kRand),
              amf = Oracle_FromHex("b9b9");
  Bytes sqn(6), res(8), ck(16), ik(16), ak(6), mac(8);
  for (size_t i = 6; i-- > 0; sqnValue >>= 8) sqn[i] = static_cast<uint8_t>(sqnValue);
  Qor_MilenageF2345(k.data(), rand.data(), op.data(), res.data(), ck.data(), ik.data(), ak.data());
  Qor_MilenageF1(k.data(), rand.data(), sqn.data(), amf.data(), op.data(), mac.data());
  Bytes nonce = rand;
  for (size_t i = 0; i < 6; ++i) nonce.push_back(sqn[i] ^ ak[i]);
  nonce.insert(nonce.end(), amf.begin(), amf.end());
  nonce.insert(nonce.end(), mac.begin(), mac.end());
  return Python("import base64,sys;print(base64.b64encode(bytes.fromhex(sys.argv[1])).decode())",
                {Oracle_ToHex(nonce)});
}

// "expected sent": the response of AKA credentials for a request of the
// method, recomputed with RES as the password, beside the one they carry.
inline std::string Recomputed(const std::string& credentials, const std::string& method) {
  static const char kScript[] =
      "import hashlib,re,sys\n"
      "c,res,m=sys.argv[1:]\n"
      "i=dict((k,v.strip('\"')) for k,v in re.findall(r'([a-z]+) *= *(\"[^\"]*\"|[^, ]+)',c))\n"
      "h=lambda x: hashlib.md5(x).hexdigest().encode()\n"
      "ha1=h(i['username'].encode()+b':'+i['realm'].encode()+b':'+bytes.fromhex(res))\n"
      "ha2=h(m.encode()+b':'+i['uri'].encode())\n"
      "mid=(i['nonce']+':'+i['nc']+':'+i['cnonce']+':'+i['qop']).encode()\n"
      "print(h(ha1+b':'+mid+b':'+ha2).decode()+' '+i['response'])\n";
  return Python(kScript, {credentials, kRes, method});
}

}  // namespace aka_test_set

#endif
