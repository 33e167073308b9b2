#pragma once
// The shared look of the PDF reports: colour set, paragraph styles, the page
// frame (header band with logo or wordmark, footer with generation time,
// ownership notice and page pill), the title block and summary band, the
// closing note, cell thumbnails, and the download response of every report.
#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "pdf/document.h"
#include "utils/local_time.h"
#include "utils/text.h"
#include "web/http.h"
#include "web/validation.h"

namespace korvane {

inline const pdf::Color BRAND_BLUE = pdf::Color::hex("#2E86AB");
inline const pdf::Color BRAND_DARK = pdf::Color::hex("#0F1923");
inline const pdf::Color ACCENT_TEAL = pdf::Color::hex("#00B4D8");
inline const pdf::Color LIGHT_GREY = pdf::Color::hex("#F4F6F9");
inline const pdf::Color MID_GREY = pdf::Color::hex("#DDE2EA");
inline const pdf::Color TEXT_GREY = pdf::Color::hex("#5C6B7A");
inline const pdf::Color TEXT_LIGHT = pdf::Color::hex("#8A97A6");
inline const pdf::Color HEADER_BG = pdf::Color::hex("#0F2A3A");
inline const pdf::Color SUCCESS_GREEN = pdf::Color::hex("#27AE60");

// Content width of both reports: A4 less 36 pt margins on each side.
constexpr double PAGE_W = pdf::kA4Width - 72;

using Styles = std::map<std::string, pdf::ParagraphStyle>;

// The nine styles by key (title, sub, flabel, fval, hdr, cell, cell_c,
// cell_green, note); a new set on every call.
Styles _make_styles();

// A cell image of the first usable file among the candidates of a row's
// image_paths (a list, or its stored text form such as "['/a.jpg']") or
// plate_image_path (one path), as high as fixed_h unless that would make it
// wider than max_w; aspect kept. Nothing (null) when no candidate is a
// readable image. Never throws on bad data.
pdf::ElementPtr _make_thumbnail(const web::Json& path_val, double max_w, double fixed_h);

// The logo of one report: KORVANE_LOGO_PATH (default "assets/korvane.png")
// against the program folder, read now. Null when the setting names nothing
// that exists; a file that exists but is no readable image is logged once
// as a warning and gives null too, so the frame shows the wordmark.
std::shared_ptr<const pdf::Picture> report_logo();

// Draws the page frame under the body of one page; the canvas state is
// restored afterwards.
void _header_footer(pdf::Canvas& canvas, const pdf::PageInfo& doc, const std::shared_ptr<const pdf::Picture>& logo);

// A4 portrait with the reports' margins (36, 36, 84, 50) and the frame on
// every page; each page begins with cancel.check(), so a report whose client
// has gone stops there (web::Abandoned).
pdf::DocTemplate report_template(std::shared_ptr<const pdf::Picture> logo, const web::Cancellation& cancel = {});

// Rows a report lays out between two checks of its cancellation.
inline constexpr std::size_t kReportRowBatch = 200;

// Title, "Generated…" line and rule, then the summary band: applied filters
// on the left, the count label over "N of T" on the right, a blue bar down
// its left edge; followed by 16 pt of space.
void add_report_head(pdf::Story& story, const Styles& s, const std::string& title, const std::string& generated,
                     const std::string& filter_line, const std::string& count_label, const std::string& count_text);

// 16 pt of space, a 0.5 pt rule and the closing note.
void add_closing_note(pdf::Story& story, const Styles& s);

// A date-time field of a query (canonical ISO text) as "%Y-%m-%d %H:%M" or
// "%Y-%m-%d", without zone conversion.
std::string query_time_text(const web::Json& value, bool date_only);

// A filter field counts when set and neither zero nor empty text.
bool filter_given(const web::Json& value);

// A report's filter line: each filter set in `q` (filter_given), in the
// order of `fields`, as "Camera ID: ", "Plate: ", "From: ", "To: ", "Day: ",
// "Month: " or "Year: " and its value, joined by "  ·  "; dates as
// query_time_text gives them, other values as shown_filter_text does.
// `none` when no filter is set.
std::string filter_line(const web::Values& q, std::initializer_list<const char*> fields, const std::string& none);

// The most characters of one filter value that a report's filter line shows.
inline constexpr std::size_t kMaxShownFilterLength = 64;

// A filter value as the filter line shows it: its plain_text, or for a
// longer one its first kMaxShownFilterLength characters and "…".
std::string shown_filter_text(const web::Json& value);

// Confidence as a whole percent: a fraction (at most 1.0) is multiplied by
// 100, a larger number is already a percentage; "%" signs in a text are
// ignored; halves round to even. Nothing when the value is no number.
struct Percent {
  double value;     // unrounded
  std::string text;  // "87%"
};
std::optional<Percent> confidence_percent(const web::Json& value);

// A value as plain text: texts as they are, numbers in decimal, null empty.
std::string plain_text(const web::Json& value);

// Validates values of query parameters into a filter record; the field
// errors answer 422 like a refused body (HttpError).
web::Values validated_record(const web::Model& model, const web::Json& input);

// RFC 4180 field: quoted only when it holds a comma, a quote, CR or LF.
std::string csv_field(const std::string& text);

// The "format" field of every report request: "pdf" or "csv".
web::Type report_format_type();

// The download of a report built in memory: media type (text/csv gets
// "; charset=utf-8"), Content-Disposition with an ASCII file name and, when
// the name is not plain ASCII, its RFC 6266 filename*, Content-Length.
web::Response _stream(std::string content, const std::string& media_type, const std::string& filename);

}  // namespace korvane
