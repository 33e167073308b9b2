/*
 * Exports rows of the detection log as a CSV or PDF file, chosen by a full set of filters, by one
 * camera or by one plate. The three routes come together in render, which picks the format; the
 * two that take their subject from the path first build a record and check it against ExportQuery,
 * so the same limits hold for them. Both formats take their columns from the first row, the PDF by
 * matching it with a fixed list and the CSV by using its keys. Later rows are therefore read by
 * those columns, whatever else they contain.
 */
#include "api/export_router.h"

#include <algorithm>
#include <set>

#include "api/camera_logs.h"
#include "api/report_look.h"
#include "api/shared.h"

namespace korvane {
namespace {

using web::Json;
using web::Model;
using web::Type;

constexpr double IMG_ROW_H = 0.82 * pdf::kInch;
constexpr double STD_ROW_H = 0.3 * pdf::kInch;
constexpr double VEHICLE_THUMB_MAX_W = 1.05 * pdf::kInch;
// The 8 taken off equals the 4 above and 4 below that log_table pads body cells with, so a
// full-height picture still fits its row. Change the padding and this together.
constexpr double VEHICLE_THUMB_H = IMG_ROW_H - 8;
// Plate pictures get a wider, lower box than the vehicle ones, and at this height never decide how
// tall the row is.
constexpr double PLATE_THUMB_MAX_W = 0.82 * pdf::kInch;
constexpr double PLATE_THUMB_H = 0.38 * pdf::kInch;
constexpr double HEADER_ROW_H = 0.34 * pdf::kInch;

const char* const kDash = "\u2014";

// One PDF column. key is the record field it shows and weight its share relative to the other
// columns shown, not a fraction of the page. align only chooses the text style of cells that
// log_cell has no special case for.
struct Column {
  const char* key;
  const char* title;
  double weight;
  pdf::Align align;
};
// The order here is the order on the page. A field that needs its own formatting also needs a
// branch in log_cell, which compares these keys.
const Column COL_CONFIG[] = {
    {"camera_name", "Camera", 0.10, pdf::Align::Left},
    {"plate_number", "Plate No.", 0.11, pdf::Align::Center},
    {"timestamp", "Timestamp", 0.14, pdf::Align::Center},
    {"confidence", "Conf.", 0.06, pdf::Align::Center},
    {"direction", "Dir.", 0.05, pdf::Align::Center},
    {"camera_location", "Location", 0.10, pdf::Align::Left},
    {"image_paths", "Vehicle", 0.13, pdf::Align::Center},
    {"plate_image_path", "Plate", 0.12, pdf::Align::Center},
};

// Keys that get no CSV column. The two picture fields hold paths, which the PDF turns into
// thumbnails instead.
const std::set<std::string> CSV_SKIP = {"plate_image_path", "image_paths", "user_id"};
// Titles that title_of would word differently: log_id would come out as "Log Id" and camera_name
// as "Camera Name". Keys not listed here fall back to title_of.
const std::pair<const char*, const char*> CSV_RENAME[] = {
    {"log_id", "Log ID"},       {"camera_id", "Camera ID"}, {"plate_number", "Plate Number"},
    {"confidence", "Confidence"}, {"direction", "Direction"}, {"timestamp", "Timestamp"},
    {"camera_name", "Camera"},  {"camera_location", "Location"},
};

// Python's str.title() after "_" became " ", for ASCII keys.
std::string title_of(const std::string& key) {
  std::string out;
  // True while inside a word. Anything but a letter ends the word, digits included, so
  // "plate_image" gives "Plate Image" and "cam2b" gives "Cam2B".
  bool after_letter = false;
  for (char c : key) {
    if (c == '_') c = ' ';
    // The cast matters because isalpha is undefined for negative values, which a plain char can
    // have outside ASCII.
    const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
    if (letter) c = static_cast<char>(after_letter ? std::tolower(c) : std::toupper(c));
    out += c;
    after_letter = letter;
  }
  return out;
}

std::string text_or_dash(const Json& v) {
  const std::string text = plain_text(v);
  return text.empty() ? kDash : text;
}

// Makes one table cell, with a branch for each field that needs more than plain text. The branches
// return early, so the last line handles only the ordinary columns.
pdf::ElementPtr log_cell(const Column& col, const Json& row, const Styles& s) {
  const std::string key = col.key;
  // Tested first because reading an absent key from a const object is undefined. A row that lacks
  // the field is treated as if it held null.
  const Json value = row.contains(key) ? row[key] : Json();
  const auto& cell_c = s.at("cell_c");
  if (key == "image_paths" || key == "plate_image_path") {
    const bool vehicle = key == "image_paths";
    // When no thumbnail comes back, the cell shows a dash and the report goes on.
    if (auto thumb = _make_thumbnail(value, vehicle ? VEHICLE_THUMB_MAX_W : PLATE_THUMB_MAX_W,
                                     vehicle ? VEHICLE_THUMB_H : PLATE_THUMB_H))
      return thumb;
    return pdf::paragraph(kDash, cell_c);
  }
  if (key == "timestamp") {
    std::string text = plain_text(value);
    if (text.empty()) return pdf::paragraph(kDash, cell_c);
    // Puts the date over the time, which lets the column stay narrow; only the first blank is
    // replaced.
    if (auto blank = text.find(' '); blank != std::string::npos) text[blank] = '\n';
    return pdf::paragraph(text, cell_c);
  }
  if (key == "confidence") {
    if (value.is_null()) return pdf::paragraph(kDash, cell_c);
    // 90 itself is already green. A value that confidence_percent cannot turn into a percentage is
    // printed as it stands on the next line.
    if (auto pct = confidence_percent(value)) return pdf::paragraph(pct->text, pct->value >= 90 ? s.at("cell_green") : cell_c);
    return pdf::paragraph(plain_text(value), cell_c);
  }
  if (key == "direction") {
    const std::string text = plain_text(value);
    return pdf::paragraph(text.empty() ? kDash : upper_text(text), cell_c);
  }
  // Just two styles are told apart: left-aligned columns use "cell", and any other alignment uses
  // the centred one.
  return pdf::paragraph(text_or_dash(value), col.align == pdf::Align::Left ? s.at("cell") : cell_c);
}

// Needs at least one log, because the columns are chosen from the first row; _generate_pdf tests
// for an empty list before calling.
pdf::ElementPtr log_table(const std::vector<Record>& logs, const Styles& s, const web::Cancellation& cancel) {
  // Pointers into COL_CONFIG, which lives as long as the program. A column is shown if the first
  // row has its key, even when the value there is null.
  std::vector<const Column*> shown;
  for (const auto& col : COL_CONFIG)
    if (logs.front().contains(col.key)) shown.push_back(&col);
  double weights = 0;
  for (const auto* col : shown) weights += col->weight;

  pdf::Table t;
  t.repeat_rows = 1;
  std::vector<pdf::ElementPtr> header;
  for (const auto* col : shown) {
    // Dividing by the sum of the shown weights makes the columns fill PAGE_W whichever are
    // present. With all eight the sum is 0.81 and Camera gets about 12.3% of the width; without
    // the two picture columns it is 0.56 and Camera gets about 17.9%.
    t.col_widths.push_back(PAGE_W * col->weight / weights);
    header.push_back(pdf::paragraph(col->title, s.at("hdr")));
  }
  t.rows.push_back(std::move(header));
  // Heights are added in step with the rows, one for each, since rows with pictures are taller
  // than the rest.
  t.row_heights.push_back(HEADER_ROW_H);
  std::size_t n = 0;
  for (const auto& row : logs) {
    if (n++ % kReportRowBatch == 0) cancel.check();  // thumbnails read their files
    std::vector<pdf::ElementPtr> cells;
    bool has_image = false;
    for (const auto* col : shown) {
      cells.push_back(log_cell(*col, row, s));
      // A cell that reports a natural height is taken to be a picture. A single one is enough to
      // make the whole row tall.
      has_image = has_image || cells.back()->natural_height().has_value();
    }
    t.rows.push_back(std::move(cells));
    t.row_heights.push_back((has_image ? IMG_ROW_H : STD_ROW_H) + 4);
  }

  const auto header_row = pdf::row_range(0);
  // Starts below the header, so that the smaller body padding does not replace the header's 8.
  const auto body = pdf::row_range(1, -1);
  t.style.background(header_row, HEADER_BG)
      .text_color(header_row, pdf::kWhite)
      .pad_top(header_row, 8)
      .pad_bottom(header_row, 8)
      .line_below(header_row, 2, BRAND_BLUE)
      .grid(pdf::all_cells(), 0.3, MID_GREY)
      .line_below(pdf::row_range(-1), 0.8, MID_GREY)
      .valign(pdf::all_cells(), pdf::VAlign::Middle)
      .halign(pdf::all_cells(), pdf::Align::Center)
      .pad_left(pdf::all_cells(), 5)
      .pad_right(pdf::all_cells(), 5)
      .pad_top(body, 4)
      .pad_bottom(body, 4);
  // Log i is in table row i because the header takes row 0. Odd rows are white and even ones grey.
  for (int i = 1; i <= static_cast<int>(logs.size()); ++i)
    t.style.background(pdf::row_range(i), i % 2 ? pdf::kWhite : LIGHT_GREY);
  return pdf::table(std::move(t));
}

// Rows, total and query are handed to either generator in the same form. base has no extension;
// the format supplies it.
web::Response render(const std::vector<Record>& rows, const web::Values& query, int64_t total,
                     const std::string& base, const web::Cancellation& cancel) {
  if (query.get<std::string>("format") == "csv")
    return _stream(_generate_csv(rows, query, total, cancel), "text/csv", base + ".csv");
  return _stream(_generate_pdf(rows, query, total, cancel), "application/pdf", base + ".pdf");
}

const Model& export_params() {
  // Typed here, checked against the record's rules by the handler.
  static const Model model = Model()
                                 .field("format", Type::string(), "pdf")
                                 .field("limit", Type::integer(), 1000)
                                 .field("offset", Type::integer(), 0);
  return model;
}

// Copies just the three shared parameters. The caller adds its camera_id or plate_number before
// validating, which is how the path value reaches the filter line of the report.
Json record_input(const web::Values& params) {
  Json in = Json::object();
  for (const char* f : {"format", "limit", "offset"}) in[f] = params[f];
  return in;
}

}  // namespace

// Serves as the body of the general export and as the rule set for the camera and plate routes. A
// limit of 0 or 5001 is refused, and leaving it out gives 1000.
const Model& ExportQuery() {
  static const Model model =
      Model()
          .field("camera_id", Type::integer().nullable(), nullptr)
          .field("plate_number", plate_filter_type().nullable(), nullptr)
          .field("start_date", Type::datetime().nullable(), nullptr)
          .field("end_date", Type::datetime().nullable(), nullptr)
          .field("day", Type::datetime().nullable(), nullptr)
          .field("month", Type::integer().nullable(), nullptr)
          .field("year", Type::integer().nullable(), nullptr)
          .field("limit", Type::integer().ge(1).le(5000), 1000)
          .field("offset", Type::integer().ge(0), 0)
          .field("format", report_format_type(), "pdf");
  return model;
}

// Paging and format are not listed because they do not decide which records match. On the path
// routes the camera or plate is part of the values, so the line names it.
std::string _filter_summary(const web::Values& q) {
  return filter_line(q, {"camera_id", "plate_number", "start_date", "end_date", "day", "month", "year"},
                     "All records \u2014 no filters applied");
}

// total is the number of matching records regardless of paging, so the head can read "1000 of
// 2345". An empty result still gives a complete document, with a sentence in place of the table.
std::string _generate_pdf(const std::vector<Record>& logs, const web::Values& query, int64_t total,
                          const web::Cancellation& cancel) {
  const Styles s = _make_styles();
  const auto logo = report_logo();
  pdf::Story story;
  add_report_head(story, s, "Camera Logs Report",
                  "Generated on " + local_time_text("%B %d, %Y") + " at " + local_time_text("%H:%M"),
                  _filter_summary(query), "Records", std::to_string(logs.size()) + " of " + std::to_string(total));
  if (logs.empty())
    story.push_back(pdf::paragraph("No records found for the selected filters.", s.at("sub")));
  else
    story.push_back(log_table(logs, s, cancel));
  add_closing_note(story, s);
  return pdf::build(report_template(logo, cancel), story);
}

// The query and total are accepted only to match _generate_pdf; a CSV carries neither a filter
// line nor a count.
std::string _generate_csv(const std::vector<Record>& logs, const web::Values&, int64_t,
                          const web::Cancellation& cancel) {
  // Also protects the front() call below, which is undefined on an empty vector.
  if (logs.empty()) return "# No records found.\n";
  // The first row fixes both the columns and their order for the whole file.
  std::vector<std::string> keys;
  for (const auto& [key, value] : logs.front().items())
    if (!CSV_SKIP.contains(key)) keys.push_back(key);

  std::string out;
  auto end_record = [&] { out += "\r\n"; };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string title = title_of(keys[i]);
    // A listed title replaces the one title_of worked out.
    for (const auto& [key, name] : CSV_RENAME)
      if (keys[i] == key) title = name;
    out += (i ? "," : "") + csv_field(title);
  }
  end_record();
  std::size_t n = 0;
  for (const auto& row : logs) {
    if (n++ % kReportRowBatch == 0) cancel.check();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // An absent key gives an empty cell, which keeps the later cells under their own titles. A
      // key that first appears in a later row is not written.
      const Json value = row.contains(keys[i]) ? row[keys[i]] : Json("");
      std::string cell = plain_text(value);
      // Written as the same percentage text that the PDF shows; if there is none, the plain value
      // stays.
      if (keys[i] == "confidence")
        if (auto pct = confidence_percent(value)) cell = pct->text;
      out += (i ? "," : "") + csv_field(cell);
    }
    end_record();
  }
  return out;
}

web::Router create_export_router(const ALPRDatabase& db, web::Guard verify_token) {
  web::Router router("/api/logs/export", {"Camera Logs Export"}, std::move(verify_token));

  router.post("/", {.body = ExportQuery(),
                    .report = true}, [&db](web::Request& req) {
    const auto& q = req.body;
    // Used for both the rows and the count, so the total refers to the same selection. Only the
    // rows are cut by limit and offset.
    const LogFilter filter = log_filter(q);
    auto rows = db.get_logs(filter, q.get<int64_t>("limit"), q.get<int64_t>("offset"));
    // The rows that match every filter, dates included.
    const int64_t total = db.get_log_count(filter);
    return render(rows, q, total, "korvane_logs_" + local_time_text("%Y%m%d_%H%M%S"), req.cancel);
  });

  router.get("/camera/{camera_id}",
             {.path = Model().field("camera_id", Type::integer()), .query = export_params(),
              .report = true},
             [&db](web::Request& req) {
    const auto camera_id = req.path_params.get<int64_t>("camera_id");
    // Comes before the validation, so an unknown camera gets this JSON answer even if the limit is
    // out of range as well.
    if (!db.get_camera(camera_id)) return web::Response::json(error_response("Camera not found"));
    Json in = record_input(req.query);
    in["camera_id"] = camera_id;
    const web::Values q = validated_record(ExportQuery(), in);
    // The camera is the only condition, since this route takes no dates; the validated record
    // supplies just the paging and format.
    const LogFilter filter{.camera_id = camera_id};
    auto rows = db.get_logs(filter, q.get<int64_t>("limit"), q.get<int64_t>("offset"));
    return render(rows, q, db.get_log_count(filter),
                  "korvane_cam" + std::to_string(camera_id) + "_" + local_time_text("%Y%m%d_%H%M%S"), req.cancel);
  });

  router.get("/plate/{plate_number}",
             {.path = Model().field("plate_number", plate_filter_type()), .query = export_params(),
              .report = true},
             [&db](web::Request& req) {
    const auto plate = req.path_params.get<std::string>("plate_number");
    Json in = record_input(req.query);
    in["plate_number"] = plate;
    const web::Values q = validated_record(ExportQuery(), in);
    // The filter gets the plate as the path gave it; the upper-case form is used only in the file
    // name, where "abc123" becomes "korvane_ABC123_" followed by the local time.
    const LogFilter filter{.plate_number = plate};
    auto rows = db.get_logs(filter, q.get<int64_t>("limit"), q.get<int64_t>("offset"));
    return render(rows, q, db.get_log_count(filter),
                  "korvane_" + upper_text(plate) + "_" + local_time_text("%Y%m%d_%H%M%S"), req.cancel);
  });

  return router;
}

}  // namespace korvane
