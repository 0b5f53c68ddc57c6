// The figures the benches give of many measurements: a quantile, the
// median, the spread as min / median / max, and ours over a peer's, round
// by round.
#ifndef OSTREL_BENCH_QUANTILES_H
#define OSTREL_BENCH_QUANTILES_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// -1 for no values.
inline double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
}
inline double Median(const std::vector<double>& values) { return Quantile(values, 0.5); }

// min / median / max of the values; "undefined" for none.
inline std::string Spread(const std::vector<double>& values) {
  if (values.empty()) return "undefined";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", Quantile(values, 0.0), Median(values),
                Quantile(values, 1.0));
  return text;
}

// min / median / max of ours over theirs, round by round; rounds where
// either figure is missing are left out.
inline std::string Ratios(const std::vector<double>& ours, const std::vector<double>& theirs) {
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    if (ours[i] > 0 && theirs[i] > 0) ratios.push_back(ours[i] / theirs[i]);
  return Spread(ratios);
}

#endif
