// The cost of the read road around a reader: a large PowerModels JSON
// document read through the whole road (parse-target resolution with the
// JSON classification, the reader, component identities and the records)
// against the reader alone on the same text.
//
//   bench_dispatch [megabytes]   (default 100)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/source/source.hpp"
#include "kelvane/read/parse_request.hpp"
#include "tx/format/classify/json_class.hpp"
#include "tx/format/powermodels/reader.hpp"
#include "tx/network/identity.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A PowerModels document of about `target` bytes: a chain of buses joined by
// branches, one generator at the first bus.
std::string make_document(std::size_t target) {
  std::string doc = "{\"baseMVA\": 100, \"bus\": {";
  std::size_t n = 0;
  std::string branches;
  while (doc.size() + branches.size() < target) {
    ++n;
    const std::string i = std::to_string(n);
    if (n > 1) doc += ',';
    doc += "\"" + i + "\": {\"bus_i\": " + i + ", \"bus_type\": " + (n == 1 ? "3" : "1") +
           ", \"vm\": 1.0, \"va\": 0.0, \"base_kv\": 230.0, \"vmax\": 1.1, \"vmin\": 0.9, "
           "\"zone\": 1, \"area\": 1}";
    if (n > 1) {
      if (n > 2) branches += ',';
      const std::string k = std::to_string(n - 1);
      branches += "\"" + k + "\": {\"f_bus\": " + k + ", \"t_bus\": " + i +
                  ", \"br_r\": 0.01, \"br_x\": 0.1, \"br_b\": 0.0, \"rate_a\": 100, "
                  "\"tap\": 1.0, \"shift\": 0.0, \"br_status\": 1, \"angmin\": -1, \"angmax\": 1}";
    }
  }
  doc += "}, \"branch\": {" + branches + "}, \"gen\": {\"1\": {\"gen_bus\": 1, \"pg\": 1, ";
  doc += "\"qg\": 0, \"qmax\": 1, \"qmin\": -1, \"vg\": 1, \"mbase\": 100, \"gen_status\": 1, ";
  doc += "\"pmax\": 2, \"pmin\": 0}}}";
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  const std::string doc = make_document(megabytes * 1000 * 1000);
  std::printf("document: %.1f MB\n", static_cast<double>(doc.size()) / 1e6);

  // The reader alone.
  auto start = Clock::now();
  kelvane::tx::collect::FindingCollector findings;
  auto alone = kelvane::tx::format::powermodels::read_json(doc, std::nullopt, findings);
  const double reader_s = seconds_since(start);
  if (!alone) {
    std::fprintf(stderr, "reader failed: %s\n", alone.error().display().c_str());
    return 1;
  }

  // Component identities, which the road gives every read network.
  start = Clock::now();
  kelvane::tx::network::fill_component_ids(alone.value());
  const double identities_s = seconds_since(start);

  // The classification alone (the one pass the road adds before the reader).
  start = Clock::now();
  auto c = kelvane::tx::format::classify::classify_json_document(doc);
  const double classify_s = seconds_since(start);

  // The whole road. The source takes the bytes over; the road copies none.
  auto source = kelvane::core::source::Source::from_memory(
      "bench.json", kelvane::core::source::Bytes::copy_of(doc));
  start = Clock::now();
  auto module = kelvane::read::parse_request(std::move(*source), {});
  const double road_s = seconds_since(start);
  if (!module) {
    std::fprintf(stderr, "road failed: %s\n", module.error().fmt_display().c_str());
    return 1;
  }
  std::printf("classification: status %d code %d\n", static_cast<int>(c.status), c.code);
  std::printf("reader alone:   %8.3f s\n", reader_s);
  std::printf("classification: %8.3f s\n", classify_s);
  std::printf("identities:     %8.3f s\n", identities_s);
  std::printf("whole road:     %8.3f s\n", road_s);
  std::printf("outside reader: %8.3f s (%.1f%% of the reader)\n", road_s - reader_s,
              100.0 * (road_s - reader_s) / reader_s);
  return 0;
}
