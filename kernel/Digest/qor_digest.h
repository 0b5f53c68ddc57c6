// MD5 and SHA-1 with incremental interfaces. Digest authentication hashes
// its values with MD5; signalling compression names its state by SHA-1.
// Both work on caller-owned contexts: no allocation, no shared state.
#ifndef QOR_DIGEST_H
#define QOR_DIGEST_H

#include "qor_types.h"

enum { QOR_MD5_DIGEST_SIZE = 16, QOR_SHA1_DIGEST_SIZE = 20, QOR_DIGEST_BLOCK_SIZE = 64 };

typedef struct {
  T_Qor_UInt32 auiState[4];                      // chaining words A, B, C, D
  T_Qor_UInt32 auiCount[2];                      // message length in bits, low word first
  T_Qor_UInt8 aucBuffer[QOR_DIGEST_BLOCK_SIZE];  // bytes of the block being filled
} T_Qor_Md5Context;

typedef struct {
  T_Qor_UInt32 auiIntermediateHash[5];  // the digest words once computed
  T_Qor_UInt32 auiLength[2];            // message length in bits, low word first
  T_Qor_UInt8 aucMessageBlock[QOR_DIGEST_BLOCK_SIZE];
  T_Qor_Int32 iMessageBlockIndex;  // bytes held in the block
  T_Qor_Int32 iComputed;           // 1 once the result was taken
  T_Qor_Int32 iCorrupted;          // 1 after misuse or a length overflow
} T_Qor_Sha1Context;

void Qor_Md5Init(T_Qor_Md5Context* pContext);  // starts a new digest
void Qor_Md5Update(T_Qor_Md5Context* pContext, const T_Qor_UInt8* pucInput,
                   T_Qor_UInt32 uiLength);  // hashes more bytes
void Qor_Md5Final(T_Qor_UInt8 aucDigest[QOR_MD5_DIGEST_SIZE],
                  T_Qor_Md5Context* pContext);  // pads, writes, clears the context

void Qor_Sha1Reset(T_Qor_Sha1Context* pContext);  // starts a new digest
void Qor_Sha1Input(T_Qor_Sha1Context* pContext, const T_Qor_UInt8* pucInput,
                   T_Qor_UInt32 uiLength);                // hashes more bytes
T_Qor_Int32 Qor_Sha1Result(T_Qor_Sha1Context* pContext);  // 1: auiIntermediateHash holds
                                                          // the digest (each word high
                                                          // byte first); 0: corrupted
// The compression function alone: adds one 64-byte block into five chaining
// words. For callers that do their own padding, block by block.
void Qor_Sha1Block(T_Qor_UInt32 auiChaining[5], const T_Qor_UInt8 aucBlock[QOR_DIGEST_BLOCK_SIZE]);

#endif
