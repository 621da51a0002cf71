// The pages step's write when nothing changed: `write_pages` with 500
// unchanged pages of one collection in a pages folder of 5,000 page files
// (nine other collections beside it), beside the floor of opening and
// reading those 5,000 files in-process, which the write must at least do to
// compare its pages and to find the collection's stale files. Prints each
// median and its ratio to the floor.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "knowledge_pages/pages.h"
#include "timing.h"
#include "util/fs.h"

namespace {

namespace stdfs = std::filesystem;
using qvx::bench::time_ms;
using namespace qvx::knowledge_pages;

constexpr int kPagesPerCollection = 500;
constexpr int kCollections = 10;

PagesResponse collection_answer(uint32_t id) {
  PagesResponse a{{id, "Kolekcja " + std::to_string(id)}, {}};
  for (int i = 0; i < kPagesPerCollection; ++i) {
    DesktopPage p;
    p.id = static_cast<int64_t>(id) * 10'000 + i;
    p.number = static_cast<uint32_t>(i + 1);
    p.title = "Strona " + std::to_string(i) + " kolekcji " + std::to_string(id);
    p.slug = "strona " + std::to_string(i);  // the same slugs in every collection: clashes on purpose
    p.version.number = 3;
    for (uint32_t k = 0; k < 6; ++k) {
      PageParagraph para;
      para.index = k;
      para.anchor = "p" + std::to_string(k);
      para.heading = "Sekcja " + std::to_string(k / 2);
      para.text = std::string(300, 'x');
      para.cards.push_back({"card-" + std::to_string(k), "", "fact"});
      p.paragraphs.push_back(std::move(para));
    }
    a.pages.push_back(std::move(p));
  }
  return a;
}

}  // namespace

int main() {
  const stdfs::path dir = stdfs::temp_directory_path() / "qvx-bench" / "knowledge-pages";
  stdfs::remove_all(dir);
  for (uint32_t c = 1; c <= kCollections; ++c)
    if (!write_pages(dir, 1, collection_answer(c), 1).ok()) return 1;
  const PagesResponse answer = collection_answer(7);
  size_t files = 0, bytes = 0;
  for (const auto& e : qvx::fs::list_dir(dir))
    if (e.name().front() != '.') ++files, bytes += stdfs::file_size(e.path);
  std::printf("pages folder %s: %zu page files, %.1f MB\n", dir.c_str(), files, bytes / 1e6);

  size_t sink = 0;
  double floor = time_ms([&] {
    for (const auto& e : qvx::fs::list_dir(dir))
      if (auto t = qvx::fs::read_file(e.path); t.ok()) sink += t->size();
  });
  uint64_t fetched = 2;
  double unchanged = time_ms([&] {
    auto r = write_pages(dir, 1, answer, fetched++);
    if (!r.ok() || r->written != 0 || r->unchanged != kPagesPerCollection) std::abort();
  });
  std::printf("read 5,000 files (floor)       %8.2f ms\n", floor);
  std::printf("write_pages, 500 unchanged     %8.2f ms  %.2fx\n", unchanged, unchanged / floor);
  stdfs::remove_all(dir);
  return sink == 0 ? 1 : 0;
}
