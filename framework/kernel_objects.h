// The creators of host objects by kind number: each asks the host's class-factory list
// (CQnGlobalData::GetQCFL) for a new object of a kind in one of its four kind lists and
// hands out one interface of it.
//
// Every member has the same contract:
//   - (kind, outer, out); the short form (out) passes the member's usual kind and no
//     outer object;
//   - E_POINTER for a null out-pointer;
//   - E_UNEXPECTED when the host has no factory list; nothing is created;
//   - otherwise the creation's failure, or the result of querying the new object for
//     the member's interface;
//   - the out-pointer is written only on success and then holds the only reference.
#pragma once

#include "qn/com.h"
#include "qn/kernel/kernel.h"

template <class Itf>
HRESULT CreateKernelObject(QNKINDLIST list, LONG kind, IUnknown* outer, Itf** out) {
    if (!out) return E_POINTER;
    IQnClassFactoryList* factories = CQnGlobalData::GetQCFL();
    if (!factories) return E_UNEXPECTED;
    IUnknown* made = nullptr;
    HRESULT hr = E_INVALIDARG;
    switch (list) {
    case QNKINDLIST_DRAFT: hr = factories->CreateDbObject(kind, outer, &made); break;
    case QNKINDLIST_SUPPORT: hr = factories->CreateSupportObject(kind, outer, &made); break;
    case QNKINDLIST_CMD: hr = factories->CreateCmdObject(kind, outer, &made); break;
    case QNKINDLIST_FRAMEWORK: hr = factories->CreateFrameworkObject(kind, outer, &made); break;
    }
    factories->Release();
    if (SUCCEEDED(hr) && !made) hr = E_FAIL;  // a creator that answers success with nothing
    if (FAILED(hr)) {
        if (made) made->Release();
        return hr;
    }
    Itf* result = nullptr;
    hr = made->QueryInterface(QN_IID(Itf), reinterpret_cast<void**>(&result));
    made->Release();
    if (FAILED(hr) || !result) {
        if (result) result->Release();
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    *out = result;
    return S_OK;
}

#define QN_KERNEL_CREATOR(Name, List, DefaultKind, Itf)                              \
    inline HRESULT Name(LONG kind, IUnknown* outer, Itf** out) {                     \
        return CreateKernelObject<Itf>(List, kind, outer, out);                      \
    }                                                                                \
    inline HRESULT Name(Itf** out) { return CreateKernelObject<Itf>(List, DefaultKind, nullptr, out); }

// Drafting-database objects.
QN_KERNEL_CREATOR(CreateColorObject, QNKINDLIST_DRAFT, DbKindColor, IQnColor)
QN_KERNEL_CREATOR(CreateDbObjColl, QNKINDLIST_DRAFT, DbKindObjColl, IQnDbObjColl)
QN_KERNEL_CREATOR(CreateDbEntity, QNKINDLIST_DRAFT, DbKindPolyline, IQnDbEntity)
QN_KERNEL_CREATOR(CreateFillEntity, QNKINDLIST_DRAFT, DbKindFillEntity, IQnFillEntity)
QN_KERNEL_CREATOR(CreateTextEntity, QNKINDLIST_DRAFT, DbKindText, IQnDbText)
QN_KERNEL_CREATOR(CreateCoord, QNKINDLIST_DRAFT, DbKindCoord, ICoord)
QN_KERNEL_CREATOR(CreateAddOperation, QNKINDLIST_DRAFT, DbKindOptAdd, IQnDbOptAdd)
QN_KERNEL_CREATOR(CreateRemoveOperation, QNKINDLIST_DRAFT, DbKindOptRemove, IQnDbOptRemove)
QN_KERNEL_CREATOR(CreateModifyOperation, QNKINDLIST_DRAFT, DbKindOptModify, IQnDbOptModify)
QN_KERNEL_CREATOR(CreateBlockDef, QNKINDLIST_DRAFT, DbKindBlockDef, IQnDbBlockDef)
QN_KERNEL_CREATOR(CreateBlockRef, QNKINDLIST_DRAFT, DbKindBlockRef, IQnDbBlockRef)
QN_KERNEL_CREATOR(CreateDbDraft, QNKINDLIST_DRAFT, DbKindDraftDatabase, IQnDbDraft)
QN_KERNEL_CREATOR(CreateOleEntity, QNKINDLIST_DRAFT, DbKindOleEntity, IQnDbOleEntity)
QN_KERNEL_CREATOR(CreateFrameOperation, QNKINDLIST_DRAFT, DbKindOptFrame, IQnDbOptFrame)
// The point-curve entity of a clip boundary (it also answers IQnPointCurve).
QN_KERNEL_CREATOR(CreateDbPointCurve, QNKINDLIST_DRAFT, DbKindPointCurve, IQnDbPointCurve)

// Support objects (geometry and graphics).
QN_KERNEL_CREATOR(CreateXYZ, QNKINDLIST_SUPPORT, SupportKindPoint, IXYZ)
QN_KERNEL_CREATOR(CreateLine, QNKINDLIST_SUPPORT, SupportKindLine, ILine)
QN_KERNEL_CREATOR(CreateBox, QNKINDLIST_SUPPORT, SupportKindBox, IBox)
QN_KERNEL_CREATOR(CreateLoopFinder, QNKINDLIST_SUPPORT, SupportKindLoopFinder, IQnLoopFinder)
QN_KERNEL_CREATOR(CreateVector, QNKINDLIST_SUPPORT, SupportKindVector, IVector)
QN_KERNEL_CREATOR(CreateMatrix, QNKINDLIST_SUPPORT, SupportKindMatrix, IMatrix)
QN_KERNEL_CREATOR(CreateXYZArray, QNKINDLIST_SUPPORT, SupportKindPointArray, IXYZArray)
QN_KERNEL_CREATOR(CreatePolyline, QNKINDLIST_SUPPORT, SupportKindPolyline, IQnPolyline)
QN_KERNEL_CREATOR(CreatePointCurve, QNKINDLIST_SUPPORT, SupportKindPointCurve, IQnPointCurve)
QN_KERNEL_CREATOR(CreateAngleHelper, QNKINDLIST_SUPPORT, SupportKindAngleHelper, IQnAngleHelper)
QN_KERNEL_CREATOR(CreateCurveColl, QNKINDLIST_SUPPORT, SupportKindCurveColl, IQnGeCurveColl)
QN_KERNEL_CREATOR(CreateVertex, QNKINDLIST_SUPPORT, SupportKindVertex, IQnVertex)
QN_KERNEL_CREATOR(CreateVertexList, QNKINDLIST_SUPPORT, SupportKindVertexList, IQnVertexList)
QN_KERNEL_CREATOR(CreateTextReader, QNKINDLIST_SUPPORT, SupportKindTextReader, IQnTextReader)

// Command-framework objects.
QN_KERNEL_CREATOR(CreateMessage, QNKINDLIST_CMD, CmdKindMessage, IQnMessage)

// Framework (user-interface) objects.
QN_KERNEL_CREATOR(CreateCfgCollection, QNKINDLIST_FRAMEWORK, FrameworkKindCfgColl, IQnCfgColl)
QN_KERNEL_CREATOR(CreateMenuCollection, QNKINDLIST_FRAMEWORK, FrameworkKindMenuColl, IQnMenu)
