// Script calls for the history page, built from values only: each text is
// written as a JSON string literal that is also safe inside an HTML script
// element ("</" and the two line separators escaped), each number in
// decimal. The page receives data; what it does with it is its own code.
#ifndef OSTREL_PAGE_ARGUMENTS_H
#define OSTREL_PAGE_ARGUMENTS_H

#include <cstdint>
#include <string>
#include <string_view>

// The UTF-16 text as a quoted JSON literal in UTF-8. A lone surrogate is
// kept as its \u escape, so the page reads back exactly the code units.
std::string JsonStringLiteral(std::u16string_view text);

// Reads one JSON string literal, the whole input and nothing else, with
// the strictness of RFC 8259 (no raw control characters, only the JSON
// escapes, valid UTF-8). False on any fault; *text is then unspecified.
bool ReadJsonStringLiteral(std::string_view literal, std::u16string* text);

// A JSON object of texts, numbers and objects, its keys the program's own words.
class JsonObject {
 public:
  JsonObject& text(std::string_view key, std::u16string_view value);
  JsonObject& number(std::string_view key, int64_t value);
  JsonObject& object(std::string_view key, const JsonObject& value);
  std::string literal() const { return m_literal + "}"; }

 private:
  void key(std::string_view name);
  std::string m_literal = "{";
};

// One call of a page function, "name(a, b, c);false;": the trailing false
// keeps the evaluation from handing a DOM node back to the program.
class PageCall {
 public:
  explicit PageCall(std::string_view function);
  PageCall& text(std::u16string_view value);
  PageCall& number(int64_t value);
  PageCall& object(const JsonObject& value);
  std::string script() const;

 private:
  void separate();
  std::string m_script;
  bool m_first = true;
};

#endif
