/*
 * Turns the bytes of a binary trace into records, and records into lines of text. IlgDecode takes
 * the kind byte, then the Read helpers take the fields in file order through one Reader, whose
 * final position is the record's length. The first failed read ends the record, so a cut one is
 * reported as such. IlgFormat expects a record that IlgDecode accepted, since it indexes the texts
 * by kind.
 */
#include "ilg_decoder.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>

#include "qor_status.h"

namespace {

enum Kind : uint8_t { kError = 1, kText = 2, kMessage = 4, kDump = 8, kVersion = 32 };

// What follows the message number for each sub-kind: values, then one
// length byte per text, then the texts.
struct MessageShape {
  uint8_t values;
  uint8_t texts;
};
// The entry for a sub-kind stands at its number minus one: sub-kind 10 is {1, 2}, one value and
// two texts. ReadMessage has room for two text lengths, so no entry may name more.
constexpr MessageShape kMessageShapes[] = {
    {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 1}, {1, 2},
};
constexpr uint8_t kSubKinds = sizeof kMessageShapes / sizeof kMessageShapes[0];

// Reads little-endian fields from a span; every read checks what is left.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size), m_at(0) {}
  bool U8(uint8_t* value) {
    if (m_at + 1 > m_size) return false;
    *value = m_data[m_at++];
    return true;
  }
  // A failure may leave the first byte consumed, so a caller must give up after false.
  bool U16(uint16_t* value) {
    uint8_t low = 0, high = 0;
    if (!U8(&low) || !U8(&high)) return false;
    *value = static_cast<uint16_t>(low | high << 8);
    return true;
  }
  bool U32(uint32_t* value) {
    uint16_t low = 0, high = 0;
    if (!U16(&low) || !U16(&high)) return false;
    *value = low | static_cast<uint32_t>(high) << 16;
    return true;
  }
  bool Bytes(size_t count, const uint8_t** bytes) {
    // Compares with what is left instead of adding count to the position, because a huge length
    // could make that sum wrap round. m_at never passes m_size, so the subtraction cannot.
    if (count > m_size - m_at) return false;
    *bytes = m_data + m_at;
    m_at += count;
    return true;
  }
  bool Text(uint8_t length, std::string* text) {
    const uint8_t* bytes = nullptr;
    if (!Bytes(length, &bytes)) return false;
    text->assign(reinterpret_cast<const char*>(bytes), length);
    return true;
  }
  size_t Used() const { return m_at; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at;
};

bool ReadHeader(Reader& in, IlgRecord* r) {
  uint32_t high = 0, low = 0;
  bool ok = in.U8(&r->level) && in.U16(&r->module) && in.U16(&r->line) && in.U16(&r->function) &&
            in.U32(&high) && in.U32(&low) && in.U32(&r->thread);
  r->time = static_cast<uint64_t>(high) << 32 | low;  // the high half comes first
  return ok;
}

bool ReadLengthAndText(Reader& in, std::string* text) {
  uint8_t length = 0;
  return in.U8(&length) && in.Text(length, text);
}

// Returns true with *known false for a sub-kind that has no shape: its payload cannot be measured,
// so nothing after the message number is read.
bool ReadMessage(Reader& in, IlgRecord* r, bool* known) {
  if (!in.U8(&r->subKind) || !in.U16(&r->message)) return false;
  *known = r->subKind >= 1 && r->subKind <= kSubKinds;
  if (!*known) return true;
  const MessageShape& shape = kMessageShapes[r->subKind - 1];
  for (uint8_t i = 0; i < shape.values; ++i) {
    uint32_t value = 0;
    if (!in.U32(&value)) return false;
    r->values.push_back(static_cast<int32_t>(value));
  }
  uint8_t lengths[2] = {0, 0};
  // The lengths stand together before the first text: 1, 2, 'x', 'y', 'z' gives "x" and "yz".
  for (uint8_t i = 0; i < shape.texts; ++i) {
    if (!in.U8(&lengths[i])) return false;
  }
  r->texts.resize(shape.texts);
  for (uint8_t i = 0; i < shape.texts; ++i) {
    if (!in.Text(lengths[i], &r->texts[i])) return false;
  }
  return true;
}

bool ReadDump(Reader& in, IlgRecord* r) {
  uint32_t length = 0;
  const uint8_t* bytes = nullptr;
  // The length is checked against the span before the copy, so a damaged one cannot ask for
  // gigabytes.
  if (!in.U32(&length) || !in.Bytes(length, &bytes)) return false;
  r->dump.assign(bytes, bytes + length);
  return true;
}

std::string Escaped(const std::string& text) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up print as two digits. The backslash itself becomes \x5C,
  // which keeps an escape distinct from the same characters in the text.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char code[5];
      snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    }
  }
  return out;
}

std::string TimeText(uint64_t milliseconds) {
  // The clock already counts local time, so it is shown without a zone.
  time_t seconds = static_cast<time_t>(milliseconds / 1000);
  struct tm parts;
  char text[48];
  // 4294967301 gives 1970-02-19 17:02:47.301; a time that does not convert is shown as the bare
  // count.
  if (gmtime_r(&seconds, &parts) == nullptr) return std::to_string(milliseconds);
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03u", parts.tm_year + 1900,
           parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
           static_cast<unsigned>(milliseconds % 1000));
  return text;
}

std::string Payload(const IlgRecord& r) {
  char text[64];
  switch (r.kind) {
    case kError:
      snprintf(text, sizeof text, "ERROR %u (", r.status);
      return text + std::string(Qor_StatusGetText(r.status)) + ")";
    case kText: return "TEXT \"" + Escaped(r.texts[0]) + "\"";
    case kDump: {
      std::string out = "DUMP " + std::to_string(r.dump.size()) + ":";
      for (uint8_t byte : r.dump) {
        snprintf(text, sizeof text, " %02X", byte);
        out += text;
      }
      return out;
    }
    default: {
      snprintf(text, sizeof text, "MSG %u/%u", r.message, r.subKind);
      std::string out = text;
      for (int32_t value : r.values) out += " " + std::to_string(value);
      for (const std::string& t : r.texts) out += " \"" + Escaped(t) + "\"";
      return out;
    }
  }
}

}  // namespace

// *used is set only for a Record. The record is cleared first, so one object can serve a whole
// loop without keeping old values or texts.
IlgResult IlgDecode(const uint8_t* data, size_t size, IlgRecord* record, size_t* used) {
  *record = IlgRecord{};
  Reader in(data, size);
  if (!in.U8(&record->kind)) return IlgResult::Truncated;
  bool known = true;
  bool complete = false;
  switch (record->kind) {
    case kVersion:
      record->texts.resize(1);
      complete = ReadLengthAndText(in, &record->texts[0]);
      break;
    case kError: complete = ReadHeader(in, record) && in.U16(&record->status); break;
    case kText:
      record->texts.resize(1);
      complete = ReadHeader(in, record) && ReadLengthAndText(in, &record->texts[0]);
      break;
    case kMessage: complete = ReadHeader(in, record) && ReadMessage(in, record, &known); break;
    case kDump: complete = ReadHeader(in, record) && ReadDump(in, record); break;
    default: return IlgResult::UnknownKind;
  }
  // ReadMessage succeeds on an unknown sub-kind, so without this check its unread payload would be
  // taken for the next record.
  if (!known) return IlgResult::UnknownKind;
  if (!complete) return IlgResult::Truncated;
  *used = in.Used();
  return IlgResult::Record;
}

std::string IlgFormat(const IlgRecord& r) {
  // A version record has no header, so there is no time or thread to show.
  if (r.kind == kVersion) return "VERSION \"" + Escaped(r.texts[0]) + "\"";
  char head[96];
  snprintf(head, sizeof head, "%s T%" PRIu32 " L%u M%u @%u F%u ", TimeText(r.time).c_str(),
           r.thread, r.level, r.module, r.line, r.function);
  return head + Payload(r);
}
