// The start-up sound: a canonical RIFF/WAVE file read whole and played to
// its end on the calling thread through the wave-out.
#include <string>

#include "env_audio_device.h"
#include "qor_announcement_private.h"
#include "qor_file.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Announcement;
constexpr T_Qor_UInt16 kFn = e_Qor_AnnouncementFn_PlayWaveFile;
constexpr T_Qor_UInt32 kHeaderBytes = 44;
constexpr T_Qor_UInt16 kFormatPcm = 1;
constexpr T_Qor_UInt32 kPlayMarginMs = 2000;    // bound on the device beyond the sound's length
constexpr T_Qor_UInt32 kFileLimit = 64u << 20;  // minutes of CD-quality sound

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
  if (!HasTag(p, "RIFF") || !HasTag(p + 8, "WAVE") || !HasTag(p + 12, "fmt ") ||
      !HasTag(p + 36, "data"))
    return false;
  *pHeader =
      WaveHeader{Le32(p + 4), Le16(p + 20), Le16(p + 22), Le32(p + 24), Le16(p + 34), Le32(p + 40)};
  return true;
}

// Only what the wave-out can open: 8- or 16-bit PCM, mono or stereo.
bool IsPlayable(const WaveHeader& header) {
  return header.formatTag == kFormatPcm && (header.channels == 1 || header.channels == 2) &&
         (header.bitsPerSample == 8 || header.bitsPerSample == 16) && header.sampleRate != 0;
}

void Play(const WaveHeader& header, const T_Qor_UInt8* pData) {
  const Env_AudioFormat format{header.sampleRate, header.channels, header.bitsPerSample};
  const T_Qor_UInt64 blockAlign = header.bitsPerSample * header.channels / 8;
  const T_Qor_UInt64 lengthMs = header.dataLength * 1000ull / (blockAlign * header.sampleRate);
  // A device that cannot be opened is skipped: the start-up sound is a courtesy.
  Env_AudioPlayBlocking(&format, pData, header.dataLength,
                        static_cast<uint32_t>(lengthMs + kPlayMarginMs));
}

T_Qor_Status PlayFileBytes(const std::string& file) {
  const T_Qor_UInt64 fileSize = file.size();
  if (fileSize < kHeaderBytes) return e_Qor_Status_IllegalArgument;
  const auto* bytes = reinterpret_cast<const T_Qor_UInt8*>(file.data());
  // A file whose RIFF size disagrees with its length is left unplayed.
  if (fileSize != static_cast<T_Qor_UInt64>(Le32(bytes + 4)) + 8) return e_Qor_Status_Success;
  WaveHeader header{};
  if (!ParseHeader(bytes, &header) || header.dataLength > fileSize - kHeaderBytes)
    return e_Qor_Status_IllegalArgument;
  if (IsPlayable(header) && header.dataLength != 0) Play(header, bytes + kHeaderBytes);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_AnnouncementProvider_PlayWaveFile(T_Qor_HString hPath) {
  if (hPath == nullptr) return QOR_CATCH(kModule, kFn, e_Qor_Status_InvalidHandle);
  Qor_TraceMessageString(e_Qor_Level_Object, kModule, static_cast<T_Qor_UInt16>(__LINE__), kFn, 1,
                         hPath);
  std::string file;
  T_Qor_Status status = Qor_FileReadAll(hPath, kFileLimit, &file);
  if (Qor_IsSuccess(status)) status = PlayFileBytes(file);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, kFn, status) : status;
}
