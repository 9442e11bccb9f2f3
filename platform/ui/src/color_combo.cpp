/*
 * Fills a combo box with colour rows, each holding its colour number as item data and a name or
 * "r,g,b" as text. Init builds the standard rows and consults layerBlock_ and opposite_, so both
 * must be set before it runs. SetCurColor then selects by number, adding a row for a colour the
 * list lacks, and GetCurColor reads the number back from the selected row.
 */
#include "qn/ui/color_combo.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace qn::ui {

namespace {
constexpr LONG Rgb(unsigned r, unsigned g, unsigned b) { return static_cast<LONG>(r | (g << 8) | (b << 16)); }
struct Named {
    LONG code;
    const wchar_t* text;
};
constexpr Named kNamed[] = {
    {kColorByLayer, L"ByLayer"},       {kColorByBlock, L"ByBlock"},      {kColorForeground, L"Foreground"},
    {Rgb(255, 0, 0), L"Red"},          {Rgb(255, 255, 0), L"Yellow"},    {Rgb(0, 255, 0), L"Green"},
    {Rgb(0, 255, 255), L"Cyan"},       {Rgb(0, 0, 255), L"Blue"},        {Rgb(255, 0, 255), L"Magenta"},
    {Rgb(255, 255, 255), L"White"},    {Rgb(128, 128, 128), L"Grey"},    {Rgb(0, 0, 0), L"Black"},
};
}  // namespace

std::wstring CQnColorCombo::ColorText(LONG color) {
    for (const Named& n : kNamed)
        if (n.code == color) return n.text;
    // Red sits in the low byte, as Rgb packs it: 0x030201 gives "1,2,3".
    const auto c = static_cast<unsigned long>(color);
    return fmt::format(L"{},{},{}", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

void CQnColorCombo::Init() {
    ResetContent();
    auto add = [this](LONG code) { SetItemData(AddString(ColorText(code)), static_cast<UINT_PTR>(code)); };
    if (layerBlock_) {
        add(kColorByLayer);
        add(kColorByBlock);
    }
    for (LONG c : {Rgb(255, 0, 0), Rgb(255, 255, 0), Rgb(0, 255, 0), Rgb(0, 255, 255), Rgb(0, 0, 255)}) add(c);
    if (opposite_) add(kColorForeground);
    for (LONG c : {Rgb(255, 0, 255), Rgb(255, 255, 255), Rgb(128, 128, 128), Rgb(0, 0, 0)}) add(c);
}

void CQnColorCombo::SetCurColor(LONG color) {
    // Remembered so that GetCurColor still has an answer when no row is selected.
    last_ = color;
    for (int i = 0; i < GetCount(); ++i)
        if (static_cast<LONG>(GetItemData(i)) == color) {
            SetCurSel(i);
            return;
        }
    const int row = AddString(ColorText(color));
    SetItemData(row, static_cast<UINT_PTR>(color));
    SetCurSel(row);
}

LONG CQnColorCombo::GetCurColor() const {
    const int row = GetCurSel();
    return row >= 0 ? static_cast<LONG>(GetItemData(row)) : last_;
}

}  // namespace qn::ui
