/*
 * Parses the document text in one forward pass, driven by tables that pair each member name with
 * the function that reads its value. read_object walks an object against such a table; the small
 * adapters below it turn a record's field into a table entry, so the nesting of records is
 * followed by one reader calling the next. Number rows land in flat blocks and unknown members go
 * to the record's extra. A failure at any depth returns at once through the callers to
 * parse_document, which turns it into text.
 */
#include "tx/format/opfdata/document.hpp"

#include <array>
#include <utility>

#include "core/json/mapping.hpp"
#include "core/json/reader.hpp"

namespace kelvane::tx::format::opfdata {
namespace {

namespace json = core::json;
namespace msg = core::json::msg;
using json::Reader;
using json::Status;
using json::Syntax;

// One entry of a member table. The reader is a plain function pointer, which lets the tables be
// constexpr; the adapters further down exist to give every field a function of this one signature.
template <class R>
struct Member {
  std::string_view name;
  Status (*read)(Reader&, R&);
};

// An object read as record R: known members by the table (each at most
// once), unknown ones kept in `extra`, absent ones refused at the closing
// brace in table order.
template <class R, std::size_t N>
Status read_object(Reader& r, std::string_view expecting, const std::array<Member<R>, N>& members,
                   R& out) {
  // The members already met are tracked as bits of one 32-bit word, so a larger table would need a
  // wider seen.
  static_assert(N <= 32);
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c != '{') return json::refuse_next(r, expecting);
  KELVANE_JSON_TRY(r.begin_object());
  std::uint32_t seen = 0;
  std::vector<json::Member> unknown;
  bool first = true;
  std::string_view key;
  for (;;) {
    auto more = r.next_key(first, key);
    if (!more.ok()) return std::move(more).error();
    if (!*more) break;
    // N stands for "not in the table", and idx stays at N for an unknown name. The linear search
    // is short, as the longest table here has five entries.
    std::size_t idx = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (members[i].name == key) {
        idx = i;
        break;
      }
    }
    // A repeated member is refused before its value is read, so the first value is not appended to
    // or replaced. For senders and receivers, the second name has index 1 and is tested with bit
    // value 2.
    if (idx < N && (seen >> idx & 1u) != 0) {
      r.peek();
      return r.placed(msg::duplicate_field(members[idx].name));
    }
    // The key is a view filled in by the reader, so an unknown name is copied before the reader
    // moves on to the value. Known names need no copy because the table holds them.
    std::string name;
    if (idx == N) name.assign(key);
    KELVANE_JSON_TRY(r.expect_colon());
    if (idx < N) {
      KELVANE_JSON_TRY(members[idx].read(r, out));
      seen |= std::uint32_t{1} << idx;
    } else {
      auto v = json::read_any(r);
      if (!v.ok()) return std::move(v).error();
      unknown.push_back(json::Member{std::move(name), std::move(*v)});
    }
  }
  KELVANE_JSON_TRY(r.end_object());
  // Absence can be judged only once the whole object is read, since members may come in any order.
  // With several missing, the first in table order is the one reported.
  for (std::size_t i = 0; i < N; ++i) {
    if ((seen >> i & 1u) == 0) return r.placed(msg::missing_field(members[i].name));
  }
  if (!unknown.empty()) out.extra.assign_unsorted(std::move(unknown));
  return {};
}

// Opens an array, with separate errors for text that ends here and for a value of another kind.
// The caller reads the elements and closes the array.
Status open_list(Reader& r) {
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c != '[') return json::refuse_next(r, msg::kSequence);
  return r.begin_array();
}

// The error text for each row width in use. A table of a new width needs a branch here, because
// read_rows evaluates this at compile time.
template <std::size_t N>
constexpr std::string_view row_expectation() {
  if constexpr (N == 2) return "an array of length 2";
  if constexpr (N == 4) return "an array of length 4";
  if constexpr (N == 9) return "an array of length 9";
  if constexpr (N == 11) return "an array of length 11";
}

// A list of rows of exactly N numbers, appended to one block.
template <std::size_t N>
Status read_rows(Reader& r, Rows<N>& out) {
  constexpr std::string_view expecting = row_expectation<N>();
  KELVANE_JSON_TRY(open_list(r));
  bool first = true;
  for (;;) {
    auto more = r.next_element(first);
    if (!more.ok()) return std::move(more).error();
    if (!*more) break;
    int c = r.peek();
    if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
    if (c != '[') return json::refuse_next(r, expecting);
    KELVANE_JSON_TRY(r.begin_array());
    bool first_number = true;
    // Exactly N numbers are taken. A row that ends early is refused with the count reached, so
    // three numbers in a row of four give length 3; a longer row is left for end_array to meet, as
    // the loop asks for no further element.
    for (std::size_t i = 0; i < N; ++i) {
      auto has = r.next_element(first_number);
      if (!has.ok()) return std::move(has).error();
      if (!*has) {
        // The error is made first, then the short row is closed, and only then is the position
        // attached, so the place reported is the one after the closing step.
        json::Error e(msg::invalid_length(i, expecting));
        (void)r.end_array();
        r.place(e);
        return e;
      }
      auto v = json::read_plain_f64(r);
      if (!v.ok()) return std::move(v).error();
      // Numbers go straight into the shared block, so a failure can leave part of a row behind.
      // That does no harm here because parse_document returns no document after a failure.
      out.values.push_back(*v);
    }
    KELVANE_JSON_TRY(r.end_array());
  }
  return r.end_array();
}

Status read_indices(Reader& r, Indices& out) {
  KELVANE_JSON_TRY(open_list(r));
  bool first = true;
  for (;;) {
    auto more = r.next_element(first);
    if (!more.ok()) return std::move(more).error();
    if (!*more) break;
    auto v = json::read_usize(r);
    if (!v.ok()) return std::move(v).error();
    out.push_back(*v);
  }
  return r.end_array();
}

// Accepts three levels of nested lists of any lengths, empty ones included. The shape is checked
// later, by checked_base, which can then report the lengths it found.
Status read_context(Reader& r, std::vector<std::vector<std::vector<double>>>& out) {
  auto floats = [](Reader& rd) { return json::read_list(rd, json::read_plain_f64); };
  auto lists = [&](Reader& rd) { return json::read_list(rd, floats); };
  auto v = json::read_list(r, lists);
  if (!v.ok()) return std::move(v).error();
  out = std::move(*v);
  return {};
}

// The field is a template argument, not a captured value, so each instantiation is an ordinary
// function whose address fits Member::read.
template <auto M, class R>
Status rows_into(Reader& r, R& rec) {
  return read_rows(r, rec.*M);
}
template <auto M, class R>
Status indices_into(Reader& r, R& rec) {
  return read_indices(r, rec.*M);
}

// Edge tables with features.
template <class E>
constexpr std::array<Member<E>, 3> kFeatureEdgeMembers{{
    {"senders", &indices_into<&E::senders, E>},
    {"receivers", &indices_into<&E::receivers, E>},
    {"features", &rows_into<&E::features, E>},
}};

Status read_ac_line(Reader& r, AcLineEdges& e) {
  return read_object(r, "struct AcLineEdges", kFeatureEdgeMembers<AcLineEdges>, e);
}
Status read_transformer(Reader& r, TransformerEdges& e) {
  return read_object(r, "struct TransformerEdges", kFeatureEdgeMembers<TransformerEdges>, e);
}
Status read_branch_solution(Reader& r, SolutionBranchEdges& e) {
  return read_object(r, "struct SolutionBranchEdges", kFeatureEdgeMembers<SolutionBranchEdges>, e);
}

constexpr std::array<Member<LinkEdges>, 2> kLinkMembers{{
    {"senders", &indices_into<&LinkEdges::senders, LinkEdges>},
    {"receivers", &indices_into<&LinkEdges::receivers, LinkEdges>},
}};
Status read_link(Reader& r, LinkEdges& e) {
  return read_object(r, "struct LinkEdges", kLinkMembers, e);
}

// The same adapter for a field with a reader of its own. Read must be declared before the table
// that names it, which is why the records are defined from the innermost outwards.
template <auto M, auto Read, class R>
Status record_into(Reader& r, R& rec) {
  return Read(r, rec.*M);
}

constexpr std::array<Member<GridNodes>, 4> kGridNodeMembers{{
    {"bus", &rows_into<&GridNodes::bus, GridNodes>},
    {"generator", &rows_into<&GridNodes::generator, GridNodes>},
    {"load", &rows_into<&GridNodes::load, GridNodes>},
    {"shunt", &rows_into<&GridNodes::shunt, GridNodes>},
}};
Status read_grid_nodes(Reader& r, GridNodes& n) {
  return read_object(r, "struct GridNodes", kGridNodeMembers, n);
}

constexpr std::array<Member<GridEdges>, 5> kGridEdgeMembers{{
    {"ac_line", &record_into<&GridEdges::ac_line, &read_ac_line, GridEdges>},
    {"transformer", &record_into<&GridEdges::transformer, &read_transformer, GridEdges>},
    {"generator_link", &record_into<&GridEdges::generator_link, &read_link, GridEdges>},
    {"load_link", &record_into<&GridEdges::load_link, &read_link, GridEdges>},
    {"shunt_link", &record_into<&GridEdges::shunt_link, &read_link, GridEdges>},
}};
Status read_grid_edges(Reader& r, GridEdges& e) {
  return read_object(r, "struct GridEdges", kGridEdgeMembers, e);
}

constexpr std::array<Member<Grid>, 3> kGridMembers{{
    {"nodes", &record_into<&Grid::nodes, &read_grid_nodes, Grid>},
    {"edges", &record_into<&Grid::edges, &read_grid_edges, Grid>},
    {"context", &record_into<&Grid::context, &read_context, Grid>},
}};
Status read_grid(Reader& r, Grid& g) {
  return read_object(r, "struct Grid", kGridMembers, g);
}

constexpr std::array<Member<SolutionNodes>, 2> kSolutionNodeMembers{{
    {"bus", &rows_into<&SolutionNodes::bus, SolutionNodes>},
    {"generator", &rows_into<&SolutionNodes::generator, SolutionNodes>},
}};
Status read_solution_nodes(Reader& r, SolutionNodes& n) {
  return read_object(r, "struct SolutionNodes", kSolutionNodeMembers, n);
}

constexpr std::array<Member<SolutionEdges>, 2> kSolutionEdgeMembers{{
    {"ac_line", &record_into<&SolutionEdges::ac_line, &read_branch_solution, SolutionEdges>},
    {"transformer",
     &record_into<&SolutionEdges::transformer, &read_branch_solution, SolutionEdges>},
}};
Status read_solution_edges(Reader& r, SolutionEdges& e) {
  return read_object(r, "struct SolutionEdges", kSolutionEdgeMembers, e);
}

constexpr std::array<Member<Solution>, 2> kSolutionMembers{{
    {"nodes", &record_into<&Solution::nodes, &read_solution_nodes, Solution>},
    {"edges", &record_into<&Solution::edges, &read_solution_edges, Solution>},
}};
Status read_solution(Reader& r, Solution& s) {
  return read_object(r, "struct Solution", kSolutionMembers, s);
}

Status read_objective(Reader& r, double& out) {
  auto v = json::read_plain_f64(r);
  if (!v.ok()) return std::move(v).error();
  out = *v;
  return {};
}
constexpr std::array<Member<Metadata>, 1> kMetadataMembers{{
    {"objective", &record_into<&Metadata::objective, &read_objective, Metadata>},
}};
Status read_metadata(Reader& r, Metadata& m) {
  return read_object(r, "struct Metadata", kMetadataMembers, m);
}

constexpr std::array<Member<OpfDataDocument>, 3> kDocumentMembers{{
    {"grid", &record_into<&OpfDataDocument::grid, &read_grid, OpfDataDocument>},
    {"solution", &record_into<&OpfDataDocument::solution, &read_solution, OpfDataDocument>},
    {"metadata", &record_into<&OpfDataDocument::metadata, &read_metadata, OpfDataDocument>},
}};

}  // namespace

// The end of the text is checked only after the object was read well, so an earlier error is not
// overwritten. Anything left after the closing brace fails the whole document.
ParseResult parse_document(std::string_view text) {
  Reader r(text);
  OpfDataDocument doc;
  Status s = read_object(r, "struct Document", kDocumentMembers, doc);
  if (s.ok()) s = r.expect_end();
  if (!s.ok()) return ParseFailure{s.error().display()};
  return doc;
}

}  // namespace kelvane::tx::format::opfdata
