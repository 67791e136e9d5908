// An object behind a stream, read for the ELF layer's planners in bounded
// pieces.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "elf/program_property.h"
#include "support/extent.h"
#include "support/file_stream.h"

namespace hexquill {

// Large enough that the headers and notes of an ordinary object come in
// one read, and that a long note segment costs few reads; small enough for
// the stack.
constexpr size_t default_piece_size = 64 * 1024;

// The object at bounds, read through the caller's piece buffer: a request
// is served from the piece in hand, or a new piece is read where it starts;
// one larger than the piece is read whole.
class stream_source final : public property_source {
public:
  stream_source(file_stream &stream, extent bounds, std::span<unsigned char> piece)
      : stream_(stream), bounds_(bounds), piece_(piece)
  {
  }

  sys_result read(uint64_t offset, std::span<unsigned char> out) override
  {
    size_t length = out.size();
    // What the stream's first block holds costs no read.
    if (stream_.read_from_block(static_cast<int64_t>(bounds_.offset + offset), out))
      return {};
    if (length > piece_.size())
      return read_into(offset, out, length);
    if (!(offset >= piece_offset_ && offset - piece_offset_ <= piece_length_ &&
          length <= piece_length_ - (offset - piece_offset_))) {
      // An object that fits the piece is read whole, once: its tables,
      // names and notes then cost no read more, in whatever order.
      uint64_t from = bounds_.size <= piece_.size() ? 0 : offset;
      uint64_t left = bounds_.size - from;
      piece_offset_ = from;
      piece_length_ = 0;
      sys_result got =
          read_into(from, piece_.first(left < piece_.size() ? left : piece_.size()), offset - from + length);
      if (!got)
        return got;
    }
    memcpy(out.data(), piece_.data() + (offset - piece_offset_), length);
    return {};
  }

private:
  // Fills to, of which at least length bytes must come.
  sys_result read_into(uint64_t offset, std::span<unsigned char> to, size_t length)
  {
    auto got = stream_.read_at(static_cast<int64_t>(bounds_.offset + offset), to);
    if (!got)
      return unexpected<int>{got.error()};
    if (to.data() == piece_.data())
      piece_length_ = *got;
    if (*got < length)
      return unexpected<int>{ENODATA};  // the file shrank since its size was taken
    return {};
  }

  file_stream &stream_;
  extent bounds_;
  std::span<unsigned char> piece_;
  uint64_t piece_offset_ = 0;
  size_t piece_length_ = 0;
};

}  // namespace hexquill
