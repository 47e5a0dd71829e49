#pragma once
// The median of benchmark figures: loopback throughput on a shared machine has outliers both ways.

#include <algorithm>
#include <vector>

namespace p2p::bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

}  // namespace p2p::bench
