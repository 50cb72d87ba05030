// A merged network written as the models it was merged from. CGMES
// consumers pair the two halves of a tie line across models: two lines of
// one model at a boundary node stay two unpaired boundary lines. So where
// boundary nodes join parts of the equipment that nothing else joins, each
// part becomes a model of its own (equipment, topology and steady state
// hypothesis, each with its own modelling authority set), all depending on
// the boundary set, which takes the reference data the parts share; one
// state variables document covers them all.
#include <algorithm>
#include <complex>
#include <cstddef>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/table/text_hasher.hpp"
#include "core/uuid/uuid.hpp"
#include "tx/format/cgmes/writer_emission.hpp"

namespace kelvane::tx::format::cgmes::write {

using namespace std::string_view_literals;

namespace {

// The active power (MW, taken from the boundary bus) that a line's solved
// state delivers at its end on the boundary bus.
double arriving_power(const Emission& e, const net::Branch& br, const net::Bus& inner,
                      const net::Bus& open, bool open_is_to) {
  constexpr double kDeg = std::numbers::pi / 180.0;
  const std::complex<double> vi = std::polar(inner.vm, inner.va * kDeg);
  const std::complex<double> vo = std::polar(open.vm, open.va * kDeg);
  const net::BranchCharging c = net::end_charging(br);
  const std::complex<double> y_shunt =
      open_is_to ? std::complex<double>(c.g_to, c.b_to) : std::complex<double>(c.g_fr, c.b_fr);
  const std::complex<double> z(br.r, br.x);
  if (std::abs(z) == 0.0) return 0.0;
  const std::complex<double> out = vo * std::conj((vo - vi) / z + y_shunt * vo);
  return -out.real() * e.base_mva;
}

}  // namespace

core::table::TextHashMap<std::string> boundary_injection_lines(Emission& e) {
  core::table::TextHashMap<std::string> out;
  const auto& at = e.projection.boundary_buses;
  if (at.empty()) return out;
  std::unordered_map<net::BusNumber, std::vector<std::size_t>> lines, loads;
  const auto& branches = *e.network->branches;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const auto& b = branches[i];
    if (!boundary_branch(e, b)) continue;
    lines[at.count(b.from) ? b.from : b.to].push_back(i);
  }
  const auto& all_loads = *e.network->loads;
  for (std::size_t i = 0; i < all_loads.size(); ++i)
    if (at.count(all_loads[i].bus)) loads[all_loads[i].bus].push_back(i);
  auto line_id = [&](std::size_t i) {
    const auto& b = branches[i];
    return row_mrid(e, "branch", "branch", local_text(b.uid, two_bus_key(b.from, b.to, i)));
  };
  auto load_id = [&](std::size_t i) {
    const auto& l = all_loads[i];
    return row_mrid(e, "load", "load", local_text(l.uid, one_bus_key(l.bus, i)));
  };
  // A tie line half's set points go with the half.
  if (!e.state.ties.injections.empty()) {
    for (const auto& l : all_loads) {
      const auto it = l.uid ? e.state.ties.injections.find(*l.uid) : e.state.ties.injections.end();
      if (it != e.state.ties.injections.end())
        out.try_emplace(row_mrid(e, "load", "load", *l.uid),
                        row_mrid(e, "branch", "branch", it->second.half));
    }
  }
  for (const auto& [bus, ls] : loads) {
    const auto found = lines.find(bus);
    if (found == lines.end()) continue;
    const auto& ln = found->second;
    if (ln.size() == 1) {
      for (std::size_t l : ls) out.try_emplace(load_id(l), line_id(ln[0]));
      continue;
    }
    if (ln.size() != 2 || ls.size() != 2) continue;
    // Each model's injection stands for its own line's flow at the node.
    double arriving[2];
    bool known = true;
    for (std::size_t k = 0; k < 2; ++k) {
      const auto& br = branches[ln[k]];
      const bool open_is_to = br.to == bus;
      const auto inner = e.buses_by_number.find(open_is_to ? br.from : br.to);
      const auto open = e.buses_by_number.find(bus);
      if (inner == e.buses_by_number.end() || open == e.buses_by_number.end()) {
        known = false;
        break;
      }
      arriving[k] = arriving_power(e, br, *inner->second, *open->second, open_is_to);
    }
    if (!known) continue;
    const double a = all_loads[ls[0]].p, b = all_loads[ls[1]].p;
    const bool crossed =
        std::abs(arriving[0] - b) + std::abs(arriving[1] - a) <
        std::abs(arriving[0] - a) + std::abs(arriving[1] - b);
    out.try_emplace(load_id(ls[0]), line_id(ln[crossed ? 1 : 0]));
    out.try_emplace(load_id(ls[1]), line_id(ln[crossed ? 0 : 1]));
  }
  return out;
}

namespace {

// One object of a generated document, as the element writers lay it out:
// an opening line at two spaces, properties at four, a closing line.
struct Object {
  std::string_view cls, id, text;
  bool about = false;
};

struct Parsed {
  std::string_view head;  // through the model header
  std::vector<Object> objects;
  std::string_view footer;
};

Parsed parse(std::string_view text) {
  Parsed d;
  constexpr std::string_view kHeadEnd = "  </md:FullModel>\n";
  std::size_t at = text.find(kHeadEnd);
  at = at == std::string_view::npos ? 0 : at + kHeadEnd.size();
  d.head = text.substr(0, at);
  while (at < text.size() && text.substr(at).starts_with("  <")) {
    const std::size_t space = text.find(' ', at + 3);
    if (space == std::string_view::npos) break;
    Object o;
    o.cls = text.substr(at + 3, space - at - 3);
    o.about = text.substr(space).starts_with(" rdf:about="sv);
    const std::size_t id_at = text.find('"', space) + (o.about ? 3 : 2);
    const std::size_t id_end = text.find('"', id_at);
    o.id = text.substr(id_at, id_end - id_at);
    std::string close = "\n  </";
    close.append(o.cls).append(">\n");
    const std::size_t end = text.find(close, id_end);
    if (end == std::string_view::npos) break;
    o.text = text.substr(at, end + close.size() - at);
    d.objects.push_back(o);
    at = end + close.size();
  }
  d.footer = text.substr(at);
  return d;
}

// The identities an object refers to.
template <class F>
void for_each_reference(std::string_view text, F&& f) {
  constexpr std::string_view kRef = "rdf:resource=\"#_";
  for (std::size_t at = text.find(kRef); at != std::string_view::npos;
       at = text.find(kRef, at)) {
    at += kRef.size();
    const std::size_t end = text.find('"', at);
    if (end == std::string_view::npos) return;
    f(text.substr(at, end - at));
  }
}

struct Disjoint {
  std::vector<std::size_t> up;
  std::size_t find(std::size_t i) {
    while (up[i] != i) i = up[i] = up[up[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a), b = find(b);
    if (a != b) up[std::max(a, b)] = std::min(a, b);
  }
};

// Reference data the parts of a merged network share.
bool shared_class(std::string_view cls) {
  return cls == "cim:BaseVoltage" || cls == "cim:GeographicalRegion" ||
         cls == "cim:SubGeographicalRegion" || cls == "cim:BaseFrequency" ||
         cls == "cim:OperationalLimitType" || cls == "cim:LoadResponseCharacteristic";
}

// Shared data a model's own equipment document must hold: pypowsybl finds
// no limit type or load response in a boundary set, so each model using
// one states it.
bool per_model_class(std::string_view cls) {
  return cls == "cim:OperationalLimitType" || cls == "cim:LoadResponseCharacteristic";
}

constexpr std::size_t kBoundarySet = static_cast<std::size_t>(-1);
constexpr std::size_t kDropped = static_cast<std::size_t>(-2);
constexpr std::size_t kUnplaced = static_cast<std::size_t>(-3);

// The five documents being split and what is known of them so far.
struct ModelSplit {
  Parsed eq, tp, ssh, sv, bd;
  core::table::TextViewMap<std::size_t> eq_at;
  core::table::TextViewSet boundary_nodes;
  std::vector<bool> shared;
  Disjoint parts;
  std::unordered_map<std::size_t, std::size_t> model_of_root;
  std::size_t n_models = 0;
  // The models at each boundary node.
  core::table::TextViewMap<std::vector<std::size_t>> at_node;
  std::vector<std::size_t> place;
  std::vector<std::vector<bool>> users;
  core::table::TextViewMap<std::size_t> placed;
  core::table::TextViewMap<std::size_t> boundary_tns;

  // Topology, hypothesis and state objects follow the equipment they are
  // about, else the first placed object they refer to.
  std::size_t place_of(const Object& o) const {
    const auto f = placed.find(o.id);
    std::size_t at_boundary = kUnplaced;
    for_each_reference(o.text, [&](std::string_view r) {
      if (auto t = boundary_tns.find(r); t != boundary_tns.end()) at_boundary = t->second;
    });
    if (at_boundary != kUnplaced && f != placed.end() && f->second != at_boundary)
      return kDropped;
    if (f != placed.end()) return f->second;
    std::size_t at = kUnplaced;
    for_each_reference(o.text, [&](std::string_view r) {
      if (at != kUnplaced) return;
      if (auto g = placed.find(r); g != placed.end() && g->second != kBoundarySet) at = g->second;
    });
    return at == kUnplaced ? 0 : at;
  }
};

// The equipment shared by the models: what the boundary set refers to, and
// the classes every model may use.
void mark_shared(ModelSplit& sp) {
  for (std::size_t i = 0; i < sp.eq.objects.size(); ++i) sp.eq_at.emplace(sp.eq.objects[i].id, i);
  sp.shared.assign(sp.eq.objects.size(), false);
  for (const Object& o : sp.bd.objects) {
    if (o.cls == "cim:ConnectivityNode") sp.boundary_nodes.insert(o.id);
    // The containers of boundary nodes hold both models' injections there.
    for_each_reference(o.text, [&](std::string_view r) {
      if (auto f = sp.eq_at.find(r); f != sp.eq_at.end()) sp.shared[f->second] = true;
    });
  }
  for (std::size_t i = 0; i < sp.eq.objects.size(); ++i)
    if (shared_class(sp.eq.objects[i].cls)) sp.shared[i] = true;

}

// The models: parts of the equipment holding a voltage level and reaching a
// boundary node; whether two of them meet at a node.
bool find_models(ModelSplit& sp, const core::table::TextHashMap<std::string>& companions) {
  // The parts: equipment joined by references other than to shared data
  // and boundary nodes, and each boundary injection to its line.
  sp.parts.up.assign(sp.eq.objects.size(), 0);
  for (std::size_t i = 0; i < sp.parts.up.size(); ++i) sp.parts.up[i] = i;
  for (std::size_t i = 0; i < sp.eq.objects.size(); ++i) {
    if (sp.shared[i]) continue;
    for_each_reference(sp.eq.objects[i].text, [&](std::string_view r) {
      if (auto f = sp.eq_at.find(r); f != sp.eq_at.end() && !sp.shared[f->second])
        sp.parts.join(i, f->second);
    });
  }
  for (const auto& [injection, line] : companions) {
    const auto a = sp.eq_at.find(injection), b = sp.eq_at.find(line);
    if (a != sp.eq_at.end() && b != sp.eq_at.end()) sp.parts.join(a->second, b->second);
  }
  // A model is a part holding a voltage level and reaching a boundary
  // node, in order of appearance; the other parts with voltage levels (the
  // islands of a model) go to the first.
  std::unordered_set<std::size_t> levels, at_boundary;
  for (std::size_t i = 0; i < sp.eq.objects.size(); ++i) {
    if (sp.shared[i]) continue;
    const std::size_t root = sp.parts.find(i);
    if (sp.eq.objects[i].cls == "cim:VoltageLevel") levels.insert(root);
    for_each_reference(sp.eq.objects[i].text, [&](std::string_view r) {
      if (sp.boundary_nodes.count(r)) at_boundary.insert(root);
    });
  }
  for (std::size_t i = 0; i < sp.eq.objects.size(); ++i) {
    const std::size_t root = sp.parts.find(i);
    if (!sp.shared[i] && levels.count(root) && at_boundary.count(root))
      sp.model_of_root.try_emplace(root, sp.model_of_root.size());
  }
  sp.n_models = sp.model_of_root.size();
  if (sp.n_models < 2) return false;
  for (std::size_t root : levels) sp.model_of_root.try_emplace(root, 0);
  // The models at each boundary node; split only where two meet.
  bool meet = false;
  for (std::size_t i = 0; i < sp.eq.objects.size(); ++i) {
    if (sp.shared[i]) continue;
    const auto m = sp.model_of_root.find(sp.parts.find(i));
    if (m == sp.model_of_root.end()) continue;
    for_each_reference(sp.eq.objects[i].text, [&](std::string_view r) {
      if (!sp.boundary_nodes.count(r)) return;
      auto& ms = sp.at_node[r];
      if (std::find(ms.begin(), ms.end(), m->second) == ms.end()) ms.push_back(m->second);
      meet = meet || ms.size() > 1;
    });
  }
  return meet;

}

// Where each equipment object goes: its part's model, or the boundary set.
void place_equipment(ModelSplit& sp) {
  // Where each equipment object goes: its part's model; a part without a
  // voltage level to the first model at its boundary node, else the first.
  sp.place.assign(sp.eq.objects.size(), kUnplaced);
  std::unordered_map<std::size_t, std::size_t> loose_root;
  for (std::size_t i = 0; i < sp.eq.objects.size(); ++i) {
    if (sp.shared[i]) continue;
    const std::size_t root = sp.parts.find(i);
    if (auto m = sp.model_of_root.find(root); m != sp.model_of_root.end()) {
      sp.place[i] = m->second;
      continue;
    }
    for_each_reference(sp.eq.objects[i].text, [&](std::string_view r) {
      if (auto n = sp.at_node.find(r); n != sp.at_node.end())
        loose_root.try_emplace(root, n->second[0]);
    });
  }
  for (std::size_t i = 0; i < sp.eq.objects.size(); ++i) {
    if (sp.shared[i] || sp.place[i] != kUnplaced) continue;
    const auto l = loose_root.find(sp.parts.find(i));
    sp.place[i] = l == loose_root.end() ? 0 : l->second;
  }
  // Shared data goes to the one model using it, else to the boundary set;
  // what the boundary set takes pulls in what it refers to. Limit types and
  // load responses go to every model using them (`users`).
  sp.users.assign(sp.eq.objects.size(), {});
  bool changed = true;
  for (std::size_t i = 0; i < sp.eq.objects.size(); ++i)
    if (sp.shared[i]) sp.place[i] = kUnplaced;
  for (const Object& o : sp.bd.objects) {
    for_each_reference(o.text, [&](std::string_view r) {
      if (auto f = sp.eq_at.find(r); f != sp.eq_at.end()) sp.place[f->second] = kBoundarySet;
    });
  }
  while (changed) {
    changed = false;
    for (std::size_t i = 0; i < sp.eq.objects.size(); ++i) {
      if (sp.place[i] == kUnplaced) continue;
      for_each_reference(sp.eq.objects[i].text, [&](std::string_view r) {
        const auto f = sp.eq_at.find(r);
        if (f == sp.eq_at.end() || !sp.shared[f->second] || sp.place[f->second] == kBoundarySet)
          return;
        const std::size_t j = f->second;
        if (per_model_class(sp.eq.objects[j].cls) && sp.place[i] != kBoundarySet) {
          auto& u = sp.users[j];
          if (u.empty()) u.resize(sp.n_models);
          if (u[sp.place[i]]) return;
          u[sp.place[i]] = true;
          if (sp.place[j] == kUnplaced) sp.place[j] = sp.place[i];
        } else if (sp.place[i] == kBoundarySet ||
                   (sp.place[j] != kUnplaced && sp.place[j] != sp.place[i])) {
          sp.place[j] = kBoundarySet;
        } else if (sp.place[j] == kUnplaced) {
          sp.place[j] = sp.place[i];
        } else {
          return;
        }
        changed = true;
      });
    }
  }
  for (std::size_t i = 0; i < sp.eq.objects.size(); ++i)
    if (sp.place[i] == kUnplaced) sp.place[i] = 0;

}

// Where each topology object goes.
void place_topology(ModelSplit& sp) {
  for (std::size_t i = 0; i < sp.eq.objects.size(); ++i)
    sp.placed.emplace(sp.eq.objects[i].id, sp.place[i]);
  // A boundary node's topological node is stated by the first model at
  // the node; the terminals of the others there state none, as a model on
  // a boundary set without topology does.
  for (const Object& o : sp.tp.objects) {
    if (!o.about || !sp.boundary_nodes.count(o.id)) continue;
    const auto n = sp.at_node.find(o.id);
    const std::size_t m = n == sp.at_node.end() ? 0 : n->second[0];
    sp.placed.emplace(o.id, m);
    for_each_reference(o.text, [&](std::string_view r) { sp.boundary_tns.try_emplace(r, m); });
  }
  for (const auto& [tn, m] : sp.boundary_tns) sp.placed.insert_or_assign(tn, m);
  auto place_of = [&](const Object& o) { return sp.place_of(o); };
  // A topological node goes with its nodes and terminals.
  for (const Object& o : sp.tp.objects) {
    if (o.about) continue;
    if (sp.placed.count(o.id)) continue;
    sp.placed.emplace(o.id, kUnplaced);
  }
  for (const Object& o : sp.tp.objects) {
    if (!o.about) continue;
    const std::size_t m = place_of(o);
    if (m == kDropped) continue;
    for_each_reference(o.text, [&](std::string_view r) {
      if (auto f = sp.placed.find(r); f != sp.placed.end() && f->second == kUnplaced) f->second = m;
    });
  }
  for (auto& [id, m] : sp.placed)
    if (m == kUnplaced) m = 0;

}

// The documents of each model, the one state and the boundary set.
std::vector<CgmesArtifact> write_models(const ModelSplit& sp, const ModelSetHeaders& headers,
                                        const std::string& boundary_name) {
  auto place_of = [&](const Object& o) { return sp.place_of(o); };
  // A model's copy of an object another model holds, and the references
  // to it there, take an identity of their own.
  auto copied = [&](std::size_t i, std::size_t m) {
    return sp.place[i] != m && sp.place[i] < sp.n_models && !sp.users[i].empty() && sp.users[i][m];
  };
  auto append_in_model = [&](std::string& text, const Object& o, std::size_t m) {
    std::size_t from = 0;
    auto rename = [&](std::size_t at, std::string_view id) {
      text.append(o.text.substr(from, at - from));
      text.append(name_based_mrid("model_copy", std::string(id) + ":" + std::to_string(m + 1)));
      from = at + id.size();
    };
    const std::size_t own = o.text.find(o.id);
    if (copied(sp.eq_at.at(o.id), m) && own != std::string_view::npos) rename(own, o.id);
    for_each_reference(o.text, [&](std::string_view r) {
      if (auto f = sp.eq_at.find(r); f != sp.eq_at.end() && copied(f->second, m))
        rename(static_cast<std::size_t>(r.data() - o.text.data()), r);
    });
    text.append(o.text.substr(from));
  };
  const CgmesNamespaces ns;
  auto model_id = [&](std::string_view abbr, std::size_t m) {
    return name_based_mrid("model", headers.model_name + ":" + std::string(abbr) + ":" +
                                        std::to_string(m + 1));
  };
  std::vector<CgmesArtifact> out;
  std::vector<std::string> sv_dependencies;
  auto write = [&](const Parsed& doc, std::string_view abbr, std::string_view profile,
                   std::size_t m, std::vector<std::string> dependencies) {
    const std::string authority =
        std::string(core::uuid::kKelvaneUrl) + "/model-" + std::to_string(m + 1);
    std::string text = document_header(ns, profile, model_id(abbr, m), headers.description,
                                       headers.time, dependencies, authority);
    for (const Object& o : doc.objects) {
      if (&doc != &sp.eq) {
        if (place_of(o) == m) text.append(o.text);
        continue;
      }
      const std::size_t i = sp.eq_at.at(o.id);
      if (sp.place[i] == m || copied(i, m)) append_in_model(text, o, m);
    }
    text.append(kDocumentFooter);
    out.push_back({headers.model_name + "_" + std::to_string(m + 1) + "_" + std::string(abbr) +
                       ".xml",
                   std::move(text)});
  };
  for (std::size_t m = 0; m < sp.n_models; ++m) {
    write(sp.eq, "EQ", kEqProfile, m, {headers.boundary_model});
    write(sp.tp, "TP", kTpProfile, m, {model_id("EQ", m)});
    write(sp.ssh, "SSH", kSshProfile, m, {model_id("EQ", m)});
    sv_dependencies.push_back(model_id("TP", m));
    sv_dependencies.push_back(model_id("SSH", m));
  }
  // One state for all.
  std::string state = document_header(ns, kSvProfile, model_id("SV", 0), headers.description,
                                      headers.time, sv_dependencies);
  for (const Object& o : sp.sv.objects) state.append(o.text);
  state.append(kDocumentFooter);
  out.push_back({headers.model_name + "_SV.xml", std::move(state)});
  std::string boundary(sp.bd.head);
  for (const Object& o : sp.bd.objects) boundary.append(o.text);
  for (std::size_t i = 0; i < sp.eq.objects.size(); ++i)
    if (sp.place[i] == kBoundarySet) boundary.append(sp.eq.objects[i].text);
  boundary.append(sp.bd.footer);
  out.push_back({boundary_name, std::move(boundary)});
  return out;
}

}  // namespace

bool split_models(std::vector<CgmesArtifact>& artifacts, const ModelSetHeaders& headers,
                  const core::table::TextHashMap<std::string>& companions,
                  const std::vector<std::pair<std::string, std::string>>& apart,
                  std::vector<std::size_t>& together) {
  together.clear();
  const auto all_together = [&] {
    for (std::size_t k = 0; k < apart.size(); ++k) together.push_back(k);
    return false;
  };
  // EQ, TP, SSH, SV, EQ_BD in that order, as the writer makes them.
  if (artifacts.size() != 5) return all_together();
  ModelSplit sp;
  sp.eq = parse(artifacts[0].content);
  sp.tp = parse(artifacts[1].content);
  sp.ssh = parse(artifacts[2].content);
  sp.sv = parse(artifacts[3].content);
  sp.bd = parse(artifacts[4].content);
  mark_shared(sp);
  if (!find_models(sp, companions)) return all_together();
  place_equipment(sp);
  for (std::size_t k = 0; k < apart.size(); ++k) {
    const auto a = sp.eq_at.find(apart[k].first), b = sp.eq_at.find(apart[k].second);
    if (a == sp.eq_at.end() || b == sp.eq_at.end() || sp.place[a->second] == sp.place[b->second])
      together.push_back(k);
  }
  place_topology(sp);
  artifacts = write_models(sp, headers, artifacts[4].name);
  return true;
}

}  // namespace kelvane::tx::format::cgmes::write
