// An arena: memory handed out in pieces from a few large blocks, all given
// back at once. What an arena makes lives exactly as long as the arena:
// pieces are never freed one by one, and the objects made in it with a
// destructor are destroyed (last made first) when the arena is destroyed or
// reset. Pointers and views into it stay valid until then; moving the arena
// moves the ownership, not the pieces.
//
// Not shared between threads: one arena, one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kelvane::core::memory {

class Arena {
 public:
  // Blocks stop doubling at 1 MiB by default: past that a block's unused
  // tail would cost more than the allocations a bigger block saves.
  static constexpr std::size_t kLargestGrowth = std::size_t{1} << 20;

  // The first block holds `first_block` bytes; each further one twice the
  // one before, up to `largest_block` (at least the first), or a piece's own
  // size when it is larger. Equal sizes keep every block one size, which an
  // allocator reuses for other pieces of that size once the arena is gone.
  explicit Arena(std::size_t first_block = 4096,
                 std::size_t largest_block = kLargestGrowth) noexcept
      : next_block_(first_block), largest_block_(std::max(first_block, largest_block)) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&& o) noexcept { take(o); }
  Arena& operator=(Arena&& o) noexcept {
    if (this != &o) {
      reset();
      take(o);
    }
    return *this;
  }
  ~Arena() { reset(); }

  // `bytes` bytes aligned to `align` (a power of two), uninitialised.
  void* allocate(std::size_t bytes, std::size_t align = alignof(std::max_align_t)) {
    auto p = (cursor_ + (align - 1)) & ~(std::uintptr_t{align} - 1);
    if (blocks_ == nullptr || p > end_ || bytes > end_ - p) p = grow(bytes, align);
    cursor_ = p + bytes;
    used_ += bytes;
    return reinterpret_cast<void*>(p);
  }

  // A T made from `args`; destroyed with the arena when it has a
  // destructor to run.
  template <class T, class... Args>
  T* make(Args&&... args) {
    if constexpr (std::is_trivially_destructible_v<T>) {
      return construct<T>(allocate(sizeof(T), alignof(T)), std::forward<Args>(args)...);
    } else {
      auto* node = static_cast<Owned<T>*>(allocate(sizeof(Owned<T>), alignof(Owned<T>)));
      T* t = construct<T>(static_cast<void*>(&node->value), std::forward<Args>(args)...);
      node->destroy = [](Cleanup* c) noexcept {
        std::destroy_at(&static_cast<Owned<T>*>(c)->value);
      };
      node->prev = cleanups_;
      cleanups_ = node;
      return t;
    }
  }

  // `n` Ts, value-initialised; T must be trivially destructible.
  template <class T>
  T* make_array(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    T* p = static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
    for (std::size_t k = 0; k < n; ++k) ::new (static_cast<void*>(p + k)) T();
    return p;
  }

  // A copy of `text` held by the arena.
  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    char* p = static_cast<char*>(allocate(text.size(), 1));
    std::char_traits<char>::copy(p, text.data(), text.size());
    return {p, text.size()};
  }

  // Destroys what was made and gives every block back.
  void reset() noexcept;

  // Bytes handed out, and bytes held in blocks.
  std::size_t used() const noexcept { return used_; }
  std::size_t reserved() const noexcept { return reserved_; }

 private:
  // A T made at `p`: an aggregate from its members in order (as the
  // parenthesised form does for aggregates in C++20, which not every
  // compiler takes), anything else through its constructor.
  template <class T, class... Args>
  static T* construct(void* p, Args&&... args) {
    if constexpr (std::is_aggregate_v<T> && sizeof...(Args) != 0)
      return ::new (p) T{std::forward<Args>(args)...};
    else
      return ::new (p) T(std::forward<Args>(args)...);
  }

  struct Cleanup {
    void (*destroy)(Cleanup*) noexcept;
    Cleanup* prev;
  };
  template <class T>
  struct Owned : Cleanup {
    union {
      T value;
    };
    Owned() {}
    ~Owned() {}
  };
  struct Block {
    Block* prev;
    std::size_t bytes;
  };

  // A new block with room for `bytes` aligned to `align`; the aligned start.
  std::uintptr_t grow(std::size_t bytes, std::size_t align);
  void take(Arena& o) noexcept {
    blocks_ = std::exchange(o.blocks_, nullptr);
    cleanups_ = std::exchange(o.cleanups_, nullptr);
    cursor_ = std::exchange(o.cursor_, 0);
    end_ = std::exchange(o.end_, 0);
    used_ = std::exchange(o.used_, 0);
    reserved_ = std::exchange(o.reserved_, 0);
    next_block_ = o.next_block_;
    largest_block_ = o.largest_block_;
  }

  Block* blocks_ = nullptr;
  Cleanup* cleanups_ = nullptr;
  std::uintptr_t cursor_ = 0;
  std::uintptr_t end_ = 0;
  std::size_t used_ = 0;
  std::size_t reserved_ = 0;
  std::size_t next_block_ = 4096;
  std::size_t largest_block_ = kLargestGrowth;
};

inline std::uintptr_t Arena::grow(std::size_t bytes, std::size_t align) {
  const std::size_t header = sizeof(Block);
  if (bytes > SIZE_MAX / 2 - header - align) throw std::bad_alloc();
  const std::size_t need = header + bytes + align;
  const std::size_t size = std::max(next_block_, need);
  void* raw = ::operator new(size);
  auto* b = ::new (raw) Block{blocks_, size};
  blocks_ = b;
  reserved_ += size;
  next_block_ = std::min(next_block_ * 2, largest_block_);
  const auto start = reinterpret_cast<std::uintptr_t>(raw) + header;
  end_ = reinterpret_cast<std::uintptr_t>(raw) + size;
  return (start + (align - 1)) & ~(std::uintptr_t{align} - 1);
}

inline void Arena::reset() noexcept {
  for (Cleanup* c = cleanups_; c != nullptr;) {
    Cleanup* prev = c->prev;
    c->destroy(c);
    c = prev;
  }
  cleanups_ = nullptr;
  for (Block* b = blocks_; b != nullptr;) {
    Block* prev = b->prev;
    b->~Block();
    ::operator delete(static_cast<void*>(b));
    b = prev;
  }
  blocks_ = nullptr;
  cursor_ = end_ = 0;
  used_ = reserved_ = 0;
}

}  // namespace kelvane::core::memory
