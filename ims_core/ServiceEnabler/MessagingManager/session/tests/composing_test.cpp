// Is-composing documents as RFC 3994 writes them, and what they, another
// message and the time-out do to the remote party's composing state.
#include <gtest/gtest.h>

#include <string>

#include "composing_examples.h"
#include "core_text.h"
#include "qor_im_session.h"
#include "qor_status.h"

namespace {

using composing_examples::kActive;
using composing_examples::kIdle;

// The root name goes into both tags, so a prefixed root such as "ic:isComposing" closes properly
// as long as ns binds the same prefix. The inner text is put in as it is, without escaping.
std::string Doc(const std::string& inner, const char* root = "isComposing",
                const char* ns = "xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\"") {
  return std::string("<") + root + " " + ns + ">" + inner + "</" + root + ">";
}

struct Parsed {
  T_Qor_Status status;
  T_Qor_Int32 state, type;
  T_Qor_UInt32 refresh;
  std::string lastActive;
};
Parsed Parse(const std::string& doc) {
  T_Qor_ImComposingInfo info{};
  // The status is reduced to its bare code because the table compares plain numbers: 10 for a
  // document that reads, 11 for one that is not well formed.
  const T_Qor_Status status = Qor_StatusCode(
      Qor_ImComposingParse(doc.data(), static_cast<T_Qor_UInt32>(doc.size()), &info));
  // The info starts zeroed and is copied even after a failed parse, so the -1 and 120 expected for
  // broken documents must come from the parser itself. The copy has to be made before the clear,
  // and "-" marks an absent time.
  Parsed p{status, info.eState, info.iContentType, info.uiRefreshS,
           info.hLastActive != nullptr ? AsciiOf(info.hLastActive) : "-"};
  Qor_ImComposingInfoClear(&info);
  return p;
}

TEST(Composing, DocumentsAreReadWhateverThePrefixWithTheRefreshBounded) {
  struct Case {
    std::string doc;
    Parsed wanted;
  };
  // The refresh rows sit at the edges: 4294968 s would be 4294968000 ms, which wraps to 704 in 32
  // bits, so it must be cut to 3600 s before any conversion; the 14-digit value does not even fit
  // in 32 bits as seconds. A foreign name space is still well formed, so it gives status 10 with
  // no state.
  const Case cases[] = {
      {kActive, {10, 2, 25, 90, "-"}},
      {kIdle, {10, 1, -1, 120, "2003-01-27T10:43:00Z"}},
      {Doc("<ic:state>active</ic:state><ic:refresh>60</ic:refresh>", "ic:isComposing",
           "xmlns:ic=\"urn:ietf:params:xml:ns:im-iscomposing\""),
       {10, 2, -1, 60, "-"}},
      {Doc("<state>active</state>"), {10, 2, -1, 120, "-"}},  // no refresh: 120 s
      {Doc("<state>active</state><refresh>0</refresh>"), {10, 2, -1, 120, "-"}},
      {Doc("<state>active</state><refresh>3600</refresh>"), {10, 2, -1, 3600, "-"}},
      {Doc("<state>active</state><refresh>4294968</refresh>"), {10, 2, -1, 3600, "-"}},
      {Doc("<state>active</state><refresh>99999999999999</refresh>"), {10, 2, -1, 3600, "-"}},
      {Doc("<state>active</state><refresh>-5</refresh>"), {10, 2, -1, 120, "-"}},
      {Doc("<state>typing</state>"), {10, 0, -1, 120, "-"}},
      {Doc("<state>active</state>", "isComposing", "xmlns=\"urn:example:other\""),
       {10, 0, -1, 120, "-"}},
      {Doc("<note><state>active</state></note>"), {10, 2, -1, 120, "-"}},
      {"<isComposing><state>active</state>", {11, 0, -1, 120, "-"}},
      {"", {11, 0, -1, 120, "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    const Parsed p = Parse(c.doc);
    EXPECT_EQ(c.wanted.status, p.status);
    EXPECT_EQ(c.wanted.state, p.state);
    EXPECT_EQ(c.wanted.type, p.type);
    EXPECT_EQ(c.wanted.refresh, p.refresh);
    EXPECT_EQ(c.wanted.lastActive, p.lastActive);
  }
}

// One chat's remote state through a sequence of events; a broken document
// is not read at all, so the state it arrives in stays.
TEST(Composing, TheRemoteStateFollowsDocumentsMessagesAndTheTimeOut) {
  struct Event {
    const char* what;
    std::string doc;  // "" another message or the time-out
    T_Qor_Bool notify;
    T_Qor_Int32 state, timer;
    T_Qor_UInt32 timeoutMs;
  };
  // The rows depend on their order, as each starts in the state the one before it left. A second
  // "active" is not notified but still restarts the timer, now with 120 * 1000 ms. An unknown
  // state leaves the running timer alone, and 99999 s is cut to 3600 s, hence 3600000 ms.
  const Event events[] = {
      {"active, refresh 60", Doc("<state>active</state><refresh>60</refresh>"), 1, 2, 2, 60000},
      {"active again, default refresh", Doc("<state>active</state>"), 0, 2, 2, 120000},
      {"broken document", "<isComposing><state>idle", 0, 2, 0, 0},
      {"unknown state", Doc("<state>typing</state>"), 0, 2, 0, 0},
      {"idle", kIdle, 1, 1, 1, 0},
      {"idle while idle", kIdle, 0, 1, 0, 0},
      {"message while idle", "", 0, 1, 0, 0},
      {"RFC 3994 active", kActive, 1, 2, 2, 90000},
      {"a message ends it", "", 1, 1, 1, 0},
      {"active, largest refresh", Doc("<state>active</state><refresh>99999</refresh>"), 1, 2, 2,
       3600000},
      {"the time-out ends it", "", 1, 1, 1, 0},
  };
  T_Qor_Int32 state = e_Qor_ImComposing_Idle;
  for (const Event& e : events) {
    SCOPED_TRACE(e.what);
    T_Qor_ImComposingInfo info{};
    T_Qor_ImComposingStep step{};
    if (e.doc.empty()) {
      ASSERT_EQ(e_Qor_Status_Success, Qor_ImComposingApply(state, nullptr, &step));
    } else if (Qor_IsSuccess(Qor_ImComposingParse(
                   e.doc.data(), static_cast<T_Qor_UInt32>(e.doc.size()), &info))) {
      ASSERT_EQ(e_Qor_Status_Success, Qor_ImComposingApply(state, &info, &step));
    } else {
      // Nothing is applied for a document that does not parse; this step stands in for the
      // caller's inaction, so the row matches its expected values through this branch only when
      // the parser refuses the text.
      step = {0, state, e_Qor_ImComposingTimer_Keep, 0};
    }
    Qor_ImComposingInfoClear(&info);
    EXPECT_EQ(e.notify, step.bNotify);
    EXPECT_EQ(e.state, step.eNewState);
    EXPECT_EQ(e.timer, step.eTimer);
    EXPECT_EQ(e.timeoutMs, step.uiTimeoutMs);
    // Carrying the state over makes the notify column meaningful: the same idle document notifies
    // after "active" and stays silent after "idle".
    state = step.eNewState;
  }
}

}  // namespace
