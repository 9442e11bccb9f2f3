// Identifiers of the module: the type library, the application, and the 70 classes of
// the class table as CLSID_QnEditCopy-style constants.
#pragma once

#include "module/class_list.h"
#include "qn/com.h"

constexpr GUID LIBID_OrvandelLib = qn::guid("{42E10AED-68D1-4C42-B167-101468E9C475}");
constexpr GUID APPID_Orvandel = qn::guid("{9B02DC41-A4B9-4C4B-8D15-2911B33E7FEA}");

#define QN_DEFINE_CLASS_CLSID(Name, clsid, script, progid) constexpr CLSID CLSID_##Name = qn::guid(clsid);
QN_ORVANDEL_CLASSES(QN_DEFINE_CLASS_CLSID)
#undef QN_DEFINE_CLASS_CLSID

// Declared by the type library; no class table entry, no script, no implementation.
constexpr CLSID CLSID_QnEditDelObj = qn::guid("{3194FCC7-2A60-4292-B59B-D34401A1696B}");
