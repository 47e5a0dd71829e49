#pragma once
// The protobuf wire format at the level dag-pb and UnixFS need: tags, varints, fixed32 and
// length-delimited fields. The reader checks every length against the bytes it has, so a
// malformed message ends in p2p::DecodeError, never in a read past the end.

#include "p2p/multiformats/bytes.hpp"

#include <cstdint>
#include <string_view>

namespace p2p::ipld::protowire {

enum class WireType : std::uint8_t { varint = 0, fixed64 = 1, length_delimited = 2, fixed32 = 5 };

struct Tag {
  std::uint32_t field;
  WireType type;
};

/// Reads fields one after the other from a byte view that it does not own. `message` names the
/// message in error texts ("PBNode", "UnixFS Data"...).
class Reader {
 public:
  Reader(BytesView in, std::string_view message) noexcept : in_(in), message_(message) {}

  /// True once every byte has been consumed.
  bool done() const noexcept { return pos_ == in_.size(); }
  /// Bytes consumed so far.
  std::size_t position() const noexcept { return pos_; }

  /// The next field's tag. Refuses field number 0, numbers past 2^29 - 1 and the group wire
  /// types 3 and 4, which nothing here uses.
  Tag read_tag();
  /// A varint of at most 10 bytes whose value fits 64 bits.
  std::uint64_t read_varint();
  /// The payload of a length-delimited field; a view into the input.
  BytesView read_length_delimited();
  /// A little-endian 4-byte value.
  std::uint32_t read_fixed32();
  /// Skips a field's payload of the given wire type.
  void skip(WireType type);

  /// Throws DecodeError "{message}: {what}".
  [[noreturn]] void fail(std::string_view what) const;

 private:
  BytesView in_;
  std::size_t pos_ = 0;
  std::string_view message_;
};

/// Number of bytes the varint encoding of `value` takes (1 to 10).
std::size_t varint_size(std::uint64_t value) noexcept;

/// Appends protobuf encodings to `out`.
void put_varint(Bytes& out, std::uint64_t value);
void put_tag(Bytes& out, std::uint32_t field, WireType type);
void put_varint_field(Bytes& out, std::uint32_t field, std::uint64_t value);
void put_bytes_field(Bytes& out, std::uint32_t field, BytesView value);
void put_fixed32_field(Bytes& out, std::uint32_t field, std::uint32_t value);

/// Encoded size of a length-delimited field with a payload of `payload_size` bytes.
std::size_t bytes_field_size(std::uint32_t field, std::size_t payload_size) noexcept;

}  // namespace p2p::ipld::protowire
