// Loss notes of the MATPOWER and PowerModels writers, before they become
// diagnostics of the writer's family.
#pragma once

#include <string>
#include <vector>

namespace kelvane::tx::format::matpower {

// The kinds of loss a writer reports; the last part of the diagnostic code
// "EMIT.<FAMILY>.<KIND>".
enum class WriterNoteKind {
  RecordDropped,
  FieldDropped,
  ValueDefaulted,
  ValueCollapsed,
  ExtrasDropped,
  RatingSetDropped,
  NotANumber,
};

struct WriterNote {
  WriterNoteKind kind;
  std::string message;
  bool operator==(const WriterNote&) const = default;
};

}  // namespace kelvane::tx::format::matpower
