// The object creators of the 70 classes: one function per class,
//
//     HRESULT QnCreateObject_CQnEditUndo(IUnknown* outer, REFIID riid, void** ppv);
//
// which the class table calls through the class's cached factory. Until a class is
// written, a weak default answers E_NOTIMPL (after E_POINTER for a null out-pointer and
// nulling *ppv).
//
// Plugging a class in: in the class's own source file (any folder the module globs:
// module/, framework/, appcommands/, clipboard/, sheets/, images/, pdf/, print/,
// groups/, symbols/), define the strong creator with
//
//     #include "module/class_creators.h"
//     class CQnEditUndo : public qn::ComObjectRoot, public IQnCommand, public IQnTarget { ... };
//     QN_OBJECT_CREATOR(CQnEditUndo)
//
// QN_OBJECT_CREATOR makes the plain object (no outer) or the aggregated one (outer given,
// only IID_IUnknown), runs the constructor and FinalConstruct (under a temporary
// reference), turns an exception into E_OUTOFMEMORY, queries riid and destroys the object
// on any failure (qn::CreateComInstance in qn/comobj.h). A class with its own creation
// steps defines QnCreateObject_<Class> by hand with the same signature instead.
// The strong definition must be linked into the module itself (not into a static library
// the module links), so that it replaces the weak default.
#pragma once

#include "module/class_list.h"
#include "qn/com.h"
#include "qn/comobj.h"

#define QN_DECLARE_OBJECT_CREATOR(Name, clsid, script, progid) \
    HRESULT QnCreateObject_C##Name(IUnknown* outer, REFIID riid, void** ppv);
QN_ORVANDEL_CLASSES(QN_DECLARE_OBJECT_CREATOR)
#undef QN_DECLARE_OBJECT_CREATOR

#define QN_OBJECT_CREATOR(Class)                                                  \
    HRESULT QnCreateObject_##Class(IUnknown* outer, REFIID riid, void** ppv) {    \
        return ::qn::CreateComInstance<Class>(outer, riid, ppv);                  \
    }

// Whether a class can be created yet: false while its creator is the weak default.
// (Creates one object and releases it again.)
bool IsOrvandelClassAvailable(REFCLSID clsid);
