// The visit reports of the dwell router: filter line, CSV and PDF.
#include <cstdint>
#include <regex>

#include "api/camera_logs.h"
#include "api/dwell_router.h"
#include "api/report_look.h"

namespace korvane {
namespace {

using web::Json;
using web::Model;
using web::Type;

// Stands in for an absent value in the PDF cells only; _csv leaves such cells empty.
const char* const kDash = "\u2014";
// One fixed height for the header and the visit rows alike. The time cells put two lines of text
// into it, so it cannot be cut to the height of a single line.
constexpr double kRowH = 0.34 * pdf::kInch;

// Accepts a boolean or a number, so true, 1 and 1.0 all mean an open visit. A record without the
// key, or with null or text there, counts as closed.
bool is_active(const Json& visit) {
  const Json v = visit.value("is_active", Json(false));
  return v.is_boolean() ? v.get<bool>() : (v.is_number() && v.get<double>() != 0);
}

// A visit time ("2025-03-10T08:00:00+00:00") in the form the log stores it
// ("2025-03-10 08:00:00"); any other text as it is, null as empty.
std::string visit_time(const Json& value) {
  if (!value.is_string()) return plain_text(value);
  // Compiled once, on first use. Only a zero offset matches: "2025-03-10T08:00:00.123+00:00" loses
  // its fraction, while a time ending in "+02:00" or "Z" comes back unchanged rather than being
  // passed off as UTC.
  static const std::regex utc(R"((\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})(\.\d+)?\+00:00)");
  const auto& text = value.get_ref<const std::string&>();
  // The match holds iterators into text, which is a reference into value, so the groups must be
  // read while value is alive.
  std::smatch m;
  if (std::regex_match(text, m, utc)) return m[1].str() + " " + m[2].str();
  return text;
}

// An absent key reads as null and so gives an empty text, which becomes a blank CSV cell or a dash
// in the PDF.
std::string first_seen(const Json& v) { return visit_time(v.value("entry_time", Json())); }
std::string last_seen(const Json& v) { return visit_time(v.value("exit_time", Json())); }
// Tests only whether the key is there, not its value. An open visit has just its entry row in the
// log, a closed one its exit row as well.
std::string detection_count(const Json& v) {
  if (!v.contains("entry_log_id")) return "";
  return is_active(v) ? "1" : "2";
}

// "—" for an empty text, else the text with its first blank turned into a
// line break (date over time).
std::string two_line_time(std::string text) {
  if (text.empty()) return kDash;
  // A time that visit_time left in its "T" form has no blank and therefore stays on one line.
  if (auto blank = text.find(' '); blank != std::string::npos) text[blank] = '\n';
  return text;
}

std::string dash_if_empty(const Json& value) {
  const std::string text = plain_text(value);
  return text.empty() ? kDash : text;
}

}  // namespace

// Also the rule set that the per-plate export checks its values against. The reports read these
// fields by name, so renaming one means changing _filter_summary or visit_report too.
const Model& DwellExportQuery() {
  static const Model model =
      Model()
          .field("plate_number", plate_filter_type().nullable(), nullptr)
          .field("camera_id", Type::integer().nullable(), nullptr)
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

namespace dwell_reports {

// limit, offset and format are left out because they choose a page and a file type, not which
// visits match.
std::string _filter_summary(const web::Values& q) {
  return filter_line(q, {"plate_number", "camera_id", "start_date", "end_date", "day", "month", "year"},
                     "All visits \u2014 no filters applied");
}

std::string _csv(const std::vector<Record>& visits, const web::Cancellation& cancel) {
  // Returned before the title row is written, so an empty export has no column names.
  if (visits.empty()) return "# No visits found.\n";
  // The nine titles must stay in the order of the cells array below, which is matched to them by
  // position alone.
  std::string out = "Plate,Camera,Location,First Seen,Last Seen,Dwell,Dwell Seconds,Detections,Status\r\n";
  std::size_t n = 0;
  for (const auto& v : visits) {
    // Tests on the first row and then once per batch. The exception unwinds out of the function,
    // so a partly built text is never returned.
    if (n++ % kReportRowBatch == 0) cancel.check();
    const bool active = is_active(v);
    // A closed visit of 125 seconds gives "2m 5s" under Dwell and the plain number under Dwell
    // Seconds. For an open visit Dwell Seconds stays blank, which keeps words out of a numeric
    // column.
    const std::string cells[] = {
        plain_text(v.value("plate_number", Json())),
        plain_text(v.value("camera_name", Json())),
        plain_text(v.value("camera_location", Json())),
        first_seen(v),
        last_seen(v),
        _fmt(v.value("dwell_seconds", Json())),
        active ? "" : plain_text(v.value("dwell_seconds", Json())),
        detection_count(v),
        active ? "ACTIVE" : "CLOSED",
    };
    bool first = true;
    for (const auto& cell : cells) {
      out += (first ? "" : ",") + csv_field(cell);
      first = false;
    }
    out += "\r\n";
  }
  return out;
}

// Builds the story in reading order: head, then the table or one sentence, then the closing note.
// cancel is used twice, between row batches here and in the template for the page building.
std::string _pdf(const std::vector<Record>& visits, const web::Values& query, int64_t total,
                 const web::Cancellation& cancel) {
  const Styles s = _make_styles();
  const auto logo = report_logo();
  pdf::Story story;
  add_report_head(story, s, "Vehicle Dwell Time Report",
                  "Generated " + local_time_text("%B %d, %Y") + " at " + local_time_text("%H:%M"),
                  _filter_summary(query), "Visits", std::to_string(visits.size()) + " of " + std::to_string(total));

  if (visits.empty()) {
    story.push_back(pdf::paragraph("No visits found for the selected filters.", s.at("sub")));
  } else {
    struct Column {
      const char* title;
      double share;
    };
    const Column columns[] = {{"Plate", 0.12},      {"Camera", 0.13}, {"Location", 0.12},   {"First Seen", 0.15},
                              {"Last Seen", 0.15}, {"Dwell", 0.13},  {"Detections", 0.08}, {"Status", 0.09}};
    pdf::Table t;
    // Row 0 holds the titles and is repeated where the table continues on a new page.
    t.repeat_rows = 1;
    std::vector<pdf::ElementPtr> header;
    for (const auto& c : columns) {
      // The shares add up to 0.97, so dividing by that sum makes the columns fill PAGE_W exactly:
      // Plate gets 0.12 / 0.97, about 12.4%. Changing a share means changing the divisor as well.
      t.col_widths.push_back(PAGE_W * c.share / 0.97);
      header.push_back(pdf::paragraph(c.title, s.at("hdr")));
    }
    t.rows.push_back(std::move(header));
    pdf::ParagraphStyle st{.name = "ST", .font = pdf::Font::Bold, .size = 7.5, .leading = 12, .color = SUCCESS_GREEN,
                           .align = pdf::Align::Center, .space_before = 0, .space_after = 0};
    const auto& cell_c = s.at("cell_c");
    const auto& cell = s.at("cell");
    std::size_t n = 0;
    for (const auto& v : visits) {
      if (n++ % kReportRowBatch == 0) cancel.check();
      const bool active = is_active(v);
      // One style object serves the Status column, so its colour has to be set before this row's
      // cell is made.
      st.color = active ? ACCENT_TEAL : SUCCESS_GREEN;
      const std::string detections = detection_count(v);
      // Cells follow the order of the columns array; adding a column means changing both.
      t.rows.push_back({
          pdf::paragraph(dash_if_empty(v.value("plate_number", Json())), cell_c),
          pdf::paragraph(dash_if_empty(v.value("camera_name", Json())), cell),
          pdf::paragraph(dash_if_empty(v.value("camera_location", Json())), cell),
          pdf::paragraph(two_line_time(first_seen(v)), cell_c),
          pdf::paragraph(two_line_time(last_seen(v)), cell_c),
          pdf::paragraph(_fmt(v.value("dwell_seconds", Json())), cell_c),
          pdf::paragraph(detections.empty() ? kDash : detections, cell_c),
          pdf::paragraph(active ? "ACTIVE" : "CLOSED", st),
      });
    }
    // Must come after the last row is added, because it sizes the list to the rows: 3 visits give
    // 4 heights, header included.
    t.row_heights.assign(t.rows.size(), kRowH);
    const auto header_row = pdf::row_range(0);
    const auto body = pdf::row_range(1, -1);
    t.style.background(header_row, HEADER_BG)
        .text_color(header_row, pdf::kWhite)
        .pad_top(header_row, 8)
        .pad_bottom(header_row, 8)
        .line_below(header_row, 2, BRAND_BLUE)
        .grid(pdf::all_cells(), 0.3, MID_GREY)
        .valign(pdf::all_cells(), pdf::VAlign::Middle)
        .halign(pdf::all_cells(), pdf::Align::Center)
        .pad_left(pdf::all_cells(), 5)
        .pad_right(pdf::all_cells(), 5)
        .pad_top(body, 4)
        .pad_bottom(body, 4);
    // The header is row 0, so visit i sits in row i: the first is white, the second grey, and so
    // on.
    for (int i = 1; i <= static_cast<int>(visits.size()); ++i)
      t.style.background(pdf::row_range(i), i % 2 ? pdf::kWhite : LIGHT_GREY);
    story.push_back(pdf::table(std::move(t)));
  }
  add_closing_note(story, s);
  return pdf::build(report_template(logo, cancel), story);
}

}  // namespace dwell_reports
}  // namespace korvane
