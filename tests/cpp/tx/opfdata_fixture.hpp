// A small OPFData sample, built from JSON pieces that tests replace one at
// a time.
#pragma once

#include <string>

namespace kelvane::opfdata_fixture {

// Three buses (REF, PQ, PV), one generator on bus index 2, a load on bus
// index 1, a shunt on bus index 1, two lines and one transformer. The
// generator's cost at pg 1.5 is 34.125.
struct Doc {
  std::string context = "[[[100]]]";
  std::string bus = "[[138,3,0.9,1.1],[138,1,0.94,1.06],[138,2,0.95,1.05]]";
  std::string generator = "[[120,1.2,0.1,2.5,0.05,-1,1.5,1.05,0.5,20,3]]";
  std::string load = "[[0.9,0.3]]";
  std::string shunt = "[[0.19,0.01]]";
  std::string ac_line =
      R"({"senders":[0,1],"receivers":[1,2],"features":[[-0.5,0.5,0.01,0.02,0.001,0.01,2,2.5,3],[-1,1,0,0,0.002,0.02,1,1,1]]})";
  std::string transformer =
      R"({"senders":[0],"receivers":[2],"features":[[-0.5,0.5,0.003,0.03,4,5,6,1.02,0.1,0.001,0.002]]})";
  std::string generator_link = R"({"senders":[0],"receivers":[2]})";
  std::string load_link = R"({"senders":[0],"receivers":[1]})";
  std::string shunt_link = R"({"senders":[0],"receivers":[1]})";
  std::string solution_bus = "[[0,1.04],[-0.1,1.01],[0.05,1.02]]";
  std::string solution_generator = "[[1.5,0.2]]";
  std::string solution_ac_line =
      R"({"senders":[0,1],"receivers":[1,2],"features":[[-0.5,-0.1,0.51,0.12],[0.3,0.02,-0.29,-0.03]]})";
  std::string solution_transformer =
      R"({"senders":[0],"receivers":[2],"features":[[-0.7,-0.2,0.71,0.22]]})";
  std::string objective = "34.125";
  std::string top_extra;    // e.g. R"(,"version":1)"
  std::string nodes_extra;  // inside grid.nodes

  std::string text() const {
    return R"({"grid":{"nodes":{"bus":)" + bus + R"(,"generator":)" + generator + R"(,"load":)" +
           load + R"(,"shunt":)" + shunt + nodes_extra + R"(},"edges":{"ac_line":)" + ac_line +
           R"(,"transformer":)" + transformer + R"(,"generator_link":)" + generator_link +
           R"(,"load_link":)" + load_link + R"(,"shunt_link":)" + shunt_link + R"(},"context":)" +
           context + R"(},"solution":{"nodes":{"bus":)" + solution_bus + R"(,"generator":)" +
           solution_generator + R"(},"edges":{"ac_line":)" + solution_ac_line +
           R"(,"transformer":)" + solution_transformer + R"(}},"metadata":{"objective":)" +
           objective + "}" + top_extra + "}";
  }
};

inline Doc empty_doc() {
  Doc d;
  d.bus = d.generator = d.load = d.shunt = d.solution_bus = d.solution_generator = "[]";
  const std::string edges = R"({"senders":[],"receivers":[],"features":[]})";
  d.ac_line = d.transformer = d.solution_ac_line = d.solution_transformer = edges;
  d.generator_link = d.load_link = d.shunt_link = R"({"senders":[],"receivers":[]})";
  d.objective = "0";
  return d;
}

}  // namespace kelvane::opfdata_fixture
