// The desktop's account texts on any bytes: the user name escapes into
// nothing that could end a SIP user part (or be read as the start of its
// parameters, its headers or a list's next address) and reads back to the
// trimmed input; the codec setting read, written and read again gives the
// same lists; the bare URI and an identity's host are pieces of the input,
// the host without what could follow it, and any text as a quoted
// display name leaves the address after it found; an address to dial, once
// made into a URI, dials that same URI again and holds nothing that could
// end it; the wizard's address read back from its parts gives them again;
// a status always has words; a typed port range stored, shown and typed
// again stores the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bare_sip_uri.h"
#include "call_outcome.h"
#include "codec_list.h"
#include "port_range.h"
#include "sip_address.h"
#include "sip_user_name.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

void UserName(std::string_view input) {
  std::string escaped;
  if (SipUserNameEscape(input, &escaped) != SipUserNameCheck::Ok) return;
  Check(escaped.find_first_of(" \t\r\n<>@:\";?,") == std::string::npos);
  std::string back;
  Check(SipUserNameUnescape(escaped, &back));
  const size_t first = input.find_first_not_of(" \t");
  const size_t last = input.find_last_not_of(" \t");
  Check(back == input.substr(first, last - first + 1));
}

void Codecs(std::string_view input) {
  const CodecLists lists = CodecListsFromValue(input);
  Check(lists.available.size() + lists.used.size() >= KnownCodecs().size());
  std::string value;
  if (!CodecValueFromUsed(lists.used, &value)) {
    Check(lists.used.empty());
    return;
  }
  const CodecLists again = CodecListsFromValue(value);
  Check(again.used == lists.used && again.available == lists.available);
}

void Uri(std::string_view input) {
  const std::string bare = BareSipUri(input);
  Check(input.find(bare) != std::string_view::npos);
  Check(SipUserPart(input).size() <= input.size());
  const std::string domain = SipUriDomain(input);
  Check(input.find(domain) != std::string_view::npos);
  Check(domain.find_first_of(";?>,@") == std::string::npos);
  // The input as a display name, quoted as a sender would write it: the
  // address after it is found whatever the name holds.
  std::string quoted = "\"";
  for (char c : input) quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  Check(BareSipUri(quoted + "\" <sip:peer@ostrel.test>;tag=1") == "sip:peer@ostrel.test");
}

void DialTarget(std::string_view input) {
  std::string uri;
  if (!DialTargetUri(input, "ostrel.test", &uri).empty()) return;
  Check(uri.rfind("sip:", 0) == 0 || uri.rfind("tel:", 0) == 0);
  Check(uri.find_first_of(" \t\r\n<>\"") == std::string::npos);
  // Escaping may make the address longer than anyone may type: then only
  // the length is refused when it is read again.
  std::string again;
  const std::string problem = DialTargetUri(uri, "ostrel.test", &again);
  Check(problem.empty() ? again == uri : problem == "The address is too long.");
}

void Account(std::string_view input) {
  AccountAddress address;
  if (!AccountAddressParse(input, &address).empty()) return;
  Check(IsSipHost(address.domain));
  Check(SipUriDomain("sip:" + address.escapedUser + "@" + address.domain) == address.domain);
  AccountAddress again;
  Check(AccountAddressParse("sip:" + address.user + "@" + address.domain, &again).empty());
  Check(again.user == address.user && again.escapedUser == address.escapedUser &&
        again.domain == address.domain);
}

void Status(std::string_view input) {
  const int status = input.empty() ? 0 : static_cast<unsigned char>(input[0]) * 3;
  Check(!CallStatusWords(status).empty());
}

void Ports(std::string_view input) {
  std::string stored;
  if (!PortRangeFromTyped(input, &stored)) return;
  std::string again;
  Check(PortRangeFromTyped(PortRangeShown(stored), &again) && again == stored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  UserName(input);
  Codecs(input);
  Uri(input);
  DialTarget(input);
  Account(input);
  Status(input);
  Ports(input);
  return 0;
}
