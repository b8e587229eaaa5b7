// The JSON forms of the export records. The compact form writes every object's members in
// declaration order; the sorted form (the Workbook methods' answers) in ascending byte order
// of their keys; both write every member, an absent optional value as null and an empty list
// as []. The sizes are those of the compact form, computed without writing, and agree with it
// to the byte: one emitter serves the writers and the counter alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "structured/records.h"
#include "json/writer.h"

namespace qx::structured {

enum class JsonForm : uint8_t { Compact, Sorted };

void write_content(json::Writer& w, const XlsxStructuredContent& c, JsonForm form);
void write_sheet(json::Writer& w, const XlsxExportSheet& s, JsonForm form);
void write_cell(json::Writer& w, const XlsxExportCell& c, JsonForm form);
void write_anchor(json::Writer& w, const XlsxAnchor& a, JsonForm form);
void write_diagnostic(json::Writer& w, const XlsxExportDiagnostic& d, JsonForm form);
// The bare array of diagnostics.
void write_diagnostics(json::Writer& w, std::span<const XlsxExportDiagnostic> list, JsonForm form);

// The compact document's text.
std::string compact_text(const XlsxStructuredContent& c);

// Exact byte lengths of the compact texts.
uint64_t measure(const XlsxStructuredContent& c);
uint64_t measure(const XlsxExportSheet& s);
uint64_t measure(const XlsxExportCell& c);
uint64_t measure(const XlsxExportMerge& m);
uint64_t measure(const XlsxExportTable& t);
uint64_t measure(const XlsxExportHyperlink& h);
uint64_t measure(const XlsxExportObject& o);
uint64_t measure(const XlsxExportDefinedName& n);
uint64_t measure(const XlsxExportDiagnostic& d);
uint64_t measure(const XlsxAnchor& a);

}  // namespace qx::structured
