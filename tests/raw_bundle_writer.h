// Bundles with faults on purpose, for the tests: the one writer, plus blocks
// written exactly as their trailers say, nothing checked.
#pragma once

#include <cstdint>
#include <span>

#include "tools/bundle/trailer.h"
#include "tools/bundle/writer.h"

namespace bundle_test {

class RawBundleWriter : public bundle::BundleWriter {
 public:
  using BundleWriter::BundleWriter;

  bundle::Block AddRawBlock(const BlockTrailer& trailer, std::span<const std::uint8_t> data) {
    return WriteRaw(trailer, data);
  }
};

}  // namespace bundle_test
