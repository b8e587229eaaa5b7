// Updates as data: ids, state vectors, delete sets, decoded structs, and their v1 encoding.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "ydoc/any.h"
#include "ydoc/error.h"

namespace qx::ydoc {

inline constexpr uint64_t kMaxClientId = (uint64_t{1} << 53) - 1;

struct Id {
  uint64_t client = 0;
  uint32_t clock = 0;
  friend bool operator==(const Id&, const Id&) = default;
};

// client -> state (the clock just past the last struct held from that client).
using StateVector = std::map<uint64_t, uint32_t>;

struct Range {
  uint32_t clock = 0;
  uint32_t len = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// Sets of ids as sorted, coalesced clock ranges per client.
class IdSet {
 public:
  void add(uint64_t client, uint32_t clock, uint32_t len);
  void merge(const IdSet& other);
  // merge() for two normalized sets, without sorting the whole again.
  void merge_normalized(const IdSet& other);
  void normalize();  // sorts and coalesces every client's ranges
  bool contains(uint64_t client, uint32_t clock) const;  // requires normalize()
  bool empty() const;
  std::map<uint64_t, std::vector<Range>>& clients() { return clients_; }
  const std::map<uint64_t, std::vector<Range>>& clients() const { return clients_; }
  friend bool operator==(const IdSet&, const IdSet&) = default;

 private:
  std::map<uint64_t, std::vector<Range>> clients_;
};
using DeleteSet = IdSet;

// Content of an item, as Yjs defines the kinds (content ref numbers in comments).
enum class TypeRef : uint8_t { Array = 0, Map = 1, Text = 2, XmlElement = 3, XmlFragment = 4, XmlHook = 5, XmlText = 6 };

struct ContentDeleted { uint32_t len = 0; };                 // 1
struct ContentJson { std::vector<std::string> texts; };       // 2, each a JSON text or "undefined"
struct ContentBinary { std::vector<uint8_t> bytes; };         // 3
struct ContentString { std::u16string str; };                 // 4
struct ContentEmbed { std::string json; };                    // 5
struct ContentFormat { std::string key, json; };              // 6
struct ContentType { TypeRef type = TypeRef::Map; std::string name; };  // 7
struct ContentAny { std::vector<Any> values; };               // 8
struct ContentDoc { std::string guid; Any opts; };            // 9
using Content = std::variant<ContentDeleted, ContentJson, ContentBinary, ContentString, ContentEmbed,
                             ContentFormat, ContentType, ContentAny, ContentDoc>;

uint8_t content_ref(const Content& c);
uint32_t content_length(const Content& c);
bool content_countable(const Content& c);

// One struct of an update: an item, a garbage-collected range or a skipped range.
struct Block {
  enum class Kind : uint8_t { Item, Gc, Skip };
  Kind kind = Kind::Item;
  Id id;
  uint32_t len = 0;
  std::optional<Id> origin;
  std::optional<Id> right_origin;
  // No parent when an origin is given; otherwise a root name or the id of the item holding the type.
  std::variant<std::monostate, std::string, Id> parent;
  std::optional<std::string> parent_sub;
  Content content;
};

struct Update {
  std::map<uint64_t, std::vector<Block>> clients;  // each list in ascending clock order
  DeleteSet ds;
  bool empty() const { return clients.empty() && ds.empty(); }
};

// The plain decoder: any bytes are safe (bounded work and memory, failures as errors).
Result<Update, Error> decode_update(std::span<const uint8_t> bytes);
Result<StateVector, Error> decode_state_vector(std::span<const uint8_t> bytes);

std::vector<uint8_t> encode_update(const Update& u);
std::vector<uint8_t> encode_state_vector(const StateVector& sv);
std::vector<uint8_t> encode_delete_set(const DeleteSet& ds);
// The length of encode_delete_set(ds), counted without writing it.
uint64_t delete_set_length(const DeleteSet& ds);

// An item block from decoded parts; nothing when the content has no length (such items are left out).
std::optional<Block> make_item(Id id, std::optional<Id> origin, std::optional<Id> right_origin,
                               std::variant<std::monostate, std::string, Id> parent, std::optional<std::string> parent_sub,
                               Content content);

// A block from unit `offset` on (offset < len), as Yjs writes a struct from an offset.
Block slice_block(const Block& b, uint32_t offset);

class Encoder;
class Decoder;
void write_content(Encoder& e, const Content& c, uint32_t offset);
void write_delete_set(Encoder& e, const DeleteSet& ds);
void read_delete_set(Decoder& d, DeleteSet& ds);

}  // namespace qx::ydoc
