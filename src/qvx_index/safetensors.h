// Read-only access to a .safetensors file: an 8-byte little-endian header
// length, a JSON header naming each tensor's dtype, shape and byte range, then
// the raw data. The file is memory-mapped, so a large embedding table costs
// page cache rather than heap, and only the rows touched are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace qvx::qvx_index {

enum class Dtype { F64, F32, F16, BF16, I64, I32, I16, I8, U8, Bool };

struct TensorView {
  Dtype dtype = Dtype::F32;
  std::vector<uint64_t> shape;
  const uint8_t* data = nullptr;  // points into the mapping
  size_t bytes = 0;
  uint64_t elements() const;
};

class SafetensorsFile {
 public:
  // Maps the file and checks the header: known dtypes, byte ranges inside
  // the data area and matching the shape.
  static Result<std::unique_ptr<SafetensorsFile>> open(const std::filesystem::path& path);
  ~SafetensorsFile();
  SafetensorsFile(const SafetensorsFile&) = delete;
  SafetensorsFile& operator=(const SafetensorsFile&) = delete;

  const TensorView* find(const std::string& name) const;
  const std::map<std::string, TensorView>& tensors() const { return tensors_; }

 private:
  SafetensorsFile() = default;
  void* map_ = nullptr;
  size_t map_len_ = 0;
  std::map<std::string, TensorView> tensors_;
};

size_t dtype_size(Dtype d);
const char* dtype_name(Dtype d);

// IEEE half and bfloat16 to float.
float f16_to_f32(uint16_t h);
float bf16_to_f32(uint16_t h);

// Element `i` of a numeric tensor as float (integers converted by value).
float element_f32(const TensorView& t, uint64_t i);
// Element `i` of an integer tensor.
int64_t element_i64(const TensorView& t, uint64_t i);

// Writes a safetensors file (used by tests and benchmarks to build models).
struct TensorData {
  std::string name;
  Dtype dtype;
  std::vector<uint64_t> shape;
  std::string bytes;
};
Status write_safetensors(const std::filesystem::path& path, const std::vector<TensorData>& tensors);

}  // namespace qvx::qvx_index
