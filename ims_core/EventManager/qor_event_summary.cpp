// The message-summary reader (RFC 3842, "application/simple-message-summary"):
// the status line, the account, the summary lines of each message class
// and the message header blocks. Names and values compare with case; only
// the space character is skipped. Every check is bounded by the text.
#include "qor_event_manager_private.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The class names in the order they are tried, with their ids.
constexpr std::pair<std::string_view, T_Qor_Int32> kClasses[] = {
    {"Voice-Message", e_Qor_MessageClass_Voice},
    {"Text-Message", e_Qor_MessageClass_Text},
    {"Fax-Message", e_Qor_MessageClass_Fax},
    {"Multimedia-Message", e_Qor_MessageClass_Multimedia},
    {"Pager-Message", e_Qor_MessageClass_Pager},
};

// A header block's lines in their fixed order and where each value goes.
using HeaderField = std::string T_Qor_MessageHeaderBlock::*;
constexpr std::pair<std::string_view, HeaderField> kHeaderLines[] = {
    {"To", &T_Qor_MessageHeaderBlock::sTo},
    {"From", &T_Qor_MessageHeaderBlock::sFrom},
    {"Subject", &T_Qor_MessageHeaderBlock::sSubject},
    {"Date", &T_Qor_MessageHeaderBlock::sDate},
    {"Priority", &T_Qor_MessageHeaderBlock::sPriority},
    {"Message-ID", &T_Qor_MessageHeaderBlock::sMessageId},
};

class Cursor {
 public:
  explicit Cursor(std::string_view text) : m_text(text) {}
  bool AtEnd() const { return m_pos >= m_text.size(); }
  void SkipSpaces() {
    while (!AtEnd() && m_text[m_pos] == ' ') ++m_pos;
  }
  // Moves past the word when it stands here.
  bool Take(std::string_view word) {
    if (m_text.substr(m_pos, word.size()) != word) return false;
    m_pos += word.size();
    return true;
  }
  // Decimal digits into a 32-bit count: 55 without a digit or beyond 32 bits.
  T_Qor_Status Number(T_Qor_UInt32* puiValue) {
    std::uint64_t ullValue = 0;
    const size_t uiStart = m_pos;
    while (!AtEnd() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
      ullValue = ullValue * 10 + static_cast<unsigned>(m_text[m_pos] - '0');
      if (ullValue > 0xFFFFFFFFull) return e_Qor_Status_InvalidNotifyBody;
      ++m_pos;
    }
    if (m_pos == uiStart) return e_Qor_Status_InvalidNotifyBody;
    *puiValue = static_cast<T_Qor_UInt32>(ullValue);
    return e_Qor_Status_Success;
  }
  // The rest of the line without the spaces before its end; past the line end.
  bool Value(std::string* pValue) {
    const size_t uiEnd = m_text.find(kLineEnd, m_pos);
    if (uiEnd == std::string_view::npos) return false;
    size_t uiLast = uiEnd;
    while (uiLast > m_pos && m_text[uiLast - 1] == ' ') --uiLast;
    pValue->assign(m_text.substr(m_pos, uiLast - m_pos));
    m_pos = uiEnd + kLineEnd.size();
    return true;
  }

 private:
  std::string_view m_text;
  size_t m_pos = 0;
};

// "name : value" up to the line end; 11 for anything missing.
T_Qor_Status NamedValue(Cursor* pCursor, std::string* pValue) {
  pCursor->SkipSpaces();
  if (!pCursor->Take(":")) return e_Qor_Status_UnknownFailure;
  pCursor->SkipSpaces();
  return pCursor->Value(pValue) ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure;
}

T_Qor_Status StatusLine(Cursor* pCursor, T_Qor_MessageSummary* pSummary) {
  pCursor->SkipSpaces();
  if (!pCursor->Take("Messages-Waiting")) return e_Qor_Status_UnknownFailure;
  pCursor->SkipSpaces();
  if (!pCursor->Take(":")) return e_Qor_Status_UnknownFailure;
  pCursor->SkipSpaces();
  if (pCursor->Take("yes"))
    pSummary->bMessagesWaiting = 1;
  else if (!pCursor->Take("no"))
    return e_Qor_Status_UnknownFailure;
  pCursor->SkipSpaces();
  return pCursor->Take(kLineEnd) ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure;
}

T_Qor_Status AccountLine(Cursor* pCursor, T_Qor_MessageSummary* pSummary) {
  pCursor->SkipSpaces();
  if (!pCursor->Take("Message-Account")) return e_Qor_Status_Success;
  std::string value;
  const T_Qor_Status status = NamedValue(pCursor, &value);
  if (Qor_IsSuccess(status)) pSummary->account = value;
  return status;
}

// A required element: 20 when the text ended first, else the given failure.
T_Qor_Status Missing(const Cursor& cursor, T_Qor_Status status) {
  return cursor.AtEnd() ? T_Qor_Status{e_Qor_Status_OutOfBounds} : status;
}

T_Qor_Status Count(Cursor* pCursor, T_Qor_UInt32* puiValue) {
  const T_Qor_Status status = pCursor->Number(puiValue);
  return Qor_IsSuccess(status) ? status : Missing(*pCursor, status);
}

// "new/old" with the cursor at the first digit.
T_Qor_Status Pair(Cursor* pCursor, T_Qor_UInt32* puiFirst, T_Qor_UInt32* puiSecond) {
  T_Qor_Status status = Count(pCursor, puiFirst);
  if (Qor_IsFailure(status)) return status;
  if (!pCursor->Take("/")) return Missing(*pCursor, e_Qor_Status_UnknownFailure);
  return Count(pCursor, puiSecond);
}

// One summary line after its class name; *pbComplete is false for a line
// that goes on after its counts (it is dropped and the section ends).
T_Qor_Status SummaryLine(Cursor* pCursor, T_Qor_MessageClassSummary* pLine, bool* pbComplete) {
  pCursor->SkipSpaces();
  if (!pCursor->Take(":")) return Missing(*pCursor, e_Qor_Status_UnknownFailure);
  pCursor->SkipSpaces();
  T_Qor_Status status = Pair(pCursor, &pLine->uiNew, &pLine->uiOld);
  if (Qor_IsFailure(status)) return status;
  pCursor->SkipSpaces();
  *pbComplete = pCursor->Take(kLineEnd);
  if (*pbComplete) return e_Qor_Status_Success;
  if (!pCursor->Take("(")) return Missing(*pCursor, e_Qor_Status_UnknownFailure);
  status = Pair(pCursor, &pLine->uiNewUrgent, &pLine->uiOldUrgent);
  if (Qor_IsFailure(status)) return status;
  if (!pCursor->Take(")")) return Missing(*pCursor, e_Qor_Status_UnknownFailure);
  pCursor->SkipSpaces();
  if (pCursor->AtEnd()) return e_Qor_Status_OutOfBounds;
  *pbComplete = pCursor->Take(kLineEnd);
  return e_Qor_Status_Success;
}

T_Qor_Status SummaryLines(Cursor* pCursor, T_Qor_MessageSummary* pSummary) {
  pCursor->SkipSpaces();
  while (!pCursor->AtEnd()) {
    T_Qor_MessageClassSummary line{e_Qor_MessageClass_None, 0, 0, 0, 0};
    for (const auto& [name, eClass] : kClasses) {
      if (pCursor->Take(name)) {
        line.eClass = eClass;
        break;
      }
    }
    if (line.eClass == e_Qor_MessageClass_None) return e_Qor_Status_Success;
    bool bComplete = false;
    const T_Qor_Status status = SummaryLine(pCursor, &line, &bComplete);
    if (Qor_IsFailure(status)) return status;
    if (!bComplete) return e_Qor_Status_Success;
    pSummary->classes.push_back(line);
    if (pCursor->Take(kLineEnd)) return e_Qor_Status_Success;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status HeaderBlocks(Cursor* pCursor, T_Qor_MessageSummary* pSummary) {
  pCursor->SkipSpaces();
  while (!pCursor->AtEnd()) {
    pCursor->Take(kLineEnd);
    T_Qor_MessageHeaderBlock block;
    for (const auto& [name, field] : kHeaderLines) {
      if (!pCursor->Take(name)) return e_Qor_Status_UnknownFailure;
      const T_Qor_Status status = NamedValue(pCursor, &(block.*field));
      if (Qor_IsFailure(status)) return status;
    }
    pSummary->headers.push_back(std::move(block));
  }
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_EventManagerReadMessageSummary(std::string_view text,
                                                std::unique_ptr<T_Qor_MessageSummary>* pSummary) {
  if (pSummary == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  auto summary = std::make_unique<T_Qor_MessageSummary>();
  Cursor cursor(text);
  T_Qor_Status status = StatusLine(&cursor, summary.get());
  if (Qor_IsSuccess(status)) status = AccountLine(&cursor, summary.get());
  const bool bDetails = summary->account.has_value() && summary->bMessagesWaiting;
  if (Qor_IsSuccess(status) && bDetails) status = SummaryLines(&cursor, summary.get());
  if (Qor_IsSuccess(status) && bDetails) status = HeaderBlocks(&cursor, summary.get());
  if (Qor_IsFailure(status)) return QOR_EVENT_FAIL(status);
  *pSummary = std::move(summary);
  return e_Qor_Status_Success;
}
