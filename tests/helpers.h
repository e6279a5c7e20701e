// What the test programs share (the unit, stand-in and end-to-end tests and
// the fuzz targets): a temporary folder of a test's own, a file's bytes,
// bytes written the way the stand-in's catalogue file reads them back, and
// a page's line ends. Header only, so that every test program and every
// build takes it without a library of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

// A path under the system's temporary folder that no other test, and no
// other run of any test program on this machine, uses: `prefix`, this
// process's id, a count of the names this process made and a random
// number. Nothing is made there.
inline std::filesystem::path uniqueTempPath(const std::string& prefix) {
  static unsigned made = 0;
  static std::mt19937_64 random(
      std::random_device{}() ^
      std::uint64_t(
          std::chrono::steady_clock::now().time_since_epoch().count()));
#ifdef _WIN32
  const long process = long(_getpid());
#else
  const long process = long(getpid());
#endif
  return std::filesystem::temp_directory_path() /
         (prefix + "-" + std::to_string(process) + "-" +
          std::to_string(++made) + "-" + std::to_string(random() % 1000000));
}

// A fresh, empty folder of a test's own under the system's temporary
// folder, made when the object is and removed with everything in it when
// it goes. Made with create_directory, which fails on a folder that is
// there already, so two runs side by side never share one. With `enter`
// it is also the current folder while the object lives (the program's
// files are fixed names in the current folder), and the folder that was
// current before is current again afterwards.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix, bool enter = false) {
    for (int attempt = 0;; ++attempt) {
      path_ = uniqueTempPath(prefix);
      std::error_code error;
      if (std::filesystem::create_directory(path_, error)) break;
      if (attempt == 100)
        throw std::runtime_error("cannot make a folder like " + path_.string() +
                                 ": " + error.message());
    }
    if (enter) {
      before_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!before_.empty()) std::filesystem::current_path(before_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A path in the folder.
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_, before_;
};

// The bytes of the file at `path`, unchanged; "" when it cannot be read.
inline std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// `text` with every LF stored as CR LF, as sqloutput.htm holds it.
inline std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Bytes as lower-case hex digits, two per byte, as the stand-in reads raw
// records.
inline std::string hexBytes(const void* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  std::string text;
  text.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    text += digits[at[i] >> 4];
    text += digits[at[i] & 15];
  }
  return text;
}

// A JSON string literal whose characters are the bytes U+0000 to U+00FF:
// printable ASCII as itself, every other byte, the quote and the backslash
// as \u00XX, which the stand-in reads back as that one byte.
inline std::string jsonBytes(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += char(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    }
  }
  return out + "\"";
}
