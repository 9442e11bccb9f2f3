// The visual manager: temporary visual objects in numbered layers (highlights, grips,
// markers), drawn over the drawing and never part of it; the drag-object collection
// and the cursor.
#pragma once

#include "qn/com.h"
#include "qn/kernel/object.h"

struct IQnGiDevice;

struct IQnVisualManager : IDispatch {
    virtual HRESULT IsEmpty(LONG layer, VARIANT_BOOL* empty) = 0;
    virtual HRESULT AddVisualObj(LONG layer, IQnDisplay* obj) = 0;
    virtual HRESULT RemoveVisualObj(LONG layer, IQnDisplay* obj) = 0;   // S_FALSE when absent
    virtual HRESULT ClearVisualObj(LONG layer) = 0;
    virtual HRESULT GetVisualObjCount(LONG layer, LONG* count) = 0;
    virtual HRESULT GetVisualObj(LONG layer, LONG index, IQnDisplay** obj) = 0;
    // Collections by type (kept whole, drawn with the layers).
    virtual HRESULT AddVisualObjColl(LONG type, IQnDbObjColl* coll) = 0;
    virtual HRESULT RemoveVisualObjColl(LONG type) = 0;
    virtual HRESULT GetVisualObjColl(LONG type, IQnDbObjColl** coll) = 0;   // null when none
    // Drag objects (IUnknown: IQnDragObj of the command framework).
    virtual HRESULT SetDragObjColl(IUnknown* coll) = 0;
    virtual HRESULT GetDragObjColl(IUnknown** coll) = 0;
    virtual HRESULT SetCursor(IUnknown* cursor) = 0;
    virtual HRESULT GetCursor(IUnknown** cursor) = 0;
    // Draws every layer (in ascending number) on the device.
    virtual HRESULT DrawVisualObjs(IQnGiDevice* device) = 0;
};
QN_DEFINE_IID(IQnVisualManager, "{28C6E4C7-34E8-4005-8781-E87FB6E6865B}")
