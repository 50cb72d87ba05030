// Throughput of the PowerWorld readers on one core: the auxiliary file reader
// and writer on a synthetic 100,000-bus network (MB/s of file text), the
// binary case and display readers on the public files given on the command
// line, and the time to refuse 100 MB of random and of near-valid bytes.
//
// Usage: bench_powerworld [file.pwb|file.pwd ...]
//        bench_powerworld --profile-read|--profile-write  (the .aux reader or
//        writer 20 times, nothing else: for a profiler)
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "bench_common.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/powerworld/auxiliary.hpp"
#include "tx/format/powerworld/display.hpp"
#include "tx/format/powerworld/pwb.hpp"

namespace aux = kelvane::tx::format::powerworld::aux;
namespace pwb = kelvane::tx::format::powerworld::pwb;
namespace pwd = kelvane::tx::format::powerworld::pwd;
using kelvane::bench::seconds_per_run;

namespace {

void refusal(const char* what, const std::string& bytes) {
  kelvane::tx::collect::FindingCollector c;
  const double t0 = kelvane::bench::thread_seconds();
  auto r = pwb::read_pwb(bytes, std::nullopt, c);
  const double t1 = kelvane::bench::thread_seconds();
  auto d = pwd::read_geo_layer(bytes);
  const double t2 = kelvane::bench::thread_seconds();
  std::printf("%-28s pwb %6.2f s (%s)  pwd %6.2f s (%s)\n", what, t1 - t0,
              r.ok() ? "read" : "refused", t2 - t1, d.ok() ? "read" : "refused");
}

}  // namespace

int main(int argc, char** argv) {
  const auto network = kelvane::bench::synthetic(100'000);
  const auto written = aux::write_aux(network);
  const double mb = static_cast<double>(written.text.size()) / 1e6;
  if (argc > 1 && (std::string_view(argv[1]) == "--profile-read" ||
                   std::string_view(argv[1]) == "--profile-write")) {
    const bool read = std::string_view(argv[1]) == "--profile-read";
    for (int i = 0; i < 20; ++i) {
      kelvane::tx::collect::FindingCollector c;
      if (read) {
        (void)aux::read_aux(written.text, std::nullopt, c);
      } else {
        (void)aux::write_aux(network);
      }
    }
    return 0;
  }
  const double w = seconds_per_run([&] { (void)aux::write_aux(network); });
  const double r = seconds_per_run([&] {
    kelvane::tx::collect::FindingCollector c;
    (void)aux::read_aux(written.text, std::nullopt, c);
  });
  std::printf("aux 100,000 buses, %.1f MB: write %.0f MB/s, read %.0f MB/s\n", mb, mb / w, mb / r);
  // Where the read time goes: line split, section syntax, the rest.
  const double split = seconds_per_run([&] { (void)aux::split_lines(written.text); });
  const auto lines = aux::split_lines(written.text);
  const double syntax = seconds_per_run([&] { (void)aux::parse_sections(lines, 0, written.text); });
  std::printf("  read: lines %.1f ms, sections %.1f ms, records and network %.1f ms\n", split * 1e3,
              syntax * 1e3, (r - split - syntax) * 1e3);

  for (int i = 1; i < argc; ++i) {
    const std::string bytes = kelvane::bench::slurp(argv[i]);
    const std::string name = argv[i];
    const double s = seconds_per_run(
        [&] {
          kelvane::tx::collect::FindingCollector c;
          if (name.ends_with(".pwd")) {
            (void)pwd::read_geo_layer(bytes);
          } else {
            (void)pwb::read_pwb(bytes, std::nullopt, c);
          }
        },
        0.1);
    std::printf("%s: %.1f MB in %.3f s\n", argv[i], static_cast<double>(bytes.size()) / 1e6, s);
  }

  std::mt19937_64 rng(7);
  std::string random(100'000'000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  refusal("random 100 MB", random);
  // A valid header and repeated bus records: plausible everywhere.
  std::string near(100'000'000, '\0');
  const unsigned char head[] = {0x98, 0x3A, 0, 0, 0,  0, 0, 0, 0x2A, 0x02, 0, 0,
                                0,    0,    0, 0, 20, 0, 0, 0, 0,    0,    0, 0};
  std::copy(std::begin(head), std::end(head), near.begin());
  std::string bus = std::string(
                        "\x01\x00\x00\x00\x01\x00\x00\x00"
                        "A"
                        "\x03\x00\x00\x00",
                        13) +
                    std::string("\x00\x00\x0A\x43", 4) + std::string(8, '\0') +
                    std::string("\x00\x00\x00\x00", 4) + std::string(8, '\0') +
                    std::string(8, '\0');
  for (std::size_t at = 32; at + bus.size() < near.size(); at += bus.size())
    std::copy(bus.begin(), bus.end(), near.begin() + static_cast<std::ptrdiff_t>(at));
  refusal("near-valid 100 MB", near);
  return 0;
}
