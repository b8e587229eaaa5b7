/*
 * Builds the expression tree of a formula from its tokens by recursive descent, with numeric
 * binding powers for the binary operators. Control runs from parse_expr through parse_unary,
 * parse_range_chain and parse_primary to primary_of, and what is handled deeper binds tighter:
 * binary operators, signs, intersection, ':' and then '%'. The methods share the token index i_,
 * which moves forward except when a tried intersection is taken back. The tree copies the texts it
 * needs, so it depends neither on the token list nor on the formula text.
 */
#include "calc/parser/parser.h"

#include <algorithm>

#include "base/text.h"
#include "calc/lexer.h"
#include "base/parallel.h"

namespace qx {
namespace {

// An operator is taken when `left` reaches the caller's minimum; `right` is the minimum for its
// right operand. As right = left + 1, equal operators group to the left: in 1-2-3 the second '-'
// (5) misses the minimum 6 set by the first, which gives (1-2)-3. Likewise 2^3^2 is (2^3)^2.
struct Binding {
  BinaryOp op;
  int left;
  int right;
};

bool infix(TokenKind k, Binding* b) {
  switch (k) {
    case TokenKind::Eq: *b = {BinaryOp::Eq, 1, 2}; return true;
    case TokenKind::Ne: *b = {BinaryOp::Ne, 1, 2}; return true;
    case TokenKind::Lt: *b = {BinaryOp::Lt, 1, 2}; return true;
    case TokenKind::Le: *b = {BinaryOp::Le, 1, 2}; return true;
    case TokenKind::Gt: *b = {BinaryOp::Gt, 1, 2}; return true;
    case TokenKind::Ge: *b = {BinaryOp::Ge, 1, 2}; return true;
    case TokenKind::Amp: *b = {BinaryOp::Concat, 3, 4}; return true;
    case TokenKind::Plus: *b = {BinaryOp::Add, 5, 6}; return true;
    case TokenKind::Minus: *b = {BinaryOp::Sub, 5, 6}; return true;
    case TokenKind::Star: *b = {BinaryOp::Mul, 7, 8}; return true;
    case TokenKind::Slash: *b = {BinaryOp::Div, 7, 8}; return true;
    case TokenKind::Caret: *b = {BinaryOp::Pow, 9, 10}; return true;
    default: return false;
  }
}

// Above the left power of '^' (9), so the sign takes its operand first: -2^2 reads as (-2)^2.
constexpr int kSignPower = 10;

std::optional<std::string> sheet_of(const Token& t) {
  if (!t.has_sheet) return std::nullopt;
  return std::string(t.sheet);
}

// Parsing functions fill `out` and its height and return false after recording the fault; heights
// are not kept in the tree. Out parameters avoid moving every node up through each level.
class Parser {
 public:
  Parser(const std::vector<Token>& tokens, size_t text_size)
      : t_(tokens), end_(static_cast<uint32_t>(text_size)) {}

  Result<Expr, FormulaParseError> run() {
    if (t_.empty()) return Err{FormulaParseError{"empty formula", 0}};
    Expr e;
    int h;
    if (!parse_expr(0, 0, e, h)) return Err{std::move(err_)};
    if (i_ < t_.size()) return Err{FormulaParseError{"unexpected trailing token", t_[i_].offset}};
    return e;
  }

 private:
  bool fail(const char* m, uint32_t offset) {
    err_ = FormulaParseError{m, offset};
    return false;
  }
  bool fail(std::string m, uint32_t offset) {
    err_ = FormulaParseError{std::move(m), offset};
    return false;
  }
  const Token* current() const { return i_ < t_.size() ? &t_[i_] : nullptr; }
  uint32_t offset_here() const { return i_ < t_.size() ? t_[i_].offset : end_; }
  bool at(TokenKind k) const { return i_ < t_.size() && t_[i_].kind == k; }

  // `children_max` is a copy, so callers may pass one variable for both. The operator loops deepen
  // the tree without recursion: 1+1+… gains a level per '+', so 100 terms pass with height 100 and
  // 101 fail.
  bool height_of(int children_max, int& h) {
    h = 1 + children_max;
    return h <= parser::kMaxFormulaDepth || fail("formula nesting too deep", offset_here());
  }

  bool parse_expr(int min_power, int depth, Expr& out, int& h) {
    // Bounds the recursion. Parentheses add depth but no node, so the height check alone would not
    // stop a long run of '('.
    if (depth > parser::kMaxFormulaDepth) return fail("formula nesting too deep", offset_here());
    if (!parse_unary(depth, out, h)) return false;
    Binding b;
    // In 1+2*3 the right side of '+' has minimum 6 and takes '*' (7) itself; in 1*2+3 the right
    // side of '*' has minimum 8, so '+' (5) is left to this loop and the product becomes its left
    // operand.
    while (i_ < t_.size() && infix(t_[i_].kind, &b) && b.left >= min_power) {
      ++i_;
      Expr right;
      int rh;
      if (!parse_expr(b.right, depth + 1, right, rh) || !height_of(std::max(h, rh), h)) return false;
      out = expr::Binary{b.op, Box<Expr>(std::move(out)), Box<Expr>(std::move(right))};
    }
    return true;
  }

  bool parse_unary(int depth, Expr& out, int& h) {
    if (at(TokenKind::Plus) || at(TokenKind::Minus)) {
      const UnaryOp op = t_[i_].kind == TokenKind::Minus ? UnaryOp::Minus : UnaryOp::Plus;
      ++i_;
      Expr operand;
      int oh;
      // The operand may hold further signs or an intersection: --1 nests two signs, and -A1 B1
      // negates the whole intersection.
      if (!parse_expr(kSignPower, depth + 1, operand, oh) || !height_of(oh, h)) return false;
      out = expr::Unary{op, Box<Expr>(std::move(operand))};
      return true;
    }
    if (!parse_range_chain(depth, out, h)) return false;
    while (intersects(out)) {
      // The right side is read on trial, and its tokens are given back if it is no reference. A
      // syntax fault inside it still fails the formula.
      const size_t before = i_;
      Expr right;
      int rh;
      if (!parse_range_chain(depth + 1, right, rh)) return false;
      // A space before anything else is white space: "A1 (1)" fails as it always did.
      if (!joins_references(right)) {
        i_ = before;
        break;
      }
      if (!height_of(std::max(h, rh), h)) return false;
      // An intersection has no node type of its own but is a call with two arguments; A1 B1 C1
      // nests to the left.
      expr::Call c{std::string(kIntersectionCall), {}, kUnknownFunction, false};
      c.args.push_back(std::move(out));
      c.args.push_back(std::move(right));
      out = std::move(c);
    }
    return true;
  }

  // White space between a reference and the start of another is the intersection operator.
  bool intersects(const Expr& left) const {
    if (i_ >= t_.size() || !t_[i_].spaced || !joins_references(left)) return false;
    switch (t_[i_].kind) {
      case TokenKind::Ref:
      case TokenKind::Range:
      case TokenKind::ColumnRange:
      case TokenKind::RowRange:
      case TokenKind::TableRef:
      case TokenKind::Name:
      case TokenKind::Ident:
      case TokenKind::ErrLit:
      case TokenKind::LParen: return true;
      default: return false;
    }
  }

  // Wider than is_reference: a name of letters alone, such as Total, may stand in an intersection
  // or union although ':' refuses it.
  static bool joins_references(const Expr& e) { return parser::is_reference(e) || e.kind() == ExprKind::Name; }

  bool parse_range_chain(int depth, Expr& out, int& h) {
    if (!parse_primary(depth, out, h)) return false;
    while (at(TokenKind::Colon)) {
      ++i_;
      Expr right;
      int rh;
      if (!parse_primary(depth + 1, right, rh)) return false;
      if (!parser::is_reference(out) || !parser::is_reference(right))
        return fail("':' joins two references", offset_here());
      if (!height_of(std::max(h, rh), h)) return false;
      out = expr::RangeOp{Box<Expr>(std::move(out)), Box<Expr>(std::move(right))};
    }
    return true;
  }

  bool parse_primary(int depth, Expr& out, int& h) {
    if (i_ >= t_.size()) return fail("unexpected end of formula", end_);
    const Token& t = t_[i_++];
    if (!primary_of(t, depth, out, h)) return false;
    // Percent belongs to the primary, before ':', '^' or a sign comes into play: 2^50% is 2^(50%),
    // and 50%% nests twice.
    while (at(TokenKind::Percent)) {
      ++i_;
      if (!height_of(h, h)) return false;
      out = expr::Percent{Box<Expr>(std::move(out))};
    }
    return true;
  }

  bool primary_of(const Token& t, int depth, Expr& out, int& h) {
    // The height of a leaf. parse_call leaves `h` alone when its parentheses are empty, so F()
    // relies on this value, as `ah` below relies on its own 1.
    h = 1;
    switch (t.kind) {
      case TokenKind::Num: out = expr::Number{t.number}; return true;
      case TokenKind::Str: out = expr::Text{std::string(t.text)}; return true;
      case TokenKind::Bool: out = expr::Bool{t.boolean}; return true;
      case TokenKind::ErrLit: out = expr::Error{t.error}; return true;
      case TokenKind::Ref:
        out = expr::Ref{sheet_of(t), t.range.start};
        if (t.spill) out = spill_of(std::move(out));
        return true;
      case TokenKind::Range: out = expr::Range{sheet_of(t), t.range}; return true;
      case TokenKind::ColumnRange: out = expr::ColumnRange{sheet_of(t), t.columns}; return true;
      case TokenKind::RowRange: out = expr::RowRange{sheet_of(t), t.rows}; return true;
      case TokenKind::TableRef: {
        TableSpec spec;
        spec.bands.assign(t.table.bands.begin(), t.table.bands.begin() + t.table.band_count);
        if (t.table.has_first) spec.first_column = std::string(t.table.first_column);
        if (t.table.has_last) spec.last_column = std::string(t.table.last_column);
        out = expr::TableRef{std::string(t.text), Box<TableSpec>(std::move(spec))};
        return true;
      }
      case TokenKind::Name: out = expr::Name{std::string(t.text), std::string(t.sheet)}; return true;
      case TokenKind::Ident:
        // `spaced` is not consulted here, so a name, a space and '(' make a call, not an
        // intersection.
        if (at(TokenKind::LParen)) {
          if (!parse_call(t.text, depth, out, h)) return false;
          // LAMBDA(x, x + 1)(5): the lambda applied where it is written.
          while (at(TokenKind::LParen) && applies_lambda(out)) {
            int ah = 1;
            Expr callee = std::move(out);
            if (!parse_call("", depth + 1, out, ah) || !height_of(std::max(h, ah), h)) return false;
            auto& applied = *out.get<expr::Call>();
            // The callee becomes argument 0 of a call without a name, so the example holds the
            // lambda and 5. The printer relies on this layout.
            applied.args.insert(applied.args.begin(), std::move(callee));
          }
          return true;
        }
        out = expr::Name{std::string(t.text), std::nullopt};
        return true;
      case TokenKind::LParen:
        if (!parse_expr(0, depth + 1, out, h)) return false;
        // (A1,B1) is a union; in (1,2) the first item is no reference, so the comma fails the
        // check for ')'.
        if (at(TokenKind::Comma) && joins_references(out) && !parse_union(depth, out, h)) return false;
        if (!at(TokenKind::RParen)) return fail("expected ')'", offset_here());
        ++i_;
        return true;
      case TokenKind::LBrace: return parse_array(depth, out, h);
      default: return fail("unexpected token " + std::string(token_kind_name(t.kind)), t.offset);
    }
  }

  // The references after the first of a parenthesized union, up to the ')'.
  bool parse_union(int depth, Expr& out, int& h) {
    expr::Call u{std::string(kUnionCall), {}, kUnknownFunction, false};
    u.args.push_back(std::move(out));
    int max_h = h;
    while (at(TokenKind::Comma)) {
      ++i_;
      // Taken before the item is read, so that the fault points at its start.
      const uint32_t at_item = offset_here();
      int ih;
      if (!parse_expr(0, depth + 1, u.args.emplace_back(), ih)) return false;
      if (!joins_references(u.args.back())) return fail("a union joins references", at_item);
      max_h = std::max(max_h, ih);
      if (u.args.size() > parser::kMaxArrayItems) return fail("union too large", offset_here());
    }
    if (!height_of(max_h, h)) return false;
    out = std::move(u);
    return true;
  }

  // Items lie row by row in one list, and row_count counts those of the current row. {1,2;3,4}
  // gives four items with cols 2, while {1,2;3} fails at its '}'. An empty {} fails as well, since
  // parse_expr meets '}' where an item must start.
  bool parse_array(int depth, Expr& out, int& h) {
    expr::Array a;
    int max_h = 0;
    size_t row_count = 0;
    size_t cols = 0;
    bool first_row = true;
    for (;;) {
      int eh;
      if (!parse_expr(0, depth + 1, a.items.emplace_back(), eh)) return false;
      max_h = std::max(max_h, eh);
      if (a.items.size() > parser::kMaxArrayItems) return fail("array constant too large", offset_here());
      ++row_count;
      const Token* t = current();
      if (!t) return fail("expected ',', ';' or '}'", end_);
      if (t->kind == TokenKind::Comma) {
        ++i_;
        continue;
      }
      if (t->kind != TokenKind::Semicolon && t->kind != TokenKind::RBrace)
        return fail("expected ',', ';' or '}'", t->offset);
      if (first_row) {
        cols = row_count;
        first_row = false;
      } else if (row_count != cols) {
        return fail("ragged array constant", t->offset);
      }
      ++i_;
      row_count = 0;
      if (t->kind == TokenKind::RBrace) break;
    }
    if (!height_of(max_h, h)) return false;
    a.cols = static_cast<uint32_t>(cols);
    out = std::move(a);
    return true;
  }

  // A1# becomes ANCHORARRAY(A1) with the spill flag set, from which the printer writes the '#'
  // again.
  static Expr spill_of(Expr cell) {
    static const FunctionId anchor_array = functions::lookup_function("ANCHORARRAY");
    expr::Call c{"ANCHORARRAY", {}, anchor_array, true};
    c.args.push_back(std::move(cell));
    return c;
  }

  // An empty name marks an earlier application, so LAMBDA(…)(1)(2) goes on. SUM(1)(2) does not,
  // and its second '(' is left over as a trailing token.
  static bool applies_lambda(const Expr& e) {
    const auto* c = e.get<expr::Call>();
    if (!c) return false;
    std::string_view n = c->name;
    if (n.size() >= 6 && text::ascii_iequals(n.substr(0, 6), "_xlfn.")) n.remove_prefix(6);
    return n.empty() || text::ascii_iequals(n, "LAMBDA");
  }

  bool parse_call(std::string_view name, int depth, Expr& out, int& h) {
    expr::Call c;
    c.name = std::string(name);
    c.id = functions::lookup_function(name);
    ++i_;  // "("
    int max_h = 0;
    if (at(TokenKind::RParen)) {
      ++i_;
    } else {
      for (;;) {
        // A separator where an argument would start stands for an omitted one: F(1,) has two
        // arguments, the second an empty value, while F() has none.
        if (at(TokenKind::Comma) || at(TokenKind::RParen)) {
          c.args.emplace_back(expr::Value{});
          max_h = std::max(max_h, 1);
        } else {
          int ah;
          if (!parse_expr(0, depth + 1, c.args.emplace_back(), ah)) return false;
          max_h = std::max(max_h, ah);
        }
        const Token* t = current();
        if (!t) return fail("expected ',' or ')'", end_);
        if (t->kind == TokenKind::Comma) {
          ++i_;
          continue;
        }
        if (t->kind != TokenKind::RParen) return fail("expected ',' or ')'", t->offset);
        ++i_;
        break;
      }
      if (!height_of(max_h, h)) return false;
    }
    out = std::move(c);
    return true;
  }

  const std::vector<Token>& t_;
  uint32_t end_;
  size_t i_ = 0;
  FormulaParseError err_;
};

}  // namespace

// Judges the form of the node, not its value: a call counts whatever its function is.
bool parser::is_reference(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Error:
    case ExprKind::Ref:
    case ExprKind::Range:
    case ExprKind::ColumnRange:
    case ExprKind::RowRange:
    case ExprKind::TableRef:
    case ExprKind::RangeOp:
    case ExprKind::Call:
      return true;
    case ExprKind::Name: {
      std::string_view n = e.get<expr::Name>()->name;
      while (!n.empty() && n.front() == '$') n.remove_prefix(1);
      while (!n.empty() && n.back() == '$') n.remove_suffix(1);
      if (n.empty()) return false;
      // Letters alone or digits alone look like half of a column or row range, so $AB and 12 are
      // refused while Rate_1 is accepted.
      const bool letters = std::all_of(n.begin(), n.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      });
      const bool digits = std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
      return !letters && !digits;
    }
    default:
      return false;
  }
}

Result<Expr, FormulaParseError> lexer::parse_formula(std::string_view text) {
  // Formulas are parsed one after another by the thousand: the token storage stays with the
  // thread, unless a huge formula made it large.
  constexpr size_t kKeptTokens = 256;
  // The next formula on this thread overwrites the list, so no other parse may start on the thread
  // while run() reads it.
  TokenList& tokens = parallel::per_thread<TokenList, struct FormulaTokens>();
  // The lambda confines the early return on a lexical fault, so the storage check after it runs
  // for failed formulas too.
  auto tree = [&]() -> Result<Expr, FormulaParseError> {
    QX_CHECK(tokenize_into(text, tokens));
    return Parser(tokens.tokens, text.size()).run();
  }();
  if (tokens.tokens.capacity() > kKeptTokens) tokens = TokenList{};
  return tree;
}

}  // namespace qx
