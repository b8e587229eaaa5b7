// The floor under reading a part: every event, every attribute of every start tag walked and
// its value unescaped, which is what a reader that looks at everything pays.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "xml/text.h"
#include "xml/tokenizer.h"

namespace qx::bench {

inline size_t tokenize_all(std::string_view xml, std::string& scratch) {
  xml::Tokenizer t(xml);
  size_t events = 0;
  for (;;) {
    auto ev = t.next();
    if (!ev.ok() || ev->kind == xml::EventKind::Eof) break;
    ++events;
    if (ev->kind == xml::EventKind::Start) {
      xml::AttributeReader attrs(*ev);
      xml::Attribute a;
      while (true) {
        auto more = attrs.next(a);
        if (!more.ok() || !*more) break;
        auto v = xml::unescaped(a.raw_value, scratch);
        benchmark::DoNotOptimize(v);
      }
    }
  }
  return events;
}

}  // namespace qx::bench
