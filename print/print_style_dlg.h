// The print-style dialog: the print settings that make up a print style, read from the
// print manager when it opens and after a style file is loaded, written back on OK and
// before a style file is saved. The print-setup dialog opens it from its style button
// (RunPrintStyleDialog).
#pragma once

#include <array>
#include <string>

#include "qn/com.h"
#include "qn/kernel/kernel.h"
#include "qn/ui/dialog.h"

struct IQnPrintManager;

class CQnPrintStyleDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 311,
        IDC_OPTION_E = 2095,
        IDC_OPTION_B = 2101,
        IDC_BLACK_WHITE = 2104,
        IDC_CONTENT0 = 2107,
        IDC_CONTENT1 = 2111,
        IDC_CONTENT2 = 3061,
        IDC_RANGE0 = 2118,
        IDC_RANGE1 = 2120,
        IDC_RANGE2 = 2123,
        IDC_RANGE3 = 2142,
        IDC_SCALE_FIT = 2147,
        IDC_SCALE_ONE = 2156,
        IDC_SCALE_CUSTOM = 2159,
        IDC_USE_STYLE = 2166,
        IDC_STYLE_CHOICE = 2170,
        IDC_STYLE_BUILTIN = 2174,
        IDC_STYLE_NAMED = 2179,
        IDC_STYLE_TEXT = 2182,
        IDC_PLACE_CENTRED = 2185,
        IDC_PLACE_OFFSET = 2194,
        IDC_OFFSET_X = 2197,
        IDC_OFFSET_Y = 2199,
        IDC_EXTRA = 2201,
        IDC_LINE_WIDTHS = 2203,
        IDC_SCALE = 2290,
        IDC_SAVE_STYLE = 2292,
        IDC_LOAD_STYLE = 2294,
    };
    // Strings: the style files' filter, the save and load choosers' titles.
    static constexpr UINT kStrStyleFilter = 5642;
    static constexpr UINT kStrSaveStyleTitle = 5644;
    static constexpr UINT kStrLoadStyleTitle = 5645;

    // The scale list of this dialog (34 entries; the print-setup dialog's has three more).
    static const std::array<const wchar_t*, 34> kScaleList;

    explicit CQnPrintStyleDlg(qn::ui::Dialog* parent = nullptr);
    ~CQnPrintStyleDlg() override;

    // Keeps a reference to the database (the previous one is let go).
    void SetDataBase(IQnDataBase* database);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

    // The text a stored custom scale is looked up by in the scale list: "%d:1" with the
    // scale cut to an integer when it is above 1, "1:%d" with its inverse cut otherwise;
    // empty for a scale that is not positive and finite.
    static std::wstring ScaleLookupText(double scale);

    // Members (the controls' values).
    int m_bOptionE = 0;
    int m_bOptionB = 0;
    int m_bBlackWhite = 0;
    int m_nPrintContent = 0;
    int m_nScaleMode = 0;
    std::wstring m_strScale;
    double m_dOffsetX = 0;
    double m_dOffsetY = 0;  // as the print-setup dialog shows it: the value put
    int m_bUseStyle = 0;
    int m_bStyleChoice = 0;
    int m_nStyleOption = 0;
    int m_nPageRange = 0;
    int m_nPlacement = 0;
    std::wstring m_strStyleText;

private:
    void FillScaleCombo();
    void ReadPrintManager();
    void WritePrintManager();
    void EnableStyleControls(bool styleChoice);
    void EnablePlacement(bool on);
    void OnLoadStyle();
    void OnSaveStyle();
    void OnUseStyle();
    void OnPageRange(int range);
    void OnScaleMode(int mode);

    ComPtr<IQnDataBase> database_;
    std::wstring shownScale_;  // the scale text as it was read, to tell an edit from none
};

// The caller's side: inside a resource switch, the print manager's bound database handed
// to a dialog without parent, run modally. The result of DoModal (the dialog has written
// the print manager itself); -1 without a print manager.
INT_PTR RunPrintStyleDialog();
