// The OPFData JSON document: one solved AC OPF sample as node tables of
// fixed-width number rows and edge tables of sender and receiver indices,
// read in one strict pass straight into typed, contiguous tables. Members
// outside the published schema are kept per object as JSON values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"

namespace kelvane::tx::format::opfdata {

// A table of rows of N floats, held as one block of rows x N floats.
template <std::size_t N>
struct Rows {
  static constexpr std::size_t kWidth = N;
  std::vector<double> values;

  std::size_t size() const noexcept { return values.size() / N; }
  bool empty() const noexcept { return values.empty(); }
  std::span<const double, N> row(std::size_t i) const noexcept {
    return std::span<const double, N>(values.data() + i * N, N);
  }
};

using Indices = std::vector<std::uint64_t>;
// Unknown members by name, ascending bytewise; a repeated name keeps its
// last value.
using Extra = core::json::Object;

struct AcLineEdges {
  Indices senders;
  Indices receivers;
  Rows<9> features;
  Extra extra;
};

struct TransformerEdges {
  Indices senders;
  Indices receivers;
  Rows<11> features;
  Extra extra;
};

struct LinkEdges {
  Indices senders;
  Indices receivers;
  Extra extra;
};

struct GridNodes {
  Rows<4> bus;
  Rows<11> generator;
  Rows<2> load;
  Rows<2> shunt;
  Extra extra;
};

struct GridEdges {
  AcLineEdges ac_line;
  TransformerEdges transformer;
  LinkEdges generator_link;
  LinkEdges load_link;
  LinkEdges shunt_link;
  Extra extra;
};

struct Grid {
  GridNodes nodes;
  GridEdges edges;
  std::vector<std::vector<std::vector<double>>> context;
  Extra extra;
};

struct SolutionNodes {
  Rows<2> bus;
  Rows<2> generator;
  Extra extra;
};

struct SolutionBranchEdges {
  Indices senders;
  Indices receivers;
  Rows<4> features;
  Extra extra;
};

struct SolutionEdges {
  SolutionBranchEdges ac_line;
  SolutionBranchEdges transformer;
  Extra extra;
};

struct Solution {
  SolutionNodes nodes;
  SolutionEdges edges;
  Extra extra;
};

struct Metadata {
  double objective = 0.0;
  Extra extra;
};

struct OpfDataDocument {
  Grid grid;
  Solution solution;
  Metadata metadata;
  Extra extra;
};

// The document, or the text of the first failure with " at line L column C".
struct ParseFailure {
  std::string text;
};
using ParseResult = std::variant<OpfDataDocument, ParseFailure>;

ParseResult parse_document(std::string_view text);

}  // namespace kelvane::tx::format::opfdata
