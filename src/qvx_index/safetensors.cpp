/*
 * Maps a safetensors file, checks its header once, and gives out typed views of the tensors; it
 * can also write such a file. Because open compares each tensor's byte range with the mapping and
 * with its shape, the element readers do no range checks of their own. The views point into the
 * mapping and are valid only while their SafetensorsFile lives. element_f32 and element_i64 hand
 * each other the dtypes they do not read themselves, and this ends after one step because each
 * dtype in the table is read by one of them.
 */
#include "qvx_index/safetensors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "util/fs_read.h"
#include "util/json.h"

namespace qvx::qvx_index {
namespace {

struct DtypeInfo {
  const char* name;
  Dtype dtype;
  size_t size;
};
// The reader and the writer share this table for both names and sizes. A new dtype also needs a
// case in element_f32 or element_i64, or the two would call each other without end.
constexpr DtypeInfo kDtypes[] = {
    {"F64", Dtype::F64, 8}, {"F32", Dtype::F32, 4}, {"F16", Dtype::F16, 2}, {"BF16", Dtype::BF16, 2},
    {"I64", Dtype::I64, 8}, {"I32", Dtype::I32, 4}, {"I16", Dtype::I16, 2}, {"I8", Dtype::I8, 1},
    {"U8", Dtype::U8, 1},   {"BOOL", Dtype::Bool, 1},
};

template <typename T>
T load(const uint8_t* p) {
  // Tensor data may start at an address that is not aligned for T, so the bytes are copied instead
  // of read through a cast pointer.
  T v;
  std::memcpy(&v, p, sizeof v);  // little-endian host (x86-64, aarch64)
  return v;
}

}  // namespace

size_t dtype_size(Dtype d) {
  for (const auto& i : kDtypes)
    if (i.dtype == d) return i.size;
  return 0;
}

const char* dtype_name(Dtype d) {
  for (const auto& i : kDtypes)
    if (i.dtype == d) return i.name;
  return "?";
}

uint64_t TensorView::elements() const {
  // An empty shape is a scalar and gives 1, and a zero dimension gives 0. The product is unchecked
  // here; for views made by open, shape_bytes has already ruled out overflow.
  uint64_t n = 1;
  for (uint64_t d : shape) n *= d;
  return n;
}

namespace {

// The bytes a tensor of this shape takes; none when the count does not fit
// in 64 bits (a shape whose product wraps would pass for a small tensor).
std::optional<uint64_t> shape_bytes(const std::vector<uint64_t>& shape, Dtype dtype) {
  // Starting from the element size makes the product a byte count: F32 with shape [2, 3] goes 4,
  // 8, 24.
  uint64_t n = dtype_size(dtype);
  for (uint64_t d : shape)
    if (__builtin_mul_overflow(n, d, &n)) return std::nullopt;
  return n;
}

}  // namespace

float f16_to_f32(uint16_t h) {
  uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
  uint32_t exp = (h >> 10) & 0x1F;
  uint32_t mant = h & 0x3FF;
  uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {  // subnormal: renormalise
      // Shifts the mantissa up until its leading bit reaches the implicit position, lowering the
      // exponent by one per extra shift. For 0x0001 this takes ten shifts, e ends at 9, and the
      // exponent field 127 - 15 - 9 = 103 stands for 2^-24.
      int e = -1;
      do {
        ++e;
        mant <<= 1;
      } while ((mant & 0x400) == 0);
      bits = sign | static_cast<uint32_t>(127 - 15 - e) << 23 | (mant & 0x3FF) << 13;
    }
  } else if (exp == 31) {
    // A zero mantissa stays infinity; any other stays NaN, with its payload moved up.
    bits = sign | 0x7F800000u | mant << 13;
  } else {
    // Changes the exponent bias from 15 to 127: 0x3C00 has exponent 15, which becomes 127, so the
    // result is 1.0.
    bits = sign | (exp + 127 - 15) << 23 | mant << 13;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

float bf16_to_f32(uint16_t h) {
  // A bfloat16 is the upper half of a float, so 0x3F80 becomes 0x3F800000, which is 1.0.
  uint32_t bits = static_cast<uint32_t>(h) << 16;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

float element_f32(const TensorView& t, uint64_t i) {
  const uint8_t* p = t.data + i * dtype_size(t.dtype);
  switch (t.dtype) {
    case Dtype::F64: return static_cast<float>(load<double>(p));
    case Dtype::F32: return load<float>(p);
    case Dtype::F16: return f16_to_f32(load<uint16_t>(p));
    case Dtype::BF16: return bf16_to_f32(load<uint16_t>(p));
    default: return static_cast<float>(element_i64(t, i));
  }
}

int64_t element_i64(const TensorView& t, uint64_t i) {
  const uint8_t* p = t.data + i * dtype_size(t.dtype);
  switch (t.dtype) {
    case Dtype::I64: return load<int64_t>(p);
    case Dtype::I32: return load<int32_t>(p);
    case Dtype::I16: return load<int16_t>(p);
    case Dtype::I8: return load<int8_t>(p);
    case Dtype::U8:
    case Dtype::Bool: return *p;
    // Float values lose their fraction toward zero, so 2.9 reads as 2.
    default: return static_cast<int64_t>(element_f32(t, i));
  }
}

Result<std::unique_ptr<SafetensorsFile>> SafetensorsFile::open(const std::filesystem::path& path) {
  auto opened = fs::open_read(path);
  if (!opened) return err("cannot open " + path.string() + ": " + opened.error());
  const int fd = *opened;
  struct stat st {};
  // The first eight bytes hold the header length, so a shorter file could not even be asked for
  // it.
  if (fstat(fd, &st) != 0 || st.st_size < 8) {
    ::close(fd);
    return err("safetensors file too short: " + path.string());
  }
  size_t len = static_cast<size_t>(st.st_size);
  // A mapping stays valid after its descriptor is closed, so the descriptor is not kept.
  void* m = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return err(std::string("mmap failed: ") + errno_text(errno));
  // Ownership passes to the object at once, so the error returns below unmap the file through the
  // destructor.
  std::unique_ptr<SafetensorsFile> f(new SafetensorsFile());
  f->map_ = m;
  f->map_len_ = len;
  const auto* base = static_cast<const uint8_t*>(m);
  uint64_t header_len = load<uint64_t>(base);
  // Comparing with len - 8 avoids the sum header_len + 8, which could wrap for a huge stored
  // value. len is at least 8 here.
  if (header_len > len - 8) return err("safetensors header length out of range");
  const uint8_t* data = base + 8 + header_len;
  size_t data_len = len - 8 - header_len;
  // The JSON accessors throw on a missing key or a wrong type; the catch turns that into an
  // ordinary error.
  try {
    auto parsed = jsonx::parse(std::string_view(reinterpret_cast<const char*>(base + 8), header_len));
    if (!parsed) return err("safetensors header: " + parsed.error());
    const json& header = *parsed;
    if (!header.is_object()) return err("safetensors header is not an object");
    for (auto& [name, v] : header.items()) {
      if (name == "__metadata__") continue;
      TensorView t;
      std::string dt = v.at("dtype").get<std::string>();
      bool known = false;
      for (const auto& i : kDtypes)
        if (dt == i.name) t.dtype = i.dtype, known = true;
      if (!known) return err("safetensors tensor " + name + ": unsupported dtype " + dt);
      for (auto& d : v.at("shape")) t.shape.push_back(d.get<uint64_t>());
      uint64_t b = v.at("data_offsets").at(0).get<uint64_t>();
      uint64_t e = v.at("data_offsets").at(1).get<uint64_t>();
      if (b > e || e > data_len) return err("safetensors tensor " + name + ": data outside the file");
      // An overflowing shape gives an empty optional, which is unequal to any size and so is
      // rejected here too.
      if (shape_bytes(t.shape, t.dtype) != e - b)
        return err("safetensors tensor " + name + ": size does not match its shape");
      t.data = data + b;
      t.bytes = e - b;
      f->tensors_.emplace(name, std::move(t));
    }
  } catch (const std::exception& e) {
    return err(std::string("safetensors header: ") + e.what());
  }
  return f;
}

SafetensorsFile::~SafetensorsFile() {
  if (map_) munmap(map_, map_len_);
}

const TensorView* SafetensorsFile::find(const std::string& name) const {
  auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : &it->second;
}

Status write_safetensors(const std::filesystem::path& path, const std::vector<TensorData>& tensors) {
  json header = json::object();
  uint64_t off = 0;
  for (const auto& t : tensors) {
    // Offsets count from the start of the data area and follow the vector's order, so the write
    // loop below must keep that order.
    header[t.name] = {{"dtype", dtype_name(t.dtype)}, {"shape", t.shape}, {"data_offsets", {off, off + t.bytes.size()}}};
    off += t.bytes.size();
  }
  // Trailing spaces are valid around JSON and make the data start at a multiple of eight: a
  // 61-byte header grows to 64, and the data begins at byte 72.
  std::string h = header.dump();
  while ((h.size() + 8) % 8 != 0) h.push_back(' ');
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint64_t n = h.size();
  out.write(reinterpret_cast<const char*>(&n), 8);
  out.write(h.data(), static_cast<std::streamsize>(h.size()));
  for (const auto& t : tensors) out.write(t.bytes.data(), static_cast<std::streamsize>(t.bytes.size()));
  out.close();
  // Stream errors stick, so this one test after close covers opening, the writes and the final
  // flush.
  if (!out) return err("cannot write " + path.string());
  return {};
}

}  // namespace qvx::qvx_index
