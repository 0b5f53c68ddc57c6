// Milenage: five outputs, each one AES encryption of OPc-masked material
// rotated and offset by a per-output constant. The key is expanded again on
// every call, and everything derived from K lives on the stack only until
// the call returns.
#include <cstring>

#include "qor_milenage.h"

namespace {

constexpr size_t kBlock = QOR_AES_BLOCK_SIZE;

// A 16-byte block of secret-derived bytes that wipes itself when it goes.
struct SecretBlock {
  uint8_t bytes[kBlock] = {};
  ~SecretBlock() { Qor_SecureWipe(bytes, sizeof bytes); }
};

// Per output: its left rotation in bytes (r1..r5 of 64, 0, 32, 64 and 96
// bits) and the last byte of its constant (c1..c5; all other bytes zero).
struct OutputRule {
  unsigned rotateBytes;
  uint8_t constant;
};
enum OutputIndex { kOut1, kOut2, kOut3, kOut4, kOut5 };
constexpr OutputRule kOutputRules[] = {{8, 0x00}, {0, 0x01}, {4, 0x02}, {8, 0x04}, {12, 0x08}};

// What every output needs: the expanded K, OPc = E_K(OP) xor OP and
// TEMP = E_K(RAND xor OPc). Wiped on scope exit.
class MilenageState {
 public:
  MilenageState(const uint8_t k[16], const uint8_t rand[16], const uint8_t op[16]) {
    Qor_AesKeySchedule(k, kBlock, &m_schedule);
    Qor_AesEncryptBlock(op, &m_schedule, m_opc.bytes);
    for (size_t i = 0; i < kBlock; ++i) {
      m_opc.bytes[i] ^= op[i];
      m_temp.bytes[i] = rand[i] ^ m_opc.bytes[i];
    }
    Qor_AesEncryptBlock(m_temp.bytes, &m_schedule, m_temp.bytes);
  }
  ~MilenageState() { Qor_SecureWipe(&m_schedule, sizeof m_schedule); }
  MilenageState(const MilenageState&) = delete;
  MilenageState& operator=(const MilenageState&) = delete;

  // OUT = E_K(rot(input xor OPc, r) xor c [xor TEMP]) xor OPc. The output
  // f1 and f1* share adds TEMP after rotating its own input; the others
  // rotate TEMP itself and add nothing more.
  void Output(OutputIndex which, const uint8_t input[16], bool addTemp, SecretBlock* pOut) const {
    const OutputRule& rule = kOutputRules[which];
    SecretBlock block;
    for (size_t i = 0; i < kBlock; ++i) {
      const size_t from = (i + rule.rotateBytes) % kBlock;
      block.bytes[i] = input[from] ^ m_opc.bytes[from] ^ (addTemp ? m_temp.bytes[i] : 0);
    }
    block.bytes[kBlock - 1] ^= rule.constant;
    Qor_AesEncryptBlock(block.bytes, &m_schedule, pOut->bytes);
    for (size_t i = 0; i < kBlock; ++i) pOut->bytes[i] ^= m_opc.bytes[i];
  }

  // OUTn for the key-derivation outputs, which all start from TEMP.
  void TempOutput(OutputIndex which, SecretBlock* pOut) const {
    Output(which, m_temp.bytes, false, pOut);
  }

 private:
  T_Qor_AesKeySchedule m_schedule;
  SecretBlock m_opc;
  SecretBlock m_temp;
};

// OUT1: MAC-A in its first half, MAC-S in its second.
void ComputeOut1(const uint8_t k[16], const uint8_t rand[16], const uint8_t sqn[6],
                 const uint8_t amf[2], const uint8_t op[16], SecretBlock* pOut) {
  const MilenageState state(k, rand, op);
  uint8_t in1[kBlock];  // SQN || AMF || SQN || AMF: not secret
  for (size_t half = 0; half < kBlock; half += 8) {
    memcpy(in1 + half, sqn, 6);
    memcpy(in1 + half + 6, amf, 2);
  }
  state.Output(kOut1, in1, true, pOut);
}

}  // namespace

void Qor_MilenageF1(const uint8_t aucK[16], const uint8_t aucRand[16], const uint8_t aucSqn[6],
                    const uint8_t aucAmf[2], const uint8_t aucOp[16], uint8_t aucMacA[8]) {
  SecretBlock out1;
  ComputeOut1(aucK, aucRand, aucSqn, aucAmf, aucOp, &out1);
  memcpy(aucMacA, out1.bytes, 8);
}

void Qor_MilenageF1Star(const uint8_t aucK[16], const uint8_t aucRand[16], const uint8_t aucSqn[6],
                        const uint8_t aucAmf[2], const uint8_t aucOp[16], uint8_t aucMacS[8]) {
  SecretBlock out1;
  ComputeOut1(aucK, aucRand, aucSqn, aucAmf, aucOp, &out1);
  memcpy(aucMacS, out1.bytes + 8, 8);
}

void Qor_MilenageF2345(const uint8_t aucK[16], const uint8_t aucRand[16], const uint8_t aucOp[16],
                       uint8_t aucRes[8], uint8_t aucCk[16], uint8_t aucIk[16], uint8_t aucAk[6]) {
  const MilenageState state(aucK, aucRand, aucOp);
  SecretBlock out;
  state.TempOutput(kOut2, &out);
  memcpy(aucAk, out.bytes, 6);
  memcpy(aucRes, out.bytes + 8, 8);
  state.TempOutput(kOut3, &out);
  memcpy(aucCk, out.bytes, 16);
  state.TempOutput(kOut4, &out);
  memcpy(aucIk, out.bytes, 16);
}

void Qor_MilenageF5Star(const uint8_t aucK[16], const uint8_t aucRand[16], const uint8_t aucOp[16],
                        uint8_t aucAk[6]) {
  const MilenageState state(aucK, aucRand, aucOp);
  SecretBlock out5;
  state.TempOutput(kOut5, &out5);
  memcpy(aucAk, out5.bytes, 6);
}

// glibc's explicit_bzero is a clear that optimisation may not remove even
// when the buffer is never read again.
void Qor_SecureWipe(void* pBuffer, size_t size) { explicit_bzero(pBuffer, size); }
