// The drafting controls' colour combo (CQnColorCombo): a combo box whose rows are colours.
// A row's item data is its colour code: -2 by layer, -1 by block, -4 the foreground
// colour, else an RGB value (COLORREF, 0x00BBGGRR).
#pragma once

#include "qn/ui/dialog.h"

namespace qn::ui {

constexpr LONG kColorByLayer = -2;
constexpr LONG kColorByBlock = -1;
constexpr LONG kColorForeground = -4;

class CQnColorCombo : public ComboBoxControl {
public:
    explicit CQnColorCombo(UINT id) : ComboBoxControl(id, false) {}
    // Which special rows Init makes: by layer and by block (rows 0 and 1), and the
    // foreground colour (row 7 with them, row 5 without). Both on unless set.
    void SetHasLayerBlock(BOOL on) { layerBlock_ = on != FALSE; }
    void SetHasOpposite(BOOL on) { opposite_ = on != FALSE; }
    // Fills the rows: the special ones, then red, yellow, green, cyan, blue, (the
    // foreground colour), magenta, white, grey and black.
    void Init();
    // Selects the row of the colour code; a colour that has none gets a row of its own
    // ("R,G,B") at the end.
    void SetCurColor(LONG color);
    // The code of the selected row; the code set last when no row is selected.
    LONG GetCurColor() const;
    // The text a colour code's row shows.
    static std::wstring ColorText(LONG color);

private:
    bool layerBlock_ = true, opposite_ = true;
    LONG last_ = 0;
};

}  // namespace qn::ui
