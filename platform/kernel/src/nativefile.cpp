// Native drawing files: the database in a compound file (see docs/native-file.md).
#include "database_impl.h"
#include "entities.h"
#include "kinds/kind_table.h"
#include "serial.h"

#include "qn/comapi.h"
#include "qn/os/storage.h"

namespace qn::kernel::detail {

constexpr GUID CLSID_QnDrawing = qn::guid("{6A3E2B71-0C94-4F5E-9D2A-5B8C1E7F4A10}");
constexpr char kMagic[8] = {'Q', 'N', 'D', 'R', 'A', 'W', 'G', '1'};
// Version 2 adds the named data of block attributes; version 3 adds the viewport and
// display-definition records. Files of versions 1 and 2 still load.
constexpr std::uint32_t kVersion = 3;
constexpr std::uint32_t kMaxRecords = 50'000'000;
constexpr std::uint64_t kMaxStream = 1ull << 31;

enum Tag : std::uint32_t {
    TagNone = 0,   // a sheet's space block (owned by its sheet)
    TagPapers = 1,
    TagBlocks = 2,
    TagLayers = 3,
    TagLineTypes = 4,
    TagTextStyles = 5,
    TagDefault = 6,
    TagBlockMember = 7,   // ref: the block definition
    TagUcs = 8,           // ref: the sheet
    TagNamedData = 9,     // ref: the object carrying it
    TagGroups = 10,
    TagLast = 10,
};

struct Rec {
    IQnDbObject* obj;
    std::uint32_t tag, ref;
};

static bool Storable(LONG k) {
    const KindEntry* e = FindDbKind(k);
    return e && (e->flags & KindStored);
}

// Kinds that can be members of a block definition: no containers (a definition inside
// a definition could hold its own container and never be freed).
static bool MemberKind(std::uint32_t k) {
    const KindEntry* e = FindDbKind(static_cast<LONG>(k));
    return e && (e->flags & KindMember);
}

static HRESULT WriteStream(IStorage* stg, const wchar_t* name, const std::vector<std::uint8_t>& data) {
    ComPtr<IStream> s;
    HRESULT hr = stg->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s);
    if (FAILED(hr)) return hr;
    size_t off = 0;
    while (off < data.size()) {
        ULONG chunk = static_cast<ULONG>(std::min<size_t>(data.size() - off, 1u << 30));
        ULONG written = 0;
        hr = s->Write(data.data() + off, chunk, &written);
        if (FAILED(hr)) return hr;
        if (written != chunk) return STG_E_WRITEFAULT;
        off += chunk;
    }
    return S_OK;
}

static HRESULT ReadStream(IStorage* stg, const wchar_t* name, std::vector<std::uint8_t>* data) {
    ComPtr<IStream> s;
    HRESULT hr = stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s);
    if (FAILED(hr)) return STG_E_DOCFILECORRUPT;
    ULARGE_INTEGER size{};
    s->GetSize(&size);
    if (size.QuadPart > kMaxStream) return STG_E_DOCFILECORRUPT;
    data->resize(static_cast<size_t>(size.QuadPart));
    ULONG got = 0;
    if (!data->empty()) {
        hr = s->Read(data->data(), static_cast<ULONG>(data->size()), &got);
        if (FAILED(hr) || got != data->size()) return STG_E_DOCFILECORRUPT;
    }
    return S_OK;
}

HRESULT CDraftDatabase::SaveTo(IStorage* stg) {
    std::vector<Rec> recs;
    SaveContext ctx;
    auto add = [&](IQnDbObject* o, std::uint32_t tag, IQnDbObject* owner) {
        DbCore* c = Core(o);
        if (!c || !c->live() || !Storable(c->Kind())) return false;
        std::uint32_t r = 0;
        if (owner) {
            auto it = ctx.index.find(owner);
            if (it == ctx.index.end()) return false;
            r = it->second;
        }
        recs.push_back({o, tag, r});
        ctx.index[o] = static_cast<std::uint32_t>(recs.size());
        return true;
    };
    auto each = [](IQnDbObjColl* m, const std::function<void(IQnDbObject*)>& f) {
        if (!m) return;
        if (auto* l = dynamic_cast<CollMethods<IQnDbObjMgr>*>(m)) {
            for (auto* n = l->list_.head(); n; n = n->next) f(n->obj);
            return;
        }
        for (const ComPtr<IQnDbObject>& o : qn::Items(m)) f(o.Get());
    };
    each(layers_, [&](IQnDbObject* o) { add(o, TagLayers, nullptr); });
    each(lineTypes_, [&](IQnDbObject* o) { add(o, TagLineTypes, nullptr); });
    each(textStyles_, [&](IQnDbObject* o) { add(o, TagTextStyles, nullptr); });
    std::vector<IQnDbObject*> defs;
    each(blocks_, [&](IQnDbObject* o) {
        if (add(o, TagBlocks, nullptr)) defs.push_back(o);
    });
    each(papers_, [&](IQnDbObject* o) {
        if (IQnDbBlockDef* s = PaperSpace(o)) {
            IQnDbObject* so = static_cast<IQnDbObject*>(s);
            if (!ctx.index.count(so) && add(so, TagNone, nullptr)) defs.push_back(so);
        }
        add(o, TagPapers, nullptr);
    });
    each(papers_, [&](IQnDbObject* o) {
        if (auto p = QueryTo<IQnDbPaper>(o)) {
            ComPtr<IQnDbObjMgr> u;
            p->GetUcsMgr(&u);
            each(u, [&](IQnDbObject* c) { add(c, TagUcs, o); });
        }
    });
    for (IQnDbObject* d : defs) each(QueryTo<IQnDbObjMgr>(d), [&](IQnDbObject* o) { add(o, TagBlockMember, d); });
    each(default_, [&](IQnDbObject* o) { add(o, TagDefault, nullptr); });
    // Named data of every saved object (and of the database itself, owner 0).
    size_t n = recs.size();
    for (size_t i = 0; i < n; ++i) {
        DbCore* c = Core(recs[i].obj);
        if (c->ext_) each(c->ext_, [&](IQnDbObject* d) {
                DbCore* dc = Core(d);
                if (dc) dc->status_ |= QNSTATUS_LIVE;
                add(d, TagNamedData, recs[i].obj);
            });
    }
    if (ext_) each(ext_, [&](IQnDbObject* d) {
            if (DbCore* dc = Core(d)) dc->status_ |= QNSTATUS_LIVE;
            add(d, TagNamedData, nullptr);
        });

    Writer body;
    body.ctx = &ctx;
    for (auto& r : recs) {
        DbCore* c = Core(r.obj);
        body.u32(static_cast<std::uint32_t>(c->Kind()));
        body.u32(r.tag);
        body.u32(r.ref);
        body.u32(c->status_);
        body.i32(c->pid_);
        size_t lenAt = body.buf.size();
        body.u32(0);
        size_t start = body.buf.size();
        c->Write(body, ctx);
        std::uint32_t len = static_cast<std::uint32_t>(body.buf.size() - start);
        for (int k = 0; k < 4; ++k) body.buf[lenAt + k] = static_cast<std::uint8_t>(len >> (8 * k));
    }
    Writer set;
    set.ctx = &ctx;
    set.ref(curLayer_ ? QueryTo<IQnDbObject>(curLayer_.Get()).Get() : nullptr);
    set.ref(curLineType_ ? QueryTo<IQnDbObject>(curLineType_.Get()).Get() : nullptr);
    set.ref(curTextStyle_ ? QueryTo<IQnDbObject>(curTextStyle_.Get()).Get() : nullptr);
    set.ref(CurPaper());
    set.ref(model_);
    set.i32(curColor_);
    set.f64(curLtScale_), set.f64(curLineWidth_), set.f64(curTextHeight_);
    set.i32(curLineWidthFlag_), set.i32(editMode_);
    set.u8(draftMode_);
    {
        ComPtr<ICoord> cc;
        curCoord_->GetCoord(&cc);
        SaveContext none;
        if (DbCore* c = Core(cc.Get())) c->Write(set, none);
    }
    Writer head;
    for (char ch : kMagic) head.u8(static_cast<std::uint8_t>(ch));
    head.u32(kVersion);
    head.u32(static_cast<std::uint32_t>(recs.size()));
    head.u32(static_cast<std::uint32_t>(body.buf.size()));
    head.u32(static_cast<std::uint32_t>(set.buf.size()));

    HRESULT hr = WriteClassStg(stg, CLSID_QnDrawing);
    if (SUCCEEDED(hr)) hr = WriteStream(stg, L"QnHeader", head.buf);
    if (SUCCEEDED(hr)) hr = WriteStream(stg, L"QnObjects", body.buf);
    if (SUCCEEDED(hr)) hr = WriteStream(stg, L"QnSettings", set.buf);
    if (SUCCEEDED(hr)) hr = stg->Commit(STGC_DEFAULT);
    return hr;
}

HRESULT CDraftDatabase::LoadFrom(IStorage* stg) {
    std::vector<std::uint8_t> head, body, set;
    HRESULT hr = ReadStream(stg, L"QnHeader", &head);
    if (FAILED(hr)) return hr;
    Reader h(head.data(), head.size());
    for (char ch : kMagic)
        if (h.u8() != static_cast<std::uint8_t>(ch)) return STG_E_INVALIDHEADER;
    std::uint32_t version = h.u32(), count = h.u32(), bodySize = h.u32(), setSize = h.u32();
    if (!h.ok()) return STG_E_INVALIDHEADER;
    if (version < 1 || version > kVersion) return STG_E_INVALIDHEADER;
    if (FAILED(hr = ReadStream(stg, L"QnObjects", &body))) return hr;
    if (FAILED(hr = ReadStream(stg, L"QnSettings", &set))) return hr;
    if (body.size() != bodySize || set.size() != setSize) return STG_E_DOCFILECORRUPT;
    if (count > kMaxRecords || count > body.size() / 24) return STG_E_DOCFILECORRUPT;

    // Pass 1: record headers, objects made by kind.
    struct Raw {
        std::uint32_t kind, tag, ref, status;
        std::int32_t pid;
        size_t at, len;
    };
    std::vector<Raw> raws;
    raws.reserve(count);
    std::vector<ComPtr<IQnDbObject>> objs;
    objs.reserve(count);
    Reader b(body.data(), body.size());
    size_t pos = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        Raw r{};
        r.kind = b.u32(), r.tag = b.u32(), r.ref = b.u32(), r.status = b.u32(), r.pid = b.i32();
        r.len = b.u32();
        pos += 24;
        if (!b.ok() || r.len > b.left() || r.tag > TagLast || r.ref > count) return STG_E_DOCFILECORRUPT;
        if (!Storable(static_cast<LONG>(r.kind))) return STG_E_DOCFILECORRUPT;
        r.at = pos;
        for (size_t k = 0; k < r.len; ++k) b.u8();
        pos += r.len;
        ComPtr<IUnknown> u;
        if (FAILED(CreateDbKind(static_cast<LONG>(r.kind), &u))) return STG_E_DOCFILECORRUPT;
        objs.push_back(QueryTo<IQnDbObject>(u.Get()));
        if (!objs.back()) return STG_E_DOCFILECORRUPT;
        raws.push_back(r);
    }
    if (b.left() != 0) return STG_E_DOCFILECORRUPT;
    LoadContext ctx;
    ctx.expected = count;
    ctx.version = version;
    for (auto& o : objs) ctx.objects.push_back(o.Get());

    // Pass 2: content, containers checked.
    auto kindOf = [&](std::uint32_t ref) -> LONG {
        return ref ? static_cast<LONG>(raws[ref - 1].kind) : -1;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        const Raw& r = raws[i];
        Reader rd(body.data() + r.at, r.len);
        rd.ctx = &ctx;
        DbCore* c = Core(objs[i].Get());
        if (!c->Read(rd, ctx) || !rd.ok()) return STG_E_DOCFILECORRUPT;
        c->status_ = r.status | QNSTATUS_LIVE;   // the object has a new identifier of its own
        switch (r.tag) {
            case TagBlockMember:
                if (kindOf(r.ref) != DbKindBlockDef || r.ref - 1 == i || !MemberKind(r.kind)) return STG_E_DOCFILECORRUPT;
                break;
            case TagUcs:
                if (kindOf(r.ref) != DbKindPaper || r.kind != DbKindCoord) return STG_E_DOCFILECORRUPT;
                break;
            case TagNamedData:
                // Named data is carried by an object that is not named data itself (two
                // named data carrying each other would never be freed).
                if (r.kind != DbKindNamedData || kindOf(r.ref) == DbKindNamedData) return STG_E_DOCFILECORRUPT;
                break;
            case TagNone:
                if (r.kind != DbKindBlockDef) return STG_E_DOCFILECORRUPT;
                break;
            case TagPapers: if (r.kind != DbKindPaper) return STG_E_DOCFILECORRUPT; break;
            case TagBlocks: if (r.kind != DbKindBlockDef) return STG_E_DOCFILECORRUPT; break;
            case TagLayers: if (r.kind != DbKindLayer) return STG_E_DOCFILECORRUPT; break;
            case TagLineTypes: if (r.kind != DbKindLineType) return STG_E_DOCFILECORRUPT; break;
            case TagTextStyles: if (r.kind != DbKindTextStyle) return STG_E_DOCFILECORRUPT; break;
            default: break;
        }
    }
    Reader s(set.data(), set.size());
    s.ctx = &ctx;
    auto layer = QueryTo<IQnLayer>(s.ref());
    auto lt = QueryTo<IQnLineType>(s.ref());
    auto ts = QueryTo<IQnTextStyle>(s.ref());
    IQnDbObject* cur = s.ref();
    IQnDbObject* model = s.ref();
    LONG color = s.i32();
    double ltScale = s.f64(), lw = s.f64(), th = s.f64();
    LONG lwFlag = s.i32(), mode = s.i32();
    bool draft = s.u8() != 0;
    ComPtr<IUnknown> cu;
    CreateDbKind(DbKindCoord, &cu);
    auto coord = QueryTo<ICoord>(cu.Get());
    LoadContext none;
    if (!Core(coord.Get())->Read(s, none) || !s.ok()) return STG_E_DOCFILECORRUPT;
    if (!cur || !QueryTo<IQnDbPaper>(cur) || !model || !QueryTo<IQnDbPaper>(model)) return STG_E_DOCFILECORRUPT;

    // Everything parsed: replace the content (cannot fail from here on).
    Clear();
    ext_ = nullptr;
    IQnDataBase* self = static_cast<IQnDbDraft*>(this);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Raw& r = raws[i];
        IQnDbObject* o = objs[i].Get();
        DbCore* c = Core(o);
        c->db_ = self;
        switch (r.tag) {
            case TagPapers: papers_->AddTail(o, nullptr); break;
            case TagBlocks: blocks_->AddTail(o, nullptr); break;
            case TagLayers: layers_->AddTail(o, nullptr); break;
            case TagLineTypes: lineTypes_->AddTail(o, nullptr); break;
            case TagTextStyles: textStyles_->AddTail(o, nullptr); break;
            case TagDefault: default_->AddTail(o, nullptr); break;
            case TagGroups: groups_->AddTail(o, nullptr); break;
            case TagBlockMember: QueryTo<IQnDbObjMgr>(objs[r.ref - 1].Get())->AddTail(o, nullptr); break;
            case TagUcs: {
                ComPtr<IQnDbObjMgr> u;
                QueryTo<IQnDbPaper>(objs[r.ref - 1].Get())->GetUcsMgr(&u);
                u->AddTail(o, nullptr);
                break;
            }
            case TagNamedData:
                if (r.ref) objs[r.ref - 1]->AddExtDataObj(o);
                else AddExtDataObj(o);
                break;
            default: break;
        }
    }
    curLayer_ = layer, curLineType_ = lt, curTextStyle_ = ts;
    curColor_ = color, curLtScale_ = ltScale, curLineWidth_ = lw, curTextHeight_ = th;
    curLineWidthFlag_ = lwFlag, editMode_ = mode, draftMode_ = draft;
    curCoord_->SetCoord(coord);
    model_ = model;
    SetCurPaper(QueryTo<IQnDbPaper>(cur));
    initialised_ = true;
    modified_ = false;
    return S_OK;
}

HRESULT CDraftDatabase::Save(BSTR path) {
    if (!path) return E_POINTER;
    return qn::ComGuard([&] {
        ComPtr<IStorage> stg;
        HRESULT hr = StgCreateDocfile(path, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stg);
        if (FAILED(hr)) return hr;
        hr = SaveTo(stg);
        if (SUCCEEDED(hr)) filePath_ = wstr(path), modified_ = false;
        return hr;
    });
}

HRESULT CDraftDatabase::Load(BSTR path) {
    if (!path) return E_POINTER;
    return qn::ComGuard([&] {
        ComPtr<IStorage> stg;
        HRESULT hr = StgOpenStorage(path, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &stg);
        if (FAILED(hr)) return hr;
        CLSID cls{};
        if (FAILED(ReadClassStg(stg, &cls)) || cls != CLSID_QnDrawing) return STG_E_INVALIDHEADER;
        hr = LoadFrom(stg);
        if (SUCCEEDED(hr)) filePath_ = wstr(path);
        return hr;
    });
}

HRESULT CDraftDatabase::MemoryCopy(IQnDataBase** out) {
    ComPtr<IStorage> stg;
    HRESULT hr = qn::os::CreateMemoryStorage(&stg);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = SaveTo(stg))) return hr;
    ObjectPtr<CDraftDatabase> db(NewObjectNoThrow<CDraftDatabase>());
    if (!db) return E_OUTOFMEMORY;
    if (FAILED(hr = db->LoadFrom(stg))) return hr;
    *out = static_cast<IQnDbDraft*>(db.Detach());
    return S_OK;
}

HRESULT CDraftDatabase::CopyContent(DbCore& src) {
    auto& o = static_cast<CDraftDatabase&>(src);
    ComPtr<IStorage> stg;
    HRESULT hr = qn::os::CreateMemoryStorage(&stg);
    if (SUCCEEDED(hr)) hr = o.SaveTo(stg);
    if (SUCCEEDED(hr)) hr = LoadFrom(stg);
    return hr;
}

HRESULT CDraftDatabase::GetCurColor(IQnColor** c) { return NewColor(curColor_, c); }
HRESULT CDraftDatabase::SetCurColor(IQnColor* c) {
    if (!c) return E_POINTER;
    curColor_ = ReadColor(c);
    return S_OK;
}

HRESULT NewDraftDatabase(IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return qn::ComGuard([&] {
        ComPtr<qn::ComObject<CDraftDatabase>> d(NewObject<CDraftDatabase>());
        return d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    });
}

}  // namespace qn::kernel::detail
