// Two signalling-compression systems in one process, a compartment each
// way, and the SIP dialog of tests/data/sip that they carry: what one
// compresses the other decompresses and confirms, NACKs going back.
#ifndef SIGCOMP_SIP_DIALOG_H
#define SIGCOMP_SIP_DIALOG_H

#include <dirent.h>
#include <algorithm>
#include <string>

#include "sigcomp_test_support.h"

struct SipMessage {
  bool from_a;  // else from b
  std::string name;
  Bytes text;
};

// The dialog's messages in file order, lines ending in CRLF.
inline std::vector<SipMessage> SipDialog() {
  const std::string dir = std::string(VORN_SIGCOMP_TEST_DATA) + "/sip";
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".sip") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<SipMessage> dialog;
  for (const std::string& name : names) {
    Bytes text;
    for (uint8_t c : ReadTestFile("sip/" + name)) {
      if (c == '\n') text.push_back('\r');
      text.push_back(c);
    }
    dialog.push_back({name[3] == 'a', name, text});
  }
  return dialog;
}

// A NOTIFY whose body is a resource list of `size` bytes or a little more.
inline Bytes LargeNotify(size_t size) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<list xmlns=\"urn:ietf:"
      "params:xml:ns:rlmi\" uri=\"sip:friends@example.org\" version=\"7\">\r\n";
  for (int i = 0; body.size() < size; ++i) {
    body += "  <resource uri=\"sip:user" + std::to_string(i * 7919 % 100000) +
            "@example.org\"><name>User " + std::to_string(i) + "</name><instance id=\"i" +
            std::to_string(i * 31 % 977) + "\" state=\"active\" cid=\"c" + std::to_string(i) +
            "@example.org\"/></resource>\r\n";
  }
  const std::string text =
      "NOTIFY sip:alice@127.0.0.1:5062;comp=sigcomp SIP/2.0\r\nVia: SIP/2.0/UDP "
      "127.0.0.1:5064;branch=z9hG4bKbig\r\nEvent: presence;eventlist\r\nContent-Type: "
      "application/rlmi+xml\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  return Bytes(text.begin(), text.end());
}

class SigcompPeer {
 public:
  SigcompPeer() {
    system.configure(32768, 32, 2, nullptr);
    system.init(12222, nullptr);
    system.compartment_create(0, 8192, 0, RecordCreated);
    compartment = LastCompartment();
    TakeReports();
  }
  vorn_sigcomp_instance system;
  uint32_t compartment = 0;
};

// What happened to one message.
struct Delivery {
  Bytes wire;    // what was sent (unframed)
  int status;    // compress status
  Bytes output;  // what the receiver decompressed
  int nack = 0;  // the reason of a NACK that came back, 0 for none
};

inline uintptr_t NextKey() {
  static uintptr_t key = 100;
  return ++key;
}

// Compresses at `from`, decompresses and confirms at `to`; a NACK goes back
// to `from`.
inline Delivery Deliver(SigcompPeer& from, SigcompPeer& to, const Bytes& text, bool stream) {
  Delivery d{};
  from.system.compress(from.compartment, 1, stream ? 1 : 0, text.data(),
                       static_cast<uint32_t>(text.size()), RecordData);
  std::vector<Reported> sent = TakeReports();
  if (sent.size() != 1) return d;
  d.status = sent[0].status;
  d.wire =
      stream && d.status != VORN_SIGCOMP_SENT_UNCOMPRESSED ? Unmark(sent[0].data) : sent[0].data;
  if (d.status == VORN_SIGCOMP_SENT_UNCOMPRESSED) {
    d.output = d.wire;
    return d;
  }
  const uintptr_t key = NextKey();
  to.system.decompress(key, stream ? 1 : 0, sent[0].data.data(),
                       static_cast<uint32_t>(sent[0].data.size()), RecordData);
  std::vector<Reported> got = TakeReports();
  if (got.size() != 1) return d;
  if (got[0].status == VORN_SIGCOMP_SEND_NACK) {
    const Bytes nack = got[0].data;
    from.system.decompress(NextKey(), 0, nack.data(), static_cast<uint32_t>(nack.size()),
                           RecordData);
    std::vector<Reported> back = TakeReports();
    if (!back.empty()) d.nack = back[0].status - VORN_SIGCOMP_NACK_RECEIVED;
    to.system.decompression_confirm(0, key, nullptr);
    return d;
  }
  d.output = got[0].data;
  to.system.decompression_confirm(to.compartment, key, nullptr);
  return d;
}

#endif
