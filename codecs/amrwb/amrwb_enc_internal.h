// The AMR-WB encoder's units: float filters on the 12.8 kHz signal, LP
// analysis with ISP conversion, and ISF quantisation whose result is kept in
// the decoder's 16-bit form. Private to codecs/amrwb and its tests.
#pragma once

#include <cstdint>

#include "amrwb_math.h"

constexpr float kAmrWbPreEmphasisFactor = 0.68f;
constexpr float kAmrWbWeightFactor = 0.92f;
constexpr int kAmrWbDecimatorMemory = 30;
constexpr int kAmrWbWindow = 384;  // LP analysis window, samples

// ---- Pre-processing and filter primitives -----------------------------------

// 16 kHz to 12.8 kHz: n * 4 / 5 outputs; memory keeps the last 30 inputs.
void AmrWbDecimate12k8(const float* in, int n, float* out, float* memory);
// 50 Hz high-pass in place; memory = y[n-1], y[n-2], x[n-1], x[n-2].
void AmrWbHighPass50(float* x, int n, float* memory);
void AmrWbPreEmphasis(float* x, float mu, int n, float* memory);
void AmrWbDeEmphasis(float* x, float mu, int n, float* memory);
// y[i] = x[i] + sum a[k] x[i-k]; x[-16..-1] are read.
void AmrWbResidual(const float* a, const float* x, float* y, int n);
// y[i] = x[i] - sum a[k] y[i-k] from memory[16]; y may be x.
void AmrWbSynthesisFilter(const float* a, const float* x, float* y, int n, float* memory,
                          bool update);
void AmrWbWeightLpc(const float* a, float* ap, float gamma);
void AmrWbConvolve(const float* x, const float* h, float* y);  // 64 samples
void AmrWbConvolve16(const int16_t* x16, int q, const float* h, float* y);

// ---- LP analysis and ISP conversion ------------------------------------------

void AmrWbAutocorrelation(const float* speech, float* r);  // 384 samples, r[17]
void AmrWbLagWindow(float* r);                             // r[1..16]
void AmrWbLevinson(float* a, const float* r);
void AmrWbLpcToIsp(const float* a, float* isp, const float* ispPrevious);
float AmrWbChebyshev(float x, const float* f, int n);
void AmrWbIspToIsf(const float* isp, float* isf);
void AmrWbIspToLpcFloat(const float* isp, float* a);
// One 17-coefficient filter per subframe into a[4 * 17].
void AmrWbIspInterpolateFloat(const float* ispPrevious, const float* ispNew, float* a);

// ---- ISF quantisation ---------------------------------------------------------

// Indices of the count nearest vectors, nearest first.
void AmrWbVqPreselect(const float* x, const float* codebook, int dim, int size, int* best,
                      int count);
// Nearest vector; x becomes it and *distance its squared error.
int AmrWbVqSearch(float* x, const float* codebook, int dim, int size, float* distance);
// 46-bit (7 indices) or 36-bit (5 indices) quantisation of isf[16] in Hz;
// isfQ receives the decoder's 16-bit ISFs.
void AmrWbIsfQuantize(const float* isf, int16_t* isfQ, int16_t* predictionMemory, int16_t* indices,
                      int count);

// ---- Open-loop pitch and the pitch-gain clipping guard -------------------------

constexpr int kAmrWbOlMinLag = 17;  // the search tests lags 18..115 at 6.4 kHz

// By-two decimation in place: (n + 1) / 2 outputs; memory[3] flushed.
void AmrWbDecimate2(float* x, int n, float* memory);
// Lag 18..115 of the n-sample segment wsp (115 earlier samples readable); gain
// receives the normalised correlation of the high-passed signal at that lag.
// highPassMemory[7]; history[115 + n] holds the past high-passed samples.
int AmrWbOpenLoopPitch(const float* wsp, int n, int median, bool weightFlag, float* gain,
                       float* highPassMemory, float* history);
int AmrWbLagMedian(int lag, int* history);  // pushes lag; median of the five
// guard = smoothed ISF spacing, smoothed pitch gain.
void AmrWbClipIsfUpdate(const float* isf, float* guard);
void AmrWbClipGainUpdate(float pitchGain, float* guard);
bool AmrWbClipTest(const float* guard);

// ---- Adaptive codebook ----------------------------------------------------------

// Correlation at lag x[0] moved by f quarter samples (-3..3).
float AmrWbPitchInterpolate4(const float* x, int f);
// Best lag in t0Min..t0Max with its fraction (quarter samples); exc is the
// float excitation at the subframe (231 + 4 past samples readable), h the
// impulse response; fr2 and fr1 are where half and whole samples begin.
int AmrWbClosedLoopPitch(const float* exc, const float* xn, const float* h, int t0Min, int t0Max,
                         int* frac, bool absolute, int fr2, int fr1);
int16_t AmrWbLagIndex(int mode, bool absolute, int t0, int frac, int t0Min);
// The 16-lag window of the relative subframes around t0.
void AmrWbPitchRange(int t0, int* t0Min, int* t0Max);
// Gain of y against the target in 0..1.2 (1 when y is silent); corr receives
// sum y^2 and 0.01 - 2 sum xn y.
float AmrWbPitchGain(const float* xn, const float* y, float* corr);
void AmrWbUpdateTarget(const float* xn, const float* y, float* xn2, float gain);

// ---- Algebraic codebook index coding ---------------------------------------------

// Pulse values: position in the track (0..15) plus 16 when negative; n bits
// of position per pulse.
int32_t AmrWbCode1Pulse(int32_t p, int n);
int32_t AmrWbCode2Pulses(int32_t p1, int32_t p2, int n);
int32_t AmrWbCode3Pulses(int32_t p1, int32_t p2, int32_t p3, int n);
int32_t AmrWbCode4PulsesN1(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int n);
int32_t AmrWbCode4Pulses(const int32_t* p, int n);
int32_t AmrWbCode5Pulses(const int32_t* p, int n);
int32_t AmrWbCode6Pulses(const int32_t* p, int n);
// Indices of a 4-track code of 20..88 bits from each track's pulse values
// (in the order placed): 4 indices up to 52 bits, 8 above.
void AmrWbCodeTracks(const int32_t (*pulses)[6], int bits, int16_t* indices);

// ---- Algebraic codebook search -----------------------------------------------------

// d[n] = sum i = n..63 of x[i] h[i - n].
void AmrWbBackwardFilter(const float* x, float* d, const float* h);
// h[n] += 0.85 h[n - t] for n = t..63, recursively.
void AmrWbSharpenFloat(float* h, int t);
// Mode 0: two pulses on the even and odd positions; the 12-bit index. dn is
// sign-folded in place; code16 gets pulses of +-512, y the filtered code.
int16_t AmrWbAcelp2Track(float* dn, const float* cn, const float* h, int16_t* code16, float* y);
// Modes 1..8: 4 to 24 pulses on four tracks of 16 positions; bits 20..88.
void AmrWbAcelp4Track(float* dn, const float* cn, const float* h, int16_t* code16, float* y,
                      int bits, int mode, int16_t* indices);

// ---- Gain quantisation ------------------------------------------------------------

// c[2..4] from the target, the filtered adaptive vector y1 and code y2.
void AmrWbCodeGainCorrelations(const float* xn, const float* y1, const float* y2, float* c);
// Joint 6- or 7-bit quantisation of the pitch gain gp and the code gain;
// c[0..4] are the correlations, memory the code-gain predictor (Q10 dB).
// Returns the index; gpQ is the pitch gain (Q14), codeGainLong the code gain
// (Q16), both as the decoder rebuilds them.
int16_t AmrWbGainQuantize(const int16_t* code16, int bits, float gp, const float* c, bool clip,
                          int16_t* memory, int16_t* gpQ, int32_t* codeGainLong);

// ---- Voice activity detector -------------------------------------------------------

struct AmrWbVadState;
int AmrWbVadCreate(AmrWbVadState** st);  // 0, or -1 when memory ran out
int AmrWbVadReset(AmrWbVadState* st);
// Speech (1) or not (0) for the 256 pre-processed samples of a frame.
int AmrWbVad(AmrWbVadState* st, const float* x);
// Shifts the open-loop voicing decision into the tone register.
void AmrWbVadToneUpdate(AmrWbVadState* st, float gain);

// ---- DTX hangover and SID parameters ------------------------------------------------

struct AmrWbDtxEncState;
int AmrWbDtxEncCreate(AmrWbDtxEncState** st);  // 0, or -1 when memory ran out
int AmrWbDtxEncReset(AmrWbDtxEncState* st);
void AmrWbEncResetIsf(float* isf);  // 400, 800, ..., 6000 Hz, then 1500
// Sets *mode to the SID mode once the hangover after speech is spent.
void AmrWbDtxSendDecision(AmrWbDtxEncState* st, int vadFlag, int16_t* mode);
// Stores one inactive frame: ISFs (Hz), residual energy, requested mode.
void AmrWbSidHistoryUpdate(AmrWbDtxEncState* st, const float* isf, float energy, int mode);
// Writes the seven SID parameters at cursor; returns the cursor after them.
int16_t* AmrWbSidEncode(AmrWbDtxEncState* st, int16_t* cursor);

// ---- High-band gain of 23.85 kbit/s ------------------------------------------------

struct AmrWbEncoderState;
void AmrWbEncHighPass400(float* x, int n, float* memory);
void AmrWbEncBandPass6k7k(float* x, int n, float* memory);  // up to 80 samples
// The 4-bit gain index of one subframe from the quantised filter aq, the
// enhanced excitation exc2[64] and the subframe's 80 input samples.
int16_t AmrWbHighBandGain(const float* aq, const float* exc2, const float* input16k,
                          AmrWbEncoderState* st);

// ---- Frame encoder -------------------------------------------------------------------

// 0, or -1 with *st empty when the state or its VAD or DTX state could not
// be allocated.
int AmrWbEncoderCreate(AmrWbEncoderState** st);
void AmrWbEncoderDestroy(AmrWbEncoderState** st);
// Full reset, or the partial one after a comfort-noise frame.
void AmrWbEncoderReset(AmrWbEncoderState* st, bool full);
// Codes 320 samples at mode 0..8 (refused with -1 before any change of state
// otherwise); *mode becomes the SID mode when DTX chose comfort noise.
int AmrWbEncoderCodeFrame(int16_t* mode, const int16_t* speech, int16_t* params,
                          AmrWbEncoderState* st, bool allowDtx);
