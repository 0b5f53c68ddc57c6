// The dialog event package's texts: the Event-header criterion and filter,
// the expiry a watcher is granted, who may watch, and the dialog-info
// document, checked well-formed by xmllint.
#include <gtest/gtest.h>

#include "qor_event_dialog_private.h"
#include "xml_lint.h"

namespace {

// The name before the first semicolon is trimmed and then compared whole and with case, so dialogs
// does not match, nor does dialog standing as a parameter of another package.
TEST(DialogEventFilter, CriterionIsDialogBeforeParametersWithCase) {
  const std::pair<const char*, bool> kCases[] = {
      {"dialog", true},
      {" dialog ", true},
      {"dialog;call-id=a;to-tag=b;from-tag=c", true},
      {"dialog ; call-id=a", true},
      {"Dialog", false},
      {"dialogs", false},
      {"presence;dialog", false},
      {"", false},
      {";dialog", false},
  };
  for (const auto& [event, match] : kCases)
    EXPECT_EQ(match, Qor_DialogEventIsDialogEvent(event)) << event;
}

// Parameter names ignore case, unlike the package name, and must match whole: xcall-id is not
// call-id.
TEST(DialogEventFilter, ParametersTrimmedAndUnquoted) {
  struct Case {
    const char* pcEvent;
    const char *pcCallId, *pcFromTag, *pcToTag;
  };
  // Quotes come off only as a pair, so a single one stays as the value. A parameter without a
  // value reads the same as an absent one, and empty parameters between semicolons are skipped.
  const Case kCases[] = {
      {"dialog", "", "", ""},
      {"dialog;call-id=abc@h;from-tag=f1;to-tag=t1", "abc@h", "f1", "t1"},
      {"dialog ; Call-ID = \"a b\" ; to-tag= t ", "a b", "", "t"},
      {"dialog;call-id", "", "", ""},
      {"dialog;call-id=;from-tag=\"", "", "\"", ""},
      {"dialog;;;x=1;from-tag=q", "", "q", ""},
      {"dialog;xcall-id=1", "", "", ""},
  };
  for (const Case& c : kCases) {
    const T_Qor_DialogFilter filter = Qor_DialogEventReadFilter(c.pcEvent);
    EXPECT_EQ(c.pcCallId, filter.sCallId) << c.pcEvent;
    EXPECT_EQ(c.pcFromTag, filter.sFromTag) << c.pcEvent;
    EXPECT_EQ(c.pcToTag, filter.sToTag) << c.pcEvent;
  }
}

// The granted range is 60 to 3600 seconds. Zero is accepted as it stands instead of being too
// short, because it asks for a fetch or an end.
TEST(DialogEventExpiry, TooShortRefusedLongCapped) {
  const struct {
    T_Qor_UInt32 uiAsked;
    T_Qor_UInt16 usCode;
    T_Qor_UInt32 uiGranted;
  } kCases[] = {{0, 200, 0},       {1, 423, 99},       {30, 423, 99},
                {59, 423, 99},     {60, 200, 60},      {3600, 200, 3600},
                {3601, 200, 3600}, {0xffffffff, 200, 3600}};
  for (const auto& c : kCases) {
    // 99 is a marker no grant in the table produces: finding it after a 423 shows that a refusal
    // leaves the output untouched.
    T_Qor_UInt32 uiGranted = 99;
    EXPECT_EQ(c.usCode, Qor_DialogEventGrantExpiry(c.uiAsked, &uiGranted)) << c.uiAsked;
    EXPECT_EQ(c.uiGranted, uiGranted) << c.uiAsked;
  }
}

// Only the line's own identities watch: a peer it once had a call with
// would otherwise see every later call of the user.
TEST(DialogEventWatchers, OwnIdentitiesOnly) {
  const std::vector<std::string> own = {"sip:alice@ims.example", "tel:+15550100"};
  // Scheme and host ignore case. In the last row the backslash escapes the second quote, so the
  // display name never closes and the address after it still counts as quoted text.
  const std::pair<const char*, bool> kCases[] = {
      {"<sip:alice@ims.example>", true},
      {"\"A\" <SIP:alice@IMS.example>", true},
      {"tel:+15550100", true},
      {"sip:Alice@ims.example", false},  // the user part keeps its case
      {"sip:mallory@ims.example", false},
      {"sip:bob@peer.example", false},
      {"", false},
      {"<>", false},
      // An own identity inside a display name is not the watcher's address.
      {"\"<sip:alice@ims.example>\" <sip:mallory@evil.example>", false},
      {"\"x\\\" <sip:alice@ims.example>", false},
  };
  for (const auto& [watcher, allowed] : kCases)
    EXPECT_EQ(allowed, Qor_DialogEventWatcherAllowed(watcher, own)) << watcher;
}

// The entity is the bare URI, without display name and angle brackets. State 4 is written as
// confirmed and 2 as proceeding.
TEST(DialogEventDocument, FullWithEveryDialogInOrder) {
  const std::string doc =
      Qor_DialogEventDocument(1, true, "\"Alice\" <sip:alice@ims.example>", {{1, 4}, {2, 2}});
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\"\n"
      "version=\"1\" state=\"full\" entity=\"sip:alice@ims.example\">\n"
      "<dialog id=\"1\">\n<state>confirmed</state>\n</dialog>\n"
      "<dialog id=\"2\">\n<state>proceeding</state>\n</dialog>\n"
      "</dialog-info>",
      doc);
  EXPECT_TRUE(XmlWellFormed(doc));
}

TEST(DialogEventDocument, PartialVersionsAndEveryStateWellFormed) {
  for (T_Qor_Int32 eState = 0; eState <= 6; ++eState) {
    // The version is the state plus 2, so it runs from 2 to 8 and a mix-up of the two numbers
    // would show.
    const std::string doc = Qor_DialogEventDocument(eState + 2, false, "sip:a@b", {{7, eState}});
    EXPECT_NE(std::string::npos, doc.find("state=\"partial\"")) << eState;
    EXPECT_NE(std::string::npos, doc.find("version=\"" + std::to_string(eState + 2) + "\""));
    // The < after the state text makes the search match the whole element content, not just its
    // beginning.
    EXPECT_NE(std::string::npos,
              doc.find(std::string("<state>") + Qor_DialogEventStateText(eState) + "<"));
    EXPECT_TRUE(XmlWellFormed(doc)) << doc;
  }
  EXPECT_STREQ("trying", Qor_DialogEventStateText(1));
  EXPECT_STREQ("terminated", Qor_DialogEventStateText(5));
}

// The entity is not refused but written so that it cannot leave its attribute: markup characters
// are escaped, and the document must parse whatever bytes came in.
TEST(DialogEventDocument, HostileEntityEscapedAndStillWellFormed) {
  const char* const kEntities[] = {
      "<sip:a\"><evil/>@b>",
      "sip:a&b@c'd",
      "sip:x@y\"> <dialog id=\"9\"",
      "<sip:a@b\x01\x1f>",
      "sip:\xff\xfe@b\xc3",
      "",
  };
  for (const char* entity : kEntities) {
    const std::string doc = Qor_DialogEventDocument(3, true, entity, {});
    EXPECT_EQ(std::string::npos, doc.find("<evil")) << entity;
    // Finding id="9" unescaped would mean the entity's quote had closed the attribute and its text
    // had become markup.
    EXPECT_EQ(std::string::npos, doc.find("id=\"9\"")) << entity;
    EXPECT_TRUE(XmlWellFormed(doc)) << doc;
  }
  // A byte that is not valid UTF-8 is percent-encoded instead: 0xff becomes %FF, which keeps the
  // document true to its declared encoding.
  EXPECT_EQ("&amp;&lt;&gt;&quot;&apos;a", Qor_DialogEventXmlEscape("&<>\"'a"));
  EXPECT_NE(std::string::npos,
            Qor_DialogEventDocument(1, true, "sip:\xff@b", {}).find("entity=\"sip:%FF@b\""));
}

}  // namespace
