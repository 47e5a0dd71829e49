#include "p2p/protocols/bitswap/message.hpp"

#include "bitswap_message.pb.h"
#include "p2p/ipld/protobuf_wire.hpp"
#include "p2p/multiformats/multicodec.hpp"
#include "p2p/protocols/bitswap/cid_prefix.hpp"

#include <limits>
#include <vector>

namespace p2p::bitswap {
namespace {

using PbMessage = pb::Message;

bool is_v0_representable(const Cid& cid) { return cid.version() == 0; }

void encode_wants(const Message& message, Version version, PbMessage& out) {
  if (message.wants.empty() && !message.full) return;
  auto* list = out.mutable_wantlist();
  list->set_full(message.full);
  for (const WantEntry& want : message.wants) {
    auto* entry = list->add_entries();
    Bytes cid = want.cid.bytes();
    entry->set_block(cid.data(), cid.size());
    entry->set_priority(want.priority);
    entry->set_cancel(want.cancel);
    if (version == Version::v120) {
      entry->set_wanttype(want.type == WantType::have ? pb::Message_Wantlist_WantType_Have
                                                      : pb::Message_Wantlist_WantType_Block);
      entry->set_senddonthave(want.send_dont_have);
    }
  }
}

// Blocks are written by hand rather than through the generated code, which would copy each
// block into the message and then again into the output.
namespace wire = ipld::protowire;
constexpr std::uint32_t kBlocksField = 2;   // 1.0.0: bare block bytes
constexpr std::uint32_t kPayloadField = 3;  // 1.1.0 and later: prefix and data
constexpr std::uint32_t kPrefixField = 1;
constexpr std::uint32_t kDataField = 2;

std::size_t payload_size(BytesView prefix, std::size_t data_size) {
  return wire::bytes_field_size(kPrefixField, prefix.size()) + wire::bytes_field_size(kDataField, data_size);
}

// The prefixes of the blocks `message` carries in the given version, and the bytes they take.
struct BlockFields {
  std::vector<Bytes> prefixes;  // 1.1.0 and later: one per block
  std::size_t size = 0;
};

BlockFields plan_blocks(const Message& message, Version version) {
  BlockFields plan;
  for (const Block& block : message.blocks) {
    if (version == Version::v100) {
      if (is_v0_representable(block.cid)) plan.size += wire::bytes_field_size(kBlocksField, block.data.size());
      continue;
    }
    Bytes prefix = encode_prefix(prefix_of(block.cid));
    plan.size += wire::bytes_field_size(kPayloadField, payload_size(prefix, block.data.size()));
    plan.prefixes.push_back(std::move(prefix));
  }
  return plan;
}

void append_blocks(const Message& message, Version version, const BlockFields& plan, Bytes& out) {
  std::size_t i = 0;
  for (const Block& block : message.blocks) {
    if (version == Version::v100) {
      if (is_v0_representable(block.cid)) wire::put_bytes_field(out, kBlocksField, block.data);
      continue;
    }
    const Bytes& prefix = plan.prefixes[i++];
    wire::put_tag(out, kPayloadField, wire::WireType::length_delimited);
    wire::put_varint(out, payload_size(prefix, block.data.size()));
    wire::put_bytes_field(out, kPrefixField, prefix);
    wire::put_bytes_field(out, kDataField, block.data);
  }
}

void encode_presences(const Message& message, PbMessage& out) {
  for (const BlockPresence& presence : message.presences) {
    auto* item = out.add_blockpresences();
    Bytes cid = presence.cid.bytes();
    item->set_cid(cid.data(), cid.size());
    item->set_type(presence.type == Presence::have ? pb::Message_BlockPresenceType_Have
                                                   : pb::Message_BlockPresenceType_DontHave);
  }
  out.set_pendingbytes(message.pending_bytes);
}

BytesView view_of(const std::string& s) { return as_bytes(s); }

void decode_wants(const PbMessage& in, DecodedMessage& out) {
  if (!in.has_wantlist()) return;
  const auto& list = in.wantlist();
  out.message.full = list.full();
  out.message.wants.reserve(static_cast<std::size_t>(list.entries_size()));
  for (const auto& entry : list.entries()) {
    WantEntry want;
    try {
      want.cid = Cid::decode(view_of(entry.block()));
    } catch (const DecodeError&) {
      ++out.skipped;
      continue;
    }
    want.priority = entry.priority();
    want.cancel = entry.cancel();
    if (entry.wanttype() == pb::Message_Wantlist_WantType_Have) {
      want.type = WantType::have;
    } else if (entry.wanttype() == pb::Message_Wantlist_WantType_Block) {
      want.type = WantType::block;
    } else if (!want.cancel) {
      ++out.skipped;
      continue;
    }
    want.send_dont_have = entry.senddonthave();
    out.message.wants.push_back(std::move(want));
  }
}

void decode_v100_block(BytesView data, DecodedMessage& out) {
  if (data.size() > kMaxBlockSize) {
    ++out.skipped;
    return;
  }
  out.message.blocks.push_back(Block{Cid::v0(Multihash::digest(hash_code::sha2_256, data)), Bytes(data.begin(), data.end())});
}

void decode_payload(BytesView payload, DecodedMessage& out) {
  BytesView prefix, data;
  wire::Reader in(payload, "bitswap block");
  while (!in.done()) {
    wire::Tag tag = in.read_tag();
    if (tag.type != wire::WireType::length_delimited) {
      in.skip(tag.type);
    } else if (tag.field == kPrefixField) {
      prefix = in.read_length_delimited();  // the last one counts
    } else if (tag.field == kDataField) {
      data = in.read_length_delimited();
    } else {
      in.skip(tag.type);
    }
  }
  if (data.size() > kMaxBlockSize) {
    ++out.skipped;
    return;
  }
  try {
    Cid cid = cid_of(decode_prefix(prefix), data);
    out.message.blocks.push_back(Block{std::move(cid), Bytes(data.begin(), data.end())});
  } catch (const DecodeError&) {
    ++out.skipped;
  }
}

void decode_presences(const PbMessage& in, DecodedMessage& out) {
  out.message.presences.reserve(static_cast<std::size_t>(in.blockpresences_size()));
  for (const auto& item : in.blockpresences()) {
    BlockPresence presence;
    if (item.type() == pb::Message_BlockPresenceType_Have) {
      presence.type = Presence::have;
    } else if (item.type() == pb::Message_BlockPresenceType_DontHave) {
      presence.type = Presence::dont_have;
    } else {
      ++out.skipped;
      continue;
    }
    try {
      presence.cid = Cid::decode(view_of(item.cid()));
    } catch (const DecodeError&) {
      ++out.skipped;
      continue;
    }
    out.message.presences.push_back(std::move(presence));
  }
  out.message.pending_bytes = in.pendingbytes();
}

}  // namespace

Bytes encode_message(const Message& message, Version version) {
  // Field order as the generated code would write it: want list, blocks, then presences.
  PbMessage head;
  encode_wants(message, version, head);
  PbMessage tail;
  if (version == Version::v120) encode_presences(message, tail);
  const BlockFields blocks = plan_blocks(message, version);
  const std::size_t head_size = head.ByteSizeLong();
  const std::size_t tail_size = tail.ByteSizeLong();
  Bytes bytes;
  bytes.reserve(head_size + blocks.size + tail_size);
  bytes.resize(head_size);
  if (head_size > 0 && !head.SerializeToArray(bytes.data(), static_cast<int>(head_size)))
    throw std::runtime_error("bitswap message could not be serialized");
  append_blocks(message, version, blocks, bytes);
  const std::size_t at = bytes.size();
  bytes.resize(at + tail_size);
  if (tail_size > 0 && !tail.SerializeToArray(bytes.data() + at, static_cast<int>(tail_size)))
    throw std::runtime_error("bitswap message could not be serialized");
  return bytes;
}

DecodedMessage decode_message(BytesView bytes) {
  if (bytes.size() > kMaxMessageSize) throw DecodeError("bitswap message exceeds " + std::to_string(kMaxMessageSize) + " bytes");
  // Blocks are taken straight from the bytes; every other field goes to the generated parser.
  DecodedMessage out;
  Bytes rest;
  wire::Reader reader(bytes, "bitswap message");
  try {
    while (!reader.done()) {
      const std::size_t start = reader.position();
      wire::Tag tag = reader.read_tag();
      if (tag.type == wire::WireType::length_delimited && tag.field == kBlocksField) {
        decode_v100_block(reader.read_length_delimited(), out);
      } else if (tag.type == wire::WireType::length_delimited && tag.field == kPayloadField) {
        decode_payload(reader.read_length_delimited(), out);
      } else {
        reader.skip(tag.type);
        BytesView whole = bytes.subspan(start, reader.position() - start);
        rest.insert(rest.end(), whole.begin(), whole.end());
      }
    }
  } catch (const DecodeError& e) {
    throw DecodeError(std::string("malformed bitswap message: ") + e.what());
  }
  PbMessage in;
  if (!in.ParseFromArray(rest.data(), static_cast<int>(rest.size()))) throw DecodeError("malformed bitswap message");
  decode_wants(in, out);
  decode_presences(in, out);
  return out;
}

}  // namespace p2p::bitswap
