// XML tokenizer throughput over the CGMES conformity sets in the shared test
// data (each document tokenized with namespace resolution and the rdf
// attributes read), repeated to about 64 MB of text per configuration.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/xml/tokenizer.hpp"

using namespace kelvane::core::xml;
namespace fs = std::filesystem;

namespace {

std::size_t tokenize(std::string_view doc, bool attributes, bool trim) {
  TokenizerOptions opt;
  opt.trim_text = trim;
  Tokenizer t(doc, opt);
  Event e;
  std::size_t n = 0;
  while (t.next(e) && e.kind != EventKind::Eof) {
    ++n;
    if (attributes && (e.kind == EventKind::Start || e.kind == EventKind::Empty)) {
      n += t.element_namespace(e.raw).uri.size();
      auto a = t.attributes(e);
      Attribute at;
      while (a.next(at)) n += at.value.size();
    }
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  if (argc > 1) {
    root = argv[1];
  } else if (const char* env = std::getenv("KELVANE_TESTDATA")) {
    root = fs::path(env) / "cgmes";
  } else {
    // Beside the checkout, or beside the repository of a work tree.
    fs::path src = fs::path(__FILE__).parent_path().parent_path();
    for (fs::path p :
         {src / ".." / "shared" / "testdata", src / ".." / ".." / "shared" / "testdata"})
      if (fs::is_directory(p)) root = p / "cgmes";
  }
  std::vector<std::string> docs;
  std::size_t bytes = 0;
  if (fs::exists(root)) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().extension() != ".xml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      docs.push_back(ss.str());
      bytes += docs.back().size();
    }
  }
  if (docs.empty()) {
    std::printf("no CGMES documents under %s\n", root.string().c_str());
    return 0;
  }
  const std::size_t rounds = std::max<std::size_t>(1, (64u << 20) / bytes);
  for (int mode = 0; mode < 3; ++mode) {
    const bool attributes = mode >= 1, trim = mode == 2;
    // Best of five passes of about 13 MB each, so that a busy machine shows less.
    std::size_t sink = 0;
    double s = 1e300;
    const std::size_t per_pass = std::max<std::size_t>(1, rounds / 5);
    for (int pass = 0; pass < 5; ++pass) {
      const auto t0 = std::chrono::steady_clock::now();
      for (std::size_t r = 0; r < per_pass; ++r)
        for (const auto& d : docs) sink += tokenize(d, attributes, trim);
      s = std::min(s, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("xml tokenize %-28s %8.1f MB/s  (%zu docs, %.1f MB x %zu, sink %zu)\n",
                mode == 0   ? "events only"
                : mode == 1 ? "+ namespaces, attributes"
                            : "+ trimmed text",
                double(bytes) * double(per_pass) / s / 1e6, docs.size(), double(bytes) / 1e6, per_pass,
                sink);
  }
  return 0;
}
