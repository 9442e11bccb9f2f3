// PDF files for tests: pages drawn by cairo's PDF surface, pages of a small writer of our
// own where a page needs what cairo cannot write (a turned page, a crop box, a page
// count), and a copy protected by qpdf. Header-only; the including test links cairo.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qn::testing {

// A page drawn by cairo: size in points and a drawing step.
struct CairoPage {
    double width, height;
    void (*draw)(cairo_t*, double w, double h);
};

inline void WriteCairoPdf(const std::filesystem::path& path, const std::vector<CairoPage>& pages) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), pages[0].width, pages[0].height);
    cairo_t* cr = cairo_create(surface);
    for (const auto& p : pages) {
        cairo_pdf_surface_set_size(surface, p.width, p.height);
        if (p.draw) p.draw(cr, p.width, p.height);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

// Red over the left half of the page.
inline void RedLeftHalf(cairo_t* cr, double w, double h) {
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, w / 2, h);
    cairo_fill(cr);
}

// A PDF of our own: each page's media box, turn, content stream and extra entries.
struct RawPage {
    double width, height;
    int rotate = 0;
    std::string content;
    std::string extra = "";
};

inline std::string RawPdf(const std::vector<RawPage>& pages, const std::string& pagesExtra = "") {
    std::vector<std::string> objects;  // object i + 1
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + pagesExtra + " >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const RawPage& p = pages[i];
        std::ostringstream page;
        page << std::fixed;
        page << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << p.width << ' ' << p.height << "] /Rotate " << p.rotate
             << " /Contents " << 4 + 2 * i << " 0 R " << p.extra << " >>";
        objects.push_back(page.str());
        objects.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content + "\nendstream");
    }
    std::string out = "%PDF-1.4\n";  // numbers below are written without exponents
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (std::size_t off : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Red over the left half of a w × h page (PDF coordinates).
inline std::string RedLeftHalfContent(double w, double h) {
    std::ostringstream s;
    s << std::fixed << "1 0 0 rg 0 0 " << w / 2 << ' ' << h << " re f";
    return s.str();
}

inline void WritePdfBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

inline bool HaveTool(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// A copy of plain protected by qpdf with the user password (AES-256); false without qpdf
// or when it fails.
inline bool ProtectPdf(const std::filesystem::path& plain, const std::filesystem::path& locked,
                       const std::string& userPassword, const std::string& ownerPassword = "owner-secret") {
    if (!HaveTool("qpdf")) return false;
    std::string cmd = "qpdf --encrypt '" + userPassword + "' '" + ownerPassword + "' 256 -- '" + plain.string() + "' '" +
                      locked.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace qn::testing
