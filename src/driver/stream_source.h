// An object behind a stream, read for the ELF layer's planners in pieces
// of at most piece_size bytes.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "elf/program_property.h"
#include "support/file_stream.h"

namespace hexquill {

// The object behind a stream, read in pieces of piece_size bytes at most,
// so that any section table costs a bounded buffer: what the planner asks
// for is served from the piece in hand, or a new piece is read where it
// starts. The x86 feature options have always read larger pieces.
constexpr size_t property_piece = 16 * 1024;
constexpr size_t feature_piece = 64 * 1024;

template <size_t piece_size>
class stream_source final : public property_source {
public:
  stream_source(file_stream &stream, uint64_t base, uint64_t size) : stream_(stream), base_(base), size_(size) {}

  sys_result read(uint64_t offset, size_t length, unsigned char *out) override
  {
    if (!(offset >= piece_offset_ && offset - piece_offset_ <= piece_length_ &&
          length <= piece_length_ - (offset - piece_offset_))) {
      uint64_t wanted = size_ - offset < piece_size ? size_ - offset : piece_size;
      piece_length_ = 0;
      auto got = stream_.read_at(static_cast<int64_t>(base_ + offset), {piece_, static_cast<size_t>(wanted)});
      if (!got)
        return unexpected<int>{got.error()};
      piece_offset_ = offset;
      piece_length_ = *got;
      if (*got < length)
        return unexpected<int>{ENODATA};  // the file shrank since its size was taken
    }
    memcpy(out, piece_ + (offset - piece_offset_), length);
    return {};
  }

private:
  file_stream &stream_;
  uint64_t base_;
  uint64_t size_;
  uint64_t piece_offset_ = 0;
  size_t piece_length_ = 0;
  unsigned char piece_[piece_size];
};

}  // namespace hexquill
