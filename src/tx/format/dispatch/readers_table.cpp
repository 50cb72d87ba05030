// The transmission readers of this build, registered by format.
#include "tx/format/dispatch/readers.hpp"

namespace kelvane::tx::format {

const TransmissionReaders& transmission_readers() {
  static const TransmissionReaders readers = [] {
    TransmissionReaders r;
    return r;
  }();
  return readers;
}

}  // namespace kelvane::tx::format
