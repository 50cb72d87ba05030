/*
 * Reads monitored-element text into a MonitoredSet and writes such a set back as text. MonReader
 * takes lines from the lexer one by one; handle routes each by state, to block_line while a
 * MONITOR block is open and otherwise to top_line, which calls the parse functions. Those return
 * nothing for a form they don't accept, and the reader then keeps the statement as text with a
 * note instead of failing. Only a block still open at the end of the text makes the read fail. The
 * writer emits keyword forms that the parse functions accept.
 */
#include "tx/contingency/mon.hpp"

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

// Compares against capitals, so the argument must come from the upper-cased tokens.
bool line_word(const std::string_view u) {
  return u == "LINE" || u == "BRANCH";
}

// One branch from the tokens at `s` on: "i j [ckt]" or
// "[LINE|BRANCH] FROM [BUS] i TO [BUS] j [CKT c]".
std::optional<BranchRef> parse_branch_line(const Upper& u, const Tokens& t, std::size_t s) {
  const std::size_t n = u.size();
  if (s >= n) return std::nullopt;
  // Inside a block a line may repeat the words MONITOR LINE or MONITOR BRANCH; skipping MONITOR
  // leaves the position on the line word, which the long form below expects.
  if (n - s >= 2 && u[s] == "MONITOR" && line_word(u[s + 1])) ++s;
  if (auto from = parse_unsigned(u[s])) {
    const std::size_t m = n - s;
    if (m != 2 && m != 3) return std::nullopt;
    auto to = parse_unsigned(u[s + 1]);
    if (!to) return std::nullopt;
    // The circuit comes from the original token to keep its case; a missing or blank one becomes
    // "1", as in parse_circuit. So 101 7 and 101 7 ' ' name the same branch.
    std::string_view c = m == 3 ? trim(t[s + 2].text) : std::string_view();
    return BranchRef{*from, *to, c.empty() ? std::string("1") : std::string(c)};
  }
  std::size_t p = s;
  if (line_word(u[p])) ++p;
  if (p >= n || u[p] != "FROM") return std::nullopt;
  ++p;
  auto from = parse_bus(u, p);
  if (!from || p >= n || u[p] != "TO") return std::nullopt;
  ++p;
  auto to = parse_bus(u, p);
  if (!to) return std::nullopt;
  auto c = parse_circuit(u, t, p);
  if (!c) return std::nullopt;
  return BranchRef{*from, *to, std::move(*c)};
}

// What follows MONITOR BRANCHES or MONITOR TIES when a subsystem is named; the flag is set by a
// sixth token, 3WLOWVOLTAGE.
struct SubsystemClause {
  std::string name;
  bool low_voltage_3w = false;
};

std::optional<SubsystemClause> parse_subsystem_clause(const Upper& u, const Tokens& t) {
  const std::size_t n = u.size();
  // Five or six tokens are required, which makes the fixed indexes below valid. In MONITOR
  // BRANCHES IN SUBSYSTEM 'West' the name is token 4. Tokens 0 and 1 are left for the caller to
  // check.
  if (n < 5 || n > 6) return std::nullopt;
  if ((u[2] != "FROM" && u[2] != "IN") || u[3] != "SUBSYSTEM") return std::nullopt;
  SubsystemClause c{std::string(trim(t[4].text)), false};
  if (n == 6) {
    if (u[5] != "3WLOWVOLTAGE") return std::nullopt;
    c.low_voltage_3w = true;
  }
  return c;
}

std::optional<MonitorStatement> parse_voltage(const Upper& u, const Tokens& t) {
  const std::size_t n = u.size();
  // Tokens 2 to 4 hold the kind, the scope keyword and its argument, so fewer than five can't be a
  // voltage statement.
  if (n < 5) return std::nullopt;
  const bool range = u[2] == "RANGE";
  if (!range && u[2] != "DEVIATION") return std::nullopt;
  const std::string_view k = u[3];
  MonitorScope scope;
  // ALL BUSES fills two tokens just as AREA 5 does, so the limits start at token 5 whatever the
  // scope.
  if (k == "ALL") {
    if (u[4] != "BUSES") return std::nullopt;
    scope = scope::AllBuses{};
  } else if (k == "SUBSYSTEM") {
    scope = scope::Subsystem{std::string(trim(t[4].text))};
  } else if (k == "KV") {
    auto kv = parse_finite(u[4]);
    if (!kv) return std::nullopt;
    scope = scope::Kv{*kv};
  } else {
    // The four numbered scopes share this parse; an unknown keyword is refused further down even
    // when a valid number follows it.
    auto v = parse_unsigned(u[4]);
    if (!v) return std::nullopt;
    if (k == "BUS") {
      scope = scope::Bus{*v};
    } else if (k == "AREA") {
      scope = scope::Area{*v};
    } else if (k == "ZONE") {
      scope = scope::Zone{*v};
    } else if (k == "OWNER") {
      scope = scope::Owner{*v};
    } else {
      return std::nullopt;
    }
  }
  std::vector<double> values;
  // In MONITOR VOLTAGE RANGE AREA 5 0.95 1.05 this collects 0.95 and 1.05. One token that is not a
  // finite number rejects the whole statement.
  for (std::size_t i = 5; i < n; ++i) {
    auto v = parse_finite(u[i]);
    if (!v) return std::nullopt;
    values.push_back(*v);
  }
  if (range) {
    // A range needs exactly two limits in ascending order; equal limits pass.
    if (values.size() != 2 || values[1] < values[0]) return std::nullopt;
    return monitor::VoltageRange{std::move(scope), values[0], values[1]};
  }
  // With a single deviation the upward limit stays unset rather than copying the downward one, and
  // the writer then prints one number again.
  if (values.size() == 1) return monitor::VoltageDeviation{std::move(scope), values[0], {}};
  if (values.size() == 2) {
    return monitor::VoltageDeviation{std::move(scope), values[0], values[1]};
  }
  return std::nullopt;
}

// The open MONITOR BRANCHES or MONITOR INTERFACE block.
struct Block {
  bool interface = false;
  // The line that opened the block, kept for the error raised when its END is missing.
  std::uint64_t line = 0;
  monitor::Interface statement;  // a branch block uses branches and retained only
};

// Holds the state of one read. The open block, if any, decides how a statement is understood, and
// after_end_ stays set once the file END is met. run moves the results out of the members, so each
// reader serves one text.
class MonReader {
 public:
  TxResult<MonitoredRead> run(std::string_view text) {
    std::size_t pos = 0;
    std::uint64_t line_no = 0;
    LexLine line;
    while (lexer::next_line(text, pos, line_no, line)) handle(line);
    // An unclosed block fails the whole read, and the statements gathered so far are not returned.
    if (block_) {
      std::string what = block_->interface ? "MONITOR INTERFACE '" + block_->statement.name + "'"
                                           : std::string("MONITOR BRANCHES");
      return TxError::format_read("psse monitored elements",
                                  line_prefix(block_->line) + what + " has no END");
    }
    return MonitoredRead{std::move(set_), std::move(notes_)};
  }

 private:
  void note(const core::diagnostic::DiagnosticInfo& entry, std::string message) {
    push_note(notes_, entry, codes::READ_MON_NOTES_TRUNCATED, std::move(message));
  }

  void unrecognized(const LexLine& line) {
    const std::string_view trimmed = trim(line.text);
    note(codes::READ_MON_STATEMENT_UNRECOGNIZED,
         line_prefix(line.line) + "statement kept as text: " + std::string(trimmed));
    // The text is retained even when the note budget is used up, so only the message can be lost.
    set_.retained.push_back({line.line, std::string(trimmed), false});
  }

  void block_line(const LexLine& line) {
    // END closes just the block here; the file END is recognised by top_line, when no block is
    // open.
    if (upper_.size() == 1 && upper_[0] == "END") {
      // A reference into block_, so its contents have to be moved out before the reset below
      // destroys them.
      monitor::Interface& s = block_->statement;
      if (block_->interface) {
        set_.statements.emplace_back(std::move(s));
      } else {
        set_.statements.emplace_back(
            monitor::Branches{std::move(s.branches), std::move(s.retained)});
      }
      block_.reset();
      return;
    }
    if (auto b = parse_branch_line(upper_, line.tokens, 0)) {
      block_->statement.branches.push_back(std::move(*b));
      return;
    }
    const std::string_view trimmed = trim(line.text);
    note(codes::READ_MON_SOURCE_MALFORMED,
         line_prefix(line.line) + "a monitored block line states no branch and was kept as text: " +
             std::string(trimmed));
    // Kept with the block rather than the set, so the writer puts it back before the block's END.
    block_->statement.retained.push_back({line.line, std::string(trimmed), false});
  }

  void top_line(const LexLine& line) {
    const std::size_t n = upper_.size();
    if (n == 1 && upper_[0] == "END") {
      after_end_ = true;
      return;
    }
    // The count is tested first because token 1 is read next.
    if (n < 2 || upper_[0] != "MONITOR") return unrecognized(line);
    const std::string_view k = upper_[1];
    if (k == "BRANCHES" || k == "LINES") {
      // Two tokens open a block that runs to END; a longer line must be a complete subsystem
      // clause, and no block is opened for it.
      if (n == 2) {
        block_.emplace();
        block_->line = line.line;
        return;
      }
      auto c = parse_subsystem_clause(upper_, line.tokens);
      if (!c) return unrecognized(line);
      set_.statements.emplace_back(
          monitor::BranchesInSubsystem{std::move(c->name), c->low_voltage_3w});
      return;
    }
    if (k == "TIES") {
      auto c = parse_subsystem_clause(upper_, line.tokens);
      // The clause parser also accepts 3WLOWVOLTAGE, which a ties statement has no field for, so
      // it is refused here.
      if (!c || c->low_voltage_3w) return unrecognized(line);
      set_.statements.emplace_back(monitor::TiesFromSubsystem{std::move(c->name)});
      return;
    }
    if (line_word(k)) {
      // Parsing starts at the line word, so only the FROM ... TO ... form is accepted on a single
      // line. The result is stored as a branch list of one and is written back as a block.
      auto b = parse_branch_line(upper_, line.tokens, 1);
      if (!b) return unrecognized(line);
      set_.statements.emplace_back(monitor::Branches{{std::move(*b)}, {}});
      return;
    }
    if (k == "INTERFACE") {
      if (n < 3) return unrecognized(line);
      std::optional<double> rating;
      if (n > 3) {
        // The line has three tokens without a rating, five with RATING 500 and six with RATING 500
        // MW; four would be RATING without its number.
        if (upper_[3] != "RATING" || n < 5 || n > 6) return unrecognized(line);
        rating = parse_finite(upper_[4]);
        if (!rating || (n == 6 && upper_[5] != "MW")) return unrecognized(line);
      }
      // Nothing is opened until the whole line has been accepted, so a refused line leaves the
      // reader at top level.
      block_.emplace();
      block_->interface = true;
      block_->line = line.line;
      block_->statement.name = std::string(trim(line.tokens[2].text));
      block_->statement.rating_mw = rating;
      return;
    }
    if (k == "VOLTAGE") {
      auto s = parse_voltage(upper_, line.tokens);
      if (!s) return unrecognized(line);
      set_.statements.push_back(std::move(*s));
      return;
    }
    unrecognized(line);
  }

  void handle(const LexLine& line) {
    // Past the file END, comments, blank lines and repeated ENDs are dropped. Other statements are
    // kept and flagged so the writer can place them after END again; only the first one causes a
    // note.
    if (after_end_) {
      if (line.kind != LineKind::statement) return;
      if (line.tokens.size() == 1 && core::text::ascii_ieq(line.tokens[0].text, "END")) return;
      set_.retained.push_back({line.line, std::string(trim(line.text)), true});
      if (!after_end_noted_) {
        after_end_noted_ = true;
        note(codes::READ_MON_TEXT_AFTER_END, line_prefix(line.line) + "text follows the file END");
      }
      return;
    }
    if (!statement_seen_) {
      // Comments count as header only until the first statement; later ones, and blank lines
      // anywhere, are not kept.
      if (line.kind == LineKind::comment) set_.header.emplace_back(line.text);
      if (line.kind != LineKind::statement) return;
      statement_seen_ = true;
    }
    if (line.kind != LineKind::statement) return;
    // Must run before the dispatch below, because block_line and top_line read the keywords
    // through upper_ and not from the line.
    upper_tokens_into(line.tokens, ub_);
    if (block_) {
      block_line(line);
    } else {
      top_line(line);
    }
  }

  MonitoredSet set_;
  std::vector<Diagnostic> notes_;
  std::optional<Block> block_;
  bool statement_seen_ = false;
  bool after_end_ = false;
  bool after_end_noted_ = false;
  UpperBuffer ub_;
  // Another name for the views in ub_, so it shows the current line after each refill. A copied
  // reader would still refer to the original's buffer.
  const Upper& upper_ = ub_.views;
};

void render_branch_block(std::string& out, std::string_view head,
                         const std::vector<BranchRef>& branches,
                         const std::vector<RetainedStatement>& retained) {
  out += head;
  out += '\n';
  // Branches take the short form, for instance "   101      7 1". The explicit blanks keep the
  // columns apart when a bus number is wider than six digits.
  for (const BranchRef& b : branches) {
    append_bus6(out, b.from);
    out += ' ';
    append_bus6(out, b.to);
    out += ' ';
    append_quote_if_needed(out, b.circuit);
    out += '\n';
  }
  // Retained lines follow all the branches, so their place between branches in the text that was
  // read is not preserved.
  for (const RetainedStatement& r : retained) {
    out += r.text;
    out += '\n';
  }
  out += "END\n";
}

}  // namespace

TxResult<MonitoredRead> read_psse_mon(std::string_view text) {
  return MonReader().run(text);
}

namespace mon {

// Produces the scope keyword and argument in the order parse_voltage reads them. The last branch
// handles Kv by elimination, so a new scope type needs its own case above it.
std::string render_scope(const MonitorScope& scope) {
  std::string out;
  std::visit(
      [&out](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, scope::AllBuses>) {
          out += "ALL BUSES";
        } else if constexpr (std::is_same_v<T, scope::Subsystem>) {
          out += "SUBSYSTEM ";
          append_quote(out, s.name);
        } else if constexpr (std::is_same_v<T, scope::Bus>) {
          out += "BUS ";
          core::num::append_u64(out, s.bus);
        } else if constexpr (std::is_same_v<T, scope::Area>) {
          out += "AREA ";
          core::num::append_u64(out, s.area);
        } else if constexpr (std::is_same_v<T, scope::Zone>) {
          out += "ZONE ";
          core::num::append_u64(out, s.zone);
        } else if constexpr (std::is_same_v<T, scope::Owner>) {
          out += "OWNER ";
          core::num::append_u64(out, s.owner);
        } else {
          out += "KV ";
          append_float_text(out, s.kv);
        }
      },
      scope);
  return out;
}

}  // namespace mon

std::string write_psse_mon(const MonitoredSet& set) {
  std::string out;
  // The header goes first because the reader takes comments as header only ahead of the first
  // statement.
  for (const std::string_view h : set.header) {
    out += h;
    out += '\n';
  }
  for (const MonitorStatement& statement : set.statements) {
    std::visit(
        [&out](const auto& s) {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, monitor::BranchesInSubsystem>) {
            out += "MONITOR BRANCHES IN SUBSYSTEM ";
            append_quote(out, s.subsystem);
            if (s.low_voltage_3w) out += " 3WLOWVOLTAGE";
            out += '\n';
          } else if constexpr (std::is_same_v<T, monitor::TiesFromSubsystem>) {
            out += "MONITOR TIES FROM SUBSYSTEM ";
            append_quote(out, s.subsystem);
            out += '\n';
          } else if constexpr (std::is_same_v<T, monitor::Branches>) {
            render_branch_block(out, "MONITOR BRANCHES", s.branches, s.retained);
          } else if constexpr (std::is_same_v<T, monitor::Interface>) {
            std::string head = "MONITOR INTERFACE ";
            append_quote(head, s.name);
            // An interface without a rating gets no RATING part, which keeps it distinct from a
            // rating of 0.0 when read back.
            if (s.rating_mw) {
              head += " RATING ";
              append_float_text(head, *s.rating_mw);
              head += " MW";
            }
            render_branch_block(out, head, s.branches, s.retained);
          } else if constexpr (std::is_same_v<T, monitor::VoltageRange>) {
            out += "MONITOR VOLTAGE RANGE ";
            out += mon::render_scope(s.scope);
            out += ' ';
            append_float_text(out, s.vmin);
            out += ' ';
            append_float_text(out, s.vmax);
            out += '\n';
          } else {
            out += "MONITOR VOLTAGE DEVIATION ";
            out += mon::render_scope(s.scope);
            out += ' ';
            append_float_text(out, s.down);
            if (s.up) {
              out += ' ';
              append_float_text(out, *s.up);
            }
            out += '\n';
          }
        },
        statement);
  }
  // Retained statements are written in two passes around the file END, because their position
  // relative to it is what sets after_end on the next read. Those from before END come after all
  // the parsed statements, whatever their original place.
  for (const RetainedStatement& r : set.retained) {
    if (r.after_end) continue;
    out += r.text;
    out += '\n';
  }
  // Written even for an empty set, whose whole text is then this one line.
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
