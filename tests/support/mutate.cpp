#include "support/mutate.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "util/fs.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
#endif

namespace qvx::testing::fuzz {

uint64_t Rng::next() {
  uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t Rng::below(uint64_t n) { return n == 0 ? 0 : next() % n; }

namespace {

const char* const kTokens[] = {
    "",  // stands for a NUL byte (token() makes it)
    "\xC3",                            // a lead byte without its continuation
    "\xFF\xFE",                        // bytes never in UTF-8
    "\xED\xA0\x80",                    // an encoded surrogate
    "\xF4\x90\x80\x80",                // past U+10FFFF
    "\xC0\xAF",                        // overlong '/'
    "\xEF\xBB\xBF",                    // a byte-order mark
    "18446744073709551616",            // 2^64
    "-9223372036854775809",            // below INT64_MIN
    "9223372036854775807",
    "-1",
    "1e999999",
    "-0.0",
    "4294967296",
    "NaN",
    "\"\\ud800\"",
    "\"\\u0000\"",
    "null",
    "[]",
    "{}",
    "\r\n",
    "\r",
    "\n---\n",
    "---\n",
    "\n## ",
    "- [ ] ",
    "- [x] ",
    "[[",
    "]]",
    "../",
    "\t",
    "\"",
    "\\",
    ":",
    ",",
};

const char* const kEdgeBytes = "\x00\x01\x7F\x80\xBF\xC0\xFF\n\r\"\\{}[]:,-#";
constexpr size_t kEdgeCount = 19;

std::string token(Rng& r) {
  size_t i = r.below(std::size(kTokens));
  if (i == 0) return std::string(1, '\0');
  return kTokens[i];
}

// A span [at, at+len) inside `s`, at most `max` long.
std::pair<size_t, size_t> span(Rng& r, const std::string& s, size_t max) {
  if (s.empty()) return {0, 0};
  size_t at = r.below(s.size());
  size_t len = 1 + r.below(std::min(max, s.size() - at));
  return {at, len};
}

// The text of the first `"key":` found from a random place, repeated in
// front of itself with its value, so the object holds the key twice.
void repeat_key(Rng& r, std::string& s) {
  if (s.empty()) return;
  size_t from = r.below(s.size());
  size_t q = s.find("\":", from);
  if (q == std::string::npos) q = s.find("\":");
  if (q == std::string::npos) return;
  size_t open = s.rfind('"', q - 1);
  if (open == std::string::npos) return;
  size_t end = s.find_first_of(",}\n", q + 2);
  if (end == std::string::npos) end = s.size();
  const std::string pair = s.substr(open, end - open);
  s.insert(open, pair + ",");
}

// A YAML-ish or Markdown key line repeated: "status: x" twice.
void repeat_line(Rng& r, std::string& s) {
  if (s.empty()) return;
  size_t at = s.rfind('\n', r.below(s.size()));
  at = at == std::string::npos ? 0 : at + 1;
  size_t end = s.find('\n', at);
  if (end == std::string::npos) end = s.size();
  const std::string line = s.substr(at, end - at) + "\n";
  s.insert(at, line);
}

void mutate_once(Rng& r, std::string& s, const std::vector<std::string>& corpus) {
  switch (r.below(14)) {
    case 0:  // bit flips
      for (int i = 0, n = 1 + static_cast<int>(r.below(8)); i < n && !s.empty(); ++i)
        s[r.below(s.size())] ^= static_cast<char>(1u << r.below(8));
      break;
    case 1:  // edge bytes
      for (int i = 0, n = 1 + static_cast<int>(r.below(4)); i < n && !s.empty(); ++i)
        s[r.below(s.size())] = kEdgeBytes[r.below(kEdgeCount)];
      break;
    case 2: {  // a span cut out
      auto [at, len] = span(r, s, 64);
      s.erase(at, len);
      break;
    }
    case 3: {  // a span repeated
      auto [at, len] = span(r, s, 256);
      s.insert(at, s.substr(at, len));
      break;
    }
    case 4: {  // a span moved elsewhere
      auto [at, len] = span(r, s, 128);
      std::string part = s.substr(at, len);
      s.erase(at, len);
      s.insert(s.empty() ? 0 : r.below(s.size() + 1), part);
      break;
    }
    case 5:  // truncated
      if (!s.empty()) s.resize(r.below(s.size()));
      break;
    case 6: {  // spliced with another entry
      const std::string& other = corpus[r.below(corpus.size())];
      size_t cut = s.empty() ? 0 : r.below(s.size() + 1);
      size_t from = other.empty() ? 0 : r.below(other.size() + 1);
      s = s.substr(0, cut) + other.substr(from);
      break;
    }
    case 7:
    case 8:  // a token inserted or put over a byte
      for (int i = 0, n = 1 + static_cast<int>(r.below(3)); i < n; ++i) {
        size_t at = s.empty() ? 0 : r.below(s.size() + 1);
        if (r.one_in(2) && at < s.size()) s.erase(at, 1);
        s.insert(at, token(r));
      }
      break;
    case 9: {  // deep nesting
      const size_t depth = r.one_in(4) ? 20000 : 1 + r.below(600);
      const char* open = r.one_in(2) ? "[" : "{\"a\":";
      std::string nest;
      for (size_t i = 0; i < depth; ++i) nest += open;
      s.insert(s.empty() ? 0 : r.below(s.size() + 1), nest);
      break;
    }
    case 10:
      repeat_key(r, s);
      break;
    case 11:
      repeat_line(r, s);
      break;
    case 12: {  // a long line
      size_t at = s.empty() ? 0 : r.below(s.size() + 1);
      s.insert(at, std::string(1000 + r.below(20000), r.one_in(2) ? 'x' : ' '));
      break;
    }
    case 13:  // line endings changed throughout
      if (r.one_in(2)) {
        std::string out;
        for (char c : s) c == '\n' ? out += "\r\n" : out += c;
        s = std::move(out);
      } else {
        std::erase(s, '\n');
      }
      break;
  }
}

// The case running now, for a crash or a hang to name.
char g_current[256] = "";
std::atomic<bool> g_handlers{false};

void name_current() {
  if (g_current[0]) {
    (void)!::write(2, g_current, std::strlen(g_current));
    (void)!::write(2, "\n", 1);
  }
}

struct sigaction g_old[32];

void on_signal(int sig) {
  name_current();
  ::sigaction(sig, &g_old[sig], nullptr);  // the earlier handler (a sanitizer's) or the default
  ::raise(sig);
}

void install_handlers() {
  if (g_handlers.exchange(true)) return;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NODEFER;
    ::sigaction(sig, &sa, &g_old[sig]);
  }
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(name_current);
#endif
}

std::optional<uint64_t> env_number(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(v, v + std::strlen(v), n);
  if (ec != std::errc() || *p) return std::nullopt;
  return n;
}

uint64_t family_salt(const std::string& family) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : family) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

std::string mutate(const std::vector<std::string>& corpus, uint64_t seed, size_t max_len) {
  Rng r(seed);
  std::string s = corpus.empty() ? std::string() : corpus[r.below(corpus.size())];
  for (int i = 0, n = 1 + static_cast<int>(r.below(4)); i < n; ++i) {
    if (s.size() > max_len) s.resize(max_len);
    mutate_once(r, s, corpus);
  }
  if (s.size() > max_len + 20000) s.resize(max_len + 20000);
  return s;
}

int count(int fallback) {
  auto n = env_number("QVX_FUZZ_COUNT");
  return n ? static_cast<int>(*n) : fallback;
}

void run(const std::string& family, const std::vector<std::string>& corpus, int fallback_count,
         const std::function<void(const std::string& input, uint64_t seed)>& check) {
  ASSERT_FALSE(corpus.empty()) << family;
  install_handlers();
  std::vector<uint64_t> seeds;
  if (auto only = env_number("QVX_FUZZ_CASE")) {
    seeds.push_back(*only);
  } else {
    const uint64_t first = env_number("QVX_FUZZ_SEED").value_or(1);
    for (int i = 0, n = count(fallback_count); i < n; ++i) seeds.push_back(first + static_cast<uint64_t>(i));
  }

  // A case that runs for minutes is a hang: say which, and end the run.
  std::mutex mu;
  std::condition_variable cv;
  uint64_t started = 0;  // cases begun
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    uint64_t seen = 0;
    while (!done) {
      seen = started;
      if (cv.wait_for(lock, std::chrono::minutes(3), [&] { return done || started != seen; })) continue;
      std::fprintf(stderr, "fuzz: hang in %s\n", g_current);
      std::abort();
    }
  });

  for (size_t i = 0; i < seeds.size(); ++i) {
    const uint64_t seed = seeds[i];
    const std::string input = mutate(corpus, seed ^ family_salt(family));
    std::snprintf(g_current, sizeof g_current, "fuzz: case %s seed %llu (QVX_FUZZ_CASE=%llu)", family.c_str(),
                  static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    {
      std::lock_guard lock(mu);
      ++started;
    }
    cv.notify_all();
    const bool failed_before = ::testing::Test::HasFailure();
    {
      SCOPED_TRACE(g_current);
      check(input, seed);
    }
    if (!failed_before && ::testing::Test::HasFailure()) {
      const char* dir = std::getenv("QVX_FUZZ_OUT");
      const std::filesystem::path out =
          std::filesystem::path(dir && *dir ? dir : ".") / ("fuzz-" + family + "-" + std::to_string(seed) + ".bin");
      std::ofstream(out, std::ios::binary) << input;
      ADD_FAILURE() << "failing input saved as " << std::filesystem::absolute(out).string();
      break;
    }
  }
  g_current[0] = 0;
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
}

std::vector<std::string> files_under(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != decltype(it)(); it.increment(ec))
    if (it->is_regular_file())
      if (auto bytes = fs::read_file(it->path())) out.push_back(std::move(*bytes));
  return out;
}

}  // namespace qvx::testing::fuzz
