#include "tx/network/remade.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace kelvane::tx::network {

// A made body's place in the list.
struct RemadeBody::Entry {
  RemadeBody* body = nullptr;
  Entry* older = nullptr;
  Entry* newer = nullptr;
  std::size_t bytes = 0;
};

namespace {

// The made bodies, oldest first, and what they hold.
struct MadeList {
  std::mutex mutex;
  RemadeBody::Entry* oldest = nullptr;
  RemadeBody::Entry* newest = nullptr;
  std::atomic<std::size_t> bytes{0};

  void unlink(RemadeBody::Entry* e) noexcept {
    (e->older ? e->older->newer : oldest) = e->newer;
    (e->newer ? e->newer->older : newest) = e->older;
    bytes.fetch_sub(e->bytes, std::memory_order_relaxed);
  }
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
  if (entry_ == nullptr) return;
  MadeList& l = made_list();
  const std::lock_guard<std::mutex> lock(l.mutex);
  if (entry_ == nullptr) return;
  l.unlink(entry_);
  delete entry_;
}

void RemadeBody::note_made(std::size_t bytes) noexcept {
  if (entry_ != nullptr) return;
  Entry* e = new (std::nothrow) Entry{this, nullptr, nullptr, bytes};
  if (e == nullptr) return;
  MadeList& l = made_list();
  const std::lock_guard<std::mutex> lock(l.mutex);
  entry_ = e;
  e->older = l.newest;
  (l.newest ? l.newest->newer : l.oldest) = e;
  l.newest = e;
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
      RemadeBody::Entry* e = l.oldest;
      if (e == nullptr || e == l.newest || l.bytes.load(std::memory_order_relaxed) <= keep_bytes)
        break;
      l.unlink(e);
      RemadeBody* b = e->body;
      b->entry_ = nullptr;
      delete e;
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
