#pragma once
// Identity of one network element: a component type and a local identity.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace kelvane::tx::network {

// Both parts are 1 to 65,536 bytes with no NUL byte; a value that breaks this
// is never constructed. Equality compares both parts bytewise.
class ComponentId {
 public:
  static constexpr std::size_t kMaxPartBytes = 65536;

  // True when `part` may be a component type or local identity.
  static bool valid_part(std::string_view part) noexcept {
    return !part.empty() && part.size() <= kMaxPartBytes &&
           part.find('\0') == std::string_view::npos;
  }

  // Copies both parts and checks them; VALIDATE.COMPONENT.INVALID_ID when
  // either breaks the rule (the error does not say which).
  static core::Result<ComponentId> create(std::string_view component_type,
                                          std::string_view local_id);
  // The same, taking over the local identity's storage.
  static core::Result<ComponentId> from_strings(std::string_view component_type,
                                                std::string local_id);

  // The same check without an error value: nothing when a part breaks it.
  // Checked before anything is copied.
  static std::optional<ComponentId> checked(std::string_view component_type,
                                            std::string_view local_id) {
    if (!valid_part(component_type) || !valid_part(local_id)) return std::nullopt;
    return ComponentId(component_type, local_id, 0);
  }
  static std::optional<ComponentId> checked_owned(std::string component_type,
                                                  std::string local_id) {
    if (!valid_part(component_type) || !valid_part(local_id)) return std::nullopt;
    return ComponentId(std::move(component_type), std::move(local_id));
  }

  const std::string& component_type() const noexcept { return component_type_; }
  const std::string& local_id() const noexcept { return local_id_; }

  // "{component_type}/{local_id}", no escaping.
  std::string text() const { return component_type_ + "/" + local_id_; }

  bool operator==(const ComponentId&) const = default;
  auto operator<=>(const ComponentId&) const = default;

 private:
  ComponentId(std::string t, std::string l)
      : component_type_(std::move(t)), local_id_(std::move(l)) {}
  ComponentId(std::string_view t, std::string_view l, int) : component_type_(t), local_id_(l) {}
  std::string component_type_;
  std::string local_id_;
};

struct ComponentIdHash {
  std::size_t operator()(const ComponentId& id) const noexcept {
    std::size_t h = std::hash<std::string>{}(id.component_type());
    return h ^
           (std::hash<std::string>{}(id.local_id()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

}  // namespace kelvane::tx::network
