// The shared look of the reports: thumbnails sized into their cell box from
// any stored form of the paths, the page frame with logo, wordmark or a bad
// logo, filter values shortened in both reports, and the download
// response's headers.
#include "api/report_look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>

#include "api/dwell_router.h"
#include "api/export_router.h"
#include "support/log_capture.h"
#include "support/pdf_tools.h"
#include "support/test_support.h"
#include "utils/logging.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using korvane::testing::LogCapture;
using web::Json;

// With four channels the last scalar value, 255, is the alpha, so the picture is opaque; with
// three it is not used. A failed ASSERT here leaves only this helper, and the calling test goes on
// without the file.
void write_image(const fs::path& path, int w, int h, int channels = 3) {
  cv::Mat img(h, w, channels == 4 ? CV_8UC4 : CV_8UC3, cv::Scalar(200, 120, 40, 255));
  ASSERT_TRUE(cv::imwrite(path.string(), img));
}

class ReportLookTest : public testing::TempDirTest {
 protected:
  // The thumbnail's drawn size, or nothing.
  std::optional<std::pair<double, double>> thumb(const Json& v, double max_w = 75.6, double fixed_h = 51.04) {
    // The two natural sizes are dereferenced unchecked, so a thumbnail that comes back must carry
    // both.
    auto e = _make_thumbnail(v, max_w, fixed_h);
    if (!e) return std::nullopt;
    return std::pair{*e->natural_width(), *e->natural_height()};
  }
  std::string p(const std::string& name) const { return (tmp / name).string(); }
};

// The tolerance covers expected values written to two decimals: 51.04 * 400 / 300 is 68.0533,
// given as 68.05. The ASSERT keeps an empty result from being dereferenced below.
void expect_size(const std::optional<std::pair<double, double>>& got, double w, double h, const std::string& what) {
  ASSERT_TRUE(got) << what;
  EXPECT_NEAR(got->first, w, 0.005) << what;
  EXPECT_NEAR(got->second, h, 0.005) << what;
}

TEST_F(ReportLookTest, ThumbnailsFitTheirBoxFromTheFirstUsableCandidate) {
  write_image(tmp / "wide.jpg", 1000, 200);
  write_image(tmp / "car.jpg", 400, 300);
  write_image(tmp / "plate.png", 189, 128);  // 51.04 pt high is exactly 75.37 pt wide
  // This file and the folder below exist under usable-looking paths but hold no picture, so a
  // candidate has to be passed over on more than a missing file.
  std::ofstream(tmp / "notes.jpg") << "text, not an image";
  fs::create_directories(tmp / "folder");

  // The height is fixed first and the width follows from the ratio; 68.05 is under 75.6, so
  // nothing shrinks.
  expect_size(thumb(p("car.jpg")), 68.05, 51.04, "400x300");
  // At 51.04 high this picture would be 255.2 wide, so the width is capped at 75.6 and the height
  // drops to 75.6 / 5 = 15.12.
  expect_size(thumb(p("wide.jpg")), 75.6, 15.12, "1000x200");
  // A width exactly at the limit must keep the full height.
  expect_size(thumb(p("plate.png"), 51.04 * 189 / 128, 51.04), 51.04 * 189 / 128, 51.04, "width equal to max");
  expect_size(thumb(p("car.jpg"), 59.04, 27.36), 36.48, 27.36, "plate box");

  // Every stored form of the same candidates picks the readable second one.
  const std::string missing = p("missing.jpg"), car = p("car.jpg");
  // Lists come as JSON arrays or as text with single, double or mixed quotes, even with a trailing
  // comma; a lone path may be quoted and padded with blanks. The fifth form puts two existing but
  // unreadable candidates ahead of the picture.
  const Json forms[] = {
      Json::array({missing, car}),
      "['" + missing + "', '" + car + "']",
      "[\"" + missing + "\", \"" + car + "\"]",
      "[ '" + missing + "' ,\"" + car + "\", ]",
      Json::array({p("folder"), p("notes.jpg"), car}),
      " '" + car + "' ",
      "\"" + car + "\"",
  };
  // The missing file can give no size, so 68.05 by 51.04 shows that the search went on to car.jpg.
  for (const auto& form : forms) expect_size(thumb(form), 68.05, 51.04, form.dump());

  // Empty values, unreadable files, an unclosed list and a plain number must each end in no
  // thumbnail, not in an exception.
  const Json nothing[] = {nullptr, "", "[]", Json::array(), Json::array({missing}), missing, p("folder"),
                          p("notes.jpg"), "['" + missing + "'", 42};
  for (const auto& v : nothing) EXPECT_FALSE(thumb(v)) << v.dump();
}

// How often a word stands in a text.
size_t count_of(const std::string& text, const std::string& word) {
  size_t n = 0;
  // The search resumes behind each match, so overlapping matches count once. The word must not be
  // empty: the step would be zero and the loop would not end.
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

// One frame page on its own, and the canvas state around it.
std::string framed_pages(const std::shared_ptr<const pdf::Picture>& logo, int pages) {
  auto doc = report_template(logo);
  // The callback is copied before the template's own is replaced below; otherwise the wrapper
  // would end up calling itself.
  auto inner = doc.on_first_page;
  // Sets unusual colours, line width and font, draws the frame, then expects the same values back.
  // A frame that leaked its state would change how the page's content is drawn.
  auto check_state = [inner](pdf::Canvas& c, const pdf::PageInfo& page) {
    c.set_fill_color(pdf::Color::hex("#123456"));
    c.set_stroke_color(pdf::Color::hex("#654321"));
    c.set_line_width(2.5);
    c.set_font(pdf::Font::Oblique, 11);
    inner(c, page);
    EXPECT_EQ(c.fill_color(), pdf::Color::hex("#123456"));
    EXPECT_EQ(c.stroke_color(), pdf::Color::hex("#654321"));
    EXPECT_EQ(c.line_width(), 2.5);
    EXPECT_EQ(c.font(), std::pair(pdf::Font::Oblique, 11.0));
  };
  // Later pages also run the wrapper around the first page's callback, so one drawing routine is
  // checked on each page.
  doc.on_first_page = doc.on_later_pages = check_state;
  pdf::Story story;
  // Two spacers of this height do not fit on one page, so the number of spacers is the number of
  // pages; the tests rely on it.
  for (int i = 0; i < pages; ++i) story.push_back(pdf::spacer(700));
  return pdf::build(doc, story);
}

TEST_F(ReportLookTest, FrameShowsNameMakerFooterAndPagePillOnEveryPage) {
  // Removes the variable for this test, so a logo set in the machine's environment cannot replace
  // the wordmark.
  testing::ScopedEnv unset("KORVANE_LOGO_PATH", std::nullopt);
  const std::string pdf = framed_pages(report_logo(), 3);  // no assets/korvane.png beside the test
  const auto pages = testing::pdf_page_texts(pdf);
  ASSERT_EQ(pages.size(), 3u);
  const std::string year = local_time_text("%Y");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    for (const std::string& text : std::vector<std::string>{"Korvane", "A Tesmora Company", "Generated: " + year + "-",
                                   "© " + year + " Tesmora", "Page " + std::to_string(i + 1)})
      EXPECT_NE(pages[i].find(text), std::string::npos) << text << "\n" << pages[i];
    // The wordmark "Kor" + "vane" reads as the product's name beside the
    // name block's own, and nothing of another name is left.
    EXPECT_EQ(count_of(pages[i], "Korvane"), 2u) << pages[i];
    EXPECT_EQ(pages[i].find("Pel"), std::string::npos) << pages[i];
    EXPECT_EQ(pages[i].find("lacor"), std::string::npos) << pages[i];
  }
  // The wordmark is drawn as text, so a report without a logo embeds no picture.
  EXPECT_TRUE(testing::pdf_images(pdf).empty());
  testing::render_page_png(pdf, 1, "report_frame_wordmark");
}

TEST_F(ReportLookTest, LogoReplacesTheWordmarkAndABadLogoFallsBackWithOneWarning) {
  write_image(tmp / "logo.png", 200, 100, 4);
  {
    testing::ScopedEnv logo("KORVANE_LOGO_PATH", p("logo.png"));
    const std::string pdf = framed_pages(report_logo(), 2);
    // One entry per page: the logo is on both pages at its stored pixel size.
    EXPECT_EQ(testing::pdf_images(pdf), (std::vector<std::string>{"200 x 100 image", "200 x 100 image"}));
    EXPECT_EQ(count_of(testing::pdf_text(pdf), "Korvane"), 2u);  // the name block of each page only
    testing::render_page_png(pdf, 1, "report_frame_logo");
  }

  // Capturing starts after the good logo was drawn, so the lines counted below come from the three
  // bad settings alone.
  LogCapture log("korvane.reports");
  std::ofstream(tmp / "broken.png") << "not a png at all";
  // A file that is no image, a folder, and a variable that is set but empty.
  for (const std::string& setting : std::vector<std::string>{p("broken.png"), tmp.path().string(), ""}) {
    SCOPED_TRACE(setting);
    testing::ScopedEnv logo("KORVANE_LOGO_PATH", setting);
    const std::string pdf = framed_pages(report_logo(), 2);
    // Two pages with two names each, the name block's and the wordmark's; with a logo the count
    // was 2.
    EXPECT_EQ(count_of(testing::pdf_text(pdf), "Korvane"), 4u);  // the wordmark is back
  }
  const auto lines = log.lines();
  // Three settings with two pages each give three lines, so the warning comes once per report and
  // not once per page.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_NE(line.find("KORVANE_LOGO_PATH"), std::string::npos) << line;
}

std::string without_blanks(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f' || c == '\t'; });
  return text;
}

TEST_F(ReportLookTest, FilterLineShowsLongValuesShortened) {
  // n characters of "N0001N0002…", or of "Ж0001Ж0002…" (the letter two bytes):
  // no shift of the text repeats its start.
  auto counted = [](std::size_t n, const std::string& letter) {
    // Adding 10000 and dropping the first digit pads the number to four places: 1 becomes "0001".
    // The parts are appended one character at a time, so the text can stop inside a group: n = 7
    // gives "N0001N0". A two-byte letter still counts as one character.
    std::string out;
    std::size_t chars = 0;
    for (int i = 1; chars < n; ++i) {
      const std::string digits = std::to_string(10000 + i).substr(1);
      for (const std::string& part : {letter, digits.substr(0, 1), digits.substr(1, 1), digits.substr(2, 1),
                                      digits.substr(3, 1)})
        if (chars < n) out += part, ++chars;
    }
    return out;
  };
  auto latin = [&](std::size_t n) { return counted(n, "N"); };
  auto cyrillic = [&](std::size_t n) { return counted(n, "\u0416"); };
  const std::size_t bound = kMaxShownFilterLength;
  // The Cyrillic text of 3000 characters is 3600 bytes, as one character in five takes two bytes.
  // A cut by bytes would keep too few characters and could split a letter.
  const std::pair<std::string, std::string> cases[] = {
      {latin(bound), latin(bound)},  // at the bound: whole
      {latin(bound + 1), latin(bound) + "\u2026"},
      {latin(5000), latin(bound) + "\u2026"},
      {cyrillic(3000), cyrillic(bound) + "\u2026"},  // characters, not bytes
  };
  // As a caller past the routes' own bound could pass them.
  auto filters = [](const std::string& plate) {
    // The month follows the plate so that the check below can see where the shown value ends.
    return web::Values(Json{{"plate_number", plate}, {"month", 3}}, {"plate_number", "month"});
  };
  struct Report {
    const char* name;
    std::function<std::string(const std::string& plate)> render;
  };
  const Report reports[] = {
      {"log", [&](const std::string& plate) {
         // The row carries the long plate as well, so the table has to cope with it on the same
         // page.
         const std::vector<Record> rows = {Record{{"camera_name", "Gate"}, {"plate_number", plate},
                                                  {"timestamp", "2025-03-10 08:00:00"}, {"confidence", 0.9},
                                                  {"direction", "in"}}};
         return _generate_pdf(rows, filters(plate), 1);
       }},
      {"visit", [&](const std::string& plate) {
         const std::vector<Record> visits = {Record{{"plate_number", plate}, {"camera_name", "Gate"},
                                                    {"entry_time", "2025-03-10T08:00:00+00:00"}, {"exit_time", nullptr},
                                                    {"dwell_seconds", nullptr}, {"is_active", true}}};
         return dwell_reports::_pdf(visits, filters(plate), 1);
       }},
  };
  for (const auto& report : reports) {
    for (const auto& [plate, shown] : cases) {
      SCOPED_TRACE(std::string(report.name) + " report, " + std::to_string(plate.size()) + " bytes");
      const std::string pdf = report.render(plate);
      // Blanks left out, as the line wraps inside the long value, and the
      // count beside the filters ("1 of 1"), which is read in between.
      std::string text = without_blanks(testing::pdf_text(pdf));
      // Both reports are rendered with one row and a total of 1, which gives this count once the
      // blanks are gone. Cutting out its four characters joins the two halves of the wrapped value
      // again.
      const auto count = text.find("1of1");
      ASSERT_NE(count, std::string::npos);
      text.erase(count, 4);
      // The label in front and the month behind pin both ends of the value: one character too
      // many, or an ellipsis on a plate exactly at the bound, breaks the match. The label also
      // keeps the plate in the table row from matching.
      EXPECT_NE(text.find("Plate:" + shown + "\u00B7Month:3"), std::string::npos) << text.substr(0, 2000);
      // Even 5000 characters in the filter and the row must not push the report onto a second
      // page.
      EXPECT_EQ(testing::pdf_page_count(pdf), 1);
      if (plate.size() > 1000)
        testing::render_page_png(pdf, 1, std::string(report.name) + "_report_filter_" + std::to_string(plate.size()));
    }
  }
}

TEST(ReportValues, ConfidenceAsWholePercentHalvesToEven) {
  // Numbers up to 1 are fractions, larger ones are percentages already: 1.0 gives 100%, 1.5 gives
  // 2%. Halves go to the even neighbour, so 0.125 (12.5) gives 12% and 0.135 (13.5) gives 14%.
  // Numeric text is read with blanks or a percent sign; other text gives nothing.
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {0.956, "96%"}, {0.896, "90%"}, {0.9, "90%"}, {1.0, "100%"}, {0.125, "12%"}, {0.135, "14%"}, {95, "95%"},
      {1.5, "2%"},    {87.5, "88%"},  {0.87, "87%"}, {0, "0%"},     {"87%", "87%"}, {" 0.5 ", "50%"},
      {nullptr, std::nullopt}, {"high", std::nullopt}, {"", std::nullopt}, {"%", std::nullopt},
  };
  for (const auto& [value, text] : cases) {
    auto got = confidence_percent(value);
    EXPECT_EQ(got ? std::optional(got->text) : std::nullopt, text) << value.dump();
  }
  // The value stays unrounded beside the rounded text: 0.896 is shown as 90% but still compares
  // below 90.
  EXPECT_GE(confidence_percent(0.9)->value, 90);
  EXPECT_LT(confidence_percent(0.896)->value, 90);
}

TEST(ReportValues, DownloadHeadersStayOneWellFormedLine) {
  struct Case {
    std::string name, disposition;
  };
  // A plain name needs only the quoted form. Otherwise each character unfit for it becomes one
  // underscore, and the exact name follows percent-encoded as UTF-8: six Cyrillic letters give six
  // underscores but twelve encoded bytes. Encoding CR and LF keeps a name from starting a new
  // header line.
  const Case cases[] = {
      {"korvane_logs_20250131_235959.pdf", "attachment; filename=\"korvane_logs_20250131_235959.pdf\""},
      {"korvane_A\"B\\C_1.csv", "attachment; filename=\"korvane_A_B_C_1.csv\"; filename*=UTF-8''korvane_A%22B%5CC_1.csv"},
      {"korvane_A\r\nX: y.pdf", "attachment; filename=\"korvane_A__X__y.pdf\"; filename*=UTF-8''korvane_A%0D%0AX%3A%20y.pdf"},
      {"korvane_МОСКВА.pdf",
       "attachment; filename=\"korvane_______.pdf\"; filename*=UTF-8''korvane_%D0%9C%D0%9E%D0%A1%D0%9A%D0%92%D0%90.pdf"},
  };
  for (const auto& c : cases) {
    auto r = _stream("abc", "application/pdf", c.name);
    EXPECT_EQ(r.header("Content-Disposition"), c.disposition);
  }
  auto csv = _stream("x,y\r\n", "text/csv", "a.csv");
  // The text type gains a charset, while the PDF type below stays as passed.
  EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.header("Content-Length"), "5");
  // An empty body still gets a normal response with its type.
  EXPECT_EQ(_stream("", "application/pdf", "a.pdf").header("Content-Type"), "application/pdf");
}

}  // namespace
}  // namespace korvane
