// A file a peer offers, as the desktop names, shows and measures it. The
// offered name never decides where a file goes: it is cut down to the
// plain base name the core gives the file it receives, inside the folder
// the caller names, and numbered like the core's when the name is taken.
// The size is measured in the kilobytes of 1000 bytes the transfer limits
// use, and the limits are the configuration's texts.
#ifndef OSTREL_OFFER_NAMES_H
#define OSTREL_OFFER_NAMES_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The offered name as a base name: no separator, control character, invalid
// UTF-8, leading dot, dash or blank, "..", at most 200 bytes cut on a
// character boundary with the extension kept; "file" when nothing is left.
// Cutting it down again changes nothing.
std::string OfferSafeName(std::string_view offered);

// folder + "/" + the safe name, or its first free numbered form
// ("name(1).ext", "name(2).ext" ...) when taken(path) says the path is
// taken. The second form asks the file system (an entry of any kind,
// a dangling link too, counts as taken).
std::string OfferSafePath(const std::string& folder, std::string_view offered,
                          const std::function<bool(const std::string&)>& taken);
std::string OfferSafePath(const std::string& folder, std::string_view offered);

// A dialog shows the safe name, set as plain text; this is the same
// escaped for a label that takes markup.
std::string OfferSafeNameHtml(std::string_view offered);

// Whole kilobytes of 1000 bytes, rounded down: 1999 bytes are 1.
uint64_t OfferKilobytes(uint64_t bytes);

// A size as the program shows it, in units of 1000 like the limits:
// "999 Bytes", then KB, MB and GB rounded to two places ("1.5 KB",
// "1000 KB" for 999,999 bytes, "18446744073.71 GB" at the top).
std::string OfferSizeText(uint64_t bytes);

// A limit as the configuration holds it, read like QString::toInt: an
// optional sign and decimal digits within blanks, in int's range; any
// other text (an empty one too) reads as 0.
int OfferLimitKilobytes(std::string_view text);

// Where a size stands against the two limits (each off at 0 or below):
// above the maximum refuses, above the warning asks. With a maximum of M,
// M * 1000 + 999 bytes are within it and (M + 1) * 1000 are above it.
enum class OfferSizeCheck { Within, AboveWarning, AboveMaximum };
OfferSizeCheck OfferCheckSize(uint64_t bytes, std::string_view maximum, std::string_view warning);

#endif
