// Bundles and signing. A signer rewrites two fields of the launcher image's
// headers (the checksum and the security entry) and appends a certificate
// table behind the last trailer; launcher/bundle_format.h has the rules that
// find them. Here: what the tools make of them.
#pragma once

#include <cstdint>
#include <vector>

#include "launcher/bundle_format.h"
#include "tools/bundle/files.h"
#include "tools/bundle/writer.h"

namespace bundle {

// The first kImageHeaderBytes bytes of `in` (fewer when the file is
// shorter): where the launcher reads the image's headers.
std::vector<std::uint8_t> ReadImageHeader(InFile& in, std::uint64_t fileSize);

// Whether the image whose headers `header` holds records a certificate
// table: a security entry that is not all zero.
bool IsSigned(const std::vector<std::uint8_t>& header);

// The CRC-32 that END records for the launcher image: of every byte of the
// image but the checksum field and the security entry of its headers, which
// signing rewrites (a signature's own hash leaves them out too). So a bundle
// keeps its END CRC when it is signed. An image without PE headers is taken
// whole. The bytes are given in file order, in pieces of any size.
class ImageCrc {
 public:
  explicit ImageCrc(Crc32 crc) : crc_(std::move(crc)) {}
  void Add(const void* bytes, std::size_t count);
  // After the image's last byte.
  std::uint32_t Value();

 private:
  // The headers are held until they are whole: only then are the fields
  // known.
  void TakeHeader();
  Crc32 crc_;
  std::vector<std::uint8_t> header_;
  bool headerTaken_ = false;
  std::uint32_t value_ = 0;
};

// The certificate table that a signer appended to a bundle, as far as the
// launcher's walk is concerned.
struct CertificateTable {
  std::uint64_t offset = 0;   // where the table starts; 0 when there is none
  std::uint64_t size = 0;
  std::uint64_t padding = 0;  // the signer's zero bytes in front of it
};

// The table that the headers of the `fileSize`-byte file `in` describe at
// its end, found as the launcher finds it; offset 0 when there is none.
CertificateTable FindCertificateTable(InFile& in, std::uint64_t fileSize);

}  // namespace bundle
