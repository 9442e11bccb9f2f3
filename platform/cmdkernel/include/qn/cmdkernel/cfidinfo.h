// The clipboard identification info (command-framework kind 9 of the class-factory list):
// who placed a drawing on the clipboard and from where. The copy writes one into the
// stream "*QARNCF_IDINFO" of the native clipboard storage; paste reads it back to tell
// whether the data came from this process and where its base point is.
//
// The stream holds, all little-endian: the magic "QNCFID01" (8 bytes), the record's
// byte count after this field (u32), the IPv4 address, product name and version (each a
// u32 count of UTF-16 units, then the units), the process id (u32), the base point
// (3 doubles), the window rectangle (4 i32: left, top, right, bottom) and the view-plane
// rectangle (4 doubles: left x, bottom y, width, height). Load refuses (E_FAIL, nothing
// changed) a stream that is not such a record: another magic, a count beyond the
// record, texts longer than kMaxCFIDInfoText units, numbers that are not finite, or a
// record cut short. Bytes after the record are left alone, so a later writer may append.
#pragma once

#include "qn/com.h"
#include "qn/kernel/geometry.h"

struct IQnCFIDInfo : IDispatch {
    // Dotted IPv4 address of the machine that placed the data ("127.0.0.1" at first).
    virtual HRESULT get_IPAddress(BSTR* address) = 0;
    virtual HRESULT put_IPAddress(BSTR address) = 0;
    virtual HRESULT get_ProcessID(ULONG* id) = 0;
    virtual HRESULT put_ProcessID(ULONG id) = 0;
    virtual HRESULT get_ProductName(BSTR* name) = 0;
    virtual HRESULT put_ProductName(BSTR name) = 0;
    virtual HRESULT get_ProdoctVersion(BSTR* version) = 0;
    virtual HRESULT put_ProdoctVersion(BSTR version) = 0;
    // A new point holding the copy's base point; put copies the point's values
    // (E_INVALIDARG unless they are finite).
    virtual HRESULT get_BasePoint(IXYZ** point) = 0;
    virtual HRESULT put_BasePoint(IXYZ* point) = 0;
    virtual HRESULT GetWndRect(LONG* left, LONG* top, LONG* right, LONG* bottom) = 0;
    virtual HRESULT SetWndRect(LONG left, LONG top, LONG right, LONG bottom) = 0;
    virtual HRESULT GetViewPlaneRect(double* x, double* y, double* width, double* height) = 0;
    virtual HRESULT SetViewPlaneRect(double x, double y, double width, double height) = 0;
    // The record at the stream's position (see above).
    virtual HRESULT Save(IStream* stream) = 0;
    virtual HRESULT Load(IStream* stream) = 0;
};
QN_DEFINE_IID(IQnCFIDInfo, "{1FC74CC3-A433-437D-9B37-2492D9430A65}")

// The longest text of a record, in UTF-16 units.
constexpr ULONG kMaxCFIDInfoText = 1024;

namespace qn::cmd {
// The kind's creator (registered with the framework's kinds).
HRESULT CreateCFIDInfo(IUnknown* outer, IUnknown** out);
}  // namespace qn::cmd
