// Detection-log reports through the real routes on a loopback server over a
// real database with crop images on disk: exact CSV bytes, download headers,
// the PDF read back with poppler, 422 tables, the redirect, "Camera not
// found" first, other requests served while a large report renders, and
// reports on their own executor: queued while other routes answer, dropped
// when their client leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "api/dwell_router.h"
#include "api/export_router.h"
#include "api/routes_fixture.h"
#include "support/database_probe.h"
#include "support/pdf_tools.h"
#include "support/server_probe.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using korvane::testing::HttpReply;
using web::Json;

// Regular expression text for the time stamp in download names: eight digits, an underscore, six
// digits. It fixes the shape and not the value, so the tests do not depend on the clock.
const char* const kStamp = "[0-9]{8}_[0-9]{6}";

// Exact match, white space included. Checks that depend on a line end, such as "Plate: NOBODY\n",
// need this one and not shows().
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// pdftotext's text with every run of white space as one blank: lines that
// wrap and the doubled blanks around the separators read alike.
std::string flat(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The form feed is in the set because pdftotext writes one at the end of a page.
    const bool space = c == ' ' || c == '\n' || c == '\f' || c == '\t';
    // Leading white space is dropped, but a run at the end leaves one blank: " a\n\n b " becomes
    // "a b ".
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}
// Both sides are flattened, so expected text may be written with the report's doubled blanks. A
// trailing blank in the part survives and must be matched too.
bool shows(const std::string& pdf_text, const std::string& part) { return contains(flat(pdf_text), flat(part)); }

// Seeds two cameras and five plate rows whose values each bring out one formatting case. Many
// tests state exact counts over these rows, so a row added or changed here alters the expected CSV
// bytes, the "n of m" totals and the thumbnail counts.
class ExportRoutesTest : public korvane::testing::RoutesTest {
 protected:
  // The rows are stored before the base SetUp runs, so db and tmp must already exist when the
  // fixture is constructed.
  void SetUp() override {
    const int64_t owner = db->create_user("owner", "pw");
    // The name carries markup characters, which must reach the PDF and the CSV unchanged; the
    // comma and quotes in the location force CSV quoting.
    _gate = db->add_camera(owner, "Gate & <Main>", "North, \"A\" side", "rtsp://h/gate", std::nullopt, "in");
    // No location: the CSV line of this camera ends with a comma and an empty cell.
    _dock = db->add_camera(owner, "Dock", std::nullopt, "rtsp://h/dock", std::nullopt, "in");
    fs::create_directories(tmp / "crops");
    _car1 = image("car1.jpg", 400, 300);
    _car2 = image("car2.jpg", 320, 200);
    _plate1 = image("plate1.jpg", 200, 60);
    _plate2 = image("plate2.png", 150, 50);

    // Timestamps rise from r1 to r5 while reports list the newest first, so the expected output
    // runs from r5 down to r1.
    add_row("r1", _gate, "AB12CD", 0.87, "in", Json::array({_car1}).dump(), _plate1, "2025-03-10 08:00:00");
    // A confidence of exactly 1.0 still counts as a fraction and prints as 100%, not 1%.
    add_row("r2", _gate, "XAB12", 1.0, "out", "[]", nullptr, "2025-03-11 09:00:00");
    // 0.125 is 12.5 percent and prints as 12%, the half going to the even number. The first image
    // path has no file behind it, so the thumbnail must come from the second.
    add_row("r3", _dock, "ZZ9", 0.125, "in", Json::array({(tmp / "crops" / "missing.jpg").string(), _car2}).dump(),
            nullptr, "2025-03-12 10:00:00");
    // A value above 1 is already a percentage: 87.5 prints as 88%, again the half to even.
    add_row("r4", _dock, "AB12CD", 87.5, "out", nullptr, _plate2, "2025-04-01 07:00:00");
    // Null confidence is an empty cell in the CSV and a dash in the PDF.
    add_row("r5", _gate, "QQ1", nullptr, "in", nullptr, nullptr, "2025-04-02 07:00:00");
    RoutesTest::SetUp();
  }

  // Returns the full path, ready to be stored in a row. A failed write is reported with EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  std::string image(const std::string& name, int w, int h) {
    const fs::path path = tmp / "crops" / name;
    // OpenCV takes rows before columns, hence height before width.
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(60, 140, 220));
    cv::rectangle(img, {w / 4, h / 4}, {3 * w / 4, 3 * h / 4}, cv::Scalar(30, 30, 30), cv::FILLED);
    EXPECT_TRUE(cv::imwrite(path.string(), img));
    return path.string();
  }

  // Confidence and both path arguments are Json so that a row can hold null. image_paths is the
  // text of a JSON array, as dump() gives it, and not an array itself.
  void add_row(const std::string& id, int64_t camera, const std::string& plate, Json confidence,
               const std::string& direction, Json image_paths, Json plate_path, const std::string& ts) {
    DatabaseProbe(*db).write(
        "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, image_paths, "
        "plate_image_path, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id, camera, plate, confidence, direction, image_paths, plate_path, ts});
  }

  // Many rows at once, every one with both thumbnails.
  void add_many(int n, const std::string& plate = "BULK") {
    // The index is appended to the plate (BULK0, BULK1, ...), so the filter "BULK" selects all of
    // these rows and none of the five seeded ones. Every row points at the same two image files.
    DatabaseProbe(*db).run([&](sqlite::Connection& c) {
      for (int i = 0; i < n; ++i) {
        char ts[32];
        std::snprintf(ts, sizeof ts, "2024-01-%02d %02d:%02d:%02d", 1 + i / 3600 % 28, i / 60 % 60, i % 60, i % 60);
        c.execute(
            "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, image_paths, "
            "plate_image_path, timestamp) VALUES (?, ?, ?, 0.93, 'in', ?, ?, ?)",
            {"b" + std::to_string(i), _dock, plate + std::to_string(i), Json::array({_car1}).dump(), _plate1,
             std::string(ts)});
      }
    });
  }

  // The path needs its final slash, since the bare form answers with a redirect. call() sends the
  // token; tests of missing tokens use client->request directly.
  HttpReply export_body(const std::string& body) { return call("POST", "/api/logs/export/", body); }

  // name_pattern is a regular expression without the extension; type gives the extension and
  // selects the expected content type. A failed ASSERT leaves this helper but not the calling
  // test, which goes on.
  static void expect_download(const HttpReply& r, const std::string& name_pattern, const std::string& type) {
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    EXPECT_EQ(r.header("Content-Type"), type == "csv" ? "text/csv; charset=utf-8" : "application/pdf");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    const auto disposition = r.header("Content-Disposition").value_or("");
    // regex_match must cover the whole header, so an ordinary name that gained an extra filename*
    // parameter would fail here.
    EXPECT_TRUE(std::regex_match(disposition, std::regex("attachment; filename=\"" + name_pattern + "\\." + type + "\"")))
        << disposition;
    if (type == "pdf") {
      EXPECT_EQ(r.body.substr(0, 5), "%PDF-");
    }
  }

  // Ids are assigned by the database during SetUp, so expected text is built from these fields and
  // not from literal numbers.
  int64_t _gate = 0, _dock = 0;
  std::string _car1, _car2, _plate1, _plate2;
};

// Compares whole bodies byte for byte, which fixes column order, row order, CRLF line ends and the
// absence of image path and owner columns.
TEST_F(ExportRoutesTest, CsvBytesQuoteCrLfAndConfidenceCells) {
  const std::string g = std::to_string(_gate), d = std::to_string(_dock);
  // The location as a CSV cell: wrapped in quotes, with each inner quote doubled.
  const std::string location = "\"North, \"\"A\"\" side\"";
  auto r = export_body(R"({"format":"csv"})");
  expect_download(r, std::string("korvane_logs_") + kStamp, "csv");
  EXPECT_EQ(r.body,
            "Log ID,Camera ID,Plate Number,Confidence,Direction,Timestamp,Camera,Location\r\n"
            "r5," + g + ",QQ1,,in,2025-04-02 07:00:00,Gate & <Main>," + location + "\r\n"
            "r4," + d + ",AB12CD,88%,out,2025-04-01 07:00:00,Dock,\r\n"
            "r3," + d + ",ZZ9,12%,in,2025-03-12 10:00:00,Dock,\r\n"
            "r2," + g + ",XAB12,100%,out,2025-03-11 09:00:00,Gate & <Main>," + location + "\r\n"
            "r1," + g + ",AB12CD,87%,in,2025-03-10 08:00:00,Gate & <Main>," + location + "\r\n");

  auto empty = export_body(R"({"format":"csv","plate_number":"NOBODY"})");
  expect_download(empty, std::string("korvane_logs_") + kStamp, "csv");
  // The empty answer is a single comment line ended by a bare line feed, without a header row: 19
  // characters and the line feed make the 20 bytes checked below.
  EXPECT_EQ(empty.body, "# No records found.\n");
  EXPECT_EQ(empty.header("Content-Length"), "20");

  // Paging and filters narrow the rows.
  auto page = export_body(R"({"format":"csv","limit":2,"offset":1,"camera_id":)" + g + "}");
  // The camera filter comes before paging. The gate's rows, newest first, are r5, r2, r1; offset 1
  // skips r5 and limit 2 leaves r2 and r1. Paging first would have picked r4 and r3, and the
  // filter would have left nothing.
  EXPECT_EQ(page.body,
            "Log ID,Camera ID,Plate Number,Confidence,Direction,Timestamp,Camera,Location\r\n"
            "r2," + g + ",XAB12,100%,out,2025-03-11 09:00:00,Gate & <Main>," + location + "\r\n"
            "r1," + g + ",AB12CD,87%,in,2025-03-10 08:00:00,Gate & <Main>," + location + "\r\n");
}

TEST_F(ExportRoutesTest, LogCsvTitlesUnknownKeysAndSkipsPathsAndOwner) {
  // Columns follow the keys of the record. image_paths and user_id are left out, and a key without
  // a title of its own is titled from its words.
  std::vector<Record> rows = {Record({{"log_id", "x"}, {"image_paths", Json::array()}, {"user_id", 1},
                                      {"extra_field_name", "a\nb"}, {"confidence", "0.5%"}})};
  // The text "0.5%" gives 50%: despite its percent sign the number is still scaled as a fraction.
  // The line feed inside a cell stays as it is, within quotes.
  EXPECT_EQ(_generate_csv(rows, web::Values(), 0), "Log ID,Extra Field Name,Confidence\r\nx,\"a\nb\",50%\r\n");
}

TEST_F(ExportRoutesTest, PdfColumnsAreThoseOfTheFirstRow) {
  // Without camera_location the other seven columns share the width.
  std::vector<Record> rows = {Record({{"camera_name", "Gate"}, {"plate_number", "AB1"}, {"timestamp", nullptr},
                                      {"confidence", "n/a"}, {"direction", nullptr}, {"image_paths", "[]"},
                                      {"plate_image_path", nullptr}})};
  Json errors = Json::array();
  // Validating an empty object yields a query holding the defaults, which is how a renderer can be
  // called without a request.
  const auto q = ExportQuery().validate(Json::object(), Json::array({"body"}), errors);
  const std::string text = flat(testing::pdf_text(_generate_pdf(rows, q, 9)));
  // The expected run goes from the headings straight into the row: nulls and an empty image list
  // become dashes, while text that is not a number, "n/a", passes through unchanged.
  EXPECT_TRUE(shows(text, "Plate No. Timestamp Conf. Dir. Vehicle Plate AB1 — n/a — — —")) << text;
  EXPECT_TRUE(shows(text, "Gate"));
  EXPECT_FALSE(contains(text, "Location"));
  // The first number counts the rows handed over, the second is the total given by the caller.
  EXPECT_TRUE(shows(text, "1 of 9"));
}

TEST_F(ExportRoutesTest, PdfShowsFiltersCountsCellsAndThumbnails) {
  auto all = export_body("{}");
  expect_download(all, std::string("korvane_logs_") + kStamp, "pdf");
  const std::string text = testing::pdf_text(all.body);
  // "QQ1 2025-04-02 07:00:00 — IN" spans neighbouring cells of r5, so it checks their order and
  // the dash for null confidence, not just that the texts occur.
  for (const std::string part :
       {"Camera Logs Report", "Generated on ", "Applied Filters", "All records — no filters applied", "Records",
        "5 of 5", "Camera", "Plate No.", "Timestamp", "Conf.", "Dir.", "Location", "Vehicle", "Plate", "Gate & <Main>",
        "North, \"A\" side", "QQ1 2025-04-02 07:00:00 — IN", "88%", "12%", "100%", "87%", "OUT", "IN", "QQ1",
        "Auto-generated by Korvane ALPR System  ·  For support, contact your system administrator.", "Page 1"})
    EXPECT_TRUE(shows(text, part)) << part << "\n" << text;
  // Four thumbnails: r1 car and plate, r3's second candidate, r4's plate.
  EXPECT_EQ(testing::pdf_images(all.body).size(), 4u);
  testing::render_page_png(all.body, 1, "log_report_page1");

  // The total counts the rows that match every filter, dates included.
  auto march = export_body(
      R"({"plate_number":"ab12","month":3,"year":2025,"camera_id":)" + std::to_string(_gate) +
      R"(,"start_date":"2025-01-01T00:00:00","end_date":"2025-01-31T23:59:30","day":"2025-01-15T10:00:00"})");
  const std::string filtered = testing::pdf_text(march.body);
  // Seconds are dropped from the range (23:59:30 shows as 23:59) and the time of day from the day
  // filter.
  EXPECT_TRUE(shows(filtered, "Camera ID: " + std::to_string(_gate) +
                                     "  ·  Plate: ab12  ·  From: 2025-01-01 00:00  ·  To: 2025-01-31 23:59  ·  "
                                     "Day: 2025-01-15  ·  Month: 3  ·  Year: 2025"))
      << filtered;
  EXPECT_TRUE(contains(filtered, "0 of 0")) << filtered;  // the day wins: nothing on 2025-01-15
  auto march_only = testing::pdf_text(export_body(R"({"plate_number":"ab12","month":3,"year":2025})").body);
  // The plate filter ignores case and matches inside the text: r1 (AB12CD) and r2 (XAB12) fall in
  // March, while r4 has a matching plate but belongs to April.
  EXPECT_TRUE(contains(march_only, "2 of 2")) << march_only;
  EXPECT_TRUE(shows(march_only, "Plate: ab12  ·  Month: 3  ·  Year: 2025")) << march_only;

  auto none = export_body(R"({"plate_number":"NOBODY","camera_id":0,"month":0})");
  const std::string empty = testing::pdf_text(none.body);
  EXPECT_TRUE(contains(empty, "No records found for the selected filters.")) << empty;
  EXPECT_TRUE(contains(empty, "0 of 0")) << empty;
  // The line feed directly after the plate proves that no further filter follows, which is why
  // this check uses contains() and not shows().
  EXPECT_TRUE(contains(empty, "Plate: NOBODY\n")) << empty;  // zero camera and month are no filters
  // Without rows the table heading is left out as well.
  EXPECT_FALSE(contains(empty, "Plate No."));
  testing::render_page_png(none.body, 1, "log_report_empty");
}

TEST_F(ExportRoutesTest, LongReportRepeatsItsHeaderAndFrameOnEveryPage) {
  add_many(40);
  auto r = export_body(R"({"plate_number":"BULK"})");
  expect_download(r, std::string("korvane_logs_") + kStamp, "pdf");
  const int pages = testing::pdf_page_count(r.body);
  // A lower bound, so that small layout changes do not break the test; the loop below checks
  // however many pages there are.
  EXPECT_GE(pages, 4);
  const auto texts = testing::pdf_page_texts(r.body);
  // Must be an ASSERT, because the loop indexes texts by page number.
  ASSERT_EQ(static_cast<int>(texts.size()), pages);
  for (int p = 0; p < pages; ++p) {
    SCOPED_TRACE(p + 1);
    EXPECT_TRUE(contains(texts[p], "Plate No."));
    EXPECT_TRUE(contains(texts[p], "Korvane"));
    EXPECT_TRUE(contains(texts[p], "Page " + std::to_string(p + 1)));
  }
  EXPECT_TRUE(contains(texts.front(), "40 of 40"));
  // 40 rows with two thumbnails each. The rows share two files, so pdf_images has to count
  // placements and not distinct pictures.
  EXPECT_EQ(testing::pdf_images(r.body).size(), 80u);
  testing::render_page_png(r.body, 2, "log_report_page2");
}

TEST_F(ExportRoutesTest, GetRoutesExportOneCameraOrEveryPlateContainingTheText) {
  auto cam = call("GET", "/api/logs/export/camera/" + std::to_string(_dock) + "?format=csv");
  expect_download(cam, "korvane_cam" + std::to_string(_dock) + "_" + kStamp, "csv");
  EXPECT_TRUE(contains(cam.body, "r4,") && contains(cam.body, "r3,") && !contains(cam.body, "r1,")) << cam.body;

  auto plate = call("GET", "/api/logs/export/plate/ab12");
  // The file name carries the plate text in upper case, whereas the filter line in the report
  // shows it as typed.
  expect_download(plate, std::string("korvane_AB12_") + kStamp, "pdf");
  const std::string text = testing::pdf_text(plate.body);
  EXPECT_TRUE(contains(text, "Plate: ab12")) << text;
  EXPECT_TRUE(contains(text, "3 of 3")) << text;  // AB12CD twice and XAB12

  auto paged = call("GET", "/api/logs/export/plate/AB12?format=csv&limit=1&offset=1");
  // The matches, newest first, are r4, r2, r1, so offset 1 with limit 1 leaves r2 directly after
  // the header line. The two line feeds counted next are the header's and this row's.
  EXPECT_TRUE(contains(paged.body, "\r\nr2,")) << paged.body;
  EXPECT_EQ(std::count(paged.body.begin(), paged.body.end(), '\n'), 2);

  // A camera id without a camera answers first, whatever else is wrong.
  auto missing = call("GET", "/api/logs/export/camera/999?format=xlsx&limit=0");
  // An unknown camera is reported in the body under status 200. The same format and limit answer
  // 422 when the camera exists.
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body, R"({"success":false,"content":null,"error_msg":"Camera not found"})");

  // Names that cannot stand in a quoted header keep one well-formed header.
  auto odd = call("GET", "/api/logs/export/plate/a%22b%5Cc%0D%D0%96?format=csv");
  ASSERT_EQ(odd.status, 200);
  // The decoded text is a"b\c, a carriage return and one Cyrillic letter. In the quoted name each
  // unfit character becomes one underscore, the two-byte letter included, so three follow the C:
  // carriage return, letter, and the separator before the stamp. The filename* form keeps the
  // upper-cased text, percent-encoded as UTF-8.
  EXPECT_TRUE(std::regex_match(odd.header("Content-Disposition").value_or(""),
                               std::regex(std::string("attachment; filename=\"korvane_A_B_C___") + kStamp +
                                          "\\.csv\"; filename\\*=UTF-8''korvane_A%22B%5CC%0D%D0%96_" + kStamp +
                                          "\\.csv")))
      << *odd.header("Content-Disposition");
}

TEST_F(ExportRoutesTest, RuleBreakingParametersAnswer422BeforeStorageIsRead) {
  // One broken rule per case. In the second table, body holds the request target instead of a
  // request body.
  struct Case {
    std::string body;
    Json loc;
    std::string type;
  };
  // Limits are tried one step outside the range 1 to 5000, and formats are case-sensitive: "CSV"
  // is refused although "csv" is valid.
  const Case bodies[] = {
      {R"({"format":"CSV"})", {"body", "format"}, "value_error"},
      {R"({"format":"xlsx"})", {"body", "format"}, "value_error"},
      {R"({"limit":0})", {"body", "limit"}, "greater_than_equal"},
      {R"({"limit":5001})", {"body", "limit"}, "less_than_equal"},
      {R"({"offset":-1})", {"body", "offset"}, "greater_than_equal"},
      {R"({"camera_id":"gate"})", {"body", "camera_id"}, "int_parsing"},
      {R"({"start_date":"soon"})", {"body", "start_date"}, "datetime_parsing"},
  };
  for (const auto& c : bodies) {
    SCOPED_TRACE(c.body);
    auto r = export_body(c.body);
    ASSERT_EQ(r.status, 422) << r.body;
    const Json detail = r.json()["detail"];
    // Exactly one error per broken field; the ASSERT also guards the detail[0] accesses below.
    ASSERT_EQ(detail.size(), 1u) << r.body;
    EXPECT_EQ(detail[0]["loc"], c.loc);
    EXPECT_EQ(detail[0]["type"], c.type);
  }
  const std::string cam = "/api/logs/export/camera/" + std::to_string(_gate);
  // For the GET routes the location starts with the part of the URL at fault, "query" or "path".
  const Case params[] = {
      {cam + "?format=CSV", {"query", "format"}, "value_error"},
      {cam + "?limit=5001", {"query", "limit"}, "less_than_equal"},
      {cam + "?limit=0", {"query", "limit"}, "greater_than_equal"},
      {cam + "?offset=-1", {"query", "offset"}, "greater_than_equal"},
      {cam + "?limit=many", {"query", "limit"}, "int_parsing"},
      {"/api/logs/export/camera/gate", {"path", "camera_id"}, "int_parsing"},
      {"/api/logs/export/plate/AB12?format=xlsx", {"query", "format"}, "value_error"},
      {"/api/logs/export/plate/AB12?limit=6000", {"query", "limit"}, "less_than_equal"},
      {"/api/logs/export/plate/AB12?offset=x", {"query", "offset"}, "int_parsing"},
  };
  for (const auto& c : params) {
    SCOPED_TRACE(c.body);
    auto r = call("GET", c.body);
    ASSERT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.json()["detail"][0]["loc"], c.loc);
    EXPECT_EQ(r.json()["detail"][0]["type"], c.type);
  }
  // The bounds themselves pass; an absent format gives a PDF.
  expect_download(export_body(R"({"limit":5000,"format":"csv"})"), std::string("korvane_logs_") + kStamp, "csv");
  expect_download(call("GET", cam + "?limit=5000"), "korvane_cam" + std::to_string(_gate) + "_" + kStamp, "pdf");
}

TEST_F(ExportRoutesTest, RedirectWithoutSlashAndTokenOnEveryRoute) {
  auto r = call("POST", "/api/logs/export", "{}");
  // Status 307 obliges the client to repeat the same method and body, so a redirected POST remains
  // a POST.
  EXPECT_EQ(r.status, 307);
  EXPECT_TRUE(contains(r.header("Location").value_or(""), "/api/logs/export/"));

  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/logs/export/"}, {"GET", "/api/logs/export/camera/1"}, {"GET", "/api/logs/export/plate/X"}}) {
    // Bypasses call() so that no token is sent. The answers must not depend on whether camera 1 or
    // plate X exists.
    auto none = client->request(method, target, "{}");
    EXPECT_EQ(none.status, 401) << target;
    EXPECT_EQ(none.body, R"({"detail":"Not authenticated"})");
    auto bad = client->request(method, target, "{}", {{"Authorization", "Bearer nope"}});
    EXPECT_EQ(bad.status, 401) << target;
    EXPECT_EQ(bad.body, R"({"detail":"Invalid token"})");
  }
}

TEST_F(ExportRoutesTest, ReportsRenderSideBySideOnTheReportExecutor) {
  add_many(60);
  std::vector<std::future<HttpReply>> replies;
  for (int i = 0; i < 4; ++i)
    replies.push_back(std::async(std::launch::async, [&, i] {
      // Each thread has its own client, so the requests travel on separate connections. i is
      // captured by value because the loop goes on changing it while the threads run.
      testing::HttpClient own(server->port());
      // Odd indexes ask for a PDF, even ones for CSV, so both renderers run at the same time.
      const std::string body = i % 2 ? R"({"plate_number":"BULK"})" : R"({"plate_number":"BULK","format":"csv"})";
      return own.post("/api/logs/export/", body, {{"Authorization", "Bearer " + token}});
    }));
  for (int i = 0; i < 4; ++i) {
    auto r = replies[i].get();
    ASSERT_EQ(r.status, 200) << i;
    if (i % 2) {
      EXPECT_TRUE(shows(testing::pdf_text(r.body), "60 of 60"));
      EXPECT_EQ(testing::pdf_images(r.body).size(), 120u);
    } else {
      // 60 rows and the header line.
      EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 61);
    }
  }
}

TEST_F(ExportRoutesTest, OtherRequestsAreServedWhileALargeReportRenders) {
  // As many rows as the largest limit allows, to make the report slow. The last check needs it to
  // outlast the head start and all twenty health requests, so fewer rows could make this test
  // fail.
  add_many(5000);
  std::atomic<bool> report_done = false;
  auto report = std::async(std::launch::async, [&] {
    testing::HttpClient other(server->port());
    auto r = other.post("/api/logs/export/", R"({"limit":5000})", {{"Authorization", "Bearer " + token}});
    // Set once the whole reply has arrived, and atomic because the test thread reads it meanwhile.
    report_done = true;
    return r;
  });
  // Give the report a head start, then ask for health while it renders.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int answered_while_rendering = 0;
  for (int i = 0; i < 20; ++i) {
    auto health = client->get("/api/health");
    ASSERT_EQ(health.status, 200);
    // Read after the health reply, so a counted answer surely arrived before the report was
    // complete.
    if (!report_done) ++answered_while_rendering;
  }
  auto r = report.get();
  expect_download(r, std::string("korvane_logs_") + kStamp, "pdf");
  EXPECT_EQ(answered_while_rendering, 20);
}

// The same routes on a server with one report thread, which the tests hold.
class ReportExecutorTest : public ExportRoutesTest {
 protected:
  // The base SetUp comes first, as it stores the rows and brings up the server that is then
  // restarted.
  void SetUp() override {
    ExportRoutesTest::SetUp();
    restart_with_one_report_thread();
  }

  // Sends one request and closes the connection without waiting for it.
  void send_and_leave(const std::string& method, const std::string& target, const std::string& body) {
    // Both objects are local: the socket's destructor closes the connection on return, and that is
    // how the client leaves.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
    // Content-Length must match the body exactly, or the server would not see one complete request
    // before the connection closes.
    const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    // write() returns after the whole request has been passed on, where a single write_some()
    // might send just a part.
    boost::asio::write(socket, boost::asio::buffer(request));
  }
};

TEST_F(ReportExecutorTest, ReportsQueueForTheirExecutorWhileOtherRoutesAnswer) {
  web::ReportExecutorBlock busy(server->server(), 1);
  // Without this wait the report could take the thread before the block does, and would then not
  // be queued at all.
  ASSERT_TRUE(busy.wait_until_held());
  auto report = std::async(std::launch::async, [&] {
    testing::HttpClient own(server->port());
    return own.post("/api/logs/export/", R"({"format":"csv"})", {{"Authorization", "Bearer " + token}});
  });

  auto cameras = call("GET", "/api/cameras");
  EXPECT_EQ(cameras.status, 200);
  EXPECT_EQ(cameras.json()["success"], true);
  EXPECT_EQ(call("POST", "/api/logs/query", "{}").status, 200);
  EXPECT_EQ(call("POST", "/api/dwell/visits", "{}").status, 200);
  // A zero wait merely polls. Because the future was started with launch::async, timeout means the
  // reply has not come yet, never that the call was deferred.
  EXPECT_EQ(report.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // still queued

  // Has to come before get(): the report needs the held thread, so waiting first would never end.
  busy.release();
  auto r = report.get();
  expect_download(r, std::string("korvane_logs_") + kStamp, "csv");
  // The header and the five seeded rows.
  EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 6);
}

TEST_F(ReportExecutorTest, EveryReportWhoseClientLeftIsDroppedUnrendered) {
  struct Case {
    const char* method;
    std::string target;
    std::string body;
  };
  // Covers the report routes of both routers, POST and GET, with PDF and CSV among them.
  const Case cases[] = {
      {"POST", "/api/logs/export/", R"({"limit":5000})"},
      {"GET", "/api/logs/export/camera/" + std::to_string(_gate), ""},
      {"GET", "/api/logs/export/plate/AB12?format=csv", ""},
      {"POST", "/api/dwell/export", R"({"limit":5000})"},
      {"GET", "/api/dwell/export/plate/AB12CD", ""},
  };
  web::Server& web_server = server->server();
  // Requests abandoned so far. The server's counters keep running over the cases, so they are
  // compared with this running total and not with 1.
  int64_t left = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    web::ReportExecutorBlock busy(web_server, 1);
    ASSERT_TRUE(busy.wait_until_held());
    send_and_leave(c.method, c.target, c.body);
    ++left;
    // The server must have noticed the departure before the thread is released; otherwise the
    // report could start rendering for a client that still seems present.
    ASSERT_TRUE(testing::eventually([&] { return web_server.counts().clients_gone == left; }));
    busy.release();
    // Waiting here settles this case before the next one takes the thread, which keeps the
    // equality with the running total exact.
    ASSERT_TRUE(testing::eventually([&] { return web_server.counts().reports_abandoned == left; }));
  }
  // The executor is free again, and answers as before.
  auto r = export_body(R"({"format":"csv","plate_number":"NOBODY"})");
  expect_download(r, std::string("korvane_logs_") + kStamp, "csv");
  EXPECT_EQ(r.body, "# No records found.\n");
}

TEST(ReportRenderers, ACancelledReportStopsAtItsFirstPageOrRowBatch) {
  web::Cancellation cancel;
  // Cancelled before any renderer starts, so each one must look at the flag even for a single row
  // or for none.
  cancel.cancel();
  Json errors = Json::array();
  const auto q = ExportQuery().validate(Json::object(), Json::array({"body"}), errors);
  const auto dq = DwellExportQuery().validate(Json::object(), Json::array({"body"}), errors);
  const std::vector<Record> none;
  const std::vector<Record> rows = {Record({{"log_id", "x"}, {"plate_number", "AB1"}})};
  // Wrapping the calls as functions without arguments lets renderers with different parameters
  // share one loop. The lambdas refer to the locals above, which outlive them.
  const std::pair<const char*, std::function<std::string()>> renderers[] = {
      {"log PDF without rows", [&] { return _generate_pdf(none, q, 0, cancel); }},
      {"log PDF", [&] { return _generate_pdf(rows, q, 1, cancel); }},
      {"log CSV", [&] { return _generate_csv(rows, q, 1, cancel); }},
      {"visit PDF without visits", [&] { return dwell_reports::_pdf(none, dq, 0, cancel); }},
      {"visit PDF", [&] { return dwell_reports::_pdf(rows, dq, 1, cancel); }},
      {"visit CSV", [&] { return dwell_reports::_csv(rows, cancel); }},
  };
  for (const auto& [name, render] : renderers) EXPECT_THROW(render(), web::Abandoned) << name;
  // Not cancelled: the same report in full.
  EXPECT_EQ(_generate_csv(rows, q, 1, web::Cancellation()), "Log ID,Plate Number\r\nx,AB1\r\n");
}

}  // namespace
}  // namespace korvane
