// StormLib's DCL-style functions, as Debian's libstorm.so exports them
// without a header (link with -lstorm). Test oracle and benchmark peer only.
// Work area: 36312 bytes for either; type 0 = binary, 1 = ASCII literals;
// dictSize 1024, 2048 or 4096.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

extern "C" {
unsigned int implode(unsigned int (*read)(char*, unsigned int*, void*),
                     void (*write)(char*, unsigned int*, void*), char* work, void* param,
                     unsigned int* type, unsigned int* dictSize);
unsigned int explode(unsigned int (*read)(char*, unsigned int*, void*),
                     void (*write)(char*, unsigned int*, void*), char* work, void* param);
}

namespace stormlib {

constexpr unsigned kWorkSize = 36312;

// StormLib's stream for `data`; *result is what its implode returned (0 when
// it succeeded).
inline std::vector<unsigned char> Implode(const std::vector<unsigned char>& data, unsigned type,
                                          unsigned dictSize, unsigned* result) {
  struct Io {
    const std::vector<unsigned char>* in;
    std::size_t pos;
    std::vector<unsigned char> out;
  } io{&data, 0, {}};
  std::vector<char> work(kWorkSize);
  *result = implode(
      [](char* buffer, unsigned* size, void* param) -> unsigned {
        Io& io = *static_cast<Io*>(param);
        const std::size_t n = std::min<std::size_t>(*size, io.in->size() - io.pos);
        std::copy_n(io.in->data() + io.pos, n, buffer);
        io.pos += n;
        return static_cast<unsigned>(n);
      },
      [](char* buffer, unsigned* size, void* param) {
        Io& io = *static_cast<Io*>(param);
        io.out.insert(io.out.end(), buffer, buffer + *size);
      },
      work.data(), &io, &type, &dictSize);
  return io.out;
}

}  // namespace stormlib
