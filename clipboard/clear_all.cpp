// Clear all: after a confirmation, deletes the objects of the current space that the
// document template's clear-all lists name, in one undoable transaction.
#include <unordered_set>
#include <vector>

#include "framework/command_impl.h"
#include "module/class_creators.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/ui/service.h"

namespace {

constexpr UINT kIdsClearAllQuestion = 433;
// The interface whose objects list B keeps out of the candidates.
constexpr GUID kExcludedInterface = qn::guid("{D8BE8241-2D5F-4523-9382-3215E3DB2A5E}");

// One switch array, held and locked for the run. Valid only with one dimension and
// the expected element type.
class LockedArray {
public:
    LockedArray() = default;
    LockedArray(const LockedArray&) = delete;
    LockedArray& operator=(const LockedArray&) = delete;
    ~LockedArray() {
        if (locked_) SafeArrayUnlock(array_);
        if (array_) SafeArrayDestroy(array_);
    }
    SAFEARRAY** Receive() { return &array_; }
    bool Open(VARTYPE expected) {
        if (!array_ || array_->cDims != 1) return false;
        VARTYPE vt = VT_EMPTY;
        if (FAILED(SafeArrayGetVartype(array_, &vt)) || vt != expected) return false;
        if (FAILED(SafeArrayLock(array_))) return false;
        locked_ = true;
        return true;
    }
    ULONG Count() const { return array_->rgsabound[0].cElements; }
    template <class T>
    const T* Data() const { return static_cast<const T*>(array_->pvData); }

private:
    SAFEARRAY* array_ = nullptr;
    bool locked_ = false;
};

}  // namespace

class CQnClearAll : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        Qarn::ERR result = Qarn::ERR_OK;
        if (qn::ui::MessageBoxById(kIdsClearAllQuestion, MB_OKCANCEL) == IDOK) result = ClearCurrentSpace();
        // A run stopped by a missing or malformed switch configuration ends with that
        // error as its end detail (E_INVALIDARG), for the host to report; the drawing is
        // untouched then.
        if (result == Qarn::ERR_INVALIDARG) FinishWith(QNEXESTATE_END_NORMAL, E_INVALIDARG);
        FinishCommand(0, -1);
        return result;
    }

private:
    Qarn::ERR ClearCurrentSpace() {
        auto sw = FindTemplateConfiguration<IQnCfgSwitch>();
        if (!sw) return Qarn::ERR_INVALIDARG;
        LockedArray clearIds, excludeIds, blockTypes;
        sw->GetClearIIDs(clearIds.Receive());
        sw->GetExcludeIIDs(excludeIds.Receive());
        sw->GetBlockTypes(blockTypes.Receive());
        if (!clearIds.Open(VT_BSTR) || !excludeIds.Open(VT_BSTR) || !blockTypes.Open(VT_I4))
            return Qarn::ERR_INVALIDARG;

        types_.clear();
        for (ULONG i = 0; i < blockTypes.Count(); ++i) types_.push_back(blockTypes.Data<LONG>()[i]);
        std::unordered_set<LONG> typeSet(types_.begin(), types_.end());

        // List A as identifiers, in array order; texts that are no identifier answer
        // nothing.
        std::vector<IID> clearIids;
        for (ULONG i = 0; i < clearIds.Count(); ++i) {
            IID iid{};
            BSTR text = clearIds.Data<BSTR>()[i];
            if (text && SUCCEEDED(IIDFromString(text, &iid))) clearIids.push_back(iid);
        }
        // List B: only the excluded interface has an effect, written in any letter case.
        bool excludeMarked = false;
        for (ULONG i = 0; i < excludeIds.Count() && !excludeMarked; ++i) {
            IID iid{};
            BSTR text = excludeIds.Data<BSTR>()[i];
            excludeMarked = text && SUCCEEDED(IIDFromString(text, &iid)) && IsEqualIID(iid, kExcludedInterface);
        }

        ComPtr<IQnDbDraft> db(GetDbDraft());
        IQnOptPath* path = GetDbOptPath();
        ComPtr<IQnDbObject> top;
        if (path) path->Top(&top);
        auto space = QueryTo<IQnDbBlockRef>(top.Get());
        ComPtr<IQnDbBlockDef> block;
        if (space) space->get_BlockDef(&block);
        auto manager = QueryTo<IQnDbObjMgr>(block.Get());
        ComPtr<IQnDbObjColl> doomed;
        if (!db || !manager || FAILED(CreateDbObjColl(&doomed))) return Qarn::ERR_FAIL;

        const qn::Bstr owner(CQnGlobalData::GetWtAppID());
        const qn::Bstr typeName(L"TypeID");
        for (const ComPtr<IQnDbObject>& obj : qn::StatusItems(manager, QNSTATUS_LIVE))
            if (obj && IsCandidate(obj, clearIids, excludeMarked, typeSet, owner.Get(), typeName.Get()) && MayDelete(obj))
                doomed->AddTail(obj, nullptr);

        // One undo step; any call that fails leaves the drawing as it was.
        ScopedTransaction step(*this, 0);
        if (!step.Begun() || step.UnLoadImage(doomed, 0) != Qarn::ERR_OK ||
            step.RemoveDbObjects(doomed, 0) != Qarn::ERR_OK || step.Commit(0) != Qarn::ERR_OK)
            return Qarn::ERR_FAIL;
        Redraw(0);
        return Qarn::ERR_OK;
    }

    static bool Answers(IQnDbObject* obj, REFIID iid) {
        IUnknown* p = nullptr;
        if (FAILED(obj->QueryInterface(iid, reinterpret_cast<void**>(&p))) || !p) return false;
        p->Release();
        return true;
    }

    static bool IsCandidate(IQnDbObject* obj, const std::vector<IID>& clearIids, bool excludeMarked,
                            const std::unordered_set<LONG>& types, BSTR owner, BSTR typeName) {
        bool candidate = false;
        for (const IID& iid : clearIids) {
            if (Answers(obj, iid)) {
                candidate = true;
                break;
            }
        }
        if (!candidate) return false;
        if (excludeMarked && Answers(obj, kExcludedInterface)) candidate = false;
        if (auto ref = QueryTo<IQnDbBlockRef>(obj)) {
            ComPtr<IQnDbObject> data;
            if (obj->GetExtDataObj(owner, typeName, &data) == S_OK && data) {
                // A block reference with a type number is cleared exactly when the
                // number is listed; data that holds no integer keeps the reference.
                auto value = QueryTo<IQnNamedValue>(data.Get());
                LONG number = 0;
                candidate = value && value->get_Kind(&number) == S_OK && types.count(number) != 0;
            }
        }
        return candidate;
    }

    // Objects that are no entity always; entities only on a layer that is on and not
    // locked.
    static bool MayDelete(IQnDbObject* obj) {
        auto entity = QueryTo<IQnDbEntity>(obj);
        if (!entity) return true;
        ComPtr<IQnAttribData> att;
        ComPtr<IQnLayer> layer;
        if (SUCCEEDED(entity->GetAttData(&att)) && att) att->get_Layer(&layer);
        if (!layer) return false;
        VARIANT_BOOL on = VARIANT_FALSE, locked = VARIANT_FALSE;
        layer->get_LayerOn(&on);
        layer->get_Lock(&locked);
        return on != 0 && locked != VARIANT_TRUE;
    }

    std::vector<LONG> types_;   // the block-reference type numbers to clear (list C)
};
QN_OBJECT_CREATOR(CQnClearAll)
