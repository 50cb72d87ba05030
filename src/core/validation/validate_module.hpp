// Validation of a decoded stored module document: the value is converted and
// its networks validated, then every common record is rebuilt through the
// same rules, constructors and bounded pushes that build modules in memory.
// The first failure ends it; record failures come back as
// READ.MODULE.INVALID naming the inner code and message.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "core/module/module.hpp"
#include "core/validation/stored.hpp"

namespace kelvane::core::validation {

// The rebuilt record part and diagnostics of a stored document.
struct ValidatedRecords {
  module::ModuleRecords records;
  std::vector<diagnostic::Diagnostic> diagnostics;
};

// Steps 3 to 10: producer, sources, source map, diagnostics, history and
// extensions, in that order, each record in document order.
Result<ValidatedRecords> validate_stored_records(stored::StoredRecords stored);

// The whole validation. `convert` turns the stored value into the module
// value (its failure is returned unchanged); `check_networks` validates the
// networks the converted value holds (its failure, already final, is returned
// unchanged).
template <class R>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};

template <class StoredValue, class Convert, class CheckNetworks,
          class V = typename ResultValue<std::invoke_result_t<Convert&, StoredValue&&>>::type>
Result<module::Module<V>> validate_module(stored::BasicStoredModule<StoredValue> doc,
                                          Convert&& convert, CheckNetworks&& check_networks) {
  Result<V> value = convert(std::move(doc.value));
  if (!value) return std::move(value).error();
  if (auto r = check_networks(std::as_const(*value)); !r) return std::move(r).error();
  stored::StoredRecords records{std::move(doc.producer),   std::move(doc.sources),
                                std::move(doc.source_map), std::move(doc.diagnostics),
                                std::move(doc.history),    std::move(doc.extensions)};
  auto rebuilt = validate_stored_records(std::move(records));
  if (!rebuilt) return std::move(rebuilt).error();
  return module::Module<V>{std::move(*value), std::move(rebuilt->diagnostics),
                           std::move(rebuilt->records)};
}

}  // namespace kelvane::core::validation
