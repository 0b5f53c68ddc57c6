/*
 * Writes UTF-16 text as JSON string literals, reads such a literal back, and assembles literals
 * into objects and whole script calls. Texts and keys pass through JsonStringLiteral, where
 * AppendUnit chooses between an escape and UTF-8 for each character. PageCall and JsonObject only
 * append, so arguments and members stand in the order of the calls; a JsonObject gets its closing
 * brace when literal() is asked and is then inserted as it is. LiteralReader is the strict
 * counterpart that gives back the code units written.
 */
#include "page_arguments.h"

#include <cstdio>

namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendEscape(std::string* out, char16_t unit) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
  out->append(escape);
}

void AppendUtf8(std::string* out, char32_t code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// ASCII that JSON or an HTML script element would read as more than a
// character; the answer is its escape, or null for a plain character.
const char* AsciiEscape(char16_t unit, char16_t previous) {
  switch (unit) {
    case u'"': return "\\\"";
    case u'\\': return "\\\\";
    case u'\n': return "\\n";
    case u'\r': return "\\r";
    case u'\t': return "\\t";
    case u'\b': return "\\b";
    case u'\f': return "\\f";
    // Only a slash right after '<' is escaped, which breaks up a closing script tag and leaves
    // "a/b" readable.
    case u'/': return previous == u'<' ? "\\/" : nullptr;
    default: return nullptr;
  }
}

// Writes the character at *at. For a surrogate pair it takes the low half too and leaves *at on
// it, so the caller's own ++ moves past both.
void AppendUnit(std::string* out, std::u16string_view text, size_t* at) {
  const char16_t unit = text[*at];
  const char16_t previous = *at > 0 ? text[*at - 1] : 0;
  if (const char* escape = AsciiEscape(unit, previous)) {
    out->append(escape);
  } else if (unit < 0x20 || unit == 0x2028 || unit == 0x2029) {
    // Line separators end a script line in older engines.
    AppendEscape(out, unit);
  } else if (IsHighSurrogate(unit) && *at + 1 < text.size() && IsLowSurrogate(text[*at + 1])) {
    const char16_t low = text[++*at];
    // For D83D DE00: 0x3D << 10 is 0xF400, and adding 0x200 and 0x10000 gives U+1F600.
    AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00));
  } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
    AppendEscape(out, unit);
  } else {
    AppendUtf8(out, unit);
  }
}

// A strict reader over one literal: a cursor that never passes the end.
class LiteralReader {
 public:
  explicit LiteralReader(std::string_view in) : m_in(in) {}

  bool read(std::u16string* text) {
    text->clear();
    if (!take('"')) return false;
    while (m_at < m_in.size()) {
      const unsigned char byte = static_cast<unsigned char>(m_in[m_at]);
      // The closing quote must be the last byte: anything after it, even a blank, fails the read.
      if (byte == '"') return ++m_at == m_in.size();
      if (byte < 0x20) return false;
      const bool ok = byte == '\\' ? readEscape(text) : readUtf8(text);
      if (!ok) return false;
    }
    return false;
  }

 private:
  bool take(char c) {
    if (m_at >= m_in.size() || m_in[m_at] != c) return false;
    ++m_at;
    return true;
  }

  bool readHex(char16_t* unit) {
    // m_at never exceeds the size, so the subtraction cannot wrap.
    if (m_in.size() - m_at < 4) return false;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_in[m_at++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    *unit = static_cast<char16_t>(value);
    return true;
  }

  bool readEscape(std::u16string* text) {
    ++m_at;
    if (m_at >= m_in.size()) return false;
    const char c = m_in[m_at++];
    static const char kFrom[] = "\"\\/bfnrt";
    static const char16_t kTo[] = u"\"\\/\b\f\n\r\t";
    // The + 1 leaves out the array's ending NUL, which would otherwise make a backslash before a
    // NUL byte a valid escape.
    for (size_t i = 0; i + 1 < sizeof kFrom; ++i) {
      if (c == kFrom[i]) {
        text->push_back(kTo[i]);
        return true;
      }
    }
    char16_t unit = 0;
    if (c != 'u' || !readHex(&unit)) return false;
    text->push_back(unit);
    return true;
  }

  bool readUtf8(std::u16string* text) {
    const unsigned char lead = static_cast<unsigned char>(m_in[m_at++]);
    if (lead < 0x80) {
      text->push_back(lead);
      return true;
    }
    // 80 to BF are continuation bytes, and C0 and C1 could only begin overlong forms, so these
    // give -1. F5 and above come out as 2 here and are refused on the next line by their own test.
    const int extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    if (extra < 0 || lead > 0xF4 || m_in.size() - m_at < static_cast<size_t>(extra)) return false;
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
    // three further bytes.
    char32_t code = lead & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
      const unsigned char next = static_cast<unsigned char>(m_in[m_at++]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Catches what the bit patterns alone let by: E0 80 80 decodes to 0, below 0x800, so it is
    // overlong; ED A0 80 gives the surrogate D800; F4 90 80 80 gives 0x110000.
    if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    // The reverse of the sum in AppendUnit: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
    // give D83D and whose lower ten bits 0x200 give DE00.
    if (code >= 0x10000) {
      text->push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      text->push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      text->push_back(static_cast<char16_t>(code));
    }
    return true;
  }

  std::string_view m_in;
  size_t m_at = 0;
};

}  // namespace

std::string JsonStringLiteral(std::u16string_view text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size(); ++at) AppendUnit(&out, text, &at);
  out.push_back('"');
  return out;
}

bool ReadJsonStringLiteral(std::string_view literal, std::u16string* text) {
  return LiteralReader(literal).read(text);
}

// The function name goes into the script unescaped, so it must be the program's own word, never
// received text.
PageCall::PageCall(std::string_view function) : m_script(function) { m_script.push_back('('); }

void PageCall::separate() {
  if (!m_first) m_script.append(", ");
  m_first = false;
}

PageCall& PageCall::text(std::u16string_view value) {
  separate();
  m_script.append(JsonStringLiteral(value));
  return *this;
}

PageCall& PageCall::number(int64_t value) {
  separate();
  m_script.append(std::to_string(value));
  return *this;
}

// Returns a closed copy; m_script itself stays open, so further arguments can still follow.
std::string PageCall::script() const { return m_script + ");false;"; }

void JsonObject::key(std::string_view name) {
  // The literal starts as "{", so a length above 1 means a member is already there and a comma is
  // due.
  if (m_literal.size() > 1) m_literal.append(", ");
  // Each byte becomes one UTF-16 unit without decoding, so keys have to be ASCII.
  std::u16string wide(name.begin(), name.end());
  m_literal.append(JsonStringLiteral(wide));
  m_literal.append(": ");
}

JsonObject& JsonObject::text(std::string_view name, std::u16string_view value) {
  key(name);
  m_literal.append(JsonStringLiteral(value));
  return *this;
}

JsonObject& JsonObject::number(std::string_view name, int64_t value) {
  key(name);
  m_literal.append(std::to_string(value));
  return *this;
}

JsonObject& JsonObject::object(std::string_view name, const JsonObject& value) {
  key(name);
  m_literal.append(value.literal());
  return *this;
}

PageCall& PageCall::object(const JsonObject& value) {
  separate();
  m_script.append(value.literal());
  return *this;
}
