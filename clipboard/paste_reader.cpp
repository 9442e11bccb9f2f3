/*
 * Turns the clipboard, or a data object the caller hands over, into a temporary drawing in the
 * shared paste state. CanPaste drives it: it reads the native storage, then scans for an embedded
 * document, and passes on to the bitmap or text step when neither has left a temporary drawing.
 * Both kinds of drawing go through Accept, which checks for recursion, fits the drawing to the
 * target and measures it, in that order. Base point and source ids reach the same state from the
 * records that came with the drawing. A recursion refusal ends the paste, while a storage that
 * fails to load does not.
 */
#include "clipboard/paste_reader.h"

#include <array>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <unordered_set>
#include <vector>

#include "framework/command_helpers.h"
#include "framework/kernel_objects.h"
#include "qn/comtypes.h"
#include "qn/frame/clipboard.h"
#include "qn/frame/dwg_convert.h"
#include "qn/kernel/walk.h"
#include "clipboard/paste_prepare.h"
#include "qn/os/clipboard.h"

namespace qn::clip {

namespace {

// Streams of a compound file can be opened only with exclusive sharing, so STGM_SHARE_EXCLUSIVE
// has to stay although nothing is written.
constexpr DWORD kReadOnly = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Folds case character by character. Block names are compared after both sides went through it, so
// "Door" and "DOOR" are one block.
std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// Gives an empty string for a null reference or one without a definition; CheckPasteRecursion
// relies on that to leave unnamed references out.
std::wstring BlockName(IQnDbBlockRef* ref) {
    ComPtr<IQnDbBlockDef> def;
    qn::Bstr name;
    if (ref && SUCCEEDED(ref->get_BlockDef(&def)) && def) def->get_Name(name.Out());
    return name.Str();
}

// Reads exactly n bytes; false when the stream holds fewer.
bool ReadExactly(IStream* s, void* into, ULONG n) {
    ULONG got = 0;
    return SUCCEEDED(s->Read(into, n, &got)) && got == n;
}

// The source is a byte buffer with no alignment promise, so the value is copied out rather than
// read through a cast pointer.
template <class T>
T LittleEndian(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);   // the host is little-endian, as the record
    return v;
}

}  // namespace

bool IsForeignFormatName(std::wstring_view name) {
    static const std::array<std::wstring_view, 6> names = {L"AutoCAD.r15", L"AutoCAD.r16", L"AutoCAD.r17",
                                                           L"AutoCAD.r18", L"AutoCAD.r19", L"AutoCAD.r22"};
    for (std::wstring_view n : names)
        if (n == name) return true;
    return false;
}

bool ReadOleCopyParameters(IStorage* storage, LONG* process, LONG* database, double base[3]) {
    if (!storage) return false;
    ComPtr<IStream> s;
    if (FAILED(storage->OpenStream(QN_STREAM_OLECOPY_PARAMETERS, nullptr, kReadOnly, 0, &s)) || !s) return false;
    std::uint8_t record[40];
    if (!ReadExactly(s, record, sizeof record)) return false;
    double b[3];
    // The doubles start at bytes 16, 24 and 32, the last one ending at 40. They are gathered in a
    // local first, so a NaN or infinite coordinate leaves all the caller's values untouched.
    for (int i = 0; i < 3; ++i) {
        b[i] = LittleEndian<double>(record + 16 + 8 * i);
        if (!std::isfinite(b[i])) return false;
    }
    *process = LittleEndian<LONG>(record);
    *database = LittleEndian<LONG>(record + 4);
    for (int i = 0; i < 3; ++i) base[i] = b[i];
    return true;
}

// Once the database has been handed out the result is S_OK whatever becomes of the identification
// record; a null info then means it was absent or unreadable. The caller owns a reference to each
// result it gets.
HRESULT ReadNativeStorage(IStorage* storage, IQnProgressMeter* meter, IQnDataBase** database, IQnCFIDInfo** info) {
    if (!storage || !database || !info) return E_POINTER;
    *database = nullptr;
    *info = nullptr;
    ComPtr<IQnDbDraft> db;
    HRESULT hr = CreateDbDraft(&db);
    if (FAILED(hr)) return hr;
    // A drawing the loader refuses is no drawing: the other formats are tried.
    auto base = QueryTo<IQnDataBase>(db.Get());
    if (meter) base->SetProgressMeter(meter);
    const HRESULT loaded = base->LoadFromStorage(storage);
    // The meter comes off right after the load, whether it worked or not, so the database does not
    // go to the caller still tied to it.
    base->SetProgressMeter(nullptr);
    // Anything but S_OK counts as a refusal, success codes such as S_FALSE included.
    if (loaded != S_OK) return E_FAIL;
    *database = base.Detach();
    ComPtr<IStream> s;
    if (FAILED(storage->OpenStream(QN_STREAM_IDINFO, nullptr, kReadOnly, 0, &s)) || !s) return S_OK;
    ComPtr<IQnCFIDInfo> id;
    if (FAILED(CreateKernelObject<IQnCFIDInfo>(QNKINDLIST_CMD, CmdKindClipboardIDInfo, nullptr, &id))) return S_OK;
    if (SUCCEEDED(id->Load(s))) *info = id.Detach();
    return S_OK;
}

bool PasteReader::Attach(COleDataObject& data) {
    if (source_.data) {
        // FALSE keeps COleDataObject from releasing the data object when the wrapper goes away;
        // that reference stays with the caller.
        data.Attach(source_.data, FALSE);
        return true;
    }
    return data.AttachClipboard() != FALSE;
}

bool PasteReader::IsOwnDocumentClass(REFCLSID clsid) const {
    // DetectClipboardSource reports a zero class when there is no embedded storage or its class
    // cannot be read, so zero must not match anything.
    if (clsid == GUID{}) return false;
    // The document class of the host's document, then the application's drawing classes.
    if (source_.document) {
        ComPtr<IQnTemplate> tmpl;
        CLSID docClass{};
        if (SUCCEEDED(source_.document->GetTemplate(&tmpl)) && tmpl && SUCCEEDED(tmpl->get_DocCLSID(&docClass)) &&
            docClass != GUID{} && docClass == clsid)
            return true;
    }
    static const CLSID own[] = {qn::guid("{6A3E2B71-0C94-4F5E-9D2A-5B8C1E7F4A10}")};   // the native drawing
    for (const CLSID& c : own)
        if (c == clsid) return true;
    return false;
}

void PasteReader::DetectClipboardSource(IStorage** storage, CLSID* clsid, bool* dropped, bool* foreign) {
    *storage = nullptr;
    *clsid = GUID{};
    *dropped = false;
    *foreign = false;
    const UINT embedSource = RegisterClipboardFormatW(QN_CLIPFORMAT_EMBED_SOURCE);
    COleDataObject data;
    if (!Attach(data)) return;
    data.BeginEnumFormats();
    FORMATETC f;
    while (data.GetNextFormat(&f)) {
        wchar_t name[260] = {};
        // Predefined formats such as CF_TEXT have no registered name: the call returns 0 for them
        // and they are passed over.
        if (GetClipboardFormatNameW(f.cfFormat, name, 260) > 0 && IsForeignFormatName(name)) {
            *foreign = true;
            break;
        }
    }
    // A return inside the lambda leaves only the lambda, so the failure check after it still runs.
    // Once "Embed Source" data has been obtained, the dropped files are not looked at and dropped
    // stays false.
    HRESULT failed = qn::ComGuard([&] {
        FORMATETC want;
        want.cfFormat = static_cast<CLIPFORMAT>(embedSource);
        want.dwAspect = DVASPECT_CONTENT;
        want.lindex = -1;
        want.tymed = TYMED_ISTORAGE;
        STGMEDIUM medium;
        if (data.GetData(static_cast<CLIPFORMAT>(embedSource), &medium, &want)) {
            if (medium.tymed == TYMED_ISTORAGE && medium.pstg) {
                *storage = medium.pstg;
                // Ownership of the storage moves to the caller. With the medium emptied,
                // ReleaseStgMedium has nothing to release; otherwise it would give up the very
                // reference just handed out.
                medium.pstg = nullptr;
                medium.tymed = TYMED_NULL;
                if (FAILED(ReadClassStg(*storage, clsid))) *clsid = GUID{};
            }
            ReleaseStgMedium(&medium);
            return;
        }
        // A list of dropped files: a drawing file among them is opened, not pasted.
        HGLOBAL drop = data.GetGlobalData(static_cast<CLIPFORMAT>(CF_HDROP));
        if (!drop) return;
        // Index 0xFFFFFFFF asks for the number of files instead of a name.
        const UINT n = DragQueryFileW(static_cast<HDROP>(drop), 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < n && !*dropped; ++i) {
            wchar_t path[260] = {};
            if (DragQueryFileW(static_cast<HDROP>(drop), i, path, 260) == 0) continue;
            const std::wstring p(path);
            // The folder is cut off before the dot is searched, so a dot in a folder name makes no
            // extension: C:\v1.dwg\readme has none, while C:\jobs\PART.DWG gives ".dwg" and sets
            // dropped.
            const auto slash = p.find_last_of(L"/\\");
            const std::wstring file = slash == std::wstring::npos ? p : p.substr(slash + 1);
            const auto dot = file.rfind(L'.');
            if (dot == std::wstring::npos) continue;
            const std::wstring ext = Lower(file.substr(dot));
            *dropped = ext == L".nqf" || ext == L".dxf" || ext == L".dwg";
        }
        // GetGlobalData hands the memory block over to its caller, which has to free it.
        GlobalFree(drop);
    });
    if (FAILED(failed)) {
        // The storage may already have been taken over when the failure came. Its reference is
        // given back here, so the caller sees null and has nothing to release.
        if (*storage) (*storage)->Release();
        *storage = nullptr;
        *clsid = GUID{};
    }
}

// True lets the paste go on, and is also the answer when the target, its path or the pasted root
// space cannot be had. While "Door" is being edited, a pasted reference to "Frame" whose
// definition places "DOOR" gives false.
bool PasteReader::CheckPasteRecursion(IQnDbDraft* pasted, IQnDbDraft* target) {
    if (!pasted || !target) return true;
    VARIANT_BOOL allow = VARIANT_FALSE;
    if (source_.document) {
        ComPtr<IQnTemplate> tmpl;
        source_.document->GetTemplate(&tmpl);
        if (auto cfg = ::FindTemplateConfiguration<IQnCfgDraft>(tmpl.Get())) {
            qn::Variant v;
            // The switch may be stored as a boolean or as an integer; any nonzero value turns the
            // check off.
            if (cfg->GetValue(qn::Bstr(kAllowRecursionSetting).Get(), v.Out()) == S_OK)
                allow = (v->vt == VT_BOOL && v->boolVal != VARIANT_FALSE) || (v->vt == VT_I4 && v->lVal != 0)
                            ? VARIANT_TRUE
                            : VARIANT_FALSE;
        }
    }
    if (allow == VARIANT_TRUE) return true;
    // The space being edited is the innermost entry of the target's path: a block
    // reference opened for editing names the block whose content the paste goes into.
    ComPtr<IQnOptPath> path;
    if (FAILED(target->GetOptPath(&path)) || !path) return true;
    std::unordered_set<std::wstring> edited;
    LONG depth = 0;
    path->GetCount(&depth);
    for (LONG i = 0; i < depth; ++i) {
        ComPtr<IQnDbObject> entry;
        // Block references along the whole path are collected, since pasting an outer block into
        // an inner one would close a loop too. Empty names stay out, or any unnamed pasted
        // reference would match.
        if (SUCCEEDED(path->GetAt(i, &entry)))
            if (auto ref = QueryTo<IQnDbBlockRef>(entry.Get()))
                if (const std::wstring name = BlockName(ref.Get()); !name.empty()) edited.insert(Lower(name));
    }
    // With no named block open there is nothing to compare against, and the viewport handling
    // below is skipped as well.
    if (edited.empty()) return true;
    LONG viewportFlag = 0;
    ComPtr<IQnDbPaper> sheet;
    if (SUCCEEDED(target->GetCurPaper(&sheet)) && sheet) sheet->get_ViewportFlag(&viewportFlag);
    ComPtr<IQnDbObject> tail;
    path->GetTail(&tail);
    const bool viewportCase = viewportFlag != 0 || QueryTo<IQnDbViewport>(tail.Get());

    // The pasted root space and, through the blocks it places, every block it brings.
    ComPtr<IQnDbPaper> pastedSheet;
    ComPtr<IQnDbBlockDef> root;
    if (FAILED(pasted->GetCurPaper(&pastedSheet)) || !pastedSheet || FAILED(pastedSheet->get_SpaceBlock(&root)) || !root)
        return true;
    std::vector<ComPtr<IQnDbBlockDef>> pending{root};
    // Keeps a definition from being queued twice, so a shared block is walked once and the loop
    // ends even when definitions refer to each other.
    std::unordered_set<IQnDbBlockDef*> seen{root.Get()};
    while (!pending.empty()) {
        ComPtr<IQnDbBlockDef> def = pending.back();
        pending.pop_back();
        auto content = QueryTo<IQnDbObjMgr>(def.Get());
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(content.Get(), QNSTATUS_LIVE)) {
            auto ref = QueryTo<IQnDbBlockRef>(o.Get());
            if (!ref) continue;
            // A viewport can answer as a block reference too, so it is sorted out before the name
            // check. Its content is not followed, and only viewports lying directly in the pasted
            // root space are invalidated.
            if (QueryTo<IQnDbViewport>(o.Get())) {
                if (viewportCase && def.Get() == root.Get()) o->Validate(VARIANT_FALSE);
                continue;
            }
            if (edited.count(Lower(BlockName(ref.Get())))) return false;
            ComPtr<IQnDbBlockDef> inner;
            if (SUCCEEDED(ref->get_BlockDef(&inner)) && inner && seen.insert(inner.Get()).second) pending.push_back(inner);
        }
    }
    return true;
}

void PasteReader::ReadNativeClipboardStorage(IQnDataBase** database, IQnCFIDInfo** info) {
    *database = nullptr;
    *info = nullptr;
    const UINT format = RegisterClipboardFormatW(QN_CLIPFORMAT_NATIVE);
    COleDataObject data;
    if (!Attach(data) || !data.IsDataAvailable(static_cast<CLIPFORMAT>(format))) return;
    STGMEDIUM medium;
    FORMATETC want;
    want.cfFormat = static_cast<CLIPFORMAT>(format);
    want.tymed = TYMED_ISTORAGE;
    if (!data.GetData(static_cast<CLIPFORMAT>(format), &medium, &want)) return;
    ComPtr<IStorage> storage;
    // The local pointer takes its own reference before the medium is released; in the reverse
    // order the storage could be gone before it is read.
    if (medium.tymed == TYMED_ISTORAGE) storage = medium.pstg;
    ReleaseStgMedium(&medium);
    if (!storage) return;
    // The result code can be dropped, because a null database already tells CanPaste that nothing
    // was read.
    ReadNativeStorage(storage, meter_, database, info);
}

// Measures the current sheet of the temporary drawing. A box from (10, 5) to (30, 8) gives width
// 20 and height 3.
void PasteReader::TakeBox() {
    auto db = QueryTo<IQnDbDraft>(state_.temporary.Get());
    ComPtr<IQnDbPaper> sheet;
    if (!db || FAILED(db->GetCurPaper(&sheet)) || !sheet) return;
    ComPtr<IBox> box;
    if (FAILED(sheet->GetBox(&box)) || !box) return;
    state_.contentBox = box;
    double x0, y0, z0, x1, y1, z1;
    box->GetMinPosCoord(&x0, &y0, &z0);
    box->GetMaxPosCoord(&x1, &y1, &z1);
    state_.contentWidth = x1 - x0;
    state_.contentHeight = y1 - y0;
    // A minimum above its maximum marks a box around nothing. The sheet's extents then give the
    // size, and an axis still inverted there counts as 0. contentBox keeps the box as it came.
    if (x0 > x1 || y1 < y0) {
        ComPtr<IBox> extents;
        if (SUCCEEDED(sheet->GetExtents(&extents)) && extents) {
            extents->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
            state_.contentWidth = x0 <= x1 ? x1 - x0 : 0;
            state_.contentHeight = y0 <= y1 ? y1 - y0 : 0;
        } else {
            state_.contentWidth = state_.contentHeight = 0;
        }
    }
}

// The order matters: a refused drawing is not worth fitting, and the box must come last because
// the fit rescales content and the explode step takes viewports out.
bool PasteReader::Accept(IQnDataBase* database) {
    state_.bitmap = false;
    auto pasted = QueryTo<IQnDbDraft>(database);
    state_.temporary = pasted;
    IQnDbDraft* target = source_.db ? source_.db : ::GetDocumentDbDraft(source_.document);
    if (!CheckPasteRecursion(pasted.Get(), target)) return false;
    FitPastedDrawing(source_.document, target, pasted.Get(), state_.options.asBlock != 0);
    LONG mode = 0;
    // The explode step needs a target whose edit mode was read and is nonzero; otherwise viewports
    // and shared data stay as they are.
    if (target && SUCCEEDED(target->get_EditMode(&mode)) && mode != 0) ExplodeSpecialObjects(pasted.Get());
    TakeBox();
    return true;
}

// False comes only from Accept. A load that fails sets state_.bitmap and still returns true, so
// CanPaste can go on. With a data object given by the caller this step does nothing.
bool PasteReader::ReadEmbeddedDocument(IStorage* storage, REFCLSID clsid, bool foreign) {
    if (source_.data) return true;
    const bool own = IsOwnDocumentClass(clsid);
    ComPtr<IQnDataBase> read;
    // A foreign format name outranks the storage's class: with one present, even a storage of an
    // own class goes to the converter.
    if (own && !foreign) {
        if (!storage) return true;
        ComPtr<IQnDbDraft> db;
        if (FAILED(CreateDbDraft(&db))) return true;
        auto base = QueryTo<IQnDataBase>(db.Get());
        if (meter_) base->SetProgressMeter(meter_);
        const HRESULT loaded = base->LoadFromStorage(storage);
        base->SetProgressMeter(nullptr);
        if (loaded != S_OK) {
            state_.bitmap = true;
            return true;
        }
        read = base;
    } else if (storage && foreign) {
        // The foreign-CAD form: its "Contents" as DXF through the host's converter.
        ComPtr<IStream> contents;
        if (FAILED(storage->OpenStream(QN_STREAM_CONTENTS, nullptr, kReadOnly, 0, &contents)) || !contents) {
            state_.bitmap = true;
            return true;
        }
        ComPtr<IQnDbDraft> db;
        if (FAILED(CreateDbDraft(&db)) || FAILED(db->Init())) {
            state_.bitmap = true;
            return true;
        }
        CQnDwgConvertEx converter(L"", db);
        if (FAILED(converter.ReadDwgFileByStream(contents, 0))) {
            state_.bitmap = true;
            return true;
        }
        converter.ClearUnknow3DEntity();
        // The insertion base, relative to the space's base point.
        auto obj = QueryTo<IQnDbObject>(db.Get());
        ComPtr<IQnDbObject> insbase;
        if (obj->GetExtDataObj(qn::Bstr(CQnGlobalData::GetQnAppID()).Get(), qn::Bstr(QN_DFT_SYSTEMVALUE_INSBASE).Get(),
                               &insbase) == S_OK &&
            insbase) {
            ComPtr<IXYZ> p;
            if (auto value = QueryTo<IQnNamedValue>(insbase.Get())) value->get_Point(&p);
            // Taken off the temporary drawing once read, so that it is no longer there when Accept
            // processes the drawing.
            obj->RemoveExtDataObj(qn::Bstr(CQnGlobalData::GetQnAppID()).Get(), qn::Bstr(QN_DFT_SYSTEMVALUE_INSBASE).Get());
            if (p) {
                double ix, iy, iz, bx = 0, by = 0, bz = 0;
                p->GetXYZ(&ix, &iy, &iz);
                ComPtr<IQnDbPaper> model;
                ComPtr<IQnDbBlockDef> space;
                ComPtr<IXYZ> spaceBase;
                if (SUCCEEDED(db->GetModelPaper(&model)) && model && SUCCEEDED(model->get_SpaceBlock(&space)) && space &&
                    SUCCEEDED(space->get_BasePoint(&spaceBase)) && spaceBase)
                    spaceBase->GetXYZ(&bx, &by, &bz);
                // A space base at the kernel's infinite value cannot be subtracted, so the
                // insertion base is used as it stands. Otherwise (100, 50, 0) less a space base of
                // (20, 10, 0) gives (80, 40, 0).
                if (std::fabs(bx) >= CMT::GetInfinite()) {
                    state_.base = {ix, iy, iz};
                } else {
                    state_.base = {ix - bx, iy - by, iz - bz};
                }
            }
        }
        read = QueryTo<IQnDataBase>(db.Get());
    } else {
        state_.bitmap = true;
        return true;
    }
    if (!Accept(read)) return false;
    // The OLE objects of the drawing join the host's document.
    if (auto db = QueryTo<IQnDbDraft>(read.Get())) {
        ComPtr<IQnDbObjMgr> blocks;
        db->GetBlockDefMgr(&blocks);
        // OLE objects can lie in block definitions as well as in sheet spaces, so both kinds of
        // container are gathered and then walked in one loop.
        std::vector<ComPtr<IQnDbObjMgr>> spaces;
        for (const ComPtr<IQnDbObject>& b : qn::StatusItems(blocks.Get(), QNSTATUS_LIVE))
            if (auto m = QueryTo<IQnDbObjMgr>(b.Get())) spaces.push_back(m);
        ComPtr<IQnDbObjMgr> sheets;
        db->GetPaperMgr(&sheets);
        for (const ComPtr<IQnDbObject>& s : qn::StatusItems(sheets.Get(), QNSTATUS_LIVE)) {
            ComPtr<IQnDbBlockDef> space;
            if (auto sheet = QueryTo<IQnDbPaper>(s.Get()); sheet && SUCCEEDED(sheet->get_SpaceBlock(&space)) && space)
                spaces.push_back(QueryTo<IQnDbObjMgr>(space.Get()));
        }
        for (const ComPtr<IQnDbObjMgr>& m : spaces)
            for (const ComPtr<IQnDbObject>& o : qn::StatusItems(m.Get(), QNSTATUS_LIVE))
                if (auto ole = QueryTo<IQnDbOleEntity>(o.Get())) ole->AttachDocument(source_.document);
    }
    LONG process = -1, database = 0;
    double base[3];
    // A complete record overrides the base worked out from the insertion base above; without one
    // the state keeps what it has.
    if (ReadOleCopyParameters(storage, &process, &database, base)) {
        state_.sourceProcess = process;
        state_.sourceDatabase = database;
        state_.base = {base[0], base[1], base[2]};
    }
    return true;
}

bool PasteReader::CanPaste() {
    ComPtr<IQnDataBase> native;
    ComPtr<IQnCFIDInfo> info;
    ReadNativeClipboardStorage(&native, &info);
    if (native) {
        if (!Accept(native)) return false;
        if (info) {
            ULONG pid = 0;
            if (SUCCEEDED(info->get_ProcessID(&pid))) state_.sourceProcess = static_cast<LONG>(pid);
            ComPtr<IXYZ> p;
            if (SUCCEEDED(info->get_BasePoint(&p)) && p) p->GetXYZ(&state_.base.x, &state_.base.y, &state_.base.z);
        }
    }
    ComPtr<IStorage> storage;
    CLSID clsid{};
    bool dropped = false, foreign = false;
    DetectClipboardSource(&storage, &clsid, &dropped, &foreign);
    const bool accepted = ReadEmbeddedDocument(storage, clsid, foreign);
    storage = nullptr;
    if (!accepted) return false;
    // A temporary drawing from either step settles the matter. Only without one does a dropped
    // drawing file refuse the paste, even when text or a picture is there too.
    if (state_.temporary) return true;
    if (dropped) return false;
    return PasteBitmapOrText(state_, source_);
}

}  // namespace qn::clip
