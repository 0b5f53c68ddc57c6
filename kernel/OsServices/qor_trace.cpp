// Error and trace reports: each operation builds one binary record on the
// caller's stack and hands it to the log. The level test comes before any
// formatting, copying or clock reading.
#include "qor_trace.h"

#include <cstring>
#include <initializer_list>
#include <memory>

#include "qor_datetime.h"
#include "qor_log.h"
#include "qor_memory.h"
#include "qor_print.h"
#include "qor_string.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Trace;
// Numbers used as the function when an operation here reports a failure of its own. The function
// number of the traced caller travels in the record header instead.
enum : T_Qor_UInt16 {
  fnErrorRecord = 10,
  fnText = 11,
  fnFormatString = 12,
  fnMessage = 13,
  fnMessageValue = 14,
  fnMessage2Values = 15,
  fnMessage3Values = 16,
  fnMessage4Values = 17,
  fnMessageAscii = 18,
  fnMessage2Ascii = 19,
  fnMessageString = 20,
  fnMessage2Strings = 21,
  fnMessageValueAscii = 22,
  fnMessage2ValuesAscii = 23,
  fnMessageValue2Ascii = 24,
  fnMessageValueString = 25,
  fnMessage2ValuesString = 26,
  fnDump = 27,
};

// The first byte of a record, which tells how the bytes after the common header are laid out.
enum RecordKind : T_Qor_UInt8 { kError = 1, kText = 2, kMessage = 4, kDump = 8 };

constexpr size_t kHeaderSize = 20;
// The four extra bytes hold the count of dumped bytes, so the dumped bytes themselves start at
// offset 24.
constexpr size_t kDumpHeaderSize = kHeaderSize + 4;
// The largest length that fits the single length byte a record stores for each text.
constexpr size_t kMaxText = 255;
// The largest record built on the stack: a message with a value and two full texts.
constexpr size_t kMaxStackRecord = kHeaderSize + 3 + 4 + 2 + 2 * kMaxText;

// ---- Keeping secrets out of the trace ---------------------------------------

// The credential header names: "Proxy-Authorization" ends in the first, so
// one name covers both. Spaces or tabs may stand before the colon.
constexpr char kSecretHeader[] = "authorization";
// Its width is fixed, so the length of the replaced value does not show. An empty value gets it
// too, which can make the output longer than the input: the 14 bytes of "Authorization:" become
// 17.
constexpr char kMask[] = "***";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only the text is lowered, and only its ASCII letters, so the pattern must be given in lower
// case. The text needs no terminator; one shorter than the pattern does not match.
bool StartsWithNoCase(const char* text, size_t length, const char* pattern) {
  size_t i = 0;
  for (; pattern[i] != '\0'; ++i) {
    if (i >= length) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != pattern[i]) return false;
  }
  return true;
}

// Length of a credential header name with its blanks, colon and the blanks
// after it at text, or 0.
size_t SecretHeaderAt(const char* text, size_t length) {
  if (!StartsWithNoCase(text, length, kSecretHeader)) return 0;
  // sizeof counts the terminator, hence the minus one: the name is 13 bytes. For "Authorization:
  // abc" the result is 13 + 1 for the colon + 1 for the blank = 15, the offset of the value.
  size_t i = sizeof kSecretHeader - 1;
  while (i < length && IsBlank(text[i])) ++i;
  // Without a colon the word is ordinary prose, so "authorization failed" is copied unchanged.
  if (i >= length || text[i] != ':') return 0;
  ++i;
  while (i < length && IsBlank(text[i])) ++i;
  return i;
}

// Length of a header value at text: up to the line end that no folded
// continuation line (one starting with a blank) follows.
size_t ValueLength(const char* text, size_t length) {
  size_t i = 0;
  while (i < length) {
    if (text[i] != '\r' && text[i] != '\n') {
      ++i;
      continue;
    }
    // CR LF counts as one line break, a lone CR or LF also as one. In "abc\r\n def\r\nHost" the
    // break at 3 is followed by a blank at 5, so the value goes on; the break at 9 is followed by
    // 'H', so the length is 9.
    size_t next = i + (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n' ? 2 : 1);
    // The final line break stays outside the value, and the caller then copies it as ordinary
    // text.
    if (next >= length || !IsBlank(text[next])) return i;
    i = next;
  }
  return i;
}

// Shorten serves the texts, where room is scarce; KeepLength serves dumps, where each output byte
// must stand at the offset of its input byte.
enum class Masking { Shorten, KeepLength };

// Copies at most capacity bytes of text to out with credential values masked:
// a value becomes "***", or, keeping the length, each of its bytes but the
// line breaks of folds becomes '*'.
size_t MaskSecrets(const void* input, size_t length, char* out, size_t capacity, Masking masking) {
  const char* text = static_cast<const char*>(input);
  const char* end = text + length;
  size_t written = 0;
  // Bytes beyond the capacity are dropped here, so the inner loops below can run to their end
  // without testing for room.
  auto put = [&](char c) {
    if (written < capacity) out[written++] = c;
  };
  while (text < end && written < capacity) {
    // Tested at each position reached, not only at line starts, so a header quoted in the middle
    // of a message is found as well.
    size_t header = SecretHeaderAt(text, static_cast<size_t>(end - text));
    if (header == 0) {
      put(*text++);
      continue;
    }
    for (size_t i = 0; i < header; ++i) put(*text++);
    size_t value = ValueLength(text, static_cast<size_t>(end - text));
    if (masking == Masking::Shorten) {
      for (const char* mask = kMask; *mask != '\0'; ++mask) put(*mask);
    } else {
      for (size_t i = 0; i < value; ++i) put(text[i] == '\r' || text[i] == '\n' ? text[i] : '*');
    }
    // The whole value is skipped, however much of its mask fitted, so the loop resumes at the line
    // end after it.
    text += value;
  }
  return written;
}

// ---- Building records ---------------------------------------------------------

// Little-endian writer over a buffer whose size the caller has reserved.
class RecordWriter {
 public:
  // Nothing checks the bounds: the buffer must hold all that will be written, and it stays the
  // caller's to free.
  explicit RecordWriter(T_Qor_UInt8* buffer) : m_buffer(buffer), m_length(0) {}
  void U8(T_Qor_UInt8 value) { m_buffer[m_length++] = value; }
  // The low byte goes first whatever the byte order of the machine: 0x1234 is stored as 34 12.
  void U16(T_Qor_UInt16 value) {
    U8(static_cast<T_Qor_UInt8>(value));
    U8(static_cast<T_Qor_UInt8>(value >> 8));
  }
  void U32(T_Qor_UInt32 value) {
    U16(static_cast<T_Qor_UInt16>(value));
    U16(static_cast<T_Qor_UInt16>(value >> 16));
  }
  void Bytes(const void* bytes, size_t count) {
    // An empty block may come with a null pointer, which memcpy does not accept even for a count
    // of zero.
    if (count > 0) std::memcpy(m_buffer + m_length, bytes, count);
    m_length += count;
  }
  size_t Length() const { return m_length; }

 private:
  T_Qor_UInt8* m_buffer;
  size_t m_length;
};

// Where the report comes from, as given by the caller. The level also decides in WriteRecord
// whether anything is written at all.
struct RecordHead {
  T_Qor_UInt8 level;
  T_Qor_UInt16 module;
  T_Qor_UInt16 line;
  T_Qor_UInt16 function;
};

// Must be the first thing written to a record, as the payload follows at offset 20. The time is
// read here, so it is the moment the record is built, and a record refused by the level test costs
// no clock reading.
void WriteHeader(RecordWriter& writer, T_Qor_Log hLog, T_Qor_UInt8 kind, const RecordHead& head) {
  Qor_LogStartClock(hLog);
  T_Qor_UInt32 high = 0;
  T_Qor_UInt32 low = 0;
  Qor_DatetimeGetCurrentMilliseconds(&high, &low);
  T_Qor_UInt32 threadId = 0;
  Qor_GetCurrentThreadId(&threadId);
  writer.U8(kind);
  writer.U8(head.level);
  writer.U16(head.module);
  writer.U16(head.line);
  writer.U16(head.function);
  writer.U32(high);  // the time goes high half first
  writer.U32(low);
  writer.U32(threadId);
}

// A text as a record carries it: at most 255 bytes, secrets masked.
struct RecordText {
  // Not terminated: a full text uses all 255 bytes, and only the length tells where it ends.
  char bytes[kMaxText];
  T_Qor_UInt8 length;
};

// A null text becomes one of length 0. Masking runs before the cut to 255 bytes, so a long
// credential shrinks to three bytes and the text after it may still fit.
void MakeRecordText(const char* text, RecordText* out) {
  size_t length = text == nullptr ? 0 : std::strlen(text);
  out->length =
      static_cast<T_Qor_UInt8>(Qor_TraceRedactSecrets(text, length, out->bytes, kMaxText));
}

// One record to the log: the level test first, then the header and the
// payload into a stack buffer, then the write. A write failure is reported
// under this component's own module and number.
template <typename Payload>
T_Qor_Status WriteRecord(T_Qor_UInt8 kind, const RecordHead& head, T_Qor_UInt16 function,
                         Payload payload) {
  Qor_LogUse use;
  // No log is a failure, while an unwanted level is a success with nothing written, so callers
  // cannot tell a filtered record from a written one.
  if (use.Log() == nullptr) return e_Qor_Status_UnknownFailure;
  if (!use.Wants(head.level)) return e_Qor_Status_Success;
  // Holds 20 + 3 + 4 + 2 + 510 = 539 bytes. A message with four values and no text needs only 20 +
  // 3 + 16 = 39. A new payload must stay within this size, since the writer does not check it.
  T_Qor_UInt8 buffer[kMaxStackRecord];
  RecordWriter writer(buffer);
  WriteHeader(writer, use.Log(), kind, head);
  // The payload runs only once the level is accepted, so the measuring and masking of texts done
  // inside it cost nothing for filtered records.
  payload(writer);
  T_Qor_Status status = Qor_LogWrite(use.Log(), static_cast<T_Qor_UInt32>(writer.Length()), buffer);
  if (Qor_IsFailure(status)) Qor_ErrorReport(kModule, __LINE__, function, status);
  return status;
}

// The length stands directly before its text here, unlike in messages, which put all lengths
// first.
void WriteText(RecordWriter& writer, const RecordText& text) {
  writer.U8(text.length);
  writer.Bytes(text.bytes, text.length);
}

// Messages: sub-kind, number, values, then every text's length byte before the texts.
T_Qor_Status WriteMessage(const RecordHead& head, T_Qor_UInt16 function, T_Qor_UInt8 subKind,
                          T_Qor_UInt16 message, std::initializer_list<T_Qor_Int32> values,
                          std::initializer_list<const char*> texts) {
  // The sub-kind stands for one fixed number of values and texts, which the record does not state
  // otherwise. A message with one value and the text "ab" takes 20 + 1 + 2 + 4 + 1 + 2 = 30 bytes.
  return WriteRecord(kMessage, head, function, [&](RecordWriter& writer) {
    writer.U8(subKind);
    writer.U16(message);
    for (T_Qor_Int32 value : values) writer.U32(static_cast<T_Qor_UInt32>(value));
    // Room for two texts; a longer list would write past the array.
    RecordText converted[2];
    size_t count = 0;
    for (const char* text : texts) MakeRecordText(text, &converted[count++]);
    for (size_t i = 0; i < count; ++i) writer.U8(converted[i].length);
    for (size_t i = 0; i < count; ++i) writer.Bytes(converted[i].bytes, converted[i].length);
  });
}

// ---- Core strings as 8-bit text -------------------------------------------------

// A newly allocated 8-bit copy of a core string, freed with the object.
class AsciiCopy {
 public:
  // Each step runs only if the one before it succeeded, so the conversion never writes to a block
  // that was not allocated. The caller must check Status before using Text.
  explicit AsciiCopy(T_Qor_HString hString) : m_text(nullptr), m_status(e_Qor_Status_Success) {
    T_Qor_UInt32 size = 0;
    m_status = Qor_StringGetAsciiSize(hString, &size);
    if (Qor_IsSuccess(m_status)) m_status = Qor_Alloc(size, reinterpret_cast<void**>(&m_text));
    if (Qor_IsSuccess(m_status)) m_status = Qor_StringConvertStringToAscii(hString, m_text);
  }
  ~AsciiCopy() { Qor_Free(&m_text); }
  // Two objects sharing one block would both free it, so copying is ruled out.
  AsciiCopy(const AsciiCopy&) = delete;
  AsciiCopy& operator=(const AsciiCopy&) = delete;
  // Valid only as long as this object lives.
  const char* Text() const { return m_text; }
  T_Qor_Status Status() const { return m_status; }

 private:
  char* m_text;
  T_Qor_Status m_status;
};

// Converts the strings, reports a failed conversion, or hands the texts on.
template <typename Forward>
T_Qor_Status WithAscii(T_Qor_UInt16 function, std::initializer_list<T_Qor_HString> strings,
                       Forward forward) {
  // At most two strings may be passed. The copies live until forward has returned, so it may use
  // the texts but must not keep them.
  std::unique_ptr<AsciiCopy> copies[2];
  const char* texts[2] = {nullptr, nullptr};
  size_t count = 0;
  for (T_Qor_HString hString : strings) {
    copies[count] = std::make_unique<AsciiCopy>(hString);
    if (Qor_IsFailure(copies[count]->Status())) {
      // The first failed conversion ends the call: nothing is forwarded, and the copies already
      // made are freed on return.
      return QOR_FAIL(kModule, function, copies[count]->Status());
    }
    texts[count] = copies[count]->Text();
    ++count;
  }
  // With a single string the second text is null, and the one-string callers leave that parameter
  // unnamed.
  return forward(texts[0], texts[1]);
}

}  // namespace

// The output is not terminated; the returned count is its length, at most the capacity.
size_t Qor_TraceRedactSecrets(const void* input, size_t length, char* out, size_t capacity) {
  return MaskSecrets(input, length, out, capacity, Masking::Shorten);
}

// The payload is just the 16-bit status code, so an error record is 20 + 2 = 22 bytes. The
// returned status is that of the writing, not the one being reported.
T_Qor_Status Qor_ErrorRecordWrite(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                  T_Qor_UInt16 function, T_Qor_Status status) {
  return WriteRecord(kError, {level, module, line, function}, fnErrorRecord,
                     [&](RecordWriter& writer) { writer.U16(Qor_StatusCode(status)); });
}

T_Qor_Status Qor_ErrorReport(T_Qor_UInt16 module, T_Qor_UInt16 line, T_Qor_UInt16 function,
                             T_Qor_Status status) {
  return Qor_ErrorRecordWrite(e_Qor_Level_Error, module, line, function, status);
}

// Differs from Qor_ErrorReport only in the level, so the log can filter failures during cleanup
// separately.
T_Qor_Status Qor_ErrorReportCleanup(T_Qor_UInt16 module, T_Qor_UInt16 line, T_Qor_UInt16 function,
                                    T_Qor_Status status) {
  return Qor_ErrorRecordWrite(e_Qor_Level_Cleanup, module, line, function, status);
}

T_Qor_Status Qor_TraceText(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                           T_Qor_UInt16 function, const char* text) {
  // A null text is reported as a failure here, while Qor_TraceMessageAscii ignores it quietly.
  if (text == nullptr) return QOR_FAIL(kModule, fnText, e_Qor_Status_NullPointer);
  return WriteRecord(kText, {level, module, line, function}, fnText, [&](RecordWriter& writer) {
    RecordText converted;
    MakeRecordText(text, &converted);
    WriteText(writer, converted);
  });
}

T_Qor_Status Qor_TraceFormatString(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                   T_Qor_UInt16 function, const char* format, T_Qor_HString text) {
  if (format == nullptr) return QOR_FAIL(kModule, fnFormatString, e_Qor_Status_NullPointer);
  // The converted string is the only argument handed over with the format, so the format must not
  // ask for more.
  return WithAscii(fnFormatString, {text}, [&](const char* ascii, const char*) {
    return Qor_DebugPrint(level, module, line, function, format, ascii);
  });
}

T_Qor_Status Qor_TraceMessage(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                              T_Qor_UInt16 function, T_Qor_UInt16 message) {
  // The literal before the message number is the sub-kind, 1 to 10 across these functions. It must
  // match the values and texts passed, because a reader of the record has nothing else to tell the
  // layout by.
  return WriteMessage({level, module, line, function}, fnMessage, 1, message, {}, {});
}

T_Qor_Status Qor_TraceMessageValue(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                   T_Qor_UInt16 function, T_Qor_UInt16 message, T_Qor_Int32 value) {
  return WriteMessage({level, module, line, function}, fnMessageValue, 2, message, {value}, {});
}

T_Qor_Status Qor_TraceMessage2Values(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                     T_Qor_UInt16 function, T_Qor_UInt16 message,
                                     T_Qor_Int32 value1, T_Qor_Int32 value2) {
  return WriteMessage({level, module, line, function}, fnMessage2Values, 3, message,
                      {value1, value2}, {});
}

T_Qor_Status Qor_TraceMessage3Values(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                     T_Qor_UInt16 function, T_Qor_UInt16 message,
                                     T_Qor_Int32 value1, T_Qor_Int32 value2, T_Qor_Int32 value3) {
  return WriteMessage({level, module, line, function}, fnMessage3Values, 4, message,
                      {value1, value2, value3}, {});
}

T_Qor_Status Qor_TraceMessage4Values(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                     T_Qor_UInt16 function, T_Qor_UInt16 message,
                                     T_Qor_Int32 value1, T_Qor_Int32 value2, T_Qor_Int32 value3,
                                     T_Qor_Int32 value4) {
  return WriteMessage({level, module, line, function}, fnMessage4Values, 5, message,
                      {value1, value2, value3, value4}, {});
}

T_Qor_Status Qor_TraceMessageAscii(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                   T_Qor_UInt16 function, T_Qor_UInt16 message, const char* text) {
  // Without its text the message is not written at all, and the caller still gets success.
  if (text == nullptr) return e_Qor_Status_Success;
  return WriteMessage({level, module, line, function}, fnMessageAscii, 6, message, {}, {text});
}

// Either text may be null: it is then recorded with length 0 and the message is still written.
T_Qor_Status Qor_TraceMessage2Ascii(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                    T_Qor_UInt16 function, T_Qor_UInt16 message, const char* text1,
                                    const char* text2) {
  return WriteMessage({level, module, line, function}, fnMessage2Ascii, 7, message, {},
                      {text1, text2});
}

T_Qor_Status Qor_TraceMessageString(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                    T_Qor_UInt16 function, T_Qor_UInt16 message,
                                    T_Qor_HString text) {
  // The string variants convert first and then call their 8-bit counterpart, so they share its
  // sub-kind. A conversion failure is reported under this function's own number.
  return WithAscii(fnMessageString, {text}, [&](const char* ascii, const char*) {
    return Qor_TraceMessageAscii(level, module, line, function, message, ascii);
  });
}

T_Qor_Status Qor_TraceMessage2Strings(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                      T_Qor_UInt16 function, T_Qor_UInt16 message,
                                      T_Qor_HString text1, T_Qor_HString text2) {
  return WithAscii(fnMessage2Strings, {text1, text2}, [&](const char* ascii1, const char* ascii2) {
    return Qor_TraceMessage2Ascii(level, module, line, function, message, ascii1, ascii2);
  });
}

// A null text does not suppress the record, unlike in Qor_TraceMessageAscii: the value is still
// written, with a text of length 0.
T_Qor_Status Qor_TraceMessageValueAscii(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                        T_Qor_UInt16 function, T_Qor_UInt16 message,
                                        T_Qor_Int32 value, const char* text) {
  return WriteMessage({level, module, line, function}, fnMessageValueAscii, 8, message, {value},
                      {text});
}

T_Qor_Status Qor_TraceMessage2ValuesAscii(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                          T_Qor_UInt16 function, T_Qor_UInt16 message,
                                          T_Qor_Int32 value1, T_Qor_Int32 value2,
                                          const char* text) {
  return WriteMessage({level, module, line, function}, fnMessage2ValuesAscii, 9, message,
                      {value1, value2}, {text});
}

T_Qor_Status Qor_TraceMessageValue2Ascii(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                         T_Qor_UInt16 function, T_Qor_UInt16 message,
                                         T_Qor_Int32 value, const char* text1, const char* text2) {
  return WriteMessage({level, module, line, function}, fnMessageValue2Ascii, 10, message, {value},
                      {text1, text2});
}

T_Qor_Status Qor_TraceMessageValueString(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                         T_Qor_UInt16 function, T_Qor_UInt16 message,
                                         T_Qor_Int32 value, T_Qor_HString text) {
  return WithAscii(fnMessageValueString, {text}, [&](const char* ascii, const char*) {
    return Qor_TraceMessageValueAscii(level, module, line, function, message, value, ascii);
  });
}

T_Qor_Status Qor_TraceMessage2ValuesString(T_Qor_UInt8 level, T_Qor_UInt16 module,
                                           T_Qor_UInt16 line, T_Qor_UInt16 function,
                                           T_Qor_UInt16 message, T_Qor_Int32 value1,
                                           T_Qor_Int32 value2, T_Qor_HString text) {
  return WithAscii(fnMessage2ValuesString, {text}, [&](const char* ascii, const char*) {
    return Qor_TraceMessage2ValuesAscii(level, module, line, function, message, value1, value2,
                                        ascii);
  });
}

// The dump is the one record too large for the stack: its block comes from
// the heap and is freed after the write. Its bytes keep their length, so
// credentials are masked byte for byte.
T_Qor_Status Qor_TraceDump(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                           T_Qor_UInt16 function, T_Qor_UInt32 length, const void* bytes) {
  // Null is accepted together with length 0 and gives a record of 24 bytes whose count is 0.
  if (bytes == nullptr && length > 0) return QOR_FAIL(kModule, fnDump, e_Qor_Status_NullPointer);
  Qor_LogUse use;
  if (use.Log() == nullptr) return e_Qor_Status_UnknownFailure;
  if (!use.Wants(level)) return e_Qor_Status_Success;
  T_Qor_UInt8* block = nullptr;
  T_Qor_Status status = Qor_AllocT(size_t{length} + kDumpHeaderSize, &block);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnDump, status);
  RecordWriter writer(block);
  WriteHeader(writer, use.Log(), kDump, {level, module, line, function});
  // The bytes are masked straight into their final place in the block, which saves a second
  // buffer.
  char* dumped = reinterpret_cast<char*>(block) + kDumpHeaderSize;
  // Capacity equals length and each input byte yields one output byte, so the count kept equals
  // the length passed in.
  size_t kept = MaskSecrets(bytes, length, dumped, length, Masking::KeepLength);
  // The writer still stands at offset 20 after the header, so the count fills bytes 20 to 23, just
  // before the dumped bytes.
  writer.U32(static_cast<T_Qor_UInt32>(kept));
  status = Qor_LogWrite(use.Log(), static_cast<T_Qor_UInt32>(kDumpHeaderSize + kept), block);
  // Freed before the status is tested, so that a failed write releases the block as well.
  Qor_Free(&block);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnDump, status);
  return status;
}

// Leaves two records, the error and then the "CATCH" text. The results of writing them are
// ignored, so trouble with the log never replaces the status being reported.
T_Qor_Status Qor_ReportFailure(T_Qor_UInt16 module, T_Qor_UInt16 line, T_Qor_UInt16 function,
                               T_Qor_Status status) {
  Qor_ErrorReport(module, line, function, status);
  return Qor_ReportCatch(module, line, function, status);
}

// Hands the status back unchanged, so a caller can trace and return it in one statement. It writes
// no error record, which suits a failure already reported deeper down.
T_Qor_Status Qor_ReportCatch(T_Qor_UInt16 module, T_Qor_UInt16 line, T_Qor_UInt16 function,
                             T_Qor_Status status) {
  Qor_TraceText(e_Qor_Level_Entry, module, line, function, "CATCH");
  return status;
}
