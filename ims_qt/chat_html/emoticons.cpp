#include "emoticons.h"

#include <initializer_list>
#include <utility>

namespace {

// The three characters U+00E2 U+0080 U+009D (a right quotation mark read
// one byte per character somewhere once); the blush keys hold them as
// they are, so a typed U+201D does not match.
#define QUOTE_BYTES "\xC3\xA2\xC2\x80\xC2\x9D"

// Pairs in the order they are inserted: a later pair of the same key
// replaces the earlier. A lone "$" is no smiley: every dollar in a line
// would become a picture.
const std::initializer_list<std::pair<const char*, const char*>> kMainPairs = {
    {":-)", "smile"},
    {":-(", "sad"}, {":(", "sad"},
    {";-)", "wink"}, {";)", "wink"}, {";o)", "wink"},
    {":-D", "biggrin"}, {":oD", "biggrin"}, {":D", "biggrin"}, {":-d", "biggrin"},
    {":d", "biggrin"}, {":-OD", "biggrin"}, {":-od", "biggrin"}, {":-Od", "biggrin"},
    {":-/", "boredom"}, {":-\\", "boredom"},
    {":" QUOTE_BYTES "-)", "blush"}, {":" QUOTE_BYTES ")", "blush"}, {":" QUOTE_BYTES ">", "blush"},
    {":" QUOTE_BYTES ">", "blush"}, {":$", "blush"},
    {":p", "blum"}, {":-p", "blum"}, {":P", "blum"}, {":-P", "blum"},
    {":oP", "blum"}, {":OP", "blum"}, {":Op", "blum"}, {":op", "blum"},
    {":-*", "kiss"}, {":*", "kiss"},
    {":-O", "shok"}, {":-o", "shok"}, {":O", "shok"}, {":o", "shok"},
    {":-@", "mad"}, {"X-(", "mad"}, {"x-(", "mad"}, {"X(", "mad"}, {"x(", "mad"},
    {"xo(", "mad"}, {"XO(", "mad"},
    {"B)", "ok"}, {"B-)", "ok"}, {"(H)", "ok"}, {"(h)", "ok"}, {"Bo)", "ok"}, {"BO)", "ok"},
    {":-S", "unsure"}, {":S", "unsure"}, {":-s", "unsure"}, {":s", "unsure"}, {":oS", "unsure"},
    {">:-)", "diablo"}, {">:)", "diablo"}, {">:o)", "diablo"}, {">:O)", "diablo"},
    {":,-(", "cray"}, {":,(", "cray"}, {":'(", "cray"}, {":'-(", "cray"}, {":,o(", "cray"},
    {":'o(", "cray"}, {":,o(", "cray"}, {":'o(", "cray"}, {":,O(", "cray"}, {":'O(", "cray"},
    {":-|", "starightface"}, {":|", "starightface"}, {":o|", "starightface"},
    {":O|", "starightface"},
    {"O:-)", "angel"}, {"O:)", "angel"}, {"o:-)", "angel"}, {"o:)", "angel"},
    {":-))", "lol"}, {":-))", "lol"}, {":))", "lol"}, {":o))", "lol"},
    {":O))", "lol "},
    {":B", "nerd"}, {":-B", "nerd"},
    {"|-O", "sleepy"}, {"|O", "sleepy"}, {"|-o", "sleepy"}, {"|o", "sleepy"},
    {"8-)", "rollingeyes"}, {"8)", "rollingeyes"}, {"8o)", "rollingeyes"}, {"8O)", "rollingeyes"},
    {":-&", "bad"}, {":&", "bad"}, {";o&", "bad"}, {":O&", "bad"},
    {":-SS", "shhh"}, {":SS", "shhh"}, {":-ss", "shhh"}, {":ss", "shhh"},
    {":-?", "thinking"}, {":?", "thinking"},
    {"/:-)", "nea"}, {"/:)", "nea"}, {"/:o)", "nea"}, {"/:O)", "nea"},
    {"@):-", "rose"},
    {"~o)", "coffe"},
    {")-|", "drink"},
    {"*-:-)", "idea"}, {"*-:)", "idea"},
    {"(L)", "heart"}, {"<3", "heart"},
};

EmoticonTable TableOf(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  EmoticonTable table;
  for (const auto& [key, icon] : pairs) table[key] = icon;
  return table;
}

}  // namespace

const EmoticonTable& EmoticonMap() {
  static const EmoticonTable table = TableOf(kMainPairs);
  return table;
}

const EmoticonTable& LateEmoticonMap() {
  static const EmoticonTable table = TableOf({{":)", "smile"}, {":-", "blush"}});
  return table;
}
