// What the host's support libraries give the commands beyond the kernel's objects: the
// persistent-identifier manager of a database, the product's root and standard work
// folders and the PDF password manager.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qn/com.h"
#include "qn/kernel/object.h"

struct IQnDataBase;

// --- persistent identifiers ----------------------------------------------------------
// One persistent identifier: its number (the first 32-bit word) and the object it names.
struct PID {
    LONG id = 0;
    IQnDbObject* object = nullptr;   // not held; valid while the database holds the object
    // VARIANT_TRUE-like test of the object's status bits (false when it is gone).
    bool JudgeStatus(DWORD bits) const;
};

// The identifiers of the objects of one database.
class CPIDManager {
public:
    // The manager of a database (null for null).
    static CPIDManager GetDbPIDMgr(IQnDataBase* db);
    // The identifier of an object (0 when it is no object of this kernel).
    static PID GetSelfPID(IQnDbObject* obj);
    explicit CPIDManager(IQnDataBase* db = nullptr) : db_(db) {}
    bool IsValid() const { return db_ != nullptr; }
    // Every object of the database (live or not), in identifier order.
    std::vector<PID> GetPIDs() const;
    // Clears the status bits on every object of the database.
    void ClearAllStatus(DWORD bits) const;
    // Whether another live object of the database refers to obj (a block reference of a
    // block definition, an entity on a layer or line type).
    bool IsDependByOtherObjs(IQnDbObject* obj) const;

private:
    IQnDataBase* db_;
};

// --- folders ---------------------------------------------------------------------------
// The product's root folder (the path manager's root) and the standard work folder (the
// folder of the product's working files, "<root>/LocalAppData/Work", made when missing),
// copied into buffer (at most size - 1 characters and a terminator). FALSE when there is
// no server or folder, or it does not fit.
BOOL QnGetRootPathW(wchar_t* buffer, DWORD size);
BOOL GetStdWorkPathW(wchar_t* buffer, DWORD size);

// --- PDF documents -------------------------------------------------------------------------
// The PDF password manager (CQnGlobalData::GetPDFPwdManager): opens every PDF file the
// module reads. The handle it gives is the PDF layer's document (qn/os/pdf.h), closed by
// the caller with FPDF_CloseDocument; null when the file does not open (missing, not a PDF,
// or protected by a password the manager does not have).
//
// A protected file is opened with the password that opened it before in this process
// (kept in memory only, by the file's canonical path), else the manager asks the user
// (the password prompt below) up to three times; a cancelled question or three wrong
// passwords give null. Passwords are never logged, shown or stored.
struct IQnPdfPwdManager : IDispatch {
    virtual HRESULT OpenDocument(BSTR path, LONG flags, void** document) = 0;
};
QN_DEFINE_IID(IQnPdfPwdManager, "{71CF818B-3D56-42A1-8ED5-2FEFA32BE413}")

namespace qn::kernel {
// Asks for the password of the protected PDF file at path (attempt 1 to 3): true and the
// password, false when the user cancels. The UI layer installs it; without one a protected
// file does not open.
using PdfPasswordPrompt = std::function<bool(const std::wstring& path, int attempt, std::wstring* password)>;
void SetPdfPasswordPrompt(PdfPasswordPrompt prompt);
// Forgets the passwords kept in memory.
void ForgetPdfPasswords();
}  // namespace qn::kernel
