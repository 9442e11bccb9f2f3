#include "symbol_text.h"

#include <clocale>
#include <cwchar>
#include <locale.h>
#include <type_traits>

#include <fmt/format.h>

namespace qn::symbols {

namespace {

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

locale_t CLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
    // A text that came in as UTF-16 may still hold surrogate pairs: join them.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
      char32_t lo = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::size_t Utf16Length(const std::wstring& text) {
  std::size_t n = 0;
  for (wchar_t c : text) {
    auto cp = static_cast<std::make_unsigned_t<wchar_t>>(c);
    n += (cp > 0xFFFF && cp <= 0x10FFFF) ? 2 : 1;
  }
  return n;
}

bool IsAsciiText(const std::wstring& text) {
  for (wchar_t c : text)
    if (static_cast<std::make_unsigned_t<wchar_t>>(c) >= 0x80) return false;
  return true;
}

std::wstring EscapeLabelText(const std::wstring& text) {
  // Prefixing each special character in one pass gives the same result as replacing
  // "%" first and then "{", "}" and "\" one after the other.
  std::wstring out;
  out.reserve(text.size() + 4);
  for (wchar_t c : text) {
    if (c == L'%' || c == L'{' || c == L'}' || c == L'\\') out.push_back(L'%');
    out.push_back(c);
  }
  return out;
}

std::wstring FormatDialogNumber(double value) {
  std::string s = fmt::format("{:f}", value);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return std::wstring(s.begin(), s.end());
}

double ParseDialogNumber(const std::wstring& text) {
  return wcstod_l(text.c_str(), nullptr, CLocale());
}

}  // namespace qn::symbols
