// Kind numbers of the class-factory list: which object a creation call makes.
// Four lists: drafting-database objects, support objects (geometry and graphics),
// command-framework objects and framework (UI) objects.
#pragma once

#include "qn/com.h"

// Drafting-database kinds.
constexpr LONG DbKindBlockDef = 2;
constexpr LONG DbKindBlockRef = 3;
constexpr LONG DbKindPaper = 7;
constexpr LONG DbKindViewport = 12;
constexpr LONG DbKindDraftDatabase = 17;
constexpr LONG DbKindReltnColl = 31;
constexpr LONG DbKindObjColl = 32;
constexpr LONG DbKindNamedData = 33;
constexpr LONG DbKindText = 38;
constexpr LONG DbKindOptAdd = 65;
constexpr LONG DbKindOptRemove = 67;
constexpr LONG DbKindOptModify = 68;
constexpr LONG DbKindOptAddBlockDef = 73;
constexpr LONG DbKindOptDisplayChange = 79;
constexpr LONG DbKindOptMerge = 80;
constexpr LONG DbKindOptFrame = 82;
constexpr LONG DbKindOptSetCurrentUcs = 88;
constexpr LONG DbKindOptImageDef = 93;
constexpr LONG DbKindOptViewport = 96;
constexpr LONG DbKindCoord = 98;
constexpr LONG DbKindEntityColl = 99;
constexpr LONG DbKindFillEntity = 102;
constexpr LONG DbKindOleEntity = 103;
constexpr LONG DbKindSubObjCopy = 105;
constexpr LONG DbKindGripColl = 107;
constexpr LONG DbKindImageDefinition = 112;
constexpr LONG DbKindImageReference = 113;
constexpr LONG DbKindColor = 116;
constexpr LONG DbKindMemberRelation = 117;
constexpr LONG DbKindPolyline = 124;
constexpr LONG DbKindPointCurve = 130;
constexpr LONG DbKindPdfDefinition = 221;
constexpr LONG DbKindPdfReference = 222;
constexpr LONG DbKindOptPdfDef = 224;
constexpr LONG DbKindGroup = 227;
// Kinds of this kernel that no caller names by number; kept clear of the ones above.
constexpr LONG DbKindLine = 301;
constexpr LONG DbKindArc = 302;
constexpr LONG DbKindCircle = 303;
constexpr LONG DbKindEllipse = 304;
constexpr LONG DbKindLayer = 310;
constexpr LONG DbKindLineType = 311;
constexpr LONG DbKindTextStyle = 312;
constexpr LONG DbKindBlockAttrib = 313;
constexpr LONG DbKindDrawingFrame = 341;   // a sheet's frame holder and its frame-list entries
constexpr LONG DbKindMechFrame = 342;      // a mechanical frame object ("MechanicalCF" kind 10)
// The six display definitions (qn/kernel/display.h) and the property object.
constexpr LONG DbKindDispDef7232 = 350;
constexpr LONG DbKindDispDef6612 = 351;
constexpr LONG DbKindDispDef6614 = 352;
constexpr LONG DbKindDispDef6613 = 353;
constexpr LONG DbKindDispDef6615 = 354;
constexpr LONG DbKindDispDef7229 = 355;
constexpr LONG DbKindProperty = 356;

// Support kinds (geometry and graphics).
constexpr LONG SupportKindPoint = 0;
constexpr LONG SupportKindLine = 2;
constexpr LONG SupportKindBox = 3;
constexpr LONG SupportKindVector = 5;
constexpr LONG SupportKindMatrix = 6;
constexpr LONG SupportKindMaths = 7;
constexpr LONG SupportKindPointArray = 10;
constexpr LONG SupportKindPolyline = 23;
constexpr LONG SupportKindPointCurve = 24;
constexpr LONG SupportKindAngleHelper = 26;
constexpr LONG SupportKindLoopFinder = 29;
constexpr LONG SupportKindCurveColl = 30;
constexpr LONG SupportKindBoundaryVertex = 32;
constexpr LONG SupportKindVertex = SupportKindBoundaryVertex;
constexpr LONG SupportKindVertexList = 33;
constexpr LONG SupportKindGiDevice = 37;
constexpr LONG SupportKindPreviewGiDevice = 42;
constexpr LONG SupportKindTextReader = 47;

// Command-framework kinds (registered by the command framework).
constexpr LONG CmdKindMessage = 0;
constexpr LONG CmdKindDisplayColl = 3;
constexpr LONG CmdKindDragObjColl = 6;
constexpr LONG CmdKindClipboardIDInfo = 9;
constexpr LONG CmdKindCursor = 33;   // cursors are kinds 10 to 14, 30, 31 and 33

// Framework (UI) kinds, answered by the kernel's factory list.
constexpr LONG FrameworkKindCfgColl = 11;
constexpr LONG FrameworkKindPreviewGiDevice = 42;   // the print preview's graphics device    // configuration collection (IQnCfgColl)
constexpr LONG FrameworkKindMenuColl = 13;   // menu collection (IQnMenu)
constexpr LONG FrameworkKindCalibrationData = 70;
