// Test driver for shareddoc_interop.js: opens corpus workbooks into shared documents and binds
// and hydrates documents that the script made. One reply line per command:
//   open <path>              ok <whole-state update hex> <workbook dump hex>
//   fp <version> <names>     ok <fingerprint of the opened workbook>
//   bind <strict> <hex>      ok | err <message>
//   hydrate <hex>            ok <first result> <second result> bound|unbound <state hex> | err <message>
//                            (the second result is "err" when the second run wrote anything)
#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "authority/bind.h"
#include "authority/cell_format.h"
#include "authority/fingerprint.h"
#include "authority/hydrate.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "json/writer.h"
#include "model/resolve.h"
#include "opc/entries.h"
#include "read/workbook.h"
#include "ydoc/doc.h"
#include "../support/driver.h"
#include "../support/slurp.h"

using namespace qx;
using qx::testing::hex;
using qx::testing::unhex;

namespace {

// The workbook as the reader gave it: per sheet its name and every cell with content or a
// format, the format as its canonical text. What its arrays spilled is no content of the
// document's: such a cell is dumped as holding nothing.
std::string dump(const WorkbookModel& wb) {
  json::Writer w;
  w.begin_array();
  for (const Sheet& s : wb.sheets) {
    w.begin_object();
    w.key("name");
    w.string(s.name);
    w.key("cells");
    w.begin_array();
    const std::vector<CellPos> spilled = authority::spilled_cells(s.cells, s.array_ranges);
    for (auto& [p, cell] : s.cells) {
      Cell c = cell;
      if (std::binary_search(spilled.begin(), spilled.end(), p)) c.value = CellValue();
      w.begin_array();
      w.string(authority::cell_key(p.row, p.col));
      if (c.formula) w.string(*c.formula);
      else w.null();
      w.u64(static_cast<uint64_t>(c.value.kind()));
      switch (c.value.kind()) {
        case CellValue::Kind::Empty: w.null(); break;
        case CellValue::Kind::Number: w.f64(c.value.as_number()); break;
        case CellValue::Kind::Text: w.string(c.value.as_text()); break;
        case CellValue::Kind::Bool: w.boolean(c.value.as_bool()); break;
        case CellValue::Kind::Error: w.string(error_text(c.value.as_error())); break;
      }
      if (c.style) {
        auto f = authority::canonical_cell_format_text(styles::resolve_cell_format(wb.styles, *c.style));
        w.string(f ? f->text : "");
      } else {
        w.null();
      }
      w.end_array();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::unique_ptr<ydoc::Doc> doc_from(const std::vector<uint8_t>& update, std::string& error) {
  auto doc = std::make_unique<ydoc::Doc>(4242);
  auto r = authority::apply_update_hydrating(*doc, update);
  if (!r) error = r.error().message();
  return doc;
}

}  // namespace

int main() {
  std::optional<WorkbookModel> model;
  std::optional<authority::WorkbookBase> base;
  qx::testing::answer_lines([&](const std::string& line) {
    std::istringstream in(line);
    std::string cmd, a, b;
    in >> cmd >> a >> b;
    std::string reply;
    if (cmd == "open") {
      auto entries = opc::read_entries(qx::testing::slurp(a));
      std::optional<read::ParsedWorkbook> parsed;
      if (entries)
        if (auto r = read::read_workbook(*entries)) parsed = std::move(r).value();
      if (!parsed) {
        reply = "skip";
      } else {
        auto built = authority::build_workbook_base(parsed->model, parsed->source_dimensions, parsed->source_styles);
        auto update = built ? authority::bootstrap_update(parsed->model, built->fingerprint, built->bootstrap_id)
                            : Result<std::vector<uint8_t>, authority::Error>(Err{built.error()});
        std::string error;
        auto doc = update ? doc_from(*update, error) : nullptr;
        if (!update) {
          reply = "err " + update.error().message();
        } else if (!error.empty()) {
          reply = "err " + error;
        } else {
          model = std::move(parsed->model);
          base = std::move(built).value();
          reply = "ok " + hex(authority::state_as_update(*doc)) + " " + hex(dump(*model));
        }
      }
    } else if (cmd == "fp" && model) {
      auto fp = authority::fingerprint_workbook(*model, {std::stoll(a), b == "1", true});
      reply = fp ? "ok " + fp->text : "err " + fp.error().message();
    } else if (cmd == "bind" && base) {
      std::string error;
      auto doc = doc_from(unhex(b), error);
      if (!error.empty()) {
        reply = "err " + error;
      } else {
        auto bound = authority::bind_authored_state(*doc, *base, a == "1");
        if (!bound) reply = "err " + bound.error().message();
        else if (!bound->left_out.empty()) reply = "left " + bound->left_out[0].reason.message();
        else reply = "ok";
      }
    } else if (cmd == "hydrate" && base) {
      std::string error;
      auto doc = doc_from(unhex(a), error);
      std::optional<bool> first;
      if (error.empty()) {
        auto hydrated = authority::hydrate_document(*doc, *base);
        if (hydrated) first = *hydrated;
        else error = hydrated.error().message();
      }
      if (!first) {
        reply = "err " + error;
      } else {
        auto sv = doc->read().encode_state_vector();
        auto hydrated = authority::hydrate_document(*doc, *base);
        // A second hydration that writes anything counts as a failed one.
        const std::optional<bool> second =
            hydrated && doc->read().encode_state_vector() == sv ? std::optional<bool>(*hydrated) : std::nullopt;
        auto bound = authority::bind_authored_state(*doc, *base, true);
        reply = "ok " + std::string(*first ? "true" : "false") + " " +
                (second ? (*second ? "true" : "false") : "err") + " " + (bound ? "bound" : "unbound") + " " +
                hex(authority::state_as_update(*doc));
      }
    } else {
      reply = "err unknown command";
    }
    return reply;
  });
  return 0;
}
