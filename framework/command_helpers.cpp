/*
 * Reaches from a document to its session, drafting database or template, and queries the interface
 * a caller needs from there. The functions keep no state between calls. The getters that return a
 * raw pointer drop their own reference on the way out, so callers must not release the result,
 * while those that fill an out-pointer hand over one reference. All template searches go through
 * ForEachTemplateConfiguration, whose visitor decides when the walk ends.
 */
#include "command_helpers.h"

#include "kernel_objects.h"
#include "qn/kernel/gi.h"

IQnSession* GetDocumentSession(IQnDocument* document) {
    if (!document) return nullptr;
    ComPtr<IQnSession> session;
    if (FAILED(document->GetSession(&session))) return nullptr;
    return session.Get();  // the document holds it
}

IQnDbDraft* GetDocumentDbDraft(IQnDocument* document) {
    if (!document) return nullptr;
    ComPtr<IQnDataBase> db;
    if (FAILED(document->GetDataBase(&db)) || !db) return nullptr;
    return QueryTo<IQnDbDraft>(db.Get()).Get();  // the document holds the database
}

IQnSelectionSet* GetDocumentPreselection(IQnDocument* document) {
    auto dft = QueryTo<IQnDftSession>(GetDocumentSession(document));
    if (!dft) return nullptr;
    ComPtr<IQnSelectionSet> set;
    if (FAILED(dft->GetSelectionSet(&set))) return nullptr;
    return set.Get();  // the session holds it
}

HRESULT ClearDocumentSelectionAndHighlights(IQnDocument* document, IQnVisualManager* visuals,
                                            IQnGiDevice* device, const std::function<void()>& redraw) {
    if (!document) return E_POINTER;
    auto dft = QueryTo<IQnDftSession>(GetDocumentSession(document));
    if (!dft) return E_NOINTERFACE;

    ComPtr<IQnSelectionSet> set;
    dft->GetSelectionSet(&set);
    if (set) {
        ComPtr<IQnDbObjColl> selected;
        set->GetObjColl(&selected);
        if (selected) {
            bool held = false;
            // The status bit has to come off before RemoveAll, because this collection is the list
            // of objects that carry it. A null entry still counts as held, so the set is notified
            // for it too.
            for (const ComPtr<IQnDbObject>& obj : qn::Items(selected)) {
                held = true;
                if (obj) obj->ClearStatus(QNSTATUS_SELECTED);
            }
            selected->RemoveAll();
            if (held) set->SelectionChanged();
        }
    }
    ComPtr<IQnDbObjColl> highlights;
    dft->GetHighlightColl(&highlights);
    if (highlights) highlights->RemoveAll();

    if (visuals) {
        // This test must run before the layers are cleared, since afterwards they would report
        // empty and the device would not be marked. One filled layer is enough. The TRUE preset
        // makes a layer whose IsEmpty call writes nothing count as empty.
        for (LONG layer = 1; layer <= 3; ++layer) {
            VARIANT_BOOL empty = VARIANT_TRUE;
            visuals->IsEmpty(layer, &empty);
            if (!empty) {
                if (device) device->MakeDirty(TRUE);
                break;
            }
        }
        for (LONG layer = 1; layer <= 3; ++layer) visuals->ClearVisualObj(layer);
    }
    if (redraw) redraw();
    return S_OK;
}

double GetDbCurrentUcsAngle(IQnDbDraft* database) {
    ComPtr<IQnAngleHelper> helper;
    CreateAngleHelper(&helper);
    if (!database || !helper) return 0.0;
    ComPtr<IQnCurCoord> current;
    ComPtr<ICoord> coord;
    if (SUCCEEDED(database->GetCurCoord(&current)) && current) current->GetCoord(&coord);
    // The current system's X axis (the world X axis without one), measured in the world
    // system: a system turned by +theta lies at +theta. (The world X axis measured in the
    // turned system would be -theta, and a symbol placed with it would lie 2 theta off.)
    ComPtr<IVector> xAxis;
    if (coord) coord->GetXAxis(&xAxis);
    if (!xAxis) {
        if (FAILED(CreateVector(&xAxis)) || !xAxis) return 0.0;
        xAxis->PutVec(1.0, 0.0, 0.0);
    }
    double angle = 0.0;
    // A failure also gives 0.0, so callers cannot tell it from an unturned system. A system turned
    // by 90 degrees gives about 1.571.
    if (FAILED(helper->GetVecAngleInCoord(xAxis, nullptr, &angle))) return 0.0;
    return angle;
}

void ForEachTemplateConfiguration(IQnTemplate* tmpl, const std::function<bool(IUnknown*)>& visit) {
    if (!tmpl) return;
    ComPtr<IQnCfgColl> configs;
    if (FAILED(tmpl->GetConfigurations(&configs)) || !configs) return;
    // Null items are skipped without calling visit, so visitors need no null test.
    for (const ComPtr<IUnknown>& item : qn::Items(configs))
        if (item && !visit(item.Get())) return;
}

HRESULT FindTemplateConfiguration(IQnTemplate* tmpl, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!tmpl) return E_INVALIDARG;
    ForEachTemplateConfiguration(tmpl, [&](IUnknown* item) {
        // Returning false at the first match keeps a later QueryInterface from overwriting *out
        // and leaking the reference it already holds.
        return FAILED(item->QueryInterface(riid, out)) || !*out;
    });
    return *out ? S_OK : S_FALSE;
}

HRESULT FindDocumentConfiguration(IQnDocument* document, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!document) return E_INVALIDARG;
    ComPtr<IQnTemplate> tmpl;
    document->GetTemplate(&tmpl);
    // A null template gives E_INVALIDARG here, the same answer as a null document.
    return FindTemplateConfiguration(tmpl, riid, out);
}

void FindTemplateConfiguration(IQnDocument* document, IQnCfgDraft** out) {
    if (!out) return;
    *out = nullptr;
    ComPtr<IQnTemplate> tmpl;
    if (!document || FAILED(document->GetTemplate(&tmpl)) || !tmpl) return;
    ComPtr<IQnCfgDraft> last;
    ForEachTemplateConfiguration(tmpl, [&](IUnknown* cfg) {
        // Each match replaces the previous one and releases it: if the first and third of three
        // configurations answer, the third is returned. The riid overload would return the first.
        if (auto draft = QueryTo<IQnCfgDraft>(cfg)) last = draft;
        return true;
    });
    *out = last.Detach();
}
