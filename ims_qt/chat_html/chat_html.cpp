#include "chat_html.h"

#include <vector>

#include "emoticons.h"

namespace {

// A piece of the line: text still open to smileys, or a picture already
// put in. Smileys match whole characters of the text only: a key is never
// found inside an entity of the escaped line (the ";" that ends "&quot;")
// nor inside a picture's markup.
struct Piece {
  bool picture;
  std::string text;  // the raw text, or the picture's tag
};

void ReplaceKey(const std::string& key, const std::string& icon, std::vector<Piece>* pPieces) {
  std::vector<Piece> out;
  for (Piece& piece : *pPieces) {
    if (piece.picture) {
      out.push_back(std::move(piece));
      continue;
    }
    size_t start = 0;
    for (size_t at = piece.text.find(key); at != std::string::npos;
         at = piece.text.find(key, start)) {
      if (at > start) out.push_back({false, piece.text.substr(start, at - start)});
      out.push_back({true, EmoticonTag(icon)});
      start = at + key.size();
    }
    if (start < piece.text.size()) out.push_back({false, piece.text.substr(start)});
  }
  *pPieces = std::move(out);
}

}  // namespace

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string EmoticonTag(std::string_view icon) {
  return "<img src=\"qrc:/emoticons/" + HtmlEscaped(icon) + ".svg\"/> ";
}

std::string ChatLineHtml(std::string_view text) {
  std::vector<Piece> pieces;
  if (!text.empty()) pieces.push_back({false, std::string(text)});
  for (const EmoticonTable* table : {&EmoticonMap(), &LateEmoticonMap()}) {
    for (const auto& [key, icon] : *table) ReplaceKey(key, icon, &pieces);
  }
  std::string html;
  for (const Piece& piece : pieces) html += piece.picture ? piece.text : HtmlEscaped(piece.text);
  return html;
}
