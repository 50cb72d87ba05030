// Reading a GO Challenge 3 problem document into an AC unit-commitment
// instance, and a solution document against it.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/source/source.hpp"
#include "prob/instance/instances.hpp"
#include "prob/solution/solutions.hpp"

namespace kelvane::prob::formats {

// The file's text after one byte-order mark, or PARSE.SOURCE.MALFORMED when
// the rest is not UTF-8.
core::Result<std::string_view> source_text_utf8(const core::source::AcquiredBuffer& file);

}  // namespace kelvane::prob::formats

namespace kelvane::prob::formats::goc3 {

struct ProblemRead {
  instance::AcScucInstance instance;
  std::vector<core::diagnostic::Diagnostic> findings;
};

core::Result<ProblemRead> read_goc3_problem(const core::source::AcquiredBuffer& file);

// The findings on optional fields a checked problem document carries.
std::vector<core::diagnostic::Diagnostic> optional_field_findings(const core::json::Value& root);

core::Result<solution::AcScucSolution> read_goc3_solution(
    std::shared_ptr<const instance::AcScucInstance> instance,
    const core::source::AcquiredBuffer& file);

core::Result<std::string> write_goc3_output(const solution::AcScucSolution& solution);

}  // namespace kelvane::prob::formats::goc3
