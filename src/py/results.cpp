/*
 * Builds the Python objects that carry output results, terminal references and component ids. An
 * output result becomes a dict whose artifacts hold either the bytes, for output kept in memory,
 * or the path, for output written to disk. Bytes are copied into Python's own storage, in parallel
 * when large, and names that are not valid UTF-8 get a readable substitute, while a path that must
 * be exact is refused instead.
 */
#include "py/results.hpp"

#include "py/convert.hpp"
#include "py/diagnostics.hpp"
#include "py/errors.hpp"
#include "py/values.hpp"

#include "core/memory/large_table.hpp"
#include "core/parallel/tasks.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kelvane::py {
namespace {

// A str with every invalid UTF-8 sequence replaced by U+FFFD.
Ref lossy_str(std::string_view s) {
  return Ref::checked(PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "replace"));
}

// Decodes with replacement and encodes again, so the result is valid UTF-8 and can go into an
// exception message.
std::string lossy_text(std::string_view s) {
  Ref str = lossy_str(s);
  return std::string(utf8_of(str.get()));
}

// The shown name of a written path.
Ref written_name(const std::string& root, const std::string& path,
                 core::output::OutputLayout layout) {
  if (layout == core::output::OutputLayout::Directory) {
    // The added slash makes the prefix end at a directory boundary. With root `out`, the path
    // `out/net/bus.csv` is shown as `net/bus.csv`, while `outer/bus.csv` does not match and is
    // shown whole.
    std::string prefix = root;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      std::string_view rel = std::string_view(path).substr(prefix.size());
      if (core::text::is_valid_utf8(rel)) return make_str(rel);
    }
  } else {
    // Trailing slashes go first, so `a/b.json//` is shown as `b.json`. One character is kept at
    // least: for `/` the last part is empty, and the whole path is shown through the fallback.
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    std::size_t slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (!last.empty() && last != "." && last != ".." && core::text::is_valid_utf8(last))
      return make_str(last);
  }
  return lossy_str(path);
}

// A bytes object holding a copy of `parts`, each copied once into it. A
// large one is asked to sit on huge pages first: the copy then touches a few
// hundred pages instead of hundreds of thousands, each of which would fault
// on first write. From 16 MiB it is copied in slices on the processors left
// idle, which share the faults of its fresh pages as well as the copy (plain
// memory, no object is touched off this thread).
Ref bytes_of(const std::string_view* parts, std::size_t count) {
  std::size_t size = 0;
  for (std::size_t k = 0; k < count; ++k) size += parts[k].size();
  // With a null source, Python allocates the bytes without filling them. Every byte must be
  // written before the object is handed out.
  Ref out = Ref::checked(PyBytes_FromStringAndSize(nullptr, Py_ssize_t(size)));
  char* to = PyBytes_AsString(out.get());
  if (!to) throw PyErrorPending{};
  // Must come before the copy: the advice helps pages that have not been touched yet.
  if (size >= 4 * core::memory::kHugePage) core::memory::advise_huge_pages(to, size);
  constexpr std::size_t kSlice = std::size_t{4} << 20;
  constexpr std::size_t kCopyThreads = 4;
  // Below 16 MiB one thread does it all. Above, the smallest of the three numbers counts: with 8
  // workers and 2 idle processors it is 2. With none idle it is 0, which the test below also sends
  // to the plain loop.
  const std::size_t threads =
      size < 4 * kSlice
          ? 1
          : std::min({kCopyThreads, core::parallel::worker_threads(),
                      core::parallel::idle_processors()});
  if (threads <= 1) {
    for (std::size_t k = 0; k < count; ++k) {
      std::memcpy(to, parts[k].data(), parts[k].size());
      to += parts[k].size();
    }
    return out;
  }
  // Slices of at most kSlice bytes, none across two parts.
  struct Slice {
    char* to;
    const char* from;
    std::size_t size;
  };
  // Parts of 10 and 7 MiB give slices of 4, 4, 2, 4 and 3 MiB. Each destination is fixed here, so
  // the slices do not overlap and can be copied in any order without a lock. An empty part adds no
  // slice.
  std::vector<Slice> slices;
  for (std::size_t k = 0; k < count; ++k) {
    for (std::size_t at = 0; at < parts[k].size(); at += kSlice) {
      const std::size_t n = std::min(kSlice, parts[k].size() - at);
      slices.push_back(Slice{to, parts[k].data() + at, n});
      to += n;
    }
  }
  // The tasks use `slices` by reference and write into `out`, so this call has to finish all of
  // them before it returns. They call nothing from Python's API.
  core::parallel::for_each_on_threads(slices.size(), threads, [&](std::size_t i) {
    std::memcpy(slices[i].to, slices[i].from, slices[i].size);
  });
  return out;
}

// Parts take precedence when there are any; otherwise the single byte string is passed as one
// part, so both forms share the same copy.
Ref bytes_of(const core::output::Artifact& a) {
  if (!a.parts.empty()) return bytes_of(a.parts.parts.data(), a.parts.parts.size());
  const std::string_view whole = a.bytes;
  return bytes_of(&whole, 1);
}

Ref artifact_dict(Ref name, Ref data, Ref path) {
  Ref d = Ref::checked(PyDict_New());
  convert::dict_set_object(d.get(), "name", std::move(name));
  convert::dict_set_object(d.get(), "data", std::move(data));
  convert::dict_set_object(d.get(), "path", std::move(path));
  return d;
}

}  // namespace

namespace kvn_module {

Ref emit_result_to_dict(const core::output::ArtifactOutput& outcome) {
  Ref diagnostics = convert::diagnostics_to_list(outcome.diagnostics);
  Ref artifacts = Ref::checked(PyList_New(0));
  // In memory, an artifact has `data` and its `path` is None; on disk it is the other way round.
  // Both carry the same three keys, so Python code can tell them apart by which one is None.
  if (const auto* mem = std::get_if<core::output::MemoryPlace>(&outcome.place)) {
    for (const core::output::Artifact& a : mem->artifacts) {
      Ref data = bytes_of(a);
      convert::list_append(artifacts.get(), artifact_dict(make_str(a.path), std::move(data),
                                                          Ref::borrowed(Py_None)));
    }
  } else {
    const auto& place = std::get<core::output::PathPlace>(outcome.place);
    for (const std::string& path : place.written) {
      // `path` must name the actual file, so it is not given in a lossy form: one bad path raises
      // and no dict is returned, even for the paths before it. The lossy text appears only in the
      // message.
      if (!core::text::is_valid_utf8(path)) {
        raise_instance(
            errors::plain(check(errors::kelvane_error_type()),
                          "output path is not valid UTF-8 and cannot be returned as a string: " +
                              lossy_text(path)));
      }
      convert::list_append(artifacts.get(),
                           artifact_dict(written_name(place.target, path, outcome.layout),
                                         Ref::borrowed(Py_None), make_str(path)));
    }
  }
  Ref out = Ref::checked(PyDict_New());
  convert::dict_set_object(out.get(), "artifacts", std::move(artifacts));
  convert::dict_set_str(out.get(), "layout", core::output::layout_text(outcome.layout));
  convert::dict_set_str(out.get(), "fidelity", core::output::fidelity_text(outcome.fidelity));
  convert::dict_set_object(out.get(), "diagnostics", std::move(diagnostics));
  return out;
}

}  // namespace kvn_module

namespace convert {

// An absent reference becomes None. Otherwise the equipment's id is nested: `{"equipment":
// {"component_type": ..., "local_id": ...}, "terminal": n}`.
Ref terminal_reference_to_dict(const std::optional<tx::network::TerminalReference>& reference) {
  if (!reference) return Ref::borrowed(Py_None);
  Ref equipment = Ref::checked(PyDict_New());
  dict_set_str(equipment.get(), "component_type", reference->equipment.component_type());
  dict_set_str(equipment.get(), "local_id", reference->equipment.local_id());
  Ref out = Ref::checked(PyDict_New());
  dict_set_object(out.get(), "equipment", std::move(equipment));
  dict_set_u64(out.get(), "terminal", reference->terminal);
  return out;
}

Ref component_ids_to_tuple(std::span<const tx::network::ComponentId> ids) {
  Ref t = Ref::checked(PyTuple_New(Py_ssize_t(ids.size())));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // `PyTuple_SetItem` takes over the reference even when it fails, hence `release()`. If an id
    // cannot be created midway, the Ref drops the tuple, whose unfilled places are null, which
    // tuple deallocation accepts.
    check_status(PyTuple_SetItem(
        t.get(), Py_ssize_t(i),
        values::new_component_id(ids[i].component_type(), ids[i].local_id()).release()));
  }
  return t;
}

}  // namespace convert
}  // namespace kelvane::py
