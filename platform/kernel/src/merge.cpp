// Moving and copying objects between drawings: the merge operation (drafting kind 80),
// which moves a source drawing into a document as one undo step, and the copy of a
// collection into a new database (IQnDataBase::Copy). Both bring definitions and table
// members along by the same rules and point the references of what they bring at what
// it became.
#include "database_impl.h"
#include "entities.h"
#include "kinds/blocks.h"
#include "kinds/groups.h"
#include "operations.h"

#include <cwctype>
#include <unordered_map>
#include <unordered_set>

namespace qn::kernel::detail {

namespace {

std::wstring Lower(const std::wstring& s) {
    std::wstring r(s);
    for (wchar_t& c : r) c = static_cast<wchar_t>(std::towlower(c));
    return r;
}

// How a member meets a member of the same name in the target's table.
enum class Clash {
    UseTarget,    // the target's member stands for it (layers, line types, text styles)
    Definition,   // the target's when both have the same content (or settings value A is
                  // not 0), else it comes in under another name
    None,         // it comes in as it is (members without names)
    Rename,       // it comes in, under another name when the target has its name (groups:
                  // the target's group of that name holds other objects)
};
struct TableSpec {
    ComPtr<IQnDbObjMgr> CDraftDatabase::*mgr;
    Clash rule;
};
// The tables a drawing brings along, in the order they are taken. Image and PDF
// definitions are definitions: a definition of the same name and content is the
// target's; their kinds decide what counts as the same content.
constexpr TableSpec kTables[] = {
    {&CDraftDatabase::layers_, Clash::UseTarget},   {&CDraftDatabase::lineTypes_, Clash::UseTarget},
    {&CDraftDatabase::textStyles_, Clash::UseTarget}, {&CDraftDatabase::blocks_, Clash::Definition},
    {&CDraftDatabase::images_, Clash::Definition},  {&CDraftDatabase::pdfs_, Clash::Definition},
    {&CDraftDatabase::groups_, Clash::Rename},  {&CDraftDatabase::default_, Clash::None},
};
constexpr int kBlockTable = 3, kGroupTable = 6, kDefaultTable = 7;

// The table a member of this kind belongs to (-1: none, it is content).
int TableOf(LONG kind) {
    switch (kind) {
        case DbKindLayer: return 0;
        case DbKindLineType: return 1;
        case DbKindTextStyle: return 2;
        case DbKindBlockDef: return 3;
        case DbKindImageDefinition: return 4;
        case DbKindPdfDefinition: return 5;
        case DbKindGroup: return 6;
        default: return -1;
    }
}

CollMethods<IQnDbObjMgr>* ListOf(IQnDbObjMgr* m) { return dynamic_cast<CollMethods<IQnDbObjMgr>*>(m); }

// The objects inside an object that go where it goes: a block definition's members, a
// sheet's space block and its members.
void ForEachInside(DbCore& c, const std::function<void(DbCore&)>& f) {
    IQnDbObjMgr* content = nullptr;
    if (IQnDbBlockDef* space = PaperSpace(c.Self())) {
        if (DbCore* sc = Core(space)) {
            f(*sc);
            content = dynamic_cast<CBlockDef*>(sc);
        }
    } else if (auto* bd = dynamic_cast<CBlockDef*>(&c)) {
        content = bd;
    }
    if (auto* l = ListOf(content))
        for (auto* n = l->list_.head(); n; n = n->next)
            if (DbCore* m = n->core ? n->core : Core(n->obj)) f(*m);
}

// Brings objects of other drawings into a target drawing: what they refer to comes along
// (or is the target's), and their references are pointed at what it became.
class Transfer final : public RefMapper {
public:
    enum Mode { Move, Clone };
    Transfer(CDraftDatabase& target, Mode mode, LONG settingA) : t_(target), mode_(mode), settingA_(settingA) {}

    struct Link {
        ComPtr<IQnDbObjMgr> mgr;
        ComPtr<IQnDbObject> obj;
    };
    std::vector<Link> links;                       // what came into the target's tables
    std::vector<std::pair<LONG, LONG>> reused;     // source identifier -> the target's object's

    void Seed(DbCore* from, DbCore* to) {
        if (from && to) map_[from] = to;
    }
    IQnDataBase* TargetItf() { return static_cast<IQnDbDraft*>(&t_); }

    // What a referenced object became: the target's object, the object itself when it
    // came in, or null to keep the reference (the target's own objects, content).
    DbCore* Map(DbCore& ref) override {
        if (&ref == lastFrom_) return lastTo_;
        DbCore* to = Resolve(ref);
        lastFrom_ = &ref;
        lastTo_ = to;
        return to;
    }

    DbCore* Resolve(DbCore& c) {
        if (auto it = map_.find(&c); it != map_.end()) {
            // A definition referred to from inside itself (or a definition it holds)
            // keeps its own content: it never stands for the target's.
            if (resolving_.count(it->second)) selfReferring_.insert(it->second);
            return it->second;
        }
        if (c.db_ == TargetItf()) return nullptr;
        int t = TableOf(c.Kind());
        if (t < 0) return nullptr;
        return t == kGroupTable ? IncomingGroup(c) : Incoming(c, t);
    }

    // What comes in for an object: the object itself when it moves, a clone of it (held
    // in *copy) when it is copied; null when the clone cannot be made.
    DbCore* Taken(DbCore& c, ComPtr<IQnDbObject>* copy) {
        if (mode_ != Clone) return &c;
        if (FAILED(c.Self()->Clone(copy->ReleaseAndGetAddressOf())) || !*copy) return nullptr;
        return Core(copy->Get());
    }

    // A group comes in after the content, with those of its members that came in too; a
    // group that had members and keeps none stays where it was (null).
    DbCore* IncomingGroup(DbCore& c) {
        if (auto it = map_.find(&c); it != map_.end()) return it->second;
        ComPtr<IQnDbObject> copy;
        DbCore* obj = Taken(c, std::addressof(copy));
        if (!obj) return nullptr;
        obj->MapRefs(*this);
        lastFrom_ = nullptr;
        const GroupMemberCount members = GroupMembersIn(*obj, TargetItf());
        if (members.had && !members.kept) return nullptr;
        DropGroupMembersOutside(*obj, TargetItf());
        map_[&c] = obj;
        if (const std::wstring key = Lower(obj->Name()); !key.empty() && TargetNamed(kGroupTable, key))
            Rename(*obj, kGroupTable);
        Bring(*obj, kGroupTable, copy);
        return obj;
    }

    // A member of a source table (live or referred to): what it is in the target.
    DbCore* Incoming(DbCore& c, int t) {
        if (auto it = map_.find(&c); it != map_.end()) return it->second;
        ComPtr<IQnDbObject> copy;
        DbCore* obj = Taken(c, std::addressof(copy));
        if (!obj) return nullptr;
        map_[&c] = obj;
        lastFrom_ = nullptr;
        const Clash rule = kTables[t].rule;
        // A definition's content is pointed first, so that it compares with the target's.
        if (rule == Clash::Definition) {
            resolving_.insert(obj);
            ForEachInside(*obj, [&](DbCore& m) { m.MapRefs(*this); });
            obj->MapRefs(*this);
            resolving_.erase(obj);
        } else {
            obj->MapRefs(*this);
        }
        const std::wstring key = Lower(obj->Name());
        DbCore* same = rule == Clash::None || key.empty() ? nullptr : TargetNamed(t, key);
        if (same) {
            bool useTarget = rule == Clash::UseTarget;
            if (rule == Clash::Definition && key[0] != L'*' && !selfReferring_.count(obj)) {
                VARIANT_BOOL eq = VARIANT_FALSE;
                obj->Self()->JudgeSame(same->Self(), &eq);
                useTarget = eq != VARIANT_FALSE || settingA_ != 0;
            }
            if (useTarget) {
                map_[&c] = same;
                lastFrom_ = nullptr;
                reused.emplace_back(c.pid_, same->pid_);
                return same;
            }
            Rename(*obj, t);
        }
        Bring(*obj, t, copy);
        return obj;
    }

    // Puts a member into the target's table, live, and notes its name there.
    void Bring(DbCore& obj, int t, const ComPtr<IQnDbObject>& hold) {
        IQnDbObjMgr* mgr = t_.*kTables[t].mgr;
        ComPtr<IQnDbObject> o(hold ? hold.Get() : obj.Self());
        if (mode_ == Move) Unlink(obj);
        mgr->AddTail(o, nullptr);
        obj.status_ |= QNSTATUS_LIVE;
        SetDatabaseDeep(obj);
        links.push_back({mgr, o});
        if (const std::wstring key = Lower(obj.Name()); !key.empty()) Names(t).emplace(key, &obj);
    }

    // A name the target's table does not use: an anonymous one ('*' and a prefix) takes
    // its prefix's next number, a named one is made different by the table.
    void Rename(DbCore& obj, int t) {
        IQnDbObjMgr* mgr = t_.*kTables[t].mgr;
        std::wstring name = obj.Name();
        if (!name.empty() && name[0] == L'*') {
            std::size_t end = name.size();
            while (end > 1 && name[end - 1] >= L'0' && name[end - 1] <= L'9') --end;
            const std::wstring prefix = name.substr(0, end);
            std::size_t& next = NextNumber(t, prefix);
            std::wstring fresh;
            do fresh = prefix + std::to_wstring(next++);
            while (Names(t).count(Lower(fresh)));
            obj.SetName(fresh);
        } else {
            mgr->MakeDifferent(obj.Self());
        }
    }

    // Every object inside one that came in belongs to the target now.
    void SetDatabaseDeep(DbCore& obj) {
        IQnDataBase* db = TargetItf();
        obj.db_ = db;
        ForEachInside(obj, [&](DbCore& m) {
            m.db_ = db;
            if (auto* bd = dynamic_cast<CBlockDef*>(&m)) bd->mgrDb_ = db;
        });
        if (auto* bd = dynamic_cast<CBlockDef*>(&obj)) bd->mgrDb_ = db;
    }

    // Takes a moving member out of the source table that holds it.
    void Unlink(DbCore& obj) {
        auto* src = dynamic_cast<CDraftDatabase*>(obj.db_);
        if (!src || src == &t_) return;
        ComPtr<IQnDbObject> keep(obj.Self());
        for (const TableSpec& spec : kTables)
            if ((src->*spec.mgr)->RemoveItem(keep) == S_OK) return;
        src->papers_->RemoveItem(keep);
    }

private:
    std::unordered_map<std::wstring, DbCore*>& Names(int t) {
        auto& m = names_[t];
        if (!built_[t]) {
            built_[t] = true;
            if (auto* l = ListOf(t_.*kTables[t].mgr))
                for (auto* n = l->list_.head(); n; n = n->next)
                    if (DbCore* c = n->core ? n->core : Core(n->obj); c && c->live())
                        if (const std::wstring key = Lower(c->Name()); !key.empty()) m.emplace(key, c);
        }
        return m;
    }
    DbCore* TargetNamed(int t, const std::wstring& key) {
        auto& m = Names(t);
        auto it = m.find(key);
        return it == m.end() ? nullptr : it->second;
    }
    std::size_t& NextNumber(int t, const std::wstring& prefix) {
        const std::wstring low = Lower(prefix);
        auto it = next_[t].find(low);
        if (it != next_[t].end()) return it->second;
        std::size_t max = 0;
        for (const auto& [key, c] : Names(t)) {
            if (key.size() <= low.size() || key.compare(0, low.size(), low) != 0) continue;
            std::size_t k = 0;
            bool digits = key.size() - low.size() <= 18;
            for (std::size_t i = low.size(); i < key.size() && digits; ++i) {
                digits = key[i] >= L'0' && key[i] <= L'9';
                k = k * 10 + static_cast<std::size_t>(key[i] - L'0');
            }
            if (digits) max = std::max(max, k);
        }
        return next_[t].emplace(low, max + 1).first->second;
    }

    CDraftDatabase& t_;
    Mode mode_;
    LONG settingA_;
    std::unordered_map<DbCore*, DbCore*> map_;
    std::unordered_set<DbCore*> resolving_, selfReferring_;
    std::unordered_map<std::wstring, DbCore*> names_[std::size(kTables)];
    bool built_[std::size(kTables)] = {};
    std::unordered_map<std::wstring, std::size_t> next_[std::size(kTables)];
    DbCore* lastFrom_ = nullptr;
    DbCore* lastTo_ = nullptr;
};

// ---------------------------------------------------------------------------
class COptMerge : public KObjectRoot, public NodeBase<IQnDbOptMerge> {
public:
    ComPtr<IQnDataBase> source;
    bool contentOnly = false, displayCheck = false, finished = false;
    // What came in: the current space's new content (in order) and the other links.
    ComPtr<IQnDbObjMgr> contentMgr;
    std::vector<ComPtr<IQnDbObject>> content;
    std::vector<Transfer::Link> links;
    std::unordered_map<LONG, LONG> reused;
    QN_BEGIN_INTERFACE_MAP(COptMerge)
        QN_INTERFACE_ENTRY(IQnDbOptMerge)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOptMerge)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetSourceDataBase(IQnDataBase* s) override { return source = s, S_OK; }
    HRESULT GetSourceDataBase(IQnDataBase** s) override { return give(source, s); }
    HRESULT put_ContentOnly(VARIANT_BOOL v) override { return contentOnly = v != VARIANT_FALSE, S_OK; }
    HRESULT get_ContentOnly(VARIANT_BOOL* v) override { return v ? (*v = vb(contentOnly), S_OK) : E_POINTER; }
    HRESULT EnableDisplayCheck() override { return displayCheck = true, finished = false, S_OK; }
    HRESULT IsDisplayCheck(VARIANT_BOOL* v) override { return v ? (*v = vb(displayCheck && !finished), S_OK) : E_POINTER; }
    HRESULT FinishDisplayCheck() override {
        finished = true;
        reused.clear();
        return S_OK;
    }
    HRESULT GetObjColl(IQnDbObjColl** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return qn::ComGuard([&] {
            ComPtr<IQnDbObjColl> c;
            HRESULT hr = NewObjColl(std::addressof(c));
            if (FAILED(hr)) return hr;
            if (!finished)
                for (auto& o : content) c->AddTail(o, nullptr);
            *out = c.Detach();
            return S_OK;
        });
    }
    HRESULT MapPID(LONG pid, LONG* to) override {
        if (!to) return E_POINTER;
        *to = 0;
        if (finished || type_ == QNOPTTYPE_UNKNOWN) return S_FALSE;
        return qn::ComGuard([&] {
            // The object itself, else what it (or one of its copies' origins) became.
            std::vector<LONG> candidates{pid};
            if (DbCore* c = FindPID(pid))
                for (LONG o : c->origin_)
                    if (o) candidates.push_back(o);
            IQnDataBase* target = db_.Get() ? static_cast<IQnDbDraft*>(dynamic_cast<CDraftDatabase*>(db_.Get())) : nullptr;
            for (LONG cand : candidates) {
                if (auto it = reused.find(cand); it != reused.end()) {
                    *to = it->second;
                    return S_OK;
                }
                if (DbCore* c = FindPID(cand); c && target && c->db_ == target && c->live()) {
                    *to = cand;
                    return S_OK;
                }
            }
            return S_FALSE;
        });
    }
    HRESULT GetMergedCount(LONG* n) override {
        return n ? (*n = static_cast<LONG>(content.size() + links.size()), S_OK) : E_POINTER;
    }

    void Progress(std::size_t done) {
        if (meter_ && (done & 0xFFF) == 0) meter_->SetPos(static_cast<LONG>(std::min<std::size_t>(done, 0x7FFFFFFF)));
    }

    // Moves the live, valid members of one space into another (at its tail, in order),
    // their references pointed by the transfer; what moved is appended to moved.
    void MoveContent(CDraftDatabase& t, Transfer& tr, CBlockDef& from, CBlockDef& into,
                     std::vector<ComPtr<IQnDbObject>>& moved, bool report) {
        const std::size_t total = static_cast<std::size_t>(from.list_.count()), first = moved.size();
        std::size_t done = 0;
        if (report && meter_) meter_->SetRange(0, static_cast<LONG>(std::min<std::size_t>(total, 0x7FFFFFFF)));
        moved.reserve(first + total);
        for (auto* n = from.list_.head(); n; n = n->next) {
            DbCore* c = n->core ? n->core : Core(n->obj);
            if (!c || !c->live() || (c->status_ & QNSTATUS_INVALID)) continue;
            c->MapRefs(tr);
            moved.emplace_back(n->obj);
            if (report) Progress(++done);
        }
        // Out of the source (all at once when everything moves), into the target.
        if (moved.size() - first == total) {
            from.list_.Clear();
        } else {
            for (std::size_t i = first; i < moved.size(); ++i) from.list_.Remove(from.list_.Find(moved[i]));
        }
        if (from.current_ && !from.list_.Find(from.current_)) from.current_ = nullptr;
        from.names_.Forget();
        from.Changed();
        IQnDataBase* db = static_cast<IQnDbDraft*>(&t);
        IQnDbObject* owner = into.mgrOwner_;
        into.mgrDb_ = db;
        for (std::size_t i = first; i < moved.size(); ++i) {
            into.list_.InsertBefore(nullptr, moved[i]);
            DbCore* c = Core(moved[i].Get());
            c->owner_ = owner;
            c->db_ = db;
            c->status_ |= QNSTATUS_LIVE;
        }
        into.names_.Forget();
        into.Changed();
    }

    void FirstDo() override {
        auto* t = dynamic_cast<CDraftDatabase*>(db_.Get());
        auto* s = dynamic_cast<CDraftDatabase*>(source.Get());
        if (!t || !s || t == s) return;
        LONG a = 0;
        t->merge_->get_ValueA(&a);
        Transfer tr(*t, Transfer::Move, a);

        IQnDbBlockDef* targetSpace = t->CurrentSpace();
        IQnDbBlockDef* sourceSpace = PaperSpace(s->CurPaper());
        // A viewport that showed the source's model space shows the target's; what showed
        // the source's current space shows where its content goes.
        tr.Seed(Core(PaperSpace(s->model_)), Core(PaperSpace(t->model_)));
        tr.Seed(Core(sourceSpace), Core(targetSpace));

        // Definitions and table members, live ones first (those referred to come as met).
        for (const TableSpec& spec : kTables) {
            auto* l = ListOf(s->*spec.mgr);
            if (!l) continue;
            std::vector<ComPtr<IQnDbObject>> members;
            for (auto* n = l->list_.head(); n; n = n->next) members.emplace_back(n->obj);
            const int table = static_cast<int>(&spec - kTables);
            if (table == kGroupTable) continue;   // after the content, below
            for (auto& m : members)
                if (DbCore* c = Core(m.Get()); c && c->live() && !(c->status_ & QNSTATUS_INVALID)) {
                    if (table == kDefaultTable) tr.Bring(*c, table, nullptr);
                    else tr.Incoming(*c, table);
                }
        }

        // The content of the source's current sheet, into the target's current space.
        auto* from = dynamic_cast<CBlockDef*>(sourceSpace);
        auto* into = dynamic_cast<CBlockDef*>(targetSpace);
        if (from && into && from != into) {
            MoveContent(*t, tr, *from, *into, content, true);
            contentMgr = static_cast<IQnDbObjMgr*>(into);
        }
        // The source's model, when it is not its current sheet, into the target's model.
        auto* sourceModel = dynamic_cast<CBlockDef*>(PaperSpace(s->model_));
        auto* targetModel = dynamic_cast<CBlockDef*>(PaperSpace(t->model_));
        if (!contentOnly && sourceModel && targetModel && sourceModel != from && s->model_ && Core(s->model_)->live()) {
            std::vector<ComPtr<IQnDbObject>> moved;
            MoveContent(*t, tr, *sourceModel, *targetModel, moved, false);
            for (auto& o : moved) tr.links.push_back({static_cast<IQnDbObjMgr*>(targetModel), o});
        }

        // The other sheets, as new sheets.
        if (!contentOnly) {
            std::vector<ComPtr<IQnDbObject>> sheets;
            for (auto* n = static_cast<CObjMgr*>(s->papers_.Get())->list_.head(); n; n = n->next) {
                DbCore* c = n->core ? n->core : Core(n->obj);
                if (c && c->live() && !(c->status_ & QNSTATUS_INVALID) && n->obj != s->CurPaper() &&
                    n->obj != s->model_)
                    sheets.emplace_back(n->obj);
            }
            for (auto& p : sheets) {
                DbCore* c = Core(p.Get());
                ForEachInside(*c, [&](DbCore& m) { m.MapRefs(tr); });
                s->papers_->RemoveItem(p);
                t->papers_->MakeDifferent(p);
                t->papers_->AddTail(p, nullptr);
                c->status_ |= QNSTATUS_LIVE;
                tr.SetDatabaseDeep(*c);
                tr.links.push_back({t->papers_, p});
            }
        }
        // The groups, with the members that came in.
        std::vector<ComPtr<IQnDbObject>> groups;
        if (auto* l = ListOf(s->groups_))
            for (auto* n = l->list_.head(); n; n = n->next) groups.emplace_back(n->obj);
        for (auto& g : groups)
            if (DbCore* c = Core(g.Get()); c && c->live() && !(c->status_ & QNSTATUS_INVALID)) tr.IncomingGroup(*c);
        links = std::move(tr.links);
        for (auto& [from2, to] : tr.reused) reused[from2] = to;
        t->redraw_ = true;
    }
    void SetLive(bool live) {
        auto set = [&](IQnDbObject* o) {
            if (DbCore* c = Core(o)) {
                if (live) c->status_ |= QNSTATUS_LIVE;
                else c->status_ &= ~QNSTATUS_LIVE;
            }
        };
        for (auto& o : content) set(o);
        for (auto& l : links) {
            set(l.obj);
            if (DbCore* c = Core(l.mgr.Get())) c->Changed();
        }
        if (DbCore* c = Core(contentMgr.Get())) c->Changed();
        if (auto* t = dynamic_cast<CDraftDatabase*>(db_.Get())) {
            t->redraw_ = true;
            if (DbCore* p = Core(t->CurPaper())) p->Changed();
        }
    }
    void Redo() override { SetLive(true); }
    void UndoIt() override { SetLive(false); }
    // An undone merge that leaves the history takes what came in out of the drawing.
    void Discard() override {
        if (type_ != QNOPTTYPE_REDO) return;
        if (contentMgr)
            for (auto& o : content) contentMgr->RemoveItem(o);
        for (auto& l : links) l.mgr->RemoveItem(l.obj);
        content.clear();
        links.clear();
    }
};

}  // namespace

HRESULT CreateMergeOperation(IUnknown** out) { return make<COptMerge>(out); }

// ---------------------------------------------------------------------------
// The copy of a collection into a new database.
HRESULT CopyObjectsToNewDatabase(CDraftDatabase& from, IQnDbObjColl* objs, IQnDataBase** out) {
    ObjectPtr<CDraftDatabase> nd(NewObjectNoThrow<CDraftDatabase>());
    if (!nd) return E_OUTOFMEMORY;
    HRESULT hr = nd->InitContent();
    if (FAILED(hr)) return hr;
    // A new drawing with its tables and the model sheet only.
    {
        std::vector<ComPtr<IQnDbObject>> layouts;
        for (const ComPtr<IQnDbObject>& p : qn::Items(nd->papers_))
            if (p.Get() != nd->model_) layouts.push_back(p);
        for (auto& p : layouts) nd->papers_->RemoveItem(p);
    }
    Transfer tr(*nd, Transfer::Clone, 0);
    // What showed the model space shows the new drawing's.
    tr.Seed(Core(PaperSpace(from.model_)), Core(PaperSpace(nd->model_)));
    // The objects of the collection whose owners are not in it, once each.
    std::unordered_set<DbCore*> given;
    std::vector<DbCore*> order;
    for (const ComPtr<IQnDbObject>& o : qn::Items(objs))
        if (DbCore* c = Core(o.Get()); c && given.insert(c).second) order.push_back(c);
    auto ownedByGiven = [&](DbCore* c) {
        DbCore* up = Core(c->owner_);
        for (int depth = 0; up && depth <= 4 * kMaxBlockDepth; ++depth) {
            if (given.count(up)) return true;
            // A sheet's space block names its sheet as owner.
            up = Core(up->owner_);
        }
        return false;
    };
    IQnDataBase* ndItf = static_cast<IQnDbDraft*>(nd.Get());
    std::vector<std::pair<ComPtr<IQnDbObject>, DbCore*>> placed;   // copies and their sources
    IQnDbObject* firstSheet = nullptr;
    auto* modelSpace = dynamic_cast<CBlockDef*>(PaperSpace(nd->model_));
    std::vector<DbCore*> groups;
    for (DbCore* c : order) {
        if (ownedByGiven(c)) continue;
        const LONG kind = c->Kind();
        if (int t = TableOf(kind); t == kGroupTable) {
            groups.push_back(c);   // once its members are copied (below)
            continue;
        } else if (t >= 0) {
            tr.Incoming(*c, t);
            continue;
        }
        ComPtr<IQnDbObject> copy;
        if (FAILED(hr = c->Self()->Clone(&copy))) return hr;
        DbCore* cc = Core(copy.Get());
        tr.Seed(c, cc);
        if (kind == DbKindPaper) {
            nd->papers_->MakeDifferent(copy);
            nd->papers_->AddTail(copy, nullptr);
            if (!firstSheet) firstSheet = copy.Get();
        } else if (QueryTo<IQnDbEntity>(copy.Get()) && modelSpace) {
            modelSpace->AddTail(copy, nullptr);
        } else {
            nd->default_->AddTail(copy, nullptr);
        }
        tr.SetDatabaseDeep(*cc);
        placed.emplace_back(copy, c);
    }
    // References of the copies: to what was copied, else to the new drawing's members.
    for (auto& [copy, src] : placed) {
        DbCore* cc = Core(copy.Get());
        ForEachInside(*cc, [&](DbCore& m) { m.MapRefs(tr); });
        cc->MapRefs(tr);
    }
    for (DbCore* g : groups) tr.IncomingGroup(*g);
    if (firstSheet) nd->SetCurPaper(QueryTo<IQnDbPaper>(firstSheet));
    nd->modified_ = false;
    *out = ndItf;
    nd.Detach();
    return S_OK;
}

}  // namespace qn::kernel::detail
