// Fuzz target for from_codepage and html: arbitrary bytes through both
// functions on an in-memory connection, held against what must hold of
// any input. from_codepage gives valid UTF-8 of one character per input
// byte, each byte below 0x80 as it was; html gives none of the five
// characters of markup but in its entities, and undoing the entities
// gives the input back; the two compose in either order to the same; and
// an N that names no code page is an error, never a result.
//
// Input: one byte that picks N (its value modulo 8: the seven code pages,
// then 1253, which is none), then X's bytes.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue/textfunctions.h"

namespace {

const int pages[] = {437, 850, 858, 866, 1250, 1251, 1252, 1253};

void check(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "textfunctions_fuzz: %s\n", what);
  std::abort();
}

sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* opened = nullptr;
    check(sqlite3_open(":memory:", &opened) == SQLITE_OK, "open");
    check(registerTextFunctions(opened) == SQLITE_OK, "register");
    return opened;
  }();
  return db;
}

// The one value of `sql` with X bound to ?1 (as a blob) and N to ?2;
// false when the statement failed.
bool evaluate(const char* sql, const std::string& x, int n,
              std::string* value) {
  sqlite3_stmt* statement = nullptr;
  check(sqlite3_prepare_v2(database(), sql, -1, &statement, nullptr) ==
            SQLITE_OK,
        "prepare");
  sqlite3_bind_blob(statement, 1, x.data(), int(x.size()), SQLITE_STATIC);
  sqlite3_bind_int(statement, 2, n);
  const int result = sqlite3_step(statement);
  if (result == SQLITE_ROW) {
    check(sqlite3_column_type(statement, 0) == SQLITE_TEXT, "not a text");
    const char* text =
        reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    value->assign(text, sqlite3_column_bytes(statement, 0));
  }
  sqlite3_finalize(statement);
  return result == SQLITE_ROW;
}

// The characters of `text` if it is valid UTF-8 of the Basic Multilingual
// Plane (what every code page here maps to), or -1.
long characters(const std::string& text) {
  long count = 0;
  for (size_t at = 0; at < text.size(); ++count) {
    const unsigned char lead = text[at];
    size_t length = lead < 0x80             ? 1
                    : (lead & 0xE0) == 0xC0 ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                                            : 0;
    if (length == 0 || at + length > text.size()) return -1;
    unsigned codePoint = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
      const unsigned char next = text[at + i];
      if ((next & 0xC0) != 0x80) return -1;
      codePoint = codePoint << 6 | (next & 0x3F);
    }
    // No overlong form, no surrogate.
    if ((length == 2 && codePoint < 0x80) ||
        (length == 3 && codePoint < 0x800) ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF))
      return -1;
    at += length;
  }
  return count;
}

// `text` with html's entities turned back into their characters; "<bad>"
// where a character of markup stands alone or an & begins no entity.
std::string unescaped(const std::string& text) {
  static const char* const entities[][2] = {{"&amp;", "&"},
                                            {"&lt;", "<"},
                                            {"&gt;", ">"},
                                            {"&quot;", "\""},
                                            {"&#39;", "'"}};
  std::string out;
  for (size_t at = 0; at < text.size();) {
    if (strchr("<>\"'", text[at]) && text[at] != '\0') return "<bad>";
    if (text[at] != '&') {
      out += text[at++];
      continue;
    }
    bool found = false;
    for (const auto& entity : entities) {
      const size_t length = strlen(entity[0]);
      if (text.compare(at, length, entity[0]) == 0) {
        out += entity[1];
        at += length;
        found = true;
        break;
      }
    }
    if (!found) return "<bad>";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int n = pages[data[0] % 8];
  const std::string x(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string converted, escaped, both, other;
  const bool known = evaluate("select from_codepage(?1, ?2)", x, n, &converted);
  check(known == (n != 1253), "a code page known or not");
  check(evaluate("select html(?1)", x, n, &escaped), "html failed");
  check(unescaped(escaped) == x, "html does not undo");
  if (!known) return 0;
  check(characters(converted) == long(x.size()),
        "not one UTF-8 character per byte");
  for (size_t at = 0, out = 0; at < x.size(); ++at) {
    const unsigned char byte = x[at];
    if (byte < 0x80) check(converted[out] == char(byte), "ASCII changed");
    out += byte < 0x80 ? 1 : (converted[out] & 0xF0) == 0xE0 ? 3 : 2;
  }
  check(evaluate("select html(from_codepage(?1, ?2))", x, n, &both),
        "html(from_codepage) failed");
  check(evaluate("select from_codepage(html(?1), ?2)", x, n, &other),
        "from_codepage(html) failed");
  check(both == other, "the two orders differ");
  check(unescaped(both) == converted, "html(from_codepage) does not undo");
  return 0;
}
