// The reader of name-addr values from peers, on any bytes: it reads only
// the bytes it is given; the URI a text names is the one it reads (a bare
// text's whole); what it reads, written back as "display" <uri>
// (and in the writer's own form), reads as the same display name and URI;
// and any display name at all, quoted with its quoted pairs in front of a
// bracketed URI, reads back as itself, never as a piece of the address.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "qor_name_addr.h"

namespace {

void Expect(bool condition) {
  if (!condition) abort();
}

void ReadsAs(const std::string& text, const std::string& display, const std::string& uri) {
  T_Qor_NameAddr parts;
  Expect(Qor_IsSuccess(Qor_NameAddrRead(text, &parts)));
  Expect(parts.display == display && parts.uri == uri);
}

// A URI as a peer can bracket it: no angle brackets, no blanks at its ends.
std::string BracketableUri(std::string_view bytes) {
  std::string uri;
  for (char c : bytes)
    if (c != '<' && c != '>') uri += c;
  const size_t first = uri.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return uri.substr(first, uri.find_last_not_of(" \t") - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's length, so that a read past it is caught.
  const std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  if (size != 0) memcpy(copy.get(), data, size);
  const std::string_view input(copy.get(), size);

  T_Qor_NameAddr parts;
  if (Qor_IsSuccess(Qor_NameAddrRead(input, &parts))) {
    Expect(!parts.uri.empty() && parts.uri.find_first_of("<>") == std::string::npos);
    const std::string spaced = parts.display.empty()
                                   ? "<" + parts.uri + ">"
                                   : Qor_NameAddrQuoted(parts.display) + " <" + parts.uri + ">";
    ReadsAs(spaced, parts.display, parts.uri);
    ReadsAs(Qor_NameAddrWrite(parts.display, parts.uri), parts.display, parts.uri);
    // The URI the text names: the bracketed one, or a bare text whole.
    const std::string named = Qor_NameAddrUri(input);
    Expect(parts.bBracketed ? named == parts.uri
                            : named.compare(0, parts.uri.size(), parts.uri) == 0);
  } else {
    Expect(parts.uri.empty() && parts.display.empty() && parts.parameters.empty());
    Expect(Qor_NameAddrUri(input).empty());
  }

  // The input cut in two: a display name of any bytes, and a URI.
  const size_t cut = input.find('\0');
  if (cut == std::string_view::npos) return 0;
  const std::string display(input.substr(0, cut));
  const std::string uri = BracketableUri(input.substr(cut + 1));
  if (uri.empty()) return 0;
  ReadsAs(Qor_NameAddrQuoted(display) + " <" + uri + ">;tag=1", display, uri);
  return 0;
}
