// Reads the arrays of a NumPy .npz archive, such as korvo-sim's recordings: little-endian numbers
// and UTF-32 text of C order, each array whole. The archive is a user's file, taken as untrusted:
// headers are parsed by a bounded scan and every size is checked before anything is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvo::sim {

struct NpyArray {
  std::string descr;  // NumPy's type: "<f8", "|u1", "<U500", ...
  std::vector<std::size_t> shape;
  std::vector<std::uint8_t> data;  // the elements, C order

  std::size_t count() const;  // elements
  // The elements as `T`; std::runtime_error when the type is not `descr`.
  template <typename T>
  std::vector<T> As(const char* descr) const;
  // The texts of a "<U..." array (code points beyond ASCII are refused).
  std::vector<std::string> Texts() const;
};

class NpzReader {
 public:
  // Throws std::runtime_error "cannot read PATH: REASON" when it is not an archive.
  explicit NpzReader(const std::filesystem::path& path);
  ~NpzReader();
  NpzReader(const NpzReader&) = delete;
  NpzReader& operator=(const NpzReader&) = delete;

  bool Has(const std::string& name) const;
  // The array `name` (without ".npy"); std::runtime_error when it is missing, is larger than
  // `max_bytes` or is not an array of this kind.
  NpyArray Read(const std::string& name, std::size_t max_bytes) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The header of an .npy file: its type and shape, and where its data start; std::runtime_error
// for one that is not of this kind. Exposed for the tests.
struct NpyHeader {
  std::string descr;
  std::vector<std::size_t> shape;
  std::size_t data_offset = 0;
};
NpyHeader ParseNpyHeader(const std::uint8_t* bytes, std::size_t size);

}  // namespace korvo::sim
