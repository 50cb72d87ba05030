// The tiny format's driver: its content test, its reader and its writer.
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "row.hpp"

namespace kelvane::tx::format::tiny {
namespace {

// The trailing space belongs to the prefix, so a text starting with "tinyx" is not taken for this
// format.
constexpr std::string_view kHeader = "tiny ";

Identify identify_tiny(const SourceView& view) {
  return view.bytes && view.bytes->starts_with(kHeader) ? Identify::Yes : Identify::No;
}

// The words of a line.
std::vector<std::string_view> words(std::string_view line) {
  // A run of spaces makes one gap and no empty words. Only the space separates, so a tab stays
  // inside its word.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

// Succeeds only if the whole word is a number: "12x" parses as 12 but stops before the x and is
// refused. In that case value has already been changed.
template <class T>
bool number(std::string_view word, T& value) {
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc{} && end == word.data() + word.size();
}

NetworkResult read_tiny(const ReadInput& in, collect::FindingCollector&) {
  std::string_view text = in.text;
  std::vector<std::string_view> lines;
  // The step removes the line and its newline. For a last line without a newline end equals
  // text.size(), and min keeps the removal within the text.
  for (std::size_t end; !text.empty(); text.remove_prefix(std::min(end + 1, text.size()))) {
    end = std::min(text.find('\n'), text.size());
    // Empty lines are not kept, so the indexes below count the kept lines only.
    if (end > 0) lines.push_back(text.substr(0, end));
  }
  double base = 0;
  const auto header = lines.empty() ? std::vector<std::string_view>{} : words(lines.front());
  if (header.size() != 2 || header[0] != "tiny" || !number(header[1], base)) {
    return TxError::format_read(std::string(kRow.label), "no `tiny <base MVA>` header");
  }
  network::BalancedNetwork net(std::string(in.stem.value_or("tiny")), base);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto w = words(lines[i]);
    network::Bus bus;
    // The third word is looked up only when there are four, since w may be shorter. The condition
    // below tests the size first for the same reason, and short-circuiting keeps w[0], w[1] and
    // w[3] in range.
    const auto kind = w.size() == 4 ? network::enum_from_text<network::BusType>(w[2])
                                    : std::optional<network::BusType>{};
    if (w.size() != 4 || w[0] != "bus" || !kind || !number(w[1], bus.id) ||
        !number(w[3], bus.base_kv)) {
      return TxError::format_read(std::string(kRow.label),
                                  "line " + std::to_string(i + 1) + " is not a bus");
    }
    bus.kind = *kind;
    net.make_mut().buses.mut().push_back(bus);
  }
  return net;
}

WriterResult write_tiny(const network::BalancedNetwork& net, const WriterOptions&, LossReport&) {
  // The cast makes the output read "100"; std::to_string of a double would print "100.000000".
  std::string out = "tiny " + std::to_string(static_cast<int>(net->base_mva)) + "\n";
  for (const network::Bus& bus : *net->buses) {
    out += "bus " + std::to_string(bus.id) + " " + std::string(network::enum_text(bus.kind)) +
           " " + std::to_string(static_cast<int>(bus.base_kv)) + "\n";
  }
  return WriterOutput{.bytes = std::move(out)};
}

}  // namespace

// The extern declaration in row.hpp gives this const object external linkage, which the tests need
// to attach it to the row. constinit requires it to be initialised at compile time, so no other
// static can see it half built.
constinit const FormatDriver kDriver{
    .identify = identify_tiny, .read = read_tiny, .write = write_tiny};

}  // namespace kelvane::tx::format::tiny
