/*
 * Turns wide text and numbers into the forms the symbol dialogs and labels need. The helpers share
 * no state except one C locale object, made on the first parse and never freed.
 */
#include "symbol_text.h"

#include "qn/comapi.h"

#include <clocale>
#include <cwchar>
#include <locale.h>
#include <type_traits>

#include <fmt/format.h>

namespace qn::symbols {

namespace {

locale_t CLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string ToUtf8(const std::wstring& text) { return qn::ToUtf8(text); }

bool IsAsciiText(const std::wstring& text) {
  // The unsigned cast matters where wchar_t is signed: a negative value would otherwise pass as
  // ASCII.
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
  // 7.5 prints as "7.500000" and trims to "7.5"; 100 prints as "100.000000", whose point keeps its
  // integer zeros.
  std::string s = fmt::format("{:f}", value);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return std::wstring(s.begin(), s.end());
}

double ParseDialogNumber(const std::wstring& text) {
  return wcstod_l(text.c_str(), nullptr, CLocale());
}

}  // namespace qn::symbols
