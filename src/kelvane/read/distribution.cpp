#include "kelvane/read/distribution.hpp"

#include "tx/format/classify/dist_sniff.hpp"

namespace kelvane::read {

namespace {

dist::DistResult<dist::model::DistSourceFormat> sniff(std::string_view text) {
  using namespace tx::format::probe;
  DistSniff s = sniff_distribution_json(text);
  if (auto* refusal = std::get_if<DistSniffRefusal>(&s)) {
    return dist::DistError(dist::error::Json{"distribution", std::move(refusal->message)});
  }
  return std::get<DistJsonFormat>(s) == DistJsonFormat::PmdJson
             ? dist::model::DistSourceFormat::PmdJson
             : dist::model::DistSourceFormat::BmopfJson;
}

}  // namespace

dist::format::DistReaders distribution_readers() {
  dist::format::DistReaders r = dist::format::dist_readers();
  r.sniff = sniff;
  return r;
}

core::Result<Module> read_distribution_source(core::source::Source source,
                                              const dist::format::DistReaders& readers) {
  auto read = dist::format::read_distribution_case(std::move(source), readers);
  if (!read.ok()) return std::move(read).error();
  return Module{ModuleValue(std::move(read->value)), std::move(read->diagnostics),
                std::move(read->records)};
}

}  // namespace kelvane::read
