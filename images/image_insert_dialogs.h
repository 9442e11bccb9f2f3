// The dialogs of the image-insert command: the file chooser with a live preview
// (CImagePreviewDlg), the name dialog that keeps definition names unique
// (CQnDlgImageGetName) and the definition dialog (CImageInsertDefineDlg), and the state
// the three share with the command (ImageInsertSharedState).
//
// Each runs while the resource library is current (the caller opens an AppResourcesGuard).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image_preview.h"
#include "image_rules.h"
#include "qn/kernel/image.h"
#include "qn/kernel/kernel.h"
#include "qn/ui/dialog.h"
#include "qn/ui/service.h"

namespace qn::images {

// What the command, the chooser's hook and the definition dialog share: the selected
// file, the preview switch, the drawing's image-definition manager, the definition found
// or made for the selected file (current), a second new definition of the same file
// (fresh: previews and the separate-copy case) and whether current is the drawing's own.
// One per document, so that a drawing never sees another drawing's definitions. The
// definitions are held only while an insert runs (ReleaseAll when it ends); the selected
// file and the preview switch stay as last set.
struct ImageInsertSharedState {
    std::wstring selectedFile;
    int preview = 1;
    ComPtr<IQnDbObjMgr> manager;
    ComPtr<IQnDbImage> current;
    ComPtr<IQnDbImage> fresh;
    bool exists = false;

    // The state of a document (made on first use).
    static ImageInsertSharedState& Of(IQnDocument* document);
    // Releases the manager and the current definition (the end of the command's first step).
    void ReleaseManagerAndCurrent();
    // Releases all three objects.
    void ReleaseAll();
};

// The file chooser: an open chooser with the template 320 (preview check 2081, picture
// 2453) and a hook that previews the file the user is on.
class CImagePreviewDlg : public qn::ui::FileChooserHook {
public:
    enum : UINT { IDD = 320, IDC_PREVIEW_CHECK = 2081, IDC_PREVIEW = 2453 };
    static constexpr std::size_t kPathBuffer = 520;   // characters of a path the chooser hands over

    // flags: the caller's (OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT); the chooser adds its own.
    CImagePreviewDlg(ImageInsertSharedState& state, DWORD flags);
    INT_PTR DoModal();
    std::wstring GetPathName() const { return path_; }
    const qn::ui::FileRequest& Request() const { return request_; }

    void OnInitDialog(qn::ui::Dialog& templ) override;
    void OnCommand(qn::ui::Dialog& templ, UINT id, UINT code) override;
    void OnFolderChange(qn::ui::Dialog& templ, const std::wstring& folder) override;
    void OnSelChange(qn::ui::Dialog& templ, const std::wstring& path) override;
    void OnPaint(qn::ui::Dialog& templ) override;
    void OnEnd(qn::ui::Dialog& templ, bool chosen) override;

    // True when a definition of the shared manager has the selected file as its path (no
    // case); it is returned in result.
    bool FindPreviewDefinition(ComPtr<IQnDbImage>* result) const;

private:
    void TakePath(qn::ui::Dialog& templ, const std::wstring& path);
    ImageInsertSharedState& state_;
    qn::ui::FileRequest request_;
    std::wstring path_;
    ImagePreview preview_;
};

// The name dialog (template 7700): edit 33009 the name, label 7704 the image path.
class CQnDlgImageGetName : public qn::ui::Dialog {
public:
    enum : UINT { IDD = 7700, IDC_NAME = 33009, IDC_LABEL = 7704 };
    explicit CQnDlgImageGetName(qn::ui::Dialog* parent = nullptr);

    void SetDefinitionManager(IQnDbObjMgr* manager) { manager_ = manager; }
    void SetImagePath(const std::wstring& path) { imagePath_ = path; }
    // More names that are taken (definitions made during this insert).
    void SetMoreTaken(std::vector<DefinitionEntry> more) { moreTaken_ = std::move(more); }
    void SetName(const std::wstring& name) { m_strName = name; }
    const std::wstring& GetName() const { return m_strName; }

    // True when the image may keep its name without asking; *stem is then the name to use
    // (the drawing's definition's own for a file it holds), else the stem and *counter
    // the number to offer.
    bool CheckImageName(std::wstring* stem, int* counter) const;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

private:
    std::vector<DefinitionEntry> Taken() const;
    ComPtr<IQnDbObjMgr> manager_;
    std::wstring imagePath_;
    std::vector<DefinitionEntry> moreTaken_;
    std::wstring m_strName;
};

// Asks the name of a new definition of the image when it clashes: false when the user
// cancels the name dialog; *name the name to use.
bool AskImageName(IQnDbObjMgr* manager, const std::wstring& imagePath, const std::vector<DefinitionEntry>& moreTaken,
                  std::wstring* name);

// The definition dialog (template 297).
class CImageInsertDefineDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 297,
        IDC_DEFINITIONS = 2316,
        IDC_PATH = 2072,
        IDC_RELATIVE_PATH = 2073,
        IDC_BROWSE = 2071,
        IDC_POINT_ON_SCREEN = 1908,
        IDC_SCALE_ON_SCREEN = 1915,
        IDC_ANGLE_ON_SCREEN = 1924,
        IDC_RELATIVE = 2074,
        IDC_EMBED = 2075,
        IDC_X = 1644,
        IDC_Y = 1633,
        IDC_SCALE = 1623,
        IDC_ANGLE = 1642,
        IDC_RESAMPLE = 2382,
        IDC_NEW_COPY = 33814,
        IDC_PREVIEW = 7705,
    };

    CImageInsertDefineDlg(ImageInsertSharedState& state, qn::ui::Dialog* parent = nullptr);
    ~CImageInsertDefineDlg() override;

    // What the command fills in before DoModal.
    std::wstring m_strName;
    std::wstring m_strNewFilePath;
    std::wstring m_strDrawingPath;
    int m_bDrawingHasFile = 0;
    int m_bSamePathExists = 0;
    int m_bPointOnScreen = 1, m_bScaleOnScreen = 0, m_bAngleOnScreen = 0;
    double m_dX = 0, m_dY = 0, m_dScale = 1.0, m_dAngle = 0;
    int m_bResample = 0;
    int m_bNewCopy = 0;
    IQnDbObjMgr* m_pDefinitionManager = nullptr;   // not held: the command holds it
    std::vector<std::wstring> m_addedPaths;
    // Definitions made during this insert, listed after the drawing's.
    void AddNewDefinition(IQnDbImage* definition);

    // After IDOK: the chosen definition (null when no entry was chosen) and the states the
    // dialog showed for it (the checks change a definition only through the command, after
    // OK).
    ComPtr<IQnDbImage> GetChosenDefinition() const { return chosen_; }
    int GetRelativeCheck() const { return m_bRelative; }
    int GetEmbedCheck() const { return m_bEmbed; }
    std::wstring GetShownRelativePath() const { return m_strShownRelativePath; }
    std::wstring GetShownPath() const { return m_strShownPath; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

private:
    struct Entry {
        ComPtr<IQnDbImage> definition;
        std::wstring text;
        bool embed = false;
        bool relative = false;
        std::wstring path;
        std::wstring relativePath;
    };
    Entry* Selected();
    Entry* EntryOf(UINT_PTR data);
    void AddEntry(IQnDbImage* definition);
    void Select(int row);
    void ApplyOnScreenChecks();
    void OnSelChange();
    void OnEmbed();
    void OnRelative();
    void OnBrowse();
    void OnPaintPreview();

    ImageInsertSharedState& state_;
    std::vector<ComPtr<IQnDbImage>> newDefinitions_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::wstring m_strShownPath, m_strShownRelativePath;
    int m_bRelative = 0, m_bEmbed = 1;
    ComPtr<IQnDbImage> chosen_;
    ImagePreview preview_;
};

// Message boxes of the image commands by string id, and with a formatted text; inside a
// resource guard. A text the resource library lacks falls back to the id's number so that
// a refusal is never silent.
int ShowImageMessage(UINT stringId, UINT type = MB_OK);
int ShowImageMessage(UINT stringId, const std::vector<std::wstring>& args, UINT type = MB_OK);
std::wstring ImageString(UINT stringId);

}  // namespace qn::images
