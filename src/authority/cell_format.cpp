#include "authority/cell_format.h"

#include <openssl/evp.h>

#include <memory>

#include "authority/schema.h"
#include "json/writer.h"
#include "model/json_form.h"
#include "model/resolve.h"
#include "base/parallel.h"

namespace qx::authority {

namespace {

// The empty format's text is about 330 bytes; most formats fit without growing.
constexpr size_t kTextReserve = 512;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Fetched once: a one-shot digest would look the algorithm up under a lock on every call.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// Why the text of `f` is too large to share: the font name or the number format that makes it
// so, whichever is longer, and the limit.
Error oversized(const CapturedFormat& f) {
  const std::string_view name = f.font.name ? std::string_view(*f.font.name) : std::string_view();
  const auto* custom = std::get_if<NumberFormat::Custom>(&f.numberFormat.v);
  const std::string_view code = custom ? std::string_view(custom->pattern) : std::string_view();
  if (name.size() >= code.size()) return Error::with(ErrorKind::FontTooLong, std::string(name)).with_number(kCatalogTextLimit);
  return Error::with(ErrorKind::NumberFormatTooLong, std::string(code)).with_number(kCatalogTextLimit);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // A context per thread, set up again for each text: a one-shot digest allocates its own.
  struct Context {
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx{EVP_MD_CTX_new()};
  };
  const auto& ctx = parallel::per_thread<Context>().ctx;
  if (!ctx || !EVP_DigestInit_ex2(ctx.get(), sha256_md(), nullptr) ||
      !EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) || !EVP_DigestFinal_ex(ctx.get(), digest, &n))
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, sha256_md(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

Result<CellFormatText, Error> canonical_cell_format_text(const CapturedFormat& f) {
  json::Writer w(kTextReserve);
  write_json(w, f);
  CellFormatText out;
  out.text = w.take();
  if (out.text.size() > kCatalogTextLimit) return Err{oversized(f)};
  out.key = sha256_hex(out.text);
  return out;
}

const std::string& empty_cell_format_key() {
  static const std::string key = canonical_cell_format_text(CapturedFormat{})->key;
  return key;
}

Result<std::string, Error> base_cell_format_key(const Stylesheet& s, uint32_t index) {
  if (index >= s.cell_xfs.size()) {
    if (index == 0) return empty_cell_format_key();
    return Err{Error::with(ErrorKind::StyleIndexOutOfRange, uint64_t{index})};
  }
  auto text = QX_TRY(canonical_cell_format_text(styles::resolve_cell_format(s, index)));
  return std::move(text.key);
}

}  // namespace qx::authority
