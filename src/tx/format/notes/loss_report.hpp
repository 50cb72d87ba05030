// What the balanced writers and the emit road lose, counted into the one
// loss report (core/diagnostic/loss_report.hpp) and rendered as writer
// notes, and the losses many writers share.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/diagnostic/loss_report.hpp"
#include "tx/format/notes/writer_notes.hpp"

namespace kelvane::tx::format {

using LossEntry = core::diagnostic::LossEntry<WriterKind>;

// The report of a balanced writer and the emit road: the one loss report,
// its codes the kinds of the writer's family.
class LossReport : public core::diagnostic::BasicLossReport<WriterKind> {
 public:
  // One note per entry under `family`, appended to `out` in entry order.
  void render(const WriterFamily& family, std::vector<WriterNote>& out) const;
  // The same notes as warnings, appended to `out`.
  void render(const WriterFamily& family, std::vector<core::diagnostic::Diagnostic>& out) const;
};

// Where a writer puts its own notes of a fixed wording in the report it is
// handed: at the place the report ended when the writer began, in the order
// they are put, so that notes made after the writer's passes read before
// the losses those passes counted.
class NotePlace {
 public:
  explicit NotePlace(LossReport& report) : report_(&report), at_(report.entries().size()) {}
  void operator()(WriterKind kind, std::string message) {
    report_->insert_note(at_++, kind, std::move(message));
  }
  // A note under a registry entry outside the writer's family.
  void operator()(const core::diagnostic::DiagnosticInfo& entry, std::string message) {
    report_->insert_note(at_++, WriterKind::FieldDropped, std::move(message), &entry);
  }

 private:
  LossReport* report_;
  std::size_t at_;
};

// One kind of loss that a pass over a large table may count for every
// element: its entry is looked up once, when first counted. The texts are
// literals (they outlive the counter).
class LossCounter {
 public:
  constexpr LossCounter(WriterKind code, std::string_view element, std::string_view field,
                        std::string_view what)
      : code_(code), element_(element), field_(field), what_(what) {}
  template <class MakeId>
  void add(LossReport& report, MakeId&& make_id) {
    if (slot_ == kNone || moves_ != report.moves()) {
      slot_ = report.slot(code_, element_, field_, what_);
      moves_ = report.moves();
    }
    report.count(slot_, make_id);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  WriterKind code_;
  std::string_view element_, field_, what_;
  std::size_t slot_ = kNone;
  std::size_t moves_ = 0;  // the report's when the slot was found
};

// The entries "<kind> reads back as <kind read back>: <reason>" of the
// buses whose kind a format gives back otherwise, each pair's entry found
// once; `make_id` gives the bus's sample while the entry takes samples.
class KindPairSlots {
 public:
  explicit KindPairSlots(std::string_view reason) : reason_(reason) { slots_.fill(kNone); }
  template <class MakeId>
  void count(LossReport& report, network::BusType kind, network::BusType back,
             MakeId&& make_id) {
    if (moves_ != report.moves()) {
      slots_.fill(kNone);
      moves_ = report.moves();
    }
    const auto a = static_cast<std::size_t>(kind), b = static_cast<std::size_t>(back);
    std::size_t unkept = kNone;
    std::size_t& slot = a < kKinds && b < kKinds ? slots_[a * kKinds + b] : unkept;
    if (slot == kNone) {
      std::string what(network::enum_text(kind));
      what += " reads back as ";
      what += network::enum_text(back);
      what += ": ";
      what += reason_;
      slot = report.slot(WriterKind::ValueSubstituted, "bus", "kind", what);
    }
    report.count(slot, make_id);
  }

 private:
  static constexpr std::size_t kKinds = 8;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::string_view reason_;
  std::array<std::size_t, kKinds * kKinds> slots_{};
  std::size_t moves_ = 0;  // the report's when the slots were found
};

// `write(report)`'s output with the losses it counted rendered after its
// own notes, in `notes`, as the emit road renders them: for a write that
// can fail (its result is a TxResult<Out>), only when it succeeded.
template <class Out, class Notes, class Write>
auto with_losses_rendered(const WriterFamily& family, Notes Out::*notes, Write&& write) {
  LossReport report;
  auto out = write(report);
  if constexpr (std::is_same_v<decltype(out), Out>) {
    report.render(family, out.*notes);
  } else if (out.ok()) {
    report.render(family, out.value().*notes);
  }
  return out;
}

// The notes every writer of `target` shares (`shared_writer_notes`) as
// entries of fixed wording, which the emit road appends to a write's report.
LossReport shared_writer_losses(const network::BalancedNetwork& net, EmitTarget target);

// The values of a network that many writers do not carry, each named only
// when the writer's format has no place for it (`false` below) and the
// network states it: a fuel other than "other", a generator that does not
// regulate voltage, a remote regulated bus or terminal, an active power
// control, a transformer's regulating control, a shunt's section count or
// switching control, area records that state only their number (the
// AREAS_DROPPED note names the others), switches, 3-winding transformers,
// static var compensators, and a DC line's resistance, nominal voltage,
// converter mode and converter records.
struct KeptValues {
  bool energy_source = false;
  bool voltage_regulation_off = false;
  bool regulated_bus = false;
  bool regulating_terminal = false;
  bool active_power_control = false;
  bool branch_control = false;
  bool shunt_sections = false;
  bool areas = false;
  bool switches = false;
  bool transformers_3w = false;
  bool static_var_compensators = false;
  bool hvdc_detail = false;
  // The format writes a DC line whose two stations are voltage-source
  // converters with them (its own notes say what else it restates).
  bool vsc_links = false;
  // The positions of the branches with a regulating control, in order, when
  // the writer found them in a pass of its own: the branch entries are made
  // from them, without another pass over the branches.
  const std::vector<std::size_t>* controlled_branches = nullptr;
};

// Adds an entry for every value of `net` that `kept` says the format of
// `label` does not carry, in the order of the fields of `KeptValues`.
void report_unkept_values(const network::BalancedNetwork& net, const KeptValues& kept,
                          std::string_view label, LossReport& report);

// An entry for every bus with an emergency voltage band (evhi, evlo), which
// a format of one band per bus (`label`) has no place for.
void report_emergency_bands(const network::BalancedNetwork& net, std::string_view label,
                            LossReport& report);

// A branch that shifts phase with a tap of 0 (a ratio of 1 in the
// network's terms), which a format stating the ratio itself writes as 1.
// Writers call it in a pass they make over the branches anyway.
void report_zero_tap(const network::Branch& b, std::string_view label, LossReport& report);

// The non-finite limits and set points of a generator, storage unit or DC
// line: one NOT_A_NUMBER entry per element kind and field, saying they are
// written as `written` ("JSON null"). Called in a pass over the table.
void report_non_finite(const network::Generator& g, std::string_view written, LossReport& report);
void report_non_finite(const network::Storage& s, std::string_view written, LossReport& report);
void report_non_finite(const network::Hvdc& h, std::string_view written, LossReport& report);

// The id a loss entry gives a generator, a branch and a 3-winding
// transformer: its uid, else its bus or buses.
std::string generator_sample(const network::Generator& g);
std::string branch_sample(const network::Branch& b);
std::string transformer_3w_sample(const network::Transformer3W& t);
std::string hvdc_sample(const network::Hvdc& h);

}  // namespace kelvane::tx::format
