// A chat line as the conversation page shows it: the text escaped as
// markup text, its smileys turned into the program's own pictures.
#ifndef OSTREL_CHAT_HTML_H
#define OSTREL_CHAT_HTML_H

#include <string>
#include <string_view>

// "&", "<", ">" and '"' as their entities, as Qt's toHtmlEscaped writes them.
std::string HtmlEscaped(std::string_view text);

// The UTF-8 line as markup: escaped, with every smiley of the two emoticon
// tables as the picture tag of its icon (EmoticonTag).
std::string ChatLineHtml(std::string_view text);

// The picture of an icon: a resource of the program, its source quoted,
// followed by one blank.
std::string EmoticonTag(std::string_view icon);

#endif
