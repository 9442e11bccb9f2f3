// The options dialogs of the bar-code and QR-code commands. The command fills them
// through the setters, runs them with DoModal while the resource library is current and
// reads them back through the getters after OK.
#pragma once

#include <string>

#include "qn/ui/dialog.h"

namespace qn::symbols {

// Shows a message of the symbol commands in an OK box. Where the resource library has
// no text for the id, the box shows the commands' own wording, so a refusal is never
// silent.
int ShowSymbolMessage(UINT stringId);

class BarCodeDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 33072,
        IDC_TEXT = 33073,
        IDC_PICK = 33074,
        IDC_MODULE_WIDTH = 33075,
        IDC_BAR_HEIGHT = 33076,
        IDC_SIZE = 33077,
        IDC_TYPE = 33078,
        IDC_TEXT_HEIGHT = 33079,
        IDC_SHOW_TEXT = 33080,
    };

    explicit BarCodeDlg(qn::ui::Dialog* parent = nullptr);

    void SetText(const std::wstring& text) { m_strText = text; }
    void SetType(long type) { m_nType = static_cast<int>(type); }
    void SetSize(double size) { m_dSize = size; }
    void SetModuleWidth(double w) { m_dModuleWidth = w; }
    void SetBarHeight(double h) { m_dBarHeight = h; }
    void SetTextHeight(double h) { m_dTextHeight = h; }
    void SetShowText(bool show) { m_nShowText = show ? 1 : 0; }

    long GetType() const { return m_nType; }
    double GetSize() const { return m_dSize; }
    double GetModuleWidth() const { return m_dModuleWidth; }
    double GetBarHeight() const { return m_dBarHeight; }
    double GetTextHeight() const { return m_dTextHeight; }
    bool GetShowText() const { return m_nShowText != 0; }
    bool GetPickFlag() const { return m_bPick != 0; }
    std::wstring GetText() const { return m_strText; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

private:
    void OnTextChange();
    void OnTypeChange();
    void OnSizeChange();
    void OnPick();

    std::wstring m_strText;
    int m_nType = 0;
    double m_dSize = 1.0;
    unsigned char m_bPick = 0;
    double m_dModuleWidth = 1.0;
    double m_dBarHeight = 60.0;
    double m_dTextHeight = 7.0;
    int m_nShowText = 1;
};

class QrenCodeDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 33063,
        IDC_VERSION = 33064,
        IDC_LEVEL = 33065,
        IDC_SIZE = 33066,
        IDC_PICK = 33067,
        IDC_INFO = 33068,
        IDC_TEXT = 33069,
    };

    explicit QrenCodeDlg(qn::ui::Dialog* parent = nullptr);

    void SetVersion(long v) { m_nVersion = static_cast<int>(v); }
    void SetLevel(long l) { m_nLevel = static_cast<int>(l); }
    void SetSize(double s) { m_dSize = s; }
    void SetText(const std::wstring& t) { m_strText = t; }
    void SetPickFlag(bool p) { m_bPick = p ? 1 : 0; }

    long GetVersion() const { return m_nVersion; }
    long GetLevel() const { return m_nLevel; }
    double GetSize() const { return m_dSize; }
    std::wstring GetText() const { return m_strText; }
    bool GetPickFlag() const { return m_bPick != 0; }

    // Smallest version for the text at the dialog's level (0: cannot be encoded).
    int MinimalQrVersion(const std::wstring& text) const;

    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void ShowInformation(int minimalVersion);
    void RaiseVersion(int minimalVersion);
    void OnTextChange();
    void OnLevelChange();
    void OnVersionChange();
    void OnSizeChange();
    void OnPick();

    std::wstring m_strText;
    int m_nVersion = 1;
    double m_dSize = 1.0;
    int m_nLevel = 0;
    unsigned char m_bPick = 0;
};

}  // namespace qn::symbols
