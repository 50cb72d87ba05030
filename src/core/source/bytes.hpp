// Shared, immutable byte arrays: read once into the allocation that is kept,
// then referenced by readers, module source records and failures without copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::core::source {

class Bytes {
 public:
  Bytes() = default;

  // Takes over the vector's storage; no byte is copied.
  static Bytes from_vector(std::vector<std::uint8_t>&& bytes);
  static Bytes from_string(std::string&& bytes);
  // Uninitialised storage for a buffer about to be filled by reads. Large
  // buffers are aligned so that the system can back them with huge pages,
  // which makes first-touching them during the read several times cheaper.
  struct BufferDeleter {
    bool aligned = false;
    void operator()(std::uint8_t* p) const;
  };
  using Buffer = std::unique_ptr<std::uint8_t[], BufferDeleter>;
  // Empty when the memory cannot be reserved.
  static Buffer allocate(std::size_t size);
  // Takes over a buffer of `size` bytes made by allocate.
  static Bytes adopt(Buffer data, std::size_t size);
  // Copies the bytes (for tests and small constants).
  static Bytes copy_of(std::string_view bytes);
  // Views `size` bytes at `data` that `owner` keeps alive and unchanged for
  // as long as it is held; no byte is copied.
  static Bytes borrowed(const void* data, std::size_t size, std::shared_ptr<const void> owner);

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  std::string_view view() const {
    return size_ == 0 ? std::string_view()
                      : std::string_view(reinterpret_cast<const char*>(data_), size_);
  }
  // A view of a part of the same allocation (shares ownership).
  Bytes slice(std::size_t offset, std::size_t length) const;

  friend bool operator==(const Bytes& a, const Bytes& b) { return a.view() == b.view(); }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kelvane::core::source
