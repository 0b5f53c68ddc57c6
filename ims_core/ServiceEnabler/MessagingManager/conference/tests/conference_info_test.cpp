// Conference-info documents as a group chat reads them: who is present and
// who has gone by endpoint status or deletion, whatever the prefix or the
// layout; the document's state and version; documents refused whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor_im_conference.h"
#include "uri_lists.h"

namespace {

using uri_lists::Texts;

const char* kNs = "urn:ietf:params:xml:ns:conference-info";

// The users text goes in as it stands. Markup from User has no prefix, so it falls in the
// conference-info namespace only while prefix is empty and the default declaration covers it.
std::string Doc(const std::string& attributes, const std::string& users,
                const std::string& prefix = "") {
  const std::string p = prefix.empty() ? "" : prefix + ":";
  const std::string decl = prefix.empty() ? " xmlns=\"" + std::string(kNs) + "\""
                                          : " xmlns:" + prefix + "=\"" + kNs + "\"";
  return "<?xml version=\"1.0\"?><" + p + "conference-info" + decl + " entity=\"sip:conf@x\" " +
         attributes + "><" + p + "users>" + users + "</" + p + "users></" + p + "conference-info>";
}

// Each letter of statuses makes one endpoint: 'c' connected, 'd' disconnected, any other alerting.
// "dc" thus gives two endpoints under one user, and an empty string a user with none. An empty
// state leaves the attribute out altogether.
std::string User(const std::string& entity, const std::string& statuses,
                 const std::string& state = "") {
  std::string text = "<user entity=\"" + entity + "\"" + (state.empty() ? "" : " state=\"" + state + "\"") + ">";
  for (const char c : statuses) {
    const std::string status = c == 'c' ? "connected" : c == 'd' ? "disconnected" : "alerting";
    text += "<endpoint entity=\"" + entity + ";ep\"><status>" + status + "</status></endpoint>";
  }
  return text + "</user>";
}

struct Read {
  T_Qor_Status status;
  std::vector<std::string> joined, left;
  T_Qor_Bool full, ended;
  T_Qor_UInt32 version;
};

// Reads the document and copies the result into plain strings, so a test can compare it after the
// info is freed. The free also runs after a refused document, whose info the parser leaves empty.
Read Parse(const std::string& doc) {
  T_Qor_ConferenceInfo info{};
  const T_Qor_Status status = Qor_ConferenceInfoParse(doc.data(), static_cast<T_Qor_UInt32>(doc.size()), &info);
  Read r{status, Texts(info.m_stJoined), Texts(info.m_stLeft), info.m_bFullState,
         info.m_bConferenceEnded, info.m_uiVersion};
  Qor_ConferenceInfoFree(&info);
  return r;
}

using Uris = std::vector<std::string>;

TEST(ConferenceInfo, UsersJoinOrLeaveByEndpointStatusOrDeletion) {
  struct Case {
    const char* name;
    std::string users;
    Uris joined, left;
  };
  // Has the same content as the first case below, but with line breaks and blanks between elements
  // and around the status words. It must read the same, so the status text is compared without its
  // surrounding whitespace.
  const std::string spaced =
      "\n  <user entity=\"sip:a@x\">\n    <endpoint>\n      <status>\n        connected\n      "
      "</status>\n    </endpoint>\n  </user>\n  <user entity=\"sip:b@x\">\n    <endpoint>"
      "<status> disconnected </status></endpoint>\n  </user>\n";
  // One connected endpoint is enough to join, while leaving takes every endpoint disconnected or
  // the user's state "deleted". So "dc" joins, "ad" lands in neither list, and "deleted" wins over
  // a connected endpoint. A user in neither list is no error: the document still succeeds.
  const Case cases[] = {
      {"connected and disconnected", User("sip:a@x", "c") + User("sip:b@x", "d"), {"sip:a@x"}, {"sip:b@x"}},
      {"deleted whatever its status", User("sip:a@x", "c", "deleted"), {}, {"sip:a@x"}},
      {"one endpoint still connected", User("sip:a@x", "dc"), {"sip:a@x"}, {}},
      {"still alerting is neither", User("sip:a@x", "a"), {}, {}},
      {"alerting and disconnected is neither", User("sip:a@x", "ad"), {}, {}},
      {"no endpoints is neither", User("sip:a@x", ""), {}, {}},
      {"full user state with no endpoint is neither", User("sip:a@x", "", "full"), {}, {}},
      {"indented layout changes nothing", spaced, {"sip:a@x"}, {"sip:b@x"}},
      {"status compared exactly", "<user entity=\"sip:a@x\"><endpoint><status>Disconnected</status>"
                                  "</endpoint></user>", {}, {}},
      {"no entity is skipped", "<user><endpoint><status>connected</status></endpoint></user>", {}, {}},
      {"status outside an endpoint is not the user's",
       "<user entity=\"sip:a@x\"><status>connected</status></user>", {}, {}},
      {"other namespaces are passed over",
       "<user entity=\"sip:a@x\"><x:endpoint xmlns:x=\"urn:other\"><x:status>connected</x:status>"
       "</x:endpoint></user>", {}, {}},
      {"document order kept", User("sip:b@x", "c") + User("sip:a@x", "c"), {"sip:b@x", "sip:a@x"}, {}},
  };
  for (const Case& c : cases) {
    const Read r = Parse(Doc("state=\"partial\" version=\"2\"", c.users));
    EXPECT_EQ(e_Qor_Status_Success, r.status) << c.name;
    EXPECT_EQ(c.joined, r.joined) << c.name;
    EXPECT_EQ(c.left, r.left) << c.name;
  }
}

TEST(ConferenceInfo, AnyPrefixOrNoneReadsTheSame) {
  const std::string users = User("sip:a@x", "c");
  // Written out by hand because User makes elements without a prefix, which would not belong to
  // the namespace bound to "ci" here.
  const std::string prefixed =
      "<?xml version=\"1.0\"?><ci:conference-info xmlns:ci=\"" + std::string(kNs) +
      "\" state=\"full\" version=\"7\"><ci:users><ci:user entity=\"sip:a@x\"><ci:endpoint>"
      "<ci:status>connected</ci:status></ci:endpoint></ci:user></ci:users></ci:conference-info>";
  // Declares no namespace at all and is still accepted, unlike a root in a foreign namespace,
  // which is refused.
  const std::string bare = "<conference-info state=\"full\" version=\"7\"><users>" + users +
                           "</users></conference-info>";
  for (const std::string& doc : {Doc("state=\"full\" version=\"7\"", users), prefixed, bare}) {
    const Read r = Parse(doc);
    EXPECT_EQ(e_Qor_Status_Success, r.status) << doc;
    EXPECT_EQ(Uris{"sip:a@x"}, r.joined) << doc;
    EXPECT_EQ(1, r.full) << doc;
    EXPECT_EQ(7u, r.version) << doc;
  }
}

TEST(ConferenceInfo, DocumentStateAndVersion) {
  struct Case {
    std::string attributes;
    T_Qor_Bool full, ended;
    T_Qor_UInt32 version;
  };
  // A version that cannot be read does not refuse the document; it gives 0. 4294967295 is the
  // largest that fits 32 bits and is kept, 4294967296 is one too many. "-1" must give 0 too, not
  // wrap round to 4294967295. A missing state counts as neither full nor ended.
  const Case cases[] = {
      {"state=\"full\" version=\"1\"", 1, 0, 1},
      {"state=\"partial\" version=\"4294967295\"", 0, 0, 4294967295u},
      {"state=\"deleted\" version=\"3\"", 0, 1, 3},
      {"state=\"disconnected\" version=\"3\"", 0, 1, 3},
      {"version=\"4294967296\"", 0, 0, 0},
      {"version=\"x\"", 0, 0, 0},
      {"version=\"-1\"", 0, 0, 0},
      {"version=\"\"", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Read r = Parse(Doc(c.attributes, ""));
    EXPECT_EQ(e_Qor_Status_Success, r.status) << c.attributes;
    EXPECT_EQ(c.full, r.full) << c.attributes;
    EXPECT_EQ(c.ended, r.ended) << c.attributes;
    EXPECT_EQ(c.version, r.version) << c.attributes;
  }
}

TEST(ConferenceInfo, DocumentsThatAreNoConferenceInfoAreRefusedWhole) {
  struct Case {
    std::string doc;
    T_Qor_Status status;
  };
  const std::string good = Doc("state=\"full\" version=\"1\"", User("sip:a@x", "c"));
  // Text the XML reader cannot accept gives UnknownFailure; well-formed XML with the wrong root
  // gives InvalidParameter. The first case cuts "info>" off the closing tag, after the user has
  // been read completely. The last has a root that is accepted elsewhere without a namespace, so
  // it is the DOCTYPE with its entity that gets it refused.
  const Case cases[] = {
      {good.substr(0, good.size() - 5), e_Qor_Status_UnknownFailure},
      {"", e_Qor_Status_UnknownFailure},
      {"<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\"/>", e_Qor_Status_InvalidParameter},
      {"<conference-info xmlns=\"urn:other\"/>", e_Qor_Status_InvalidParameter},
      {"<u:conference-info/>", e_Qor_Status_UnknownFailure},  // prefix never declared
      {"<!DOCTYPE c [<!ENTITY e \"sip:a@x\">]><conference-info/>", e_Qor_Status_UnknownFailure},
  };
  for (const Case& c : cases) {
    const Read r = Parse(c.doc);
    EXPECT_EQ(c.status, r.status) << c.doc;
    // Matters most for the truncated document: sip:a@x was already seen as connected before the
    // error, yet must not be handed out.
    EXPECT_TRUE(r.joined.empty() && r.left.empty()) << c.doc;
  }
}

}  // namespace
