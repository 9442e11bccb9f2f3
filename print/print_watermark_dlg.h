// The watermark dialog: the watermark the print manager prints on every sheet, edited live
// (every change goes to the print manager at once and the preview redraws the current sheet
// through it). Cancel puts back what the print manager had when the dialog opened. The
// print-setup and smart-plot setup dialogs open it from their watermark button
// (RunWatermarkDialog), handing over their device handles for the preview.
#pragma once

#include <memory>
#include <string>

#include "qn/com.h"
#include "qn/kernel/gi.h"
#include "qn/kernel/kernel.h"
#include "qn/os/globalmem.h"
#include "qn/print/print_manager.h"
#include "qn/ui/dialog.h"
#include "qn/ui/service.h"

// What the watermark dialog takes of the print-setup dialog that opens it: its printer's
// device mode and names (not owned; the dialog hands copies to the print manager).
struct QnPrintDialogData {
    HGLOBAL hDevMode = nullptr;
    HGLOBAL hDevNames = nullptr;
};

// The drop-down button of the text fields: its menu never shows a check.
class CQnWaterMarkMenuButton {
public:
    void SetMenu(std::shared_ptr<qn::ui::Menu> menu, UINT menuId) {
        menu_ = std::move(menu);
        menuId_ = menuId;
    }
    qn::ui::Menu* Menu() const { return menu_.get(); }
    // Clears every item's checked state, then shows the menu; the chosen item (0: none).
    UINT ShowMenu();

private:
    std::shared_ptr<qn::ui::Menu> menu_;
    UINT menuId_ = 0;
};

class CQnPrintWaterMark : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 4175,
        IDC_KIND_TEXT = 3341,
        IDC_KIND_IMAGE = 3342,
        IDC_TEXT = 2539,
        IDC_FONT = 3346,
        IDC_HEIGHT = 1632,
        IDC_IMAGE = 1617,
        IDC_BROWSE = 2636,
        IDC_IMAGE_SCALE = 1767,
        IDC_CHOICE_A0 = 3364,
        IDC_CHOICE_A1 = 3365,
        IDC_CHOICE_B0 = 3363,
        IDC_CHOICE_B1 = 3362,
        IDC_POSITION = 2138,
        IDC_SHIFT_X = 2555,
        IDC_SHIFT_Y = 2562,
        IDC_ANGLE = 2569,
        IDC_TRANSPARENCY = 2574,
        IDC_FIELDS = 33856,
        IDC_PREVIEW = 3085,
    };
    // Menus: the position presets (items 32966 .. 32974) and the text fields (33849 .. 33855).
    static constexpr UINT kPositionMenu = 4121;
    static constexpr UINT kFieldMenu = 33848;
    static constexpr UINT kFirstPositionItem = 32966;
    static constexpr UINT kFirstFieldItem = 33849;
    static constexpr UINT kFieldCount = 7;
    static constexpr UINT kFirstFieldString = 33906;
    // Strings: the default font key, the button's text for an item without one, the image
    // chooser's filter start and title.
    static constexpr UINT kStrDefaultFont = 4744;
    static constexpr UINT kStrNoItemText = 33087;
    static constexpr UINT kStrImageFilter = 33579;
    static constexpr UINT kStrImageTitle = 4746;
    static constexpr int kMaxText = 1000;

    // The preset a position menu item stands for, and the item of a preset (presets outside
    // 1 .. 8 give the first item). 0 for an item that is no position item.
    static LONG PresetOfItem(UINT item, LONG keep);
    static UINT ItemOfPreset(LONG preset);
    // The text with a field appended: "<" field ">", after a blank when the text is longer
    // than two characters and ends with ">".
    static std::wstring AppendField(const std::wstring& text, const std::wstring& field);

    explicit CQnPrintWaterMark(qn::ui::Dialog* parent = nullptr);
    ~CQnPrintWaterMark() override;

    // The print-setup dialog's handles (not owned); without them there is no preview.
    void SetPrintDialog(const QnPrintDialogData* data) { m_pPrintDlg = data; }
    // The preview last drawn (null before the first, or without a preview).
    IQnGiImage* PreviewImage() const { return preview_.Get(); }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

    // The values (the constructor's defaults; OnInitDialog replaces them with the print
    // manager's).
    struct Values {
        LONG kind = 1;
        std::wstring text;
        std::wstring font;
        double height = 3.5;
        std::wstring imagePath;
        double imageScale = 100;
        LONG choiceA = 1;
        LONG choiceB = 1;
        LONG preset = 0;
        double x = 0;
        double y = 0;
        double angle = 0;
        double transparency = 100;
    };
    Values m_values;

private:
    void ReadPrintManager(Values* v) const;
    void PutKind();
    void PutText();
    void PutImage();
    void PutPosition();
    void PutStyle();
    void PutChoiceA();
    void EnableKind();
    void CheckChoices();
    void FillFonts();
    void SetPositionItem(UINT item);
    void InitPreview();
    void Repaint();
    void OnPaintPreview();
    void OnKind(LONG kind);
    void OnTextChange();
    void OnFontChange();
    void OnNumberKillFocus(UINT id);
    void OnBrowse();
    void OnPosition();
    void OnChoiceA(LONG v);
    void OnChoiceB(LONG v);
    void OnField();

    const QnPrintDialogData* m_pPrintDlg = nullptr;
    ComPtr<IQnPrintManager> pm_;
    ComPtr<IQnGiDevice> device_;
    ComPtr<IQnDataBase> database_;
    ComPtr<IQnGiImage> preview_;
    std::shared_ptr<qn::ui::Menu> positionMenu_;  // the first popup of menu 4121
    CQnWaterMarkMenuButton fieldButton_;
    Values saved_;
};

// The caller's side: a dialog without parent, given the print-setup dialog's handles, run
// modally; the result of DoModal (the dialog has written the print manager itself).
INT_PTR RunWatermarkDialog(const QnPrintDialogData* printDialog);
