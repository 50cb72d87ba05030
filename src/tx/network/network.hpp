#pragma once
// The balanced (positive-sequence) transmission network value.
//
// Sharing happens at two levels: the network body is held through a shared
// handle, and inside it every table (and the generated-uid set and the
// detailed connectivity record) is shared on its own. Copying a network
// copies a handle. A change first makes the body unique (which only adds
// references to the tables), then the one table it touches.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tx/network/component_id.hpp"
#include "tx/network/detailed.hpp"
#include "tx/network/enums.hpp"
#include "tx/network/generated_uids.hpp"
#include "tx/network/geo.hpp"
#include "tx/network/records.hpp"
#include "tx/network/shared.hpp"

namespace kelvane::tx::network {

template <class T>
using Table = Shared<std::vector<T>>;

// The fields of a network, in declaration order.
struct NetworkBody {
  std::string name;
  double base_mva = 100.0;
  double base_frequency = 60.0;
  std::optional<GeoMeta> geo;
  std::optional<CaseMetadata> case_metadata;
  std::optional<Shared<DetailedConnectivity>> detailed_connectivity;
  Shared<GeneratedUids> generated_uids;
  Table<Bus> buses;
  Table<Load> loads;
  Table<Shunt> shunts;
  Table<StaticVarCompensator> static_var_compensators;
  Table<Branch> branches;
  Table<Switch> switches;
  Table<Generator> generators;
  Table<Storage> storage;
  Table<Hvdc> hvdc;
  Table<Transformer3W> transformers_3w;
  Table<Area> areas;
  std::optional<SolverParams> solver;
  SourceFormat source_format = SourceFormat::in_memory;
};

// The body of a network made on its first use: `fill` makes it into
// `value`, once, whichever holder asks first. Until then the node holds
// only what it keeps to make it (an empty body is not built up front).
using DeferredBody = Deferred<std::unique_ptr<NetworkBody>>;

class BalancedNetwork {
 public:
  // A network with the given name and base: empty tables, base frequency
  // 60 Hz, no geo, case metadata, detail or solver, source format in-memory.
  BalancedNetwork() : BalancedNetwork(std::string(), 100.0) {}
  BalancedNetwork(std::string name, double base_mva);
  static BalancedNetwork new_named(std::string_view name, double base_mva) {
    return BalancedNetwork(std::string(name), base_mva);
  }
  explicit BalancedNetwork(NetworkBody body);

  // Copies share the body; a moved-from handle keeps no pointer into the
  // deferred body it gave away.
  BalancedNetwork(const BalancedNetwork&) = default;
  BalancedNetwork& operator=(const BalancedNetwork&) = default;
  BalancedNetwork(BalancedNetwork&& o) noexcept
      : body_(std::move(o.body_)),
        deferred_(std::exchange(o.deferred_, nullptr)),
        validated_(o.validated_),
        ids_given_(o.ids_given_),
        uids_generated_(o.uids_generated_) {}
  BalancedNetwork& operator=(BalancedNetwork&& o) noexcept {
    body_ = std::move(o.body_);
    deferred_ = std::exchange(o.deferred_, nullptr);
    validated_ = o.validated_;
    ids_given_ = o.ids_given_;
    uids_generated_ = o.uids_generated_;
    return *this;
  }

  // A network whose body `node` makes on first use (see DeferredBody),
  // neither marked validated nor given ids. Every access makes it first.
  static BalancedNetwork deferred(std::shared_ptr<DeferredBody> node) {
    BalancedNetwork n{Pending{}};
    n.deferred_ = node.get();
    n.body_ = std::shared_ptr<NetworkBody>(std::move(node), nullptr);
    return n;
  }

  // Read access to every field: `net->buses->size()`, `net->name`.
  const NetworkBody& body() const { return made(); }
  const NetworkBody* operator->() const { return &made(); }

  // Makes the body unique (cloning its fields, which only adds references
  // to the tables) and returns it for change. Tables inside stay shared
  // until their own `mut()` is called.
  NetworkBody& make_mut();

  // Table accessors that first drop the table's omitted-field markers of
  // the kinds its quantities carry, then make the network and the table
  // unique.
  std::vector<Load>& loads_mut();
  std::vector<Shunt>& shunts_mut();
  std::vector<Storage>& storage_mut();
  std::vector<Generator>& generators_mut();

  // Removes every marker whose component type is `table` and whose field is
  // one of `kinds`. Copies the detail record only when a marker matches.
  void drop_omitted_fields_of_table(std::string_view table,
                                    std::initializer_list<OmittedFieldName> kinds);
  // Removes every marker of exactly this component and kind.
  void drop_omitted_field(const ComponentId& component, OmittedFieldName kind);
  // Empties the markers (copying the detail record only when it has some)
  // and returns the detail slot for the caller to fill.
  std::optional<Shared<DetailedConnectivity>>& clear_omitted_fields();

  // Whether the network was marked as having passed `validate_network`
  // since this handle last handed out its body for change; a reader sets the
  // mark right after its own check, so a writer need not check again.
  bool validated() const noexcept { return validated_; }
  void mark_validated() noexcept { validated_ = true; }

  // Whether every record was given its component id by the reader that
  // built the network, since this handle last handed out its body for
  // change; `fill_component_ids` then has nothing to do.
  bool ids_given() const noexcept { return ids_given_; }
  void mark_ids_given() noexcept { ids_given_ = true; }

  // Whether every record's uid is one of the network's generated uids (none
  // was assigned by a source), since this handle last handed out its body
  // for change: the writers' count of source-assigned uids then has no
  // record to look up.
  bool uids_generated() const noexcept { return uids_generated_; }
  void mark_uids_generated() noexcept { uids_generated_ = true; }

  // Which tables of a network just read hold records that own no memory
  // of their own but the blocks listed (each made by ::operator new and
  // owned by one record, such as a list's room): every text within its
  // string's own room, every box, list and map empty. Their storage is then
  // freed without a pass over the records (Shared::unwalked); a change to a
  // table makes it walked again.
  struct PlainTables {
    bool buses = false;
    bool loads = false;
    bool shunts = false;
    bool branches = false;
    bool generators = false;
    bool hvdc = false;
    std::vector<void*> generator_blocks;
  };
  // Keeps the marks of the check, of the ids given and of the uids
  // generated.
  void release_plain(PlainTables plain);

  // True when both handles share the same body.
  bool same_body(const BalancedNetwork& other) const noexcept {
    return deferred_ || other.deferred_ ? deferred_ == other.deferred_ : body_ == other.body_;
  }
  long body_use_count() const noexcept { return body_.use_count(); }

 private:
  struct Pending {};
  explicit BalancedNetwork(Pending) {}

  const NetworkBody& made() const {
    if (deferred_) [[unlikely]] {
      std::call_once(deferred_->once, [d = deferred_] { d->fill(); });
      return *deferred_->value;
    }
    return *body_;
  }

  // The body, or (deferred) a handle on the node that makes it.
  std::shared_ptr<NetworkBody> body_;
  DeferredBody* deferred_ = nullptr;
  bool validated_ = false;
  bool ids_given_ = false;
  bool uids_generated_ = false;
};

// Single-value setters: drop the one marker of this component and kind,
// then store the value at `index` (which the caller has checked).
void set_load_active_power(BalancedNetwork& net, std::size_t index, const ComponentId& id,
                           double value);
void set_load_reactive_power(BalancedNetwork& net, std::size_t index, const ComponentId& id,
                             double value);
void set_generator_active_power(BalancedNetwork& net, std::size_t index, const ComponentId& id,
                                double value);
void set_generator_reactive_power(BalancedNetwork& net, std::size_t index, const ComponentId& id,
                                  double value);
void set_generator_voltage_setpoint(BalancedNetwork& net, std::size_t index, const ComponentId& id,
                                    double value);

// Makes every table of `target` that equals the same table of `base` share
// the base's storage. Tables holding a NaN never compare equal.
void share_equal_tables(BalancedNetwork& target, const BalancedNetwork& base);

// The text of property `property` of the first metadata entry of component
// (`component_type`, `local_id`), or nothing.
std::optional<std::string> retained_field(const BalancedNetwork& net,
                                          std::string_view component_type,
                                          std::optional<std::string_view> local_id,
                                          std::string_view property);

}  // namespace kelvane::tx::network
