// AMR-WB encoder float tables, generated into amrwb_enc_tables.cpp from the
// project's table files. Codebooks are row-major (row = codebook index), ISF
// codebooks in Hz, gain codebooks as (pitch gain, code-gain factor) pairs.
#pragma once

extern const float kAmrWbIsfStage1Isf0to8Float[2304];
extern const float kAmrWbIsfStage1Isf9to15Float[1792];
extern const float kAmrWbIsf46Stage2Isf0to2Float[192];
extern const float kAmrWbIsf46Stage2Isf3to5Float[384];
extern const float kAmrWbIsf46Stage2Isf6to8Float[384];
extern const float kAmrWbIsf46Stage2Isf9to11Float[96];
extern const float kAmrWbIsf46Stage2Isf12to15Float[128];
extern const float kAmrWbIsf36Stage2Isf0to4Float[640];
extern const float kAmrWbIsf36Stage2Isf5to8Float[512];
extern const float kAmrWbIsf36Stage2Isf9to15Float[448];
extern const float kAmrWbSidIsf0to1Float[128];
extern const float kAmrWbSidIsf2to4Float[192];
extern const float kAmrWbSidIsf5to7Float[192];
extern const float kAmrWbSidIsf8to11Float[128];
extern const float kAmrWbSidIsf12to15Float[128];
extern const float kAmrWbMeanIsfFloat[16];
extern const float kAmrWbSidMeanIsfFloat[16];
extern const float kAmrWbGainCodebook6bFloat[128];
extern const float kAmrWbGainCodebook7bFloat[256];
extern const float kAmrWbOlWeight[199];        // open-loop correlation weighting
extern const float kAmrWbAnalysisWindow[384];  // LP analysis window
extern const float kAmrWbRootGrid[101];        // cos(pi j / 100), as stored
extern const float kAmrWbLagWindow[16];        // factors for r[1..16]
