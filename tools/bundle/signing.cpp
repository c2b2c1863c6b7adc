/*
 * Works out what signing touches in a launcher image. ReadImageHeader takes the leading header
 * bytes, and IsSigned checks them for a nonzero security entry. ImageCrc hashes an image that
 * arrives in pieces, but holds back the header window until it is whole, so that it can skip the
 * 4-byte checksum and the 8-byte security entry. FindCertificateTable locates the appended table
 * through the headers and reads the bytes in front of it to measure the signer's padding.
 */
#include "tools/bundle/signing.h"

#include <algorithm>

namespace bundle {

std::vector<std::uint8_t> ReadImageHeader(InFile& in, std::uint64_t fileSize) {
  std::vector<std::uint8_t> header(std::size_t(std::min<std::uint64_t>(fileSize, kImageHeaderBytes)));
  in.Seek(0);
  in.ReadExactly(header.data(), header.size());
  return header;
}

bool IsSigned(const std::vector<std::uint8_t>& header) {
  DWORD entry = SecurityEntryOffset(header.data(), DWORD(header.size()));
  // An entry offset of 0 means the headers hold no security entry. Otherwise the entry's two
  // 4-byte fields are read, and either one being nonzero counts as signed.
  return entry && (HeaderField(&header[entry]) || HeaderField(&header[entry + 4]));
}

void ImageCrc::Add(const void* bytes, std::size_t count) {
  auto* at = static_cast<const std::uint8_t*>(bytes);
  if (!headerTaken_) {
    // take is what the header window still lacks: when 100 bytes are missing and a 300-byte piece
    // arrives, 100 bytes are held and the other 200 are hashed right after TakeHeader.
    std::size_t take = std::min<std::size_t>(count, kImageHeaderBytes - header_.size());
    header_.insert(header_.end(), at, at + take);
    at += take;
    count -= take;
    if (header_.size() < kImageHeaderBytes) return;
    TakeHeader();
  }
  if (count) value_ = crc_(value_, at, count);
}

std::uint32_t ImageCrc::Value() {
  // An image shorter than the header window never fills header_, so its partial header is taken
  // here.
  if (!headerTaken_) TakeHeader();
  return value_;
}

void ImageCrc::TakeHeader() {
  headerTaken_ = true;
  const std::uint8_t* header = header_.data();
  std::size_t size = header_.size();
  DWORD entry = SecurityEntryOffset(header, DWORD(size));
  if (!entry) {
    value_ = crc_(value_, header, size);
    return;
  }
  // The checksum lies in the optional header, in front of its data
  // directory and so of the security entry.
  DWORD checkSum = HeaderField(header + kPeHeaderField) + kOptionalHeader + kCheckSumField;
  // Three ranges are hashed, leaving out the gaps. With the checksum at 88, the entry at 152 and
  // 512 header bytes, they are 0 to 87, 92 to 151 and 160 to 511.
  value_ = crc_(value_, header, checkSum);
  value_ = crc_(value_, header + checkSum + 4, entry - checkSum - 4);
  value_ = crc_(value_, header + entry + 8, size - entry - 8);
}

CertificateTable FindCertificateTable(InFile& in, std::uint64_t fileSize) {
  // The launcher reads exactly this many bytes of headers, and its
  // positions are 32-bit.
  if (fileSize < kImageHeaderBytes || fileSize > kMaxBundleSize) return {};
  std::vector<std::uint8_t> header = ReadImageHeader(in, fileSize);
  DWORD start = CertificateTableStart(header.data(), kImageHeaderBytes, DWORD(fileSize));
  // A start of 0 means there is no table. A start below kSignerAlignment leaves no room for the
  // window in front of it that is read for the padding.
  if (start < kSignerAlignment) return {};
  std::uint8_t before[kSignerAlignment];
  in.Seek(start - kSignerAlignment);
  in.ReadExactly(before, sizeof(before));
  // The table is taken to run from its start to the end of the file.
  return {start, fileSize - start, SignerPadding(before)};
}

}  // namespace bundle
