// The audio codec setting ("AMR-WB;AMR;PCMU;"): every codec the core runs
// in calls, by the name the setting gives it and the name a person reads;
// the setting read into the used list (its order, the preference of
// calls) and the ones left available, and the used list written back.
#ifndef OSTREL_CODEC_LIST_H
#define OSTREL_CODEC_LIST_H

#include <string>
#include <string_view>
#include <vector>

struct CodecName {
  const char* setting;  // as the setting names it: "AMR"
  const char* shown;    // as the dialog shows it: "AMR-NB"
};

// The codecs calls can use, in the order the dialog offers them.
const std::vector<CodecName>& KnownCodecs();
// The name a person reads for a codec of the setting (any letter case);
// the setting's own text for one the core does not know.
std::string CodecShownName(std::string_view setting);

struct CodecLists {
  std::vector<std::string> available;  // setting names
  std::vector<std::string> used;
};

// Splits value at ";" into the used list, each known codec once under its
// setting name, matched as the core matches it (letter case aside, names
// trimmed); names the core does not run are left out, as calls leave them
// out. The known codecs not used are available, in the offered order.
CodecLists CodecListsFromValue(std::string_view value);
// Each used name followed by ";". False for an empty list, which would
// leave calls without a codec, or a name holding ";".
bool CodecValueFromUsed(const std::vector<std::string>& used, std::string* pValue);

#endif
