// Writes the 64-bit oracle streams (oracle_streams.h) into the file named by
// the first argument: for every input, literal mode and dictionary size,
// StormLib's stream, ours, and what our explode makes of StormLib's stream
// when damaged. Run at build time by the native build.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/unit/dcl_explode/stormlib_dcl.h"
#include "tests/unit/dcl_implode/stream_check.h"
#include "tests/unit/dcl_oracle/oracle_streams.h"

namespace {

using dcl_oracle::Bytes;

Bytes StormImplode(const Bytes& data, unsigned mode, unsigned dictSize) {
  unsigned result = 0;
  Bytes stream = stormlib::Implode(data, mode, dictSize, &result);
  if (result != 0) {
    std::fprintf(stderr, "write_streams: StormLib's implode failed\n");
    std::exit(1);
  }
  return stream;
}

// Real 32-bit Windows code where Wine is installed (what the launcher mostly
// expands), else generated code-like bytes.
Bytes WindowsCode() {
  Bytes b(300000);
  std::FILE* f = std::fopen("/usr/lib/i386-linux-gnu/wine/i386-windows/user32.dll", "rb");
  b.resize(f ? std::fread(b.data(), 1, b.size(), f) : 0);
  if (f) std::fclose(f);
  return b.size() == 300000 ? b : dcl_test::ExecutableLike(300000, 5);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_streams FILE\n");
    return 2;
  }
  std::vector<dcl_test::NamedInput> inputs = dcl_test::InteropInputs();
  inputs.push_back({"windows code", WindowsCode()});
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  for (const auto& input : inputs) {
    for (unsigned mode : {0u, 1u}) {
      for (unsigned dictSize : {1024u, 2048u, 4096u}) {
        dcl_oracle::Record r;
        r.name = input.name;
        r.mode = mode;
        r.dictSize = dictSize;
        r.input = input.data;
        r.stormStream = StormImplode(input.data, mode, dictSize);
        r.ourStream = implode_test::Implode(input.data, mode, dictSize).stream;
        const std::vector<Bytes> damaged = dcl_oracle::Damaged(r.stormStream);
        for (size_t i = 0; i < damaged.size(); ++i) r.damaged[i] = dcl_oracle::ExplodeOutcome(damaged[i]);
        dcl_oracle::Write(f, r);
      }
    }
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
