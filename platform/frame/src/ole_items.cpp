// The OLE object classes of this system, client items made from files, and the verb
// server that opens an object's file through the desktop opener.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <filesystem>
#include <set>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/frame/ole.h"
#include "qn/os/files.h"
#include "qn/os/image.h"
#include "qn/os/paths.h"
#include "qn/os/shell.h"
#include "qn/os/utf16.h"
#include "qn/registry.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"
#include "qn/utf16.h"

namespace qn::frame {

namespace {

// One inch in HIMETRIC units of 0.01 mm. It is the side of the square given to an item that has no
// usable picture.
constexpr LONG kInchHimetric = 2540;
constexpr int kPictureSide = 1024;  // the longest side of a picture an item keeps
// Exactly eight characters with no terminating zero; PackOleFile and UnpackOleFile both count on
// that length.
constexpr char kPackMagic[8] = {'Q', 'N', 'O', 'L', 'E', 'P', 'K', 'G'};

std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// The package class must stay first, because OleClassForFile falls back on front(). Extensions are
// kept in lower case with their dot, since OleClassTakesFile lowers only the file's side of the
// comparison.
const std::vector<OleObjectClass>& OwnClasses() {
    static const std::vector<OleObjectClass> classes = {
        {CLSID_QnOlePackage, L"Package", {}, true, false, true},
        {CLSID_QnOlePicture,
         L"Picture",
         {L".bmp", L".dib", L".jpg", L".jpeg", L".gif", L".png", L".tif", L".tiff"},
         false,
         true,
         true},
        {CLSID_QnOleTextDocument, L"Text Document", {L".txt"}, false, false, true},
    };
    return classes;
}

// The image of a file for an item's picture, at most kPictureSide on its long side, and
// its extent in HIMETRIC at the resolution it stores (96 dots an inch when none).
bool FilePicture(const std::string& path, qn::os::RasterImage* picture, LONG* cx, LONG* cy) {
    qn::os::ImageInfo info;
    if (!qn::os::ReadImageInfo(path, &info).ok() || info.width <= 0 || info.height <= 0) return false;
    qn::os::DecodeRequest req;
    req.layout = qn::os::PixelLayout::Bgra8;
    // Only the longer side is set in the request: for 4000 x 3000 that is width = 1024, for 3000 x
    // 4000 height = 1024. A square image takes the width branch, and a smaller one is requested
    // with neither side set.
    if (info.width > kPictureSide || info.height > kPictureSide) {
        if (info.width >= info.height)
            req.width = kPictureSide;
        else
            req.height = kPictureSide;
    }
    if (!qn::os::DecodeImage(path, req, picture).ok()) return false;
    // The extent comes from the file's own pixel size, not the reduced picture. 300 pixels at 96
    // dpi give 300 * 2540 / 96 = 7937.5, rounded to 7938. The cap of 1e8 keeps the result inside a
    // 32-bit LONG however low the stored resolution is.
    const double xdpi = info.resolution && info.resolution->xDpi > 0 ? info.resolution->xDpi : 96.0;
    const double ydpi = info.resolution && info.resolution->yDpi > 0 ? info.resolution->yDpi : 96.0;
    *cx = static_cast<LONG>(std::lround(std::min(info.width * 2540.0 / xdpi, 1e8)));
    *cy = static_cast<LONG>(std::lround(std::min(info.height * 2540.0 / ydpi, 1e8)));
    // A tiny image at a huge resolution can round to 0: one pixel at 6000 dpi is 0.42. The picture
    // and the extents have been written by then, so a caller must ignore them on false.
    return *cx > 0 && *cy > 0;
}

// Lets a caller set the user's message and return the code in one statement; why may be null when
// no message is wanted.
HRESULT Fail(std::wstring* why, std::wstring text, HRESULT hr) {
    if (why) *why = std::move(text);
    return hr;
}

// A message of the host's OLE services, shown with the resource library current (the
// UI service asks it of every call).
int Say(const std::wstring& text, UINT type) {
    qn::ui::ScopedResourceModule res(qn::ui::AppResourcesHandle());
    return qn::ui::MessageBoxText(text, L"Open object", type);
}

// A file name safe to write in a folder of our own: its last component, control
// characters replaced, never empty nor starting with a dot or a dash.
std::wstring SafeFileName(std::wstring_view name) {
    std::wstring s = qn::os::PathFindFileName(name);
    for (wchar_t& c : s)
        if (c < 0x20 || c == 0x7F || c == L'/' || c == L'\\') c = L'_';
    // The cut keeps the end of the name, so a short extension survives. It has to come before the
    // next test, as it can leave a dot or dash in front. ".profile" becomes "object.profile".
    if (s.size() > 120) s = s.substr(s.size() - 120);
    if (s.empty() || s[0] == L'.' || s[0] == L'-') s = L"object" + s;
    return s;
}

// Writes an embedded file's bytes into a new private folder (mode 0700) under the
// temporary folder; the file is readable by its owner only. The path, or empty.
std::string ExtractCopy(const std::wstring& name, const std::vector<std::uint8_t>& bytes, HRESULT* hr) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "qn-ole-XXXXXX").string();
    // mkdtemp creates the folder and writes its real name over the X's in place, so from here on
    // pattern is the folder's path.
    if (ec || !::mkdtemp(pattern.data())) {
        *hr = E_FAIL;
        return {};
    }
    const std::string path = pattern + "/" + qn::os::NativePath(SafeFileName(name));
    *hr = qn::os::WriteFileReplacing(path, bytes.data(), bytes.size(), 0600);
    return SUCCEEDED(*hr) ? path : std::string();
}

// Takes over the array and destroys it, so the caller must not touch sa afterwards. Null gives an
// empty vector.
std::vector<std::uint8_t> TakeBytes(SAFEARRAY* sa) {
    std::vector<std::uint8_t> out;
    if (!sa) return out;
    // These presets describe an empty array, so nothing is copied if the bounds can't be read.
    // Both bounds are inclusive: 0 and 9 mean 10 bytes.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(sa, 1, &lo);
    SafeArrayGetUBound(sa, 1, &hi);
    void* data = nullptr;
    if (hi >= lo && SUCCEEDED(SafeArrayAccessData(sa, &data))) {
        out.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + (hi - lo + 1));
        SafeArrayUnaccessData(sa);
    }
    SafeArrayDestroy(sa);
    return out;
}

// stat follows symbolic links, so a link to a regular file counts, while folders, devices and
// dangling links don't.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// A null item reads as QNOLEITEM_NONE, which lets callers compare the type without a null test of
// their own.
LONG OleItemType(IQnOleClientItem* item) {
    LONG t = QNOLEITEM_NONE;
    if (item) item->GetItemType(&t);
    return t;
}

CLSID OleItemClass(IQnOleClientItem* item) {
    CLSID c{};
    if (item) item->GetClassID(&c);
    return c;
}

std::wstring OleItemLink(IQnOleClientItem* item) {
    qn::Bstr p;
    if (item) item->get_LinkPath(p.Out());
    return p.Str();
}

std::vector<std::uint8_t> OleItemNativeData(IQnOleClientItem* item) {
    SAFEARRAY* sa = nullptr;
    if (item) item->GetNativeData(&sa);
    return TakeBytes(sa);
}

OleItemPicture OleItemPictureOf(IQnOleClientItem* item) {
    OleItemPicture p;
    SAFEARRAY* sa = nullptr;
    if (item) item->GetPicture(&p.width, &p.height, &sa);
    p.bgra = TakeBytes(sa);
    return p;
}

bool OleFileExists(std::wstring_view path) { return IsRegularFile(qn::os::NativePath(path)); }

std::vector<OleObjectClass> OleObjectClasses() {
    std::vector<OleObjectClass> out = OwnClasses();
    std::set<std::wstring> seen;
    // Seeding the set with the built-in classes makes them win over a registry entry with the same
    // CLSID.
    for (const auto& c : out) seen.insert(qn::GuidToString(c.clsid));
    qn::Registry& reg = qn::Registry::ClassesRoot();
    for (const std::wstring& key : reg.SubKeys(L"CLSID")) {
        CLSID clsid{};
        // Only keys that parse as a GUID and have an Insertable subkey are offered.
        if (!qn::ParseGuid(key, &clsid) || !reg.KeyExists(L"CLSID\\" + key + L"\\Insertable")) continue;
        // The text compared is printed from the parsed GUID, so two spellings of one key count as
        // the same class.
        if (!seen.insert(qn::GuidToString(clsid)).second) continue;
        OleObjectClass c;
        c.clsid = clsid;
        auto name = reg.GetValue(L"CLSID\\" + key);
        c.name = name && !name->empty() ? *name : qn::GuidToString(clsid);
        out.push_back(std::move(c));
    }
    return out;
}

// Builds the whole list, registry included, on each call, and returns a copy because that list
// ends with the loop.
std::optional<OleObjectClass> FindOleObjectClass(REFCLSID clsid) {
    for (auto& c : OleObjectClasses())
        if (c.clsid == clsid) return c;
    return std::nullopt;
}

// Needs an extension unless the class takes any file: "photo.JPG" is looked up as ".jpg", and a
// name with no extension matches no list.
bool OleClassTakesFile(const OleObjectClass& cls, std::wstring_view name) {
    if (cls.anyFile) return true;
    const std::wstring ext = Lower(qn::os::PathFindExtension(name));
    return !ext.empty() && std::find(cls.extensions.begin(), cls.extensions.end(), ext) != cls.extensions.end();
}

// Passes over the take-anything class in the loop, so it is chosen only when no listed extension
// fits: "a.txt" gives the text class, "a.zip" the package. Registry classes are not considered.
OleObjectClass OleClassForFile(std::wstring_view path) {
    for (const auto& c : OwnClasses())
        if (!c.anyFile && OleClassTakesFile(c, path)) return c;
    return OwnClasses().front();
}

// Layout: the 8 magic bytes, the name's length as 4 bytes with the lowest first, the name in
// UTF-16LE, then the file's bytes. The length counts bytes, not units: "a.txt" stores 10, and the
// contents start at offset 12 + 10 = 22. UnpackOleFile must change along with it.
std::vector<std::uint8_t> PackOleFile(std::wstring_view name, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> units;
    qn::os::AppendUtf16Le(&units, name.substr(0, qn::Utf16Fit(name, kOlePackedNameMax)));
    std::vector<std::uint8_t> out(kPackMagic, kPackMagic + 8);
    const auto n = static_cast<std::uint32_t>(units.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), units.begin(), units.end());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

bool UnpackOleFile(const std::vector<std::uint8_t>& data, PackedOleFile* out) {
    if (data.size() < 12 || !std::equal(kPackMagic, kPackMagic + 8, data.begin())) return false;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(data[8 + i]) << (8 * i);
    // An odd length can't be UTF-16. The last test compares with what follows the 12-byte header,
    // which the size check above keeps from wrapping below zero, so the name can't run past the
    // data.
    if (n % 2 || n > 2 * kOlePackedNameMax || n > data.size() - 12) return false;
    // A null out only asks whether the data is a package. On false, out is left untouched, which
    // RunOleVerb relies on.
    if (out) {
        out->name = qn::os::DecodeUtf16Le(data.data() + 12, n);
        out->bytes.assign(data.begin() + 12 + n, data.end());
    }
    return true;
}

// A linked item gives its whole link path, an embedded one only the name packed with it. Native
// data in another form gives an empty string.
std::wstring OleItemFileName(IQnOleClientItem* item) {
    if (OleItemType(item) == QNOLEITEM_LINKED) return OleItemLink(item);
    PackedOleFile f;
    if (OleItemType(item) == QNOLEITEM_EMBEDDED && UnpackOleFile(OleItemNativeData(item), &f)) return f.name;
    return {};
}

HRESULT CreateOleItemFromFile(IQnOleClientItem* item, std::wstring_view path, bool link, std::wstring* why) {
    if (!item) return E_POINTER;
    return qn::ComGuard([&]() -> HRESULT {
        std::error_code ec;
        // The link stores this absolute path, so it doesn't depend on the current folder later on.
        const std::filesystem::path abs = std::filesystem::absolute(qn::os::NativePath(path), ec).lexically_normal();
        const std::wstring shown(path);
        if (ec || !IsRegularFile(abs.string()))
            return Fail(why, L"The file \"" + shown + L"\" does not exist.", STG_E_FILENOTFOUND);
        const OleObjectClass cls = OleClassForFile(path);
        qn::os::RasterImage picture;
        LONG cx = kInchHimetric, cy = kInchHimetric;
        const bool hasPicture = cls.picture && FilePicture(abs.string(), &picture, &cx, &cy);
        // FilePicture may have failed after writing an extent, so the default inch is put back.
        if (!hasPicture) cx = cy = kInchHimetric;
        HRESULT hr;
        if (link) {
            hr = item->CreateLinked(cls.clsid, qn::Bstr(qn::FromUtf8(abs.string())).Get(), cx, cy);
        } else {
            std::vector<std::uint8_t> bytes;
            // The bound stays 4096 bytes under the item's limit to leave room for the header and
            // name that PackOleFile adds.
            hr = qn::os::ReadFileBounded(abs.string(), QNOLE_MAX_BYTES - 4096, &bytes);
            if (hr == QN_E_FILE_TOO_LARGE) return Fail(why, L"The file \"" + shown + L"\" is too large to embed.", hr);
            if (FAILED(hr)) return Fail(why, L"The file \"" + shown + L"\" cannot be read.", hr);
            auto data = PackOleFile(qn::os::PathFindFileName(path), bytes);
            hr = item->CreateEmbedded(cls.clsid, data.data(), static_cast<ULONG>(data.size()), cx, cy);
        }
        if (FAILED(hr)) return Fail(why, L"The object cannot be made from \"" + shown + L"\".", hr);
        // The result is ignored on purpose of the flow: the item already exists and is kept even
        // if it takes no picture.
        if (hasPicture) item->SetPicture(picture.width, picture.height, picture.pixels.data());
        return S_OK;
    });
}

HRESULT UpdateOleLink(IQnOleClientItem* item, std::wstring* why) {
    if (!item) return E_POINTER;
    if (OleItemType(item) != QNOLEITEM_LINKED) return E_INVALIDARG;
    return qn::ComGuard([&]() -> HRESULT {
        const std::wstring path = OleItemLink(item);
        const std::string native = qn::os::NativePath(path);
        if (!OleFileExists(path))
            return Fail(why, L"The linked file \"" + path + L"\" cannot be found.", STG_E_FILENOTFOUND);
        auto cls = FindOleObjectClass(OleItemClass(item));
        // S_FALSE means the link's file is there but its class draws no picture from it, so the
        // item is unchanged.
        if (!cls || !cls->picture) return S_FALSE;
        qn::os::RasterImage picture;
        LONG cx = 0, cy = 0;
        if (!FilePicture(native, &picture, &cx, &cy))
            return Fail(why, L"The linked file \"" + path + L"\" is not an image any more.", E_FAIL);
        // Only the pixels are replaced; the extent just computed is not handed to the item.
        return item->SetPicture(picture.width, picture.height, picture.pixels.data());
    });
}

// Apart from hide, every verb number leads to the same open action. S_FALSE means nothing was
// opened, including when the user declines.
HRESULT RunOleVerb(IQnOleClientItem* item, LONG verb) {
    if (!item) return E_POINTER;
    if (verb == OLEIVERB_HIDE) return S_FALSE;
    return qn::ComGuard([&]() -> HRESULT {
        const LONG type = OleItemType(item);
        if (type == QNOLEITEM_LINKED) {
            const std::wstring path = OleItemLink(item);
            if (!OleFileExists(path)) {
                Say(L"The linked file \"" + path + L"\" cannot be found. Nothing was opened.", MB_OK | MB_ICONWARNING);
                return OLE_E_CANT_BINDTOSOURCE;
            }
            if (Say(L"Open the linked file \"" + path + L"\" with the desktop's program for it?",
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
                return S_FALSE;
            HRESULT hr = qn::os::OpenWithDesktop(path);
            if (FAILED(hr)) Say(L"The file \"" + path + L"\" could not be opened.", MB_OK | MB_ICONWARNING);
            return hr;
        }
        if (type != QNOLEITEM_EMBEDDED) return OLEOBJ_E_NOVERBS;
        const CLSID clsid = OleItemClass(item);
        // The class only has to be known, here or in the registry; the file itself still goes to
        // the desktop's opener.
        auto cls = FindOleObjectClass(clsid);
        if (!cls) {
            Say(L"No program on this system opens objects of the class " + qn::GuidToString(clsid) +
                    L". Nothing was run.",
                MB_OK | MB_ICONWARNING);
            return REGDB_E_CLASSNOTREG;
        }
        PackedOleFile file;
        auto data = OleItemNativeData(item);
        if (!UnpackOleFile(data, &file)) {
            // Native data without the package header is taken whole as the file, named after the
            // class's first extension, for example "object.bmp" for a picture.
            file.bytes = std::move(data);
            file.name = L"object" + (cls->extensions.empty() ? std::wstring() : cls->extensions.front());
        }
        if (file.bytes.empty()) {
            Say(L"The " + cls->name + L" object holds no file to open. Nothing was run.", MB_OK | MB_ICONINFORMATION);
            return S_FALSE;
        }
        // Cleaned before the question so that the user sees the name the copy will get.
        // ExtractCopy cleans it again, with the same result.
        const std::wstring name = SafeFileName(file.name);
        if (Say(L"Open a copy of the embedded file \"" + name +
                    L"\" with the desktop's program for it? Changes made to the copy stay outside the drawing.",
                MB_YESNO | MB_ICONQUESTION) != IDYES)
            return S_FALSE;
        HRESULT hr = S_OK;
        const std::string copy = ExtractCopy(name, file.bytes, &hr);
        if (SUCCEEDED(hr)) hr = qn::os::OpenWithDesktop(qn::FromUtf8(copy));
        if (FAILED(hr)) Say(L"The embedded file \"" + name + L"\" could not be opened.", MB_OK | MB_ICONWARNING);
        return hr;
    });
}

}  // namespace qn::frame
