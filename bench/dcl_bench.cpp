// Codec benchmark: our explode against StormLib's explode and libdynamite,
// and our implode against StormLib's implode, on every file of a corpus
// directory. Speeds are medians of several timed runs, in MB/s of expanded
// data (10^6 bytes per second).
//
//   dcl_bench [--runs N] [--only ours|storm|dynamite --mode M [--save-streams DIR]]
//             CORPUS_DIR|FILE...
//
// --only decodes each file once with one decoder (StormLib's implode makes
// the stream), for counting instructions under callgrind; see README.md.
// --save-streams also writes each stream to DIR/FILE.dcl (for
// bench/count_instructions_i686.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dcl/explode.h"
#ifdef DCL_BENCH_IMPLODE
#include "dcl/implode.h"
#endif

#include "tests/unit/dcl_explode/stormlib_dcl.h"

extern "C" {
#include <libdynamite.h>
}

namespace {

using Bytes = std::vector<unsigned char>;

// One in-memory source and sink shared by a codec's read and write callbacks: `pos` counts the
// input bytes already handed out, and `out` only grows, by appending.
struct Pipe {
  const Bytes* in;
  size_t pos = 0;
  Bytes* out;
};

// Gives min(asked, left) bytes and advances `pos`, so a 5000-byte input read 2048 at a time yields
// 2048, 2048, 904 and then 0, which the codecs take as the end of input.
unsigned int ReadCb(char* buffer, unsigned int* size, void* param) {
  Pipe& p = *static_cast<Pipe*>(param);
  const size_t n = std::min<size_t>(*size, p.in->size() - p.pos);
  std::memcpy(buffer, p.in->data() + p.pos, n);
  p.pos += n;
  return static_cast<unsigned int>(n);
}

// Appends every byte offered. The vector may reallocate here, so DecodeSpeed reserves room ahead
// to keep reallocation out of the timed decodes.
void WriteCb(char* buffer, unsigned int* size, void* param) {
  Pipe& p = *static_cast<Pipe*>(param);
  p.out->insert(p.out->end(), buffer, buffer + *size);
}

// Adapts libdynamite's size_t read callback to ReadCb; the request is narrowed to unsigned int on
// the way.
size_t DynRead(void* buffer, size_t size, void* cookie) {
  unsigned int n = static_cast<unsigned int>(size);
  return ReadCb(static_cast<char*>(buffer), &n, cookie);
}

// Reports the full size as written, since WriteCb always appends all of it.
size_t DynWrite(void* buffer, size_t size, void* cookie) {
  unsigned int n = static_cast<unsigned int>(size);
  WriteCb(static_cast<char*>(buffer), &n, cookie);
  return size;
}

// One work area reused by every StormLib call and by our explode, so the codec calls here run one
// after another, never at once.
alignas(16) char g_work[36312];

// Each returns false on a codec error. Not inlined, so that callgrind can
// count the instructions of one call (see README.md).
__attribute__((noinline)) bool OursExplode(const Bytes& in, Bytes& out) {
  // Each call builds a fresh Pipe at position 0, so every timed repetition decodes the whole
  // stream from its start.
  Pipe p{&in, 0, &out};
  return dcl::explode(ReadCb, WriteCb, g_work, &p) == 0;
}

__attribute__((noinline)) bool StormExplode(const Bytes& in, Bytes& out) {
  Pipe p{&in, 0, &out};
  return explode(ReadCb, WriteCb, g_work, &p) == 0;
}

__attribute__((noinline)) bool DynamiteExplode(const Bytes& in, Bytes& out) {
  Pipe p{&in, 0, &out};
  return dynamite_explode(DynRead, DynWrite, &p) == DYNAMITE_SUCCESS;
}

// StormLib's implode takes the literal mode and dictionary size through pointers, hence the local
// copies; a return of 0 counts as success.
bool StormImplode(const Bytes& in, Bytes& out, unsigned mode, unsigned dictSize) {
  Pipe p{&in, 0, &out};
  unsigned type = mode, size = dictSize;
  return implode(ReadCb, WriteCb, g_work, &p, &type, &size) == 0;
}

#ifdef DCL_BENCH_IMPLODE
bool OursImplode(const Bytes& in, Bytes& out, unsigned mode, unsigned dictSize) {
  Pipe p{&in, 0, &out};
  return dcl::implode(ReadCb, WriteCb, &p, mode, dictSize) == dcl::IMPLODE_OK;
}
#endif

template <typename F>
double MedianSeconds(int runs, F&& once) {
  // Repeat within a run until it lasts at least 20 ms, for steady figures.
  using Clock = std::chrono::steady_clock;
  // Calibration: reps doubles until one batch lasts 20 ms or reps reaches 4096. A 3 ms call gives
  // batches of 1, 2, 4 and 8 reps, and 8 × 3 = 24 ms stops it at 8.
  int reps = 1;
  for (;;) {
    const auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) once();
    if (Clock::now() - t0 >= std::chrono::milliseconds(20) || reps >= 1 << 12) break;
    reps *= 2;
  }
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) once();
    // Each run's time is divided by reps, so the figure is seconds per single call.
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / reps);
  }
  std::sort(times.begin(), times.end());
  // With 7 runs this is index 3, the middle value; with an even count it is the upper of the two
  // middle ones. `runs` is at least 1, as main clamps it.
  return times[times.size() / 2];
}

// Decodes `stream` with `decode`, checks the result against `original`,
// returns MB/s of expanded data (0 when the decoder failed or differed).
template <typename F>
double DecodeSpeed(int runs, const Bytes& stream, const Bytes& original, F decode) {
  Bytes out;
  out.reserve(original.size() + 4096);
  // One untimed decode first checks the output, so a wrong or failing decoder scores 0 instead of
  // a speed. The extra 4096 bytes of reserve keep appends from reallocating.
  if (!decode(stream, out) || out != original) return 0;
  const double s = MedianSeconds(runs, [&] {
    out.clear();
    decode(stream, out);
  });
  // MB/s of expanded data: 1,000,000 bytes at 0.002 s per decode gives 500.
  return static_cast<double>(original.size()) / s / 1e6;
}

#ifdef DCL_BENCH_IMPLODE
// MB/s of input of an implode function, at dictionary size 4096.
double EncodeSpeed(int runs, const Bytes& data, bool (*encode)(const Bytes&, Bytes&, unsigned, unsigned),
                   unsigned mode) {
  const double s = MedianSeconds(runs, [&] {
    // A new vector on each call, so the encoder's output growth is part of the measured time.
    Bytes out;
    encode(data, out, mode, 4096);
  });
  return static_cast<double>(data.size()) / s / 1e6;
}
#endif

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Ratio(double a, double b) {
  // A 0 marks a failed or skipped measurement and prints a dash. Otherwise 250 against 100 prints
  // " 2.50x".
  if (a <= 0 || b <= 0) return "   -";
  char text[32];
  std::snprintf(text, sizeof text, "%5.2fx", a / b);
  return text;
}

std::string Speed(double mbs) {
  if (mbs <= 0) return "     -";
  char text[32];
  std::snprintf(text, sizeof text, "%7.1f", mbs);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::string only;
  unsigned onlyMode = 0;
  std::filesystem::path streamFolder;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      // atoi gives 0 for non-numeric text, and the max clamps it to one run.
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--mode" && i + 1 < argc) {
      onlyMode = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (arg == "--save-streams" && i + 1 < argc) {
      streamFolder = argv[++i];
    } else if (std::filesystem::is_directory(arg)) {
      // One level only: subdirectories and other non-regular entries are skipped.
      for (const auto& e : std::filesystem::directory_iterator(arg)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    } else if (std::filesystem::is_regular_file(arg)) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "dcl_bench: no such file or directory: %s\n", arg.c_str());
      return 2;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr,
                 "usage: dcl_bench [--runs N] [--only ours|storm|dynamite --mode M "
                 "[--save-streams DIR]] CORPUS_DIR|FILE...\n(make a corpus with "
                 "bench/make_corpus.sh)\n");
    return 2;
  }
  // Sorted so the table lists files in the same order on every run.
  std::sort(files.begin(), files.end());

  if (!only.empty()) {
    for (const auto& path : files) {
      const Bytes data = ReadFile(path);
      Bytes stream, out;
      // In this mode the stream always comes from StormLib's implode at dictionary size 4096, in
      // the mode given by --mode (0 by default).
      StormImplode(data, stream, onlyMode, 4096);
      if (!streamFolder.empty()) {
        std::ofstream(streamFolder / (path.filename().string() + ".dcl"), std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
      }
      out.reserve(data.size() + 4096);
      // Any value of --only other than "ours" or "storm" selects libdynamite.
      const bool ok = only == "ours"    ? OursExplode(stream, out)
                      : only == "storm" ? StormExplode(stream, out)
                                        : DynamiteExplode(stream, out);
      std::printf("%s %s: %s, %zu bytes\n", only.c_str(), path.filename().c_str(),
                  ok && out == data ? "ok" : "FAILED", out.size());
    }
    return 0;
  }

  std::printf("explode, MB/s of output (median of %d runs); stream made by StormLib's implode, "
              "dictionary 4096\n",
              runs);
  std::printf("%-16s %4s %9s %7s | %7s %7s %7s | %7s %7s\n", "file", "mode", "size", "ratio",
              "ours", "storm", "dynam.", "/storm", "/dynam.");
  for (const auto& path : files) {
    const Bytes data = ReadFile(path);
    for (unsigned mode : {0u, 1u}) {
      Bytes stream;
      // Both literal modes for each file; a file that StormLib fails to implode in a mode gets no
      // row for that mode.
      if (!StormImplode(data, stream, mode, 4096)) continue;
      const double ours = DecodeSpeed(runs, stream, data, OursExplode);
      const double storm = DecodeSpeed(runs, stream, data, StormExplode);
      // libdynamite reads mode 0 only and takes one byte per callback.
      const double dyn = mode == 0 ? DecodeSpeed(std::min(runs, 3), stream, data, DynamiteExplode) : 0;
      // The ratio column is the stream size as a percentage of the file size: 400 bytes from 1000
      // prints 40.0%.
      std::printf("%-16s %4u %9zu %6.1f%% | %s %s %s | %7s %7s\n", path.filename().c_str(), mode,
                  data.size(), 100.0 * static_cast<double>(stream.size()) / static_cast<double>(data.size()),
                  Speed(ours).c_str(), Speed(storm).c_str(), Speed(dyn).c_str(),
                  Ratio(ours, storm).c_str(), Ratio(ours, dyn).c_str());
    }
  }

#ifdef DCL_BENCH_IMPLODE
  std::printf("\nimplode, compressed size and MB/s of input (median of %d runs), dictionary 4096\n",
              runs);
  std::printf("%-16s %4s %9s | %9s %9s %7s | %7s %7s %7s\n", "file", "mode", "size", "ours",
              "storm", "size", "ours", "storm", "speed");
  for (const auto& path : files) {
    const Bytes data = ReadFile(path);
    for (unsigned mode : {0u, 1u}) {
      Bytes mine, theirs, back;
      const bool okMine = OursImplode(data, mine, mode, 4096);
      const bool okTheirs = StormImplode(data, theirs, mode, 4096);
      back.reserve(data.size() + 4096);
      // Our implode counts only if our own explode restores the original exactly, and only then is
      // its speed measured.
      const bool roundTrip = okMine && OursExplode(mine, back) && back == data;
      // Compression is slow: 3 runs.
      const double mbMine = roundTrip ? EncodeSpeed(std::min(runs, 3), data, OursImplode, mode) : 0;
      const double mbTheirs = okTheirs ? EncodeSpeed(std::min(runs, 3), data, StormImplode, mode) : 0;
      // The size ratio is ours over StormLib's, so a value below 1.00x means our stream is
      // smaller.
      std::printf("%-16s %4u %9zu | %9zu %9zu %7s | %s %s %7s%s\n", path.filename().c_str(), mode,
                  data.size(), mine.size(), theirs.size(),
                  Ratio(static_cast<double>(mine.size()), static_cast<double>(theirs.size())).c_str(),
                  Speed(mbMine).c_str(), Speed(mbTheirs).c_str(), Ratio(mbMine, mbTheirs).c_str(),
                  roundTrip ? "" : "  (our stream did not expand back: FAILED)");
    }
  }
#else
  std::printf("\n(implode not measured: no dcl_implode library in this build)\n");
#endif
  return 0;
}
