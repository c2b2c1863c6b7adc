// The string and code-page part of the POSIX layer: the lstr* family,
// wsprintfA, and character stepping in the process's ANSI code page.
//
// The code page comes from the locale's character set at first use (UTF-8
// gives 65001, anything else the single-byte 1252); tests choose others,
// notably the double-byte pages, with platform_test::SetCodePage.
#include <langinfo.h>
#include <locale.h>
#include <stdarg.h>

#include "platform/posix/fault.h"
#include "platform/posix/layer.h"
#include "platform/win32.h"

namespace {

constexpr UINT kUtf8Page = 65001;
constexpr UINT kWesternPage = 1252;

UINT localePage = 0;    // 0: not read from the locale yet
UINT chosenPage = 0;    // 0: none chosen by a test
int nullTexts = 0;      // lstr* calls given a null text

// Counts a null text given to an lstr* call; true for null.
bool NullText(LPCSTR text) {
  if (text) return false;
  ++nullTexts;
  return true;
}

bool SameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? *a - 32 : *a;
    char y = *b >= 'a' && *b <= 'z' ? *b - 32 : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

bool IsUtf8Codeset(const char* codeset) {
  return codeset && (SameIgnoringCase(codeset, "UTF-8") || SameIgnoringCase(codeset, "UTF8"));
}

UINT PageFromLocale() {
  // A private locale object: the process's own locale stays as it is.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
  if (!loc) return kWesternPage;
  UINT page = IsUtf8Codeset(nl_langinfo_l(CODESET, loc)) ? kUtf8Page : kWesternPage;
  freelocale(loc);
  return page;
}

UINT CurrentPage() {
  if (chosenPage) return chosenPage;
  if (!localePage) localePage = PageFromLocale();
  return localePage;
}

bool IsLeadByteIn(UINT page, BYTE b) {
  switch (page) {
    case 932:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
      return b >= 0x81 && b <= 0xFE;
    default:
      return false;
  }
}

// Length of the well-formed UTF-8 sequence at p (1 to 4), or 1 for a
// malformed byte, which then counts as a character of its own.
int Utf8Length(const BYTE* p) {
  BYTE b = p[0];
  int need;
  BYTE lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b < 0xC2 || b > 0xF4) return 1;
  if (b <= 0xDF) {
    need = 1;
  } else if (b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;        // no overlong forms
    else if (b == 0xED) hi = 0x9F;   // no surrogates
  } else {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    else if (b == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  }
  if (p[1] < lo || p[1] > hi) return 1;
  for (int i = 2; i <= need; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 1;  // also stops at a NUL
  return need + 1;
}

// wsprintfA's output: at most 1023 bytes and a NUL, like Windows.
constexpr int kFormatLimit = 1024;

struct Output {
  char* out;
  int count;
  bool Put(char c) {
    if (count >= kFormatLimit - 1) return false;
    out[count++] = c;
    return true;
  }
  void Repeat(char c, int times) {
    for (int i = 0; i < times; ++i) Put(c);
  }
};

struct Conversion {
  bool left = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
};

void PutField(Output& o, const Conversion& s, const char* sign, const char* body, int bodyLen,
              int zeros) {
  int signLen = sign ? 1 : 0;
  int len = signLen + zeros + bodyLen;
  int pad = s.width > len ? s.width - len : 0;
  if (!s.left && !s.zero) o.Repeat(' ', pad);
  if (sign) o.Put(*sign);
  if (!s.left && s.zero) o.Repeat('0', pad);
  o.Repeat('0', zeros);
  for (int i = 0; i < bodyLen; ++i) o.Put(body[i]);
  if (s.left) o.Repeat(' ', pad);
}

void PutNumber(Output& o, Conversion s, unsigned value, bool negative, unsigned base, bool upper) {
  char digits[16];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value);
  char body[16];
  for (int i = 0; i < n; ++i) body[i] = digits[n - 1 - i];
  // With '0' the width is filled with zeros even when a precision is given,
  // as Windows does ("%05.3d" of -4 gives "-0004").
  int zeros = s.precision > n ? s.precision - n : 0;
  static const char minus = '-';
  PutField(o, s, negative ? &minus : nullptr, body, n, zeros);
}

}  // namespace

extern "C" {

int WINAPI lstrlenA(LPCSTR s) {
  if (NullText(s)) return 0;
  int n = 0;
  while (s[n]) ++n;
  return n;
}

LPSTR WINAPI lstrcpyA(LPSTR dst, LPCSTR src) {
  if (NullText(dst) | NullText(src)) return nullptr;
  int i = 0;
  do {
    dst[i] = src[i];
  } while (src[i++]);
  return dst;
}

LPSTR WINAPI lstrcatA(LPSTR dst, LPCSTR src) {
  if (NullText(dst) | NullText(src)) return nullptr;
  lstrcpyA(dst + lstrlenA(dst), src);
  return dst;
}

static int CompareBytes(LPCSTR a, LPCSTR b, bool foldCase) {
  // Null sorts before any text, as on Windows.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  for (;; ++a, ++b) {
    BYTE x = (BYTE)*a, y = (BYTE)*b;
    if (foldCase) {
      if (x >= 'A' && x <= 'Z') x += 32;
      if (y >= 'A' && y <= 'Z') y += 32;
    }
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) { return CompareBytes(a, b, false); }

int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) { return CompareBytes(a, b, true); }

int wsprintfA(LPSTR out, LPCSTR format, ...) {
  if (!out) return 0;
  Output o{out, 0};
  va_list args;
  va_start(args, format);
  const char* f = format ? format : "";
  while (*f) {
    if (*f != '%') {
      o.Put(*f++);
      continue;
    }
    ++f;
    Conversion s;
    for (;; ++f) {
      if (*f == '-') s.left = true;
      else if (*f == '0') s.zero = true;
      else break;
    }
    if (s.left) s.zero = false;
    for (; *f >= '0' && *f <= '9'; ++f)
      if (s.width < kFormatLimit) s.width = s.width * 10 + (*f - '0');
    if (*f == '.') {
      s.precision = 0;
      for (++f; *f >= '0' && *f <= '9'; ++f)
        if (s.precision < kFormatLimit) s.precision = s.precision * 10 + (*f - '0');
    }
    if (*f == 'l') ++f;  // 32 bits, the same as without it
    char c = *f;
    if (!c) break;
    ++f;
    switch (c) {
      case '%':
        o.Put('%');
        break;
      case 'c': {
        char ch = (char)va_arg(args, int);
        PutField(o, s, nullptr, &ch, 1, 0);
        break;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        if (!text) text = "(null)";
        int len = 0;
        while (text[len] && (s.precision < 0 || len < s.precision)) ++len;
        s.zero = false;
        PutField(o, s, nullptr, text, len, 0);
        break;
      }
      case 'd':
      case 'i': {
        int v = va_arg(args, int);
        unsigned magnitude = v < 0 ? 0u - (unsigned)v : (unsigned)v;
        PutNumber(o, s, magnitude, v < 0, 10, false);
        break;
      }
      case 'u':
        PutNumber(o, s, va_arg(args, unsigned), false, 10, false);
        break;
      case 'x':
      case 'X':
        PutNumber(o, s, va_arg(args, unsigned), false, 16, c == 'X');
        break;
      default:
        o.Put(c);  // not a conversion: the character stands as it is
        break;
    }
  }
  va_end(args);
  out[o.count] = '\0';
  return o.count;
}

LPSTR WINAPI CharNextA(LPCSTR s) {
  if (!s || !*s) return (LPSTR)s;
  UINT page = CurrentPage();
  if (page == kUtf8Page) return (LPSTR)s + Utf8Length((const BYTE*)s);
  // A lead byte in front of the terminator is a character of its own.
  if (IsLeadByteIn(page, (BYTE)s[0]) && s[1]) return (LPSTR)s + 2;
  return (LPSTR)s + 1;
}

LPSTR WINAPI CharPrevA(LPCSTR start, LPCSTR current) {
  if (!start || !current) return (LPSTR)start;
  // Walk forward from the start: only that finds where characters begin.
  const char* p = start;
  while (*p && p < current) {
    const char* next = CharNextA(p);
    if (next >= current) break;
    p = next;
  }
  return (LPSTR)p;
}

BOOL WINAPI IsDBCSLeadByte(BYTE b) { return IsLeadByteIn(CurrentPage(), b) ? TRUE : FALSE; }

UINT WINAPI GetACP(void) { return CurrentPage(); }

}  // extern "C"

namespace platform_test {

void SetCodePage(UINT codePage) { chosenPage = codePage; }

int NullTextCount() { return nullTexts; }

}  // namespace platform_test

namespace posix_layer {

void ResetTextState() {
  chosenPage = 0;
  nullTexts = 0;
}

}  // namespace posix_layer
