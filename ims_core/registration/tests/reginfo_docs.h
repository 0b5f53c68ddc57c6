// Reginfo documents for the tests: a document, its registrations and
// contacts, written as a notifier writes them.
#ifndef REGINFO_DOCS_H
#define REGINFO_DOCS_H

#include <string>

namespace reginfo_docs {

inline std::string Doc(const std::string& version, const std::string& state,
                       const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"" +
         version + "\" state=\"" + state + "\">\n" + body + "</reginfo>\n";
}

inline std::string Reg(const std::string& user, const std::string& id, const std::string& state,
                       const std::string& contacts = "") {
  return "  <registration aor=\"sip:" + user + "@ims.example.net\" id=\"" + id + "\" state=\"" +
         state + "\">\n" + contacts + "  </registration>\n";
}

// A contact with its URI and further attributes (extra starts with a blank).
inline std::string Contact(const std::string& id, const std::string& state,
                           const std::string& event, const std::string& uri,
                           const std::string& extra = "") {
  return "    <contact id=\"" + id + "\" state=\"" + state + "\" event=\"" + event + "\"" + extra +
         ">\n      <uri>" + uri + "</uri>\n    </contact>\n";
}

}  // namespace reginfo_docs

#endif
