#pragma once
// A small page-layout layer (document.cpp; Picture in picture.cpp) over
// cairo's PDF surface and pangocairo: a story of elements (paragraphs, spaces,
// rules, images, tables) flows from page to page inside the margins, and a
// page callback draws the fixed frame of each page under its body. Nothing
// here knows what a document is about.
//
//   pdf::ParagraphStyle body{.size = 9, .leading = 12};
//   pdf::Story story;
//   story.push_back(pdf::paragraph("Hello & <world>", body));   // plain text, never markup
//   story.push_back(pdf::table(pdf::Table{.col_widths = {100, 200}, .rows = {...}}));
//   std::string bytes = pdf::build({.margins = {36, 36, 84, 50}, .on_page = draw_frame}, story);
//
// Lengths are PDF points. Text is set in Liberation Sans (Helvetica's
// metrics); characters it lacks come from whatever font the system offers.
// Every text is shown as given: an invalid UTF-8 byte becomes U+FFFD.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::pdf {

constexpr double kA4Width = 595.28;
constexpr double kA4Height = 841.89;
constexpr double kInch = 72.0;

struct Color {
  double r = 0, g = 0, b = 0, a = 1;
  // "#RRGGBB" or "#RRGGBBAA"; throws std::invalid_argument otherwise.
  static Color hex(std::string_view text);
  bool operator==(const Color&) const = default;
};

inline constexpr Color kBlack{0, 0, 0, 1};
inline constexpr Color kWhite{1, 1, 1, 1};

enum class Font { Regular, Bold, Oblique };
enum class Align { Left, Center, Right };
enum class VAlign { Top, Middle, Bottom };

struct ParagraphStyle {
  std::string name;
  Font font = Font::Regular;
  double size = 10;
  double leading = 12;
  Color color = kBlack;
  Align align = Align::Left;
  double space_before = 0;
  double space_after = 0;
};

// Failure of the layer itself (cairo status, an image that cannot be drawn).
class PdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Pixel width and height of an image file, read from its header where the
// format allows (JPEG, PNG) and by decoding otherwise; nothing when the file
// is no readable image (missing, a folder, another kind of file, zero size).
std::optional<std::pair<int, int>> image_pixel_size(const std::filesystem::path& path);

// An image file decoded once and drawn any number of times (a logo on every
// page). Kept at no more than about 2 pixels per point of the largest size
// it is meant for; JPEG files go into the PDF as JPEG. Loading is
// thread-safe; drawing belongs to the thread that builds the document.
class Picture {
 public:
  // Throws PdfError when the file cannot be read as an image.
  static std::shared_ptr<const Picture> load(const std::filesystem::path& path, double max_width_pt,
                                             double max_height_pt);
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  int pixel_width() const { return _pixel_width; }    // of the file
  int pixel_height() const { return _pixel_height; }  // of the file
  void* cairo_surface() const { return _surface; }    // cairo_surface_t*

 private:
  Picture(void* surface, int w, int h) : _surface(surface), _pixel_width(w), _pixel_height(h) {}
  void* _surface;
  int _pixel_width, _pixel_height;
};

// Drawing surface of one page, in PDF page coordinates: origin at the
// bottom-left corner, y upwards, texts placed by their baseline.
class Canvas {
 public:
  struct Impl;
  explicit Canvas(Impl& impl) : _impl(impl) {}

  // Fill and stroke colours, line width and font.
  void save_state();
  void restore_state();

  void set_fill_color(Color c);
  void set_stroke_color(Color c);
  void set_line_width(double w);
  void set_font(Font font, double size);

  void rect(double x, double y, double w, double h, bool fill, bool stroke);
  void round_rect(double x, double y, double w, double h, double radius, bool fill, bool stroke);
  void line(double x1, double y1, double x2, double y2);
  // In the fill colour and the current font.
  void draw_string(double x, double baseline, std::string_view text, Align align = Align::Left);
  double string_width(std::string_view text);
  // Bottom-left corner at (x, y), scaled to w × h, its own transparency kept.
  void draw_picture(const Picture& picture, double x, double y, double w, double h);

  Color fill_color() const;
  Color stroke_color() const;
  double line_width() const;
  std::pair<Font, double> font() const;

 private:
  Impl& _impl;
};

// Something placed in the flow or in a table cell.
class Element {
 public:
  virtual ~Element() = default;
  struct Layout;
  // Height when set in the given width; `max_height` bounds what a fixed
  // table cell can show (text lines beyond it are cut with an ellipsis).
  virtual double measure(Layout& ctx, double width, double max_height) const = 0;
  // Natural width; paragraphs and rules take the width they are given.
  virtual std::optional<double> natural_width() const { return std::nullopt; }
  // Height of an element of fixed size (an image).
  virtual std::optional<double> natural_height() const { return std::nullopt; }
  virtual void draw(Layout& ctx, double x, double top, double width, double max_height,
                    const std::optional<Color>& text_color) const = 0;
  virtual double space_before() const { return 0; }
  virtual double space_after() const { return 0; }
};

using ElementPtr = std::shared_ptr<const Element>;
using Story = std::vector<ElementPtr>;

ElementPtr paragraph(std::string text, ParagraphStyle style);
ElementPtr spacer(double height);
// A horizontal line across the full frame width.
ElementPtr rule(double thickness, Color color, double space_after = 0);
// An image file drawn at exactly w × h; decoded when its page is drawn (the
// images of a table page in parallel). A file that cannot be decoded then
// leaves the space empty.
ElementPtr image(std::filesystem::path path, double width, double height);

// Cells by column and row; negative indices count from the end (-1 last).
struct CellRange {
  int col0 = 0, row0 = 0, col1 = -1, row1 = -1;
};
inline CellRange all_cells() { return {0, 0, -1, -1}; }
inline CellRange row_range(int row0, int row1 = -1) { return {0, row0, -1, row1 == -1 ? row0 : row1}; }

// Style commands over cell ranges, applied in the order given.
class TableStyle {
 public:
  enum class Kind {
    Background, TextColor, Grid, Box, LineAbove, LineBelow, LineBefore, LineAfter,
    PadLeft, PadRight, PadTop, PadBottom, VAlign, HAlign,
  };
  struct Command {
    Kind kind;
    CellRange range;
    double value = 0;  // line width or padding
    Color color = kBlack;
    VAlign valign = VAlign::Bottom;
    Align align = Align::Left;
  };

  TableStyle& background(CellRange r, Color c) { return add({Kind::Background, r, 0, c}); }
  // Overrides the text colour of paragraphs in the range.
  TableStyle& text_color(CellRange r, Color c) { return add({Kind::TextColor, r, 0, c}); }
  TableStyle& grid(CellRange r, double w, Color c) { return add({Kind::Grid, r, w, c}); }
  TableStyle& box(CellRange r, double w, Color c) { return add({Kind::Box, r, w, c}); }
  TableStyle& line_above(CellRange r, double w, Color c) { return add({Kind::LineAbove, r, w, c}); }
  TableStyle& line_below(CellRange r, double w, Color c) { return add({Kind::LineBelow, r, w, c}); }
  TableStyle& line_before(CellRange r, double w, Color c) { return add({Kind::LineBefore, r, w, c}); }
  TableStyle& line_after(CellRange r, double w, Color c) { return add({Kind::LineAfter, r, w, c}); }
  TableStyle& pad_left(CellRange r, double v) { return add({Kind::PadLeft, r, v}); }
  TableStyle& pad_right(CellRange r, double v) { return add({Kind::PadRight, r, v}); }
  TableStyle& pad_top(CellRange r, double v) { return add({Kind::PadTop, r, v}); }
  TableStyle& pad_bottom(CellRange r, double v) { return add({Kind::PadBottom, r, v}); }
  TableStyle& padding(CellRange r, double v) { return pad_left(r, v).pad_right(r, v).pad_top(r, v).pad_bottom(r, v); }
  TableStyle& valign(CellRange r, VAlign v) {
    Command c{Kind::VAlign, r};
    c.valign = v;
    return add(c);
  }
  TableStyle& halign(CellRange r, Align a) {
    Command c{Kind::HAlign, r};
    c.align = a;
    return add(c);
  }

  const std::vector<Command>& commands() const { return _commands; }

 private:
  TableStyle& add(Command c) {
    _commands.push_back(c);
    return *this;
  }
  std::vector<Command> _commands;
};

// A table of fixed column widths. A row height left open fits the row's
// content; a fixed one never grows, and content that needs more is cut at
// the cell's edges. Cells hold any element (a null one is empty). Defaults:
// padding 6 left and right, 3 top and bottom; content at the bottom left.
// A nested table wider than its cell is narrowed to fit it.
struct Table {
  std::vector<double> col_widths;
  std::vector<std::vector<ElementPtr>> rows;
  std::vector<std::optional<double>> row_heights = {};  // missing entries: fit content
  int repeat_rows = 0;                                  // repeated at the top of every page
  TableStyle style = {};
  Align align = Align::Center;  // in the frame
};
ElementPtr table(Table t);

struct Margins {
  double left = 72, right = 72, top = 72, bottom = 72;
};

// What the page callback knows of the page it draws.
struct PageInfo {
  double width = kA4Width, height = kA4Height;
  Margins margins;
  int page = 1;  // 1 on the first page
};

struct DocTemplate {
  double page_width = kA4Width;
  double page_height = kA4Height;
  Margins margins;
  // Called as each page begins, before its body is placed.
  std::function<void(Canvas&, const PageInfo&)> on_first_page;
  std::function<void(Canvas&, const PageInfo&)> on_later_pages;
};

// Lays the story out and returns the PDF file. Throws PdfError (or what a
// callback throws); no partial document is returned.
std::string build(const DocTemplate& doc, const Story& story);

}  // namespace korvane::pdf
