// A neutral drawing: what the drawing converters read from and write to foreign CAD
// data (DXF, qn/os/dxf.h), in the host's own terms, so that the clipboard's commands map
// the drafting database onto it and back one object for one object:
//
//   layer table          Layer (name, colour, on, locked, frozen, line type)
//   line-type table      LineType (name, dash values: positive drawn, negative gaps)
//   text styles          TextStyle (name, font, height, width factor)
//   block definitions    Block (name, base point, entities)
//   attribute data       Attributes (layer, line type, colour, line width, scale)
//   line, arc, circle,   Line, Arc, Circle, Ellipse (angles in radians, counter-
//   ellipse              clockwise; the ellipse's axis vector's length is its radius)
//   polyline, point      Polyline (vertices with bulges, closed flag)
//   curve
//   text                 Text (string, height, rotation, style, alignment, wrap width)
//   block reference      Insert (block, insertion point, scales, rotation,
//                        attributes with tag and text)
//   fill                 Solid (three or four corners) and Hatch (boundary loops)
//
// Names are UTF-8 and compared without regard to ASCII case (as the tables do). A text's
// line breaks are '\n'. Colours are by layer, by block, the foreground colour or an RGB
// value in the host's order (0x00BBGGRR).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qn::os::drawing {

struct Point {
    double x = 0, y = 0, z = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Color {
    enum class Kind : std::uint8_t { ByLayer, ByBlock, Foreground, Rgb };
    Kind kind = Kind::ByLayer;
    std::uint32_t rgb = 0;  // 0x00BBGGRR when kind is Rgb

    static constexpr Color ByLayer() { return {Kind::ByLayer, 0}; }
    static constexpr Color ByBlock() { return {Kind::ByBlock, 0}; }
    static constexpr Color Foreground() { return {Kind::Foreground, 0}; }
    static constexpr Color Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return {Kind::Rgb, std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16};
    }
    std::uint8_t Red() const { return static_cast<std::uint8_t>(rgb); }
    std::uint8_t Green() const { return static_cast<std::uint8_t>(rgb >> 8); }
    std::uint8_t Blue() const { return static_cast<std::uint8_t>(rgb >> 16); }
    friend bool operator==(const Color&, const Color&) = default;
};

// Line widths in millimetres, or one of these.
constexpr double kLineWidthByLayer = -1;
constexpr double kLineWidthByBlock = -2;
constexpr double kLineWidthDefault = -3;

constexpr const char* kLineTypeByLayer = "BYLAYER";
constexpr const char* kLineTypeByBlock = "BYBLOCK";
constexpr const char* kLineTypeContinuous = "CONTINUOUS";

struct Attributes {
    std::string layer = "0";
    std::string lineType = kLineTypeByLayer;  // by layer, by block or a line type's name
    Color color;
    double lineWidth = kLineWidthByLayer;
    double lineTypeScale = 1.0;
    friend bool operator==(const Attributes&, const Attributes&) = default;
};

struct Line {
    Point start, end;
    friend bool operator==(const Line&, const Line&) = default;
};

// Counter-clockwise from startAngle to endAngle.
struct Arc {
    Point center;
    double radius = 0;
    double startAngle = 0, endAngle = 0;
    friend bool operator==(const Arc&, const Arc&) = default;
};

struct Circle {
    Point center;
    double radius = 0;
    friend bool operator==(const Circle&, const Circle&) = default;
};

// Points centre + cos t · majorAxis + sin t · ratio · (majorAxis turned a quarter
// counter-clockwise), t from startParam to endParam (0 to 2π for a whole ellipse).
struct Ellipse {
    Point center;
    Point majorAxis;
    double ratio = 1;  // minor / major, in (0, 1]
    double startParam = 0, endParam = 6.283185307179586;
    friend bool operator==(const Ellipse&, const Ellipse&) = default;
};

// A vertex's bulge is the tangent of a quarter of the included angle of the arc to the
// next vertex (0 straight, positive counter-clockwise).
struct Vertex {
    double x = 0, y = 0, bulge = 0;
    friend bool operator==(const Vertex&, const Vertex&) = default;
};

struct Polyline {
    std::vector<Vertex> vertices;
    bool closed = false;
    double elevation = 0;  // z of every vertex
    friend bool operator==(const Polyline&, const Polyline&) = default;
};

enum class HAlign : std::uint8_t { Left, Center, Right };
enum class VAlign : std::uint8_t { Baseline, Bottom, Middle, Top };

struct Text {
    Point position;  // where the alignment puts it
    std::string text;
    double height = 1;
    double rotation = 0;  // radians
    double widthFactor = 1;
    std::string style = "Standard";
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Baseline;
    double wrapWidth = 0;  // 0: no wrapping
    friend bool operator==(const Text&, const Text&) = default;
};

struct Attribute {
    std::string tag;
    Text text;
    friend bool operator==(const Attribute&, const Attribute&) = default;
};

// Places a block: its base point lands on position, scaled then rotated (radians).
// Columns and rows repeat it at the spacings (along the rotated axes).
struct Insert {
    std::string block;
    Point position;
    double xScale = 1, yScale = 1, zScale = 1;
    double rotation = 0;
    int columns = 1, rows = 1;
    double columnSpacing = 0, rowSpacing = 0;
    std::vector<Attribute> attributes;
    friend bool operator==(const Insert&, const Insert&) = default;
};

// A filled triangle or quadrilateral, corners in outline order.
struct Solid {
    std::vector<Point> corners;
    friend bool operator==(const Solid&, const Solid&) = default;
};

struct HatchEdge {
    enum class Kind : std::uint8_t { Line, Arc, Ellipse };
    Kind kind = Kind::Line;
    Point start, end;  // line
    Point center;      // arc and ellipse
    double radius = 0;  // arc
    Point majorAxis;    // ellipse
    double ratio = 1;   // ellipse
    double startAngle = 0, endAngle = 0;  // arc angles or ellipse parameters, radians
    bool counterClockwise = true;
    friend bool operator==(const HatchEdge&, const HatchEdge&) = default;
};

// A boundary loop: either a closed polyline (vertices with bulges) or a chain of edges.
struct HatchLoop {
    std::vector<Vertex> vertices;  // a polyline loop when edges is empty
    std::vector<HatchEdge> edges;
    friend bool operator==(const HatchLoop&, const HatchLoop&) = default;
};

struct Hatch {
    bool solid = true;
    std::string pattern = "SOLID";
    double patternAngle = 0;  // radians
    double patternScale = 1;
    std::vector<HatchLoop> loops;
    friend bool operator==(const Hatch&, const Hatch&) = default;
};

using Geometry = std::variant<Line, Arc, Circle, Ellipse, Polyline, Text, Insert, Solid, Hatch>;

struct Entity {
    Attributes attributes;
    Geometry geometry;
    friend bool operator==(const Entity&, const Entity&) = default;
};

struct Layer {
    std::string name;
    Color color = Color::Foreground();  // an RGB value or the foreground colour
    bool on = true;
    bool locked = false;
    bool frozen = false;
    std::string lineType = kLineTypeContinuous;
    double lineWidth = kLineWidthDefault;
    friend bool operator==(const Layer&, const Layer&) = default;
};

struct LineType {
    std::string name;
    std::string description;
    std::vector<double> dashes;  // empty: continuous
    friend bool operator==(const LineType&, const LineType&) = default;
};

struct TextStyle {
    std::string name;
    std::string font;     // font file or family name
    double height = 0;    // 0: each text gives its height
    double widthFactor = 1;
    double obliqueAngle = 0;  // radians
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct Block {
    std::string name;
    Point basePoint;
    std::vector<Entity> entities;
    friend bool operator==(const Block&, const Block&) = default;
};

struct Drawing {
    std::vector<Layer> layers;
    std::vector<LineType> lineTypes;
    std::vector<TextStyle> textStyles;
    std::vector<Block> blocks;
    std::vector<Entity> entities;  // the model space
    std::optional<Point> insertionBase;
    // What a reader met and left out, by kind (for example "SPLINE", "DIMENSION",
    // "paper space"), with counts. Not written.
    std::map<std::string, std::size_t> skipped;

    const Block* FindBlock(std::string_view name) const;
    const Layer* FindLayer(std::string_view name) const;
};

// Equal without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

}  // namespace qn::os::drawing
