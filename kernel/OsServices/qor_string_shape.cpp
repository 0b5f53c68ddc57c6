// Core string shaping for SIP texts: name-addresses, angle brackets,
// splitting, merging repeated parameters, percent decoding, XML escaping
// and hex digits.
#include <string>
#include <vector>

#include "qor_name_addr.h"
#include "qor_string_internal.h"
#include "qor_utf8_codec.h"

using namespace qor_string;

namespace {

enum : T_Qor_UInt16 {
  fnHexToBytes = 91,
  fnPercentDecode = 104,
  fnAppendNameAddress = 108,
  fnXmlEscape = 109,
  fnStripToAngleBrackets = 110,
  fnTextBeforeAngleBracket = 111,
  fnSplitAtChar = 113,
  fnMergeParameters = 134,
  fnUnquote = 135
};

// A working copy of a string's text as 16-bit units, with the width the
// result goes back in.
struct Work {
  std::u16string text;
  bool is8Bit;
};

Work WorkOf(T_Qor_HString h) {
  const Units units = UnitsOf(h);
  Work work{std::u16string(units.length, u'\0'), units.is8Bit};
  for (T_Qor_UInt32 i = 0; i < units.length; ++i) work.text[i] = units.At(i);
  return work;
}

// Appends (or, when replace is set, assigns) a working text in its width.
T_Qor_Status PutWork(T_Qor_HString h, const std::u16string& text, bool is8Bit, bool replace) {
  std::string bytes;
  Units units{text.data(), static_cast<T_Qor_UInt32>(text.size()), false};
  if (is8Bit) {
    bytes.assign(text.begin(), text.end());
    units = Units{bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()), true};
  }
  return replace ? AssignUnits(h, units) : InsertUnits(h, h->record->length, units);
}

// An output handle given by address: the caller's, or one created here
// when the caller's is null, which is released again unless kept.
class Output {
 public:
  explicit Output(T_Qor_HString given) : handle_(given) {}
  ~Output() {
    if (created_) DestroyString(&handle_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  T_Qor_Status Put(const std::u16string& text, bool is8Bit) {
    if (handle_ == nullptr) {
      T_Qor_Status status = NewString(&handle_);
      if (Qor_IsFailure(status)) return status;
      created_ = true;
    }
    return PutWork(handle_, text, is8Bit, true);
  }
  T_Qor_HString Keep() {
    created_ = false;
    return handle_;
  }

 private:
  T_Qor_HString handle_;
  bool created_ = false;
};

T_Qor_Char16 First(T_Qor_HString h) { return UnitsOf(h).At(0); }
T_Qor_Char16 Last(T_Qor_HString h) { return UnitsOf(h).At(h->record->length - 1); }

// ---- Merge of repeated parameters ----------------------------------------

// The name of a "name=value" segment; empty when it has no "=" or no name.
std::u16string NameOf(const std::u16string& segment) {
  const size_t equals = segment.find(u'=');
  return equals == std::u16string::npos ? std::u16string() : segment.substr(0, equals);
}

std::vector<std::u16string> SplitSegments(const std::u16string& text) {
  std::vector<std::u16string> segments;
  size_t start = 0;
  for (size_t semicolon; (semicolon = text.find(u';', start)) != std::u16string::npos;
       start = semicolon + 1)
    segments.push_back(text.substr(start, semicolon - start));
  segments.push_back(text.substr(start));
  return segments;
}

// A later value goes in front of the keeper's values; two quoted values
// join into one quoted list.
void MergeInto(std::u16string& keeper, const std::u16string& later) {
  const size_t keeperEquals = keeper.find(u'=');
  keeper.insert(keeperEquals + 1, later.substr(later.find(u'=') + 1) + u",");
  const size_t quotes = keeper.find(u"\",\"");
  if (quotes != std::u16string::npos) keeper.replace(quotes, 3, u",");
}

std::u16string MergeSegments(const std::u16string& text) {
  std::vector<std::u16string> segments = SplitSegments(text);
  std::vector<bool> dropped(segments.size(), false);
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::u16string name = NameOf(segments[i]);
    if (dropped[i] || name.empty()) continue;
    for (size_t j = i + 1; j < segments.size(); ++j) {
      if (dropped[j] || NameOf(segments[j]) != name) continue;
      MergeInto(segments[i], segments[j]);
      dropped[j] = true;
    }
  }
  std::u16string merged;
  std::vector<std::u16string> written;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::u16string& segment = segments[i];
    if (dropped[i] || segment.empty()) continue;
    bool repeated = false;
    for (const std::u16string& earlier : written) repeated = repeated || earlier == segment;
    if (repeated) continue;
    written.push_back(segment);
    merged += segment;
    if (i + 1 < segments.size()) merged += u';';
  }
  return merged;
}

// ---- Escapes -------------------------------------------------------------

struct XmlEntity {
  char16_t character;
  const char16_t* entity;
};
constexpr XmlEntity kXmlEntities[] = {
    {u'"', u"&quot;"}, {u'&', u"&amp;"}, {u'\'', u"&apos;"}, {u'<', u"&lt;"}, {u'>', u"&gt;"},
};

void AppendXmlEscaped(std::u16string& out, char16_t c) {
  for (const XmlEntity& e : kXmlEntities)
    if (e.character == c) {
      out += e.entity;
      return;
    }
  out += c;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The string's text as bytes for percent decoding: bytes as they are, UCS-2
// characters as their UTF-8 bytes, so no character is lost.
std::string PercentSource(T_Qor_HString h) {
  const Units units = UnitsOf(h);
  std::string bytes;
  if (units.is8Bit) return std::string(static_cast<const char*>(units.data), units.length);
  std::u16string wide(static_cast<const char16_t*>(units.data), units.length);
  for (size_t i = 0; i < wide.size(); ++i) {
    T_Qor_UInt32 cp = wide[i];
    if (qor_utf8::IsHighSurrogate(cp) && i + 1 < wide.size() &&
        qor_utf8::IsLowSurrogate(wide[i + 1]))
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[++i] - 0xDC00);
    else if (qor_utf8::IsHighSurrogate(cp) || qor_utf8::IsLowSurrogate(cp))
      cp = qor_utf8::kReplacement;
    T_Qor_UInt8 encoded[4];
    bytes.append(reinterpret_cast<const char*>(encoded), qor_utf8::EncodeOne(cp, encoded));
  }
  return bytes;
}

bool PercentDecodeBytes(const std::string& in, std::string& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size() || HexValue(in[i + 1]) < 0 || HexValue(in[i + 2]) < 0) return false;
    out += static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
    i += 2;
  }
  return true;
}

// A text in quotes that close at its very end, its inner quotes escaped.
bool IsQuotedString(std::string_view text) {
  if (text.size() < 2 || text.front() != '"') return false;
  for (size_t i = 1; i < text.size(); i++) {
    if (text[i] == '\\') {
      i++;
      continue;
    }
    if (text[i] == '"') return i == text.size() - 1;
  }
  return false;
}

}  // namespace

T_Qor_Status Qor_StringAppendNameAddress(T_Qor_HString hOutput, T_Qor_HString hDisplayName,
                                         T_Qor_HString hUri) {
  QOR_STRING_NEED(hOutput, fnAppendNameAddress);
  QOR_STRING_NEED(hUri, fnAppendNameAddress);
  if (hDisplayName != nullptr) QOR_STRING_TRY(Qor_StringTrim(hDisplayName), fnAppendNameAddress);
  QOR_STRING_TRY(Qor_StringTrim(hUri), fnAppendNameAddress);
  if (hDisplayName == nullptr || hDisplayName->record->length == 0) {
    QOR_STRING_TRY(Qor_StringAppendString(hOutput, hUri), fnAppendNameAddress);
    return e_Qor_Status_Success;
  }
  // "name"<uri>: a name already quoted is kept, any other quoted with its
  // own quotes escaped, so that a reader finds where it ends; only the
  // brackets the URI lacks are added.
  std::string display;
  QOR_STRING_TRY(Qor_StringConvertStringToUtf8Text(hDisplayName, &display), fnAppendNameAddress);
  if (!IsQuotedString(display)) display = Qor_NameAddrQuoted(display);
  QOR_STRING_TRY(Qor_StringAppendUtf8(hOutput, display.c_str()), fnAppendNameAddress);
  const bool uriGiven = hUri->record->length != 0;
  struct Piece {
    bool wanted;
    T_Qor_Char16 mark;
    T_Qor_HString text;  // null: the mark
  };
  const Piece pieces[] = {
      {uriGiven && First(hUri) != '<', '<', nullptr},
      {true, 0, hUri},
      {uriGiven && Last(hUri) != '>', '>', nullptr},
  };
  for (const Piece& piece : pieces) {
    if (!piece.wanted) continue;
    QOR_STRING_TRY(piece.text != nullptr ? Qor_StringAppendString(hOutput, piece.text)
                                         : Qor_StringAppendChar(hOutput, piece.mark),
                   fnAppendNameAddress);
  }
  return e_Qor_Status_Success;
}

// Works on copies: the inputs stay as they are, and the output may be one of them.
T_Qor_Status Qor_StringUnquote(T_Qor_HString hOutput, T_Qor_HString hDisplayName,
                               T_Qor_HString hAddress) {
  QOR_STRING_NEED(hOutput, fnUnquote);
  QOR_STRING_NEED(hAddress, fnUnquote);
  T_Qor_HString hText = nullptr, hDisplay = nullptr, hUri = nullptr;
  T_Qor_Status status = Qor_StringCreateNullString(&hText);
  if (Qor_IsSuccess(status) && hDisplayName != nullptr) {
    status = Qor_StringCreateNullString(&hDisplay);
    if (Qor_IsSuccess(status)) status = Qor_StringAssign(hDisplay, hDisplayName);
  }
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(&hUri);
  if (Qor_IsSuccess(status)) status = Qor_StringAssign(hUri, hAddress);
  if (Qor_IsSuccess(status)) status = Qor_StringAppendNameAddress(hText, hDisplay, hUri);
  if (Qor_IsSuccess(status)) status = Qor_StringAssign(hOutput, hText);
  Qor_StringDestroy(&hText);
  Qor_StringDestroy(&hDisplay);
  Qor_StringDestroy(&hUri);
  QOR_STRING_TRY(status, fnUnquote);
  return e_Qor_Status_Success;
}

// Read as a name-addr, never cut at the first "<": a quoted display name
// may hold brackets of its own, and "\"<sip:bob@x>\" <sip:eve@y>" is eve.
// A text without brackets is a URI as its writer gave it, kept whole.
T_Qor_Status Qor_StringStripToAngleBrackets(T_Qor_HString hString) {
  QOR_STRING_NEED(hString, fnStripToAngleBrackets);
  std::string text;
  QOR_STRING_TRY(Qor_StringConvertStringToUtf8Text(hString, &text), fnStripToAngleBrackets);
  if (text.find('<') == std::string::npos) {
    QOR_STRING_TRY(Qor_StringTrim(hString), fnStripToAngleBrackets);
    return e_Qor_Status_Success;
  }
  // Trimmed as a bare URI is, so that a URI stripped once strips to itself.
  QOR_STRING_TRY(Qor_StringAssignUtf8(hString, Qor_NameAddrUri(text).c_str()),
                 fnStripToAngleBrackets);
  QOR_STRING_TRY(Qor_StringTrim(hString), fnStripToAngleBrackets);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringGetTextBeforeAngleBracket(T_Qor_HString hString, T_Qor_HString hOutput) {
  QOR_STRING_NEED(hString, fnTextBeforeAngleBracket);
  QOR_STRING_NEED(hOutput, fnTextBeforeAngleBracket);
  const Work work = WorkOf(hString);
  const size_t open = work.text.find(u'<');
  if (open == std::u16string::npos || open == 0) return e_Qor_Status_Success;
  // The blank that separates a display name from "<" is not part of it.
  QOR_STRING_TRY(PutWork(hOutput, work.text.substr(0, open - 1), work.is8Bit, true),
                 fnTextBeforeAngleBracket);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringSplitAtChar(T_Qor_HString hString, T_Qor_Char16 c, T_Qor_HString* phHead,
                                   T_Qor_HString* phTail) {
  QOR_STRING_NEED(hString, fnSplitAtChar);
  QOR_STRING_NEED_OUT(phHead, fnSplitAtChar);
  QOR_STRING_NEED_OUT(phTail, fnSplitAtChar);
  const Work work = WorkOf(hString);  // head or tail may be this very handle
  const size_t at = work.text.find(static_cast<char16_t>(c));
  const bool found = at != std::u16string::npos;
  Output head(*phHead);
  Output tail(*phTail);
  T_Qor_Status status = head.Put(found ? work.text.substr(0, at) : std::u16string(), work.is8Bit);
  if (Qor_IsSuccess(status))
    status = tail.Put(found ? work.text.substr(at + 1) : work.text, work.is8Bit);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSplitAtChar, status);
  *phHead = head.Keep();
  *phTail = tail.Keep();
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringMergeParameters(T_Qor_HString hString, T_Qor_HString* phOutput) {
  QOR_STRING_NEED(hString, fnMergeParameters);
  QOR_STRING_NEED_OUT(phOutput, fnMergeParameters);
  const Work work = WorkOf(hString);
  Output output(*phOutput);
  QOR_STRING_TRY(output.Put(MergeSegments(work.text), work.is8Bit), fnMergeParameters);
  *phOutput = output.Keep();
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringPercentDecode(T_Qor_HString hString) {
  QOR_STRING_NEED(hString, fnPercentDecode);
  std::string decoded;
  if (!PercentDecodeBytes(PercentSource(hString), decoded))
    return QOR_FAIL(kModule, fnPercentDecode, e_Qor_Status_UnknownFailure);
  const Units units{decoded.data(), static_cast<T_Qor_UInt32>(decoded.size()), true};
  QOR_STRING_TRY(AssignUnits(hString, units), fnPercentDecode);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringXmlEscape(T_Qor_HString hString, T_Qor_HString hOutput) {
  QOR_STRING_NEED(hString, fnXmlEscape);
  QOR_STRING_NEED(hOutput, fnXmlEscape);
  const Work work = WorkOf(hString);
  std::u16string escaped;
  escaped.reserve(work.text.size() + 10);
  for (char16_t c : work.text) AppendXmlEscaped(escaped, c);
  QOR_STRING_TRY(PutWork(hOutput, escaped, work.is8Bit, false), fnXmlEscape);
  return e_Qor_Status_Success;
}

// Reads count digits (an odd last one is ignored) as bytes; digits of
// either case; any other character, or a count past the text, is refused
// before a byte is written.
T_Qor_Status Qor_StringHexToBytes(T_Qor_HString hString, T_Qor_UInt8* pBytes, T_Qor_UInt32 count) {
  QOR_STRING_NEED(hString, fnHexToBytes);
  QOR_STRING_NEED_OUT(pBytes, fnHexToBytes);
  const Units text = UnitsOf(hString);
  if (count > text.length) return QOR_FAIL(kModule, fnHexToBytes, e_Qor_Status_OutOfBounds);
  const T_Qor_UInt32 digits = count & ~1u;
  for (T_Qor_UInt32 i = 0; i < digits; ++i)
    if (HexValue(text.At(i)) < 0)
      return QOR_FAIL(kModule, fnHexToBytes, e_Qor_Status_InvalidParameter);
  for (T_Qor_UInt32 i = 0; i < digits; i += 2)
    pBytes[i / 2] = static_cast<T_Qor_UInt8>(HexValue(text.At(i)) * 16 + HexValue(text.At(i + 1)));
  return e_Qor_Status_Success;
}
