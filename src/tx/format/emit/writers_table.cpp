// The transmission writers of this build, registered by target.
#include "tx/format/emit/writer_dispatch.hpp"

namespace kelvane::tx::format {

const TransmissionWriters& transmission_writers() {
  static const TransmissionWriters writers = [] {
    TransmissionWriters w;
    return w;
  }();
  return writers;
}

}  // namespace kelvane::tx::format
