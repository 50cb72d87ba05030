/*
 * Reads PSS/E subsystem text into a SubsystemSet and writes such a set back as text. SubReader
 * takes one line at a time and tracks whether it is outside a block, in a SUBSYSTEM, in a JOIN
 * within one, or past the file END. parse_selectors turns the words of a statement into selectors,
 * and the reader files them in the innermost open block. A statement it cannot interpret is kept
 * as text with a note; reading fails only when a block lacks its END. The writer regroups the
 * content, so kept statements follow the selectors of their block instead of returning to their
 * old places.
 */
#include "tx/contingency/sub.hpp"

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

// The outcome covers the whole statement: unless it is `read`, the list is empty and `end` is
// false.
struct Selectors {
  enum class Outcome : std::uint8_t { read, malformed, unrecognized } outcome = Outcome::read;
  std::vector<SubsystemSelector> selectors;
  bool end = false;
};

}  // namespace

namespace sub {

// Expects upper case. END is left out on purpose, since parse_selectors and the JOIN line handle
// it separately.
bool is_selector_keyword(std::string_view u) {
  return u == "BUS" || u == "AREA" || u == "ZONE" || u == "AREAS" || u == "ZONES" || u == "OWNER" ||
         u == "BUSES" || u == "OWNERS" || u == "KVRANGE";
}

// Reads upper-cased words from `start` to the end of the statement, all or nothing. AREA 1 ZONES 2
// 4 END gives Area{1, 1}, Zone{2, 4} and `end` true. A start at or past the last word gives an
// empty `read` result.
Selectors parse_selectors(const Upper& u, std::size_t start) {
  Selectors out;
  const std::size_t n = u.size();
  std::size_t p = start;
  auto fail = [&](std::size_t at) {
    out.selectors.clear();
    out.end = false;
    // Only a strange first word makes the statement unrecognized. Once a selector keyword has been
    // seen the fault is malformed, so AREA 1 FOO is malformed and FOO 1 is unrecognized.
    out.outcome = at == start && !is_selector_keyword(u[at]) ? Selectors::Outcome::unrecognized
                                                             : Selectors::Outcome::malformed;
    return out;
  };
  while (p < n) {
    const std::string_view w = u[p];
    if (w == "END") {
      // END is valid only as the last word; anything behind it rejects the whole statement.
      if (p + 1 != n) return fail(p);
      out.end = true;
      ++p;
      continue;
    }
    const bool single = w == "BUS" || w == "AREA" || w == "ZONE" || w == "OWNER";
    const bool range = w == "BUSES" || w == "AREAS" || w == "ZONES" || w == "OWNERS";
    if (single || range) {
      const std::size_t need = single ? 1 : 2;
      // Guards the reads below: AREAS 1 has two words and needs index 2, so it is refused.
      if (p + need >= n) return fail(p);
      auto a = parse_unsigned(u[p + 1]);
      auto b = single ? a : parse_unsigned(u[p + 2]);
      if (!a || !b) return fail(p);
      // Singular and plural share their first letter, so one letter picks the type; BUS and BUSES
      // take the last branch.
      const char k = w[0];
      if (k == 'A') {
        out.selectors.emplace_back(selector::Area{*a, *b});
      } else if (k == 'Z') {
        out.selectors.emplace_back(selector::Zone{*a, *b});
      } else if (k == 'O') {
        out.selectors.emplace_back(selector::Owner{*a, *b});
      } else {
        out.selectors.emplace_back(selector::Bus{*a, *b});
      }
      p += need + 1;
      continue;
    }
    if (w == "KVRANGE") {
      if (p + 2 >= n) return fail(p);
      auto lo = parse_finite(u[p + 1]);
      auto hi = parse_finite(u[p + 2]);
      // Equal limits pass; reversed ones reject the statement.
      if (!lo || !hi || *hi < *lo) return fail(p);
      out.selectors.emplace_back(selector::KvRange{*lo, *hi});
      p += 3;
      continue;
    }
    return fail(p);
  }
  return out;
}

// Rebuilds text from tokens, with single spaces and quotes where needed, because only part of the
// source line is wanted. Original case is kept.
std::string requote_tail(const std::vector<LexToken>& tokens, std::size_t start) {
  std::string out;
  for (std::size_t i = start; i < tokens.size(); ++i) {
    if (i > start) out += ' ';
    append_quote_if_needed(out, tokens[i].text);
  }
  return out;
}

// Ignores surrounding blanks and ASCII case; the first match wins. The result is null when there
// is none, and otherwise points into `set`.
const Subsystem* find_subsystem(const SubsystemSet& set, std::string_view name) {
  const std::string_view want = trim(name);
  for (const Subsystem& s : set.subsystems) {
    const std::string_view have = trim(s.name);
    if (have.size() == want.size() && core::text::ascii_ieq(have, want)) return &s;
  }
  return nullptr;
}

std::string render_selector(const SubsystemSelector& selector) {
  std::string out;
  auto pair = [&out](const char* one, const char* many, std::uint64_t from, std::uint64_t to) {
    // Equal ends use the singular with one number: {3, 3} gives AREA 3 and {3, 5} gives AREAS 3 5.
    out += from == to ? one : many;
    out += ' ';
    core::num::append_u64(out, from);
    if (from != to) {
      out += ' ';
      core::num::append_u64(out, to);
    }
  };
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, selector::Area>) {
          pair("AREA", "AREAS", s.from, s.to);
        } else if constexpr (std::is_same_v<T, selector::Zone>) {
          pair("ZONE", "ZONES", s.from, s.to);
        } else if constexpr (std::is_same_v<T, selector::Owner>) {
          pair("OWNER", "OWNERS", s.from, s.to);
        } else if constexpr (std::is_same_v<T, selector::Bus>) {
          pair("BUS", "BUSES", s.from, s.to);
        } else {
          out += "KVRANGE ";
          append_float_text(out, s.lo);
          out += ' ';
          append_float_text(out, s.hi);
        }
      },
      selector);
  return out;
}

}  // namespace sub

namespace {

// The open SUBSYSTEM block and the JOIN group open in it.
struct OpenJoin {
  JoinName name;
  // Where the block was opened, for the failure message if its END never comes.
  std::uint64_t line = 0;
  std::vector<SubsystemSelector> selectors;
  std::vector<RetainedStatement> retained;
};
struct OpenSubsystem {
  std::string name;
  std::uint64_t line = 0;
  std::vector<SubsystemSelector> direct;
  std::vector<SelectorGroup> groups;
  std::vector<RetainedStatement> retained;
  // At most one JOIN is open at a time; JOIN groups do not nest.
  std::optional<OpenJoin> join;
};

// Good for one run, since run moves the set and the notes out at the end.
class SubReader {
 public:
  TxResult<SubsystemRead> run(std::string_view text) {
    std::size_t pos = 0;
    std::uint64_t line_no = 0;
    LexLine line;
    while (lexer::next_line(text, pos, line_no, line)) {
      if (auto failure = handle(line)) return *std::move(failure);
    }
    // The JOIN is checked first because it is the inner block; with both open, the failure names
    // the JOIN.
    if (open_ && open_->join) {
      return fail(line_prefix(open_->join->line) + "JOIN has no END");
    }
    if (open_) {
      return fail(line_prefix(open_->line) + "SUBSYSTEM '" + open_->name + "' has no END");
    }
    return SubsystemRead{std::move(set_), std::move(notes_)};
  }

 private:
  static TxError fail(std::string message) {
    return TxError::format_read("psse subsystem", std::move(message));
  }

  void note(const core::diagnostic::DiagnosticInfo& entry, std::string message) {
    push_note(notes_, entry, codes::READ_SUB_NOTES_TRUNCATED, std::move(message));
  }

  // Closes the innermost block and needs open_ to be set. Inside a JOIN the first END moves the
  // group into the subsystem; a second END is needed to finish the subsystem itself.
  void close_block() {
    if (open_->join) {
      OpenJoin& j = *open_->join;
      open_->groups.push_back({std::move(j.name), std::move(j.selectors), std::move(j.retained)});
      open_->join.reset();
      return;
    }
    Subsystem s{std::move(open_->name), {}, std::move(open_->retained)};
    // The direct selectors become the first group even if a JOIN was written before them, and no
    // group is made when there are none.
    if (!open_->direct.empty()) {
      s.groups.push_back({std::nullopt, std::move(open_->direct), {}});
    }
    for (SelectorGroup& g : open_->groups) s.groups.push_back(std::move(g));
    set_.subsystems.push_back(std::move(s));
    open_.reset();
  }

  void retain_in_block(std::uint64_t line, std::string text) {
    auto& list = open_->join ? open_->join->retained : open_->retained;
    list.push_back({line, std::move(text), false});
  }

  // Selectors from `start`; `text` is what a note and a retained statement
  // quote.
  void read_selectors(std::uint64_t line, std::size_t start, std::string text) {
    // Parses upper_, not `text`, so upper_ must still hold the words of the current line.
    Selectors s = sub::parse_selectors(upper_, start);
    switch (s.outcome) {
      case Selectors::Outcome::read: {
        auto& list = open_->join ? open_->join->selectors : open_->direct;
        for (auto& x : s.selectors) list.push_back(x);
        // Must come after the selectors are stored: closing may reset open_, which would leave
        // `list` dangling, and they belong to the block this END closes.
        if (s.end) close_block();
        return;
      }
      case Selectors::Outcome::malformed:
        note(codes::READ_SUB_SOURCE_MALFORMED,
             line_prefix(line) + "a selector states no number and was kept as text: " + text);
        break;
      case Selectors::Outcome::unrecognized:
        note(codes::READ_SUB_STATEMENT_UNRECOGNIZED,
             line_prefix(line) + "statement kept as text: " + text);
        break;
    }
    // Both failed outcomes end here, so the statement survives as text in the open block.
    retain_in_block(line, std::move(text));
  }

  // Handles what follows a block's opening words on the same line. Only that tail is kept as text
  // on failure, because the writer produces the opening words itself.
  void read_tail(const LexLine& line, std::size_t start) {
    if (start >= upper_.size()) return;
    read_selectors(line.line, start, sub::requote_tail(line.tokens, start));
  }

  std::optional<TxError> handle(const LexLine& line) {
    if (after_end_) {
      if (line.kind != LineKind::statement) return std::nullopt;
      // Further lone END lines are dropped, not kept as text.
      if (line.tokens.size() == 1 && core::text::ascii_ieq(line.tokens[0].text, "END")) {
        return std::nullopt;
      }
      set_.retained.push_back({line.line, std::string(trim(line.text)), true});
      // One note covers all the text after the END, however many statements are kept.
      if (!after_end_noted_) {
        after_end_noted_ = true;
        note(codes::READ_SUB_TEXT_AFTER_END, line_prefix(line.line) + "text follows the file END");
      }
      return std::nullopt;
    }
    if (!statement_seen_) {
      // Comments go into the header only until the first statement; later ones are not stored.
      // Blank lines do not end the header.
      if (line.kind == LineKind::comment) set_.header.emplace_back(line.text);
      if (line.kind != LineKind::statement) return std::nullopt;
      statement_seen_ = true;
    }
    if (line.kind != LineKind::statement) return std::nullopt;
    // Refills the buffer behind upper_. Keywords are compared there, while names are taken from
    // line.tokens to keep their case.
    upper_tokens_into(line.tokens, ub_);
    const std::size_t n = upper_.size();
    const bool lone_end = n == 1 && upper_[0] == "END";
    const bool opens = upper_[0] == "SUBSYSTEM" || upper_[0] == "SYSTEM";
    if (!open_) {
      if (lone_end) {
        after_end_ = true;
      } else if (opens) {
        open_.emplace();
        // The second word is taken as the name even if it looks like a keyword: SUBSYSTEM AREA 1
        // opens a block named AREA and keeps 1 as text.
        open_->name = n > 1 ? std::string(trim(line.tokens[1].text)) : std::string();
        open_->line = line.line;
        // The tail may hold selectors and an END, so a whole subsystem can open and close on one
        // line.
        read_tail(line, 2);
      } else {
        const std::string_view trimmed = trim(line.text);
        note(codes::READ_SUB_STATEMENT_UNRECOGNIZED,
             line_prefix(line.line) + "statement kept as text: " + std::string(trimmed));
        set_.retained.push_back({line.line, std::string(trimmed), false});
      }
      return std::nullopt;
    }
    if (lone_end) {
      close_block();
      return std::nullopt;
    }
    if (upper_[0] == "JOIN" && !open_->join) {
      open_->join.emplace();
      open_->join->line = line.line;
      if (n == 1) return std::nullopt;
      // Decides whether the JOIN has a name: JOIN AREA 1 is anonymous with one selector, while
      // JOIN X AREA 1 is named X.
      if (upper_[1] == "END" || sub::is_selector_keyword(upper_[1])) {
        read_tail(line, 1);
      } else {
        open_->join->name.name = std::string(trim(line.tokens[1].text));
        read_tail(line, 2);
      }
      return std::nullopt;
    }
    // Fatal, not kept as text: the open block has no END, and going on would file the next
    // subsystem's selectors under this one.
    if (opens) {
      return fail(line_prefix(line.line) + "SUBSYSTEM starts before subsystem '" + open_->name +
                  "' reached END");
    }
    read_selectors(line.line, 0, std::string(trim(line.text)));
    return std::nullopt;
  }

  SubsystemSet set_;
  std::vector<Diagnostic> notes_;
  std::optional<OpenSubsystem> open_;
  bool statement_seen_ = false;
  bool after_end_ = false;
  bool after_end_noted_ = false;
  UpperBuffer ub_;
  // Bound once to the buffer's views, so each refill shows through it. A copied reader would still
  // refer to the buffer of the first.
  const Upper& upper_ = ub_.views;
};

}  // namespace

TxResult<SubsystemRead> read_psse_sub(std::string_view text) {
  return SubReader().run(text);
}

// Writes the header, the subsystems, the kept statements, the file END and then the text that
// followed it. Indentation and keywords are made anew, while kept statements go out as stored.
std::string write_psse_sub(const SubsystemSet& set) {
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  for (const std::string_view h : set.header) line(h);
  for (const Subsystem& s : set.subsystems) {
    out += "SUBSYSTEM ";
    append_quote(out, s.name);
    out += '\n';
    for (const SelectorGroup& g : s.groups) {
      // The direct group gets neither a JOIN line nor an END; its selectors stand straight under
      // SUBSYSTEM.
      if (g.join) {
        out += "   JOIN";
        if (g.join->name) {
          out += ' ';
          append_quote(out, *g.join->name);
        }
        out += '\n';
      }
      for (const SubsystemSelector& sel : g.selectors) {
        out += "   ";
        line(sub::render_selector(sel));
      }
      for (const RetainedStatement& r : g.retained) line(r.text);
      if (g.join) line("   END");
    }
    for (const RetainedStatement& r : s.retained) line(r.text);
    line("END");
  }
  // Two passes split the list around the file END. Text from behind it has to stay there, or the
  // next read would take it for live statements.
  for (const RetainedStatement& r : set.retained) {
    if (!r.after_end) line(r.text);
  }
  line("END");
  for (const RetainedStatement& r : set.retained) {
    if (r.after_end) line(r.text);
  }
  keep_mark_off_file_start(out);
  return out;
}

}  // namespace kelvane::tx::contingency
