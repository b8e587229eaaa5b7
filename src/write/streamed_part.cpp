/*
 * Compresses a part as its pieces arrive and tracks which of them are the source part's own bytes.
 * stored_blocks recovers the DEFLATE blocks the source was stored as, SourceText pairs them with
 * the uncompressed text, and StreamedPart hands both to its deflater. write turns a piece into an
 * offset in that text where it can, and those offsets decide whether finish gives the source part
 * back and how far release may drop pages. The SourceText must outlive the StreamedPart, which
 * keeps a reference to it.
 */
#include "write/streamed_part.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <thread>

namespace qx::write {

std::optional<StoredBlocks> stored_blocks(const PartBytes& part) {
  const std::optional<StoredEntry> stored = part.stored_entry();
  if (!stored) return std::nullopt;
  auto archive = zip::Archive::open(*stored->archive);
  if (!archive.ok() || stored->index >= archive->size()) return std::nullopt;
  const zip::EntryInfo& info = archive->entry(stored->index);
  if (info.method != 8 || info.encrypted()) return std::nullopt;
  auto stream = archive->raw_data(stored->index);
  if (!stream.ok()) return std::nullopt;
  auto blocks = zip::map_deflate_blocks(*stream);
  if (!blocks.ok() || blocks->size != info.uncompressed_size) return std::nullopt;
  return StoredBlocks{stored->archive, *stream, std::move(*blocks)};
}

SourceText::SourceText(const PartBytes& part, PartBytes text, std::optional<StoredBlocks> blocks)
    : part_(&part), text_(std::move(text)), blocks_(std::move(blocks)) {
  // Block positions count bytes of the uncompressed text, so a map of another length cannot
  // describe this buffer; without it reusable returns none.
  if (blocks_ && blocks_->blocks.size != text_.size()) blocks_.reset();
}

std::optional<zip::ReusableStream> SourceText::reusable() const {
  if (!blocks_) return std::nullopt;
  return zip::ReusableStream{blocks_->stream, &blocks_->blocks, text_.view()};
}

// Every core but the one writing the pieces compresses.
StreamedPart::StreamedPart(const SourceText& source)
    : source_(source), reusable_(source.reusable()), deflater_(std::max(1u, std::thread::hardware_concurrency())) {
  deflater_.start(reusable_ ? &*reusable_ : nullptr);
}

void StreamedPart::release_behind(std::string_view region) {
  const std::string_view text = source_.text();
  const auto at = reinterpret_cast<uintptr_t>(region.data()), base = reinterpret_cast<uintptr_t>(text.data());
  if (!source_.owns_text() || region.empty() || at < base || at - base > text.size() ||
      region.size() > text.size() - (at - base))
    return;
  released_ = at - base;
  release_to_ = released_ + region.size();
}

// Given back in steps of a few megabytes, whole pages of the text only.
void StreamedPart::release() {
  constexpr uint64_t kStep = uint64_t{4} << 20;
  // The slowest of three limits wins: what the caller may still read, what the deflater still has
  // to read, and the end of the region.
  const uint64_t until = std::min({read_past_, deflater_.source_read_from(), release_to_});
  if (until < released_ + kStep) return;
  static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<uintptr_t>(source_.text().data());
  // from rounds up and to rounds down, so bytes that share a page with text outside the range
  // survive. With 4096-byte pages, address 5000 becomes 8192 as from but 4096 as to.
  const uintptr_t from = (base + released_ + page - 1) / page * page, to = (base + until) / page * page;
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  released_ = until;
}

void StreamedPart::write(std::string_view piece) {
  if (piece.empty()) return;
  const std::string_view text = source_.text();
  const auto at = reinterpret_cast<uintptr_t>(piece.data()), base = reinterpret_cast<uintptr_t>(text.data());
  std::optional<uint64_t> from;
  if (at >= base && at - base <= text.size() && piece.size() <= text.size() - (at - base)) {
    from = at - base;
  } else {
    auto equal_at = [&](uint64_t k) { return k <= text.size() && text.size() - k >= piece.size() && text.substr(k, piece.size()) == piece; };
    if (identical_ && equal_at(written_)) from = written_;
    else if (follows_ && equal_at(*follows_)) from = follows_;
    // From here the piece views the source text instead of the caller's copy, so the deflater sees
    // it as source bytes.
    if (from) piece = text.substr(static_cast<size_t>(*from), piece.size());
  }
  identical_ = identical_ && from == written_;
  follows_ = from ? std::optional<uint64_t>(*from + piece.size()) : std::nullopt;
  written_ += piece.size();
  // zlib fails only where it cannot allocate its state.
  if (!deflater_.write(piece).ok()) throw std::bad_alloc();
  if (from && release_to_ > released_) {
    // Only the piece's start counts, not its end, because the caller may still read the piece
    // itself.
    read_past_ = std::max(read_past_, *from);
    release();
  }
}

PartBytes StreamedPart::finish() {
  auto done = deflater_.finish();
  if (!done.ok()) throw std::bad_alloc();
  // The length matters too: 60 matching bytes of a 100-byte source leave identical_ true, yet are
  // not the whole part.
  if (identical_ && written_ == source_.text().size()) return source_.part();
  return PartBytes::deflated(std::move(*done));
}

}  // namespace qx::write
