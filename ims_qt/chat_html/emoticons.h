// The two emoticon tables of chat lines: smiley text to icon name, each
// in ascending key order, the late table applied after the main one.
#ifndef OSTREL_EMOTICONS_H
#define OSTREL_EMOTICONS_H

#include <map>
#include <string>

using EmoticonTable = std::map<std::string, std::string>;

const EmoticonTable& EmoticonMap();
const EmoticonTable& LateEmoticonMap();

#endif
