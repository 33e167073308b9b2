/*
 * Provides the parts that reports have in common, from the PDF page frame to the download
 * response. For a PDF, report_template draws the band and footer on each page, while
 * add_report_head and add_closing_note append the title block, the filter band and the last line
 * to the caller's story, with styles from _make_styles. The value helpers turn JSON fields into
 * display text, partly in Python's notation, and filter_line joins them into the summary. _stream
 * comes last and wraps the finished content, held in memory as a whole, in a response with its
 * headers.
 */
#include "api/report_look.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "utils/logging.h"
#include "utils/universal_path.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using web::Json;

// In points, like the other page measures here. The logo, 36 high, is drawn 11 above the lower
// edge, which leaves 11 above it as well.
constexpr double kBandH = 58;

// Reads Python's notation of a list of quoted strings: [ 'a', "b\\c", ].
std::optional<std::vector<std::string>> parse_literal_list(const std::string& text) {
  // A strict reader: i passes over the text once, and whatever does not fit gives nullopt, so the
  // caller can take the text as a single path. "['a.jpg', 'b.jpg']" gives two items, while "a.jpg"
  // and a list with text after its bracket give nullopt.
  std::size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  skip();
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  ++i;
  std::vector<std::string> items;
  skip();
  // An empty list is a result of its own, not a failure: the caller then has no candidates, where
  // nullopt would make it try the brackets as a path.
  if (i < text.size() && text[i] == ']') {
    ++i;
    skip();
    return i == text.size() ? std::optional(items) : std::nullopt;
  }
  while (true) {
    skip();
    if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) return std::nullopt;
    const char quote = text[i++];
    std::string item;
    while (true) {
      if (i >= text.size()) return std::nullopt;
      char c = text[i++];
      if (c == quote) break;
      // As in Python, a quoted string cannot run over a line end; the break has to be written as
      // an escape.
      if (c == '\n') return std::nullopt;
      if (c == '\\') {
        if (i >= text.size()) return std::nullopt;
        const char e = text[i++];
        switch (e) {
          case 'n': item += '\n'; break;
          case 't': item += '\t'; break;
          case 'r': item += '\r'; break;
          case '\\': case '\'': case '"': item += e; break;
          default: item += '\\', item += e; break;  // unknown escapes stay as written
        }
        continue;
      }
      item += c;
    }
    items.push_back(std::move(item));
    skip();
    if (i < text.size() && text[i] == ',') {
      ++i;
      skip();
      // One comma before the closing bracket is accepted, as in "['a',]". A second comma is turned
      // away by the quote check at the top of the loop.
      if (i < text.size() && text[i] == ']') break;
      continue;
    }
    if (i < text.size() && text[i] == ']') break;
    return std::nullopt;
  }
  ++i;
  skip();
  if (i != text.size()) return std::nullopt;
  return items;
}

// Blanks go first and quotes second, so " 'a.jpg' " becomes a.jpg, while blanks inside the quotes
// stay. Quotes are taken off at each end whether or not they match.
std::string strip_candidate(std::string s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.erase(s.begin());
  while (!s.empty() && space(s.back())) s.pop_back();
  auto quote = [](char c) { return c == '\'' || c == '"'; };
  while (!s.empty() && quote(s.front())) s.erase(s.begin());
  while (!s.empty() && quote(s.back())) s.pop_back();
  return s;
}

// Accepts a JSON array, the text of a Python list or a single path. The order is kept, as
// _make_thumbnail uses the first candidate that works.
std::vector<std::string> thumbnail_candidates(const Json& v) {
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& item : v) out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  } else if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    if (auto list = parse_literal_list(text))
      out = std::move(*list);
    else
      out.push_back(text);
  } else {
    out.push_back(v.dump());
  }
  return out;
}

// The characters that may stand unescaped in an extended header value. The percent sign,
// apostrophe and asterisk are not among them, so _stream escapes those.
bool attr_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Styles _make_styles() {
  using pdf::Align;
  using pdf::Font;
  Styles s;
  // The keys are a contract with the callers: add_report_head and add_closing_note fetch theirs
  // with at(), so a key renamed here has to be renamed there too.
  auto add = [&](const char* key, pdf::ParagraphStyle style) { s.emplace(key, std::move(style)); };
  add("title", {.name = "T", .font = Font::Bold, .size = 20, .leading = 24, .color = BRAND_DARK, .align = Align::Left,
                .space_before = 0, .space_after = 3});
  add("sub", {.name = "S", .font = Font::Regular, .size = 9, .leading = 12, .color = TEXT_GREY, .align = Align::Left,
              .space_before = 0, .space_after = 2});
  add("flabel", {.name = "FL", .font = Font::Bold, .size = 8.5, .leading = 12, .color = BRAND_BLUE,
                 .align = Align::Left, .space_before = 4, .space_after = 3});
  add("fval", {.name = "FV", .font = Font::Regular, .size = 8.5, .leading = 13, .color = TEXT_GREY,
               .align = Align::Left, .space_before = 0, .space_after = 0});
  add("hdr", {.name = "H", .font = Font::Bold, .size = 7.5, .leading = 10, .color = pdf::kWhite,
              .align = Align::Center, .space_before = 0, .space_after = 0});
  add("cell", {.name = "C", .font = Font::Regular, .size = 8, .leading = 10, .color = BRAND_DARK, .align = Align::Left,
               .space_before = 0, .space_after = 0});
  add("cell_c", {.name = "CC", .font = Font::Regular, .size = 8, .leading = 10, .color = BRAND_DARK,
                 .align = Align::Center, .space_before = 0, .space_after = 0});
  add("cell_green", {.name = "CG", .font = Font::Bold, .size = 8, .leading = 10, .color = SUCCESS_GREEN,
                     .align = Align::Center, .space_before = 0, .space_after = 0});
  add("note", {.name = "N", .font = Font::Oblique, .size = 7.5, .leading = 12, .color = TEXT_LIGHT,
               .align = Align::Center, .space_before = 0, .space_after = 0});
  return s;
}

pdf::ElementPtr _make_thumbnail(const Json& path_val, double max_w, double fixed_h) {
  if (path_val.is_null()) return nullptr;
  if ((path_val.is_string() || path_val.is_array()) && path_val.empty()) return nullptr;
  if (path_val.is_string() && path_val.get_ref<const std::string&>() == "[]") return nullptr;
  // The first candidate that exists and whose pixel size can be read is used. Others are passed
  // over, and null tells the caller that there is no picture to place.
  for (const auto& candidate : thumbnail_candidates(path_val)) {
    const fs::path path = strip_candidate(candidate);
    // With an error_code, exists() reports a path it cannot examine as missing instead of
    // throwing.
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) continue;
    const auto size = pdf::image_pixel_size(path);
    if (!size) continue;
    const auto [iw, ih] = *size;
    // The height is fixed and the width follows the shape of the image, unless it gets too wide.
    // For a height of 30 and a maximum width of 80, an image of 400 by 100 pixels would be 120
    // wide, so it becomes 80 by 20.
    double w = fixed_h * iw / ih, h = fixed_h;
    if (w > max_w) w = max_w, h = max_w * ih / iw;
    return pdf::image(path, w, h);
  }
  return nullptr;
}

// Null makes _header_footer draw the wordmark instead. A missing file leads there silently, an
// existing one that cannot be loaded leaves a warning, and neither stops the report.
std::shared_ptr<const pdf::Picture> report_logo() {
  const char* setting = std::getenv("KORVANE_LOGO_PATH");
  const fs::path path = get_resource_path(setting ? setting : "assets/korvane.png");
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return nullptr;
  try {
    const auto size = pdf::image_pixel_size(path);
    if (!size) throw pdf::PdfError("not a readable image");
    // Loaded for a height of 36 points with the width in proportion, the same size at which
    // _header_footer draws it; change both together.
    return pdf::Picture::load(path, 36.0 * size->first / size->second, 36);
  } catch (const std::exception& e) {
    get_logger("korvane.reports")
        ->warn("KORVANE_LOGO_PATH: {} is not a readable image ({}); the reports show the wordmark", path.string(),
                  e.what());
    return nullptr;
  }
}

void _header_footer(pdf::Canvas& canvas, const pdf::PageInfo& doc, const std::shared_ptr<const pdf::Picture>& logo) {
  using pdf::Align;
  using pdf::Font;
  // PDF coordinates start at the bottom left, so places in the band are counted down from H. The
  // state saved here is restored at the end, which keeps the frame's colours, fonts and line
  // widths out of the page content.
  canvas.save_state();
  const double W = pdf::kA4Width, H = pdf::kA4Height;
  const double lm = doc.margins.left, rm = doc.margins.right;

  canvas.set_fill_color(HEADER_BG);
  canvas.rect(0, H - kBandH, W, kBandH, true, false);
  canvas.set_fill_color(BRAND_BLUE);
  canvas.rect(0, H - kBandH - 3, W, 3, true, false);

  if (logo) {
    const double logo_h = 36, logo_w = 36.0 * logo->pixel_width() / logo->pixel_height();
    canvas.draw_picture(*logo, lm, H - kBandH + 11, logo_w, logo_h);
  } else {
    canvas.set_font(Font::Bold, 18);
    canvas.set_fill_color(BRAND_BLUE);
    // The product name split after its third letter, in two colours.
    canvas.draw_string(lm, H - 39, "Kor");
    canvas.set_fill_color(ACCENT_TEAL);
    // The offset of 32 is the room for the first part in 18 point bold; another size or split
    // needs another offset.
    canvas.draw_string(lm + 32, H - 39, "vane");
  }

  canvas.set_font(Font::Bold, 14);
  canvas.set_fill_color(pdf::kWhite);
  canvas.draw_string(W - rm, H - 26, "Korvane", Align::Right);
  canvas.set_font(Font::Regular, 8);
  canvas.set_fill_color(ACCENT_TEAL);
  canvas.draw_string(W - rm, H - 39, "A Tesmora Company", Align::Right);

  const double sep_x = W - rm - 105;
  canvas.set_stroke_color(pdf::Color::hex("#ffffff30"));
  canvas.set_line_width(0.8);
  canvas.line(sep_x, H - 48, sep_x, H - 12);

  canvas.set_stroke_color(MID_GREY);
  canvas.set_line_width(0.5);
  canvas.line(lm, 38, W - rm, 38);

  // One reading of the clock serves both footer texts, so on a page the date and the year cannot
  // fall on different sides of New Year.
  const auto now = std::chrono::system_clock::now();
  canvas.set_font(Font::Regular, 7);
  canvas.set_fill_color(TEXT_LIGHT);
  canvas.draw_string(lm, 27, "Generated: " + local_time_text("%Y-%m-%d %H:%M", now));
  canvas.draw_string(W / 2, 27, "© " + local_time_text("%Y", now) + " Tesmora. All rights reserved.", Align::Center);

  canvas.set_fill_color(BRAND_BLUE);
  // The box reaches 48 points inwards from the right margin, and its text is centred 24 points in,
  // at the middle.
  canvas.round_rect(W - rm - 48, 18, 48, 14, 4, true, false);
  canvas.set_font(Font::Bold, 7.5);
  canvas.set_fill_color(pdf::kWhite);
  canvas.draw_string(W - rm - 24, 22, "Page " + std::to_string(doc.page), Align::Center);

  canvas.restore_state();
}

pdf::DocTemplate report_template(std::shared_ptr<const pdf::Picture> logo, const web::Cancellation& cancel) {
  // Called for the first page and for later ones alike, with the check before any drawing, so a
  // cancelled report stops at a page boundary. Both values are captured by copy because the
  // template is used after this function has returned.
  auto frame = [logo, cancel](pdf::Canvas& c, const pdf::PageInfo& page) {
    cancel.check();
    _header_footer(c, page, logo);
  };
  // The band and the line under it take 61 points of the top margin of 84, and the footer rule at
  // 38 lies within the bottom margin of 50, so the content keeps clear of both.
  return {.page_width = pdf::kA4Width,
          .page_height = pdf::kA4Height,
          .margins = {.left = 36, .right = 36, .top = 84, .bottom = 50},
          .on_first_page = frame,
          .on_later_pages = frame};
}

void add_report_head(pdf::Story& story, const Styles& s, const std::string& title, const std::string& generated,
                     const std::string& filter_line, const std::string& count_label, const std::string& count_text) {
  // The story is laid out in the order of the calls, so the head has to be added before the
  // report's own content.
  story.push_back(pdf::spacer(4));
  story.push_back(pdf::paragraph(title, s.at("title")));
  story.push_back(pdf::paragraph(generated, s.at("sub")));
  story.push_back(pdf::spacer(8));
  story.push_back(pdf::rule(1.5, BRAND_BLUE, 10));

  const pdf::ParagraphStyle rn{.name = "RN", .font = pdf::Font::Bold, .size = 14, .leading = 12, .color = BRAND_BLUE,
                               .align = pdf::Align::Center, .space_before = 0, .space_after = 0};
  // The inner tables' own padding: none at the sides, the band's 12 pt
  // already keep the texts off its edges.
  auto inner = [](double width, pdf::ElementPtr top, pdf::ElementPtr bottom) {
    pdf::Table t{.col_widths = {width}, .rows = {{std::move(top)}, {std::move(bottom)}}};
    t.style.pad_left(pdf::all_cells(), 0).pad_right(pdf::all_cells(), 0);
    return pdf::table(std::move(t));
  };
  pdf::Table fbox{.col_widths = {0.7 * PAGE_W, 0.3 * PAGE_W},
                  .rows = {{inner(0.7 * PAGE_W, pdf::paragraph("Applied Filters", s.at("flabel")),
                                  pdf::paragraph(filter_line, s.at("fval"))),
                            inner(0.3 * PAGE_W, pdf::paragraph(count_label, s.at("fval")),
                                  pdf::paragraph(count_text, rn))}}};
  fbox.style.background(pdf::all_cells(), LIGHT_GREY)
      .box(pdf::all_cells(), 0.8, MID_GREY)
      .line_after({0, 0, 0, 0}, 0.5, MID_GREY)
      .pad_left(pdf::all_cells(), 12)
      .pad_right(pdf::all_cells(), 12)
      .pad_top(pdf::all_cells(), 10)
      .pad_bottom(pdf::all_cells(), 10)
      .valign(pdf::all_cells(), pdf::VAlign::Middle);

  // Bar paints nothing itself: it holds the left cell open with a row of 60 points, and the blue
  // is the background of that cell in accent. The padding is zero so that the stripe can be as
  // narrow as its 4 points.
  pdf::Table bar{.col_widths = {4}, .rows = {{pdf::paragraph("", s.at("fval"))}}, .row_heights = {60}};
  bar.style.padding(pdf::all_cells(), 0);
  pdf::Table accent{.col_widths = {4, PAGE_W - 4}, .rows = {{pdf::table(std::move(bar)), pdf::table(std::move(fbox))}}};
  accent.style.background({0, 0, 0, 0}, BRAND_BLUE).padding(pdf::all_cells(), 0);
  story.push_back(pdf::table(std::move(accent)));
  story.push_back(pdf::spacer(16));
}

void add_closing_note(pdf::Story& story, const Styles& s) {
  story.push_back(pdf::spacer(16));
  story.push_back(pdf::rule(0.5, MID_GREY, 6));
  story.push_back(pdf::paragraph(
      "Auto-generated by Korvane ALPR System  \u00B7  For support, contact your system administrator.", s.at("note")));
}

std::string query_time_text(const Json& value, bool date_only) {
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  // Canonical ISO text: "YYYY-MM-DDTHH:MM:SS…"; the fields are read as sent.
  if (text.size() < 10) return text;
  // Cuts by position without parsing: "2024-05-01T08:30:00" becomes "2024-05-01 08:30", or
  // "2024-05-01" if just the date is wanted or the time is incomplete. The length checks also keep
  // substr from throwing on short text.
  if (date_only || text.size() < 16) return text.substr(0, 10);
  return text.substr(0, 10) + " " + text.substr(11, 5);
}

bool filter_given(const Json& v) {
  // Follows Python's notion of truth: null, empty text, 0, false and empty lists count as not
  // given, so a camera id of 0 is not shown as a filter. Strings need their own test because the
  // JSON library's empty() is false for them even without characters.
  if (v.is_null()) return false;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_number_integer()) return v.get<int64_t>() != 0;
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_boolean()) return v.get<bool>();
  return !v.empty();
}

std::string filter_line(const web::Values& q, std::initializer_list<const char*> fields, const std::string& none) {
  enum class Shown { value, time, date };
  struct Part {
    std::string_view field;
    const char* label;
    Shown shown;
  };
  // Gives each field its label and form. The order on the line is that of the caller's list, not
  // of this table, and a field that is not in the table is skipped.
  static constexpr Part kParts[] = {
      {"camera_id", "Camera ID: ", Shown::value}, {"plate_number", "Plate: ", Shown::value},
      {"start_date", "From: ", Shown::time},      {"end_date", "To: ", Shown::time},
      {"day", "Day: ", Shown::date},              {"month", "Month: ", Shown::value},
      {"year", "Year: ", Shown::value}};
  std::string line;
  for (const std::string field : fields) {
    const auto part =
        std::find_if(std::begin(kParts), std::end(kParts), [&](const Part& p) { return p.field == field; });
    if (part == std::end(kParts) || !q.contains(field) || !filter_given(q[field])) continue;
    const Json& v = q[field];
    // A camera_id of 3 and a start_date of 2024-05-01T08:30:00 give "Camera ID: 3  ·  From:
    // 2024-05-01 08:30". The separator goes in front of a part once the line has text, so none is
    // left at either end.
    line += (line.empty() ? "" : "  \u00B7  ") + std::string(part->label) +
            (part->shown == Shown::value ? shown_filter_text(v) : query_time_text(v, part->shown == Shown::date));
  }
  return line.empty() ? none : line;
}

std::string shown_filter_text(const Json& value) {
  std::string text = plain_text(value);
  // Counts UTF-8 characters, not bytes: continuation bytes start with the bits 10 and are not
  // counted. Text of exactly kMaxShownFilterLength characters stays whole; longer text keeps that
  // many and gets an ellipsis.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Cut before the first byte of the character past the bound.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++characters > kMaxShownFilterLength) {
      text.resize(i);
      return text + "\u2026";
    }
  }
  return text;
}

std::optional<Percent> confidence_percent(const Json& value) {
  double x = 0;
  if (value.is_number()) {
    x = value.get<double>();
  } else if (value.is_string()) {
    std::string text = value.get<std::string>();
    // "92.5%" is read as 92.5. If nothing but blanks is left, the result is nullopt and not zero.
    std::erase(text, '%');
    // Python's float(): surrounding blanks allowed, the whole rest a number.
    const char* begin = text.c_str();
    char* end = nullptr;
    while (std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    if (*begin == '\0') return std::nullopt;
    x = std::strtod(begin, &end);
    while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (end == begin || (end && *end != '\0')) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // strtod also accepts "inf" and "nan", which have no percentage to show.
  if (!std::isfinite(x)) return std::nullopt;
  // Values up to 1 are taken as fractions and larger ones as percentages: 0.87 gives 87, 1 gives
  // 100, and 87 stays 87.
  const double pct = x <= 1.0 ? x * 100 : x;
  const double rounded = std::nearbyint(pct);  // ties to even in the default rounding mode
  char text[64];
  // A value such as -0.001 rounds to minus zero, which would print as "-0%", hence the plain 0.0.
  // The number returned with the text is not rounded: "92.5%" gives 92.5 and "92%".
  std::snprintf(text, sizeof text, "%.0f%%", rounded == 0 ? 0.0 : rounded);
  return Percent{pct, text};
}

std::string plain_text(const Json& value) {
  if (value.is_null()) return "";
  // Strings come out without JSON quotes, ready for a table cell; lists and objects fall through
  // to their JSON text at the end.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Python's repr of a float: shortest text that reads back, ".0" on whole numbers.
    std::string text = Json(d).dump();
    // The letters spare exponent forms such as 1e+20, and the null that a non-finite number is
    // dumped as, from getting ".0".
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
  }
  return value.dump();
}

web::Values validated_record(const web::Model& model, const Json& input) {
  Json errors = Json::array();
  // Problems are gathered in errors, so one 422 answer can carry several of them. Values are
  // returned just when the list stayed empty.
  web::Values values = model.validate(input, Json::array({"query"}), errors, true);
  if (!errors.empty()) throw web::HttpError(422, std::move(errors));
  return values;
}

std::string csv_field(const std::string& text) {
  // Fields without a comma, quote or line break stay bare. Otherwise the field is quoted and its
  // quotes are doubled, so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

web::Type report_format_type() {
  return web::Type::string().rule([](const web::Json& v) -> std::optional<std::string> {
    // nullopt accepts the value, and a text is the message of the refusal. The comparison is
    // exact, so "PDF" is refused.
    if (v == "pdf" || v == "csv") return std::nullopt;
    return "String should match pattern '^(pdf|csv)$'";
  });
}

web::Response _stream(std::string content, const std::string& media_type, const std::string& filename) {
  const std::string type = media_type == "text/csv" ? media_type + "; charset=utf-8" : media_type;
  // Two forms of the name are built. For "café.pdf" the first is "caf_.pdf", since the two bytes
  // of the é give one underscore, and the second is caf%C3%A9.pdf. The narrow set of kept
  // characters also keeps quotes and line breaks out of the header.
  std::string ascii;
  bool plain = true;
  for (unsigned char c : filename) {
    const bool keep = c < 0x80 && (std::isalnum(c) || c == '.' || c == '-' || c == '_');
    plain = plain && keep;
    if ((c & 0xC0) == 0x80) continue;  // one stand-in per character, not per byte
    ascii += keep ? static_cast<char>(c) : '_';
  }
  std::string disposition = "attachment; filename=\"" + ascii + "\"";
  if (!plain) {
    // RFC 6266 / 5987: the exact name for the clients that read it.
    static const char* hex = "0123456789ABCDEF";
    disposition += "; filename*=UTF-8''";
    for (unsigned char c : filename) {
      if (attr_char(c)) {
        disposition += static_cast<char>(c);
      } else {
        disposition += '%';
        disposition += hex[c >> 4];
        disposition += hex[c & 15];
      }
    }
  }
  web::Response r;
  r.status = 200;
  r.headers.emplace_back("Content-Type", type);
  r.headers.emplace_back("Content-Disposition", std::move(disposition));
  // Taken before content is moved into the body, after which its size no longer tells the length.
  r.headers.emplace_back("Content-Length", std::to_string(content.size()));
  r.body = std::move(content);
  return r;
}

}  // namespace korvane
