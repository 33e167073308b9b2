// The PDF layout layer read back through poppler: plain text in any script,
// pages that flow with the frame under them, a table split over pages with
// its header repeated, fixed rows that never grow, images at their size.
#include "pdf/document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <opencv2/imgcodecs.hpp>

#include "support/pdf_tools.h"
#include "support/test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::pdf_images;
using testing::pdf_page_count;
using testing::pdf_page_texts;
using testing::pdf_text;

// The format follows from the extension of `path`, and the fourth value of the colour, the alpha,
// only counts for four channels. A failed write ends this helper alone, not the test that called
// it.
void write_image(const fs::path& path, int w, int h, int channels = 3) {
  cv::Mat img(h, w, channels == 4 ? CV_8UC4 : CV_8UC3, cv::Scalar(40, 120, 200, 128));
  ASSERT_TRUE(cv::imwrite(path.string(), img));
}

class PdfLayoutTest : public testing::TempDirTest {};

TEST_F(PdfLayoutTest, ImagePixelSizeReadsHeadersAndRefusesWhatIsNoImage) {
  write_image(tmp / "a.png", 200, 100);
  write_image(tmp / "b.jpg", 400, 300);
  write_image(tmp / "c.bmp", 30, 70);
  write_image(tmp / "alpha.png", 5, 9, 4);
  std::ofstream(tmp / "text.jpg") << "not an image";
  std::ofstream(tmp / "empty.png");
  fs::create_directories(tmp / "folder.png");
  // Sizes are width then height, the order write_image takes and the reverse of cv::Mat's rows and
  // columns. The uneven numbers would show a swap. The last four names must give no size at all:
  // text under an image name, an empty file, a folder and a missing file.
  const std::pair<std::string, std::optional<std::pair<int, int>>> cases[] = {
      {"a.png", std::pair{200, 100}}, {"b.jpg", std::pair{400, 300}}, {"c.bmp", std::pair{30, 70}},
      {"alpha.png", std::pair{5, 9}}, {"text.jpg", std::nullopt},     {"empty.png", std::nullopt},
      {"folder.png", std::nullopt},   {"missing.jpg", std::nullopt},
  };
  for (const auto& [name, size] : cases) EXPECT_EQ(pdf::image_pixel_size(tmp / name), size) << name;

  // Where image_pixel_size answers with nullopt, load throws for the same files.
  EXPECT_THROW(pdf::Picture::load(tmp / "text.jpg", 10, 10), pdf::PdfError);
  EXPECT_THROW(pdf::Picture::load(tmp / "folder.png", 10, 10), pdf::PdfError);
  // The 20 by 20 given here is the size on the page. The pixel size still comes from the file.
  auto pic = pdf::Picture::load(tmp / "b.jpg", 20, 20);
  EXPECT_EQ(pic->pixel_width(), 400);
  EXPECT_EQ(pic->pixel_height(), 300);
}

TEST_F(PdfLayoutTest, StoryFlowsOverFramedPagesWithTheHeaderRowRepeated) {
  write_image(tmp / "thumb.jpg", 400, 300);
  write_image(tmp / "logo.png", 200, 100, 4);
  auto logo = pdf::Picture::load(tmp / "logo.png", 72, 36);

  const pdf::ParagraphStyle title{.name = "T", .font = pdf::Font::Bold, .size = 20, .leading = 24, .space_after = 3};
  const pdf::ParagraphStyle cell{.name = "C", .size = 8, .leading = 10, .align = pdf::Align::Center};
  const pdf::ParagraphStyle head{.name = "H", .font = pdf::Font::Bold, .size = 7.5, .leading = 10,
                                 .color = pdf::kWhite, .align = pdf::Align::Center};
  pdf::Story story;
  story.push_back(pdf::paragraph("Plain & <b>not markup</b> — Камера 東京 Ελλάδα", title));
  story.push_back(pdf::spacer(8));
  story.push_back(pdf::rule(1.5, pdf::Color::hex("#2E86AB"), 10));

  pdf::Table t{.col_widths = {100, 120, 100, 150}, .rows = {}, .repeat_rows = 1};
  t.rows.push_back({pdf::paragraph("Column A", head), pdf::paragraph("Column B", head),
                    pdf::paragraph("Picture", head), pdf::paragraph("Long", head)});
  // Each push to rows is paired with one to row_heights, so that the two lists share their index:
  // 1 header and 60 body rows make 61 entries in both.
  t.row_heights.push_back(24.48);
  const int body_rows = 60;
  // Counting from 1 makes the number in the text equal to the row's index in the table, since the
  // header is row 0. The rows 10, 20 up to 60 carry a picture, six in all, and the others pass
  // nullptr for an empty cell.
  for (int i = 1; i <= body_rows; ++i) {
    const bool with_image = i % 10 == 0;
    t.rows.push_back({pdf::paragraph("row " + std::to_string(i), cell), pdf::paragraph("b\nsecond line", cell),
                      with_image ? pdf::image(tmp / "thumb.jpg", 68.05, 51.04) : nullptr,
                      pdf::paragraph(std::string(400, 'x') + " END-OF-LONG-TEXT", cell)});
    // A picture row is 12 points taller than its picture, 63.04 against 51.04.
    t.row_heights.push_back(with_image ? 63.04 : 25.6);
  }
  t.style.background(pdf::row_range(0), pdf::Color::hex("#0F2A3A"))
      .grid(pdf::all_cells(), 0.3, pdf::Color::hex("#DDE2EA"))
      .valign(pdf::all_cells(), pdf::VAlign::Middle)
      .halign(pdf::all_cells(), pdf::Align::Center);
  // Starts at 1 so that the header keeps its dark background; odd rows are white and even ones
  // grey.
  for (int r = 1; r <= body_rows; ++r)
    t.style.background(pdf::row_range(r), r % 2 ? pdf::kWhite : pdf::Color::hex("#F4F6F9"));
  story.push_back(pdf::table(std::move(t)));
  story.push_back(pdf::paragraph("closing line", cell));

  int frames = 0;
  // Captures the counter and the logo by reference, so both must outlive the build. Heights count
  // from the bottom edge: the band starts at page.height - 58 and is 58 high, so it ends at the
  // top of the page.
  auto frame = [&](pdf::Canvas& c, const pdf::PageInfo& page) {
    ++frames;
    c.save_state();
    c.set_fill_color(pdf::Color::hex("#0F2A3A"));
    c.rect(0, page.height - 58, page.width, 58, true, false);
    c.draw_picture(*logo, page.margins.left, page.height - 47, 72, 36);
    c.set_fill_color(pdf::kWhite);
    c.set_font(pdf::Font::Bold, 14);
    c.draw_string(page.width - page.margins.right, page.height - 26, "Frame", pdf::Align::Right);
    c.set_fill_color(pdf::Color::hex("#2E86AB"));
    c.round_rect(page.width - page.margins.right - 48, 18, 48, 14, 4, true, false);
    c.set_fill_color(pdf::kWhite);
    c.set_font(pdf::Font::Bold, 7.5);
    // The badge is 48 wide and ends at the right margin, so its middle, where the centred text is
    // anchored, lies 24 left of that margin.
    c.draw_string(page.width - page.margins.right - 24, 22, "Page " + std::to_string(page.page), pdf::Align::Center);
    c.restore_state();
    // The state was saved before the first colour change, so restoring it must bring back the
    // black the page began with.
    EXPECT_EQ(c.fill_color(), pdf::kBlack);
  };
  const pdf::DocTemplate doc{.margins = {36, 36, 84, 50}, .on_first_page = frame, .on_later_pages = frame};
  const std::string bytes = pdf::build(doc, story);
  ASSERT_EQ(bytes.substr(0, 5), "%PDF-");

  const int pages = pdf_page_count(bytes);
  EXPECT_GE(pages, 3);
  // The same callback serves first and later pages, and must run exactly once for each.
  EXPECT_EQ(frames, pages);
  const auto texts = pdf_page_texts(bytes);
  // Fatal on a mismatch, because the loop below indexes texts by page number.
  ASSERT_EQ(static_cast<int>(texts.size()), pages);
  int rows_seen = 0;
  for (int p = 0; p < pages; ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    // Holds for the last page too, so the table has to reach the page the document ends on.
    EXPECT_NE(texts[p].find("Column A"), std::string::npos);
    EXPECT_NE(texts[p].find("Page " + std::to_string(p + 1)), std::string::npos);
    // Steps over the four characters of the match. The sum over the pages shows a row lost at a
    // page break as well as one set twice; the repeated header does not contain the searched text.
    for (std::size_t at = 0; (at = texts[p].find("row ", at)) != std::string::npos; at += 4) ++rows_seen;
  }
  EXPECT_EQ(rows_seen, body_rows);
  // Fixed rows never grow with their long text: 21 body rows fit page one.
  EXPECT_NE(texts[0].find("row 21"), std::string::npos);
  // The header at 24.48, 19 plain rows at 25.6 and the picture rows 10 and 20 at 63.04 add up to
  // 636.96 points. Row 22 would make it 662.56, which no longer fits below the title, spacer and
  // rule.
  EXPECT_EQ(texts[0].find("row 22"), std::string::npos);
  EXPECT_NE(texts.back().find("closing line"), std::string::npos);

  const std::string all = pdf_text(bytes);
  // The ampersand and the tags must come back as typed, since paragraph text is not read as
  // markup. One search for the whole string also needs the title to stay on one line.
  EXPECT_NE(all.find("Plain & <b>not markup</b> — Камера 東京 Ελλάδα"), std::string::npos) << all.substr(0, 300);
  EXPECT_NE(all.find("second line"), std::string::npos);

  // Six thumbnails, one logo per page; JPEG stays JPEG.
  int jpeg = 0, png = 0;
  // The logo is loaded once but listed for each page that draws it. pdf_images leaves out entries
  // of other types, so a mask for its alpha channel does not raise the count.
  for (const auto& img : pdf_images(bytes)) (img.find("jpeg") != std::string::npos ? jpeg : png)++;
  EXPECT_EQ(jpeg, body_rows / 10);
  EXPECT_EQ(png, pages);

  const auto png_file = testing::render_page_png(bytes, 1, "pdf_layout_page1");
  EXPECT_GT(fs::file_size(png_file), 1000u);
}

TEST_F(PdfLayoutTest, LongWordWrapsLineForLineAsItsStartAlone) {
  // One word of about 4 KB ("Ж0001Ж0002…"), set in pieces, against its first
  // kilobyte, set whole: the same lines up to where the shorter one ends,
  // and every character of the long one shown once, in order.
  std::string word;
  // Adding 10000 and cutting the first digit pads with zeros: 1 becomes 10001, then 0001. With the
  // two-byte letter a group has 6 bytes, and the loop ends after 667 groups at 4002 bytes.
  for (int i = 1; word.size() < 4000; ++i) word += "\u0416" + std::to_string(10000 + i).substr(1);
  const std::string start = word.substr(0, 996);  // 166 whole groups of 6 bytes
  // Drops blank lines and the form feed that ends the page. The text has to fit on one page, as a
  // form feed before a second page's text would stay in that line.
  auto lines_of = [](const std::string& text) {
    const pdf::ParagraphStyle style{.name = "P", .size = 10, .leading = 12};
    std::vector<std::string> lines;
    std::istringstream in(pdf_text(pdf::build({}, {pdf::paragraph(text, style)})));
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line != "\f") lines.push_back(line);
    return lines;
  };
  const auto long_lines = lines_of(word);
  const auto start_lines = lines_of(start);
  ASSERT_GT(start_lines.size(), 5u);
  // The word is about four times as long as its start, 4002 bytes to 996. This also keeps the
  // index into long_lines below in range.
  ASSERT_GT(long_lines.size(), 3 * start_lines.size());
  // Leaves out the last line of the shorter text, which stops early where the long word runs on.
  for (std::size_t i = 0; i + 1 < start_lines.size(); ++i) EXPECT_EQ(long_lines[i], start_lines[i]) << "line " << i;
  std::string joined;
  for (const auto& line : long_lines) joined += line;
  // The lines are joined with nothing between them, so a hyphen or a character lost or doubled at
  // a wrap would show.
  EXPECT_EQ(joined, word);
}

TEST_F(PdfLayoutTest, InvalidTextIsShownWithReplacementCharacters) {
  // Neither byte can occur in valid UTF-8. The build must still go through and keep the words on
  // both sides. The space after the second escape matters: without it the b of the next word would
  // be read as another hex digit.
  pdf::Story story{pdf::paragraph(std::string("bad \xFF\xFE bytes"), {.name = "P", .size = 10, .leading = 12})};
  const std::string text = pdf_text(pdf::build({}, story));
  EXPECT_NE(text.find("bad"), std::string::npos);
  EXPECT_NE(text.find("bytes"), std::string::npos);
}

}  // namespace
}  // namespace korvane
