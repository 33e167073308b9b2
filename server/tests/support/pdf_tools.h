#pragma once
// Poppler's command-line tools over PDF bytes, for checking what a reader
// sees: text, page count, embedded images, and pages rendered to PNG.
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testing {

// pdftotext of the whole document; pages end in a form feed. `layout`
// keeps the columns' positions.
std::string pdf_text(const std::string& pdf, bool layout = false);
// The text of each page.
std::vector<std::string> pdf_page_texts(const std::string& pdf);
int pdf_page_count(const std::string& pdf);
// One entry per embedded image: "width x height encoding" (pdfimages -list).
std::vector<std::string> pdf_images(const std::string& pdf);
// Renders one page (1-based) to <dir>/<name>.png at the given resolution and
// returns the file.
std::filesystem::path render_page_png(const std::string& pdf, int page, const std::string& name, int dpi = 100);
// Folder for pictures a person should look at after a test run; kept.
std::filesystem::path artefact_dir();

}  // namespace korvane::testing
