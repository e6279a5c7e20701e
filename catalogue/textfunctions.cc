// from_codepage and html: scalar functions over a value's bytes. The code
// pages are tables of this program's own (codepages.inc, made by
// scripts/make-codepages from Python's codecs): the conversion of the
// platform differs between systems and versions, and a page must read the
// same text whichever build published it.
#include "catalogue/textfunctions.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>

namespace {

// The UTF-8 form of one byte of 0x80 or more: its length (2 or 3) and
// bytes.
struct Utf8 {
  unsigned char length;
  char bytes[4];
};

// One code page: its number and the UTF-8 of its bytes 0x80-0xFF. Bytes
// below 0x80 are ASCII in every code page here, controls included.
struct CodePage {
  int number;
  Utf8 upper[128];
};

const CodePage codePages[] = {
#include "catalogue/codepages.inc"
};

const CodePage* findCodePage(long long number) {
  for (const CodePage& page : codePages)
    if (page.number == number) return &page;
  return nullptr;
}

// The code page that N names: an integer, or a text of decimal digits
// alone ('437'); null for anything else (NULL, a real, a blob, a text
// with a sign or blanks, a number of no code page).
const CodePage* codePageOf(sqlite3_value* n) {
  if (sqlite3_value_type(n) == SQLITE_INTEGER)
    return findCodePage(sqlite3_value_int64(n));
  if (sqlite3_value_type(n) != SQLITE_TEXT) return nullptr;
  const unsigned char* text = sqlite3_value_text(n);
  const int length = sqlite3_value_bytes(n);
  // Longer than any code page's number: no overflow below.
  if (!text || length == 0 || length > 9) return nullptr;
  long long number = 0;
  for (int at = 0; at < length; ++at) {
    if (text[at] < '0' || text[at] > '9') return nullptr;
    number = number * 10 + (text[at] - '0');
  }
  return findCodePage(number);
}

// The error of an N that names no code page: N as SQL writes it (a text
// quoted), and the code pages known, in the order of codePages, so that a
// failing script says why.
void unknownCodePage(sqlite3_context* context, sqlite3_value* n) {
  const int type = sqlite3_value_type(n);
  sqlite3_str* message = sqlite3_str_new(nullptr);
  if (type == SQLITE_BLOB)
    sqlite3_str_appendall(message, "from_codepage: no code page in a blob");
  else
    sqlite3_str_appendf(message,
                        type == SQLITE_TEXT || type == SQLITE_NULL
                            ? "from_codepage: no code page %Q"
                            : "from_codepage: no code page %s",
                        sqlite3_value_text(n));
  sqlite3_str_appendall(message, "; the code pages known are ");
  const size_t count = sizeof codePages / sizeof codePages[0];
  for (size_t at = 0; at < count; ++at)
    sqlite3_str_appendf(message, "%s%d",
                        at == 0           ? ""
                        : at + 1 == count ? " and "
                                          : ", ",
                        codePages[at].number);
  const bool made = sqlite3_str_errcode(message) == SQLITE_OK;
  char* text = sqlite3_str_finish(message);
  if (made)
    sqlite3_result_error(context, text, -1);
  else
    sqlite3_result_error_nomem(context);
  sqlite3_free(text);
}

// X's bytes, as the text of a number, into `in` and `length`. False when
// X is NULL or its text could not be made: the result is then set (NULL,
// or the error of memory).
bool bytesOf(sqlite3_context* context, sqlite3_value* x,
             const unsigned char** in, sqlite3_uint64* length) {
  if (sqlite3_value_type(x) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return false;
  }
  *in = sqlite3_value_text(x);
  *length = sqlite3_value_bytes(x);
  if (!*in) sqlite3_result_error_nomem(context);
  return *in != nullptr;
}

// Room for a result of `size` bytes, or null with the error of memory set.
char* resultRoom(sqlite3_context* context, sqlite3_uint64 size) {
  char* room = static_cast<char*>(sqlite3_malloc64(size + 1));
  if (!room) sqlite3_result_error_nomem(context);
  return room;
}

// from_codepage(X, N): X's bytes (a number's as its text) read in code
// page N, as UTF-8 text; X NULL gives NULL. N is checked first, so that
// a wrong N fails on every row, whatever X holds.
void fromCodePage(sqlite3_context* context, int, sqlite3_value** arguments) {
  const CodePage* page = codePageOf(arguments[1]);
  if (!page) {
    unknownCodePage(context, arguments[1]);
    return;
  }
  const unsigned char* in = nullptr;
  sqlite3_uint64 length = 0;
  if (!bytesOf(context, arguments[0], &in, &length)) return;
  // Every byte gives at most 3.
  char* out = resultRoom(context, length * 3);
  if (!out) return;
  char* at = out;
  sqlite3_uint64 i = 0;
  while (i < length) {
    // Most of a description is ASCII: eight bytes at a time while none of
    // them has its high bit set.
    uint64_t eight;
    while (i + 8 <= length) {
      memcpy(&eight, in + i, 8);
      if (eight & 0x8080808080808080u) break;
      memcpy(at, &eight, 8);
      at += 8;
      i += 8;
    }
    if (i == length) break;
    const unsigned char byte = in[i++];
    if (byte < 0x80) {
      *at++ = char(byte);
    } else {
      const Utf8& utf8 = page->upper[byte - 0x80];
      memcpy(at, utf8.bytes, utf8.length);
      at += utf8.length;
    }
  }
  sqlite3_result_text64(context, out, sqlite3_uint64(at - out), sqlite3_free,
                        SQLITE_UTF8);
}

// The entity of a byte that html replaces, or null.
const char* entityOf(unsigned char byte) {
  switch (byte) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return nullptr;
  }
}

// html(X): X's bytes with the five characters of markup replaced by their
// entities and every other byte as it is; X NULL gives NULL.
void html(sqlite3_context* context, int, sqlite3_value** arguments) {
  const unsigned char* in = nullptr;
  sqlite3_uint64 length = 0;
  if (!bytesOf(context, arguments[0], &in, &length)) return;
  sqlite3_uint64 size = 0;
  for (sqlite3_uint64 i = 0; i < length; ++i) {
    const char* entity = entityOf(in[i]);
    size += entity ? strlen(entity) : 1;
  }
  char* out = resultRoom(context, size);
  if (!out) return;
  char* at = out;
  for (sqlite3_uint64 i = 0; i < length; ++i) {
    const char* entity = entityOf(in[i]);
    if (entity) {
      const size_t entityLength = strlen(entity);
      memcpy(at, entity, entityLength);
      at += entityLength;
    } else {
      *at++ = char(in[i]);
    }
  }
  sqlite3_result_text64(context, out, size, sqlite3_free, SQLITE_UTF8);
}

}  // namespace

int registerTextFunctions(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int result =
      sqlite3_create_function_v2(db, "from_codepage", 2, flags, nullptr,
                                 fromCodePage, nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) return result;
  return sqlite3_create_function_v2(db, "html", 1, flags, nullptr, html,
                                    nullptr, nullptr, nullptr);
}
