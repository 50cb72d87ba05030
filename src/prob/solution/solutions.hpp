// The calculation solution values.
#pragma once

namespace kelvane::prob::solution {

// Each kind; their records arrive with the solution readers.
struct DcPfSolution {
  friend bool operator==(const DcPfSolution&, const DcPfSolution&) = default;
};
struct AcPfSolution {
  friend bool operator==(const AcPfSolution&, const AcPfSolution&) = default;
};
struct DcOpfSolution {
  friend bool operator==(const DcOpfSolution&, const DcOpfSolution&) = default;
};
struct AcOpfSolution {
  friend bool operator==(const AcOpfSolution&, const AcOpfSolution&) = default;
};
struct SocwrOpfSolution {
  friend bool operator==(const SocwrOpfSolution&, const SocwrOpfSolution&) = default;
};
struct McAcPfSolution {
  friend bool operator==(const McAcPfSolution&, const McAcPfSolution&) = default;
};
struct McAcOpfSolution {
  friend bool operator==(const McAcOpfSolution&, const McAcOpfSolution&) = default;
};
struct LinDist3FlowPfSolution {
  friend bool operator==(const LinDist3FlowPfSolution&, const LinDist3FlowPfSolution&) = default;
};
struct LinDist3FlowOpfSolution {
  friend bool operator==(const LinDist3FlowOpfSolution&, const LinDist3FlowOpfSolution&) = default;
};
struct AcScucSolution {
  friend bool operator==(const AcScucSolution&, const AcScucSolution&) = default;
};

}  // namespace kelvane::prob::solution
