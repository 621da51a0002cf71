/*
 * Writes a repeatable set of linked Markdown documents, with a fixed seed and the document's index
 * deciding its name, folder and language. Links are built by the same two index functions that
 * place the files, so they resolve without a list of documents. The marker, written last, holds
 * the document count and lets a later call with the same count return early.
 */
#include "gen_project.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace qvx::bench {
namespace {

namespace stdfs = std::filesystem;

const std::vector<std::string> kPolish = {
    "projekt", "zadanie", "klient", "umowa", "termin", "spotkanie", "raport", "budżet", "zespół", "decyzja",
    "źródło", "wniosek", "łączność", "żółty", "gęsty", "jaźń", "ścieżka", "wdrożenie", "analiza", "dokument",
    "przegląd", "wersja", "pliki", "notatka", "miesiąc", "tydzień", "dziś", "jutro", "ważne", "pilne",
    "oraz", "jest", "będzie", "przez", "który", "się", "nie", "dla", "jak", "także"};
const std::vector<std::string> kEnglish = {
    "project", "task", "client", "contract", "deadline", "meeting", "report", "budget", "team", "decision",
    "source", "proposal", "network", "review", "version", "files", "note", "month", "week", "today",
    "tomorrow", "important", "urgent", "and", "is", "will", "through", "which", "not", "for",
    "the", "of", "to", "in", "that", "with", "as", "on", "by", "also"};

const char* const kFolders[] = {"sources", "notes", "deliverables"};

std::string name_of(size_t i) {
  char b[32];
  std::snprintf(b, sizeof b, "doc-%05zu", i);
  return b;
}
// Documents take the folders in turn: document 4 goes to notes, as 4 % 3 = 1.
std::string folder_of(size_t i) { return kFolders[i % 3]; }

}  // namespace

void generate_project(const stdfs::path& project, size_t docs) {
  const stdfs::path done = project / ".generated";
  // A missing marker, an unreadable count or a different count all lead to a full regeneration,
  // which first deletes the whole project folder.
  if (std::ifstream in(done); in) {
    size_t had = 0;
    if (in >> had && had == docs) return;
  }
  stdfs::remove_all(project);
  for (const char* f : kFolders) stdfs::create_directories(project / f);
  std::ofstream(project / "_project.md") << "---\nstatus: active\n---\n# Bench\n";
  std::mt19937 rng(17);
  // With no documents the upper bound stays 0, since docs - 1 would wrap around.
  std::uniform_int_distribution<size_t> sections(2, 4), sentences(3, 9), words(6, 18), other(0, docs ? docs - 1 : 0),
      pl(0, kPolish.size() - 1), en(0, kEnglish.size() - 1);
  for (size_t i = 0; i < docs; ++i) {
    const bool polish = i % 2 == 0;
    auto word = [&] { return polish ? kPolish[pl(rng)] : kEnglish[en(rng)]; };
    std::string t = "---\ntype: note\nstate: organized\n---\n# " + word() + " " + name_of(i) + "\n\n";
    for (size_t s = sections(rng); s > 0; --s) {
      t += "## " + word() + " " + word() + "\n\n";
      for (size_t n = sentences(rng); n > 0; --n) {
        std::string sentence = word();
        // This works on one byte, and the cast keeps bytes above 127 valid for toupper. In the C
        // locale a word such as "źródło", which starts with a two-byte letter, stays in lower
        // case.
        sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
        for (size_t w = words(rng); w > 0; --w) sentence += " " + word();
        t += sentence + ". ";
      }
      t += "\n\n";
    }
    const size_t a = other(rng), b = other(rng);
    t += "See [[" + name_of(a) + "]] and [[" + folder_of(b) + "/" + name_of(b) + "]].\n";
    std::ofstream(project / folder_of(i) / (name_of(i) + ".md")) << t;
  }
  std::ofstream(done) << docs << "\n";
}

}  // namespace qvx::bench
