// Milenage against the conformance test sets for the algorithm set: every
// output (f1, f1*, f2, f3, f4, f5, f5*) for each set's K, RAND, SQN, AMF
// and OP. Each row also carries its OPc, recomputed here from K and OP so
// that a mistyped row shows up as such rather than as a Milenage fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oracle_run.h"
#include "qor_milenage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every text field is hexadecimal: 32 digits for K, RAND, OP, OPc, f3 and f4, 16 for f1, f1* and
// f2, 12 for SQN, f5 and f5*, and 4 for AMF. f5 stands before f3 and f4, and the rows below rely
// on that order. Since all these fields have the same type, two swapped values would still
// compile.
struct TestSet {
  int number;
  const char* k;
  const char* rand;
  const char* sqn;
  const char* amf;
  const char* op;
  const char* opc;
  const char* f1;
  const char* f1Star;
  const char* f2;
  const char* f5;
  const char* f3;
  const char* f4;
  const char* f5Star;
};

const TestSet kTestSets[] = {
    {1, "465b5ce8b199b49faa5f0a2ee238a6bc", "23553cbe9637a89d218ae64dae47bf35", "ff9bb4d0b607",
     "b9b9", "cdc202d5123e20f62b6d676ac72cb318", "cd63cb71954a9f4e48a5994e37a02baf",
     "4a9ffac354dfafb3", "01cfaf9ec4e871e9", "a54211d5e3ba50bf", "aa689c648370",
     "b40ba9a3c58b2a05bbf0d987b21bf8cb", "f769bcd751044604127672711c6d3441", "451e8beca43b"},
    {2, "0396eb317b6d1c36f19c1c84cd6ffd16", "c00d603103dcee52c4478119494202e8", "fd8eef40df7d",
     "af17", "ff53bade17df5d4e793073ce9d7579fa", "53c15671c60a4b731c55b4a441c0bde2",
     "5df5b31807e258b0", "a8c016e51ef4a343", "d3a628ed988620f0", "c47783995f72",
     "58c433ff7a7082acd424220f2b67c556", "21a8c1f929702adb3e738488b9f5c5da", "30f1197061c1"},
    {3, "fec86ba6eb707ed08905757b1bb44b8f", "9f7c8d021accf4db213ccff0c7f71a6a", "9d0277595ffc",
     "725c", "dbc59adcb6f9a0ef735477b7fadf8374", "1006020f0a478bf6b699f15c062e42b3",
     "9cabc3e99baf7281", "95814ba2b3044324", "8011c48c0c214ed2", "33484dc2136b",
     "5dbdbb2954e8f3cde665b046179a5098", "59a92d3b476a0443487055cf88b2307b", "deacdd848cc6"},
    {4, "9e5944aea94b81165c82fbf9f32db751", "ce83dbc54ac0274a157c17f80d017bd6", "0b604a81eca8",
     "9e09", "223014c5806694c007ca1eeef57f004f", "a64a507ae1a2a98bb88eb4210135dc87",
     "74a58220cba84c49", "ac2cc74a96871837", "f365cd683cd92e96", "f0b9c08ad02e",
     "e203edb3971574f5a94b0d61b816345d", "0c4524adeac041c4dd830d20854fc46b", "6085a86c6f63"},
    {5, "4ab1deb05ca6ceb051fc98e77d026a84", "74b0cd6031a1c8339b2b6ce2b8c4a186", "e880a1b580b6",
     "9f07", "2d16c5cd1fdf6b22383584e3bef2a8d8", "dcf07cbd51855290b92a07a9891e523e",
     "49e785dd12626ef2", "9e85790336bb3fa2", "5860fc1bce351e7e", "31e11a609118",
     "7657766b373d1c2138f307e3de9242f9", "1c42e960d89b8fa99f2744e0708ccb53", "fe2555e54aa9"},
    {6, "6c38a116ac280c454f59332ee35c8c4f", "ee6466bc96202c5a557abbeff8babf63", "414b98222181",
     "4464", "1ba00a1a7c6700ac8c3ff3e96ad08725", "3803ef5363b947c6aaa225e58fae3934",
     "078adfb488241a57", "80246b8d0186bcf1", "16c8233f05a0ac28", "45b0f69ab06c",
     "3f8c7587fe8e4b233af676aede30ba3b", "a7466cc1e6b2a1337d49d3b66e95d7b4", "1f53cd2b1113"},
};

// OPc is OP encrypted under K and then xored with OP. This goes through the AES functions alone,
// so a fault in the Milenage functions cannot hide or imitate a mistyped row.
std::string ComputedOpc(const Bytes& k, const Bytes& op) {
  T_Qor_AesKeySchedule schedule;
  Qor_AesKeySchedule(k.data(), k.size(), &schedule);
  Bytes opc(QOR_AES_BLOCK_SIZE);
  Qor_AesEncryptBlock(op.data(), &schedule, opc.data());
  for (size_t i = 0; i < opc.size(); ++i) opc[i] ^= op[i];
  return Oracle_ToHex(opc);
}

TEST(Milenage, GivesEveryOutputOfTheConformanceTestSets) {
  for (const TestSet& set : kTestSets) {
    SCOPED_TRACE("test set " + std::to_string(set.number));
    const Bytes k = Oracle_FromHex(set.k), rand = Oracle_FromHex(set.rand);
    const Bytes sqn = Oracle_FromHex(set.sqn), amf = Oracle_FromHex(set.amf);
    const Bytes op = Oracle_FromHex(set.op);
    // An inconsistent row ends the whole test here, because mismatches in its outputs would say
    // nothing about Milenage. This check is the only use of the row's OPc; the calls below are
    // given OP itself.
    ASSERT_EQ(set.opc, ComputedOpc(k, op)) << "the row itself is inconsistent";

    // The functions receive bare pointers, so each vector must already have its output's full
    // length: 8 bytes for the MACs and RES, 16 for CK and IK, 6 for AK and AK*.
    Bytes macA(8), macS(8), res(8), ck(16), ik(16), ak(6), akStar(6);
    Qor_MilenageF1(k.data(), rand.data(), sqn.data(), amf.data(), op.data(), macA.data());
    // f1* takes the same inputs as f1, including the row's AMF, yet must give a different MAC.
    Qor_MilenageF1Star(k.data(), rand.data(), sqn.data(), amf.data(), op.data(), macS.data());
    // One call yields four outputs in the order f2, f3, f4, f5, that is RES, CK, IK, AK. No SQN or
    // AMF goes in, so these values depend on K, RAND and OP alone.
    Qor_MilenageF2345(k.data(), rand.data(), op.data(), res.data(), ck.data(), ik.data(),
                      ak.data());
    Qor_MilenageF5Star(k.data(), rand.data(), op.data(), akStar.data());
    EXPECT_EQ(set.f1, Oracle_ToHex(macA));
    EXPECT_EQ(set.f1Star, Oracle_ToHex(macS));
    EXPECT_EQ(set.f2, Oracle_ToHex(res));
    EXPECT_EQ(set.f3, Oracle_ToHex(ck));
    EXPECT_EQ(set.f4, Oracle_ToHex(ik));
    // AK and AK* have the same length and inputs, so comparing both also shows up an exchange of
    // f5 and f5*.
    EXPECT_EQ(set.f5, Oracle_ToHex(ak));
    EXPECT_EQ(set.f5Star, Oracle_ToHex(akStar));
  }
}

}  // namespace
