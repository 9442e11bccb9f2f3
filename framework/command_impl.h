// The command templates every command class of the module is built from.
//
//   IQnCommandImpl<Base, Itf>     a COM command object over a framework base
//                                 (CQnCmdImplStd, or CQnCmdImplTool for a tool command):
//                                 forwards IQnCommand and IQnTarget to the base, answers
//                                 IUnknown, IQnCommand, IQnTarget and IDispatch, and adds
//                                 FinishCommand and the shared selection helpers;
//   IQnDftCommandImpl<Base, Itf>  the same with the drafting-database accessors, the
//                                 command cursor and the undo-option generators;
//   IQnDragObjImpl<Itf>           IQnDragObj at the command object for commands that
//                                 drag a preview (Draw and Erase are the command's own).
//
// A command class:
//
//     class CQnFoo : public IQnDftCommandImpl<CQnCmdImplStd> {
//     public:
//         Qarn::ERR OnExecute() override;
//     };
//
// and a class with a third interface lists it in its own map:
//
//     class CQnBar : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
//     public:
//         QN_COMMAND_MAP_THIRD(CQnBar, IQnDragObj)
//         ...
//     };
//
// Construction (CommandCtor / CommandCtorNoDft): the framework base is built first, then
// inside a resource guard on the resource library the framework is told to load the
// command's strings from it. Destruction: a class's own interface members (ComPtr) are
// released in reverse order of declaration before the framework base is destroyed;
// the COM wrapper (qn::ComObject) sets the destruction guard and unlocks the module.
#pragma once

#include "qn/cmdkernel/cmdkernel.h"
#include "qn/cmdkernel/comimpl.h"
#include "qn/com.h"
#include "qn/comobj.h"
#include "qn/kernel/kernel.h"
#include "qn/ui/resources.h"

#include "command_helpers.h"
#include "kernel_objects.h"
#include "resource_guard.h"
#include "transaction.h"

// The drafting database's own configuration, handed to command cursors after the
// template's configurations. The kernel does not declare it yet; the database answers
// it when it has one.
struct IQnConfiguration : IDispatch {};
QN_DEFINE_IID(IQnConfiguration, "{057783C0-2CE9-44F2-B923-DBB443850F89}")

// The command cursor (command-framework kinds 10 to 14, 30, 31, 33).
QN_KERNEL_CREATOR(CreateCursor, QNKINDLIST_CMD, CmdKindCursor, IQnCursor)

// The command-framework cursor kind of a command cursor kind 0..7; -1 for any other.
LONG CommandCursorKind(LONG kind);

// Builds the cursor of CreateCommandCursor: the cursor of the mapped kind with a
// configuration collection holding every configuration of the template (from the
// head) and then the database's own configuration. E_INVALIDARG for a kind outside
// 0..7; the creators' failures otherwise; *out is written only on success.
HRESULT BuildCommandCursor(LONG kind, IQnTemplate* tmpl, IQnDataBase* database, IQnCursor** out);

// The add-objects operation of GenerateAddOption with the template's drafting
// configurations copied in; null when the host makes none.
ComPtr<IQnDbOptAdd> BuildAddOption(IQnTemplate* tmpl);

// Sends MSG_COMMAND_STATE (3450) with lParam to the session of the document, from the
// given source. E_UNEXPECTED without a session target; the creators' failures.
HRESULT NotifySessionCommandState(IQnDocument* document, LONG lParam, IQnTarget* source);

// The constructor shapes: point the framework at the resource library for the
// command's strings, under a resource guard.
template <class Cmd>
void CommandCtorNoDft(Cmd& command) {
    AppResourcesGuard guard;
    command.SetCurrentResourceHandle(qn::ui::GetAtlResourceInstance());
}
template <class Cmd>
void CommandCtor(Cmd& command) {
    CommandCtorNoDft(command);
}

#define QN_COMMAND_MAP(Class)                  \
    QN_BEGIN_INTERFACE_MAP(Class)              \
        QN_INTERFACE_ENTRY(QnCommandItf)       \
        QN_INTERFACE_ENTRY(IQnTarget)          \
        QN_INTERFACE_ENTRY2(IDispatch, QnCommandItf) \
    QN_END_INTERFACE_MAP()

#define QN_COMMAND_MAP_THIRD(Class, Third)     \
    QN_BEGIN_INTERFACE_MAP(Class)              \
        QN_INTERFACE_ENTRY(QnCommandItf)       \
        QN_INTERFACE_ENTRY(IQnTarget)          \
        QN_INTERFACE_ENTRY2(IDispatch, QnCommandItf) \
        QN_INTERFACE_ENTRY(Third)              \
    QN_END_INTERFACE_MAP()

template <class Base, class Itf = IQnCommand>
class IQnCommandImpl : public Base, public Itf, public IQnTarget, public qn::ComObjectRoot {
public:
    using QnCommandItf = Itf;
    using QnFrameworkBase = Base;

    IQnCommandImpl() { CommandCtorNoDft(*this); }
    ~IQnCommandImpl() override = default;

    QN_COMMAND_MAP(IQnCommandImpl)
    QN_CMD_FORWARD_COMMAND(Base)

    // Ends the command (EndCommand) and returns its result; with notify non-zero the
    // document's session is then told MSG_COMMAND_STATE with lParam, the command being
    // the source.
    virtual Qarn::ERR FinishCommand(LONG notify, LONG lParam) {
        ComPtr<IQnDocument> document(this->GetQnDocument());
        ComPtr<IQnTarget> self(static_cast<IQnTarget*>(this));
        Qarn::ERR result = this->EndCommand();
        if (notify) NotifySessionCommandState(document, lParam, self);
        return result;
    }

    // The document's session, borrowed.
    IQnSession* GetDocumentSession() { return ::GetDocumentSession(this->GetQnDocument()); }
    // The session's current selection set, borrowed; null without a drafting session.
    IQnSelectionSet* GetPreselection() { return ::GetDocumentPreselection(this->GetQnDocument()); }
    // Clears the selection and highlights and redraws (see command_helpers.h).
    HRESULT ClearSelectionAndHighlights() {
        return ::ClearDocumentSelectionAndHighlights(this->GetQnDocument(), this->GetVisManager(),
                                                     this->GetGiDevice(), [this] { this->Redraw(0); });
    }
    // The first configuration of the document template answering Cfg.
    template <class Cfg>
    ComPtr<Cfg> FindTemplateConfiguration() {
        ComPtr<Cfg> found;
        ::FindDocumentConfiguration(this->GetQnDocument(), QN_IID(Cfg), found.ReleaseAndGetVoid());
        return found;
    }
};

template <class Base, class Itf = IQnCommand>
class IQnDftCommandImpl : public IQnCommandImpl<Base, Itf> {
public:
    IQnDftCommandImpl() { CommandCtor(*this); }

    // The document database as IQnDbDraft, borrowed; null without one.
    virtual IQnDbDraft* GetDbDraft() {
        IQnDataBase* db = this->GetDataBase();
        if (!db) return nullptr;
        return QueryTo<IQnDbDraft>(db).Get();   // the document holds the database
    }
    virtual IQnDbDraft* QueryDbDraft() { return GetDbDraft(); }
    // The database's operation path, borrowed; null without a database.
    virtual IQnOptPath* GetDbOptPath() {
        IQnDataBase* db = this->GetDataBase();
        if (!db) return nullptr;
        ComPtr<IQnOptPath> path;
        if (FAILED(db->GetOptPath(&path))) return nullptr;
        return path.Get();   // the database holds it
    }
    // A cursor of kind 0..7 with the template's and the database's configurations.
    virtual HRESULT CreateCommandCursor(LONG kind, IQnCursor** cursor) {
        if (!cursor) return E_POINTER;
        ComPtr<IQnTemplate> tmpl;
        if (IQnDocument* doc = this->GetQnDocument()) doc->GetTemplate(&tmpl);
        return BuildCommandCursor(kind, tmpl, this->GetDataBase(), cursor);
    }

    BOOL GenerateAddOption(IQnDbOptAdd** operation) override {
        if (!operation) return FALSE;
        ComPtr<IQnTemplate> tmpl;
        if (IQnDocument* doc = this->GetQnDocument()) doc->GetTemplate(&tmpl);
        ComPtr<IQnDbOptAdd> made = BuildAddOption(tmpl);
        if (!made) return FALSE;
        *operation = made.Detach();
        return TRUE;
    }
    BOOL GenerateRemoveOption(IQnDbOptRemove** operation) override {
        if (!operation) return FALSE;
        return SUCCEEDED(CreateRemoveOperation(operation)) && *operation ? TRUE : FALSE;
    }
    BOOL GenerateModifyOption(IQnDbOptModify** operation) override {
        if (!operation) return FALSE;
        return SUCCEEDED(CreateModifyOperation(operation)) && *operation ? TRUE : FALSE;
    }

    // The rotation in radians of the current coordinate system (its X axis in the world
    // system); 0.0 without a drafting database.
    double GetCurrentUcsAngle() { return ::GetDbCurrentUcsAngle(GetDbDraft()); }
};

// IQnDragObj at the command object. IsAddAsRapid reports the add-as-rapid member.
template <class Itf = IQnDragObj>
class IQnDragObjImpl : public Itf {
public:
    HRESULT IsAddAsRapid(VARIANT_BOOL* rapid) override {
        if (!rapid) return E_POINTER;
        *rapid = addAsRapid_;
        return S_OK;
    }

protected:
    VARIANT_BOOL addAsRapid_ = VARIANT_FALSE;
};
