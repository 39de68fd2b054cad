// SPDX-License-Identifier: MIT
// The trailer's bytes, the checksum (XXH64 of Debian's libxxhash; the Windows builds compile the
// same library's header inline), the search for stray trailers, and the walk over the trailers of
// a whole file from its end.
#include "container.h"

#include <cstring>
#include <new>

#if defined(TUQ_XXHASH_INLINE)
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

namespace tuq {
namespace {

void put_le64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get_le64(const uint8_t* in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

uint32_t own_check(const uint8_t* bytes) {
  return static_cast<uint32_t>(XXH64(bytes, TRAILER_CHECKED, 0));
}

}  // namespace

void trailer_write(const Trailer& trailer, uint8_t* out) {
  std::memcpy(out, TRAILER_MARKER, sizeof TRAILER_MARKER);
  put_le64(out + 4, trailer.restored_size);
  put_le64(out + 12, trailer.stream_length);
  put_le64(out + 20, trailer.checksum);
  const uint32_t check = own_check(out);
  for (int i = 0; i < 4; ++i) out[TRAILER_CHECKED + i] = static_cast<uint8_t>(check >> (8 * i));
}

bool trailer_read(const uint8_t* bytes, Trailer& trailer) {
  if (std::memcmp(bytes, TRAILER_MARKER, sizeof TRAILER_MARKER) != 0) return false;
  uint32_t stored = 0;
  for (int i = 3; i >= 0; --i) stored = (stored << 8) | bytes[TRAILER_CHECKED + i];
  if (stored != own_check(bytes)) return false;
  trailer.restored_size = get_le64(bytes + 4);
  trailer.stream_length = get_le64(bytes + 12);
  trailer.checksum = get_le64(bytes + 20);
  return true;
}

bool trailer_marked(const uint8_t* bytes) {
  int same = 0;
  for (size_t i = 0; i < sizeof TRAILER_MARKER; ++i) same += bytes[i] == TRAILER_MARKER[i];
  return same >= 3;
}

Checksum::Checksum() : state_(XXH64_createState()) {
  if (state_ == nullptr) throw std::bad_alloc();
  reset();
}

Checksum::~Checksum() { XXH64_freeState(static_cast<XXH64_state_t*>(state_)); }

void Checksum::reset() { XXH64_reset(static_cast<XXH64_state_t*>(state_), 0); }

void Checksum::update(const void* data, size_t size) {
  if (size != 0) XXH64_update(static_cast<XXH64_state_t*>(state_), data, size);
}

uint64_t Checksum::digest() const {
  return XXH64_digest(static_cast<const XXH64_state_t*>(state_));
}

size_t trailer_scan_find(const TrailerScan& scan, const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Trailer ignored;
  // Trailers that begin in the tail end in data, or later.
  if (scan.held != 0) {
    uint8_t joined[2 * TRAILER_SIZE];
    const size_t more = size < TRAILER_SIZE ? size : TRAILER_SIZE;
    std::memcpy(joined, scan.tail, scan.held);
    std::memcpy(joined + scan.held, data, more);
    for (size_t at = 0; at < scan.held && at + TRAILER_SIZE <= scan.held + more; ++at) {
      if (joined[at] == TRAILER_MARKER[0] && trailer_read(joined + at, ignored)) {
        return at + TRAILER_SIZE - scan.held;
      }
    }
  }
  // Those wholly in data: the marker's first byte is rare in compressed data, so the check of the
  // rest costs nearly nothing.
  if (size >= TRAILER_SIZE) {
    const uint8_t* at = data;
    const uint8_t* const last = data + size - TRAILER_SIZE;
    while (at <= last) {
      const void* found = std::memchr(at, TRAILER_MARKER[0], static_cast<size_t>(last - at) + 1);
      if (found == nullptr) break;
      at = static_cast<const uint8_t*>(found);
      if (trailer_read(at, ignored)) return static_cast<size_t>(at - data) + TRAILER_SIZE;
      ++at;
    }
  }
  return 0;
}

bool trailer_scan(TrailerScan& scan, const uint8_t* data, size_t size) {
  if (size == 0) return false;
  const bool found = trailer_scan_find(scan, data, size) != 0;
  // The tail keeps the last TRAILER_SIZE - 1 bytes.
  constexpr size_t KEEP = TRAILER_SIZE - 1;
  if (size >= KEEP) {
    std::memcpy(scan.tail, data + size - KEEP, KEEP);
    scan.held = KEEP;
  } else {
    const size_t total = scan.held + size;
    const size_t drop = total > KEEP ? total - KEEP : 0;
    std::memmove(scan.tail, scan.tail + drop, scan.held - drop);
    std::memcpy(scan.tail + scan.held - drop, data, size);
    scan.held = total - drop;
  }
  return found;
}

}  // namespace tuq

extern "C" int tuq_read_trailers(tuq_read_at_fn read_at, void* context, uint64_t file_size,
                                 tuq_trailer_sizes* sizes) {
  if (read_at == nullptr || sizes == nullptr) return TUQ_ERROR_INVALID_ARGUMENT;
  *sizes = tuq_trailer_sizes{};
  tuq_trailer_sizes found{};
  // From the end: each trailer names the length of the stream before it, whose first byte is a
  // method, and the member before that ends where this stream begins.
  uint64_t end = file_size;
  while (end != 0) {
    uint8_t bytes[tuq::TRAILER_SIZE];
    tuq::Trailer trailer;
    if (end < tuq::TRAILER_SIZE + 1) return TUQ_ERROR_NOT_COMPRESSED;
    if (read_at(context, end - tuq::TRAILER_SIZE, bytes, sizeof bytes) != 0) return TUQ_ERROR_IO;
    if (!tuq::trailer_read(bytes, trailer)) return TUQ_ERROR_NOT_COMPRESSED;
    const uint64_t before = end - tuq::TRAILER_SIZE;
    if (trailer.stream_length == 0 || trailer.stream_length > before) return TUQ_ERROR_DAMAGED;
    uint8_t header = 0;
    if (read_at(context, before - trailer.stream_length, &header, 1) != 0) return TUQ_ERROR_IO;
    int method = 0;
    if (tuq_header_method(&header, 1, &method) != TUQ_OK) return TUQ_ERROR_DAMAGED;
    ++found.streams;
    found.restored_size += trailer.restored_size;
    if (found.restored_size < trailer.restored_size) return TUQ_ERROR_DAMAGED;
    if (trailer.restored_size > found.largest_restored) {
      found.largest_restored = trailer.restored_size;
    }
    end = before - trailer.stream_length;
  }
  if (found.streams == 0) return TUQ_ERROR_NOT_COMPRESSED;
  found.compressed_size = file_size;
  *sizes = found;
  return TUQ_OK;
}
