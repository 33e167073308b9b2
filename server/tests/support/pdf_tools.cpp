/*
 * Hands PDF bytes from memory to poppler's command-line tools and turns what they print into
 * values a test can compare. Each tool call goes through a temporary file that lives as long as
 * the calling function, and through run(), which makes a non-zero exit an exception. The page
 * texts are cut from the output of pdf_text. Rendered pages go to the artefact folder and stay
 * there.
 */
#include "support/pdf_tools.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "support/web_support.h"

namespace fs = std::filesystem;

namespace korvane::testing {
namespace {

// The PDF written to a file of its own for the tools, removed afterwards.
class PdfFile {
 public:
  // mkstemp replaces the X's in place and creates the file, which reserves the name. The unnamed
  // stream is closed at the end of its statement, so the tool finds all the bytes.
  explicit PdfFile(const std::string& pdf) {
    std::string pattern = (fs::temp_directory_path() / "korvane-pdf-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    _path = pattern;
    std::ofstream(_path, std::ios::binary) << pdf;
  }
  ~PdfFile() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove(_path, ec);
  }
  std::string str() const { return _path.string(); }

 private:
  fs::path _path;
};

std::string run(const std::vector<std::string>& argv) {
  auto r = run_command(argv);
  if (r.status != 0) throw std::runtime_error(argv[0] + " failed with status " + std::to_string(r.status));
  return r.output;
}

}  // namespace

std::string pdf_text(const std::string& pdf, bool layout) {
  PdfFile f(pdf);
  std::vector<std::string> argv = {"/usr/bin/pdftotext", "-enc", "UTF-8"};
  if (layout) argv.push_back("-layout");
  // The final dash sends the text to standard output, where run_command collects it.
  argv.insert(argv.end(), {f.str(), "-"});
  return run(argv);
}

std::vector<std::string> pdf_page_texts(const std::string& pdf) {
  const std::string all = pdf_text(pdf);
  std::vector<std::string> pages;
  std::size_t start = 0;
  // Each form feed closes a page, so a blank page gives an empty string and the indexes still
  // match the pages.
  for (std::size_t ff; (ff = all.find('\f', start)) != std::string::npos; start = ff + 1)
    pages.push_back(all.substr(start, ff - start));
  return pages;
}

int pdf_page_count(const std::string& pdf) {
  PdfFile f(pdf);
  std::istringstream info(run({"/usr/bin/pdfinfo", f.str()}));
  for (std::string line; std::getline(info, line);)
    if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
  return -1;
}

std::vector<std::string> pdf_images(const std::string& pdf) {
  PdfFile f(pdf);
  std::istringstream list(run({"/usr/bin/pdfimages", "-list", f.str()}));
  std::vector<std::string> out;
  std::string line;
  std::getline(list, line);  // column titles
  std::getline(list, line);  // rule
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string page, num, type, width, height, color, comp, bpc, enc;
    fields >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
    // Soft masks have a type of their own and are skipped, so a picture with alpha counts once.
    if (type == "image") out.push_back(width + " x " + height + " " + enc);
  }
  return out;
}

fs::path artefact_dir() {
  fs::path dir = fs::path(KORVANE_FIXTURE_DIR).parent_path() / "artefacts";
  fs::create_directories(dir);
  return dir;
}

fs::path render_page_png(const std::string& pdf, int page, const std::string& name, int dpi) {
  PdfFile f(pdf);
  const fs::path base = artefact_dir() / name;
  // With -singlefile no page number is added to the name, which makes the path returned below
  // predictable.
  run({"/usr/bin/pdftoppm", "-png", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l", std::to_string(page),
       "-singlefile", f.str(), base.string()});
  return base.string() + ".png";
}

}  // namespace korvane::testing
