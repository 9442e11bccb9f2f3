// The dialogs of the coordinate-system commands: the manager (CDftUCSMngDlg) with its
// rename dialog (CUCSRenameDlg), and the icon settings (CUCSIconSetDlg) with the icon's
// appearance (CUCSIconDlg). They are run with DoModal while the resource library is
// current (the commands hold a resource guard).
#pragma once

#include <string>
#include <vector>

#include "framework/command_impl.h"
#include "qn/ui/color_combo.h"
#include "qn/ui/dialog.h"

namespace qn::sheets {

// The manager of the coordinate systems of a space. Every change is its own undo step of
// the command that shows the dialog, recorded at once. The list shows the world system as
// its first row (the reserved name; it is not a member of the space's list) unless a
// member has that name, then one row per live member.
class CDftUCSMngDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 314,
        IDC_CURRENT_NAME = 2248,
        IDC_SET_CURRENT = 2245,
        IDC_LIST = 2484,
        IDC_RENAME = 2492,
        IDC_DELETE = 2493,
        ID_SET_CURRENT = 32802,
        ID_RENAME = 32803,
        ID_DELETE = 32804,
    };

    CDftUCSMngDlg(IQnUcsSpace* space, CQnCmdImplVisual& command);

    BOOL OnInitDialog() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

    // The handlers (the notifications reach them through OnCommand).
    void OnSetCurrent();
    void OnRename();
    void OnDelete();
    // A double-click on a row (-1: on no row).
    void OnDoubleClickRow(int row);
    // The end of an in-place edit of a row's label; null text: the edit was cancelled.
    // Answers the notification's result (0).
    LRESULT OnEndLabelEdit(int row, const std::wstring* text);

    void FillUCSList();
    void SelectRowByName(const std::wstring& name);
    const std::wstring& CurrentName() const { return m_strCurName; }
    // Whether a change was recorded while the dialog was open.
    bool Changed() const { return changed_; }

private:
    void MakeCurrent(const std::wstring& name);
    // The rename recorded as one undo step; false when it was not.
    bool RecordRename(const std::wstring& oldName, const std::wstring& newName);
    std::vector<std::wstring> RowTexts() const;
    qn::ui::ListViewControl& List() { return *ListView(IDC_LIST); }

    std::wstring m_strCurName;
    ComPtr<IQnUcsSpace> m_pSpace;
    CQnCmdImplVisual& m_cmd;
    bool changed_ = false;
};

// A new name for a coordinate system of the space.
class CUCSRenameDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 3800,
        IDC_NAME = 2495,
    };

    CUCSRenameDlg(IQnUcsSpace* space, const std::wstring& name, qn::ui::Dialog* parent = nullptr);

    const std::wstring& GetName() const { return m_strName; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;
    // A key the dialog is about to handle: Enter in the single-line name edit moves the
    // focus to the default button and is consumed (true); anything else goes on (a second
    // Enter, on the button, presses it).
    bool PreTranslateMessage(UINT keyDown) override;

private:
    std::wstring m_strName;
    ComPtr<IQnUcsSpace> m_pSpace;
};

// Whether the coordinate-system icon shows on the sheet and whether at the origin.
class CUCSIconSetDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 3901,
        IDC_SHOW = 2354,
        IDC_AT_ORIGIN = 2412,
        IDC_APPEARANCE = 2602,
    };

    CUCSIconSetDlg();

    void SetIconConfig(IQnCfgUcsIcon* cfg) { m_pCfg = cfg; }
    void SetShow(bool show) { m_bShow = show ? 1 : 0; }
    void SetAtOrigin(bool at) { m_bAtOrigin = at ? 1 : 0; }
    bool GetShow() const { return m_bShow != 0; }
    bool GetAtOrigin() const { return m_bAtOrigin != 0; }

    BOOL OnInitDialog() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

private:
    void OnShow();
    void OnAppearance();

    int m_bShow = 1;
    int m_bAtOrigin = 1;
    ComPtr<IQnCfgUcsIcon> m_pCfg;
};

// The icon's appearance in the document template's icon configuration, with a preview.
class CUCSIconDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 3903,
        IDC_FIRST_COLOR = 2893,
        IDC_SECOND_COLOR = 2129,
        IDC_LINE_WIDTH = 1896,
        IDC_SIZE_SLIDER = 2892,
        IDC_SIZE = 2517,
        IDC_STYLE_0 = 2894,
        IDC_STYLE_1 = 2895,
        IDC_PREVIEW = 2896,
    };

    explicit CUCSIconDlg(IQnCfgUcsIcon* cfg, qn::ui::Dialog* parent = nullptr);
    ~CUCSIconDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

    int Size() const { return m_nSize; }
    int Style() const { return m_nStyle; }

private:
    void OnStyle(int style);
    void OnSizeKillFocus();
    void OnSliderDraw();
    void OnPaint();
    void Repaint();

    qn::ui::CQnColorCombo* m_pFirstColor = nullptr;
    qn::ui::CQnColorCombo* m_pSecondColor = nullptr;
    int m_nSize = 5;
    int m_nStyle = 1;
    ComPtr<IQnGiDevice> m_pDevice;
    ComPtr<IQnGiCamera> m_pCamera;
    ComPtr<ICoord> m_pPreviewCoord;
    ComPtr<IQnCfgUcsIcon> m_pCfg;
};

}  // namespace qn::sheets
