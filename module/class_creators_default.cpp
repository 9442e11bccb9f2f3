// Weak default object creators: a class whose code is not written yet has its table
// entry, its script and its factory, and its creator answers E_NOTIMPL. A strong
// definition elsewhere in the module replaces the default (see class_creators.h).
#include "module/class_creators.h"

#define QN_DEFAULT_OBJECT_CREATOR(Name, clsid, script, progid)                                      \
    __attribute__((weak)) HRESULT QnCreateObject_C##Name(IUnknown*, REFIID, void** ppv) {         \
        if (!ppv) return E_POINTER;                                                               \
        *ppv = nullptr;                                                                           \
        return E_NOTIMPL;                                                                         \
    }
QN_ORVANDEL_CLASSES(QN_DEFAULT_OBJECT_CREATOR)
#undef QN_DEFAULT_OBJECT_CREATOR
