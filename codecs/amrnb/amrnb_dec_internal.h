// Internal interfaces between the AMR-NB decoder's files.
#pragma once

#include "amrnb.h"

// ---- Frame control and LSF decoding ----
// Resets what a comfort-noise period invalidates; the excitation, synthesis
// memory, lspOld, energy history, LSF running mean, gain predictor,
// comfort-noise state and output stage are the caller's.
void AmrNbResetSpeechPart(AmrNbDecoderState* st, const AmrNbTables* tables);
// Writes one frame to synth and four LPC sets, one per sub-frame, to lpc4. AmrNbPostFilter needs
// both from the same frame.
void AmrNbDecodeSpeech(AmrNbDecoderState* st, const AmrNbTables* tables, int mode,
                       const int16_t* params, int receiveType, int16_t* synth, int16_t* lpc4);
// Reads three indices, or none when bfi is set. Both cases update lsfPrevQ and lsfResidualPrev, so
// call it once per frame.
void AmrNbDecodeLsf3(AmrNbDecoderState* st, const AmrNbTables* tables, int mode, bool bfi,
                     const int16_t* indices, int16_t* lspNew);
// Reads five indices unless bfi is set, and returns two vectors for one frame; only the second is
// carried into the next frame's prediction.
void AmrNbDecodeLsf5(AmrNbDecoderState* st, const AmrNbTables* tables, bool bfi,
                     const int16_t* indices, int16_t* lspMid, int16_t* lspNew);
// Advances the seed on each call and writes AmrNbParamCount(mode) entries, for which params must
// have room.
void AmrNbRandomParameters(int16_t* seed, const AmrNbTables* tables, int mode, int16_t* params);
// Call it after lsfPrevQ holds the current frame's vector, since that is what it averages in.
void AmrNbUpdateLsfRunningMean(AmrNbDecoderState* st);

// ---- Sub-frame decoding ----
void AmrNbDecodeLag3(int16_t index, int16_t tMin, int16_t tMax, int16_t subframe,
                     int16_t lastIntegerLag, bool flag4, int16_t* t0, int16_t* frac);
void AmrNbDecodeLag6(int16_t index, int16_t tMin, int16_t tMax, int16_t subframe, int16_t* t0,
                     int16_t* frac);
// Fills the 40-sample fixed codebook vector of the mode from the sub-frame's
// codebook parameters; returns how many parameters it used.
int AmrNbDecodeFixedCodebook(int mode, int subframeNumber, const int16_t* params, int16_t* code);
// At 4.75 kbit/s one index serves two sub-frames, and evenSubframe tells which of them is being
// decoded.
void AmrNbDecodeJointGain(AmrNbGainPredictorState* predictor, const AmrNbTables* tables, int mode,
                          int16_t index, const int16_t* code, bool evenSubframe, int16_t* pitchGain,
                          int16_t* codeGain);
void AmrNbDecodeCodeGain(AmrNbGainPredictorState* predictor, const AmrNbTables* tables, int mode,
                         int16_t index, const int16_t* code, int16_t* codeGain);
int16_t AmrNbDecodePitchGain(const AmrNbTables* tables, int mode, int16_t index);

// ---- Concealment and smoothing ----
int16_t AmrNbConcealPitchGain(const AmrNbDecoderState* st);
int16_t AmrNbConcealCodeGain(AmrNbDecoderState* st);
// The gain is passed by pointer, and the caller goes on with the value left there. It is called
// for good and concealed gains alike, after the gain is found.
void AmrNbUpdatePitchGainHistory(AmrNbDecoderState* st, bool bfi, int16_t* pitchGain);
void AmrNbUpdateCodeGainHistory(AmrNbDecoderState* st, bool bfi, int16_t* codeGain);
void AmrNbInterpolateLsf(const int16_t* lsfOld, const int16_t* lsfNew, int subframe, int16_t* out);
int16_t AmrNbCodeGainAverage(AmrNbDecoderState* st, int mode, int16_t codeGain, const int16_t* lsfI,
                             bool bfi, bool pdfi);
// On entry excEnhanced holds the adaptive codebook vector alone. The factor and shift must be the
// pair used for the plain excitation, as they set its scaling together.
void AmrNbPhaseDispersion(AmrNbDecoderState* st, const AmrNbTables* tables, int mode,
                          int16_t* excEnhanced, int16_t codeGainMix, int16_t pitchGain,
                          int16_t* code, int16_t factor, int shift);
// Pass the energy history before the current sub-frame's energy is pushed into it.
void AmrNbExcitationControl(int16_t* excitation, int16_t excEnergy, const int16_t* energyHistory,
                            int16_t voicedHangoverCount, bool prevBadFrame, bool careful);
int16_t AmrNbBackgroundDetect(AmrNbDecoderState* st, const int16_t* frame);

// ---- Post-filter and output filter ----
void AmrNbPostFilter(AmrNbDecoderState* st, const AmrNbTables* tables, int mode, int16_t* speech,
                     const int16_t* lpc4);
// Runs after AmrNbPostFilter, in place, and carries its filter memory from frame to frame.
void AmrNbOutputFilter(AmrNbDecoderState* st, int16_t* speech);
// Scales out to the energy of in. A silent out is left as it is, while a silent in gives a gain of
// 0 and so clears out.
void AmrNbGainControlNoSmoothing(const int16_t* in, int16_t* out, int n);

// ---- Comfort noise ----
void AmrNbDtxDecoderReset(AmrNbDtxDecoderState* st, const AmrNbTables* tables);
// A result of 0 selects speech decoding. Any other value is passed to AmrNbDtxDecode as the new
// state and stored in globalState once the frame is done.
int AmrNbDtxReceiveDecision(AmrNbDtxDecoderState* st, int receiveType);
void AmrNbDtxDecode(AmrNbDecoderState* st, const AmrNbTables* tables, int newState, int mode,
                    const int16_t* params, int16_t* synth, int16_t* lpc4);
void AmrNbComfortNoiseCode(int32_t* seed, int16_t* code);
void AmrNbLpcToReflection(const int16_t* a, int16_t* refl);
// Called after speech frames only, with the synthesis before post-filtering.
void AmrNbDtxActivityUpdate(AmrNbDtxDecoderState* st, const int16_t* lsf, const int16_t* synth);
