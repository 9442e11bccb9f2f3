// The printer calibration object and "PrinterCustom.xml" (pugixml).
#include "qn/print/calibration.h"

#include <cmath>
#include <sstream>
#include <vector>

#include <pugixml.hpp>

#include "print_render.h"
#include "qn/comapi.h"
#include "qn/comobj.h"
#include "qn/comtypes.h"
#include "qn/os/files.h"
#include "qn/os/paths.h"

namespace qn::print {

namespace {

constexpr std::size_t kMaxFileBytes = std::size_t{4} << 20;
// Applied to names and dates alike, both when they are put and when they are loaded: 1000
// characters pass, 1001 are refused.
constexpr std::size_t kMaxText = 1000;

// Both ends of each range are allowed. The lower bound of 0.01 also rules out a zero or negative
// scale, which would collapse or mirror the output. With scale 1.0099 and offset -0.98, a 100 mm
// length becomes 1.0099 × 100 - 0.98 = 100.01 mm.
bool ValidCorrection(double scale, double offset) {
    return std::isfinite(scale) && std::isfinite(offset) && scale >= 0.01 && scale <= 100 && offset >= -1000 &&
           offset <= 1000;
}

// The file parsed: nothing for a missing file (an empty document), false for one that
// cannot be read or parsed.
bool ReadDocument(const std::wstring& path, pugi::xml_document* doc, bool* missing) {
    *missing = false;
    const std::string native = qn::os::NativePath(path);
    // Existence is tested before reading, because a missing file is a normal state while one that
    // exists but cannot be read must stop both Load and Save.
    if (!qn::os::PathFileExists(path)) {
        *missing = true;
        return true;
    }
    std::vector<std::uint8_t> bytes;
    if (FAILED(qn::os::ReadFileBounded(native, kMaxFileBytes, &bytes))) return false;
    // load_buffer parses a copy of its own, so the document stays valid after bytes is gone.
    const pugi::xml_parse_result r = doc->load_buffer(bytes.data(), bytes.size());
    // Well-formed XML with another root element is refused too, so Save cannot add records to an
    // unrelated file.
    return r && doc->child("PrinterCustom");
}

// The comparison is exact and case-sensitive, on UTF-8 text. When a name occurs twice the first
// record wins, for Load and Save alike, so Save rewrites the very record that Load reads. No match
// gives a null node, which tests false.
pugi::xml_node FindPrinter(const pugi::xml_document& doc, const std::string& printer) {
    for (pugi::xml_node n : doc.child("PrinterCustom").children("Printer"))
        if (printer == n.attribute("name").as_string()) return n;
    return {};
}

bool ReadCorrection(pugi::xml_node node, Correction* c) {
    if (!node) return true;  // a direction without a record is uncorrected
    const pugi::xml_attribute s = node.attribute("scale"), o = node.attribute("offset");
    // An absent attribute takes its neutral value, so a record with only offset="2" reads as scale
    // 1, offset 2.
    const double scale = s ? s.as_double(NAN) : 1.0, offset = o ? o.as_double(NAN) : 0.0;
    // The output is written only after the pair has passed, so a refused record leaves the
    // caller's Correction as it was.
    if (!ValidCorrection(scale, offset)) return false;
    c->scale = scale;
    c->offset = offset;
    return true;
}

// Holds one printer's values in memory; only Load and Save touch the file. The puts change the
// members alone, so nothing reaches the disk until Save is called.
class CalibrationData : public detail::PrintRoot, public IQnPrinterCalibration {
public:
    QN_BEGIN_INTERFACE_MAP(CalibrationData)
        QN_INTERFACE_ENTRY(IQnPrinterCalibration)
    QN_END_INTERFACE_MAP()

    HRESULT get_PrinterName(BSTR* name) override { return qn::Bstr::CopyOut(name_, name); }
    HRESULT put_PrinterName(BSTR name) override { return PutText(name_, name); }
    HRESULT get_DateText(BSTR* text) override { return qn::Bstr::CopyOut(date_, text); }
    HRESULT put_DateText(BSTR text) override { return PutText(date_, text); }
    HRESULT GetHeightCorrection(double* scale, double* offset) override { return Get(height_, scale, offset); }
    HRESULT PutHeightCorrection(double scale, double offset) override { return Put(height_, scale, offset); }
    HRESULT GetWidthCorrection(double* scale, double* offset) override { return Get(width_, scale, offset); }
    HRESULT PutWidthCorrection(double scale, double offset) override { return Put(width_, scale, offset); }

    HRESULT Load(BSTR path, BSTR printer) override {
        if (!path || !SysStringLen(path)) return E_INVALIDARG;
        return qn::ComGuard([&]() -> HRESULT {
            pugi::xml_document doc;
            bool missing = false;
            if (!ReadDocument(qn::ToWString(path), &doc, &missing)) return E_FAIL;
            pugi::xml_node node = missing ? pugi::xml_node() : FindPrinter(doc, qn::ToUtf8(qn::ToWString(printer)));
            // A missing file and a missing record end up here together. The members are reset so
            // that an object used for several printers does not keep the previous one's
            // correction. S_FALSE passes SUCCEEDED, so a caller that needs a real record must
            // compare with S_OK.
            if (!node) {
                name_.clear();
                date_.clear();
                height_ = width_ = Correction{};
                return S_FALSE;
            }
            // Everything is read into locals and checked first; the members change only after the
            // last check, so every E_FAIL leaves the object's earlier values whole.
            Correction h, w;
            if (!ReadCorrection(node.child("Height"), &h) || !ReadCorrection(node.child("Width"), &w)) return E_FAIL;
            std::wstring name = qn::FromUtf8(node.attribute("name").as_string());
            std::wstring date = qn::FromUtf8(node.attribute("date").as_string());
            if (name.size() > kMaxText || date.size() > kMaxText) return E_FAIL;
            name_ = std::move(name);
            date_ = std::move(date);
            height_ = h;
            width_ = w;
            return S_OK;
        });
    }

    // Reads the whole file, replaces or adds one record and writes everything back. The record is
    // named by the printer argument, not by name_, so values loaded for one printer can be stored
    // under another; name_ itself stays unchanged.
    HRESULT Save(BSTR path, BSTR printer) override {
        if (!path || !SysStringLen(path) || !printer || !SysStringLen(printer)) return E_INVALIDARG;
        return qn::ComGuard([&]() -> HRESULT {
            const std::wstring file = qn::ToWString(path);
            pugi::xml_document doc;
            bool missing = false;
            if (!ReadDocument(file, &doc, &missing)) return E_FAIL;
            // A missing file leaves the document empty, so the declaration and root are built
            // here. In the other case ReadDocument has already made sure that the root exists.
            if (missing) {
                pugi::xml_node decl = doc.append_child(pugi::node_declaration);
                decl.append_attribute("version") = "1.0";
                decl.append_attribute("encoding") = "UTF-8";
                doc.append_child("PrinterCustom").append_attribute("version") = 1;
            }
            const std::string key = qn::ToUtf8(qn::ToWString(printer));
            pugi::xml_node root = doc.child("PrinterCustom");
            pugi::xml_node node = FindPrinter(doc, key);
            // A new printer goes after the existing ones, while a known one keeps its place in the
            // file.
            if (!node) node = root.append_child("Printer");
            // The old record is emptied before refilling, since appending alone would leave
            // duplicate attributes and a second Height and Width. Anything else stored inside that
            // record is dropped as well.
            node.remove_attributes();
            node.remove_children();
            node.append_attribute("name") = key.c_str();
            // The date is whatever was put or loaded; Save does not stamp the current time.
            node.append_attribute("date") = qn::ToUtf8(date_).c_str();
            auto put = [&](const char* tag, const Correction& c) {
                pugi::xml_node n = node.append_child(tag);
                n.append_attribute("scale") = c.scale;
                n.append_attribute("offset") = c.offset;
            };
            put("Height", height_);
            put("Width", width_);
            // The document is serialized in memory first, so the target is replaced only once the
            // full text and its size are known.
            std::ostringstream out;
            doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
            const std::string text = out.str();
            return qn::os::WriteFileReplacing(qn::os::NativePath(file), text.data(), text.size());
        });
    }

private:
    static HRESULT PutText(std::wstring& member, BSTR v) {
        if (SysStringLen(v) > kMaxText) return E_INVALIDARG;
        return qn::ComGuard([&] { member = qn::ToWString(v); });
    }
    static HRESULT Get(const Correction& c, double* scale, double* offset) {
        // Both pointers are tested before either is written, so a failed get leaves no half
        // result.
        if (!scale || !offset) return E_POINTER;
        *scale = c.scale;
        *offset = c.offset;
        return S_OK;
    }
    static HRESULT Put(Correction& c, double scale, double offset) {
        if (!ValidCorrection(scale, offset)) return E_INVALIDARG;
        c.scale = scale;
        c.offset = offset;
        return S_OK;
    }

    std::wstring name_, date_;
    Correction height_, width_;
};

}  // namespace

HRESULT CreateCalibrationData(IQnPrinterCalibration** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    qn::ComObject<CalibrationData>* c = nullptr;
    HRESULT hr = qn::CreateComObject(&c);
    if (FAILED(hr)) return hr;
    *out = c;
    return S_OK;
}

// Goes through the same object as other callers, so the limits and checks of Load hold here too.
std::optional<PrinterCorrection> ReadPrinterCorrection(const std::wstring& path, const std::wstring& printer) {
    ComPtr<IQnPrinterCalibration> c;
    // The test is against S_OK, not FAILED, because Load answers S_FALSE for a missing record and
    // that must give no correction instead of a neutral one.
    if (FAILED(CreateCalibrationData(&c)) || c->Load(qn::Bstr(path).Get(), qn::Bstr(printer).Get()) != S_OK)
        return std::nullopt;
    PrinterCorrection out;
    qn::Bstr date;
    c->get_DateText(date.Out());
    out.date = date.Str();
    // These gets fail only on null pointers, so their results need no check.
    c->GetHeightCorrection(&out.height.scale, &out.height.offset);
    c->GetWidthCorrection(&out.width.scale, &out.width.offset);
    return out;
}

}  // namespace qn::print
