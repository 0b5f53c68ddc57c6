// SILK encoder internals: the encoder state, the per-frame control record,
// the quantiser state, and the stages the frame encoder runs in turn.
#pragma once

#include <cstdint>

#include "silk.h"
#include "silk_range_coder.h"
#include "silk_resampler.h"
#include "silk_syntax.h"

constexpr int kSilkMaxApiFrame = 960;  // 20 ms at 48 kHz
constexpr int kSilkAnalysisLength = 2 * kSilkMaxFrameLength + 5 * 24;

struct SilkQuantizerState {
  int16_t outHistory[2 * kSilkMaxFrameLength];
  int32_t shapeHistoryQ10[2 * kSilkMaxFrameLength];
  int32_t lpcStateQ14[32 + kSilkMaxFrameLength / kSilkSubframes];
  int32_t shapeArStateQ14[kSilkMaxOrder];
  int32_t lfShapeStateQ12;
  int32_t lastLag;
  int32_t ltpBufPos;
  int32_t shapeBufPos;
  int32_t seed;
  int32_t lastInvGainQ16;
  int32_t rewhitened;
};

struct SilkLpTransitionState {
  int32_t state[2];
  int32_t transitionFrame;
  int32_t mode;  // 0 towards a lower bandwidth, 1 towards a higher one
};

// Tells whether the caller's audio carries anything above 8 kHz.
struct SilkHighBandDetectState {
  int32_t biquadState[3][2];
  int32_t samplesAbove;
  int32_t activeSpeechMs;
  int32_t swbDetected;
  int32_t wbDetected;
};

struct SilkRedundantSlot {
  uint8_t payload[kSilkMaxPayloadBytes];
  int32_t byteCount;
  int32_t use;
};

constexpr int kSilkVadBands = 4;

struct SilkVadState {
  int32_t anaState[3][2];
  int32_t lastSubframeEnergy[kSilkVadBands];
  int32_t ratioSmoothQ8[kSilkVadBands];
  int16_t diffState;
  int32_t noiseLevel[kSilkVadBands];
  int32_t invNoiseLevel[kSilkVadBands];
  int32_t noiseBias[kSilkVadBands];
  int32_t vadFrames;
};

// What the detector says of one frame.
struct SilkVadResult {
  int32_t activityQ8;  // 0..255
  int32_t snrQ7;
  int32_t bandQualityQ15[kSilkVadBands];
  int32_t tiltQ15;
};

// Memory of the shaping prefilter.
struct SilkPrefilterState {
  int16_t ltpShapeBuf[512];  // shaped samples for the harmonic comb, written backwards
  int32_t warpState[kSilkMaxOrder + 1];
  int32_t ltpShapePos;
  int32_t lfArQ12;
  int32_t lfMaQ12;
  int32_t harmHpState;
  int32_t lagPrev;  // lag for unvoiced subframes; 100 after a rate change
};

struct SilkEncoderFrameControl {
  SilkFrameIndices indices;
  int32_t signalType;
  int32_t quantOffsetType;
  int32_t pitchLags[kSilkSubframes];
  int32_t redundantUse;
  int32_t gainsQ16[kSilkSubframes];
  int16_t lpcQ12[2][kSilkMaxOrder];
  int16_t ltpTapsQ14[kSilkSubframes * kSilkLtpTaps];
  int32_t ltpScaleQ14;
  int16_t shapeAnaQ13[kSilkSubframes][kSilkMaxOrder];
  int16_t shapeSynQ13[kSilkSubframes][kSilkMaxOrder];
  int32_t preGainQ14[kSilkSubframes];
  int32_t harmBoostQ14[kSilkSubframes];
  int32_t bandQualityQ15[kSilkVadBands];
  int32_t inputTiltQ15;
  int32_t sparsenessQ8;
  int32_t pitchPredGainQ16;
  int32_t ltpCodingGainQ7;
  int32_t lfShapeQ14[kSilkSubframes];
  int32_t tiltQ14[kSilkSubframes];
  int32_t harmShapeQ14[kSilkSubframes];
  int32_t rdLambdaQ10;
  int32_t shapeWarpQ16;  // warping the shaping filters were designed for; 0: unwarped
  int32_t frameSnrQ7;
  int32_t inputQualityQ14;
  int32_t codingQualityQ14;
  int32_t residualEnergy[kSilkSubframes];  // what the quantised predictors leave, per subframe
  int32_t residualEnergyQ[kSilkSubframes];
};

struct SilkEncoderState {
  SilkRangeCoderState rangeCoder;
  SilkRangeCoderState redundantRangeCoder;
  SilkLpTransitionState lpTransition;
  int32_t redundantPrevGainIndex;
  int32_t prevSignalType;
  int32_t prevTypeSymbol;
  int32_t prevLag;
  int32_t apiRateHz;
  int32_t prevApiRateHz;
  int32_t maxInternalKhz;
  int32_t internalKhz;
  int32_t frameLength;
  int32_t subframeLength;
  int32_t shapeLookahead;
  int32_t targetRateBps;
  int32_t packetMs;
  int32_t lossPercent;
  int32_t framesEncoded;
  int32_t complexityLevel;
  int32_t delayedPaths;
  int32_t interpolateNlsf;
  int32_t shapeOrder;
  int32_t lpcOrder;
  int32_t nlsfSurvivors;
  int32_t pitchComplexity;
  int32_t pitchWhitenOrder;
  int32_t pitchThresholdQ16;
  int32_t pitchLookahead;
  int32_t pitchWindowLength;
  int32_t ltpFastQuant;
  int32_t ltpRdWeightQ8;
  int32_t warpQ16;
  int32_t firstFrame;
  int32_t controlledThisPacket;
  int16_t inputBuffer[kSilkMaxFrameLength];
  int32_t inputFill;
  int32_t framesInPacket;
  int32_t bytesInPacket;
  const SilkNlsfCodebook* nlsfCodebooks[2];
  SilkRedundantSlot redundantSlots[2];
  int32_t redundantOldest;
  int32_t fecRequested;
  int32_t redundantActive;
  int32_t redundantGainIncrease;
  int32_t rateDeficit;
  int32_t upRateThreshold;
  int32_t downRateThreshold;
  SilkResamplerState resampler;
  int32_t silentFrames;
  int32_t dtxRequested;
  int32_t dtxActive;
  int32_t speechFlag;
  SilkHighBandDetectState swbDetect;
  int8_t pulses[kSilkMaxFrameLength];
  int8_t redundantPulses[kSilkMaxFrameLength];
  int32_t gainIndexMemory;
  int32_t prevNlsfQ15[kSilkMaxOrder];
  SilkQuantizerState quantizer;
  SilkQuantizerState redundantQuantizer;
  int16_t analysisBuffer[kSilkAnalysisLength];
  int32_t snrTargetQ7;
  int32_t channelBufferMs;
  int32_t speechActivityQ8;
  SilkVadState vad;
  int32_t hpState[2];
  int32_t hpSmooth1Q15;  // log2 of the high-pass cut-off in Hz, Q15, fast
  int32_t hpSmooth2Q15;  // the same, slow
  SilkPrefilterState prefilter;
  int32_t avgGainQ16;  // smoothed gain during speech
  int32_t harmBoostSmoothQ16;
  int32_t harmShapeSmoothQ16;
  int32_t tiltSmoothQ16;
  int32_t ltpCorrQ15;     // normalised correlation of the last pitch search
  int32_t prevLtpGainQ7;  // LTP coding gain of the previous voiced frame
  int32_t hpLtpGainQ7;    // its rises, decaying
  int32_t fecSnrCompQ8;
};

// Runs the detector over count samples at the API rate (at most 480 used).
void SilkHighBandDetect(SilkHighBandDetectState* d, const int16_t* samples, int count);
// The control step, once per frame: internal rate, packet, complexity,
// SNR target, redundancy and DTX settings.
int SilkApplyEncControl(SilkEncoderState* s, int packetMs, int32_t targetRateBps, int lossPercent,
                        int dtx, int complexity);
// Encodes a full inputBuffer; *byteCount: capacity in, bytes written out.
int SilkEncodeFrame(SilkEncoderState* s, uint8_t* payload, int16_t* byteCount,
                    const int16_t* input);

// Biquad y = B x - A y (Q28 taps) over a Q12 state pair.
void SilkBiquadAlt(const int16_t* in, const int32_t* b, const int32_t* a, int32_t* state,
                   int16_t* out, int length);
// The input high-pass of a frame, its cut-off following the previous
// frame's pitch.
void SilkVariableHighpass(SilkEncoderState* s, int32_t bandQualityQ15, int16_t* out,
                          const int16_t* in);
// The bandwidth fade while the internal rate switches; a copy otherwise.
void SilkTransitionLowpass(SilkLpTransitionState* t, int16_t* out, const int16_t* in, int length);
void SilkVadReset(SilkVadState* v);
// Analyses one frame of n samples (a multiple of 8, at most 480).
void SilkVadAnalyse(SilkVadState* v, SilkVadResult* out, const int16_t* frame, int n);
// 1 / (1 + e^-x) in Q15 for x in Q5.
int32_t SilkSigmoid(int32_t xQ5);
// About 128 * log2(x) for x > 0.
int32_t SilkLog2Approx(int32_t x);
// Leading zeros of a 64-bit value (64 for 0).
int SilkLeadingZeros64(uint64_t v);
// Rising (type 1) or falling (type 2) quarter sine over length samples (a
// multiple of 4 in 16..120).
void SilkSineWindow(int16_t* out, const int16_t* in, int type, int length);
// min(n, count) autocorrelation lags of in with a common right shift (scale).
void SilkAutocorrelation(int32_t* out, int* scale, const int16_t* in, int n, int count);
// Reflection coefficients (Q15) of the correlations; returns the residual
// energy in the scale of the normalised correlations.
int32_t SilkSchur(int16_t* rcQ15, const int32_t* c, int order);
// Reflection coefficients (Q15) to prediction coefficients (Q24).
void SilkReflToPredQ15(int32_t* aQ24, const int16_t* rcQ15, int order);

struct SilkPitchSearchResult {
  int32_t lags[kSilkSubframes];
  int32_t lagIndex;
  int32_t contourIndex;
  int32_t correlationQ15;
};
// Whitens the previous frame, the current one and the pitch look-ahead of
// the analysis buffer into residual (2 * frameLength + pitchLookahead
// samples) and finds the frame's signal type and pitch lags.
void SilkPitchAnalysis(SilkEncoderFrameControl* c, SilkEncoderState* s, int16_t* residual);
// 0 voiced (lags found), 1 unvoiced, from 40 ms of whitened residual at
// khz; prevCorrQ15 and prevLag describe the previous frame.
int SilkPitchSearch(const int16_t* residual, SilkPitchSearchResult* r, int32_t prevCorrQ15,
                    int32_t prevLag, int32_t threshold1Q16, int32_t threshold2Q15, int khz,
                    int complexity);
// The count largest of 65 values, sorted in place at the front, with their
// positions.
void SilkSortLargest(int16_t* a, int32_t* idx, int count);
// Stage-3 correlation and energy tables [subframe][contour][lag offset].
void SilkPitchStage3Corr(int32_t (*out)[34][5], const int16_t* signal, int start, int sub,
                         int complexity);
void SilkPitchStage3Energy(int32_t (*out)[34][5], const int16_t* signal, int start, int sub,
                           int complexity);

// The per-subframe weighting matrices (Q18) of the LTP quantisation.
struct SilkLtpWeights {
  int32_t wQ18[kSilkSubframes][kSilkLtpTaps][kSilkLtpTaps];
};
// Correlation matrix of the lagged input x (length + 4 samples), its shift
// raised from *shift when the energy needs more.
void SilkLtpCorrelationMatrix(const int16_t* x, int length, int32_t (*w)[kSilkLtpTaps], int* shift);
void SilkLtpCorrelationVector(const int16_t* x, const int16_t* r, int length, int32_t* c,
                              int shift);
// Energy left by the taps bQ14 given the correlations and rr.
int32_t SilkPredictorErrorEnergy(const int16_t* bQ14, const int32_t (*w)[kSilkLtpTaps],
                                 const int32_t* c, int32_t rr);
// Least-squares taps of the four subframes of residual (lags[k] + 2 samples
// readable before each); returns the LTP coding gain (Q7).
int32_t SilkLtpAnalysis(int16_t* bQ14, SilkLtpWeights* weights, const int16_t* residual,
                        const int32_t* lags, const int32_t* wQ15, int length);
// Bits (Q6) of each vector of the codebook of a periodicity.
const int16_t* SilkLtpRatesQ6(int periodicity);
// Rate-distortion search of one subframe's vector; returns its cost.
int32_t SilkLtpCodebookSearch(int* index, const int16_t* bQ14, const int32_t (*w)[kSilkLtpTaps],
                              const int16_t (*book)[5], const int16_t* ratesQ6,
                              int32_t rateWeightQ8, int size);
// The codebook set and vectors; bQ14 becomes the chosen vectors.
void SilkLtpQuantize(int16_t* bQ14, SilkFrameIndices* indices, const SilkLtpWeights& weights,
                     int32_t rateWeightQ8, bool fast);
// Residual of x (preLength samples before each subframe included) after the
// LTP, scaled by the inverse gains.
void SilkLtpResidual(int16_t* out, const int16_t* x, const int16_t* bQ14, const int32_t* lags,
                     const int32_t* invGainQ16, int length, int preLength);
// The LTP state scaling at a packet's start.
void SilkLtpScaleChoose(SilkEncoderState* s, SilkEncoderFrameControl* c);
// Burg analysis over blocks of n samples: a (Q16) and the energy left.
void SilkBurgAnalysis(int32_t* energy, int* energyQ, int32_t* aQ16, const int16_t* x, int n,
                      int blocks, int order);
// NLSFs of the residual buffer (four blocks of n); returns the
// interpolation factor of the first half (4: none).
int SilkLpcAnalysis(int32_t* nlsfQ15, const int32_t* prevNlsfQ15, bool interpolate, int order,
                    const int16_t* x, int n);
// LTP and LPC of the frame from the pitch residual, quantised, and the
// residual energies the gains need.
void SilkPredictionAnalysis(SilkEncoderState* s, SilkEncoderFrameControl* c,
                            const int16_t* pitchResidual);
// The analysis half of noise shaping: x through 1 - F(z) with the Q13
// shaping coefficients (warp 0: a plain FIR over a delay line in state).
void SilkWarpedAnalysisFilter(int32_t* state, int16_t* out, const int16_t* coefQ13,
                              const int16_t* in, int32_t warpQ16, int length, int order);
// Noise-shape analysis of the frame x (shapeLookahead readable on both
// sides) with the short-term residual of the frame.
void SilkShapingAnalysis(SilkEncoderFrameControl* c, SilkEncoderState* s, const int16_t* residual,
                         const int16_t* x);
// The analysis half of the noise shaping applied to the frame: x -> xfw.
void SilkShapingPrefilter(SilkPrefilterState* p, const SilkEncoderFrameControl& c,
                          const SilkEncoderState& s, const int16_t* x, int16_t* xfw);
// Gain quantisation: log-scale indices with hysteresis; the first gain is
// absolute unless conditional, the rest are deltas.
void SilkQuantizeGains(int32_t* indices, int32_t* gainsQ16, int32_t* prevIndex, bool conditional);
// NLSF weights (Q6) from the gaps around each NLSF.
void SilkNlsfWeights(int32_t* weightsQ6, const int32_t* nlsfQ15, int order);
// NLSF quantisation by a tree search over the stages of the codebook with
// the given weights; nlsfQ15 becomes the quantised vector.
void SilkNlsfQuantize(int32_t* stageIndices, int32_t* nlsfQ15, const SilkNlsfCodebook& book,
                      const int32_t* prevNlsfQ15, const int32_t* weights, int32_t muQ15,
                      int32_t fluctuationQ16, int survivors, bool fluctuationReduction);
// The halves of two int16 coefficients packed in one int32.
inline int16_t SilkPackedHigh(int32_t packed) { return static_cast<int16_t>(packed >> 16); }
inline int16_t SilkPackedLow(int32_t packed) { return static_cast<int16_t>(packed); }

// What the quantisers use of one subframe.
struct SilkSubframeInput {
  const int16_t* aQ12;
  const int16_t* bQ14;
  const int16_t* shapeQ13;
  int32_t lag;
  int32_t harmonicPacked;
  int32_t tiltQ14;
  int32_t lfPacked;
  int32_t gainQ16;
  int32_t lambdaQ10;
  int32_t warpQ16;
  int32_t offsetQ10;
  bool voiced;
};
SilkSubframeInput SilkQuantizerSubframeInput(const SilkEncoderFrameControl& c, int k,
                                             bool interpolated);
// LTP prediction (Q14) from the excitation at and before the pointer.
int32_t SilkQuantizerLtpPrediction(const int32_t* excitationQ16, const int16_t* bQ14);
// Harmonic shaping term from the shaped history at and before the pointer.
int32_t SilkQuantizerHarmonic(const int32_t* shapedQ10, int32_t packed);
// Rebuilds the LTP excitation of subframe k from the previous output,
// whitened with this half's LPC.
void SilkQuantizerRewhiten(const SilkEncoderState& s, SilkQuantizerState* q, const int16_t* aQ12,
                           int k, int lag, int16_t* ltpBuffer);
// Moves the shared histories to subframe k's gain and scales its input;
// returns the gain ratio (Q16) that the caller's own states take.
int32_t SilkQuantizerRescale(const SilkEncoderState& s, SilkQuantizerState* q, int k,
                             const int16_t* xfw, int32_t* xScaledQ10, const int16_t* ltpBuffer,
                             int32_t* ltpScaledQ16, const SilkEncoderFrameControl& c, int lag);
// The closed-loop quantiser of one frame: xfw -> pulses, the local decode
// landing in q->outHistory[frameLength ...] before it is shifted down.
void SilkNoiseShapeQuantize(const SilkEncoderFrameControl& c, const SilkEncoderState& s,
                            SilkQuantizerState* q, const int16_t* xfw, int8_t* pulses);
// The same with several candidate paths and delayed decisions, and warped
// shaping; c->indices.seed becomes the winning path's seed.
void SilkNoiseShapeQuantizeDelayed(SilkEncoderFrameControl* c, const SilkEncoderState& s,
                                   SilkQuantizerState* q, const int16_t* xfw, int8_t* pulses);
