// SIP over TCP: one assembler per connection cuts the byte stream into
// messages by the Content-Length header (compact form "l" too). The state
// machine runs on the bytes themselves, so a message too large for the
// 65,535-byte buffer is still followed to its end and then refused whole.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "ifx_sip_stack_private.h"
#include "qor_vector.h"

struct x_IFX_SIP_TcpAssembler {
  int32_t iState;
  int32_t iStartCount;
  int32_t iNameLength;
  uint32_t uiContentLength;
  int32_t iDigitCount;
  uint32_t uiBodyCount;
  char acStart[3];
  char acDigits[16];
  uint32_t uiStored;
  char acBuffer[IFX_SIP_MAX_MESSAGE + 1];
  int32_t iSocket;
  uint32_t uiParserSize;
  uint8_t bTooLarge;
  uint8_t ucPrevious;   // the byte before the current one in the stream
  uint8_t bSeenLength;  // a Content-Length header was read in this message
  uint8_t bNameBlank;   // blanks followed the current header name
  // The current header name's first bytes, blanks included: a name past
  // the buffer's end (behind a header that filled it) is still read, so
  // that a Content-Length there still frames the message.
  char acName[15];
};

namespace {

enum e_State {
  e_Start,
  e_RequestLine,
  e_StatusLine,
  e_HeaderName,
  e_SkipLine,
  e_LengthValue,
  e_Body
};

T_Qor_Vector g_hAssemblers = nullptr;

// Back to the start of a message; the parser size stays for the kit.
void ResetMessage(x_IFX_SIP_TcpAssembler* pAsm) {
  pAsm->iState = e_Start;
  pAsm->iStartCount = 0;
  pAsm->iNameLength = 0;
  pAsm->uiContentLength = 0;
  pAsm->iDigitCount = 0;
  pAsm->uiBodyCount = 0;
  pAsm->bTooLarge = 0;
  pAsm->bSeenLength = 0;
  pAsm->bNameBlank = 0;
  std::memset(pAsm->acDigits, 0, sizeof pAsm->acDigits);
}

bool IsLineEnd(const x_IFX_SIP_TcpAssembler* pAsm, uint8_t byte) {
  return byte == '\n' && pAsm->ucPrevious == '\r';
}

// The header name ends at the colon: the name-length bytes before it.
bool NameIsContentLength(const x_IFX_SIP_TcpAssembler* pAsm) {
  const int32_t iLength = pAsm->iNameLength;
  const char* pName = pAsm->acName;
  return (iLength == 14 && strncasecmp(pName, "Content-Length", 14) == 0) ||
         (iLength == 1 && (pName[0] == 'l' || pName[0] == 'L'));
}

// Blanks may stand between a name and its colon (HCOLON); a name never
// holds one, so a byte after them spoils the name.
void AddNameByte(x_IFX_SIP_TcpAssembler* pAsm, uint8_t byte) {
  if (byte == ' ' || byte == '\t') {
    pAsm->bNameBlank = 1;
    return;
  }
  if (pAsm->bNameBlank) pAsm->iNameLength = sizeof pAsm->acName;
  if (pAsm->iNameLength < static_cast<int32_t>(sizeof pAsm->acName))
    pAsm->acName[pAsm->iNameLength] = static_cast<char>(byte);
  ++pAsm->iNameLength;
}

enum e_Step { e_Continue, e_Complete, e_Failed };

e_Step OnStart(x_IFX_SIP_TcpAssembler* pAsm, uint8_t byte) {
  if (IsLineEnd(pAsm, byte) || byte == '\r') return e_Continue;  // CR LF before a message
  pAsm->acStart[pAsm->iStartCount++] = static_cast<char>(byte);
  if (pAsm->iStartCount == 3) {
    pAsm->iState = strncasecmp(pAsm->acStart, "SIP", 3) == 0 ? e_StatusLine : e_RequestLine;
    pAsm->iStartCount = 0;
  }
  return e_Continue;
}

e_Step OnHeaderName(x_IFX_SIP_TcpAssembler* pAsm, uint8_t byte) {
  if (byte == ' ' || byte == '\t') {
    if (pAsm->iNameLength == 0)
      pAsm->iState = e_SkipLine;  // a continuation line
    else
      AddNameByte(pAsm, byte);
    return e_Continue;
  }
  if (IsLineEnd(pAsm, byte) && pAsm->iNameLength > 0) {
    pAsm->iNameLength = 0;  // a line without a colon is no header: passed over
    pAsm->bNameBlank = 0;
    return e_Continue;
  }
  if (IsLineEnd(pAsm, byte)) {
    if (pAsm->uiContentLength == 0) return e_Complete;
    pAsm->iState = e_Body;
    return e_Continue;
  }
  if (byte == '\r') return e_Continue;
  if (byte != ':') {
    AddNameByte(pAsm, byte);
    return e_Continue;
  }
  bool bLength = NameIsContentLength(pAsm);
  pAsm->iNameLength = 0;
  pAsm->bNameBlank = 0;
  if (!bLength) {
    pAsm->iState = e_SkipLine;
    return e_Continue;
  }
  if (pAsm->bSeenLength) {
    IFX_SIP_LOG(4, "Parse Failure [TcpAssemblerInst]=>[%p]", static_cast<void*>(pAsm));
    return e_Failed;
  }
  pAsm->bSeenLength = 1;
  pAsm->iState = e_LengthValue;
  return e_Continue;
}

e_Step OnLengthValue(x_IFX_SIP_TcpAssembler* pAsm, uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    if (pAsm->iDigitCount >= 10) return e_Failed;  // beyond 32 bits
    pAsm->acDigits[pAsm->iDigitCount++] = static_cast<char>(byte);
    return e_Continue;
  }
  if (IsLineEnd(pAsm, byte)) {
    unsigned long long value = std::strtoull(pAsm->acDigits, nullptr, 10);
    if (value > 0xFFFFFFFFull) return e_Failed;
    pAsm->uiContentLength = static_cast<uint32_t>(value);
    pAsm->iState = e_HeaderName;
    return e_Continue;
  }
  // Anything but blanks and the line end after the digits gives the value up.
  if (pAsm->iDigitCount > 0 && byte != ' ' && byte != '\r' && byte != '\n') {
    pAsm->iDigitCount = 0;
    std::memset(pAsm->acDigits, 0, sizeof pAsm->acDigits);
    pAsm->iState = e_SkipLine;
  }
  return e_Continue;
}

e_Step Step(x_IFX_SIP_TcpAssembler* pAsm, uint8_t byte) {
  switch (pAsm->iState) {
    case e_Start: return OnStart(pAsm, byte);
    case e_HeaderName: return OnHeaderName(pAsm, byte);
    case e_LengthValue: return OnLengthValue(pAsm, byte);
    case e_Body: return ++pAsm->uiBodyCount >= pAsm->uiContentLength ? e_Complete : e_Continue;
    default:
      if (IsLineEnd(pAsm, byte)) pAsm->iState = e_HeaderName;
      return e_Continue;
  }
}

}  // namespace

int IFX_SIP_TcpAssemblerInit() {
  if (g_hAssemblers != nullptr) return 0;
  bool ok = Qor_IsSuccess(Qor_VectorCreate(&g_hAssemblers));
  IFX_SIP_LOG(4, ok ? "Succeded" : "Failed");
  return ok ? 0 : -1;
}

void IFX_SIP_TcpAssemblerDeInit() {
  T_Qor_UInt32 uiCount = 0;
  Qor_VectorGetSize(g_hAssemblers, &uiCount);
  IFX_SIP_LOG(4, "Items present:%d", static_cast<int>(uiCount));
  while (uiCount-- > 0) {
    T_Qor_VectorItem pItem = nullptr;
    Qor_VectorGetItemAt(g_hAssemblers, uiCount, &pItem);
    IFX_SIP_Free(pItem);
  }
  Qor_VectorDestroy(&g_hAssemblers);
}

int IFX_SIP_TcpAssemblerCreateAndAddInstance(int32_t iSocket) {
  auto* pAsm = static_cast<x_IFX_SIP_TcpAssembler*>(IFX_SIP_Malloc(sizeof(x_IFX_SIP_TcpAssembler)));
  if (pAsm == nullptr || Qor_IsFailure(Qor_VectorAddItem(g_hAssemblers, pAsm))) {
    IFX_SIP_Free(pAsm);
    IFX_SIP_LOG(4, "Instance => [%d] Failed", iSocket);
    return -1;
  }
  pAsm->iSocket = iSocket;
  IFX_SIP_LOG(4, "Instance => [%d,%p] Succeeded", iSocket, static_cast<void*>(pAsm));
  return 0;
}

namespace {

// Index of the last assembler with the key, or -1.
int32_t FindAssembler(int32_t iSocket) {
  T_Qor_UInt32 uiCount = 0;
  Qor_VectorGetSize(g_hAssemblers, &uiCount);
  while (uiCount-- > 0) {
    T_Qor_VectorItem pItem = nullptr;
    Qor_VectorGetItemAt(g_hAssemblers, uiCount, &pItem);
    if (static_cast<x_IFX_SIP_TcpAssembler*>(pItem)->iSocket == iSocket)
      return static_cast<int32_t>(uiCount);
  }
  return -1;
}

}  // namespace

int IFX_SIP_TcpAssemblerDeleteInstance(int32_t iSocket) {
  int32_t index = FindAssembler(iSocket);
  if (index < 0) return 0;
  T_Qor_VectorItem pItem = nullptr;
  Qor_VectorGetItemAt(g_hAssemblers, static_cast<T_Qor_UInt32>(index), &pItem);
  Qor_VectorRemoveItemAt(g_hAssemblers, static_cast<T_Qor_UInt32>(index));
  IFX_SIP_LOG(4, "Instance => [%d,%p] Deleted", iSocket, pItem);
  IFX_SIP_Free(pItem);
  return 0;
}

x_IFX_SIP_TcpAssembler* IFX_SIP_TcpAssemblerGetInstance(int32_t iSocket) {
  int32_t index = FindAssembler(iSocket);
  if (index < 0) {
    IFX_SIP_LOG(4, "Instance => [%d] Not Found", iSocket);
    return nullptr;
  }
  T_Qor_VectorItem pItem = nullptr;
  Qor_VectorGetItemAt(g_hAssemblers, static_cast<T_Qor_UInt32>(index), &pItem);
  return static_cast<x_IFX_SIP_TcpAssembler*>(pItem);
}

int IFX_SIP_TcpAssemblerAssembleMessage(x_IFX_SIP_TcpAssembler* pAsm, const uint8_t* pData,
                                        uint32_t uiLength, uint32_t* puiConsumed,
                                        uint8_t* pbComplete, uint8_t* pbTooLarge) {
  *puiConsumed = 0;
  *pbComplete = 0;
  *pbTooLarge = 0;
  for (uint32_t i = 0; i < uiLength; ++i) {
    uint32_t uiIndex = pAsm->uiStored + i;
    if (uiIndex < IFX_SIP_MAX_MESSAGE) {
      pAsm->acBuffer[uiIndex] = static_cast<char>(pData[i]);
    } else {
      pAsm->bTooLarge = 1;
      pAsm->acBuffer[IFX_SIP_MAX_MESSAGE] = '\0';
    }
    e_Step step = Step(pAsm, pData[i]);
    pAsm->ucPrevious = pData[i];
    if (step == e_Failed) {
      ResetMessage(pAsm);
      pAsm->uiStored = 0;
      pAsm->uiParserSize = 0;
      return -1;
    }
    if (step != e_Complete) continue;
    *pbTooLarge = pAsm->bTooLarge;
    if (!pAsm->bTooLarge) pAsm->acBuffer[uiIndex + 1] = '\0';
    *puiConsumed = i + 1;
    *pbComplete = 1;
    pAsm->uiParserSize = pAsm->bTooLarge ? IFX_SIP_MAX_MESSAGE : pAsm->uiParserSize + i + 1;
    pAsm->uiStored = 0;
    if (pAsm->bTooLarge)
      IFX_SIP_LOG(4, "**** Large TCP message ignored [TcpAssemblerInst]=>[%p]",
                  static_cast<void*>(pAsm));
    ResetMessage(pAsm);
    return 0;
  }
  *puiConsumed = uiLength;
  pAsm->uiParserSize += uiLength;
  pAsm->uiStored += uiLength;
  return 0;
}

const char* IFX_SIP_TcpAssemblerGetMessage(x_IFX_SIP_TcpAssembler* pAsm, uint32_t* puiSize) {
  *puiSize = pAsm != nullptr ? pAsm->uiParserSize : 0;
  return pAsm != nullptr ? pAsm->acBuffer : nullptr;
}

bool IFX_SIP_TcpAssemblerMidMessage(const x_IFX_SIP_TcpAssembler* pAsm) {
  return pAsm != nullptr && (pAsm->iState != e_Start || pAsm->iStartCount != 0);
}

void IFX_SIP_TcpAssemblerResetSize(x_IFX_SIP_TcpAssembler* pAsm) {
  if (pAsm != nullptr) pAsm->uiParserSize = 0;
}
