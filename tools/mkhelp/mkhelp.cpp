// mkhelp: compresses the help page sources into the help file.
//
//   mkhelp SOURCE_DIR OUTPUT
//
// SOURCE_DIR holds topicNN.txt (NN = 00-63) for the topics that have a page of
// their own and generic.txt for all others (format: help_pages.h). OUTPUT is
// written only when every page is valid.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "help_pages.h"

namespace {

bool read_text(const std::string& path, std::string& text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream s;
  s << f.rdbuf();
  text = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkhelp SOURCE_DIR OUTPUT\n");
    return 2;
  }
  std::string dir = argv[1];
  std::string generic_source;
  if (!read_text(dir + "/generic.txt", generic_source)) {
    std::fprintf(stderr, "mkhelp: %s/generic.txt: cannot be read\n", dir.c_str());
    return 1;
  }
  std::array<std::string, mkhelp::kTopics> pages;
  for (int k = 0; k < mkhelp::kTopics; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/topic%02d.txt", k);
    std::string path = dir + name, source;
    if (!read_text(path, source)) {
      path = dir + "/generic.txt";
      source = generic_source;
    }
    std::string error;
    if (!mkhelp::build_page(source, pages[size_t(k)], error)) {
      std::fprintf(stderr, "mkhelp: %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
  }
  std::vector<uint8_t> image = mkhelp::build_image(pages);
  std::vector<uint8_t> file = mkhelp::build_file(image);
  std::string temporary = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out) {
      std::fprintf(stderr, "mkhelp: %s: cannot be written\n", temporary.c_str());
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "mkhelp: %s: cannot be written\n", argv[2]);
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
