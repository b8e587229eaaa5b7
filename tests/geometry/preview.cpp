/*
 * Runs the chart layout into a recording scene and turns what it recorded into JSON or an SVG
 * picture. The layout fills two lists: the operations it asked for, which become the JSON, and the
 * display items made from them, which become the SVG. The lists can differ, since a text outside
 * the clip is an operation without an item. Text is drawn from the outlines of the embedded font,
 * so the picture does not depend on the viewer's fonts. Those outlines are gathered while items
 * are drawn, so the body of the SVG is built before its head.
 */
#include "geometry/preview.h"

#include <cmath>
#include <map>

#include "font/face.h"
#include "json/writer.h"

namespace qx::testing {

using namespace geometry;

namespace {

// Each command is an array of its letter and then its numbers, control points before the end
// point: a quadratic curve is ["Q", x1, y1, x, y].
void commands_json(json::Writer& w, const PathCommands& commands) {
  w.begin_array();
  for (const PathCommand& c : commands) {
    w.begin_array();
    switch (c.verb) {
      case PathVerb::MoveTo: w.string("M"), w.f64(c.x), w.f64(c.y); break;
      case PathVerb::LineTo: w.string("L"), w.f64(c.x), w.f64(c.y); break;
      case PathVerb::QuadTo: w.string("Q"), w.f64(c.x1), w.f64(c.y1), w.f64(c.x), w.f64(c.y); break;
      case PathVerb::CubicTo:
        w.string("C"), w.f64(c.x1), w.f64(c.y1), w.f64(c.x2), w.f64(c.y2), w.f64(c.x), w.f64(c.y);
        break;
      case PathVerb::Close: w.string("Z"); break;
    }
    w.end_array();
  }
  w.end_array();
}

// The width the text is drawn with at `size` pixels.
double shaped_width(const std::string& text, double size) {
  // Advances are summed as whole font units and scaled once at the end. With 1000 units to the em,
  // a sum of 2500 at size 16 gives 40 pixels.
  int64_t advance = 0;
  for (const font::ShapedGlyph& g : font::shape(text)) advance += g.x_advance;
  return static_cast<double>(advance) * size / font::metrics().units_per_em;
}

void number_key(json::Writer& w, std::string_view k, double v) {
  w.key(k);
  w.f64(v);
}

// Builds SVG text in `out`. One instance has to draw all items of a picture: the clip counter
// keeps ids unique within it, and `glyphs` gathers every outline its items refer to.
struct Svg {
  std::string out;
  std::map<uint32_t, std::string> glyphs;  // glyph id -> path data in font units
  int clips = 0;

  void num(double v) {
    char buf[32];
    // NaN or infinity would print as a word that SVG cannot read as a number, so 0 is written
    // instead.
    snprintf(buf, sizeof buf, "%.3f", std::isfinite(v) ? v : 0.0);
    out += buf;
  }
  void attr(std::string_view name, double v) {
    out += ' ';
    out += name;
    out += "=\"";
    num(v);
    out += '"';
  }
  void text_attr(std::string_view name, std::string_view v) {
    out += ' ';
    out += name;
    out += "=\"";
    // The value stands between double quotes, so a quote would end it early; & and < are not
    // allowed there as they are in XML.
    for (char c : v) {
      if (c == '"') out += "&quot;";
      else if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else out += c;
    }
    out += '"';
  }
  // An SVG colour with its opacity from "#RRGGBB" or "#RRGGBBAA".
  void paint(std::string_view name, const SharedText& colour) {
    // A missing colour counts as black. With nine characters the last two are the opacity in hex:
    // "#FF000080" gives #FF0000 and 128 / 255 = 0.502. They must be hex digits, or stoi throws.
    const std::string c = colour ? *colour : "#000000";
    text_attr(name, c.size() == 9 ? c.substr(0, 7) : c);
    if (c.size() == 9) {
      const int alpha = std::stoi(c.substr(7), nullptr, 16);
      attr(std::string(name) + "-opacity", alpha / 255.0);
    }
  }
  // Writes the clipPath element at once, so it has to be called before the item's own tag is
  // opened; inside the tag it would break the markup. No clip gives an empty id, for which
  // clipped() adds nothing.
  std::string clip_id(const std::optional<RectF>& r) {
    if (!r) return {};
    const std::string id = "c" + std::to_string(clips++);
    out += "<clipPath id=\"" + id + "\"><rect";
    attr("x", r->x), attr("y", r->y), attr("width", r->width), attr("height", r->height);
    out += "/></clipPath>";
    return id;
  }
  void clipped(const std::string& id) {
    if (!id.empty()) out += " clip-path=\"url(#" + id + ")\"";
  }

  // The outline of a glyph is fetched once and kept under its id. The reference stays valid while
  // more glyphs are added, because a map does not move its entries. A blank glyph is kept as an
  // empty string.
  const std::string& glyph(uint32_t id) {
    auto it = glyphs.find(id);
    if (it != glyphs.end()) return it->second;
    struct Outline : font::OutlineSink {
      std::string d;
      void pt(float x, float y) {
        char buf[48];
        snprintf(buf, sizeof buf, "%.1f %.1f ", x, y);
        d += buf;
      }
      void move_to(float x, float y) override { d += "M", pt(x, y); }
      void line_to(float x, float y) override { d += "L", pt(x, y); }
      void quad_to(float x1, float y1, float x, float y) override { d += "Q", pt(x1, y1), pt(x, y); }
      void cubic_to(float x1, float y1, float x2, float y2, float x, float y) override {
        d += "C", pt(x1, y1), pt(x2, y2), pt(x, y);
      }
      void close() override { d += "Z"; }
    } outline;
    font::glyph_outline(id, outline);
    return glyphs.emplace(id, std::move(outline.d)).first->second;
  }

  void item(const FillRect& r) {
    const std::string id = clip_id(r.clip);
    out += "<rect";
    attr("x", r.x), attr("y", r.y), attr("width", r.width), attr("height", r.height);
    paint("fill", r.color);
    clipped(id);
    out += "/>\n";
  }
  void item(const StrokeLine& l) {
    const std::string id = clip_id(l.clip);
    out += "<line";
    attr("x1", l.x1), attr("y1", l.y1), attr("x2", l.x2), attr("y2", l.y2), attr("stroke-width", l.width);
    paint("stroke", l.color);
    clipped(id);
    out += "/>\n";
  }
  void item(const PathItem& p) {
    const std::string id = clip_id(p.clip);
    out += "<path d=\"";
    for (const PathCommand& c : p.commands) {
      switch (c.verb) {
        case PathVerb::MoveTo: out += 'M', num(c.x), out += ' ', num(c.y); break;
        case PathVerb::LineTo: out += 'L', num(c.x), out += ' ', num(c.y); break;
        case PathVerb::QuadTo: out += 'Q', num(c.x1), out += ' ', num(c.y1), out += ' ', num(c.x), out += ' ', num(c.y); break;
        case PathVerb::CubicTo:
          out += 'C', num(c.x1), out += ' ', num(c.y1), out += ' ', num(c.x2), out += ' ', num(c.y2);
          out += ' ', num(c.x), out += ' ', num(c.y);
          break;
        case PathVerb::Close: out += 'Z'; break;
      }
    }
    out += '"';
    paint("fill", p.fill_color);
    // SVG strokes nothing unless told to, so without a stroke colour both attributes can be left
    // out.
    if (p.stroke_color) {
      paint("stroke", p.stroke_color);
      attr("stroke-width", p.stroke_width);
    }
    clipped(id);
    out += "/>\n";
  }
  // As text drawing paints a text item: shaped with the embedded face, placed by its alignment,
  // drawn straight when it fits its box and cut to the box's outer pixel bounds otherwise.
  void item(const TextItem& t) {
    // Written as a negated comparison so that a NaN size is turned away too.
    if (!(t.box.width > 0) || !(t.box.height > 0)) return;
    const font::FaceMetrics& m = font::metrics();
    // The item holds points: 12 become 16 pixels. `scale` then takes font units to pixels.
    const float px = t.size * 1.3333334f;
    const double scale = px / m.units_per_em;
    const std::vector<font::ShapedGlyph> run = font::shape(*t.text);
    int64_t advance = 0;
    for (const font::ShapedGlyph& g : run) advance += g.x_advance;
    const double w = static_cast<double>(advance) * scale;
    // Alignment 0 starts at the origin, 2 ends there, and any other value centres: an origin of 60
    // with a width of 40 starts at 40.
    const double start = t.align == 0 ? t.origin_x : t.align == 2 ? t.origin_x - w : t.origin_x - w * 0.5;
    // y grows downwards, so the ascender is subtracted to reach the top, and subtracting a
    // negative descender reaches below the baseline.
    const bool fits = start >= t.box.x && start + w <= t.box.x + t.box.width &&
                      t.origin_y - m.ascender * scale >= t.box.y &&
                      t.origin_y - m.descender * scale <= t.box.y + t.box.height;
    std::string id;
    if (!fits) {
      const double x0 = std::floor(t.box.x), y0 = std::floor(t.box.y);
      // A box from 10.4 with width 20 ends at 30.4, so the cut runs from 10 to 31 and is 21 wide.
      // It is at least one pixel each way.
      RectF cut{static_cast<float>(x0), static_cast<float>(y0),
                static_cast<float>(std::max(std::ceil(t.box.x + t.box.width) - x0, 1.0)),
                static_cast<float>(std::max(std::ceil(t.box.y + t.box.height) - y0, 1.0))};
      id = clip_id(cut);
    }
    out += "<g";
    paint("fill", t.color);
    clipped(id);
    out += ">";
    double pen = start;
    // Italics are a slant of the upright outline: each pixel of height moves a point 0.21 pixels
    // to the right.
    const double k = t.italic ? 0.21 * scale : 0;
    for (const font::ShapedGlyph& g : run) {
      const std::string& d = glyph(g.glyph);
      const double tx = pen + g.x_offset * scale, ty = t.origin_y - g.y_offset * scale;
      // Bold is the same outline drawn again 0.35 pixels further right. A blank glyph draws
      // nothing, but the pen still moves past it below.
      for (int pass = 0; pass < (t.bold ? 2 : 1) && !d.empty(); ++pass) {
        out += "<use xlink:href=\"#g" + std::to_string(g.glyph) + "\" transform=\"matrix(";
        // The fourth number is negative because font outlines have y growing upwards and SVG has
        // it growing downwards.
        num(scale), out += " 0 ", num(k), out += ' ', num(-scale), out += ' ', num(tx + pass * 0.35);
        out += ' ', num(ty), out += ")\"/>";
      }
      pen += g.x_advance * scale;
    }
    out += "</g>\n";
  }
};

}  // namespace

LaidOutChart lay_out(const ChartView& view, FrameRect frame, uint64_t budget) {
  LaidOutChart out;
  out.frame = frame;
  ChartScene scene;
  // The scene holds addresses: the layout writes straight into `out` and counts down the local
  // copy of the budget. What is left is therefore read only after layout_chart returns, and the
  // caller's number is untouched.
  scene.items = &out.items;
  scene.budget = &budget;
  scene.clip = {static_cast<float>(frame.x), static_cast<float>(frame.y), static_cast<float>(frame.width),
                static_cast<float>(frame.height)};
  scene.trace = &out.ops;
  layout_chart(view, frame, scene);
  out.state = scene.state;
  out.budget_left = budget;
  return out;
}

std::string ops_json(const std::vector<ChartDrawOp>& ops) {
  json::Writer w;
  w.begin_array();
  for (const ChartDrawOp& op : ops) {
    w.begin_object();
    if (const auto* r = std::get_if<RectOp>(&op)) {
      w.key("op"), w.string("rect"), w.key("fill"), w.string(r->fill);
      number_key(w, "x", r->x), number_key(w, "y", r->y);
      number_key(w, "width", r->width), number_key(w, "height", r->height);
    } else if (const auto* t = std::get_if<TextOp>(&op)) {
      w.key("op"), w.string("text"), w.key("text"), w.string(t->text), w.key("family"), w.string(t->family);
      number_key(w, "size", t->size), number_key(w, "spacing", t->spacing);
      w.key("weight"), w.u64(t->weight), w.key("italic"), w.boolean(t->italic);
      w.key("color"), w.string(t->color);
      number_key(w, "x", t->x), number_key(w, "y", t->y), number_key(w, "maxWidth", t->max_width);
      w.key("centred"), w.boolean(t->centred);
      // The measured width stands next to maxWidth, so a reader can tell whether the text overruns
      // its space.
      number_key(w, "advance", shaped_width(t->text, t->size));
    } else if (const auto* l = std::get_if<LineOp>(&op)) {
      w.key("op"), w.string("line"), w.key("color"), w.string(l->color);
      number_key(w, "x1", l->x1), number_key(w, "y1", l->y1), number_key(w, "x2", l->x2), number_key(w, "y2", l->y2);
      number_key(w, "width", l->width);
    } else if (const auto* p = std::get_if<PathOp>(&op)) {
      w.key("op"), w.string("path"), w.key("commands"), commands_json(w, p->commands);
      w.key("fill"), w.string(p->fill);
      w.key("stroke");
      // The key is written even without a stroke, with null, so every path object has the same
      // keys.
      if (p->stroke) w.string(*p->stroke);
      else w.null();
      number_key(w, "strokeWidth", p->stroke_width);
      w.key("box"), w.begin_array(), w.f64(p->x), w.f64(p->y), w.f64(p->width), w.f64(p->height), w.end_array();
    }
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::string chart_svg(const LaidOutChart& chart) {
  Svg body;
  // The overload of item() is chosen by the type of the display item, so a new type needs its own
  // overload here.
  for (const DisplayItem& item : chart.items) std::visit([&](const auto& i) { body.item(i); }, item);
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
  Svg head;
  // The frame's offset is repeated on the far side as an equal margin: x = 10 with width 400 gives
  // 420. A negative offset adds nothing.
  head.attr("width", chart.frame.width + 2 * std::max(chart.frame.x, 0.0));
  head.attr("height", chart.frame.height + 2 * std::max(chart.frame.y, 0.0));
  out += head.out;
  out += "><rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/><defs>";
  for (const auto& [id, d] : body.glyphs)
    if (!d.empty()) out += "<path id=\"g" + std::to_string(id) + "\" d=\"" + d + "\"/>";
  out += "</defs>\n";
  out += body.out;
  out += "</svg>\n";
  return out;
}

}  // namespace qx::testing
