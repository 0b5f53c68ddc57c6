// The audio codec setting ("AMR;PCMU;"): the codecs the dialog offers,
// read into the used list (configuration order) and the ones left
// available, and the used list written back.
#ifndef OSTREL_CODEC_LIST_H
#define OSTREL_CODEC_LIST_H

#include <string>
#include <string_view>
#include <vector>

struct CodecLists {
  std::vector<std::string> available;
  std::vector<std::string> used;
};

// The codecs the dialog knows, in the order it offers them.
const std::vector<std::string>& KnownCodecs();
// Splits value at ";" (names trimmed, empty ones dropped) into the used
// list; each used name takes its first match, case counting, off the
// available list.
CodecLists CodecListsFromValue(std::string_view value);
// Each used name followed by ";". False for an empty list, which would
// leave calls without a codec, or a name holding ";".
bool CodecValueFromUsed(const std::vector<std::string>& used, std::string* pValue);

#endif
