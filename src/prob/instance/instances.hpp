// The calculation instance values.
#pragma once

#include "prob/instance/dc_pf.hpp"

namespace kelvane::prob::instance {

// The other kinds; their records arrive with the instance constructors.
struct AcPfInstance {
  friend bool operator==(const AcPfInstance&, const AcPfInstance&) = default;
};
struct DcOpfInstance {
  friend bool operator==(const DcOpfInstance&, const DcOpfInstance&) = default;
};
struct AcOpfInstance {
  friend bool operator==(const AcOpfInstance&, const AcOpfInstance&) = default;
};
struct McAcPfInstance {
  friend bool operator==(const McAcPfInstance&, const McAcPfInstance&) = default;
};
struct McAcOpfInstance {
  friend bool operator==(const McAcOpfInstance&, const McAcOpfInstance&) = default;
};
struct LinDist3FlowPfInstance {
  friend bool operator==(const LinDist3FlowPfInstance&, const LinDist3FlowPfInstance&) = default;
};
struct LinDist3FlowOpfInstance {
  friend bool operator==(const LinDist3FlowOpfInstance&, const LinDist3FlowOpfInstance&) = default;
};
struct AcScucInstance {
  friend bool operator==(const AcScucInstance&, const AcScucInstance&) = default;
};

}  // namespace kelvane::prob::instance
