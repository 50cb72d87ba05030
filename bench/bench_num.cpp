// Throughput of the number texts and text primitives that the readers and
// writers call per value: float layouts, plain message numbers, decimal
// parsing, UTF-8 validation and message normalisation.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/num/format.hpp"
#include "core/num/shortest.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace {

// CPU time of this thread, so a busy machine does not count waiting for a core.
double cpu_now() {
  // Only differences between two readings are used, so the starting point of this clock does not
  // matter.
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Reports the fastest of five rounds after an untimed one, since interference can only add time.
// items divides the result and must not be zero: 0.05 s over 1,000,000 items prints as 50 ns/item.
// With bytes at 0 the MB/s column is left out.
template <class F>
void run(const char* name, std::size_t items, std::size_t bytes, F&& body) {
  body();  // warm up
  constexpr int kRounds = 5;
  double s = 1e300;
  for (int r = 0; r < kRounds; ++r) {
    const double t0 = cpu_now();
    body();
    s = std::min(s, cpu_now() - t0);
  }
  std::printf("%-28s %8.1f ns/item", name, s * 1e9 / static_cast<double>(items));
  if (bytes) std::printf("  %8.1f MB/s", static_cast<double>(bytes) / s / 1e6);
  std::printf("\n");
}

}  // namespace

int main() {
  namespace num = kelvane::core::num;
  namespace text = kelvane::core::text;

  // Values shaped like network data: voltages, impedances, powers, ids.
  std::vector<double> values;
  // The shifts and xors below would keep a zero state at zero forever, so the start must be
  // nonzero. A fixed start repeats the same values in every run.
  std::uint64_t state = 88172645463325252ULL;
  for (int i = 0; i < 1'000'000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Keeps the top 53 bits and divides by 2^53, so u is exact in a double and lies in [0, 1).
    const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
    // The four kinds take turns: 0.9 to 1.1, 0 to 0.001, whole numbers 0 to 999, and -1000 to
    // 1000. The stated set further down uses the same i % 4 order to pick its rounding.
    switch (i % 4) {
      case 0:
        values.push_back(0.9 + 0.2 * u);
        break;
      case 1:
        values.push_back(u * 1e-3);
        break;
      case 2:
        values.push_back(static_cast<double>(static_cast<int>(u * 1000)));
        break;
      default:
        values.push_back((u - 0.5) * 2000.0);
        break;
    }
  }

  // Collects something from every timed body and is printed at the end, so the compiler cannot
  // drop the work as unused.
  std::size_t sink = 0;
  std::size_t out_bytes = 0;
  {
    // An untimed pass that finds the output size, which run needs before it starts timing.
    std::string out;
    out.reserve(values.size() * 24);
    for (double v : values) {
      num::append_layout(out, v, num::kJsonLayout);
      out += ',';
    }
    out_bytes = out.size();
  }
  run("layout (JSON form)", values.size(), out_bytes, [&] {
    std::string out;
    // Reserves 24 bytes a value up front, so that repeated growth of the string does not blur the
    // cost of the layout.
    out.reserve(values.size() * 24);
    for (double v : values) {
      num::append_layout(out, v, num::kJsonLayout);
      out += ',';
    }
    sink += out.size();
  });
  // The shortest digits against the standard library's shortest form on the
  // same values: digits and exponent must agree, and the faster one is what
  // the writers should call.
  {
    std::size_t differ = 0;
    for (double v : values) {
      // to_chars writes no terminator. One byte is held back for the one added below, which atoi
      // needs in order to stop.
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific);
      *r.ptr = '\0';
      num::Shortest sh = num::shortest(v);
      // Reduces the text to bare digits, without sign, point or trailing zeros: -12.5 is written
      // as -1.25e+01 and becomes 125 with exponent 1. One digit is always kept, so zero compares
      // as "0".
      std::string digits;
      const char* p = buf;
      if (*p == '-') ++p;
      for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') digits += *p;
      while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
      // p stands on the 'e' here, so p + 1 is the signed exponent: "+02" reads as 2 and "-04" as
      // -4.
      int e = std::atoi(p + 1);
      if (digits != std::string(sh.digits, static_cast<std::size_t>(sh.n)) || e != sh.exp10) {
        if (differ == 0)
          std::printf("first difference: %s vs %.*s e%d\n", std::string(buf, r.ptr).c_str(), sh.n,
                      sh.digits, sh.exp10);
        ++differ;
      }
    }
    std::printf("shortest vs std::to_chars: %zu of %zu values differ\n", differ, values.size());
  }
  run("shortest digits", values.size(), 0, [&] {
    for (double v : values) sink += static_cast<std::size_t>(num::shortest(v).n);
  });
  run("std::to_chars shortest", values.size(), 0, [&] {
    char buf[64];
    for (double v : values)
      sink += static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
  });
  run("std::to_chars scientific", values.size(), 0, [&] {
    char buf[64];
    for (double v : values)
      sink += static_cast<std::size_t>(
          std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr - buf);
  });
  // The same layout as the first run but into a stack buffer, so the gap between the two figures
  // is the cost of building the string.
  run("layout into buffer", values.size(), 0, [&] {
    char buf[64];
    for (double v : values) sink += num::write_layout(buf, v, num::kJsonLayout);
  });
  // The plain text (the MATPOWER cells and the message numbers) against the
  // standard library's shortest fixed form, which is the same text below
  // 2^53: where the two agree, the faster one is what the writers call. Both
  // on the values above (mostly 16-17 significant digits) and on values as
  // case files state them (whole numbers and a few decimals).
  std::vector<double> stated;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    switch (i % 4) {
      case 0:
        // Four decimals: 0.98347 becomes 9834.7, then 9835, then 0.9835.
        stated.push_back(std::round(v * 1e4) / 1e4);  // voltages
        break;
      case 1:
        // The unequal factors also scale by 100, giving up to 0.1 with six decimals: 0.00012345678
        // becomes 12345.678, then 12346, then 0.012346.
        stated.push_back(std::round(v * 1e8) / 1e6);  // impedances
        break;
      case 2:
        stated.push_back(v);  // whole numbers
        break;
      default:
        stated.push_back(std::round(v * 100) / 100);  // powers
        break;
    }
  }
  for (const auto* set : {&values, &stated}) {
    const char* what = set == &values ? "full digits" : "stated decimals";
    std::size_t differ = 0;
    std::size_t bytes = 0;
    for (double v : *set) {
      char a[num::kPlainBufferSize], b[num::kPlainBufferSize];
      const std::size_t n = num::write_plain(a, v);
      // Neither text is terminated, so both are compared and printed by length; e - b is the
      // length of the library's text.
      const char* e = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed).ptr;
      bytes += n;
      if (std::string_view(a, n) != std::string_view(b, static_cast<std::size_t>(e - b))) {
        if (differ == 0)
          std::printf("first difference: %.*s vs %.*s\n", static_cast<int>(n), a,
                      static_cast<int>(e - b), b);
        ++differ;
      }
    }
    std::printf("plain vs std::to_chars fixed, %s: %zu of %zu values differ\n", what, differ,
                set->size());
    // bytes was summed in the comparison above from the write_plain lengths. The to_chars fixed
    // run reuses it, so its MB/s rests on the same byte count.
    run(set == &values ? "plain, full digits" : "plain, stated decimals", set->size(), bytes, [&] {
      char buf[num::kPlainBufferSize];
      for (double v : *set) sink += num::write_plain(buf, v);
    });
    run(set == &values ? "to_chars fixed, full digits" : "to_chars fixed, stated decimals",
        set->size(), bytes, [&] {
          char buf[num::kPlainBufferSize];
          for (double v : *set)
            sink += static_cast<std::size_t>(
                std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr - buf);
        });
    run(set == &values ? "JSON layout, full digits" : "JSON layout, stated decimals", set->size(),
        0, [&] {
          char buf[num::kLayoutBufferSize];
          for (double v : *set) sink += num::write_layout(buf, v, num::kJsonLayout);
        });
    run(set == &values ? "to_chars shortest, full digits" : "to_chars shortest, stated decimals",
        set->size(), 0, [&] {
          char buf[64];
          for (double v : *set)
            sink += static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
        });
  }
  run("plain (message form)", values.size(), 0, [&] {
    std::string out;
    for (double v : values) {
      // clear keeps the capacity, so after the first few values the appends no longer allocate.
      out.clear();
      num::append_plain(out, v);
      sink += out.size();
    }
  });

  // The texts are made before timing starts, so the run below measures parsing alone. Each parse
  // result is dereferenced unchecked, which relies on plain writing only what parse_std_decimal
  // accepts.
  std::vector<std::string> texts;
  for (double v : values) texts.push_back(num::plain(v));
  std::size_t text_bytes = 0;
  for (const auto& t : texts) text_bytes += t.size();
  run("parse_decimal (Std)", texts.size(), text_bytes, [&] {
    double acc = 0;
    for (const auto& t : texts) acc += *text::parse_std_decimal(t);
    sink += static_cast<std::size_t>(acc);
  });

  // Each line mixes ASCII with a two-byte and a three-byte sequence, so the validator cannot stay
  // on an ASCII-only path.
  std::string doc;
  while (doc.size() < 64u << 20) doc += "bus \"N\xC3\xA9ord\" 1.05 0.98 \xE2\x82\xAC 12345678;\n";
  // One item is the whole document, so ns/item is the time for all of it and MB/s is the figure to
  // compare.
  run("validate_utf8 (64 MiB)", 1, doc.size(), [&] { sink += text::is_valid_utf8(doc); });

  // 200 lines of 28 bytes make the 5,600 bytes named in the label. Each has leading blanks and a
  // CRLF ending.
  std::string message;
  for (int i = 0; i < 200; ++i) message += "  a line of a long message\r\n";
  // One call is short, so a round makes 1,000 of them and counts each as an item; ns/item is then
  // the time per message.
  run("normalize_message (5.6 kB)", 1000, message.size() * 1000, [&] {
    for (int i = 0; i < 1000; ++i) sink += text::normalize_message(message).size();
  });

  std::printf("(%zu)\n", sink % 10);
  return 0;
}
