// DXF, the foreign CAD data of the clipboard and the drawing converters: a drawing
// (qn/os/drawing.h) read from and written to DXF text, in memory or in files, over
// dxflib.
//
// Reading:
//   - Only text DXF is read; binary DXF is refused (Error::Binary) before dxflib sees
//     it. The whole input is checked first: group codes, numbers (a non-finite or
//     unreadable number is refused), line lengths, sections, the closing EOF (its absence
//     means truncated data), and the counts that size what dxflib allocates. Damaged
//     input gives Error::Damaged, input beyond the limits Error::TooLarge; either leaves
//     the output drawing untouched.
//   - Strings are turned into UTF-8 from the file's code page ($DWGCODEPAGE; UTF-8 from
//     AC1021 on) with "\U+XXXX" escapes resolved; TEXT's "%%" codes and MTEXT's
//     formatting codes become plain text ("\P" a line break).
//   - Entities drawn in a mirrored plane (extrusion 0, 0, -1) are turned into the plain
//     plane where the model can hold them (arcs, circles, polylines, solids, inserts);
//     other entities out of the drawing plane, kinds the model lacks, paper-space
//     entities and entities with unusable values (a radius of 0, a text of no height, an
//     insert of a missing block, ...) are left out and counted in Drawing::skipped.
//   - Block references that form a cycle are refused (Error::Damaged).
// Writing gives AC1015 (R2000) text in Windows-1252 (other characters as "\U+XXXX"),
// complete tables (layers, line types and text styles that entities name are added when
// the drawing lacks them) and RGB colours as true colours beside the nearest indexed
// colour. A drawing that cannot be written faithfully is refused (Error::Invalid): empty
// or control-character names, non-finite numbers, references to missing blocks or
// cycles, line breaks in attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qn/os/drawing.h"

namespace qn::os::dxf {

enum class Error {
    None,
    File,      // the file cannot be read or written
    Binary,    // binary DXF
    Damaged,   // not DXF, or damaged or truncated DXF
    TooLarge,  // beyond the limits
    Invalid,   // a drawing that cannot be written
};

struct Status {
    Error error = Error::None;
    std::string message;  // what and where (a line number when reading)
    explicit operator bool() const { return error == Error::None; }
};

struct Limits {
    std::size_t maxBytes = std::size_t{256} << 20;
    std::size_t maxRecords = 10'000'000;   // records of every kind (groups with code 0)
    std::size_t maxVertices = 1'000'000;   // of one polyline, spline, leader or hatch loop
    std::size_t maxTableRecords = 100'000;  // layers, line types, text styles, blocks each
    std::size_t maxNesting = 64;           // of block references inside blocks
    std::size_t maxTextBytes = 65'536;     // of one text
    std::size_t maxNameBytes = 255;
    std::size_t maxLoops = 10'000;         // of one hatch
    std::size_t maxAttributes = 10'000;    // of one block reference
    std::size_t maxArrayItems = 100'000;   // columns × rows of one block reference
};

// Reads DXF text into *out (replaced on success).
Status Read(std::string_view text, drawing::Drawing* out, const Limits& limits = {});
Status ReadFile(const std::string& path, drawing::Drawing* out, const Limits& limits = {});

// Writes the drawing as DXF text into *out (replaced on success).
Status Write(const drawing::Drawing& drawing, std::string* out);
// Writes to a temporary file beside the path and renames it over the path.
Status WriteFile(const drawing::Drawing& drawing, const std::string& path);

// The RGB value (0x00BBGGRR) of an indexed colour 1 to 255 (7 is white).
std::uint32_t IndexedColor(int index);
// The indexed colour 1 to 255 nearest to an RGB value (0x00BBGGRR), never 7.
int NearestIndexedColor(std::uint32_t rgb);

}  // namespace qn::os::dxf
