// The busy callee's dialog list built from its dialog-info documents: what a
// full and a partial document do to the list, and documents refused with the
// list kept as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_log_test.h"
#include "qor_ms_readers_private.h"

namespace {

// A document of the given state and version around dialog elements, in the
// dialog-info namespace under the prefix given ("" for the default namespace).
std::string Document(const std::string& state, const std::string& dialogs,
                     const std::string& prefix = "") {
  const std::string p = prefix.empty() ? "" : prefix + ":";
  const std::string xmlns = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  std::string body = dialogs;
  // The dialogs are written unprefixed; give them the document's prefix.
  for (size_t at = 0; (at = body.find('<', at)) != std::string::npos; at++) {
    const size_t name = body[at + 1] == '/' ? at + 2 : at + 1;
    body.insert(name, p);
  }
  return "<?xml version=\"1.0\"?>\n<" + p + "dialog-info " + xmlns +
         "=\"urn:ietf:params:xml:ns:dialog-info\" version=\"1\" state=\"" + state +
         "\" entity=\"sip:bob@example.com\">" + body + "</" + p + "dialog-info>";
}

std::string Dialog(const std::string& id, const std::string& state) {
  const std::string inner = state.empty() ? "" : "<state>" + state + "</state>";
  return "<dialog id=\"" + id + "\" call-id=\"c-" + id + "\" direction=\"recipient\">" + inner +
         "</dialog>";
}

class DialogInfoTest : public CapturedLogTest {
 protected:
  T_Qor_Status Read(const std::string& body) {
    return Qor_MSDialogInfoRead(&m_list, body.data(), static_cast<T_Qor_UInt32>(body.size()));
  }
  std::vector<std::string> Ids() const {
    std::vector<std::string> ids;
    for (const T_Qor_MSDialogInfo& d : m_list.dialogs) ids.push_back(d.id);
    return ids;
  }
  T_Qor_MSDialogList m_list;
};

TEST_F(DialogInfoTest, ConfirmedDialogKeepsTheWatchUntilItTerminates) {
  ASSERT_EQ(Read(Document("full", Dialog("d1", "confirmed"))), e_Qor_Status_Success);
  ASSERT_EQ(Ids(), std::vector<std::string>{"d1"});
  EXPECT_EQ(m_list.dialogs[0].state, e_Qor_DialogInfoState_Confirmed);
  EXPECT_EQ(m_list.dialogs[0].callId, "c-d1");
  EXPECT_EQ(m_list.dialogs[0].direction, "recipient");
  ASSERT_EQ(Read(Document("partial", Dialog("d1", "terminated"))), e_Qor_Status_Success);
  EXPECT_TRUE(m_list.exists);
  EXPECT_TRUE(m_list.dialogs.empty());
}

// Each row: the documents read in turn, and the ids listed after the last.
struct Sequence {
  std::vector<std::string> documents;
  std::vector<std::string> ids;
};

TEST_F(DialogInfoTest, FullDocumentReplacesPartialMerges) {
  const Sequence kSequences[] = {
      // A full document with no dialog: an empty list, the callee is free.
      {{Document("full", "")}, {}},
      // A full document that no longer names a dialog: it is gone.
      {{Document("full", Dialog("a", "confirmed") + Dialog("b", "early")),
        Document("full", Dialog("b", "confirmed"))},
       {"b"}},
      // Partial documents add and update; terminated entries leave.
      {{Document("full", Dialog("a", "trying")), Document("partial", Dialog("b", "early")),
        Document("partial", Dialog("a", "confirmed"))},
       {"a", "b"}},
      // A dialog element without a state changes nothing, in either kind.
      {{Document("full", Dialog("a", "confirmed")), Document("partial", Dialog("a", "")),
        Document("partial", Dialog("z", ""))},
       {"a"}},
      {{Document("full", Dialog("a", "confirmed")), Document("full", Dialog("a", ""))}, {"a"}},
      {{Document("full", Dialog("a", "confirmed")), Document("full", Dialog("q", ""))}, {}},
      // Ids match without regard to case.
      {{Document("full", Dialog("AbC", "early")), Document("partial", Dialog("abc", "terminated"))},
       {}},
      // A terminated dialog never enters the list.
      {{Document("full", Dialog("a", "Terminated"))}, {}},
  };
  for (const Sequence& s : kSequences) {
    m_list = T_Qor_MSDialogList();
    for (const std::string& document : s.documents) {
      ASSERT_EQ(Read(document), e_Qor_Status_Success) << document;
    }
    EXPECT_EQ(Ids(), s.ids) << s.documents.back();
  }
}

TEST_F(DialogInfoTest, AnyPrefixOrDefaultNamespaceReadsAlike) {
  for (const std::string prefix : {"", "d", "di"}) {
    m_list = T_Qor_MSDialogList();
    ASSERT_EQ(Read(Document("full", Dialog("x", "CONFIRMED"), prefix)), e_Qor_Status_Success)
        << prefix;
    EXPECT_EQ(Ids(), std::vector<std::string>{"x"}) << prefix;
  }
}

TEST_F(DialogInfoTest, UnreadElementsAreSkippedWithTheirContent) {
  const std::string dialog =
      "<dialog id=\"a\"><local><identity>sip:bob@h</identity><target uri=\"sip:b@h\">"
      "<param pname=\"x\" pval=\"y\"/></target></local><duration>30</duration>"
      "<state event=\"rejected\" code=\"486\">\n  terminated\n</state>"
      "<remote><identity>sip:al@h</identity></remote></dialog>"
      "<x:ext xmlns:x=\"urn:x\"><dialog id=\"zz\"><state>confirmed</state></dialog></x:ext>";
  ASSERT_EQ(Read(Document("full", Dialog("b", "early") + dialog)), e_Qor_Status_Success);
  EXPECT_EQ(Ids(), std::vector<std::string>{"b"});
}

TEST_F(DialogInfoTest, RefusedDocumentsLeaveTheListAsItWas) {
  // A partial document before any full one: 14, and still no list.
  EXPECT_EQ(Read(Document("partial", Dialog("a", "confirmed"))), e_Qor_Status_IllegalState);
  EXPECT_FALSE(m_list.exists);
  const std::string kRefused[] = {
      Document("full", Dialog("a", "busy")),
      Document("full", "<dialog id=\"a\"><state>early</state><state>early</state></dialog>"),
      Document("full", "<dialog id=\"a\"><state>early<b/></state></dialog>"),
      Document("full", "<dialog id=\"a\"><dialog id=\"b\"/></dialog>"),
      Document("full", "<dialog><state>early</state></dialog>"),  // no id to key it
      Document("whole", Dialog("a", "early")),
      "<dialog-info state=\"full\"><dialog id=\"a\"><state>early</state></dialog></dialog-info>",
      "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\"/>",
      "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"x\" state=\"full\"/>",
      "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" state=\"full\">",
      "<!DOCTYPE d [<!ENTITY e \"early\">]><dialog-info "
      "xmlns=\"urn:ietf:params:xml:ns:dialog-info\" state=\"full\"><dialog id=\"a\"><state>&e;"
      "</state></dialog></dialog-info>",
      "",
  };
  ASSERT_EQ(Read(Document("full", Dialog("kept", "confirmed"))), e_Qor_Status_Success);
  for (const std::string& document : kRefused) {
    EXPECT_TRUE(Qor_IsFailure(Read(document))) << document;
    EXPECT_EQ(Ids(), std::vector<std::string>{"kept"}) << document;
  }
}

}  // namespace
