// Documents, the application server, sessions, selection, templates and environments,
// the path manager, the UI manager and the external application.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/command.h"
#include "qn/kernel/object.h"
#include "qn/kernel/database.h"
#include "qn/kernel/operation.h"

#include <string>
#include <vector>

struct IQnServer;
struct IQnDocument;
struct IQnSession;
struct IQnTemplate;
struct IQnVisualManager;
struct IQnGiDevice;

// Path manager: named folders under a root folder the host sets. Keys: "QnPathSupport",
// "QnPathFont", "QnPathRes", "QnPathTemp", "QnPathData", "QnPathWork"; roots: "QnRootAppData",
// "QnRootLocalAppData". Paths have no trailing separator.
struct IQnPathMng : IDispatch {
    virtual HRESULT SetRootPath(BSTR root) = 0;
    virtual HRESULT GetRootPath(BSTR* root) = 0;
    // The folder of a key under the product root: <root>/<folder of the key>.
    virtual HRESULT GetLocalFullPath(BSTR key, BSTR* path) = 0;
    // The folder of a key under a named root: <root>/<root folder>/<folder of the key>.
    virtual HRESULT GetFullPath(BSTR rootKey, BSTR key, BSTR* path) = 0;
    // Creates the folder of a key (and its parents).
    virtual HRESULT EnsurePath(BSTR rootKey, BSTR key) = 0;
};
QN_DEFINE_IID(IQnPathMng, "{D13033E2-013F-4279-9129-5D74E1369876}")

// UI element types.
constexpr LONG UIELEMENTTYPE_MENU = 1;
constexpr LONG UIELEMENTTYPE_TOOLBAR = 2;
constexpr LONG UIELEMENTTYPE_PANE = 3;

// The UI manager: command keys and their command ids, shown elements, and the UI state,
// saved to and loaded from files by part mask (one bit per part).
struct IQnUIManager : IQnTarget {
    virtual HRESULT GetResIDFromCmdKey(BSTR key, LONG* id) = 0;      // S_FALSE and 0 when unknown
    virtual HRESULT RegisterCmdKey(BSTR key, LONG id) = 0;
    virtual HRESULT IsUIElementShow(LONG type, BSTR name, VARIANT_BOOL* shown) = 0;
    virtual HRESULT ShowUIElement(LONG type, BSTR name, VARIANT_BOOL show) = 0;
    // Writes the parts of the state that the mask selects to the file.
    virtual HRESULT SaveUIState(BSTR path, LONG mask) = 0;
    // Reads the parts the mask selects from the file (a damaged file: E_FAIL, no change).
    virtual HRESULT LoadUIState(BSTR path, LONG mask) = 0;
    // Puts the parts the mask selects back to their defaults.
    virtual HRESULT RestoreUIState(LONG mask) = 0;
    virtual HRESULT GetFileUIState(LONG* flag) = 0;
    virtual HRESULT PutFileUIState(LONG flag) = 0;
    // The state itself: named values per part bit (the part is the lowest bit of mask).
    virtual HRESULT GetStateValue(LONG part, BSTR name, BSTR* value) = 0;
    virtual HRESULT SetStateValue(LONG part, BSTR name, BSTR value) = 0;
};
QN_DEFINE_IID(IQnUIManager, "{CA45AE4F-7B6B-490E-8547-8C6B9CEDE149}")

// Application profile of the external application.
struct IQnExternalApp : IDispatch {
    virtual HRESULT GetMainWnd(HWND* wnd) = 0;
    virtual HRESULT GetActiveDocument(IQnDocument** doc) = 0;
    virtual HRESULT get_ProductName(BSTR* name) = 0;
    virtual HRESULT get_Version(BSTR* version) = 0;
};
QN_DEFINE_IID(IQnExternalApp, "{8234FE83-BAEF-4DEC-81C9-4914A4458EDB}")

// The application server.
struct IQnServer : IDispatch {
    virtual HRESULT GetActiveDocument(IQnDocument** doc) = 0;   // null when none
    virtual HRESULT SetActiveDocument(IQnDocument* doc) = 0;
    virtual HRESULT GetUIManager(IQnUIManager** mgr) = 0;
    virtual HRESULT GetPathMng(IQnPathMng** mgr) = 0;
    virtual HRESULT GetExternalApp(IUnknown** app) = 0;         // answers IQnExternalApp
    // A new document on the template (a new template when null), with a new drafting
    // database (Init done), session and template.
    virtual HRESULT CreateDocument(IQnTemplate* tmpl, IQnDocument** doc) = 0;
    virtual HRESULT GetDocumentCount(LONG* count) = 0;
    virtual HRESULT CloseDocument(IQnDocument* doc) = 0;
};
QN_DEFINE_IID(IQnServer, "{E3F33801-A279-411C-8BCF-A7A1E909140F}")

// A document.
struct IQnDocument : IDispatch {
    virtual HRESULT GetServer(IQnServer** server) = 0;
    virtual HRESULT GetDataBase(IQnDataBase** db) = 0;
    virtual HRESULT SetDataBase(IQnDataBase* db) = 0;
    virtual HRESULT GetSession(IQnSession** session) = 0;
    virtual HRESULT GetTemplate(IQnTemplate** tmpl) = 0;
    virtual HRESULT GetPathName(BSTR* path) = 0;     // empty when never saved
    virtual HRESULT SetPathName(BSTR path) = 0;
    // Saves the database as a native drawing file and keeps the path.
    virtual HRESULT SaveAs(BSTR path) = 0;
    virtual HRESULT Open(BSTR path) = 0;
};
QN_DEFINE_IID(IQnDocument, "{FC44AF32-6915-4AE0-AAF5-D1B3A7FEEBCF}")

// Change notification of a selection set.
struct IQnSelectionSink : IUnknown {
    virtual HRESULT OnSelectionChanged(IQnDbObjColl* selection) = 0;
};
QN_DEFINE_IID(IQnSelectionSink, "{D023CDEF-A9CA-48B0-90E5-5D795B95177D}")

// A selection set: the collection of selected objects and its change notification.
struct IQnSelectionSet : IDispatch {
    virtual HRESULT GetObjColl(IQnDbObjColl** coll) = 0;   // the live collection
    // Tells the listeners that the selection changed.
    virtual HRESULT SelectionChanged() = 0;
    virtual HRESULT GetChangeCount(LONG* count) = 0;       // notifications so far
    virtual HRESULT Advise(IQnSelectionSink* sink) = 0;
    virtual HRESULT Unadvise(IQnSelectionSink* sink) = 0;
};
QN_DEFINE_IID(IQnSelectionSet, "{839E77BF-D27E-4ECB-99B3-9C6BDCA0F86F}")

// The session's refresh (busy) flag object.
struct IQnSessionFlag : IDispatch {
    virtual HRESULT get_Flag(VARIANT_BOOL* flag) = 0;
    virtual HRESULT put_Flag(VARIANT_BOOL flag) = 0;
};
QN_DEFINE_IID(IQnSessionFlag, "{7D150A4D-449D-4C26-A1E1-79371F55E71B}")

// A document session. It is a message target: it records the messages it receives.
struct IQnSession : IDispatch {
    virtual HRESULT GetDocument(IQnDocument** doc) = 0;
    virtual HRESULT GetOperationStack(IQnOperationStack** stack) = 0;
    // A new transaction on this session's stack and the document's database.
    virtual HRESULT CreateTransaction(IQnTransaction** transaction) = 0;
    virtual HRESULT GetTarget(IQnTarget** target) = 0;      // the session as target
    virtual HRESULT GetCurrentCommand(IQnCommand** cmd) = 0;
    virtual HRESULT SetCurrentCommand(IQnCommand* cmd) = 0;
};
QN_DEFINE_IID(IQnSession, "{F1415DB6-7DD9-4492-8E8E-CB094AABC4C7}")

// The drafting session (the same object as IQnSession).
struct IQnDftSession : IDispatch {
    virtual HRESULT GetSelectionSet(IQnSelectionSet** set) = 0;   // first accessor
    virtual HRESULT GetHighlightColl(IQnDbObjColl** coll) = 0;    // second: highlighted objects
    virtual HRESULT GetSessionFlag(IQnSessionFlag** flag) = 0;    // third: refresh flag object
    virtual HRESULT GetVisualManager(IQnVisualManager** mgr) = 0;
    virtual HRESULT GetGiDevice(IQnGiDevice** device) = 0;        // null when none
    virtual HRESULT SetGiDevice(IQnGiDevice* device) = 0;
    virtual HRESULT GetCurrentGrip(IUnknown** grip) = 0;
    virtual HRESULT SetCurrentGrip(IUnknown* grip) = 0;
};
QN_DEFINE_IID(IQnDftSession, "{5B61FE39-1AA3-483C-B1B4-1AB84E60C6E9}")

// The command accounts of an environment.
struct IQnCmdAccountColl : IDispatch {
    virtual HRESULT FindCmdAccountByItsID(BSTR id, IQnCmdAccount** account) = 0;  // S_FALSE/null
    virtual HRESULT AddCmdAccount(IQnCmdAccount* account) = 0;
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetAt(LONG index, IQnCmdAccount** account) = 0;
};
QN_DEFINE_IID(IQnCmdAccountColl, "{FF42EEC9-8DCC-4B0C-B72C-504ADB2BEF3D}")

// A UI environment ("ID_DFT_TMPL_..._ENV") with its command accounts.
struct IQnEnvironment : IDispatch {
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT GetCmdAccounts(IQnCmdAccountColl** accounts) = 0;
};
QN_DEFINE_IID(IQnEnvironment, "{7EDFABC2-93DD-44ED-B77E-3287509DD4FC}")

// A document template: configurations, environments, extra data by key.
struct IQnTemplate : IDispatch {
    virtual HRESULT GetConfigurations(IQnCfgColl** configs) = 0;    // live list
    virtual HRESULT GetEnviroments(IQnCfgColl** envs) = 0;         // IQnEnvironment members
    virtual HRESULT GetDefaultEnvironment(IQnEnvironment** env) = 0;
    virtual HRESULT FindEnvironment(BSTR name, IQnEnvironment** env) = 0;   // S_FALSE/null
    virtual HRESULT AddEnvironment(BSTR name, IQnEnvironment** env) = 0;    // new or existing
    virtual HRESULT GetExtraData(BSTR key, VARIANT* value) = 0;     // VT_EMPTY, S_FALSE if none
    virtual HRESULT PutExtraData(BSTR key, VARIANT value) = 0;
    virtual HRESULT get_DocCLSID(CLSID* clsid) = 0;
    virtual HRESULT put_DocCLSID(REFCLSID clsid) = 0;
    // The name of the default environment ("ID_DFT_TMPL_DEFAULT_ENV").
    virtual HRESULT get_DefaultEnviromentID(BSTR* id) = 0;
};
QN_DEFINE_IID(IQnTemplate, "{C88B9FCF-2743-4B54-A8C4-B7FEFA38AF01}")

namespace qn::kernel {
// The process's application server (made on first use; the same object each call).
// Returns a new reference.
HRESULT GetServer(IQnServer** server);
// The application's main window, as the external application reports it (GetMainWnd);
// set by the host's frame when it makes the window (null: none).
void SetMainWindow(HWND window);
// Releases the server and everything it holds (documents, managers); the next
// GetServer makes a new one. Tests call this at their end.
void ResetServer();
// A command account object.
HRESULT CreateCmdAccount(const wchar_t* id, const wchar_t* caption, REFCLSID clsid,
                         const wchar_t* progid, IQnCmdAccount** out);
// A new template with the default configurations (IQnCfgDraft, IQnCfgSwitch,
// IQnCfgSelect, IQnCfgInteractStyle, IQnCfgUcsIcon, IQnCfgFileAttribute,
// IQnCfgGroupSelect, IQnCfgCodePage) and the default environment "ID_DFT_TMPL_DEFAULT_ENV".
HRESULT CreateTemplate(IQnTemplate** out);
// Messages a session received, oldest first (number, lParam, sParam).
struct ReceivedMessage {
    LONG number;
    WPARAM wParam;
    LPARAM lParam;
    std::wstring sParam;
};
std::vector<ReceivedMessage> SessionMessages(IQnSession* session);
void ClearSessionMessages(IQnSession* session);
}  // namespace qn::kernel
