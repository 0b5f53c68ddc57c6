// The XML reader on a reg event document, the multipart parser on an
// SDP + resource-list body, and record storage, whose every load scans the
// index from its first entry and opens both files.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "qor_mime.h"
#include "qor_record_storage.h"
#include "qor_xml.h"

namespace {

// One full registration document with two contacts. It is the whole input of the XML benchmark,
// and its size is what the byte rate is worked out from.
const std::string kRegInfo =
    "<?xml version=\"1.0\"?>\n"
    "<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"0\" state=\"full\">\n"
    "  <registration aor=\"sip:user@example.com\" id=\"as9\" state=\"active\">\n"
    "    <contact id=\"76\" state=\"active\" event=\"registered\" duration-registered=\"7322\" "
    "q=\"0.8\">\n"
    "      <uri>sip:user@pc887.example.com</uri>\n"
    "    </contact>\n"
    "    <contact id=\"77\" state=\"terminated\" event=\"expired\" duration-registered=\"3600\" "
    "q=\"0.5\">\n"
    "      <uri>sip:user@university.edu</uri>\n"
    "    </contact>\n"
    "  </registration>\n"
    "</reginfo>\n";

// Finds its counter through the parser's user data, which therefore has to point to a live int
// during every parse. One pass over kRegInfo has six start tags to count: reginfo, registration,
// two contact and two uri.
void CountElement(T_Qor_XmlParser h, T_Qor_HString, T_Qor_HString*, T_Qor_UInt16) {
  ++*static_cast<int*>(h->m_pUserData);
}

// One parser serves all iterations, so its creation and destruction stay outside the timed loop.
void BM_XmlReadRegInfo(benchmark::State& state) {
  T_Qor_XmlParser hParser = nullptr;
  Qor_XmlParserCreate(&hParser);
  int elements = 0;
  hParser->m_fpStartElement = CountElement;
  hParser->m_pUserData = &elements;
  for (auto _ : state) {
    Qor_XmlParserParse(hParser, kRegInfo.data(), static_cast<T_Qor_UInt32>(kRegInfo.size()));
  }
  // Makes the count a used result, so the handler's work cannot be dropped as dead code.
  benchmark::DoNotOptimize(elements);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRegInfo.size()));
  Qor_XmlParserDestroy(&hParser);
}
BENCHMARK(BM_XmlReadRegInfo);

// The delimiter lines must match the boundary parameter given in BM_MimeSplitSipBody. The empty
// line after each part's headers starts its content, and the final delimiter with two more dashes
// closes the body.
const std::string kSipBody =
    "--boundary1\r\nContent-Type: application/sdp\r\n\r\n"
    "v=0\r\no=alice 2890844526 2890842807 IN IP4 atlanta.example.com\r\ns=-\r\n"
    "c=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 20000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n\r\n"
    "--boundary1\r\nContent-Type: application/resource-lists+xml\r\n"
    "Content-Disposition: recipient-list\r\n\r\n"
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">\r\n"
    "  <list>\r\n    <entry uri=\"sip:bill@example.com\"/>\r\n  </list>\r\n</resource-lists>\r\n"
    "--boundary1--\r\n";

// The parser and the result object are both reused from one iteration to the next, so the loop
// times parsing alone.
void BM_MimeSplitSipBody(benchmark::State& state) {
  T_Qor_SParserMain* hParser = nullptr;
  T_Qor_SMimeParser* hResult = nullptr;
  T_Qor_HString hValue = nullptr;
  Qor_MimeParserCreate(&hParser);
  Qor_MimeParserCreateInfo(&hResult);
  Qor_StringCreateFromAscii("multipart/mixed;boundary=\"boundary1\"", &hValue);
  // Only the value is set, the name stays null. The struct holds the hValue handle itself, so the
  // string is destroyed only after the loop.
  T_Qor_SMimeHeaderInfo header = {nullptr, hValue};
  for (auto _ : state) {
    Qor_MimeParserParse(hParser, &header, kSipBody.data(),
                        static_cast<T_Qor_UInt32>(kSipBody.size()), hResult);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSipBody.size()));
  Qor_StringDestroy(&hValue);
  Qor_MimeParserDestroyInfo(&hResult);
  Qor_MimeParserDestroy(&hParser);
}
BENCHMARK(BM_MimeSplitSipBody);

// Loads the last of n records of 200 bytes: the worst case of the linear scan.
void BM_RecordStorageLoadLast(benchmark::State& state) {
  // mkdtemp replaces the six X's in place, so from here on pattern is the real directory's name,
  // and each run gets an empty store of its own.
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return state.SkipWithError("no temporary directory");
  T_Qor_HString hDirectory = nullptr;
  T_Qor_HString hName = nullptr;
  T_Qor_HString hKey = nullptr;
  Qor_StringCreateFromUtf8(pattern.c_str(), &hDirectory);
  Qor_StringCreateFromAscii("QOR_IM_PMM_H", &hName);
  Qor_StringCreateNullString(&hKey);
  T_Qor_RecordStorage hStore = nullptr;
  Qor_RecordStorageOpenIn(hDirectory, hName, &hStore);
  const std::string record(200, 'r');
  // The same key string is rewritten for each record and keeps its last value for the timed loads:
  // with 10 records the keys are 0 to 9 and every load asks for 9.
  for (int64_t i = 0; i < state.range(0); i++) {
    Qor_StringConvertIntegerToString(hKey, static_cast<T_Qor_Int32>(i));
    Qor_RecordStorageSaveRecord(hStore, hKey, static_cast<T_Qor_UInt32>(record.size()),
                                record.data());
  }
  char buffer[1000];
  for (auto _ : state) {
    // Passed by address, so it is set back to the buffer's 1000 bytes before each load.
    T_Qor_UInt32 length = sizeof(buffer);
    if (Qor_RecordStorageLoadRecord(hStore, hKey, &length, buffer) != e_Qor_Status_Success) {
      state.SkipWithError("load failed");
      // Leaves the loop but not the function, so the store, the strings and the directory are
      // still released below.
      break;
    }
  }
  Qor_RecordStorageClose(&hStore);
  Qor_StringDestroy(&hKey);
  Qor_StringDestroy(&hName);
  Qor_StringDestroy(&hDirectory);
  std::filesystem::remove_all(pattern);
}
// Three sizes a factor of ten apart separate the scan, which grows with the record count, from the
// cost of opening the files, which does not.
BENCHMARK(BM_RecordStorageLoadLast)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
