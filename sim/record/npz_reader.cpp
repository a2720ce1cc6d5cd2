/*
 * Reads arrays out of a zip archive of .npy files through libzip and parses each array's header by
 * hand. NpzReader::Read finds an entry, checks its stored size against the caller's byte limit,
 * reads it whole into memory, then hands the bytes to ParseNpyHeader, which yields type, shape and
 * data offset. The element size from ElementBytes times the shape must account for every byte
 * after the header. The resulting NpyArray keeps the raw bytes, which As and Texts convert on
 * demand. Every failure is a std::runtime_error, and Read prefixes the array name to those raised
 * while parsing.
 */
#include "sim/record/npz_reader.hpp"

#include <zip.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace korvo::sim {
namespace {

// Upper bound on the header dictionary's length, checked before the header is sliced; Read also
// adds it to the size it accepts.
constexpr std::size_t kMaxHeader = 4096;
// A shape with more dimensions than this is refused while it is scanned.
constexpr std::size_t kMaxDims = 8;

// Parse and read failures all come through here as std::runtime_error, the type Read catches to
// add the array name.
[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error(what); }

// Bytes per element: "<f8" gives 8 and "<U500" gives 2000, since each code point of text takes
// four bytes. The count is refused once it passes one million, so a long run of digits cannot wrap
// it. Number kinds take only 1, 2, 4 or 8 bytes.
std::size_t ElementBytes(std::string_view descr) {
  if (descr.size() < 3 || (descr[0] != '<' && descr[0] != '|')) Bad("unsupported type");
  std::size_t n = 0;
  for (const char c : descr.substr(2)) {
    if (c < '0' || c > '9' || n > 1'000'000) Bad("unsupported type");
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  switch (descr[1]) {
    case 'f':
    case 'i':
    case 'u':
    case 'b':
      if (n != 1 && n != 2 && n != 4 && n != 8) Bad("unsupported type");
      return n;
    case 'U':
      if (n == 0) Bad("unsupported type");
      return 4 * n;
    default:
      Bad("unsupported type");
  }
}

// The text after `key` in the header's dictionary, at its value.
std::string_view ValueOf(std::string_view dict, std::string_view key) {
  const auto at = dict.find(key);
  if (at == std::string_view::npos) Bad("the header lacks " + std::string(key));
  auto rest = dict.substr(at + key.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) Bad("malformed header");
  rest = rest.substr(colon + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return rest;
}

}  // namespace

NpyHeader ParseNpyHeader(const std::uint8_t* bytes, std::size_t size) {
  // The magic, version and a two-byte length must be present before anything else is read.
  if (size < 10 || std::memcmp(bytes, "\x93NUMPY", 6) != 0) Bad("not an .npy array");
  const int major = bytes[6];
  std::size_t length = 0, offset = 0;
  // Version 1 keeps the header length in two little-endian bytes at offset 8, versions 2 and 3 in
  // four; a length of 118 at offset 10 gives data_offset 128.
  if (major == 1) {
    length = bytes[8] | (std::size_t{bytes[9]} << 8);
    offset = 10;
  } else if (major == 2 || major == 3) {
    if (size < 12) Bad("not an .npy array");
    length = bytes[8] | (std::size_t{bytes[9]} << 8) | (std::size_t{bytes[10]} << 16) |
             (std::size_t{bytes[11]} << 24);
    offset = 12;
  } else {
    Bad("unsupported .npy version");
  }
  // The length must lie within both the bound and the bytes given, so the dictionary view never
  // reaches past the buffer.
  if (length > kMaxHeader || offset + length > size) Bad("malformed header");
  const std::string_view dict(reinterpret_cast<const char*>(bytes + offset), length);
  NpyHeader header;
  header.data_offset = offset + length;

  auto descr = ValueOf(dict, "'descr'");
  if (descr.empty() || descr.front() != '\'') Bad("malformed header");
  descr.remove_prefix(1);
  const auto quote = descr.find('\'');
  // The type string must close within 16 characters.
  if (quote == std::string_view::npos || quote > 16) Bad("malformed header");
  header.descr = std::string(descr.substr(0, quote));
  // Called for its checks alone: an unsupported type throws here, before the shape is scanned.
  ElementBytes(header.descr);

  // Only C order is accepted: the value must begin with False.
  if (ValueOf(dict, "'fortran_order'").substr(0, 5) != "False") Bad("Fortran order unsupported");

  auto shape = ValueOf(dict, "'shape'");
  if (shape.empty() || shape.front() != '(') Bad("malformed header");
  shape.remove_prefix(1);
  std::size_t value = 0;
  bool digits = false;
  // "(3, 7)" gives [3, 7], "(5,)" gives [5] and "()" gives a scalar's empty shape; a comma or ')'
  // keeps a number only when digits came before it, so a trailing comma adds nothing.
  for (const char c : shape) {
    if (c >= '0' && c <= '9') {
      // Checked before multiplying by ten, so the value cannot wrap.
      if (value > std::numeric_limits<std::size_t>::max() / 16) Bad("malformed header");
      value = value * 10 + static_cast<std::size_t>(c - '0');
      digits = true;
    } else if (c == ',' || c == ')') {
      if (digits) {
        if (header.shape.size() == kMaxDims) Bad("malformed header");
        header.shape.push_back(value);
      }
      value = 0;
      digits = false;
      if (c == ')') return header;
    } else if (c != ' ') {
      Bad("malformed header");
    }
  }
  // Reached when no ')' closes the tuple.
  Bad("malformed header");
}

// The product of the dimensions: 1 for a scalar's empty shape, 0 when any dimension is 0.
std::size_t NpyArray::count() const {
  std::size_t n = 1;
  for (const auto d : shape) n *= d;
  return n;
}

template <typename T>
std::vector<T> NpyArray::As(const char* expected) const {
  // The type must match exactly; the copy relies on Read having checked that data holds count()
  // elements of this size.
  if (descr != expected || sizeof(T) != ElementBytes(descr)) {
    Bad(std::string("an array of type ") + expected + " was expected, not " + descr);
  }
  std::vector<T> values(count());
  if (!values.empty()) std::memcpy(values.data(), data.data(), values.size() * sizeof(T));
  return values;
}

// The template's body lives here, so only these instantiations are available to other files.
template std::vector<double> NpyArray::As(const char*) const;
template std::vector<float> NpyArray::As(const char*) const;
template std::vector<std::uint8_t> NpyArray::As(const char*) const;
template std::vector<std::uint16_t> NpyArray::As(const char*) const;
template std::vector<std::int16_t> NpyArray::As(const char*) const;
template std::vector<std::int32_t> NpyArray::As(const char*) const;
template std::vector<std::uint64_t> NpyArray::As(const char*) const;

std::vector<std::string> NpyArray::Texts() const {
  if (descr.size() < 3 || descr.substr(0, 2) != "<U") Bad("a text array was expected");
  // "<U4" gives a width of 4 code points, each element taking 16 bytes.
  const std::size_t width = ElementBytes(descr) / 4;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count(); ++i) {
    std::string text;
    for (std::size_t k = 0; k < width; ++k) {
      const std::uint8_t* p = data.data() + (i * width + k) * 4;
      const std::uint32_t code = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
      // NUL padding ends a text early: "ab" stored in "<U4" stops at the third code unit.
      if (code == 0) break;
      if (code > 0x7F) Bad("a text beyond ASCII");
      text.push_back(static_cast<char>(code));
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// Keeps libzip's handle out of the header.
struct NpzReader::Impl {
  zip_t* archive = nullptr;
};

NpzReader::NpzReader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
  int error = 0;
  // Opened read-only; a failure's libzip error code is turned into its message below.
  impl_->archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (impl_->archive == nullptr) {
    zip_error_t z;
    zip_error_init_with_code(&z, error);
    const std::string reason = zip_error_strerror(&z);
    zip_error_fini(&z);
    Bad("cannot read " + path.string() + ": " + reason);
  }
}

NpzReader::~NpzReader() {
  // Closes the archive without writing anything back.
  if (impl_->archive != nullptr) zip_discard(impl_->archive);
}

bool NpzReader::Has(const std::string& name) const {
  // Entries carry the ".npy" suffix; a non-negative index means found.
  return zip_name_locate(impl_->archive, (name + ".npy").c_str(), 0) >= 0;
}

NpyArray NpzReader::Read(const std::string& name, std::size_t max_bytes) const {
  const auto fail = [&](const std::string& why) -> void { Bad("the array " + name + ": " + why); };
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(impl_->archive, (name + ".npy").c_str(), 0, &stat) != 0) fail("missing");
  // The size must be known and at most max_bytes plus the largest header: kMaxHeader and the
  // 12-byte prefix of versions 2 and 3.
  if ((stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > max_bytes + kMaxHeader + 12) {
    fail("larger than a recording holds");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.size));
  zip_file_t* file = zip_fopen_index(impl_->archive, stat.index, 0);
  if (file == nullptr) fail(zip_strerror(impl_->archive));
  std::size_t got = 0;
  // zip_fread may return fewer bytes than asked; the loop stops on zero or an error, and any
  // shortfall is reported as truncated.
  while (got < bytes.size()) {
    const auto n = zip_fread(file, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  zip_fclose(file);
  if (got != bytes.size()) fail("truncated");
  NpyArray array;
  try {
    const auto header = ParseNpyHeader(bytes.data(), bytes.size());
    array.descr = header.descr;
    array.shape = header.shape;
    const std::size_t element = ElementBytes(header.descr);
    std::size_t need = element;
    // Each multiplication is checked by division first so need cannot wrap; a zero dimension skips
    // it and makes need 0. "<f4" with shape [1000, 7] needs exactly 28000 bytes after the header.
    for (const auto d : header.shape) {
      if (d != 0 && need > max_bytes / d) Bad("larger than a recording holds");
      need *= d;
    }
    if (need > max_bytes || bytes.size() - header.data_offset != need) Bad("wrong size");
    array.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(header.data_offset), bytes.end());
  } catch (const std::runtime_error& e) {
    // Rethrown with the array's name in front.
    fail(e.what());
  }
  return array;
}

}  // namespace korvo::sim
