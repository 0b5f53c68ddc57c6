// The start-up sound: a canonical RIFF/WAVE file read whole and played to
// its end on the calling thread through the wave-out.
#include <vector>

#include "env_audio_device.h"
#include "qor_announcement_private.h"
#include "qor_file.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Announcement;
constexpr T_Qor_UInt16 kFn = e_Qor_AnnouncementFn_PlayWaveFile;
constexpr T_Qor_UInt32 kHeaderBytes = 44;
constexpr T_Qor_UInt16 kFormatPcm = 1;
constexpr T_Qor_UInt32 kPlayMarginMs = 2000;  // bound on the device beyond the sound's length

struct WaveHeader {
  T_Qor_UInt32 riffSize;
  T_Qor_UInt16 formatTag;
  T_Qor_UInt16 channels;
  T_Qor_UInt32 sampleRate;
  T_Qor_UInt16 bitsPerSample;
  T_Qor_UInt32 dataLength;
};

T_Qor_UInt32 Le32(const T_Qor_UInt8* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<T_Qor_UInt32>(p[3]) << 24);
}
T_Qor_UInt16 Le16(const T_Qor_UInt8* p) { return static_cast<T_Qor_UInt16>(p[0] | (p[1] << 8)); }

bool HasTag(const T_Qor_UInt8* p, const char* pTag) {
  return p[0] == pTag[0] && p[1] == pTag[1] && p[2] == pTag[2] && p[3] == pTag[3];
}

// The canonical layout: "RIFF" size "WAVE", a 16-byte "fmt " chunk, "data".
bool ParseHeader(const T_Qor_UInt8* p, WaveHeader* pHeader) {
  if (!HasTag(p, "RIFF") || !HasTag(p + 8, "WAVE") || !HasTag(p + 12, "fmt ") || !HasTag(p + 36, "data"))
    return false;
  *pHeader = WaveHeader{Le32(p + 4), Le16(p + 20), Le16(p + 22), Le32(p + 24), Le16(p + 34), Le32(p + 40)};
  return true;
}

// Only what the wave-out can open: 8- or 16-bit PCM, mono or stereo.
bool IsPlayable(const WaveHeader& header) {
  return header.formatTag == kFormatPcm && (header.channels == 1 || header.channels == 2) &&
         (header.bitsPerSample == 8 || header.bitsPerSample == 16) && header.sampleRate != 0;
}

void Play(const WaveHeader& header, const std::vector<T_Qor_UInt8>& data) {
  const Env_AudioFormat format{header.sampleRate, header.channels, header.bitsPerSample};
  const T_Qor_UInt64 blockAlign = header.bitsPerSample * header.channels / 8;
  const T_Qor_UInt64 lengthMs = data.size() * 1000ull / (blockAlign * header.sampleRate);
  // A device that cannot be opened is skipped: the start-up sound is a courtesy.
  Env_AudioPlayBlocking(&format, data.data(), data.size(), static_cast<uint32_t>(lengthMs + kPlayMarginMs));
}

struct OpenFile {
  T_Qor_File hFile = nullptr;
  ~OpenFile() { Qor_FileDestroy(&hFile); }
};

T_Qor_Status ReadExactly(T_Qor_File hFile, T_Qor_UInt32 length, void* pBuffer) {
  T_Qor_UInt32 read = length;
  T_Qor_Status status = Qor_FileRead(hFile, &read, pBuffer);
  if (Qor_IsFailure(status)) return status;
  return read == length ? T_Qor_Status{e_Qor_Status_Success} : T_Qor_Status{e_Qor_Status_IllegalArgument};
}

T_Qor_Status PlayOpenFile(T_Qor_File hFile) {
  T_Qor_UInt32 fileSize = 0;
  T_Qor_Status status = Qor_FileGetSize(hFile, &fileSize);
  if (Qor_IsFailure(status)) return status;
  if (fileSize < kHeaderBytes) return e_Qor_Status_IllegalArgument;
  T_Qor_UInt8 bytes[kHeaderBytes] = {};
  status = ReadExactly(hFile, kHeaderBytes, bytes);
  if (Qor_IsFailure(status)) return status;
  // A file whose RIFF size disagrees with its length is left unplayed.
  if (fileSize != static_cast<T_Qor_UInt64>(Le32(bytes + 4)) + 8) return e_Qor_Status_Success;
  WaveHeader header{};
  if (!ParseHeader(bytes, &header) || header.dataLength > fileSize - kHeaderBytes)
    return e_Qor_Status_IllegalArgument;
  if (!IsPlayable(header) || header.dataLength == 0) return e_Qor_Status_Success;
  std::vector<T_Qor_UInt8> data(header.dataLength);
  status = ReadExactly(hFile, header.dataLength, data.data());
  if (Qor_IsSuccess(status)) Play(header, data);
  return status;
}

}  // namespace

T_Qor_Status Qor_AnnouncementProvider_PlayWaveFile(T_Qor_HString hPath) {
  if (hPath == nullptr) return QOR_CATCH(kModule, kFn, e_Qor_Status_InvalidHandle);
  Qor_TraceMessageString(e_Qor_Level_Object, kModule, static_cast<T_Qor_UInt16>(__LINE__), kFn, 1, hPath);
  OpenFile file;
  T_Qor_Status status = Qor_FileCreate(&file.hFile);
  if (Qor_IsSuccess(status)) status = Qor_FileOpen(file.hFile, hPath, e_Qor_FileOpen_Read);
  if (Qor_IsSuccess(status)) status = PlayOpenFile(file.hFile);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, kFn, status) : status;
}
