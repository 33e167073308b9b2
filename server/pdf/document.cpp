// The flow of a story over pages, paragraphs through pango, tables with
// fixed columns and per-range styles, and the page canvas.
#include "pdf/document.h"

#include <cairo-pdf.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <unordered_map>
#include <vector>

namespace korvane::pdf {

// Pango and cairo objects of one document build; also the page canvas.
struct Element::Layout {
  // Borrowed by whoever draws; `build` creates these objects and releases them.
  cairo_t* cr = nullptr;
  PangoContext* pango = nullptr;
  // Indexed by the value of Font. The descriptions carry no size; `TextLayout::set` adds it to a
  // copy.
  PangoFontDescription* fonts[3] = {nullptr, nullptr, nullptr};
  // Images loaded ahead for the rows being drawn.
  std::unordered_map<const Element*, std::shared_ptr<const Picture>> pictures = {};
};

struct Canvas::Impl {
  Element::Layout& ctx;
  // Needed to turn the canvas's upward y into cairo's downward y.
  double page_height;
  // Colours, line width and font are kept here and handed to cairo when something is painted, so a
  // setter alone has no effect on the cairo context.
  struct State {
    Color fill = kBlack, stroke = kBlack;
    double line_width = 1;
    Font font = Font::Regular;
    double size = 10;
  };
  State state;
  std::vector<State> saved;
};

namespace {

constexpr const char* kFamily = "Liberation Sans";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pango expects valid UTF-8, and `split_into_items` steps by lead bytes, which would go astray on
// a broken sequence. Ill-formed bytes are replaced, so damaged text still draws instead of failing
// the document.
std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
      text.find('\0') == std::string_view::npos)
    return std::string(text);
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);  // stops at an embedded NUL, which draws nothing anyway
  g_free(fixed);
  return out;
}

void set_source(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

PangoFontDescription* font_of(Element::Layout& ctx, Font font) { return ctx.fonts[static_cast<int>(font)]; }

// Pango fits each line by walking the rest of the item (a run of text in one
// font) that the line starts in; without a break opportunity it walks it to
// its end, on every line: quadratic in one long word. Long texts are cut
// into items of about kItemBytes, each starting at a grapheme cluster, by
// an attribute left at its default value (font fallback on), so line
// fitting stays linear and the text looks the same. Texts up to
// kOneItemBytes stay one item and keep every kerning pair.
constexpr std::size_t kOneItemBytes = 1024;
constexpr std::size_t kItemBytes = 256;

// Walks the text by byte offset and character number together, because attributes are placed by
// bytes while the break table is indexed by character. 1500 ASCII bytes are cut at 256, 512, 768,
// 1024 and 1280, which gives six items.
void split_into_items(PangoLayout* layout, PangoContext* pango, const std::string& text) {
  if (text.size() <= kOneItemBytes) return;
  const auto chars = static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
  // Pango fills one entry per character plus one for the end of the text.
  std::vector<PangoLogAttr> attrs(chars + 1);
  pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1, pango_context_get_language(pango), attrs.data(),
                      static_cast<int>(attrs.size()));
  PangoAttrList* list = pango_attr_list_new();
  auto add_item = [&](std::size_t from, std::size_t to) {
    PangoAttribute* a = pango_attr_fallback_new(TRUE);
    a->start_index = static_cast<guint>(from);
    a->end_index = static_cast<guint>(to);
    // The list takes over the attribute, so it is not freed here.
    pango_attr_list_insert(list, a);
  };
  std::size_t start = 0, i = 0;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p), ++i) {
    const auto at = static_cast<std::size_t>(p - text.data());
    // A cut waits for the next cursor position, so an item can exceed kItemBytes but a base letter
    // stays with its combining marks.
    if (at - start >= kItemBytes && attrs[i].is_cursor_position) add_item(start, at), start = at;
  }
  // The rest after the last cut. It is not empty, since cuts fall before the end of the text.
  add_item(start, text.size());
  pango_layout_set_attributes(layout, list);
  // The layout holds its own reference; this drops the local one.
  pango_attr_list_unref(list);
}

// A pango layout of plain text in one font, not wrapped unless a width is given.
struct TextLayout {
  PangoLayout* layout;
  explicit TextLayout(Element::Layout& ctx) : layout(pango_layout_new(ctx.pango)) {}
  ~TextLayout() { g_object_unref(layout); }
  // A copy would release the same pango layout twice.
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  // The text goes in before the items, whose attributes are byte offsets into exactly this
  // validated text and not into the argument.
  void set(std::string_view text, Font font, double size, Element::Layout& ctx) {
    const std::string valid = valid_utf8(text);
    pango_layout_set_text(layout, valid.data(), static_cast<int>(valid.size()));
    split_into_items(layout, ctx.pango, valid);
    // The shared description is copied because the size differs from text to text. The static copy
    // borrows the family name, so it is used and freed while the original lives.
    PangoFontDescription* desc = pango_font_description_copy_static(font_of(ctx, font));
    // An absolute size is in device units, scaled by PANGO_SCALE, so a font size here is in the
    // page's points.
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
  }
};

// The baseline of a line within its leading: the glyphs' capital height
// centred in the line box.
double baseline_offset(double size, double leading) { return (leading + 0.7 * size) / 2; }

// ---- paragraphs ----------------------------------------------------------

class Paragraph final : public Element {
 public:
  Paragraph(std::string text, ParagraphStyle style) : _text(std::move(text)), _style(std::move(style)) {}

  // Shapes the text exactly as `draw` does with the same width and limit, so the height reserved
  // is the height used.
  double measure(Layout& ctx, double width, double max_height) const override {
    TextLayout t(ctx);
    shape(t, ctx, width, max_height);
    return height_of(t);
  }

  void draw(Layout& ctx, double x, double top, double width, double max_height,
            const std::optional<Color>& text_color) const override {
    TextLayout t(ctx);
    shape(t, ctx, width, max_height);
    draw_shaped(ctx, t, x, top, text_color);
  }

  // Shaped once, then measured and drawn (table cells).
  std::unique_ptr<TextLayout> shaped(Layout& ctx, double width, double max_height) const {
    auto t = std::make_unique<TextLayout>(ctx);
    shape(*t, ctx, width, max_height);
    return t;
  }
  // Line count times the style's leading, not pango's own line height; `draw_shaped` steps by the
  // same leading. Three lines at leading 12 are 36 high.
  double height_of(const TextLayout& t) const { return pango_layout_get_line_count(t.layout) * _style.leading; }
  // True when the line limit set in `shape` cost some text.
  static bool cut(const TextLayout& t) { return pango_layout_is_ellipsized(t.layout); }

  // Places the lines itself instead of letting pango show the whole layout, so they follow the
  // style's leading. With size 10 and leading 12 the baselines lie at top + 9.5, top + 21.5 and so
  // on. A colour passed in, such as a table's text colour, wins over the style's.
  void draw_shaped(Layout& ctx, const TextLayout& t, double x, double top, const std::optional<Color>& text_color) const {
    set_source(ctx.cr, text_color.value_or(_style.color));
    PangoLayoutIter* it = pango_layout_get_iter(t.layout);
    int line = 0;
    // A do-while fits because a layout has at least one line, even for empty text.
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      // logical.x holds the shift that centre or right alignment gives this line, in pango units.
      cairo_move_to(ctx.cr, x + static_cast<double>(logical.x) / PANGO_SCALE,
                    top + line * _style.leading + baseline_offset(_style.size, _style.leading));
      pango_cairo_show_layout_line(ctx.cr, pango_layout_iter_get_line_readonly(it));
      ++line;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
  }

  double space_before() const override { return _style.space_before; }
  double space_after() const override { return _style.space_after; }

 private:
  // The one place where wrapping, alignment and the line limit are set, shared by measuring and
  // drawing. An infinite max_height means no limit.
  void shape(TextLayout& t, Layout& ctx, double width, double max_height) const {
    t.set(_text, _style.font, _style.size, ctx);
    // Pango reads a width of -1 as "do not wrap". The floor of one point keeps a cell whose
    // padding uses up its width from getting there.
    pango_layout_set_width(t.layout, static_cast<int>(std::max(1.0, width) * PANGO_SCALE));
    // Breaks between words, and inside a word when it is too long for a line.
    pango_layout_set_wrap(t.layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(t.layout, _style.align == Align::Left     ? PANGO_ALIGN_LEFT
                                         : _style.align == Align::Center ? PANGO_ALIGN_CENTER
                                                                         : PANGO_ALIGN_RIGHT);
    if (std::isfinite(max_height)) {
      // As many lines as the box holds (at least one), the last one ellipsised.
      const int lines = std::max(1, static_cast<int>(std::floor(max_height / _style.leading + 1e-6)));
      // A negative height is a number of lines to pango, a positive one a distance. A box 30 high
      // at leading 12 gives 2 lines. The setting works only together with the ellipsis mode below.
      pango_layout_set_height(t.layout, -lines);
      pango_layout_set_ellipsize(t.layout, PANGO_ELLIPSIZE_END);
    }
  }

  std::string _text;
  ParagraphStyle _style;
};

// Takes up height and draws nothing. In the flow it moves to the next page like other elements
// when it does not fit.
class Spacer final : public Element {
 public:
  explicit Spacer(double h) : h_(h) {}
  double measure(Layout&, double, double) const override { return h_; }
  void draw(Layout&, double, double, double, double, const std::optional<Color>&) const override {}

 private:
  double h_;
};

class Rule final : public Element {
 public:
  Rule(double thickness, Color color, double after) : _thickness(thickness), _color(color), _after(after) {}
  double measure(Layout&, double, double) const override { return _thickness; }
  void draw(Layout& ctx, double x, double top, double width, double, const std::optional<Color>&) const override {
    set_source(ctx.cr, _color);
    cairo_set_line_width(ctx.cr, _thickness);
    cairo_set_line_cap(ctx.cr, CAIRO_LINE_CAP_BUTT);
    // A stroke lies half on each side of its path, so the path runs at half the thickness and the
    // line fills exactly top to top + thickness.
    cairo_move_to(ctx.cr, x, top + _thickness / 2);
    cairo_line_to(ctx.cr, x + width, top + _thickness / 2);
    cairo_stroke(ctx.cr);
  }
  double space_after() const override { return _after; }

 private:
  double _thickness;
  Color _color;
  double _after;
};

// Scales the picture's pixels onto a w x h box with its top left corner at (x, top); the
// proportions are the caller's choice. A picture 200 pixels wide in a box of 100 is scaled by 0.5.
void paint_picture(cairo_t* cr, const Picture& pic, double x, double top, double w, double h) {
  auto* surface = static_cast<cairo_surface_t*>(pic.cairo_surface());
  const int sw = cairo_image_surface_get_width(surface), sh = cairo_image_surface_get_height(surface);
  // A zero scale cannot be inverted and would put the cairo context into an error state, which
  // would spoil the rest of the document.
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, x, top);
  cairo_scale(cr, w / sw, h / sh);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_rectangle(cr, 0, 0, sw, sh);
  cairo_fill(cr);
  cairo_restore(cr);
}

class ImageElement final : public Element {
 public:
  ImageElement(std::filesystem::path path, double w, double h) : _path(std::move(path)), w_(w), h_(h) {}
  double measure(Layout&, double, double) const override { return h_; }
  std::optional<double> natural_width() const override { return w_; }
  std::optional<double> natural_height() const override { return h_; }
  void draw(Layout& ctx, double x, double top, double, double, const std::optional<Color>&) const override {
    // Table cells find their picture decoded by `load_pictures`; an image placed directly in the
    // flow is decoded here. A null entry means that decoding failed, and it is not tried again.
    auto found = ctx.pictures.find(this);
    auto pic = found != ctx.pictures.end() ? found->second : load();
    // Changed or damaged since it was chosen: the space stays empty.
    if (pic) paint_picture(ctx.cr, *pic, x, top, w_, h_);
  }
  // Failure becomes null instead of an exception, as this also runs on the threads of
  // `load_pictures`, where an escaping exception would end the process.
  std::shared_ptr<const Picture> load() const {
    try {
      return Picture::load(_path, w_, h_);
    } catch (const std::exception&) {
      return nullptr;
    }
  }

 private:
  std::filesystem::path _path;
  double w_, h_;
};

// Decodes the images of a set of cells on a few threads at once; decoding
// dominates the time of a report full of thumbnails.
void load_pictures(Element::Layout& ctx, const std::vector<const ImageElement*>& images) {
  constexpr std::size_t kThreads = 4;
  std::vector<std::shared_ptr<const Picture>> loaded(images.size());
  // Fewer than eight images are decoded on the calling thread.
  if (images.size() < 2 * kThreads) {
    for (std::size_t i = 0; i < images.size(); ++i) loaded[i] = images[i]->load();
  } else {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Thread t takes images t, t + 4, t + 8 and so on; with 10 images, thread 1 takes 1, 5 and
        // 9. No two threads write the same slot, so no lock is needed.
        for (std::size_t i = t; i < images.size(); i += kThreads) loaded[i] = images[i]->load();
      });
    // The map is filled after all threads have ended, so one thread alone touches the shared
    // context.
    for (auto& th : threads) th.join();
  }
  for (std::size_t i = 0; i < images.size(); ++i) ctx.pictures[images[i]] = std::move(loaded[i]);
}

// ---- tables ----------------------------------------------------------------

struct CellStyle {
  // Defaults for a cell that no style command covers.
  double pad_left = 6, pad_right = 6, pad_top = 3, pad_bottom = 3;
  VAlign valign = VAlign::Bottom;
  Align align = Align::Left;
  std::optional<Color> text_color;
};

// Negative indices count from the end: with 5 rows, -1 is row 4. The result can still lie outside
// the table, so callers clamp or compare it.
int resolve(int index, int n) { return index < 0 ? n + index : index; }

class TableElement final : public Element {
 public:
  // Brings the input to a regular grid that the other methods index without checks: short rows
  // gain empty cells, long ones lose the surplus, and rows without a given height get none. It
  // then resolves the style commands that act on cells into one CellStyle per cell.
  explicit TableElement(Table t) : t_(std::move(t)) {
    _cols = static_cast<int>(t_.col_widths.size());
    _rows = static_cast<int>(t_.rows.size());
    for (auto& row : t_.rows) row.resize(static_cast<std::size_t>(_cols));
    t_.row_heights.resize(static_cast<std::size_t>(_rows));
    t_.repeat_rows = std::clamp(t_.repeat_rows, 0, _rows);
    _styles.assign(static_cast<std::size_t>(_rows * _cols), CellStyle{});
    // Applied in order, so where ranges overlap the later command wins.
    for (const auto& c : t_.style.commands()) {
      for_each_cell(c.range, [&](int col, int row) {
        CellStyle& s = style(col, row);
        switch (c.kind) {
          case TableStyle::Kind::PadLeft: s.pad_left = c.value; break;
          case TableStyle::Kind::PadRight: s.pad_right = c.value; break;
          case TableStyle::Kind::PadTop: s.pad_top = c.value; break;
          case TableStyle::Kind::PadBottom: s.pad_bottom = c.value; break;
          case TableStyle::Kind::VAlign: s.valign = c.valign; break;
          case TableStyle::Kind::HAlign: s.align = c.align; break;
          case TableStyle::Kind::TextColor: s.text_color = c.color; break;
          // Backgrounds and lines are not properties of a cell; `draw_rows` reads them from the
          // commands.
          default: break;
        }
      });
    }
  }

  double width() const {
    double w = 0;
    for (double c : t_.col_widths) w += c;
    return w;
  }
  std::optional<double> natural_width() const override { return width(); }

  // The available width counts because narrower columns wrap text into more lines. The height
  // limit is ignored.
  double measure(Layout& ctx, double avail, double) const override {
    const auto widths = fitted_widths(avail);
    double h = 0;
    for (int r = 0; r < _rows; ++r) h += row_height(ctx, r, widths);
    return h;
  }

  // Draws all rows in one piece without page breaks, as for a table inside a cell. A table placed
  // directly in the story goes through `flow`.
  void draw(Layout& ctx, double x, double top, double avail, double, const std::optional<Color>&) const override {
    const auto widths = fitted_widths(avail);
    std::vector<int> rows(static_cast<std::size_t>(_rows));
    std::vector<double> heights(static_cast<std::size_t>(_rows));
    for (int r = 0; r < _rows; ++r) rows[r] = r, heights[r] = row_height(ctx, r, widths);
    draw_rows(ctx, x, top, widths, rows, heights);
  }

  // Places the table in the flow, row by row, starting a page where the
  // next row does not fit and repeating the header rows there.
  template <typename Flow>
  void flow(Flow& f) const {
    // Widths and row heights are settled once for the whole table, so columns line up across pages
    // and a repeated header keeps its height.
    const auto widths = fitted_widths(f.frame_width());
    const double x = f.frame_left() + offset_in(f.frame_width(), widths);
    std::vector<double> heights(static_cast<std::size_t>(_rows));
    for (int r = 0; r < _rows; ++r) heights[r] = row_height(f.layout(), r, widths);

    double header_h = 0;
    for (int r = 0; r < t_.repeat_rows; ++r) header_h += heights[r];
    // Not even the header and one more row fit here: start on a new page.
    const double first_block = header_h + (_rows > t_.repeat_rows ? heights[t_.repeat_rows] : 0);
    // The page change is skipped at the top of a page, where a new one would offer no more room.
    if (first_block > f.remaining() && !f.at_top()) f.new_page();

    std::vector<int> piece;
    std::vector<double> piece_h;
    double used = 0;
    // Begins an empty batch of rows. The header is put in for later pages only, as the first batch
    // receives the header rows from the main loop.
    auto start_piece = [&](bool with_header) {
      piece.clear(), piece_h.clear(), used = 0;
      if (!with_header) return;
      for (int r = 0; r < t_.repeat_rows; ++r) piece.push_back(r), piece_h.push_back(heights[r]), used += heights[r];
    };
    auto finish_piece = [&] {
      // Rows are gathered first and drawn as a batch, so that backgrounds, contents and lines can
      // be layered over all rows of the page.
      draw_rows(f.layout(), x, f.cursor(), widths, piece, piece_h);
      f.advance(used);
    };
    start_piece(false);
    std::size_t body_in_piece = 0;
    for (int r = 0; r < _rows; ++r) {
      const bool header = r < t_.repeat_rows;
      // The cursor stands still while a batch grows, so `used` is compared with the room below its
      // start. Requiring a body row in the batch gives each page at least one, so a row taller
      // than a page is placed and cannot cause page breaks without end.
      if (!header && body_in_piece > 0 && used + heights[r] > f.remaining() + 1e-6) {
        finish_piece();
        f.new_page();
        start_piece(true);
        body_in_piece = 0;
      }
      piece.push_back(r), piece_h.push_back(heights[r]), used += heights[r];
      if (!header) ++body_in_piece;
    }
    if (!piece.empty()) finish_piece();
  }

 private:
  CellStyle& style(int col, int row) { return _styles[static_cast<std::size_t>(row * _cols + col)]; }
  const CellStyle& style(int col, int row) const { return _styles[static_cast<std::size_t>(row * _cols + col)]; }

  template <typename F>
  void for_each_cell(const CellRange& range, F&& f) const {
    // Both ends are inclusive and cut to the table. A range that ends before it starts, or lies
    // wholly outside, visits no cell.
    const int c0 = std::max(0, resolve(range.col0, _cols)), c1 = std::min(_cols - 1, resolve(range.col1, _cols));
    const int r0 = std::max(0, resolve(range.row0, _rows)), r1 = std::min(_rows - 1, resolve(range.row1, _rows));
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) f(c, r);
  }
  bool in_rows(const CellRange& range, int row) const {
    // Needs no clamping, because the rows asked about exist and a bound outside the table excludes
    // none of them wrongly.
    return row >= resolve(range.row0, _rows) && row <= resolve(range.row1, _rows);
  }

  // Column widths, narrowed in proportion when the table is wider than the
  // space it is given.
  std::vector<double> fitted_widths(double avail) const {
    const double w = width();
    if (w <= avail + 1e-6 || w <= 0) return t_.col_widths;
    std::vector<double> out = t_.col_widths;
    // Columns of 200 and 300 in a space of 400 are multiplied by 0.8 and become 160 and 240. Fonts
    // and padding keep their size.
    for (double& c : out) c *= avail / w;
    return out;
  }
  double offset_in(double avail, const std::vector<double>& widths) const {
    // Sums the fitted widths, so a table that was narrowed to the available width gets no offset.
    double w = 0;
    for (double c : widths) w += c;
    if (t_.align == Align::Center) return std::max(0.0, (avail - w) / 2);
    if (t_.align == Align::Right) return std::max(0.0, avail - w);
    return 0;
  }

  double row_height(Layout& ctx, int r, const std::vector<double>& widths) const {
    // A given height is final, and `draw_rows` fits the content to it. Otherwise the tallest cell
    // decides, with its padding and own spacing; a row with no content has height 0.
    if (t_.row_heights[r]) return *t_.row_heights[r];
    double h = 0;
    for (int c = 0; c < _cols; ++c) {
      const auto& cell = t_.rows[r][c];
      if (!cell) continue;
      const CellStyle& s = style(c, r);
      const double inner_w = std::max(0.0, widths[c] - s.pad_left - s.pad_right);
      h = std::max(h, cell->space_before() + cell->measure(ctx, inner_w, INFINITY) + cell->space_after() +
                          s.pad_top + s.pad_bottom);
    }
    return h;
  }

  void draw_rows(Layout& ctx, double x, double top, const std::vector<double>& widths, const std::vector<int>& rows,
                 const std::vector<double>& heights) const {
    // Paints in three layers: backgrounds, contents, lines. `rows` holds table row numbers and
    // `heights` runs parallel to it, so a repeated header still finds its own styles and ranges
    // after a page break.
    cairo_t* cr = ctx.cr;
    std::vector<double> col_x(static_cast<std::size_t>(_cols) + 1, x);
    // Edges, one more than there are columns: column c spans col_x[c] to col_x[c + 1]. Rows work
    // the same way below.
    for (int c = 0; c < _cols; ++c) col_x[c + 1] = col_x[c] + widths[c];
    std::vector<double> row_top(rows.size() + 1, top);
    for (std::size_t i = 0; i < rows.size(); ++i) row_top[i + 1] = row_top[i] + heights[i];

    // Backgrounds, in command order.
    for (const auto& cmd : t_.style.commands()) {
      if (cmd.kind != TableStyle::Kind::Background) continue;
      set_source(cr, cmd.color);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!in_rows(cmd.range, rows[i])) continue;
        const int c0 = std::max(0, resolve(cmd.range.col0, _cols)), c1 = std::min(_cols - 1, resolve(cmd.range.col1, _cols));
        if (c0 > c1) continue;
        // One rectangle for the covered columns of a row, so no seams show between cells.
        cairo_rectangle(cr, col_x[c0], row_top[i], col_x[c1 + 1] - col_x[c0], heights[i]);
        cairo_fill(cr);
      }
    }

    // Contents, each clipped to its cell, the images decoded ahead.
    std::vector<const ImageElement*> images;
    for (int r : rows)
      for (const auto& cell : t_.rows[r])
        if (auto* img = dynamic_cast<const ImageElement*>(cell.get())) images.push_back(img);
    // Loads just the images of the rows being drawn, which keeps the decoded pictures of other
    // pages out of memory.
    load_pictures(ctx, images);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int r = rows[i];
      const bool fixed = t_.row_heights[r].has_value();
      for (int c = 0; c < _cols; ++c) {
        const auto& cell = t_.rows[r][c];
        if (!cell) continue;
        const CellStyle& s = style(c, r);
        const double inner_w = std::max(0.0, widths[c] - s.pad_left - s.pad_right);
        const double inner_h = std::max(0.0, heights[i] - s.pad_top - s.pad_bottom);
        // What is left for the content of a row with a given height. Rows sized by their content
        // need no limit.
        const double limit = fixed ? inner_h - cell->space_before() - cell->space_after() : INFINITY;
        double cx = col_x[c] + s.pad_left;
        double cw = inner_w;
        const auto* para = dynamic_cast<const Paragraph*>(cell.get());
        std::unique_ptr<TextLayout> text;
        if (para) {
          text = para->shaped(ctx, inner_w, limit);
          // Text that would be cut may use the cell's side padding first.
          if (fixed && Paragraph::cut(*text)) {
            // Tries again with one point kept at each side, and takes the result only when nothing
            // is cut then. A 60 wide cell with padding 6 goes from 48 to 58.
            auto wider = para->shaped(ctx, widths[c] - 2, limit);
            if (!Paragraph::cut(*wider)) text = std::move(wider), cx = col_x[c] + 1, cw = widths[c] - 2;
          }
        }
        // A paragraph that was shaped above is measured from that layout, so its text is not
        // shaped again for drawing.
        const double body_h = text ? para->height_of(*text) : cell->measure(ctx, inner_w, limit);
        const double content_h = cell->space_before() + body_h + cell->space_after();
        double y = row_top[i] + s.pad_top;
        // When the content is taller than the cell the shift is negative: 20 in 14 moves up by 3,
        // and the clip below trims both ends. Top alignment needs no shift.
        if (s.valign == VAlign::Middle) y += (inner_h - content_h) / 2;
        if (s.valign == VAlign::Bottom) y += inner_h - content_h;
        // The table's horizontal alignment moves content that reports a width of its own. A
        // paragraph is aligned by its own style while it is shaped.
        if (auto natural = cell->natural_width()) {
          const double w = std::min(*natural, inner_w);
          if (s.align == Align::Center) cx += (inner_w - w) / 2;
          if (s.align == Align::Right) cx += inner_w - w;
          cw = w;
        }
        cairo_save(cr);
        // Clips can only shrink in cairo, so the save and restore around this keep the next cell
        // from being cut to this one.
        cairo_rectangle(cr, col_x[c], row_top[i], widths[c], heights[i]);
        cairo_clip(cr);
        if (text)
          para->draw_shaped(ctx, *text, cx, y + cell->space_before(), s.text_color);
        else
          cell->draw(ctx, cx, y + cell->space_before(), cw, limit, s.text_color);
        cairo_restore(cr);
      }
    }
    // Drops the table's hold on the decoded pictures once the batch is drawn. The keys are plain
    // pointers, so they are not kept beyond it.
    for (const auto* img : images) ctx.pictures.erase(img);

    // Lines, in command order.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    for (const auto& cmd : t_.style.commands()) {
      using K = TableStyle::Kind;
      if (cmd.kind != K::Grid && cmd.kind != K::Box && cmd.kind != K::LineAbove && cmd.kind != K::LineBelow &&
          cmd.kind != K::LineBefore && cmd.kind != K::LineAfter)
        continue;
      // Cairo draws a width of zero as nothing or worse depends on no caller here: such commands
      // are skipped.
      if (cmd.value <= 0) continue;
      set_source(cr, cmd.color);
      cairo_set_line_width(cr, cmd.value);
      const int c0 = std::max(0, resolve(cmd.range.col0, _cols)), c1 = std::min(_cols - 1, resolve(cmd.range.col1, _cols));
      if (c0 > c1) continue;
      // Adds a segment to the current path; the stroke at the end paints all segments of the
      // command in one go.
      auto seg = [&](double x1, double y1, double x2, double y2) {
        cairo_move_to(cr, x1, y1);
        cairo_line_to(cr, x2, y2);
      };
      std::optional<std::size_t> first, last;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!in_rows(cmd.range, rows[i])) continue;
        if (!first) first = i;
        last = i;
        const double y0 = row_top[i], y1 = row_top[i + 1];
        switch (cmd.kind) {
          case K::Grid:
            // Runs to c1 + 1, as n columns have n + 1 vertical edges.
            for (int c = c0; c <= c1 + 1; ++c) seg(col_x[c], y0, col_x[c], y1);
            seg(col_x[c0], y0, col_x[c1 + 1], y0);
            seg(col_x[c0], y1, col_x[c1 + 1], y1);
            break;
          case K::LineAbove: seg(col_x[c0], y0, col_x[c1 + 1], y0); break;
          case K::LineBelow: seg(col_x[c0], y1, col_x[c1 + 1], y1); break;
          case K::LineBefore:
            for (int c = c0; c <= c1; ++c) seg(col_x[c], y0, col_x[c], y1);
            break;
          case K::LineAfter:
            for (int c = c0; c <= c1; ++c) seg(col_x[c + 1], y0, col_x[c + 1], y1);
            break;
          default: break;
        }
      }
      if (cmd.kind == K::Box && first)
        cairo_rectangle(cr, col_x[c0], row_top[*first], col_x[c1 + 1] - col_x[c0], row_top[*last + 1] - row_top[*first]);
      cairo_stroke(cr);
    }
  }

  Table t_;
  int _cols = 0, _rows = 0;
  std::vector<CellStyle> _styles;
};

// ---- the flow over pages --------------------------------------------------

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A cairo context keeps its first error and ignores later drawing, so one test per page and one at
// the end are enough.
void check(cairo_t* cr) {
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    throw PdfError(std::string("PDF drawing failed: ") + cairo_status_to_string(cairo_status(cr)));
}

class Flow {
 public:
  // Holds references only; the document template and the context must outlive the flow.
  Flow(const DocTemplate& doc, Element::Layout& ctx) : _doc(doc), _ctx(ctx) {}

  Element::Layout& layout() { return _ctx; }
  double frame_left() const { return _doc.margins.left; }
  double frame_width() const { return _doc.page_width - _doc.margins.left - _doc.margins.right; }
  double cursor() const { return y_; }
  double remaining() const { return _doc.page_height - _doc.margins.bottom - y_; }
  bool at_top() const { return y_ <= _doc.margins.top + 1e-9; }
  void advance(double h) { y_ += h; }

  void begin_page() {
    y_ = _doc.margins.top;
    const auto& callback = _page == 1 ? _doc.on_first_page : _doc.on_later_pages;
    if (callback) {
      Canvas::Impl impl{_ctx, _doc.page_height, {}, {}};
      Canvas canvas(impl);
      cairo_save(_ctx.cr);
      callback(canvas, PageInfo{_doc.page_width, _doc.page_height, _doc.margins, _page});
      cairo_restore(_ctx.cr);
    }
    check(_ctx.cr);
  }
  void new_page() {
    cairo_show_page(_ctx.cr);
    ++_page;
    begin_page();
  }

  void place(const Element& e) {
    if (auto* t = dynamic_cast<const TableElement*>(&e)) {
      t->flow(*this);
      return;
    }
    const double before = at_top() ? 0 : e.space_before();
    const double h = e.measure(_ctx, frame_width(), INFINITY);
    if (before + h > remaining() + 1e-6 && !at_top()) {
      new_page();
      place(e);
      return;
    }
    y_ += before;
    double x = frame_left();
    double w = frame_width();
    if (auto natural = e.natural_width()) x += std::max(0.0, (w - *natural) / 2), w = std::min(w, *natural);
    e.draw(_ctx, x, y_, w, INFINITY, std::nullopt);
    y_ += h;
    // Space after is skipped when it would only push past the page end.
    y_ = std::min(y_ + e.space_after(), _doc.page_height - _doc.margins.bottom);
  }

 private:
  const DocTemplate& _doc;
  Element::Layout& _ctx;
  double y_ = 0;
  int _page = 1;
};

}  // namespace

// ---- public functions -------------------------------------------------------

Color Color::hex(std::string_view text) {
  if (text.size() != 7 && text.size() != 9) throw std::invalid_argument("not a colour: " + std::string(text));
  if (text[0] != '#') throw std::invalid_argument("not a colour: " + std::string(text));
  double parts[4] = {0, 0, 0, 255};
  for (std::size_t i = 1, k = 0; i < text.size(); i += 2, ++k) {
    const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("not a colour: " + std::string(text));
    parts[k] = hi * 16 + lo;
  }
  return {parts[0] / 255, parts[1] / 255, parts[2] / 255, parts[3] / 255};
}

ElementPtr paragraph(std::string text, ParagraphStyle style) {
  return std::make_shared<Paragraph>(std::move(text), std::move(style));
}
ElementPtr spacer(double height) { return std::make_shared<Spacer>(height); }
ElementPtr rule(double thickness, Color color, double space_after) {
  return std::make_shared<Rule>(thickness, color, space_after);
}
ElementPtr image(std::filesystem::path path, double width, double height) {
  return std::make_shared<ImageElement>(std::move(path), width, height);
}
ElementPtr table(Table t) { return std::make_shared<TableElement>(std::move(t)); }

std::string build(const DocTemplate& doc, const Story& story) {
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_bytes, &out, doc.page_width, doc.page_height);
  cairo_t* cr = cairo_create(surface);
  PangoContext* pango = pango_cairo_create_context(cr);
  Element::Layout ctx{cr, pango, {}};
  // One point per unit, and unhinted metrics so text measures the same at
  // every size and position.
  pango_cairo_context_set_resolution(pango, 72.0);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(pango, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(pango, FALSE);
  for (Font f : {Font::Regular, Font::Bold, Font::Oblique}) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family_static(d, kFamily);
    pango_font_description_set_weight(d, f == Font::Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, f == Font::Oblique ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
    ctx.fonts[static_cast<int>(f)] = d;
  }
  auto release = [&] {
    for (auto* d : ctx.fonts) pango_font_description_free(d);
    g_object_unref(pango);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  };
  try {
    Flow flow(doc, ctx);
    flow.begin_page();
    for (const auto& e : story)
      if (e) flow.place(*e);
    check(cr);
    cairo_show_page(cr);
    cairo_surface_finish(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
      throw PdfError(std::string("PDF output failed: ") + cairo_status_to_string(cairo_surface_status(surface)));
  } catch (...) {
    release();
    throw;
  }
  release();
  return out;
}

// ---- canvas -------------------------------------------------------------------

void Canvas::save_state() {
  _impl.saved.push_back(_impl.state);
  cairo_save(_impl.ctx.cr);
}
void Canvas::restore_state() {
  if (_impl.saved.empty()) return;
  _impl.state = _impl.saved.back();
  _impl.saved.pop_back();
  cairo_restore(_impl.ctx.cr);
}
void Canvas::set_fill_color(Color c) { _impl.state.fill = c; }
void Canvas::set_stroke_color(Color c) { _impl.state.stroke = c; }
void Canvas::set_line_width(double w) { _impl.state.line_width = w; }
void Canvas::set_font(Font font, double size) { _impl.state.font = font, _impl.state.size = size; }
Color Canvas::fill_color() const { return _impl.state.fill; }
Color Canvas::stroke_color() const { return _impl.state.stroke; }
double Canvas::line_width() const { return _impl.state.line_width; }
std::pair<Font, double> Canvas::font() const { return {_impl.state.font, _impl.state.size}; }

namespace {
void paint(Canvas::Impl& impl, bool fill, bool stroke) {
  cairo_t* cr = impl.ctx.cr;
  if (fill) {
    set_source(cr, impl.state.fill);
    stroke ? cairo_fill_preserve(cr) : cairo_fill(cr);
  }
  if (stroke) {
    set_source(cr, impl.state.stroke);
    cairo_set_line_width(cr, impl.state.line_width);
    cairo_stroke(cr);
  }
  cairo_new_path(cr);
}
}  // namespace

void Canvas::rect(double x, double y, double w, double h, bool fill, bool stroke) {
  cairo_rectangle(_impl.ctx.cr, x, _impl.page_height - y - h, w, h);
  paint(_impl, fill, stroke);
}

void Canvas::round_rect(double x, double y, double w, double h, double radius, bool fill, bool stroke) {
  cairo_t* cr = _impl.ctx.cr;
  const double top = _impl.page_height - y - h;
  const double r = std::min({radius, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, top + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, top + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, top + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, top + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  paint(_impl, fill, stroke);
}

void Canvas::line(double x1, double y1, double x2, double y2) {
  cairo_t* cr = _impl.ctx.cr;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_move_to(cr, x1, _impl.page_height - y1);
  cairo_line_to(cr, x2, _impl.page_height - y2);
  paint(_impl, false, true);
}

double Canvas::string_width(std::string_view text) {
  TextLayout t(_impl.ctx);
  t.set(text, _impl.state.font, _impl.state.size, _impl.ctx);
  PangoRectangle logical;
  pango_layout_get_extents(t.layout, nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

void Canvas::draw_string(double x, double baseline, std::string_view text, Align align) {
  TextLayout t(_impl.ctx);
  t.set(text, _impl.state.font, _impl.state.size, _impl.ctx);
  PangoRectangle logical;
  pango_layout_get_extents(t.layout, nullptr, &logical);
  const double w = static_cast<double>(logical.width) / PANGO_SCALE;
  const double start = align == Align::Left ? x : align == Align::Center ? x - w / 2 : x - w;
  cairo_t* cr = _impl.ctx.cr;
  set_source(cr, _impl.state.fill);
  cairo_move_to(cr, start, _impl.page_height - baseline);
  pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(t.layout, 0));
  cairo_new_path(cr);
}

void Canvas::draw_picture(const Picture& picture, double x, double y, double w, double h) {
  paint_picture(_impl.ctx.cr, picture, x, _impl.page_height - y - h, w, h);
}

}  // namespace korvane::pdf
