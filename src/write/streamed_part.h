// A part rewritten from the part it replaces, written in pieces straight into its DEFLATE
// stream: never held whole, the source's compressed blocks kept wherever the rewrite copies
// their bytes, the source text's pages let go behind it where allowed, and the source part
// itself given back when every byte came out the same.
#pragma once

#include <optional>
#include <string_view>

#include "base/shared_bytes.h"
#include "opc/part_bytes.h"
#include "zip/deflate.h"

namespace qx::write {

// The DEFLATE stream a part was stored as, in the archive that holds it, and its blocks.
struct StoredBlocks {
  SharedBytes archive;
  std::string_view stream;
  zip::DeflateBlocks blocks;
};

// None when the part was not stored DEFLATE-compressed in an archive kept at hand.
std::optional<StoredBlocks> stored_blocks(const PartBytes& part);

// A source part's bytes at hand, with the blocks of the stream it was stored as when known.
class SourceText {
 public:
  // `part` is the source package's entry (kept alive by the caller); `text` its bytes at hand,
  // the same buffer that the pieces written later view.
  SourceText(const PartBytes& part, PartBytes text, std::optional<StoredBlocks> blocks);

  const PartBytes& part() const { return *part_; }
  std::string_view text() const { return text_.view(); }
  // Whether the text is a buffer of this one's own, not the source package's bytes.
  bool owns_text() const { return !text_.shares(*part_); }
  // Valid while this stays where it is.
  std::optional<zip::ReusableStream> reusable() const;

 private:
  const PartBytes* part_;
  PartBytes text_;
  std::optional<StoredBlocks> blocks_;
};

class StreamedPart {
 public:
  explicit StreamedPart(const SourceText& source);
  // Lets the stream give the pages of `region` (a view into the source's text) back to the
  // system once it has read past them. The caller never again reads a byte of the region that
  // lies before a piece of the text it wrote, whether the part is finished or given up.
  void release_behind(std::string_view region);
  // A piece equal to the source's bytes where the part or the last piece left off counts as
  // those bytes.
  void write(std::string_view piece);
  // The source part when the bytes are its own, else the bytes held as their stream.
  PartBytes finish();

 private:
  void release();

  const SourceText& source_;
  std::optional<zip::ReusableStream> reusable_;
  zip::Deflater deflater_;
  uint64_t written_ = 0;
  // The pages of the text before release_to_ may go; those before released_ went.
  uint64_t released_ = 0, release_to_ = 0;
  uint64_t read_past_ = 0;  // no read of the text still to come starts before it
  bool identical_ = true;                        // the bytes so far are the source's first bytes
  std::optional<uint64_t> follows_;              // where in the source the last piece ended
};

}  // namespace qx::write
