#pragma once
// LODF rows out of solved PTDF rows: the transfer value of branch k in
// the row of branch l is (x[f_k] - x[t_k]) / d_k, x the solution of row l
// (in any order of the buses, with a zero where a reference end reads) and
// d_k the branch's transfer denominator.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvane::matrix::sensitivity {

// Per-branch inputs, padded to a whole number of groups of eight: the
// pads read two equal entries, divide by 1 and are never live.
struct TransferBranches {
  std::size_t m = 0;
  std::vector<std::int64_t> from_at, to_at;  // where the solution holds both ends
  std::vector<double> d;
  std::vector<std::uint8_t> live;  // bit k % 8 of byte k / 8: not islanding
  // Sized for m branches, every end at offset `zero` (a row of zeros).
  TransferBranches(std::size_t m, std::int64_t zero);
  static std::size_t padded(std::size_t m) { return (m + 7) / 8 * 8; }
};

// Writes row l of the LODF, taken from its solution x, to cols/vals (room
// for padded(m) entries): the live branches whose value exceeds `tol` in
// magnitude and -1 on the diagonal, in branch order; returns the count and
// adds the live values left out that are not exactly zero (NaN included)
// to `dropped`.
std::size_t transfer_row(const TransferBranches& br, const double* x, std::size_t l, double tol,
                         std::size_t* cols, double* vals, std::size_t& dropped);

}  // namespace kelvane::matrix::sensitivity
