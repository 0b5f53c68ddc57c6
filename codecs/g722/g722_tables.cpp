// Constant tables of ITU-T G.722 that the 48 kbit/s mode reads, in the form
// its steps index them (level 0 of Q6, ILN and ILP is never read).
#include "g722_private.h"

// Q6: lower-band decision levels (block QUANTL).
const int32_t kG722Q6[30] = {
    0,    35,   72,   110,  150,  190,  233,  276,  323,  370,  422,  473,  530,  587,  650,
    714,  786,  858,  940,  1023, 1121, 1219, 1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919};
// ILN / ILP: 6-bit lower-band code per level, negative and non-negative difference (QUANTL).
const int32_t kG722Iln[31] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                              18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4};
const int32_t kG722Ilp[31] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                              46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32};
// QM4: 4-bit inverse quantiser outputs, signed (INVQAL).
const int32_t kG722Qm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                              20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
// QM2: 2-bit upper-band inverse quantiser outputs, signed (INVQAH).
const int32_t kG722Qm2[4] = {-7408, -1616, 7408, 1616};
// WL and RL42: lower-band log scale-factor multipliers and their index per 4-bit code (LOGSCL).
const int32_t kG722Wl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
const int32_t kG722Rl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
// WH and RH2: upper-band multipliers and their index per 2-bit code (LOGSCH).
const int32_t kG722Wh[3] = {0, -214, 798};
const int32_t kG722Rh2[4] = {2, 1, 2, 1};
// ILB: inverse log2 of the scale factor's fraction (SCALEL, SCALEH).
const int32_t kG722Ilb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                              2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                              3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};
