// Helpers every command uses on its document: the session, the preselection, clearing
// the selection and the highlights, the angle of the current coordinate system, and
// the walk over the document template's configurations.
//
// "Borrowed" pointers carry no reference for the caller: the document keeps the object
// alive while the document itself lives.
#pragma once

#include <functional>

#include "qn/com.h"
#include "qn/kernel/kernel.h"

// The document's session (IQnDocument::GetSession), borrowed; null without a document
// or session.
IQnSession* GetDocumentSession(IQnDocument* document);

// The drafting database of the document (the database queried as IQnDbDraft),
// borrowed; null when the document has none or it is not a drafting database.
IQnDbDraft* GetDocumentDbDraft(IQnDocument* document);

// The session's current selection set (IQnDftSession, first accessor), borrowed; null
// when the session is not a drafting session.
IQnSelectionSet* GetDocumentPreselection(IQnDocument* document);

// Clears the selection (status bit 0x2000000 off on every selected object, the
// collection emptied, the selection set notified only when it held objects), empties
// the highlight collection, marks the device dirty when a visual layer 1..3 held
// something, clears those layers and calls redraw. E_NOINTERFACE (and nothing done)
// when the document's session is not a drafting session; E_POINTER without a document.
HRESULT ClearDocumentSelectionAndHighlights(IQnDocument* document, IQnVisualManager* visuals,
                                            IQnGiDevice* device, const std::function<void()>& redraw);

// The rotation in radians of the drafting database's current coordinate system: the angle
// of its X axis in the world system, in [0, 2 pi) (a system turned by +theta gives
// +theta); 0.0 without a database, or when a helper cannot be made.
double GetDbCurrentUcsAngle(IQnDbDraft* database);

// The first configuration of the template that answers riid, with one reference in
// *out. S_FALSE and null when none answers; E_POINTER for a null out-pointer;
// E_INVALIDARG without a template.
HRESULT FindTemplateConfiguration(IQnTemplate* tmpl, REFIID riid, void** out);
// The same on a document's template.
HRESULT FindDocumentConfiguration(IQnDocument* document, REFIID riid, void** out);

template <class Itf>
ComPtr<Itf> FindTemplateConfiguration(IQnTemplate* tmpl) {
    ComPtr<Itf> found;
    FindTemplateConfiguration(tmpl, QN_IID(Itf), found.ReleaseAndGetVoid());
    return found;
}

// The drafting configuration of the document's template: the last configuration that
// answers IQnCfgDraft, with one reference in *out; *out is null first and stays null
// when there is none (or no document or template).
void FindTemplateConfiguration(IQnDocument* document, IQnCfgDraft** out);

// Calls visit for every configuration of the template, from the head; visit returns
// false to stop the walk.
void ForEachTemplateConfiguration(IQnTemplate* tmpl, const std::function<bool(IUnknown*)>& visit);
