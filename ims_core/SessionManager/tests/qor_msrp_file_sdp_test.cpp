// The MSRP sides of a message medium read from and written into the SDP.
#include <gtest/gtest.h>

#include "qor_session_media_world.h"

namespace {

// Follows the MSRP attributes of a message medium in both directions. On the way in, a peer SDP is
// received and a Description built from the entry shows it in side 1, with our own in side 0. On
// the way out, a test edits side 0 of a Description, applies it to the entry and then reads the
// SDP lines or builds a fresh Description. The entry has to be added before the SDP is received or
// the description built. Replace destroys the old string before it creates the new one, so a field
// can be overwritten without a leak.
void Replace(T_Qor_HString* ph, const char* pText) {
  Qor_StringDestroy(ph);
  Qor_StringCreateFromUtf8(pText, ph);
}

// The array and its count are separate fields of a side, so the count passed must belong to that
// same array.
std::vector<std::string> Texts(T_Qor_HString* ph, T_Qor_UInt32 count) {
  std::vector<std::string> out;
  for (T_Qor_UInt32 i = 0; i < count; ++i) out.push_back(TextOf(ph[i]));
  return out;
}

TEST(MsrpSides, BothSidesAreReadFromTheirSdp) {
  MediaWorld w("PCMA;");
  // Added first so that the message section received next has an entry of ours to belong to.
  T_Qor_MediaEntry* pChat = w.Add(e_Qor_MediaKind_MessageMsrp);
  ASSERT_EQ(
      w.Receive(MediaWorld::Body("m=message 7000 TCP/TLS/MSRP *\r\n"
                                 "a=accept-types:message/cpim text/plain\r\n"
                                 "a=accept-wrapped:text/plain, image/jpeg\r\n"
                                 "a=path:msrps://192.0.2.1:7000/abc;tcp\r\n"
                                 "a=max-size:65536\r\n"
                                 "a=file-selector:name:\"my photo.jpg\" type:image/jpeg size:32349 "
                                 "hash:sha-1:72:24:5F:20\r\n"
                                 "a=file-date:creation:\"Mon, 01 Jan 2024 10:00:00 +0000\"\r\n"
                                 "a=file-transfer-id:vBnG916bdberum2fFEABR1FR3ExZMUrd\r\n"
                                 "a=file-disposition:attachment\r\na=file-range:1-32349\r\n"
                                 "a=icon:cid:id2@alicepc.example.com\r\na=setup:active\r\n"
                                 "a=sendonly\r\n")),
      e_Qor_Status_Success);
  Description d(pChat);
  ASSERT_EQ(d.status, e_Qor_Status_Success);
  const T_Qor_MsrpMediaDescription& peer = d->part.msrp[1];
  EXPECT_EQ(peer.bTls, 1);
  EXPECT_EQ(TextOf(peer.hPath), "msrps://192.0.2.1:7000/abc;tcp");
  // The accepted types are split at blanks, while the older wrapped list below is split at commas
  // with the blanks trimmed.
  EXPECT_EQ(Texts(peer.phAcceptTypes, peer.ucAcceptTypeCount),
            (std::vector<std::string>{"message/cpim", "text/plain"}));
  EXPECT_EQ(Texts(peer.phWrappedTypes, peer.usWrappedTypeCount),
            (std::vector<std::string>{"text/plain", "image/jpeg"}));
  EXPECT_EQ(peer.uiMaxSize, 65536u);
  // The quotes are not part of the name, and the blank inside them does not end the item.
  EXPECT_EQ(TextOf(peer.hFileName), "my photo.jpg");
  EXPECT_EQ(TextOf(peer.hFileType), "image/jpeg");
  EXPECT_EQ(peer.uiFileSize, 32349u);
  // Only the first colon parts key from value, so the colons within the hash stay in it.
  EXPECT_EQ(TextOf(peer.hFileHash), "sha-1:72:24:5F:20");
  EXPECT_EQ(TextOf(peer.hCreationDate), "Mon, 01 Jan 2024 10:00:00 +0000");
  EXPECT_EQ(TextOf(peer.hFileTransferId), "vBnG916bdberum2fFEABR1FR3ExZMUrd");
  EXPECT_EQ(TextOf(peer.hFileDisposition), "attachment");
  EXPECT_EQ(TextOf(peer.hFileRange), "1-32349");
  EXPECT_EQ(TextOf(peer.hFileIcon), "cid:id2@alicepc.example.com");
  EXPECT_EQ(TextOf(peer.hSetup), "active");
  // The direction is kept as the peer wrote it, from its point of view, and is not turned round to
  // ours.
  EXPECT_EQ(d->eRemoteDirection, e_Qor_MediaDirection_SendOnly);
  EXPECT_EQ(d->usRemotePort, 7000);
  // Our side must take nothing over from the peer: no TLS although the peer uses it, no file and
  // no size limit.
  const T_Qor_MsrpMediaDescription& own = d->part.msrp[0];
  EXPECT_EQ(own.bTls, 0);
  EXPECT_EQ(own.hFileName, nullptr);
  EXPECT_EQ(own.uiMaxSize, 0u);
}

// RFC 4975's accept-wrapped-types, its types apart by blanks, is read first;
// the older accept-wrapped with commas only where it is absent.
TEST(MsrpSides, TheRfcsWrappedTypesAreReadBeforeTheOlderForm) {
  // The two blanks in the first case must not yield an empty type between them. The second case
  // puts the older line first, so it is the attribute's name and not its position that decides.
  const struct {
    const char* lines;
    std::vector<std::string> types;
  } cases[] = {
      {"a=accept-wrapped-types:text/plain  message/imdn+xml\r\n", {"text/plain", "message/imdn+xml"}},
      {"a=accept-wrapped:text/plain, image/jpeg\r\na=accept-wrapped-types:message/imdn+xml\r\n",
       {"message/imdn+xml"}},
      {"a=accept-wrapped:text/plain, image/jpeg\r\n", {"text/plain", "image/jpeg"}},
  };
  for (const auto& c : cases) {
    MediaWorld w("PCMA;");
    T_Qor_MediaEntry* pChat = w.Add(e_Qor_MediaKind_MessageMsrp);
    ASSERT_EQ(w.Receive(MediaWorld::Body(std::string("m=message 7000 TCP/MSRP *\r\n"
                                                     "a=accept-types:message/cpim\r\n") +
                                         c.lines + "a=path:msrp://192.0.2.1:7000/abc;tcp\r\n")),
              e_Qor_Status_Success)
        << c.lines;
    Description d(pChat);
    ASSERT_EQ(d.status, e_Qor_Status_Success);
    const T_Qor_MsrpMediaDescription& peer = d->part.msrp[1];
    EXPECT_EQ(Texts(peer.phWrappedTypes, peer.usWrappedTypeCount), c.types) << c.lines;
  }
}

TEST(MsrpSides, OurSideIsWrittenAndAppliedAgainRepeatsItsLines) {
  MediaWorld w("PCMA;");
  T_Qor_MediaEntry* pChat = w.Add(e_Qor_MediaKind_MessageMsrp);
  Description d(pChat);
  T_Qor_MsrpMediaDescription& own = d->part.msrp[0];
  Replace(&own.hPath, "msrp://127.0.0.1:9000/s1;tcp");
  // The port of the m= line comes from this field and not from the path, so both are set to 9000.
  d->usLocalPort = 9000;
  CoreText wrapped("a, b");
  // Read with a comma, the two types are written with a blank, as "a b", because the writer uses
  // the newer attribute.
  ASSERT_EQ(Qor_SessionManagerSplitWrappedTypes(&own, wrapped.h), e_Qor_Status_Success);
  CoreText selector("name:\"a b.txt\"");
  ASSERT_EQ(Qor_SessionManagerReadFileItems(&own, selector.h), e_Qor_Status_Success);
  Replace(&own.hSetup, "actpass");
  Replace(&own.hReadDate, "2024-01-01");
  ASSERT_EQ(Qor_SessionManagerApplyMediaDescription(pChat, d.p), e_Qor_Status_Success);
  // The SDP writer puts the path after the section's other attributes.
  const std::vector<std::string> once = {
      "a=accept-wrapped-types:a b", "a=setup:actpass", "a=file-selector:name:\"a b.txt\" ",
      "a=file-date:read:\"2024-01-01\" ", "a=path:msrp://127.0.0.1:9000/s1;tcp"};
  const std::vector<std::string> prefixes = {"a=path", "a=accept-wrapped", "a=setup", "a=file-",
                                             "a=max-size"};
  EXPECT_EQ(w.Lines(prefixes), once);
  EXPECT_EQ(w.Lines({"m="}), std::vector<std::string>{"m=message 9000 TCP/MSRP *"});
  // Applying adds attribute lines without removing the earlier ones; only the path is replaced.
  // Five lines therefore become 2 * 5 - 1 = 9.
  ASSERT_EQ(Qor_SessionManagerApplyMediaDescription(pChat, d.p), e_Qor_Status_Success);
  std::vector<std::string> twice = w.Lines(prefixes);
  EXPECT_EQ(twice.size(), 2 * once.size() - 1);  // one path, every other line twice
  // With its lines doubled the SDP must still read back as one set of values, and the size that
  // was never given stays 0.
  Description back(pChat);
  EXPECT_EQ(TextOf(back->part.msrp[0].hFileName), "a b.txt");
  EXPECT_EQ(back->part.msrp[0].uiFileSize, 0u);
  EXPECT_EQ(TextOf(back->part.msrp[0].hReadDate), "2024-01-01");
}

TEST(MsrpSides, TlsSwitchesTheProtocol) {
  MediaWorld w("PCMA;");
  T_Qor_MediaEntry* pChat = w.Add(e_Qor_MediaKind_MessageMsrp);
  Description d(pChat);
  d->part.msrp[0].bTls = 1;
  ASSERT_EQ(Qor_SessionManagerApplyMediaDescription(pChat, d.p), e_Qor_Status_Success);
  // "m=message " is ten characters long, so the search starts at the port and finds the blank
  // after it. This leaves out the port, which the test does not set.
  EXPECT_EQ(w.Lines({"m="}).front().substr(w.Lines({"m="}).front().find(' ', 10)),
            " TCP/TLS/MSRP *");
  Description after(pChat);
  // Plain MSRP reads as 2 here and MSRP over TLS as 3, so the flag must survive the way through
  // the m= line.
  EXPECT_EQ(after->eProtocol, 3u);
  EXPECT_EQ(after->part.msrp[0].bTls, 1);
}

}  // namespace
