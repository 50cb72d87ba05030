#include "tx/network/remade.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace kelvane::tx::network {

namespace {

// The made bodies, oldest first, and what they hold.
struct MadeList {
  std::mutex mutex;
  RemadeBody* oldest = nullptr;
  RemadeBody* newest = nullptr;
  std::atomic<std::size_t> bytes{0};
};

MadeList& made_list() {
  // (Never destroyed: a body may outlive the statics at exit.)
  static MadeList* const list = new MadeList;
  return *list;
}

}  // namespace

RemadeBody::~RemadeBody() {
  // (A node is listed or taken off only while in use, never while it is
  // destroyed: one not listed passes without the lock.)
  if (!listed_) return;
  MadeList& l = made_list();
  const std::lock_guard<std::mutex> lock(l.mutex);
  if (!listed_) return;
  (older_ ? older_->newer_ : l.oldest) = newer_;
  (newer_ ? newer_->older_ : l.newest) = older_;
  l.bytes.fetch_sub(bytes_, std::memory_order_relaxed);
}

void RemadeBody::note_made(std::size_t bytes) noexcept {
  MadeList& l = made_list();
  const std::lock_guard<std::mutex> lock(l.mutex);
  if (listed_) return;
  listed_ = true;
  bytes_ = bytes;
  older_ = l.newest;
  newer_ = nullptr;
  (l.newest ? l.newest->newer_ : l.oldest) = this;
  l.newest = this;
  l.bytes.fetch_add(bytes, std::memory_order_relaxed);
}

std::size_t release_made_bodies(std::size_t keep_bytes) noexcept {
  MadeList& l = made_list();
  if (l.bytes.load(std::memory_order_relaxed) <= keep_bytes) return 0;
  std::size_t released = 0;
  for (;;) {
    std::unique_ptr<NetworkBody> body;
    {
      const std::lock_guard<std::mutex> lock(l.mutex);
      RemadeBody* b = l.oldest;
      if (b == nullptr || b == l.newest || l.bytes.load(std::memory_order_relaxed) <= keep_bytes)
        break;
      l.oldest = b->newer_;
      l.oldest->older_ = nullptr;
      b->listed_ = false;
      b->newer_ = nullptr;
      l.bytes.fetch_sub(b->bytes_, std::memory_order_relaxed);
      // The node makes its body again on its next use.
      body = std::move(b->value);
      std::destroy_at(&b->once);
      std::construct_at(&b->once);
    }
    // (Freed outside the list's lock: what it frees may hold listed bodies.)
    body.reset();
    ++released;
  }
  return released;
}

std::size_t made_body_bytes() noexcept {
  return made_list().bytes.load(std::memory_order_relaxed);
}

}  // namespace kelvane::tx::network
