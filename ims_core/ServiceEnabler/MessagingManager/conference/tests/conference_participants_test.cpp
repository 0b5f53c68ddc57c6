// The participant list through a sequence of documents: what the owner is
// told joined and left, the list afterwards, and the version kept. Full
// states replace the list; partial ones add and remove single users; the
// version order decides what is applied, ignored or refreshed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor_im_conference.h"
#include "uri_lists.h"

namespace {

using Uris = std::vector<std::string>;
using uri_lists::FreeList;
using uri_lists::ListOf;
using uri_lists::Texts;

// What the owner heard, one line per call: "+a,b" joined, "-c" left.
struct Owner {
  std::vector<std::string> heard;
  static void Hear(T_Qor_UserData user, T_Qor_UriList* pList, const char* pSign) {
    std::string line = pSign;
    for (const std::string& uri : Texts(*pList)) line += (line.size() > 1 ? "," : "") + uri;
    static_cast<Owner*>(user)->heard.push_back(line);
    Qor_UriListFree(pList);
  }
  static void Joined(T_Qor_UserData user, T_Qor_UriList* pList) { Hear(user, pList, "+"); }
  static void Left(T_Qor_UserData user, T_Qor_UriList* pList) { Hear(user, pList, "-"); }
};

// One document: its state and version, and the users it says joined and left.
struct Doc {
  bool full;
  T_Qor_UInt32 version;
  Uris joined, left;
};

struct Step {
  Doc doc;
  Uris heard;         // the owner's calls for this document
  Uris participants;  // the list afterwards
  T_Qor_UInt32 version;
  bool refresh;
};

class Participants : public ::testing::Test {
 protected:
  void SetUp() override {
    const T_Qor_ConferenceOwner owner{&owner_, nullptr, Owner::Joined, Owner::Left};
    ASSERT_EQ(e_Qor_Status_Success, Qor_ConferenceCreate(&owner, &h_));
  }
  void TearDown() override { Qor_ConferenceDestroy(&h_); }

  void Run(const char* pcName, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); i++) {
      const Step& s = steps[i];
      const std::string at = std::string(pcName) + ", document " + std::to_string(i + 1);
      T_Qor_ConferenceInfo info{ListOf(s.doc.joined), ListOf(s.doc.left), s.doc.full ? T_Qor_Bool{1} : T_Qor_Bool{0},
                                0, s.doc.version};
      owner_.heard.clear();
      T_Qor_Bool bRefresh = 0;
      EXPECT_EQ(e_Qor_Status_Success, Qor_ConferenceApply(h_, &info, &bRefresh)) << at;
      FreeList(&info.m_stJoined);
      FreeList(&info.m_stLeft);
      EXPECT_EQ(s.heard, owner_.heard) << at;
      T_Qor_UriList list{};
      ASSERT_EQ(e_Qor_Status_Success, Qor_ConferenceGetParticipantUris(h_, &list)) << at;
      EXPECT_EQ(s.participants, Texts(list)) << at;
      Qor_UriListFree(&list);
      T_Qor_UInt32 uiVersion = 0;
      Qor_ConferenceGetVersion(h_, &uiVersion);
      EXPECT_EQ(s.version, uiVersion) << at;
      EXPECT_EQ(s.refresh, bRefresh != 0) << at;
    }
  }

  Owner owner_;
  T_Qor_Conference h_ = nullptr;
};

TEST_F(Participants, FullStatesReplaceTheListAndPartialOnesChangeSingleUsers) {
  Run("roster", {
      {{true, 1, {"a", "b"}, {}}, {"+a,b"}, {"a", "b"}, 1, false},
      // The same full state again: nobody new, a joined call without a list.
      {{true, 2, {"a", "b"}, {}}, {"+"}, {"a", "b"}, 2, false},
      // A partial a again is no second a.
      {{false, 3, {"a"}, {}}, {"+"}, {"a", "b"}, 3, false},
      {{false, 4, {"c"}, {"b"}}, {"+c", "-b"}, {"a", "c"}, 4, false},
      // One who was never there leaves: a left call without a list.
      {{false, 5, {}, {"z"}}, {"-"}, {"a", "c"}, 5, false},
      // A full state without a: a has left; d is new.
      {{true, 6, {"c", "d"}, {}}, {"+d", "-a"}, {"c", "d"}, 6, false},
      // A full state naming a user both ways keeps it out.
      {{true, 7, {"c", "d", "d"}, {"d"}}, {"+", "-d"}, {"c"}, 7, false},
      // A full state of nobody empties the list.
      {{true, 8, {}, {}}, {"-c"}, {}, 8, false},
  });
}

TEST_F(Participants, VersionsKeepTheOrder) {
  Run("versions", {
      {{true, 1, {"a"}, {}}, {"+a"}, {"a"}, 1, false},
      // A gap: nothing applied, a refresh asked for once, partials wait.
      {{false, 3, {"b"}, {}}, {}, {"a"}, 1, true},
      {{false, 4, {"c"}, {}}, {}, {"a"}, 1, false},
      // The refresh's full state is applied.
      {{true, 4, {"a", "b", "c"}, {}}, {"+b,c"}, {"a", "b", "c"}, 4, false},
      // Not newer than the last applied: ignored, partial or full.
      {{false, 4, {}, {"a"}}, {}, {"a", "b", "c"}, 4, false},
      {{true, 2, {}, {}}, {}, {"a", "b", "c"}, 4, false},
      // In sequence again.
      {{false, 5, {}, {"a"}}, {"-a"}, {"b", "c"}, 5, false},
      // Version 0 starts the count anew.
      {{false, 0, {"d"}, {}}, {"+d"}, {"b", "c", "d"}, 0, false},
      {{false, 1, {}, {"d"}}, {"-d"}, {"b", "c"}, 1, false},
  });
}

TEST_F(Participants, AFirstPartialDocumentAfterAGapWaitsForTheFullState) {
  Run("first", {
      {{false, 5, {"a"}, {}}, {}, {}, 0, true},
      {{true, 6, {"a"}, {}}, {"+a"}, {"a"}, 6, false},
  });
}

TEST(ParticipantsAlone, NeverANoticeAndAnEmptyListHasNoArray) {
  T_Qor_Conference h = nullptr;
  const T_Qor_ConferenceOwner owner{nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(e_Qor_Status_Success, Qor_ConferenceCreate(&owner, &h));
  T_Qor_UriList list{reinterpret_cast<T_Qor_HString*>(&h), 9};
  EXPECT_EQ(e_Qor_Status_Success, Qor_ConferenceGetParticipantUris(h, &list));
  EXPECT_EQ(nullptr, list.m_phUris);
  EXPECT_EQ(0, list.m_usCount);
  // Without the owner's slots the change still applies.
  T_Qor_ConferenceInfo info{ListOf({"a"}), {nullptr, 0}, 1, 0, 1};
  T_Qor_Bool bRefresh = 0;
  EXPECT_EQ(e_Qor_Status_Success, Qor_ConferenceApply(h, &info, &bRefresh));
  FreeList(&info.m_stJoined);
  ASSERT_EQ(e_Qor_Status_Success, Qor_ConferenceGetParticipantUris(h, &list));
  EXPECT_EQ(Uris{"a"}, Texts(list));
  Qor_UriListFree(&list);
  Qor_ConferenceDestroy(&h);
  EXPECT_EQ(nullptr, h);
}

}  // namespace
