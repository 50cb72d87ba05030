#include "tx/contingency/con.hpp"

#include <optional>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/text.hpp"
#include "tx/contingency/lexer.hpp"

namespace kelvane::tx::contingency {
namespace {

namespace codes = core::diagnostic::codes;
using core::diagnostic::Diagnostic;
using Upper = UpperTokens;
using Tokens = std::vector<LexToken>;

bool is_one_of(const std::string_view u, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (u == w) return true;
  }
  return false;
}

bool is_lone_end(const Upper& u) {
  return u.size() == 1 && u[0] == "END";
}

bool opens_dispatch(const Upper& u) {
  return u.back() == "DISPATCH" || (u.size() >= 2 && u[0] == "DEFAULT" && u[1] == "DISPATCH");
}

// An amount at p that ends the statement: "10%", or a number and a unit.
std::optional<std::pair<double, ChangeUnit>> parse_amount(const Upper& u, std::size_t p) {
  const std::size_t n = u.size();
  if (p >= n) return std::nullopt;
  const std::string_view t = u[p];
  if (p + 1 == n) {
    if (t.empty() || t.back() != '%') return std::nullopt;
    auto v = parse_finite(std::string_view(t).substr(0, t.size() - 1));
    if (!v) return std::nullopt;
    return std::pair{*v, ChangeUnit::percent};
  }
  if (p + 2 != n) return std::nullopt;
  auto v = parse_finite(t);
  if (!v) return std::nullopt;
  const std::string_view unit = u[p + 1];
  if (unit == "MW") return std::pair{*v, ChangeUnit::mw};
  if (unit == "PERCENT" || unit == "%") return std::pair{*v, ChangeUnit::percent};
  return std::nullopt;
}

std::optional<ContingencyAction> parse_change(const Upper& u, ChangeOp op) {
  std::size_t p = 1;
  auto bus = parse_bus(u, p);
  if (!bus || p + 1 >= u.size()) return std::nullopt;
  const bool load = u[p] == "LOAD";
  if (!load && u[p] != "GENERATION") return std::nullopt;
  if (u[p + 1] != (op == ChangeOp::set ? "TO" : "BY")) return std::nullopt;
  auto amount = parse_amount(u, p + 2);
  if (!amount) return std::nullopt;
  Change change{op, amount->first, amount->second};
  if (load) return action::ChangeLoad{*bus, change};
  return action::ChangeGeneration{*bus, change};
}

// SHUNT and LOAD: "FROM bus", or "id FROM bus", from the third token.
std::optional<std::pair<std::optional<std::string>, BusNumber>> parse_id_from_bus(const Upper& u,
                                                                                  const Tokens& t) {
  const std::size_t n = u.size();
  std::optional<std::string> id;
  std::size_t p = 0;
  if (n >= 3 && u[2] == "FROM") {
    p = 3;
  } else {
    if (n < 4 || u[3] != "FROM") return std::nullopt;
    id = std::string(trim(t[2].text));
    p = 4;
  }
  auto bus = parse_bus(u, p);
  if (!bus || p != n) return std::nullopt;
  return std::pair{std::move(id), *bus};
}

std::optional<ContingencyAction> parse_action(const Upper& u, const Tokens& t) {
  const std::size_t n = u.size();
  if (n < 2) return std::nullopt;
  const std::string_view verb = u[0];
  const std::string_view noun = u[1];
  if (is_one_of(verb, {"OPEN", "TRIP", "DISCONNECT"})) {
    if (noun == "LINE" || noun == "BRANCH") {
      if (n < 3 || u[2] != "FROM") return std::nullopt;
      std::size_t p = 3;
      auto a = parse_bus(u, p);
      if (!a || p >= n || u[p] != "TO") return std::nullopt;
      ++p;
      auto b = parse_bus(u, p);
      if (!b) return std::nullopt;
      if (p < n && u[p] == "TO") {
        ++p;
        auto c = parse_bus(u, p);
        if (!c) return std::nullopt;
        auto ckt = parse_circuit(u, t, p);
        if (!ckt) return std::nullopt;
        return action::OpenThreeWinding{{*a, *b, *c}, std::move(*ckt)};
      }
      auto ckt = parse_circuit(u, t, p);
      if (!ckt) return std::nullopt;
      return action::OpenBranch{*a, *b, std::move(*ckt)};
    }
    if (noun == "THREEWINDING") {
      if (n < 3 || u[2] != "AT") return std::nullopt;
      std::size_t p = 3;
      std::array<BusNumber, 3> buses{};
      for (int k = 0; k < 3; ++k) {
        if (k > 0) {
          if (p >= n || u[p] != "TO") return std::nullopt;
          ++p;
        }
        auto b = parse_bus(u, p);
        if (!b) return std::nullopt;
        buses[k] = *b;
      }
      auto ckt = parse_circuit(u, t, p);
      if (!ckt) return std::nullopt;
      return action::OpenThreeWinding{buses, std::move(*ckt)};
    }
    if (verb == "DISCONNECT" && noun == "BUS") {
      if (n != 3) return std::nullopt;
      auto b = parse_unsigned(u[2]);
      if (!b) return std::nullopt;
      return action::DisconnectBus{*b};
    }
    if (verb == "DISCONNECT") return std::nullopt;
  }
  if (verb == "TRIP" || verb == "REMOVE") {
    if (noun == "UNIT" || noun == "MACHINE") {
      if (n < 4 || u[3] != "FROM") return std::nullopt;
      std::size_t p = 4;
      auto b = parse_bus(u, p);
      if (!b || p != n) return std::nullopt;
      return action::RemoveMachine{*b, std::string(trim(t[2].text))};
    }
    if (noun == "SHUNT" || noun == "LOAD") {
      auto r = parse_id_from_bus(u, t);
      if (!r) return std::nullopt;
      if (noun == "SHUNT") return action::RemoveShunt{r->second, std::move(r->first)};
      return action::RemoveLoad{r->second, std::move(r->first)};
    }
    if (noun == "SWSHUNT") {
      if (n < 3 || u[2] != "FROM") return std::nullopt;
      std::size_t p = 3;
      auto b = parse_bus(u, p);
      if (!b || p != n) return std::nullopt;
      return action::RemoveSwitchedShunt{*b};
    }
    return std::nullopt;
  }
  if (verb == "ADD") {
    if (noun != "UNIT" && noun != "MACHINE") return std::nullopt;
    if (n < 4 || u[3] != "TO") return std::nullopt;
    std::size_t p = 4;
    auto b = parse_bus(u, p);
    if (!b || p != n) return std::nullopt;
    return action::AddMachine{*b, std::string(trim(t[2].text))};
  }
  if (verb == "SET") return parse_change(u, ChangeOp::set);
  if (verb == "INCREASE" || verb == "RAISE") return parse_change(u, ChangeOp::increase);
  if (verb == "DECREASE") return parse_change(u, ChangeOp::decrease);
  return std::nullopt;
}

// True when a circuit or identifier of the action holds both quotes.
bool action_holds_both_quotes(const ContingencyAction& a) {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (requires { v.circuit; }) {
          return holds_both_quotes(v.circuit);
        } else if constexpr (std::is_same_v<T, action::RemoveShunt> ||
                             std::is_same_v<T, action::RemoveLoad>) {
          return v.id && holds_both_quotes(*v.id);
        } else if constexpr (requires { v.id; }) {
          return holds_both_quotes(v.id);
        } else {
          return false;
        }
      },
      a);
}

std::optional<AutomaticSpec> parse_automatic(const Upper& u, const Tokens& t) {
  const std::size_t n = u.size();
  if (n != 5 && n != 6) return std::nullopt;
  AutomaticSpec s;
  if (u[0] == "SINGLE") {
    s.order = SpecOrder::single;
  } else if (u[0] == "DOUBLE") {
    s.order = SpecOrder::double_;
  } else {
    return std::nullopt;
  }
  if (u[1] == "BRANCH" || u[1] == "LINE") {
    s.target = SpecTarget::branch;
  } else if (u[1] == "UNIT" || u[1] == "MACHINE") {
    s.target = SpecTarget::unit;
  } else if (u[1] == "TIE") {
    s.target = SpecTarget::tie;
  } else {
    return std::nullopt;
  }
  if ((u[2] != "IN" && u[2] != "FROM") || u[3] != "SUBSYSTEM") return std::nullopt;
  s.subsystem = std::string(trim(t[4].text));
  if (n == 6) {
    if (u[5] != "3WLOWVOLTAGE") return std::nullopt;
    s.low_voltage_3w = true;
  }
  return s;
}

std::optional<SkipRule> parse_skip(const Upper& u, const Tokens& t) {
  std::size_t p = 0;
  if (!u.empty() && u[0] == "FROM") p = 1;
  auto a = parse_bus(u, p);
  if (!a || p >= u.size() || u[p] != "TO") return std::nullopt;
  ++p;
  auto b = parse_bus(u, p);
  if (!b) return std::nullopt;
  auto ckt = parse_circuit(u, t, p);
  if (!ckt) return std::nullopt;
  return SkipRule{*a, *b, std::move(*ckt)};
}

class ConReader {
 public:
  TxResult<ContingencyRead> run(std::string_view text) {
    std::size_t pos = 0;
    std::uint64_t line_no = 0;
    LexLine line;
    while (lexer::next_line(text, pos, line_no, line)) {
      if (auto failure = handle(line)) return *std::move(failure);
    }
    if (dispatch_) {
      return fail(line_prefix(dispatch_line_) + "a dispatch block has no END");
    }
    if (case_) {
      return fail(line_prefix(case_line_) + "CONTINGENCY '" + case_->name + "' has no END");
    }
    if (skip_open_) return fail(line_prefix(skip_line_) + "SKIP has no END");
    return ContingencyRead{std::move(set_), std::move(notes_)};
  }

 private:
  static TxError fail(std::string message) {
    return TxError::format_read("psse contingency", std::move(message));
  }

  void note(const core::diagnostic::DiagnosticInfo& entry, std::string message) {
    push_note(notes_, entry, codes::READ_CON_NOTES_TRUNCATED, std::move(message));
  }

  void retain(std::uint64_t line, std::string_view trimmed, bool after_end = false) {
    set_.retained.push_back({line, std::string(trimmed), after_end});
  }

  // Keeps a statement as text: inside a case as an unrecognized action,
  // elsewhere as a retained statement.
  void keep_as_text(const LexLine& line, std::string_view trimmed) {
    if (case_) {
      case_->actions.emplace_back(action::Unrecognized{std::string(trimmed)});
    } else {
      retain(line.line, trimmed);
    }
  }

  void both_quotes(const LexLine& line, std::string_view trimmed) {
    note(codes::READ_CON_SOURCE_MALFORMED,
         line_prefix(line.line) +
             "a value holding both quote characters has no written form, and the statement was "
             "kept as text: " +
             std::string(trimmed));
    keep_as_text(line, trimmed);
  }

  void unrecognized(const LexLine& line, std::string_view trimmed) {
    note(codes::READ_CON_STATEMENT_UNRECOGNIZED,
         line_prefix(line.line) + "statement kept as text: " + std::string(trimmed));
    keep_as_text(line, trimmed);
  }

  void start_dispatch(const LexLine& line, std::string_view trimmed) {
    note(codes::READ_CON_STATEMENT_UNRECOGNIZED,
         line_prefix(line.line) + "dispatch block kept as text: " + std::string(trimmed));
    dispatch_.emplace(trimmed);
    dispatch_line_ = line.line;
  }

  std::optional<TxError> handle(const LexLine& line) {
    const std::string_view trimmed = trim(line.text);
    if (dispatch_) {
      *dispatch_ += '\n';
      *dispatch_ += trimmed;
      if (line.kind == LineKind::statement && line.tokens.size() == 1 &&
          core::text::ascii_ieq(line.tokens[0].text, "END")) {
        if (case_) {
          case_->actions.emplace_back(action::Unrecognized{std::move(*dispatch_)});
        } else {
          set_.retained.push_back({dispatch_line_, std::move(*dispatch_), false});
        }
        dispatch_.reset();
      }
      return std::nullopt;
    }
    if (after_end_) {
      if (line.kind != LineKind::statement) return std::nullopt;
      retain(line.line, trimmed, true);
      if (!after_end_noted_) {
        after_end_noted_ = true;
        note(codes::READ_CON_TEXT_AFTER_END, line_prefix(line.line) + "text follows the file END");
      }
      return std::nullopt;
    }
    if (!statement_seen_) {
      if (line.kind == LineKind::comment) set_.header.emplace_back(line.text);
      if (line.kind != LineKind::statement) return std::nullopt;
      statement_seen_ = true;
    }
    if (line.kind != LineKind::statement) return std::nullopt;
    upper_tokens_into(line.tokens, ub_);
    if (skip_open_) {
      skip_statement(line, trimmed);
      return std::nullopt;
    }
    if (case_) return case_statement(line, trimmed);
    top_statement(line, trimmed);
    return std::nullopt;
  }

  void skip_statement(const LexLine& line, std::string_view trimmed) {
    if (is_lone_end(upper_)) {
      skip_open_ = false;
      return;
    }
    auto rule = parse_skip(upper_, line.tokens);
    if (!rule) {
      note(codes::READ_CON_SOURCE_MALFORMED, line_prefix(line.line) +
                                                 "a SKIP line states no branch and was kept as "
                                                 "text: " +
                                                 std::string(trimmed));
      retain(line.line, trimmed);
      return;
    }
    if (holds_both_quotes(rule->circuit)) {
      both_quotes(line, trimmed);
      return;
    }
    set_.skips.push_back(std::move(*rule));
  }

  std::optional<TxError> case_statement(const LexLine& line, std::string_view trimmed) {
    if (is_lone_end(upper_)) {
      set_.cases.push_back(std::move(*case_));
      case_.reset();
      return std::nullopt;
    }
    if (upper_[0] == "CONTINGENCY") {
      return fail(line_prefix(line.line) + "CONTINGENCY starts before case '" + case_->name +
                  "' reached END");
    }
    if (opens_dispatch(upper_)) {
      start_dispatch(line, trimmed);
      return std::nullopt;
    }
    auto a = parse_action(upper_, line.tokens);
    if (!a) {
      unrecognized(line, trimmed);
    } else if (action_holds_both_quotes(*a)) {
      both_quotes(line, trimmed);
    } else {
      case_->actions.push_back(std::move(*a));
    }
    return std::nullopt;
  }

  void top_statement(const LexLine& line, std::string_view trimmed) {
    const std::size_t n = upper_.size();
    if (n == 1 && upper_[0] == "END") {
      after_end_ = true;
      return;
    }
    if (n == 1 && upper_[0] == "SKIP") {
      skip_open_ = true;
      skip_line_ = line.line;
      return;
    }
    if (upper_[0] == "CONTINGENCY") {
      std::string name = n > 1 ? std::string(trim(line.tokens[1].text)) : std::string();
      if (holds_both_quotes(name)) {
        both_quotes(line, trimmed);
        return;
      }
      case_.emplace(ContingencyCase{std::move(name), {}});
      case_line_ = line.line;
      if (n > 2) {
        std::string rest;
        for (std::size_t i = 2; i < n; ++i) {
          if (i > 2) rest += ' ';
          rest += line.tokens[i].text;
        }
        note(codes::READ_CON_SOURCE_MALFORMED,
             line_prefix(line.line) +
                 "CONTINGENCY states more than a case name, and the tokens after it are not "
                 "kept: " +
                 rest);
      }
      return;
    }
    if (opens_dispatch(upper_)) {
      start_dispatch(line, trimmed);
      return;
    }
    if ((upper_[0] == "SINGLE" || upper_[0] == "DOUBLE") && n > 1) {
      if (auto spec = parse_automatic(upper_, line.tokens)) {
        if (holds_both_quotes(spec->subsystem)) {
          both_quotes(line, trimmed);
        } else {
          set_.automatic.push_back(std::move(*spec));
        }
        return;
      }
    }
    unrecognized(line, trimmed);
  }

  ContingencySet set_;
  std::vector<Diagnostic> notes_;
  std::optional<ContingencyCase> case_;
  std::uint64_t case_line_ = 0;
  bool skip_open_ = false;
  std::uint64_t skip_line_ = 0;
  std::optional<std::string> dispatch_;
  std::uint64_t dispatch_line_ = 0;
  bool statement_seen_ = false;
  bool after_end_ = false;
  bool after_end_noted_ = false;
  UpperBuffer ub_;
  const Upper& upper_ = ub_.views;
};

}  // namespace

TxResult<ContingencyRead> read_psse_con(std::string_view text) {
  return ConReader().run(text);
}

void render_change(std::string& out, BusNumber bus, std::string_view word, const Change& change) {
  out += change.op == ChangeOp::increase   ? "INCREASE BUS "
         : change.op == ChangeOp::decrease ? "DECREASE BUS "
                                           : "SET BUS ";
  core::num::append_u64(out, bus);
  out += ' ';
  out += word;
  out += change.op == ChangeOp::set ? " TO " : " BY ";
  append_amount(out, change.amount);
  out += change.unit == ChangeUnit::mw ? " MW" : " PERCENT";
}

void append_action(std::string& out, const ContingencyAction& a) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, action::OpenBranch>) {
          out += "OPEN LINE FROM BUS ";
          append_bus6(out, v.from);
          out += " TO BUS ";
          append_bus6(out, v.to);
          out += " CIRCUIT ";
          append_quote_if_needed(out, v.circuit);
        } else if constexpr (std::is_same_v<T, action::OpenThreeWinding>) {
          out += "OPEN THREEWINDING AT BUS ";
          append_bus6(out, v.buses[0]);
          out += " TO BUS ";
          append_bus6(out, v.buses[1]);
          out += " TO BUS ";
          append_bus6(out, v.buses[2]);
          out += " CIRCUIT ";
          append_quote_if_needed(out, v.circuit);
        } else if constexpr (std::is_same_v<T, action::RemoveMachine>) {
          out += "REMOVE MACHINE ";
          append_quote_if_needed(out, v.id);
          out += " FROM BUS ";
          append_bus6(out, v.bus);
        } else if constexpr (std::is_same_v<T, action::AddMachine>) {
          out += "ADD MACHINE ";
          append_quote_if_needed(out, v.id);
          out += " TO BUS ";
          append_bus6(out, v.bus);
        } else if constexpr (std::is_same_v<T, action::RemoveShunt> ||
                             std::is_same_v<T, action::RemoveLoad>) {
          out += std::is_same_v<T, action::RemoveShunt> ? "REMOVE SHUNT " : "REMOVE LOAD ";
          if (v.id) {
            append_quote_if_needed(out, *v.id);
            out += ' ';
          }
          out += "FROM BUS ";
          append_bus6(out, v.bus);
        } else if constexpr (std::is_same_v<T, action::RemoveSwitchedShunt>) {
          out += "REMOVE SWSHUNT FROM BUS ";
          append_bus6(out, v.bus);
        } else if constexpr (std::is_same_v<T, action::DisconnectBus>) {
          out += "DISCONNECT BUS ";
          append_bus6(out, v.bus);
        } else if constexpr (std::is_same_v<T, action::ChangeLoad>) {
          render_change(out, v.bus, "LOAD", v.change);
        } else if constexpr (std::is_same_v<T, action::ChangeGeneration>) {
          render_change(out, v.bus, "GENERATION", v.change);
        } else {
          out += v.text;
        }
      },
      a);
}

std::string render_action(const ContingencyAction& action) {
  std::string out;
  append_action(out, action);
  return out;
}

std::string write_psse_con(const ContingencySet& set) {
  std::string out;
  for (const std::string_view h : set.header) {
    out += h;
    out += '\n';
  }
  for (const AutomaticSpec& s : set.automatic) {
    out += s.order == SpecOrder::single ? "SINGLE " : "DOUBLE ";
    out += s.target == SpecTarget::branch ? "BRANCH IN"
           : s.target == SpecTarget::unit ? "UNIT IN"
                                          : "TIE FROM";
    out += " SUBSYSTEM ";
    append_quote(out, s.subsystem);
    if (s.low_voltage_3w) out += " 3WLOWVOLTAGE";
    out += '\n';
  }
  if (!set.skips.empty()) {
    out += "SKIP\n";
    for (const SkipRule& r : set.skips) {
      append_bus6(out, r.from);
      out += " TO ";
      append_bus6(out, r.to);
      out += " CIRCUIT ";
      append_quote_if_needed(out, r.circuit);
      out += '\n';
    }
    out += "END\n";
  }
  for (const ContingencyCase& c : set.cases) {
    out += "CONTINGENCY ";
    append_quote(out, c.name);
    out += '\n';
    for (const ContingencyAction& a : c.actions) {
      append_action(out, a);
      out += '\n';
    }
    out += "END\n";
  }
  for (const RetainedStatement& r : set.retained) {
    if (r.after_end) continue;
    out += r.text;
    out += '\n';
  }
  out += "END\n";
  for (const RetainedStatement& r : set.retained) {
    if (!r.after_end) continue;
    out += r.text;
    out += '\n';
  }
  keep_mark_off_file_start(out);
  return out;
}

}  // namespace kelvane::tx::contingency
