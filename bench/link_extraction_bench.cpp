// Link extraction on large pages: a 20 MB page of ordinary links, scripts and
// handlers, and pages of 5, 10 and 20 MB of the same mix, so the growth shows
// whether the passes stay linear. Prints the median of the rounds in ms and MB/s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/grabber/html_links.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string page_of(std::size_t bytes) {
  std::string page = "<html><head><base href=\"https://cdn.example/\"></head><body>";
  for (std::size_t i = 0; page.size() < bytes; ++i) {
    const std::string n = std::to_string(i % 4000);  // repeats keep the links under their limit
    page += "<div class=\"row\" data-id=\"" + n + "\"><a href=\"/files/f" + n + ".zip\" title=\"x &amp; y\">file " + n +
            "</a> <img src='img/t" + n + ".png' alt=\"\"> <span onclick=\"window.open('/p/" + n +
            "')\">open</span></div>\n";
    if (i % 200 == 0)
      page += "<script>var u = 'assets/app" + n + ".js', d = \"https:\\/\\/dl.example\\/" + n +
              ".iso\"; // 'no.zip'\n</script>\n";
  }
  return page;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  for (std::size_t mb : {5, 10, 20}) {
    const std::string page = page_of(mb << 20);
    std::vector<double> ms;
    std::size_t links = 0;
    for (int r = 0; r < rounds; ++r) {
      auto t = Clock::now();
      links = kvd::grabber::extract_links(page, "https://site.example/dir/").size();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    const double m = median(ms);
    std::printf("extract_links %2zu MB: %8.1f ms median of %d (%.0f MB/s), %zu links\n", mb, m, rounds,
                static_cast<double>(mb) / (m / 1000.0), links);
  }
  return 0;
}
