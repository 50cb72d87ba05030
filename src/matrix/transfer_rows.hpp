#pragma once
// LODF rows out of a solved block of PTDF rows. The block is row-major in
// the factor's order: row p holds the kTransferCols solutions at factor
// position p side by side, and one more row of zeros stands for a
// reference end. The transfer value of branch k in the row of block column
// q is (x[f_k][q] - x[t_k][q]) / d_k, d_k the branch's transfer
// denominator.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvane::matrix::sensitivity {

constexpr std::size_t kTransferCols = 32;

// Per-branch inputs, padded to a whole number of groups of eight: the
// pads read the zero row twice, divide by 1 and are never live.
struct TransferBranches {
  std::size_t m = 0;
  std::vector<std::int64_t> from_at, to_at;  // offsets of both ends' block rows
  std::vector<double> d;
  std::vector<std::uint8_t> live;  // bit k % 8 of byte k / 8: not islanding
  // Sized for m branches, every end at offset `zero` (the row of zeros).
  TransferBranches(std::size_t m, std::int64_t zero);
  static std::size_t padded(std::size_t m) { return (m + 7) / 8 * 8; }
};

// The LODF rows of block columns q < count (branches first + q): row q
// goes to cols/vals + q * stride (stride at least padded(m)) and keeps, in
// branch order, the live branches whose value exceeds `tol` in magnitude
// and -1 on its diagonal; kept[q] receives its length. The live values
// left out that are not exactly zero (NaN included) are added to
// `dropped`.
struct TransferRows {
  std::size_t* cols;
  double* vals;
  std::size_t stride;
  std::size_t* kept;
};
void transfer_rows(const TransferBranches& br, const double* x, std::size_t first,
                   std::size_t count, double tol, const TransferRows& out, std::size_t& dropped);
// The same, written for the portable road.
void transfer_rows_plain(const TransferBranches& br, const double* x, std::size_t first,
                         std::size_t count, double tol, const TransferRows& out,
                         std::size_t& dropped);
// Every road this processor runs, the one `transfer_rows` takes first and
// the portable one last; all give the same rows.
using TransferRowsFn = void (*)(const TransferBranches&, const double*, std::size_t, std::size_t,
                                double, const TransferRows&, std::size_t&);
std::vector<TransferRowsFn> transfer_rows_roads();

}  // namespace kelvane::matrix::sensitivity
