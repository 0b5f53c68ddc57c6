// AKA end to end against a network side built from the Milenage functions:
// conformance test set 1 gives K, OP, RAND, AMF and the expected RES, CK, IK
// and AK*; the network builds AUTN for any SQN and checks the AUTS it gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oracle_run.h"
#include "qor_milenage.h"
#include "qor_sim_provider.h"
#include "sim_test_support.h"
#include "trace_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kK[] = "465b5ce8b199b49faa5f0a2ee238a6bc";
const char kOp[] = "cdc202d5123e20f62b6d676ac72cb318";
const char kRand[] = "23553cbe9637a89d218ae64dae47bf35";
const char kAmf[] = "b9b9";
const char kSqn[] = "ff9bb4d0b607";
// This MAC-A holds only together with kSqn and kAmf; for other sequence numbers Network computes
// its own.
const char kMacA[] = "4a9ffac354dfafb3";
const char kAk[] = "aa689c648370";
const char kAkStar[] = "451e8beca43b";
// RES, CK and IK do not depend on the SQN, so these constants are right for every challenge that
// uses kK, kOp and kRand.
const char kRes[] = "a54211d5e3ba50bf";
const char kCk[] = "b40ba9a3c58b2a05bbf0d987b21bf8cb";
const char kIk[] = "f769bcd751044604127672711c6d3441";

// Writes the number as six bytes, most significant first, filling from the end: 1000 becomes 00 00
// 00 00 03 e8. Bits above the 48th are dropped.
Bytes Sqn(uint64_t value) {
  Bytes sqn(6);
  for (size_t i = 6; i-- > 0; value >>= 8) sqn[i] = static_cast<uint8_t>(value);
  return sqn;
}

// The inverse of Sqn: 00 00 00 00 03 e8 gives 3 * 256 + 232 = 1000.
uint64_t SqnValue(const uint8_t* sqn) {
  uint64_t value = 0;
  for (size_t i = 0; i < 6; ++i) value = value << 8 | sqn[i];
  return value;
}

Bytes Xor(const Bytes& a, const Bytes& b) {
  Bytes out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

// Both inputs must be 16 bytes, since they are copied whole into the fixed arrays while the
// lengths are set to 16 regardless.
T_Qor_AkaChallenge ChallengeOf(const Bytes& rand, const Bytes& autn) {
  T_Qor_AkaChallenge c{};
  c.ucRandLength = QOR_AKA_RAND_SIZE;
  std::copy(rand.begin(), rand.end(), c.aucRand);
  c.ucAutnLength = QOR_AKA_AUTN_SIZE;
  std::copy(autn.begin(), autn.end(), c.aucAutn);
  return c;
}

// The home network's side of AKA for one subscriber.
struct Network {
  // The defaults describe the subscriber of test set 1. A test makes a foreign network by
  // replacing k alone; keeping k the first member lets a one-value initialiser do that.
  Bytes k = Oracle_FromHex(kK);
  Bytes op = Oracle_FromHex(kOp);
  Bytes rand = Oracle_FromHex(kRand);
  Bytes amf = Oracle_FromHex(kAmf);

  // AUTN is put together as 6 + 2 + 8 = 16 bytes. The MAC covers the plain SQN, and AK only
  // conceals it in transit, so the card has to remove AK before it can check the MAC.
  T_Qor_AkaChallenge Challenge(uint64_t sqnValue) const {
    Bytes res(8), ck(16), ik(16), ak(6), mac(8);
    const Bytes sqn = Sqn(sqnValue);
    Qor_MilenageF2345(k.data(), rand.data(), op.data(), res.data(), ck.data(), ik.data(),
                      ak.data());
    Qor_MilenageF1(k.data(), rand.data(), sqn.data(), amf.data(), op.data(), mac.data());
    Bytes autn = Xor(sqn, ak);
    autn.insert(autn.end(), amf.begin(), amf.end());
    autn.insert(autn.end(), mac.begin(), mac.end());
    return ChallengeOf(rand, autn);
  }

  // Recovers SQNms from AUTS; false when MAC-S does not verify.
  bool Resynchronise(const T_Qor_AkaResult& result, uint64_t* pSqnMs) const {
    // Answers other than a synchronisation failure carry no AUTS and stop here, leaving the
    // caller's value unwritten.
    if (result.ucAutsLength != QOR_AKA_AUTS_SIZE) return false;
    Bytes akStar(6), macS(8);
    Qor_MilenageF5Star(k.data(), rand.data(), op.data(), akStar.data());
    const Bytes sqnMs = Xor(Bytes(result.aucAuts, result.aucAuts + 6), akStar);
    // MAC-S is computed over an AMF of zero, as AKA prescribes for resynchronisation, and not over
    // the AMF of the challenge. The value is handed out before the MAC is compared, so it counts
    // only when the result is true.
    const Bytes zeroAmf(2, 0);
    Qor_MilenageF1Star(k.data(), rand.data(), sqnMs.data(), zeroAmf.data(), op.data(), macS.data());
    *pSqnMs = SqnValue(sqnMs.data());
    return macS == Bytes(result.aucAuts + 6, result.aucAuts + 14);
  }
};

std::string FileWithSecrets(const std::string& key, const std::string& op) {
  return "e_Qor_Configuration_SimType|ISIM|\n"
         "e_qor_configuration_Key|" +
         key + "|\ne_qor_configuration_Op|" + op + "|\n";
}

struct AkaTest : ::testing::Test {
  ParamsFile file;
  Network network;
  // The call itself must succeed even when the challenge is rejected: a MAC or synchronisation
  // failure shows in uiStatus, not in the returned status.
  T_Qor_AkaResult Answer(const Provider& provider, const T_Qor_AkaChallenge& challenge) {
    T_Qor_AkaResult result{};
    EXPECT_EQ(Qor_SimProviderAuthenticate(provider.Handle(), &challenge, &result),
              e_Qor_Status_Success);
    return result;
  }
  // The strings are cut at the lengths reported in the result, so a wrong length fails the
  // comparison just as wrong bytes do.
  void ExpectKeys(const T_Qor_AkaResult& r) {
    EXPECT_EQ(r.uiStatus, e_Qor_Aka_Success);
    EXPECT_EQ(Oracle_ToHex(Bytes(r.aucRes, r.aucRes + r.ucResLength)), kRes);
    EXPECT_EQ(Oracle_ToHex(Bytes(r.aucCk, r.aucCk + r.ucCkLength)), kCk);
    EXPECT_EQ(Oracle_ToHex(Bytes(r.aucIk, r.aucIk + r.ucIkLength)), kIk);
    EXPECT_EQ(r.ucAutsLength, 0);
  }
  uint64_t ExpectResync(const T_Qor_AkaResult& r) {
    EXPECT_EQ(r.uiStatus, e_Qor_Aka_SyncFailure);
    EXPECT_EQ(r.ucResLength + r.ucCkLength + r.ucIkLength, 0);
    // All ones exceeds 48 bits, so if Resynchronise returns early this cannot pass for a real
    // sequence number.
    uint64_t sqnMs = ~0ull;
    EXPECT_TRUE(network.Resynchronise(r, &sqnMs)) << "MAC-S does not verify";
    return sqnMs;
  }
};

TEST_F(AkaTest, AFreshCardResynchronisesANetworkFarAheadAndThenAcceptsItsNextVector) {
  file.Write(FileWithSecrets(kK, kOp));
  Provider provider(file.Path());
  // The conformance AUTN as it stands: its SQN is far beyond a card that
  // has accepted nothing yet.
  const Bytes autn = Oracle_FromHex(
      std::string(Oracle_ToHex(Xor(Oracle_FromHex(kSqn), Oracle_FromHex(kAk)))) + kAmf + kMacA);
  const T_Qor_AkaResult first = Answer(provider, ChallengeOf(network.rand, autn));
  EXPECT_EQ(ExpectResync(first), 0u);
  EXPECT_EQ(Oracle_ToHex(Bytes(first.aucAuts, first.aucAuts + 6)), kAkStar);  // 0 xor AK*

  // Accepting 1 shows that the refused SQN was not stored: had it been, 1 would now be too old.
  ExpectKeys(Answer(provider, network.Challenge(1)));
}

TEST_F(AkaTest, OnlySequenceNumbersAboveTheHighestAcceptedWithinTheWindowAreFresh) {
  // The window is 2^28 = 268435456. With 1000 as the highest accepted, 268436456 is the last fresh
  // value and 268436457 the first one refused.
  constexpr uint64_t kWindow = uint64_t{1} << 28;
  const struct {
    const char* name;
    uint64_t sqn;
    bool fresh;
  } cases[] = {
      {"the next one", 1001, true},
      {"a gap within the window", 1000 + kWindow, true},
      {"a replay of the highest", 1000, false},
      {"an older one", 999, false},
      {"zero", 0, false},
      {"beyond the window", 1001 + kWindow, false},
      {"the largest 48-bit value", (uint64_t{1} << 48) - 1, false},
  };
  file.Write(FileWithSecrets(kK, kOp));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a provider of its own, because an accepted SQN would raise the highest from
    // 1000 and shift the limits for the cases after it.
    Provider provider(file.Path());
    ExpectKeys(Answer(provider, network.Challenge(1000)));
    const T_Qor_AkaResult r = Answer(provider, network.Challenge(c.sqn));
    if (c.fresh) {
      ExpectKeys(r);
    } else {
      EXPECT_EQ(ExpectResync(r), 1000u);
    }
  }
}

TEST_F(AkaTest, TheHighestAcceptedSequenceNumberOnlyRises) {
  file.Write(FileWithSecrets(kK, kOp));
  Provider provider(file.Path());
  ExpectKeys(Answer(provider, network.Challenge(5)));
  EXPECT_EQ(ExpectResync(Answer(provider, network.Challenge(3))), 5u);
  ExpectKeys(Answer(provider, network.Challenge(9)));
  // 5 was accepted earlier but now lies below 9, and the refusal reports 9.
  EXPECT_EQ(ExpectResync(Answer(provider, network.Challenge(5))), 9u);
}

TEST_F(AkaTest, AWrongMacFailsAndLeavesTheSequenceNumberUntouched) {
  file.Write(FileWithSecrets(kK, kOp));
  Provider provider(file.Path());
  Network other;
  other.k = Oracle_FromHex("0396eb317b6d1c36f19c1c84cd6ffd16");
  T_Qor_AkaChallenge tampered = network.Challenge(7);
  // Byte 6 is the first AMF byte, right after the six of the concealed SQN. It turns from b9 to b8
  // while the MAC still covers b9.
  tampered.aucAutn[6] ^= 0x01;  // AMF changed on the way
  for (const T_Qor_AkaChallenge& challenge : {other.Challenge(7), tampered}) {
    const T_Qor_AkaResult r = Answer(provider, challenge);
    EXPECT_EQ(r.uiStatus, e_Qor_Aka_MacFailure);
    EXPECT_EQ(r.ucResLength + r.ucCkLength + r.ucIkLength + r.ucAutsLength, 0);
  }
  // The same SQN 7 must still be fresh, which it would not be if either failed challenge had
  // recorded it.
  ExpectKeys(Answer(provider, network.Challenge(7)));
}

TEST_F(AkaTest, KeyAndOperatorValueAreReadInEitherCaseAndRefusedOtherwise) {
  const std::string upperK = "465B5CE8B199B49FAA5F0A2EE238A6BC";
  const struct {
    const char* name;
    std::string file;
    T_Qor_Status createStatus;
    T_Qor_Status akaStatus;
  } cases[] = {
      {"lower case", FileWithSecrets(kK, kOp), e_Qor_Status_Success, e_Qor_Status_Success},
      {"upper case", FileWithSecrets(upperK, "CDF19DBDBDE5BC34A534CDDDABC63632"),
       e_Qor_Status_Success, e_Qor_Status_Success},
      {"mixed case", FileWithSecrets("463r6AF3k260Y00ure1f7i6eg280G1UX", kOp), e_Qor_Status_Success,
       e_Qor_Status_Success},
      {"31 digits", FileWithSecrets(upperK.substr(1), kOp), e_Qor_Status_InvalidParameter,
       e_Qor_Status_InvalidParameter},
      {"33 digits", FileWithSecrets(upperK + "0", kOp), e_Qor_Status_InvalidParameter,
       e_Qor_Status_InvalidParameter},
      {"a non-hex digit", FileWithSecrets(kK, std::string(kOp).replace(5, 1, "g")),
       e_Qor_Status_InvalidParameter, e_Qor_Status_InvalidParameter},
      {"a space inside", FileWithSecrets(std::string(kK).replace(16, 1, " "), kOp),
       e_Qor_Status_InvalidParameter, e_Qor_Status_InvalidParameter},
      {"no operator value", "e_qor_configuration_Key|" + std::string(kK) + "|\n",
       e_Qor_Status_Success, e_Qor_Status_NotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file.Write(c.file);
    Provider provider(file.Path());
    EXPECT_EQ(provider.CreateStatus(), c.createStatus);
    T_Qor_AkaChallenge challenge = network.Challenge(1);
    T_Qor_AkaResult r{};
    // A malformed secret is reported at creation and again here, which requires a usable handle
    // even after creation failed. A missing operator value is no creation error and shows only at
    // this call.
    EXPECT_EQ(Qor_SimProviderAuthenticate(provider.Handle(), &challenge, &r), c.akaStatus);
    if (c.akaStatus == e_Qor_Status_Success) ExpectKeys(r);
  }
}

TEST_F(AkaTest, ABadChallengeOrNullArgumentIsRefused) {
  file.Write(FileWithSecrets(kK, kOp));
  Provider provider(file.Path());
  T_Qor_AkaChallenge challenge = network.Challenge(1);
  T_Qor_AkaResult r{};
  EXPECT_EQ(Qor_SimProviderAuthenticate(nullptr, &challenge, &r), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_SimProviderAuthenticate(provider.Handle(), nullptr, &r),
            e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_SimProviderAuthenticate(provider.Handle(), &challenge, nullptr),
            e_Qor_Status_InvalidHandle);
  // One length at a time is made 15 and then restored, so each refusal is due to that field alone.
  for (uint8_t* length : {&challenge.ucRandLength, &challenge.ucAutnLength}) {
    *length = 15;
    EXPECT_EQ(Qor_SimProviderAuthenticate(provider.Handle(), &challenge, &r),
              e_Qor_Status_IllegalArgument);
    *length = 16;
  }
}

// ---- Secrets stay out of the trace log ----------------------------------------

bool Contains(const std::string& haystack, const Bytes& needle) {
  // The string is built from a range, so zero bytes in the needle do not cut it short.
  return haystack.find(std::string(needle.begin(), needle.end())) != std::string::npos;
}

TEST_F(AkaTest, NoSecretReachesTheTraceLogAtTheMostDetailedLevel) {
  TraceCapture capture;
  ASSERT_TRUE(capture.IsOpen());
  for (const std::string& contents :
       {FileWithSecrets(kK, kOp), FileWithSecrets(std::string(kK) + "0", kOp),
        FileWithSecrets(kK, std::string(kOp).replace(31, 1, "x"))}) {
    file.Write(contents);
    Provider provider(file.Path());
    const Network other{Oracle_FromHex("0396eb317b6d1c36f19c1c84cd6ffd16")};
    // With the valid file these give, in order, an acceptance, a replay, a second acceptance and a
    // MAC failure. The other two files have a key of 33 digits and an operator value ending in x.
    for (const T_Qor_AkaChallenge& challenge :
         {network.Challenge(1), network.Challenge(1), network.Challenge(2), other.Challenge(3)}) {
      T_Qor_AkaResult r{};
      Qor_SimProviderAuthenticate(provider.Handle(), &challenge, &r);  // all outcomes, all paths
    }
  }
  const std::string& log = capture.Bytes();
  // An empty log would pass every search below without proving anything.
  ASSERT_FALSE(log.empty()) << "the log received nothing";
  // Each secret is looked for in three forms: lower-case hexadecimal, upper-case hexadecimal and
  // raw bytes.
  for (const char* secret : {kK, kOp, kRes, kCk, kIk}) {
    SCOPED_TRACE(secret);
    std::string upper(secret);
    for (char& c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(log.find(upper), std::string::npos);
    EXPECT_FALSE(Contains(log, Oracle_FromHex(secret)));
  }
}

}  // namespace
