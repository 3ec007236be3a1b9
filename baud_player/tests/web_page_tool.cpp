// web-page-tool CAST TITLE OUT.html: the --html page of a .cast file made by
// hand, so that the browser test can play a recording it knows.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "outputs/web_page.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: web-page-tool CAST TITLE OUT.html\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream cast;
  cast << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "web-page-tool: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string err;
  if (!WriteWebPage(argv[3], cast.str(), argv[2], &err)) {
    std::fprintf(stderr, "web-page-tool: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
