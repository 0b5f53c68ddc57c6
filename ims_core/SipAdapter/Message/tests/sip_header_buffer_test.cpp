// Reading a received message takes buffers sized to the text at hand: a
// freshly started client must not zero a buffer of the largest message for
// every header it reads, and a value near that size must still read whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "qor_sip_uri.h"
#include "sip_message_test_support.h"

namespace {

std::atomic<size_t> g_largestAllocation{0};

void NoteAllocation(size_t size) {
  size_t seen = g_largestAllocation.load();
  while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
  }
}

}  // namespace

// Every block of the program comes from calloc (the kernel's allocator zero-
// fills), so watching calloc sees them all. The sanitizers bring their own
// allocator, which tells a hook of every block instead.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SIP_BUFFER_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SIP_BUFFER_TEST_SANITIZED 1
#endif

#ifdef SIP_BUFFER_TEST_SANITIZED
#include <sanitizer/allocator_interface.h>

namespace {
void OnSanitizerMalloc(const volatile void*, size_t size) { NoteAllocation(size); }
void OnSanitizerFree(const volatile void*) {}
const int g_hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(OnSanitizerMalloc, OnSanitizerFree);
}  // namespace
#else
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* calloc(size_t count, size_t size) {
  NoteAllocation(count * size);
  return __libc_calloc(count, size);
}
#endif

namespace {

const char* kHeaders =
    "Call-ID: 1@x\nCSeq: 1 INVITE\nFrom: \"Al\" <sip:al@x>;tag=9\nTo: sip:bob@example.com\n"
    "Contact: <sip:al@192.0.2.7:5062>;expires=60;+g.3gpp.icsi-ref=\"urn%3Aurn-7\"\n"
    "Accept: application/sdp;level=1\nContent-Type: application/sdp;charset=utf-8\n"
    "Accept-Encoding: gzip;q=0.5\nP-Asserted-Identity: <sip:al@x>\nExpires: 60";

std::string HeaderOf(T_Qor_HSipMessage m, T_Qor_Int32 eHeader) {
  T_Qor_HString h = nullptr;
  T_Qor_Status status = Qor_SipMessageGetHeaderValue(m, 0, eHeader, &h);
  return status == e_Qor_Status_Success ? TakeUtf8(h) : "<" + std::to_string(status) + ">";
}

std::string UriOf(T_Qor_HSipMessage m, T_Qor_Status (*read)(T_Qor_HSipMessage, T_Qor_HSipUri*)) {
  T_Qor_HSipUri uri = nullptr;
  if (read(m, &uri) != e_Qor_Status_Success) return "<absent>";
  T_Qor_HString h = nullptr;
  Qor_SipUriToString(uri, &h, 1);
  Qor_SipUriDestroy(&uri);
  return TakeUtf8(h);
}

const T_Qor_Int32 kReadHeaders[] = {
    e_Qor_SipHeader_From,   e_Qor_SipHeader_To,          e_Qor_SipHeader_Accept,
    e_Qor_SipHeader_Expires, e_Qor_SipHeader_ContentType, e_Qor_SipHeader_AcceptEncoding,
    e_Qor_SipHeader_PAssertedIdentity};

TEST(SipHeaderBuffers, ReadingAShortMessageTakesNoBufferOfTheLargestMessage) {
#ifdef SIP_BUFFER_TEST_SANITIZED
  ASSERT_NE(g_hooksInstalled, 0) << "the sanitizer took no allocation hook";
#endif
  // The watch itself sees a block the size of the old buffers (kept through
  // a volatile, or the compiler drops the pair).
  g_largestAllocation = 0;
  void* volatile pBlock = calloc(1, 65536);
  free(pBlock);
  ASSERT_GE(g_largestAllocation.load(), 65536u) << "allocations are not watched";
  Wire wire(WireText("INVITE sip:bob@example.com;transport=udp SIP/2.0", kHeaders));
  ASSERT_TRUE(wire.Ok());
  T_Qor_HSipMessage m = nullptr;
  ASSERT_EQ(Qor_SipMessageCreateFromStack(TestAdapter(), wire, &m), e_Qor_Status_Success);
  g_largestAllocation = 0;
  for (T_Qor_Int32 eHeader : kReadHeaders) {
    T_Qor_HString h = nullptr;
    EXPECT_EQ(Qor_SipMessageGetHeaderValue(m, 0, eHeader, &h), e_Qor_Status_Success) << eHeader;
    EXPECT_FALSE(TakeUtf8(h).empty()) << eHeader;
  }
  for (auto read : {Qor_SipMessageGetRequestUri, Qor_SipMessageGetContactUri})
    EXPECT_NE(UriOf(m, read), "<absent>");
  EXPECT_LT(g_largestAllocation.load(), 4096u);
  Qor_SipMessageDestroy(&m);
}

TEST(SipHeaderBuffers, ValuesNearTheLargestMessageReadWhole) {
  const std::string longText(30000, 'a');
  Wire wire(WireText("INVITE sip:" + longText + "@example.com SIP/2.0",
                     "Call-ID: 1@x\nCSeq: 1 INVITE\nFrom: <sip:al@x>;tag=9\nTo: sip:bob@x\n"
                     "Contact: <sip:al@192.0.2.7>;expires=60\n"
                     "Content-Type: application/sdp;x=" +
                         longText));
  ASSERT_TRUE(wire.Ok());
  T_Qor_HSipMessage m = nullptr;
  ASSERT_EQ(Qor_SipMessageCreateFromStack(TestAdapter(), wire, &m), e_Qor_Status_Success);
  EXPECT_EQ(HeaderOf(m, e_Qor_SipHeader_ContentType), "application/sdp; x=" + longText);
  EXPECT_EQ(UriOf(m, Qor_SipMessageGetRequestUri), "sip:" + longText + "@example.com");
  Qor_SipMessageDestroy(&m);
}

}  // namespace
