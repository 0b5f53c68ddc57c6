// The reginfo reader: documents in, marks and recorded contacts out, as
// tables; and the copy that puts a failed NOTIFY's state back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_text.h"
#include "qor_reg_provider_private.h"
#include "qor_reginfo.h"
#include "reginfo_docs.h"

namespace {

// Feeds reginfo documents to the reader and checks the resulting record as a line of text.
// Builders make the XML, ReadAll runs a list of documents into one record, and Summary flattens
// that record, so a table row can state the expected state as a string. Documents in one list
// share the record, which makes their order part of each case: version checks and kept contacts
// depend on what came before. Two further tests cover a failed parse with a copy taken beforehand,
// and the lookups by address and by id. Each test creates its own record and frees it at the end.
constexpr const char* kOwn = "<sip:127.0.0.1:5070>";

using reginfo_docs::Doc;
using reginfo_docs::Reg;

// A contact; uri "own" is the terminal's own Contact.
std::string Contact(const std::string& id, const std::string& state, const std::string& event,
                    const std::string& uri = "own", const std::string& extra = "") {
  // The call has to be qualified, because the plain name would find this wrapper again and
  // recurse. The own address is written here without the angle brackets kOwn has, so a match also
  // shows that the reader compares the address and not the raw text.
  return reginfo_docs::Contact(id, state, event, uri == "own" ? "sip:127.0.0.1:5070" : uri, extra);
}

// Prints the absent marker as a dash, so that a field the document did not give cannot be confused
// with a real 0. A record that has taken no document yet therefore starts with "v-", while one
// that took version 0 starts with "v0".
std::string Number(T_Qor_UInt32 value) {
  return value == kQorRegInfoAbsent ? "-" : std::to_string(value);
}

// "v3 partial: alice active m4 [c1 active/shortened exp 300 ra - uri]; ..."
std::string Summary(const T_Qor_RegEventInfo* pInfo) {
  // Indexed directly by eEvent, so the order must follow the enumeration's values and eEvent must
  // lie between 0 and 9. A new event value needs a new entry here before a test can print it.
  static const char* const kEvents[] = {"registered", "created",   "refreshed",
                                        "expired",    "rejected",  "unregistered",
                                        "probation",  "deactivated", "shortened", "none"};
  // A new record has bFull set, which is why the rows with a refused first document expect "v-
  // full:" and not "v- partial:".
  std::string out = "v" + Number(pInfo->uiVersion) + (pInfo->bFull != 0 ? " full:" : " partial:");
  // Starts at 0 so that the loop does nothing if no size is stored.
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pInfo->hRegistrations, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pInfo->hRegistrations, i, &item);
    const auto* pEntry = static_cast<const T_Qor_RegInfoRegistration*>(item);
    std::string aor = QorRegText(pEntry->hAor);
    aor = aor.substr(4, aor.find('@') - 4);
    // The first entry follows the colon after a space and later ones follow "; ", so the text also
    // fixes the order of the entries. The mark is printed as its bare number.
    out += std::string(i == 0 ? " " : "; ") + aor + " " +
           Qor_RegProviderGetRegInfoStateName(pEntry->eState) + " m" +
           std::to_string(pEntry->eMark);
    T_Qor_UInt32 contacts = 0;
    Qor_VectorGetSize(pEntry->hContacts, &contacts);
    for (T_Qor_UInt32 j = 0; j < contacts; ++j) {
      // Reusing item is fine here, because pEntry already holds the registration that it pointed
      // to.
      Qor_VectorGetItemAt(pEntry->hContacts, j, &item);
      const auto* c = static_cast<const T_Qor_RegInfoContact*>(item);
      // For the URI just its presence is printed, so a summary cannot tell which address was
      // stored. Expiry and retry-after go through Number and show a dash when absent.
      out += std::string(" [") + QorRegText(c->hId) + " " +
             (c->eState == 0 ? "active" : c->eState == 1 ? "terminated" : "unset") + "/" +
             kEvents[c->eEvent] + " exp " + Number(c->uiExpires) + " ra " +
             Number(c->uiRetryAfter) + (c->hUri != nullptr ? " uri]" : "]");
    }
  }
  return out;
}

// Status and accepted belong to the last document of a run, while the summary shows the record
// after the whole run. With an empty list the first two stay 0.
struct Read {
  T_Qor_Status status = 0;
  T_Qor_UInt32 accepted = 0;
  std::string summary;
};

Read ReadAll(const std::vector<std::string>& documents, T_Qor_RegEventInfo* pInfo) {
  // Declared outside the loop because its handle is passed into each read and has to stay valid
  // until the last one has finished.
  CoreText own(kOwn);
  Read result;
  for (const std::string& document : documents) {
    // A new argument block for each document sets bAccepted back to 0, so an earlier acceptance
    // cannot pass for that of a later, refused document.
    T_Qor_RegInfoRead read{pInfo, own.h, 0};
    // The length is passed along with the bytes. The status is stored and not asserted, because
    // some callers feed documents that are meant to fail.
    result.status = Qor_RegProviderReadRegInfo(&read, document.data(),
                                               static_cast<T_Qor_UInt32>(document.size()));
    result.accepted = read.bAccepted;
  }
  result.summary = Summary(pInfo);
  return result;
}

// One case of the table: the text shown on failure, the documents, and what is expected after the
// last of them.
struct Row {
  const char* what;
  std::vector<std::string> documents;  // read in order into one state
  T_Qor_UInt32 accepted;               // of the last one
  const char* summary;
};

TEST(ReginfoReader, DocumentsBecomeMarksAndTheOwnContact) {
  const std::string first = Doc("0", "full", Reg("alice", "r1", "active",
                                                  Contact("c1", "active", "registered")));
  // Version 3 leaves room on both sides: rows built on it send 2 as an older document and 4 as a
  // newer one. Alice has the own contact and bob has none, so the two start with different marks,
  // 4 and 2.
  const std::string two = Doc("3", "full", Reg("alice", "r1", "active",
                                                Contact("c1", "active", "registered")) +
                                                Reg("bob", "r2", "active"));
  // In the expected texts m4 goes with an own contact recorded from a document, m2 with an entry
  // stored without one, and m6 with a stored entry whose registration came without an id or with
  // another id. For example, after version 3 a partial version 4 that terminates alice under r1
  // stores her anew behind bob: she gets m2 since that document has no contact, yet keeps c1.
  // Entries a partial document does not name keep their mark. In the row on numbers, 4294967296 is
  // 2 to the power 32, one more than 32 bits can hold.
  const Row rows[] = {
      {"a first full document with version 0 is taken", {first}, 1,
       "v0 full: alice Active m4 [c1 active/registered exp - ra - uri]"},
      {"the same version again is taken only as a full document",
       {first, Doc("0", "full", Reg("bob", "r2", "init"))}, 1, "v0 full: bob Init m2"},
      {"the same version again is not taken as a partial one",
       {first, Doc("0", "partial", Reg("bob", "r2", "init"))}, 0,
       "v0 full: alice Active m4 [c1 active/registered exp - ra - uri]"},
      {"an older version is not", {two, Doc("2", "full", Reg("carol", "r9", "active"))}, 0,
       "v3 full: alice Active m4 [c1 active/registered exp - ra - uri]; bob Active m2"},
      {"a partial document before any entry is refused and changes nothing",
       {Doc("7", "partial", Reg("alice", "r1", "active"))}, 0, "v- full:"},
      {"a full document replaces every earlier entry",
       {two, Doc("4", "full", Reg("carol", "r3", "init"))}, 1, "v4 full: carol Init m2"},
      {"a registration without id keeps its state and is marked done",
       {two, Doc("4", "partial",
                 "<registration aor=\"sip:alice@ims.example.net\" state=\"terminated\"/>")},
       1, "v4 partial: alice Active m6 [c1 active/registered exp - ra - uri]; bob Active m2"},
      {"a partial document adds an address not stored yet",
       {two, Doc("4", "partial", Reg("carol", "r3", "active"))}, 1,
       "v4 partial: alice Active m4 [c1 active/registered exp - ra - uri]; bob Active m2; "
       "carol Active m2"},
      {"a stored entry named again moves to the end",
       {two, Doc("4", "partial", Reg("alice", "r1", "terminated"))}, 1,
       "v4 partial: bob Active m2; alice Terminated m2 [c1 active/registered exp - ra - uri]"},
      {"a stored entry named with another id is not taken",
       {two, Doc("4", "partial", Reg("alice", "rX", "terminated"))}, 1,
       "v4 partial: alice Active m6 [c1 active/registered exp - ra - uri]; bob Active m2"},
      {"shortened without expires is dropped",
       {Doc("1", "full", Reg("alice", "r1", "active", Contact("c1", "active", "shortened")))}, 1,
       "v1 full: alice Active m2"},
      {"probation without retry-after is dropped, with it kept",
       {Doc("1", "full",
            Reg("alice", "r1", "active", Contact("c1", "terminated", "probation")) +
                Reg("bob", "r2", "active",
                    Contact("c2", "terminated", "probation", "own", " retry-after=\"30\"")))},
       1, "v1 full: alice Active m2; bob Active m4 [c2 terminated/probation exp - ra 30 uri]"},
      {"the own contact repeated under its id updates the kept one",
       {first, Doc("1", "partial", Reg("alice", "r1", "active",
                                       Contact("c1", "active", "shortened", "own",
                                               " expires=\"300\"")))},
       1, "v1 partial: alice Active m4 [c1 active/shortened exp 300 ra - uri]"},
      {"the own contact under a new id while the old one is kept is dropped",
       {first, Doc("1", "partial", Reg("alice", "r1", "active",
                                       Contact("c9", "terminated", "expired")))},
       1, "v1 partial: alice Active m2 [c1 active/registered exp - ra - uri]"},
      {"another device's contact is dropped",
       {Doc("1", "full", Reg("alice", "r1", "active",
                             Contact("c1", "active", "registered", "sip:10.0.0.9:5060")))},
       1, "v1 full: alice Active m2"},
      {"a contact after the own one in the same registration is not read",
       {Doc("1", "full", Reg("alice", "r1", "active",
                             Contact("c1", "active", "registered") +
                                 Contact("c2", "terminated", "expired")))},
       1, "v1 full: alice Active m4 [c1 active/registered exp - ra - uri]"},
      {"a contact without its three attributes is dropped",
       {Doc("1", "full", Reg("alice", "r1", "active",
                             "<contact id=\"c1\" state=\"active\"><uri>sip:127.0.0.1:5070</uri>"
                             "</contact>"))},
       1, "v1 full: alice Active m2"},
      {"numbers must be whole 32-bit numbers",
       {Doc("1", "full",
            Reg("alice", "r1", "active",
                Contact("c1", "active", "shortened", "own", " expires=\"12abc\"")) +
                Reg("bob", "r2", "active",
                    Contact("c2", "active", "shortened", "own", " expires=\"4294967296\"")))},
       1, "v1 full: alice Active m2; bob Active m2"},
      {"names and words are read without regard to case",
       {"<REGINFO XMLNS=\"urn:ietf:params:xml:ns:reginfo\" Version=\"1\" STATE=\"Full\">"
        "<Registration AOR=\"sip:alice@ims.example.net\" ID=\"r1\" State=\"ACTIVE\">"
        "<Contact ID=\"c1\" STATE=\"active\" EVENT=\"Created\"><uri>sip:127.0.0.1:5070</uri>"
        "</Contact></Registration></REGINFO>"},
       1, "v1 full: alice Active m4 [c1 active/created exp - ra - uri]"},
      {"prefixed names are not recognised",
       {"<r:reginfo xmlns:r=\"urn:ietf:params:xml:ns:reginfo\" version=\"1\" state=\"full\">"
        "<r:registration aor=\"sip:alice@ims.example.net\" id=\"r1\" state=\"active\"/>"
        "</r:reginfo>"},
       0, "v- full:"},
      {"another namespace is refused",
       {"<reginfo xmlns=\"urn:example:other\" version=\"1\" state=\"full\"/>"}, 0, "v- full:"},
      {"a document without state is refused",
       {"<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"1\"/>"}, 0, "v- full:"},
      // What other elements' contents must not do to the entries.
      {"a rejected registration's contacts go nowhere",
       {Doc("1", "full",
            Reg("alice", "r1", "active") +
                "<registration aor=\"sip:bob@ims.example.net\" state=\"active\">" +
                Contact("c1", "terminated", "deactivated") + "</registration>")},
       1, "v1 full: alice Active m2"},
      {"a nested reginfo element is no document",
       {Doc("1", "full", Reg("alice", "r1", "active", Contact("c1", "active", "registered"))),
        "<x><reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"9\" state=\"full\"/></x>"},
       0, "v1 full: alice Active m4 [c1 active/registered exp - ra - uri]"},
      {"a registration opened inside another ends the first one's open contact",
       {Doc("1", "full",
            "<registration aor=\"sip:alice@ims.example.net\" id=\"r1\" state=\"active\">"
            "<contact id=\"c1\" state=\"active\" event=\"created\">"
            "<registration aor=\"sip:bob@ims.example.net\" id=\"r2\" state=\"active\"/>"
            "</contact></registration>")},
       1, "v1 full: alice Active m2; bob Active m2"},
      {"a contact whose URI never comes is not kept",
       {Doc("1", "full", Reg("alice", "r1", "active",
                             "<contact id=\"c1\" state=\"active\" event=\"created\">"
                             "<uri>urn:uuid:0001</uri></contact>"))},
       1, "v1 full: alice Active m2"},
  };
  for (const Row& row : rows) {
    T_Qor_RegEventInfo* pInfo = nullptr;
    // Each row gets a record of its own, so rows can be added or reordered freely. The check is an
    // ASSERT because Summary reads through the pointer; a failure here ends the test with the
    // remaining rows not run.
    ASSERT_EQ(Qor_RegProviderCreateRegInfo(&pInfo), 10u);
    const Read read = ReadAll(row.documents, pInfo);
    // EXPECT and not ASSERT, so that one failing row does not hide the others and the record is
    // still freed below. The row's text is added because the line number is the same for all rows.
    EXPECT_EQ(read.accepted, row.accepted) << row.what;
    EXPECT_EQ(read.summary, row.summary) << row.what;
    Qor_RegProviderFreeRegInfo(&pInfo);
  }
}

// Shows why a caller copies the record before reading: a document that breaks off late has already
// changed the original, and the copy is what still holds the earlier state.
TEST(ReginfoReader, BrokenXmlIsAFailureAndTheCopyPutsTheStateBack) {
  T_Qor_RegEventInfo* pInfo = nullptr;
  ASSERT_EQ(Qor_RegProviderCreateRegInfo(&pInfo), 10u);
  const std::string good = Doc("5", "full", Reg("alice", "r1", "active",
                                                Contact("c1", "active", "registered")));
  const std::string before = ReadAll({good}, pInfo).summary;
  T_Qor_RegEventInfo* pCopy = nullptr;
  // The copy has to be taken before the broken read. It must share no entries with the original,
  // or clearing those would also empty the copy and the comparison of its summary would fail.
  ASSERT_EQ(Qor_RegProviderCopyRegInfo(pInfo, &pCopy), 10u);
  // Well formed up to the point where the full state has already cleared
  // the entries: the parse fails, the reader's effects stay half done.
  const Read broken =
      ReadAll({Doc("6", "full", Reg("bob", "r2", "active")) + "<unclosed>"}, pInfo);
  EXPECT_EQ(Qor_StatusCode(broken.status), 11u);
  // Proves that the failed read did change the record; without this the check on the copy would
  // show nothing.
  EXPECT_NE(broken.summary, before);
  EXPECT_EQ(Summary(pCopy), before);
  // A DTD is refused outright.
  const Read dtd = ReadAll({"<!DOCTYPE reginfo [<!ENTITY x \"y\">]><reginfo/>"}, pCopy);
  // This read goes into the copy, which still has its entries, so an unchanged summary shows that
  // the refusal comes before anything is cleared. The code also differs from the 11 of the broken
  // document.
  EXPECT_EQ(Qor_StatusCode(dtd.status), 31u);
  EXPECT_EQ(dtd.summary, before);
  // The copy is a record in its own right and is freed separately from the original.
  Qor_RegProviderFreeRegInfo(&pCopy);
  Qor_RegProviderFreeRegInfo(&pInfo);
}

TEST(ReginfoRecords, LookupsCompareAddressesAsUrisAndIdsExactly) {
  T_Qor_RegEventInfo* pInfo = nullptr;
  ASSERT_EQ(Qor_RegProviderCreateRegInfo(&pInfo), 10u);
  ReadAll({Doc("1", "full", Reg("alice", "r1", "active", Contact("c1", "active", "created")))},
          pInfo);
  T_Qor_RegInfoRegistration* pEntry = nullptr;
  // Differs from the document's address in the angle brackets and in the case of the host. Host
  // names in SIP URIs compare without regard to case, so this must still find alice's entry.
  CoreText sameAor("<sip:alice@IMS.example.net>");
  EXPECT_EQ(Qor_RegProviderFindRegInfoRegistration(pInfo, sameAor, &pEntry), 10u);
  // Has to stop the test on null, since the contact lookups below search inside this entry.
  ASSERT_NE(pEntry, nullptr);
  CoreText otherAor("sip:bob@ims.example.net");
  T_Qor_RegInfoRegistration* pNone = nullptr;
  EXPECT_EQ(Qor_RegProviderFindRegInfoRegistration(pInfo, otherAor, &pNone), 30u);
  T_Qor_RegInfoContact* pContact = nullptr;
  // Ids are opaque text, unlike addresses: "c1" finds the contact, while "C1" is answered with 30,
  // the same status as an address that is not stored.
  CoreText id("c1"), upper("C1");
  EXPECT_EQ(Qor_RegProviderFindRegInfoContact(pEntry, id, &pContact), 10u);
  EXPECT_EQ(Qor_RegProviderFindRegInfoContact(pEntry, upper, &pContact), 30u);
  // The name is compared letter by letter, so a change to its spelling in the provider fails here.
  // State 6 has no name of its own and falls back to "unknown".
  EXPECT_STREQ(Qor_RegProviderGetRegInfoStateName(4), "Deregistereing");
  EXPECT_STREQ(Qor_RegProviderGetRegInfoStateName(6), "unknown");
  Qor_RegProviderFreeRegInfo(&pInfo);
}

}  // namespace
