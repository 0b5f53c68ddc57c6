// The AES block cipher (encryption only) and the Milenage authentication
// functions that AKA runs on it without a card. Plain computations on caller
// buffers: no state between calls, no allocation; every working buffer
// holding key material is wiped before a call returns.
//
// Milenage sizes in bytes: K 16, RAND 16, SQN 6, AMF 2, OP 16,
// MAC-A and MAC-S 8, RES 8, CK 16, IK 16, AK 6.
#ifndef QOR_MILENAGE_H
#define QOR_MILENAGE_H

#include <cstddef>
#include <cstdint>

enum { QOR_AES_BLOCK_SIZE = 16, QOR_AES_MAX_ROUND_KEY_WORDS = 60 };

typedef struct {
  uint32_t auiRoundKeys[QOR_AES_MAX_ROUND_KEY_WORDS];  // words formed big-endian from key bytes
  uint32_t uiRounds;                                   // 10, 12 or 14
} T_Qor_AesKeySchedule;

// Expands a 16, 24 or 32-byte key: 0; 1 for any other length (nothing computed).
int Qor_AesKeySchedule(const uint8_t* pucKey, size_t keyLength, T_Qor_AesKeySchedule* pSchedule);
// Encrypts one block; input and output may be the same buffer.
void Qor_AesEncryptBlock(const uint8_t aucInput[QOR_AES_BLOCK_SIZE],
                         const T_Qor_AesKeySchedule* pSchedule,
                         uint8_t aucOutput[QOR_AES_BLOCK_SIZE]);

// f1: the network authentication code MAC-A.
void Qor_MilenageF1(const uint8_t aucK[16], const uint8_t aucRand[16], const uint8_t aucSqn[6],
                    const uint8_t aucAmf[2], const uint8_t aucOp[16], uint8_t aucMacA[8]);
// f1*: the resynchronisation code MAC-S that goes into AUTS.
void Qor_MilenageF1Star(const uint8_t aucK[16], const uint8_t aucRand[16], const uint8_t aucSqn[6],
                        const uint8_t aucAmf[2], const uint8_t aucOp[16], uint8_t aucMacS[8]);
// f2 to f5: the response RES, cipher key CK, integrity key IK and anonymity key AK.
void Qor_MilenageF2345(const uint8_t aucK[16], const uint8_t aucRand[16], const uint8_t aucOp[16],
                       uint8_t aucRes[8], uint8_t aucCk[16], uint8_t aucIk[16], uint8_t aucAk[6]);
// f5*: the anonymity key that conceals SQN in AUTS.
void Qor_MilenageF5Star(const uint8_t aucK[16], const uint8_t aucRand[16], const uint8_t aucOp[16],
                        uint8_t aucAk[6]);

// Clears a secret from memory in a way the compiler cannot leave out.
void Qor_SecureWipe(void* pBuffer, size_t size);

#endif
