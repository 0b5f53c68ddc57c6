// The text of the MSRP file-transfer attributes: the file-selector and
// file-date items read and written, and the accept-wrapped list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_text.h"
#include "qor_msrp_file.h"

namespace {

std::string Text(T_Qor_HString h) { return h == nullptr ? "<null>" : Utf8Of(h); }

struct Side {
  Side() { Qor_SessionManagerCreateFileAttributeNames(); }
  ~Side() {
    Qor_SessionManagerFreeMsrpSide(&side);
    Qor_SessionManagerFreeFileAttributeNames();
  }
  T_Qor_Status Read(const char* pValue) {
    CoreText value(pValue);
    return Qor_SessionManagerReadFileItems(&side, value.h);
  }
  std::string Write(const char* pName) {
    CoreText name(pName);
    T_Qor_HString hValue = nullptr;
    EXPECT_EQ(Qor_SessionManagerWriteFileAttribute(&side, name.h, &hValue), e_Qor_Status_Success);
    return TakeUtf8(hValue);
  }
  T_Qor_MsrpMediaDescription side{};
};

TEST(MsrpFileItems, ReadEachItemWhereItBelongs) {
  struct Case {
    const char* value;
    std::string name, type, hash, creation, modification, read;
    T_Qor_UInt32 size;
  } const cases[] = {
      {"name:\"x.jpg\" type:image/jpeg size:32349 hash:sha-1:72:24:5F", "x.jpg", "image/jpeg",
       "sha-1:72:24:5F", "<null>", "<null>", "<null>", 32349},
      {"  name:\"a b.txt\" size:0 ", "a b.txt", "<null>", "<null>", "<null>", "<null>", "<null>",
       0},
      {"creation:\"Mon, 01 Jan 2024 10:00:00 +0000\" read:\"x:y, z\"", "<null>", "<null>", "<null>",
       "Mon, 01 Jan 2024 10:00:00 +0000", "<null>", "x:y, z", 0},
      // Items of either attribute land in their own field; the last of a key wins.
      {"name:a name:b modification:2024-01-01T10:00:00Z", "b", "<null>", "<null>", "<null>",
       "2024-01-01T10:00:00Z", "<null>", 0},
      // Unknown keys and items without a colon are skipped.
      {"label:\"q r\" junk type:text/plain", "<null>", "text/plain", "<null>", "<null>", "<null>",
       "<null>", 0},
      // An unclosed quote runs to the end.
      {"name:\"open end", "open end", "<null>", "<null>", "<null>", "<null>", "<null>", 0},
      {"size:4294967295", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", 4294967295u},
  };
  for (const Case& c : cases) {
    Side s;
    EXPECT_EQ(s.Read(c.value), e_Qor_Status_Success) << c.value;
    EXPECT_EQ(Text(s.side.hFileName), c.name) << c.value;
    EXPECT_EQ(Text(s.side.hFileType), c.type) << c.value;
    EXPECT_EQ(Text(s.side.hFileHash), c.hash) << c.value;
    EXPECT_EQ(Text(s.side.hCreationDate), c.creation) << c.value;
    EXPECT_EQ(Text(s.side.hModificationDate), c.modification) << c.value;
    EXPECT_EQ(Text(s.side.hReadDate), c.read) << c.value;
    EXPECT_EQ(s.side.uiFileSize, c.size) << c.value;
  }
}

TEST(MsrpFileItems, ASizeThatIsNoNumberLeavesTheFieldAndTheOtherItemsCount) {
  for (const char* value : {"size:12 size:abc name:n", "size:12 size:4294967296 name:n",
                            "size:12 size:-1 name:n", "size:12 size: name:n"}) {
    Side s;
    EXPECT_EQ(s.Read(value), e_Qor_Status_InvalidParameter) << value;
    EXPECT_EQ(s.side.uiFileSize, 12u) << value;
    EXPECT_EQ(Text(s.side.hFileName), "n") << value;
  }
}

TEST(MsrpFileItems, WrittenValuesReadBackAsTheyStand) {
  Side s;
  ASSERT_EQ(s.Read("name:\"a b.txt\""), e_Qor_Status_Success);
  EXPECT_EQ(s.Write("file-selector"), "name:\"a b.txt\" ") << "no size read, none written";
  EXPECT_EQ(s.Write("file-date"), "");
  EXPECT_EQ(s.Write("file-range"), "");

  Side full;
  ASSERT_EQ(full.Read("hash:sha-1:72:24:5F size:32349 type:image/jpeg name:\"x.jpg\" "
                      "read:\"r\" creation:c modification:\"m, 1:2\""),
            e_Qor_Status_Success);
  EXPECT_EQ(full.Write("file-selector"),
            "name:\"x.jpg\" type:image/jpeg size:32349 hash:sha-1:72:24:5F ");
  EXPECT_EQ(full.Write("file-date"), "creation:\"c\" modification:\"m, 1:2\" read:\"r\" ");

  // A bare value with a blank inside would be cut in two: it goes quoted.
  Side odd;
  ASSERT_EQ(odd.Read("type:\"image/jpeg x\""), e_Qor_Status_Success);
  const std::string written = odd.Write("file-selector");
  EXPECT_EQ(written, "type:\"image/jpeg x\" ");
  Side again;
  ASSERT_EQ(again.Read(written.c_str()), e_Qor_Status_Success);
  EXPECT_EQ(Text(again.side.hFileType), "image/jpeg x");

  // A control byte is part of a value, even at the end of what we write.
  Side control;
  ASSERT_EQ(control.Read("hash:a\"\x01 name:x"), e_Qor_Status_Success);
  EXPECT_EQ(control.Write("file-selector"), "name:\"x\" hash:a\"\x01 ");
  Side controlAgain;
  ASSERT_EQ(controlAgain.Read(control.Write("file-selector").c_str()), e_Qor_Status_Success);
  EXPECT_EQ(Text(controlAgain.side.hFileHash), "a\"\x01");

  // A date read bare with a quote inside cannot be quoted: it stays bare.
  Side date;
  ASSERT_EQ(date.Read("modification:2\" read:x"), e_Qor_Status_Success);
  EXPECT_EQ(date.Write("file-date"), "modification:2\" read:\"x\" ");
}

// A name may hold anything a file system allows: quotes, percent signs and
// line ends go percent-encoded inside the quotes and read back whole; a
// peer's "%" that starts no escape is kept as it stands.
TEST(MsrpFileItems, ANameReadsBackWholeWhateverItHolds) {
  const struct {
    const char* name;
    const char* written;
  } kCases[] = {
      {"\"><img src=x onerror=alert(1)>.png", "name:\"%22><img src=x onerror=alert(1)>.png\" "},
      {"50% \"off\".txt", "name:\"50%25 %22off%22.txt\" "},
      {"line\r\nbreak", "name:\"line%0D%0Abreak\" "},
      {"a:b c", "name:\"a:b c\" "},
  };
  for (const auto& c : kCases) {
    Side side;
    Qor_StringCreateFromUtf8Bytes(c.name, static_cast<T_Qor_UInt32>(strlen(c.name)),
                                  &side.side.hFileName);
    const std::string written = side.Write("file-selector");
    EXPECT_EQ(written, c.written);
    Side again;
    ASSERT_EQ(again.Read(written.c_str()), e_Qor_Status_Success) << written;
    EXPECT_EQ(Text(again.side.hFileName), c.name) << written;
  }
  const struct {
    const char* item;
    const char* name;
  } kRead[] = {{"name:\"100%\"", "100%"},
               {"name:\"%4g%4\"", "%4g%4"},
               {"name:a%20b", "a b"},
               {"name:\"%C3%A9t%C3%A9\"", "\xC3\xA9t\xC3\xA9"}};
  for (const auto& c : kRead) {
    Side side;
    ASSERT_EQ(side.Read(c.item), e_Qor_Status_Success) << c.item;
    EXPECT_EQ(Text(side.side.hFileName), c.name) << c.item;
  }
}

TEST(MsrpFileItems, AWriterWithoutNameOrSideIsRefused) {
  Side s;
  T_Qor_HString hValue = nullptr;
  EXPECT_EQ(Qor_SessionManagerWriteFileAttribute(&s.side, nullptr, &hValue),
            e_Qor_Status_InvalidHandle);
  CoreText name("file-selector");
  EXPECT_EQ(Qor_SessionManagerWriteFileAttribute(nullptr, name.h, &hValue),
            e_Qor_Status_InvalidHandle);
}

TEST(MsrpWrappedTypes, SplitAtCommasAndTrimmed) {
  struct Case {
    const char* value;
    std::vector<std::string> items;
  } const cases[] = {
      {"a, b", {"a", "b"}}, {"a,b", {"a", "b"}},
      {"", {""}},           {"  message/cpim ,text/plain,  ", {"message/cpim", "text/plain", ""}},
      {"*", {"*"}},
  };
  for (const Case& c : cases) {
    Side s;
    CoreText value(c.value);
    ASSERT_EQ(Qor_SessionManagerSplitWrappedTypes(&s.side, value.h), e_Qor_Status_Success);
    std::vector<std::string> items;
    for (T_Qor_UInt16 i = 0; i < s.side.usWrappedTypeCount; ++i)
      items.push_back(Text(s.side.phWrappedTypes[i]));
    EXPECT_EQ(items, c.items) << c.value;
  }
}

TEST(MsrpAttributeNames, MadeOnceAndReleasedWhole) {
  ASSERT_EQ(Qor_SessionManagerCreateFileAttributeNames(), e_Qor_Status_Success);
  EXPECT_EQ(Text(Qor_SessionManagerFileAttributeName(e_Qor_MsrpAttribute_FileSelector)),
            "file-selector");
  EXPECT_EQ(Text(Qor_SessionManagerFileAttributeName(e_Qor_MsrpAttribute_HoldAddress)), "0.0.0.0");
  EXPECT_EQ(Qor_SessionManagerFileAttributeName(e_Qor_MsrpAttribute_Count), nullptr);
  Qor_SessionManagerFreeFileAttributeNames();
  EXPECT_EQ(Qor_SessionManagerFileAttributeName(e_Qor_MsrpAttribute_Setup), nullptr);
  Qor_SessionManagerFreeFileAttributeNames();  // twice is harmless
}

}  // namespace

// A 0-byte offer and one without size read apart, and a size beyond 32
// bits is marked refused rather than wrapped or read as no size at all.
TEST(MsrpFileItems, TheSizesPresenceIsKeptApartFromItsValue) {
  struct Case {
    const char* value;
    T_Qor_UInt8 eFileSize;
    T_Qor_UInt32 size;
  } const cases[] = {
      {"name:a", e_Qor_MsrpFileSize_Absent, 0},
      {"name:a size:0", e_Qor_MsrpFileSize_Given, 0},
      {"size:4294967295", e_Qor_MsrpFileSize_Given, 4294967295u},
      {"size:4294967296", e_Qor_MsrpFileSize_Refused, 0},
      {"size:x", e_Qor_MsrpFileSize_Refused, 0},
  };
  for (const Case& c : cases) {
    Side s;
    s.Read(c.value);
    EXPECT_EQ(s.side.eFileSize, c.eFileSize) << c.value;
    EXPECT_EQ(s.side.uiFileSize, c.size) << c.value;
  }
  Side zero;
  zero.Read("size:0");
  EXPECT_EQ(zero.Write("file-selector"), "size:0 ") << "a 0-byte file still says its size";
  Side none;
  none.Read("name:a");
  EXPECT_EQ(none.Write("file-selector"), "name:\"a\" ");
}
