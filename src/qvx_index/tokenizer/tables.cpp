// The tables file: a tokenizer's built tables saved once and mapped back in
// place by later processes, so that a process answering one query reads
// only the pages its words touch instead of parsing and sorting the whole
// vocabulary again.
//
// Layout (native byte order; the file is local to this machine):
//   Header
//   the source's path, then the rest of tokenizer.json (the file with an
//   empty vocabulary), then the model's sections
// each section a u64 length and its bytes, padded to 8. The header holds the
// source's identity (size, modification time, inode, device) and a digest
// of everything after it: a file that does not match, is cut short or has
// a changed byte is never used.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "qvx_index/tokenizer/internal.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/hash.h"

namespace qvx::qvx_index::tokenizer {
namespace {

namespace stdfs = std::filesystem;

// Bump when anything written here or by a model's save changes.
constexpr uint32_t kVersion = 3;
constexpr char kMagic[8] = {'Q', 'V', 'X', 'T', 'O', 'K', 'T', 'B'};

struct Header {
  char magic[8];
  uint32_t version;
  uint32_t unit_bytes;  // sizeof the trie's unit: a build with another layout writes another file
  uint64_t size, mtime_ns, ino, dev;
  uint64_t body_bytes;
  char digest[64];  // BLAKE3 of the body, hex
};
static_assert(sizeof(Header) % 8 == 0);

std::string digest_of(std::string_view body) {
  std::string d = hash::blake3_hex(body);
  d.resize(64, '0');
  return d;
}

}  // namespace

void TableWriter::bytes(const void* p, size_t n) {
  u64(n);
  out_.append(static_cast<const char*>(p), n);
  out_.append((8 - n % 8) % 8, '\0');
}

void TableWriter::u64(uint64_t v) { out_.append(reinterpret_cast<const char*>(&v), sizeof v); }

bool TableReader::raw(size_t n, const char*& at) {
  if (!ok_ || static_cast<size_t>(e_ - p_) < n) return ok_ = false;
  at = p_;
  p_ += n;
  return true;
}

uint64_t TableReader::u64() {
  const char* at = nullptr;
  uint64_t v = 0;
  if (raw(sizeof v, at)) std::memcpy(&v, at, sizeof v);
  return v;
}

std::string_view TableReader::bytes() {
  const uint64_t n = u64();
  const char* at = nullptr;
  if (!ok_ || n > static_cast<uint64_t>(e_ - p_) || !raw(static_cast<size_t>(n), at)) {
    ok_ = false;
    return {};
  }
  const char* pad = nullptr;
  if (!raw((8 - n % 8) % 8, pad)) return {};
  return {at, static_cast<size_t>(n)};
}

MappedTables::~MappedTables() {
  if (base) ::munmap(base, len);
}

std::optional<SourceKey> source_key(const stdfs::path& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::error_code ec;
  stdfs::path abs = stdfs::absolute(source, ec).lexically_normal();
  if (ec) return std::nullopt;
  SourceKey k;
  k.path = abs.string();
  k.size = static_cast<uint64_t>(st.st_size);
  k.mtime_ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
  k.ino = static_cast<uint64_t>(st.st_ino);
  k.dev = static_cast<uint64_t>(st.st_dev);
  return k;
}

stdfs::path tables_path(const SourceKey& key, const stdfs::path& dir) {
  // One file per source path; the key inside tells whether it is current.
  return dir / ("tokenizer-" + hash::blake3_hex(key.path).substr(0, 24) + ".tables");
}

std::unique_ptr<MappedTables> open_tables(const SourceKey& key, const stdfs::path& dir) {
  const stdfs::path file = tables_path(key, dir);
  auto opened = fs::open_read(file);
  if (!opened) return nullptr;
  const int fd = *opened;
  struct stat st {};
  void* m = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) >= sizeof(Header))
    m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return nullptr;
  auto t = std::make_unique<MappedTables>();
  t->base = m;
  t->len = static_cast<size_t>(st.st_size);
  Header h;
  std::memcpy(&h, m, sizeof h);
  const char* body = static_cast<const char*>(m) + sizeof h;
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kVersion ||
      h.unit_bytes != ByteTrie::kUnitBytes || h.size != key.size || h.mtime_ns != key.mtime_ns || h.ino != key.ino ||
      h.dev != key.dev || h.body_bytes != t->len - sizeof h)
    return nullptr;
  const std::string_view all(body, static_cast<size_t>(h.body_bytes));
  if (digest_of(all) != std::string_view(h.digest, sizeof h.digest)) return nullptr;
  t->body = TableReader(all);
  if (t->body.bytes() != key.path) return nullptr;
  t->rest_json = t->body.bytes();
  if (!t->body.ok()) return nullptr;
  return t;
}

void save_tables(const SourceKey& key, const stdfs::path& dir, std::string_view rest_json, const TableWriter& model) {
  TableWriter w;
  w.bytes(key.path.data(), key.path.size());
  w.bytes(rest_json.data(), rest_json.size());
  const std::string& tail = model.text();
  std::string body = w.text() + tail;
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.unit_bytes = ByteTrie::kUnitBytes;
  h.size = key.size;
  h.mtime_ns = key.mtime_ns;
  h.ino = key.ino;
  h.dev = key.dev;
  h.body_bytes = body.size();
  const std::string d = digest_of(body);
  std::memcpy(h.digest, d.data(), sizeof h.digest);
  std::string file(reinterpret_cast<const char*>(&h), sizeof h);
  file += body;
  // A folder that cannot be made or written leaves the tables in memory:
  // the next process builds them again.
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return;
  (void)fs::write_atomic(tables_path(key, dir), file);
}

}  // namespace qvx::qvx_index::tokenizer
