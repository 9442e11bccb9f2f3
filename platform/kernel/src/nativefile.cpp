// Native drawing files: the database in a compound file (see docs/native-file.md).
#include "database_impl.h"
#include "entities.h"
#include "kinds/frames.h"
#include "kinds/kind_table.h"
#include "kinds/ucs_space.h"
#include "serial.h"

#include "qn/comapi.h"
#include "qn/os/storage.h"

#include <fmt/format.h>

#include <unordered_map>

namespace qn::kernel::detail {

constexpr GUID CLSID_QnDrawing = qn::guid("{6A3E2B71-0C94-4F5E-9D2A-5B8C1E7F4A10}");
constexpr char kMagic[8] = {'Q', 'N', 'D', 'R', 'A', 'W', 'G', '1'};
// Version 2 adds the named data of block attributes; version 3 the image definitions,
// the sheets' frame holders with their entries, and the viewport and display-definition
// records; version 4 the sheets' icon-at-origin flag and the place of their current
// coordinate system, and the group records (kind 227, tag 10); version 5 the PDF underlay
// definitions (kind 221, tag 14) and references (kind 222). Files of versions 1 to 4
// still load.
constexpr std::uint32_t kVersion = 5;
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
    TagImages = 11,       // image definitions
    TagFrameHolder = 12,  // ref: the sheet
    TagFrameEntry = 13,   // ref: the frame holder whose list holds it
    TagPdfs = 14,         // PDF underlay definitions
    TagLast = 14,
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
    return qn::ComGuard([&] { return SaveRecords(stg); });
}

HRESULT CDraftDatabase::SaveRecords(IStorage* stg) {
    // Each record is written when the walk reaches its object, so that every object is
    // visited once; named data follows all other records.
    SaveContext ctx;
    ctx.number = SaveContext::NextNumber();
    Writer body;
    body.ctx = &ctx;
    std::uint32_t records = 0;
    std::vector<std::pair<DbCore*, IQnDbObject*>> carriers;   // saved objects with named data
    // The owner's record of the last owner asked for (members of one owner come together).
    IQnDbObject* lastOwner = nullptr;
    std::uint32_t lastOwnerRef = 0;
    auto add = [&](IQnDbObject* o, std::uint32_t tag, IQnDbObject* owner) {
        DbCore* c = Core(o);
        if (!c || !c->live() || !Storable(c->Kind())) return false;
        std::uint32_t ref = 0;
        if (owner) {
            if (owner != lastOwner) {
                lastOwner = owner;
                lastOwnerRef = ctx.Find(Core(owner));
            }
            if (!(ref = lastOwnerRef)) return false;
        }
        ctx.Enter(*c, ++records);
        body.u32(static_cast<std::uint32_t>(c->Kind()));
        body.u32(tag);
        body.u32(ref);
        body.u32(c->status_);
        body.i32(c->pid_);
        const size_t lenAt = body.buf.size();
        body.u32(0);
        c->Write(body, ctx);
        const auto len = static_cast<std::uint32_t>(body.buf.size() - lenAt - 4);
        for (int k = 0; k < 4; ++k) body.buf[lenAt + k] = static_cast<std::uint8_t>(len >> (8 * k));
        if (c->ext_ && tag != TagNamedData) carriers.emplace_back(c, o);
        return true;
    };
    auto each = [](IQnDbObjColl* m, const auto& f) {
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
    each(images_, [&](IQnDbObject* o) { add(o, TagImages, nullptr); });
    each(pdfs_, [&](IQnDbObject* o) { add(o, TagPdfs, nullptr); });
    std::vector<IQnDbObject*> defs;
    each(blocks_, [&](IQnDbObject* o) {
        if (add(o, TagBlocks, nullptr)) defs.push_back(o);
    });
    each(papers_, [&](IQnDbObject* o) {
        if (IQnDbBlockDef* s = PaperSpace(o)) {
            IQnDbObject* so = static_cast<IQnDbObject*>(s);
            if (!ctx.Find(Core(so)) && add(so, TagNone, nullptr)) defs.push_back(so);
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
    // Room for the members (address space only: pages are touched as records are written).
    std::vector<ComPtr<IQnDbObjMgr>> members;
    size_t memberCount = 0;
    for (IQnDbObject* d : defs) {
        members.push_back(QueryTo<IQnDbObjMgr>(d));
        LONG k = 0;
        if (members.back()) members.back()->GetCount(&k);
        memberCount += static_cast<size_t>(k);
    }
    body.buf.reserve(body.buf.size() + memberCount * 160);
    for (size_t i = 0; i < defs.size(); ++i) each(members[i], [&](IQnDbObject* o) { add(o, TagBlockMember, defs[i]); });
    // The sheets' frame holders and their entries, after the members their parts name.
    each(papers_, [&](IQnDbObject* o) {
        ComPtr<IUnknown> h;
        if (auto p = QueryTo<IQnDbPaper>(o)) p->GetFrameHolder(&h);
        auto holder = QueryTo<IQnDbObject>(h.Get());
        if (holder && add(holder, TagFrameHolder, o))
            each(HolderFrameList(h.Get()), [&](IQnDbObject* e) { add(e, TagFrameEntry, holder); });
    });
    each(default_, [&](IQnDbObject* o) { add(o, TagDefault, nullptr); });
    // The groups, after every record their members can be.
    each(groups_, [&](IQnDbObject* o) { add(o, TagGroups, nullptr); });
    // Named data of every saved object (and of the database itself, owner 0).
    for (auto [c, o] : carriers)
        each(c->ext_, [&, o = o](IQnDbObject* d) {
            if (DbCore* dc = Core(d)) dc->status_ |= QNSTATUS_LIVE;
            add(d, TagNamedData, o);
        });
    if (ext_) each(ext_, [&](IQnDbObject* d) {
            if (DbCore* dc = Core(d)) dc->status_ |= QNSTATUS_LIVE;
            add(d, TagNamedData, nullptr);
        });

    Writer set;
    set.ctx = &ctx;
    set.ref(curLayer_.Get());
    set.ref(curLineType_.Get());
    set.ref(curTextStyle_.Get());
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
    head.u32(records);
    head.u32(static_cast<std::uint32_t>(body.buf.size()));
    head.u32(static_cast<std::uint32_t>(set.buf.size()));

    HRESULT hr = WriteClassStg(stg, CLSID_QnDrawing);
    if (SUCCEEDED(hr)) hr = WriteStream(stg, L"QnHeader", head.buf);
    if (SUCCEEDED(hr)) hr = qn::os::WriteStreamBytes(stg, L"QnObjects", std::move(body.buf));
    if (SUCCEEDED(hr)) hr = WriteStream(stg, L"QnSettings", set.buf);
    if (SUCCEEDED(hr)) hr = stg->Commit(STGC_DEFAULT);
    return hr;
}

HRESULT CDraftDatabase::LoadFrom(IStorage* stg) {
    return qn::ComGuard([&] { return LoadRecords(stg); });
}

namespace {

// Kinds with a table of their own (or a container of their own): a record of one never
// sits in the default manager or the groups.
bool TabledKind(std::uint32_t k) {
    switch (static_cast<LONG>(k)) {
        case DbKindPaper:
        case DbKindBlockDef:
        case DbKindLayer:
        case DbKindLineType:
        case DbKindTextStyle:
        case DbKindImageDefinition:
        case DbKindPdfDefinition:
        case DbKindGroup:
        case DbKindNamedData: return true;
        default: return false;
    }
}

std::string KindText(std::uint32_t kind) { return fmt::format("kind {}", kind); }

}  // namespace

HRESULT CDraftDatabase::LoadRecords(IStorage* stg) {
    loadFault_.clear();
    // Every refusal says what is wrong (LoadFault) and leaves the drawing as it was.
    auto refuse = [&](HRESULT hr, std::string why) {
        loadFault_ = std::move(why);
        return hr;
    };
    auto corrupt = [&](std::string why) { return refuse(STG_E_DOCFILECORRUPT, std::move(why)); };
    std::vector<std::uint8_t> head, set;
    HRESULT hr = ReadStream(stg, L"QnHeader", &head);
    if (FAILED(hr)) return refuse(hr, "the header stream is missing or too large");
    Reader h(head.data(), head.size());
    for (char ch : kMagic)
        if (h.u8() != static_cast<std::uint8_t>(ch)) return refuse(STG_E_INVALIDHEADER, "the header is not a drawing's");
    std::uint32_t version = h.u32(), count = h.u32(), bodySize = h.u32(), setSize = h.u32();
    if (!h.ok()) return refuse(STG_E_INVALIDHEADER, "the header is cut short");
    if (version < 1 || version > kVersion)
        return refuse(STG_E_INVALIDHEADER, fmt::format("the format version {} is not one this program reads", version));
    // The objects stream is read where it is (a storage of another implementation gives a copy).
    std::shared_ptr<const std::vector<std::uint8_t>> objects;
    if (FAILED(qn::os::ReadStreamBytes(stg, L"QnObjects", &objects)) || objects->size() > kMaxStream)
        return corrupt("the objects stream is missing or too large");
    const std::vector<std::uint8_t>& body = *objects;
    if (FAILED(hr = ReadStream(stg, L"QnSettings", &set))) return refuse(hr, "the settings stream is missing or too large");
    if (body.size() != bodySize || set.size() != setSize) return corrupt("the stream sizes differ from the header's");
    if (count > kMaxRecords || count > body.size() / 24) return corrupt("the record count is larger than the objects stream holds");

    // Pass 1: the record headers.
    LoadContext ctx;
    ctx.expected = count;
    ctx.version = version;
    std::vector<LoadContext::Record>& raws = ctx.records;
    raws.reserve(count);
    Reader b(body.data(), body.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        LoadContext::Record r{};
        r.kind = b.u32(), r.tag = b.u32(), r.ref = b.u32(), r.status = b.u32();
        b.i32();   // the identifier it had (the object gets a new one)
        r.len = b.u32();
        r.at = static_cast<std::uint32_t>(body.size() - b.left());
        if (!b.ok() || r.len > b.left()) return corrupt(fmt::format("record {} runs past the end of the objects stream", i + 1));
        if (r.tag > TagLast) return corrupt(fmt::format("record {} has the unknown container tag {}", i + 1, r.tag));
        if (r.ref > count) return corrupt(fmt::format("record {} names the container record {}, past the last", i + 1, r.ref));
        if (!Storable(static_cast<LONG>(r.kind)))
            return corrupt(fmt::format("record {} is of {}, which a drawing file cannot hold", i + 1, KindText(r.kind)));
        b.skip(r.len);
        raws.push_back(r);
    }
    if (b.left() != 0) return corrupt("the objects stream goes on after its last record");
    ctx.cores.assign(count, nullptr);
    // Until the load succeeds, the objects read go with it: the members of the block
    // definitions read are let go first, so that a block that holds itself is freed too.
    struct Unwind {
        LoadContext& ctx;
        bool done = false;
        ~Unwind() {
            for (DbCore* c : ctx.cores) {
                if (!c) continue;
                if (!done && c->Kind() == DbKindBlockDef)
                    if (auto m = QueryTo<IQnDbObjMgr>(c->Self())) m->RemoveAll();
            }
            for (DbCore* c : ctx.cores)
                if (c) c->Self()->Release();
        }
    } unwind{ctx};

    // Pass 2: every object made (those named before they come, when a reference names
    // them) and read, containers checked; members join the block definitions, sheets and
    // objects read with them. Members of one container come one after the other: its
    // manager is asked for once.
    auto kindOf = [&](std::uint32_t ref) -> LONG {
        return ref ? static_cast<LONG>(raws[ref - 1].kind) : -1;
    };
    auto recordText = [&](std::uint32_t i) { return fmt::format("record {} ({})", i + 1, KindText(raws[i].kind)); };
    auto misplaced = [&](std::uint32_t i, const char* why) { return corrupt(fmt::format("{}: {}", recordText(i), why)); };
    IQnDataBase* self = static_cast<IQnDbDraft*>(this);
    std::uint32_t memberOf = 0;
    ComPtr<IQnDbObjMgr> members;
    for (std::uint32_t i = 0; i < count; ++i) {
        const LoadContext::Record& r = raws[i];
        DbCore* c = ctx.Core(i);
        if (!c) return E_OUTOFMEMORY;
        Reader rd(body.data() + r.at, r.len);
        rd.ctx = &ctx;
        if (!c->Read(rd, ctx) || !rd.ok()) {
            const std::string at = rd.where().empty() ? std::string() : " in " + rd.where();
            return corrupt(fmt::format("{}{}: {}", recordText(i), at, rd.why()));
        }
        c->status_ = r.status | QNSTATUS_LIVE;   // the object has a new identifier of its own
        c->db_ = self;
        IQnDbObject* o = c->Self();
        switch (r.tag) {
            case TagBlockMember:
                if (kindOf(r.ref) != DbKindBlockDef) return misplaced(i, "a block member whose container is no block definition");
                if (r.ref - 1 == i || !MemberKind(r.kind)) return misplaced(i, "a block member of a kind no block holds");
                if (memberOf != r.ref) {
                    memberOf = r.ref;
                    DbCore* def = ctx.Core(r.ref - 1);
                    members = def ? QueryTo<IQnDbObjMgr>(def->Self()) : nullptr;
                    if (!members) return E_OUTOFMEMORY;
                }
                members->AddTail(o, nullptr);
                break;
            case TagUcs: {
                if (kindOf(r.ref) != DbKindPaper || r.kind != DbKindCoord)
                    return misplaced(i, "a coordinate system of a sheet is not one, or its sheet is not a sheet");
                DbCore* paper = ctx.Core(r.ref - 1);
                ComPtr<IQnDbObjMgr> u;
                if (auto p = paper ? QueryTo<IQnDbPaper>(paper->Self()) : nullptr) p->GetUcsMgr(&u);
                if (!u) return E_OUTOFMEMORY;
                u->AddTail(o, nullptr);
                break;
            }
            case TagNamedData:
                // Named data is carried by an object that is not named data itself (two
                // named data carrying each other would never be freed).
                if (r.kind != DbKindNamedData || kindOf(r.ref) == DbKindNamedData)
                    return misplaced(i, "named data that is not named data, or carried by named data");
                if (r.ref) {
                    DbCore* carrier = ctx.Core(r.ref - 1);
                    if (!carrier) return E_OUTOFMEMORY;
                    carrier->Self()->AddExtDataObj(o);
                }
                break;
            case TagNone:
                if (r.kind != DbKindBlockDef) return misplaced(i, "a sheet's space that is no block definition");
                break;
            case TagPapers: if (r.kind != DbKindPaper) return misplaced(i, "a member of the sheet table that is no sheet"); break;
            case TagBlocks: if (r.kind != DbKindBlockDef) return misplaced(i, "a member of the block table that is no block definition"); break;
            case TagLayers: if (r.kind != DbKindLayer) return misplaced(i, "a member of the layer table that is no layer"); break;
            case TagLineTypes: if (r.kind != DbKindLineType) return misplaced(i, "a member of the line-type table that is no line type"); break;
            case TagTextStyles: if (r.kind != DbKindTextStyle) return misplaced(i, "a member of the text-style table that is no text style"); break;
            case TagDefault:
                if (TabledKind(r.kind)) return misplaced(i, "a record that belongs in a table of its own is held by another manager");
                break;
            case TagGroups: if (r.kind != DbKindGroup) return misplaced(i, "a member of the group table that is no group"); break;
            case TagImages:
                if (r.kind != DbKindImageDefinition) return misplaced(i, "a member of the image-definition table that is no image definition");
                break;
            case TagPdfs:
                if (r.kind != DbKindPdfDefinition) return misplaced(i, "a member of the PDF-definition table that is no PDF definition");
                break;
            case TagFrameHolder: {
                if (r.kind != DbKindDrawingFrame || kindOf(r.ref) != DbKindPaper)
                    return misplaced(i, "a sheet's frame holder that is no frame, or its sheet is not a sheet");
                DbCore* paper = ctx.Core(r.ref - 1);
                auto p = paper ? QueryTo<IQnDbPaper>(paper->Self()) : nullptr;
                if (!p) return E_OUTOFMEMORY;
                p->SetFrameHolder(o);
                break;
            }
            case TagFrameEntry: {
                // An entry of a holder's list, never of an entry's (what a list holds holds no list).
                if (r.kind != DbKindDrawingFrame || !r.ref || raws[r.ref - 1].tag != TagFrameHolder)
                    return misplaced(i, "a frame-list entry that is no frame, or whose list is no frame holder's");
                DbCore* holder = ctx.Core(r.ref - 1);
                IQnFrameList* list = holder ? HolderFrameList(holder->Self()) : nullptr;
                if (!list) return E_OUTOFMEMORY;
                list->AddTail(o, nullptr);
                break;
            }
            default: break;
        }
    }
    members = nullptr;
    // The sheets' current coordinate systems, now that their lists are read.
    for (std::uint32_t i = 0; i < count; ++i)
        if (raws[i].kind == DbKindPaper && !ResolvePaperUcs(ctx.cores[i]->Self())) return STG_E_DOCFILECORRUPT;

    // The structure: every sheet has a space block of its own (a space record no other
    // sheet and no table holds), and the names of layers and of blocks are distinct.
    {
        std::unordered_map<DbCore*, std::uint32_t> spaces;   // space record -> the sheet holding it (+1)
        for (std::uint32_t i = 0; i < count; ++i)
            if (raws[i].tag == TagNone) spaces.emplace(ctx.cores[i], 0);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (raws[i].tag != TagPapers) continue;
            IQnDbBlockDef* space = PaperSpace(ctx.cores[i]->Self());
            auto it = spaces.find(Core(space));
            if (it == spaces.end()) return misplaced(i, "the sheet's space block is a named block (or no sheet space)");
            if (it->second)
                return misplaced(i, fmt::format("the sheet shares its space block with record {}", it->second).c_str());
            it->second = i + 1;
        }
        for (std::uint32_t i = 0; i < count; ++i)
            if (raws[i].tag == TagNone && !spaces[ctx.cores[i]]) return misplaced(i, "a sheet space block that no sheet holds");
        for (std::uint32_t tag : {TagLayers, TagBlocks}) {
            std::unordered_map<std::wstring, std::uint32_t> names;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (raws[i].tag != tag) continue;
                auto [it, fresh] = names.emplace(FoldName(ctx.cores[i]->Name()), i + 1);
                if (!fresh)
                    return corrupt(fmt::format("records {} and {}: two {} named \"{}\"", it->second, i + 1,
                                               tag == TagLayers ? "layers" : "block definitions", qn::ToUtf8(ctx.cores[i]->Name())));
            }
        }
    }

    // The settings: references to records of the tables they name.
    Reader s(set.data(), set.size());
    s.ctx = &ctx;
    const char* settingFault = nullptr;
    auto setting = [&](std::uint32_t tag, const char* what) -> IQnDbObject* {
        std::uint32_t i = s.u32();
        if (!s.ok() || i == 0) return nullptr;
        if (i > count || raws[i - 1].tag != tag) {
            if (!settingFault) settingFault = what;
            return nullptr;
        }
        return ctx.cores[i - 1]->Self();
    };
    auto layer = QueryTo<IQnLayer>(setting(TagLayers, "the current layer is no layer of the layer table"));
    auto lt = QueryTo<IQnLineType>(setting(TagLineTypes, "the current line type is no line type of the table"));
    auto ts = QueryTo<IQnTextStyle>(setting(TagTextStyles, "the current text style is no text style of the table"));
    IQnDbObject* cur = setting(TagPapers, "the current sheet is outside the sheet table");
    IQnDbObject* model = setting(TagPapers, "the model sheet is outside the sheet table");
    LONG color = s.i32();
    double ltScale = s.finite(), lw = s.finite(), th = s.finite();
    LONG lwFlag = s.i32(), mode = s.i32();
    bool draft = s.u8() != 0;
    if (settingFault) return corrupt(fmt::format("the settings: {}", settingFault));
    if (!s.ok()) return corrupt(fmt::format("the settings: {}", s.why()));
    ComPtr<IUnknown> cu;
    CreateDbKind(DbKindCoord, &cu);
    auto coord = QueryTo<ICoord>(cu.Get());
    if (!coord) return E_OUTOFMEMORY;
    LoadContext none;
    if (!Core(coord.Get())->Read(s, none) || !s.ok())
        return corrupt(fmt::format("the settings' coordinate system: {}", s.why()));
    if (!cur || !model) return corrupt("the settings name no current sheet or no model sheet");

    // Everything parsed: replace the content with the records of the drawing's own
    // managers (cannot fail from here on).
    Clear();
    ext_ = nullptr;
    for (std::uint32_t i = 0; i < count; ++i) {
        IQnDbObject* o = ctx.cores[i]->Self();
        switch (raws[i].tag) {
            case TagPapers: papers_->AddTail(o, nullptr); break;
            case TagBlocks: blocks_->AddTail(o, nullptr); break;
            case TagLayers: layers_->AddTail(o, nullptr); break;
            case TagLineTypes: lineTypes_->AddTail(o, nullptr); break;
            case TagTextStyles: textStyles_->AddTail(o, nullptr); break;
            case TagDefault: default_->AddTail(o, nullptr); break;
            case TagGroups: groups_->AddTail(o, nullptr); break;
            case TagImages: images_->AddTail(o, nullptr); break;
            case TagPdfs: pdfs_->AddTail(o, nullptr); break;
            case TagNamedData:
                if (!raws[i].ref) AddExtDataObj(o);
                break;
            default: break;
        }
    }
    unwind.done = true;
    curLayer_ = layer, curLineType_ = lt, curTextStyle_ = ts;
    curColor_ = color, curLtScale_ = ltScale, curLineWidth_ = lw, curTextHeight_ = th;
    curLineWidthFlag_ = lwFlag, editMode_ = mode, draftMode_ = draft;
    // The settings' system stands for the current one where the current sheet names none;
    // where it does, that one is current, and the world system lies under it.
    {
        ComPtr<ICoord> named;
        auto space = QueryTo<IQnUcsSpace>(cur);
        curCoord_->SetCoord(space && space->GetCurrentUcs(&named) == S_OK ? nullptr : coord.Get());
    }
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
        loadFault_.clear();
        ComPtr<IStorage> stg;
        HRESULT hr = StgOpenStorage(path, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &stg);
        if (FAILED(hr)) return hr;
        CLSID cls{};
        if (FAILED(ReadClassStg(stg, &cls)) || cls != CLSID_QnDrawing) {
            loadFault_ = "the file's class is not a drawing's";
            return STG_E_INVALIDHEADER;
        }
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

}  // namespace qn::kernel::detail

namespace qn::kernel {

std::string LoadFault(IQnDataBase* db) {
    auto* d = dynamic_cast<detail::CDraftDatabase*>(db);
    return d ? d->loadFault_ : std::string();
}

}  // namespace qn::kernel

namespace qn::kernel::detail {

HRESULT NewDraftDatabase(IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return qn::ComGuard([&] {
        ComPtr<qn::ComObject<CDraftDatabase>> d(NewObject<CDraftDatabase>());
        return d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    });
}

}  // namespace qn::kernel::detail
