// Cutting header values for the encoders: elements at commas outside double
// quotes, items of an element at semicolons outside quotes and angle
// brackets, and the names of the parameters the kit keeps in fields.
// Every scan is bounded by the text's own length.
#include <array>
#include <cstring>

#include "qor_memory.h"
#include "qor_sip_message_internal.h"
#include "qor_string.h"

namespace {

// The index of a name is its parameter id, so the order here must match the e_Qor_SipParam values:
// "ttl" sits at index 5 and "tag" at index 22. The enum's Unknown value sizes the array. One name
// too many does not compile, but a missing one leaves a null pointer at the end, which the
// std::strcmp loop in Qor_SipParamGetId would read.
constexpr std::array<const char*, e_Qor_SipParam_Unknown> kParamNames = {
    "cnonce",  "nc",        "transport", "user",      "method",
    "ttl",     "maddr",     "lr",        "username",  "realm",
    "nonce",   "uri",       "response",  "algorithm", "opaque",
    "qop",     "nextnonce", "rspauth",   "purpose",   "q",
    "expires", "handling",  "tag",       "cgi-3gpp",  "utran-cell-id-3gpp",
    "d-alg",   "d-qop",     "d-ver"};

// A new NUL-terminated copy of length bytes of pText.
T_Qor_Status CopyText(const char* pText, size_t length, char** ppCopy) {
  // The extra byte is for the terminator. No line here writes it, so the copy depends on
  // Qor_AllocT returning zeroed memory. A length of 0 gives an empty text, not a null pointer.
  T_Qor_Status status = Qor_AllocT(length + 1, ppCopy);
  if (status == e_Qor_Status_Success && length > 0) std::memcpy(*ppCopy, pText, length);
  return status;
}

// The test for position 0 must stay ahead of the look at the previous character, which would
// otherwise read before the start of the text.
bool IsUnescapedQuote(const char* pText, size_t position) {
  return pText[position] == '"' && (position == 0 || pText[position - 1] != '\\');
}

// The vector takes the pointer itself, so the copy belongs to the vector once it is added. Until
// then it is freed here on failure.
T_Qor_Status AppendElement(T_Qor_Vector vElements, const char* pStart, size_t length) {
  char* pElement = nullptr;
  T_Qor_Status status = CopyText(pStart, length, &pElement);
  if (status == e_Qor_Status_Success) status = Qor_VectorAddItem(vElements, pElement);
  if (status != e_Qor_Status_Success) Qor_Free(&pElement);
  return status;
}

// Elements are raw slices: quotes and surrounding spaces stay in them. The text a,"b,c",d gives
// the three elements a, "b,c" and d, while a,,b gives an empty one in the middle. An empty text
// gives none. On failure the elements already added stay in the vector for the caller to clear.
T_Qor_Status CutElements(const char* pText, size_t length, T_Qor_Vector vElements) {
  bool inQuotes = false;
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (IsUnescapedQuote(pText, i)) inQuotes = !inQuotes;
    if (pText[i] != ',' || inQuotes) continue;
    T_Qor_Status status = AppendElement(vElements, pText + start, i - start);
    if (status != e_Qor_Status_Success) return status;
    start = i + 1;
  }
  if (start == length) return e_Qor_Status_Success;  // a trailing comma ends the list
  return AppendElement(vElements, pText + start, length - start);
}

// The item parser's states: outside any quote or bracket in a name or value,
// or inside a quoted string or a bracketed URI of either.
enum class ParamState { Name, QuotedName, BracketedName, Value, QuotedValue, BracketedValue };

// Walks the text once, one character per Step, and fills one pending pair at a time. The cutter
// owns that pair until Finish puts it into the vector. For <sip:a;lr>;tag=x the first semicolon
// lies inside brackets and is passed over, so the result is a pair named <sip:a;lr> without a
// value, then tag with the value x.
class ParamCutter {
 public:
  ParamCutter(const char* pText, size_t length, T_Qor_Vector vPairs)
      : pText_(pText), length_(length), vPairs_(vPairs) {}
  // Frees a pair that did not reach the vector: after a failure, an unclosed quote or bracket, or
  // a trailing semicolon.
  ~ParamCutter() { Qor_SipParamPairFree(&pPending_); }

  T_Qor_Status Run() {
    T_Qor_Status status = Qor_SipParamPairCreate(&pPending_);
    for (size_t i = 0; i < length_ && status == e_Qor_Status_Success; ++i) status = Step(i);
    if (status != e_Qor_Status_Success) return status;
    // Text that ends inside a quote or bracket loses its last token, but the pairs before it are
    // kept and the result is still success. For "lr;" the token start equals the length, so no
    // empty second pair is added.
    bool open = state_ != ParamState::Name && state_ != ParamState::Value;
    if (open || tokenStart_ >= length_) return e_Qor_Status_Success;  // unclosed, or empty token
    return Finish(length_, state_ == ParamState::Value);
  }

 private:
  T_Qor_Status Step(size_t i) {
    char c = pText_[i];
    switch (state_) {
      case ParamState::Name:
      case ParamState::Value: return Plain(i, c);
      case ParamState::QuotedName:
      case ParamState::QuotedValue:
        if (IsUnescapedQuote(pText_, i)) state_ = Unnest();
        return e_Qor_Status_Success;
      case ParamState::BracketedName:
      case ParamState::BracketedValue:
        if (c == '>') state_ = Unnest();
        return e_Qor_Status_Success;
    }
    return e_Qor_Status_Success;
  }

  // A name that contains a quoted or bracketed part is still a name afterwards, and likewise a
  // value, so the side of the equals sign is carried by the nested state itself.
  ParamState Unnest() const {
    bool name = state_ == ParamState::QuotedName || state_ == ParamState::BracketedName;
    return name ? ParamState::Name : ParamState::Value;
  }

  T_Qor_Status Plain(size_t i, char c) {
    bool inName = state_ == ParamState::Name;
    // Leading spaces push the token start forward one by one. Spaces later in the token stay part
    // of it.
    if (c == ' ' && i == tokenStart_) {
      tokenStart_ = i + 1;
    } else if (c == '"') {
      state_ = inName ? ParamState::QuotedName : ParamState::QuotedValue;
    } else if (c == '<') {
      state_ = inName ? ParamState::BracketedName : ParamState::BracketedValue;
    } else if (c == ';') {
      // The finished pair must be handed over before the next one is created, because creation
      // overwrites pPending_.
      T_Qor_Status status = Finish(i, !inName);
      if (status == e_Qor_Status_Success) status = Qor_SipParamPairCreate(&pPending_);
      state_ = ParamState::Name;
      tokenStart_ = i + 1;
      return status;
    } else if (c == '=' && inName) {
      // The first equals sign ends the name. Later ones fall through as value text, so a=b=c gives
      // the name a and the value b=c.
      T_Qor_Status status = CopyText(pText_ + tokenStart_, i - tokenStart_, &pPending_->pName);
      state_ = ParamState::Value;
      tokenStart_ = i + 1;
      return status;
    }
    return e_Qor_Status_Success;
  }

  // The token up to end becomes the pending pair's name or value, and the
  // pair joins the result.
  T_Qor_Status Finish(size_t end, bool isValue) {
    char** ppField = isValue ? &pPending_->pValue : &pPending_->pName;
    T_Qor_Status status = CopyText(pText_ + tokenStart_, end - tokenStart_, ppField);
    if (status == e_Qor_Status_Success) status = Qor_VectorAddItem(vPairs_, pPending_);
    // The vector owns the pair from here. Without this reset the destructor would free a pair the
    // vector still holds.
    if (status == e_Qor_Status_Success) pPending_ = nullptr;
    return status;
  }

  const char* pText_;
  size_t length_;
  T_Qor_Vector vPairs_;
  T_Qor_SipParamPair* pPending_ = nullptr;
  ParamState state_ = ParamState::Name;
  size_t tokenStart_ = 0;
};

// Hands a vector out when it has items, destroys it otherwise.
template <typename Count>
void HandOut(T_Qor_Vector* pvItems, T_Qor_Vector vItems, Count* pCount) {
  // The callers have already checked the count against the width of their counter, so the cast
  // below loses nothing.
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(vItems, &count);
  if (count == 0) {
    // The handle is passed out after this call, so the caller's null for an empty list depends on
    // Qor_VectorDestroy clearing vItems.
    Qor_VectorDestroy(&vItems);
  }
  *pvItems = vItems;
  *pCount = static_cast<Count>(count);
}

}  // namespace

T_Qor_Status Qor_SipHeaderSplitValues(T_Qor_HString hValue, T_Qor_Vector* pvElements,
                                      T_Qor_UInt8* pucCount) {
  if (pvElements == nullptr || pucCount == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_SplitValues, e_Qor_Status_InvalidHandle);
  }
  *pvElements = nullptr;
  *pucCount = 0;
  T_Qor_Vector vElements = nullptr;
  char* pText = nullptr;
  T_Qor_Status status = Qor_VectorCreate(&vElements);
  if (status == e_Qor_Status_Success) status = Qor_SipStringToUtf8(hValue, &pText);
  if (status == e_Qor_Status_Success) status = CutElements(pText, std::strlen(pText), vElements);
  // The elements are copies of their own, so the converted text can go on success and failure
  // alike.
  Qor_Free(&pText);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(vElements, &count);
  // The count is 8 bits wide: a longer list is refused rather than cut short.
  if (status == e_Qor_Status_Success && count > 255) status = e_Qor_Status_OutOfBounds;
  if (status != e_Qor_Status_Success) {
    // Also releases the elements cut before the failure, so the caller gets either the whole list
    // or none of it.
    Qor_SipVectorClear(&vElements, Qor_SipTextFree, 0);
    return QOR_SIP_FAIL(e_Qor_SipFn_SplitValues, status);
  }
  HandOut(pvElements, vElements, pucCount);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipParamParse(const char* pText, T_Qor_Vector* pvPairs, T_Qor_UInt16* pusCount) {
  if (pText == nullptr || pvPairs == nullptr || pusCount == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_ParamParse, e_Qor_Status_InvalidHandle);
  }
  *pvPairs = nullptr;
  *pusCount = 0;
  T_Qor_Vector vPairs = nullptr;
  T_Qor_Status status = Qor_VectorCreate(&vPairs);
  // The cutter is a temporary: its destructor runs at the end of this statement and has released
  // any unfinished pair before the status is looked at.
  if (status == e_Qor_Status_Success) status = ParamCutter(pText, std::strlen(pText), vPairs).Run();
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(vPairs, &count);
  // The count is handed out in 16 bits; 65536 pairs would otherwise be reported as 0.
  if (status == e_Qor_Status_Success && count > 0xFFFF) status = e_Qor_Status_OutOfBounds;
  if (status != e_Qor_Status_Success) {
    Qor_SipVectorClear(&vPairs, Qor_SipParamPairFree, 0);
    return QOR_SIP_FAIL(e_Qor_SipFn_ParamParse, status);
  }
  HandOut(pvPairs, vPairs, pusCount);
  return e_Qor_Status_Success;
}

// A name missing from the table is no error: the call succeeds with e_Qor_SipParam_Unknown, so
// callers must look at the id and not just at the status.
T_Qor_Status Qor_SipParamGetId(const char* pName, T_Qor_UInt32* puiId) {
  if (pName == nullptr || puiId == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_ParamGetId, e_Qor_Status_InvalidHandle);
  }
  *puiId = e_Qor_SipParam_Unknown;
  for (T_Qor_UInt32 id = 0; id < kParamNames.size(); ++id) {
    if (std::strcmp(pName, kParamNames[id]) == 0) {
      *puiId = id;
      break;
    }
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipParamPairCreate(T_Qor_SipParamPair** ppPair) {
  if (ppPair == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_ParamPairCreate, e_Qor_Status_InvalidHandle);
  // Name and value are not set here. They must start as null through the allocator's zero fill,
  // since Qor_SipParamPairFree may run on a pair that is still half filled.
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SipParamPair), ppPair);
  return status == e_Qor_Status_Success ? status
                                        : QOR_SIP_FAIL(e_Qor_SipFn_ParamPairCreate, status);
}

// Takes the address of the item as a void pointer so that it fits the free callback of
// Qor_SipVectorClear.
void Qor_SipParamPairFree(void* ppItem) {
  auto** ppPair = static_cast<T_Qor_SipParamPair**>(ppItem);
  if (ppPair == nullptr || *ppPair == nullptr) return;
  Qor_Free(&(*ppPair)->pName);
  Qor_Free(&(*ppPair)->pValue);
  Qor_Free(ppPair);
}

void Qor_SipTextFree(void* ppText) {
  if (ppText != nullptr) Qor_Free(ppText);
}
