// What the test programs share (the unit, stand-in and end-to-end tests and
// the fuzz targets): a file's bytes, and bytes written the way the stand-in's
// catalogue file reads them back, and a page's line ends. Header only, so that every test program
// and every build takes it without a library of its own.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
