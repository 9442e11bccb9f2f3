// DXF: a drawing of every kind written and read back, foreign DXF as other programs
// write it (mirrored planes, code pages, formatting codes, kinds the drawing lacks),
// damaged, binary and oversized input refused, drawings that cannot be written refused,
// and a written file checked by an independent reader (ezdxf, when installed).
#include "qn/os/dxf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qn::os::drawing;
namespace dxf = qn::os::dxf;

namespace {

constexpr double kPi = std::numbers::pi;

// Empties the directory before use, so a test finds only the files it made itself. Each test needs
// a name of its own, as the call deletes what stands under that name.
fs::path TempDir(const std::string& name) {
    fs::path dir = fs::path(::testing::TempDir()) / "dxf_test" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A printable form of a drawing, numbers to nine significant digits (angles pass through
// degrees in the file).
class Printer {
public:
    std::string str() const { return s_.str(); }

    // Nine digits hide the rounding of radians to degrees and back, and values below 1e-12 print
    // as 0, so neither a tiny rest nor a minus zero makes two equal drawings differ. The leading
    // space keeps numbers apart.
    void Num(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " %.9g", std::fabs(v) < 1e-12 ? 0.0 : v);
        s_ << buf;
    }
    void P(const Point& p) { Num(p.x), Num(p.y), Num(p.z); }
    // Hex is switched off again because the stream keeps the setting and later counts would print
    // in hex.
    void C(const Color& c) { s_ << " colour" << static_cast<int>(c.kind) << ':' << std::hex << c.rgb << std::dec; }
    void Attr(const Attributes& a) {
        s_ << " [" << a.layer << '|' << a.lineType;
        C(a.color);
        Num(a.lineWidth), Num(a.lineTypeScale);
        s_ << "]";
    }
    void T(const Text& t) {
        s_ << " \"" << t.text << "\"";
        P(t.position), Num(t.height), Num(t.rotation), Num(t.widthFactor), Num(t.wrapWidth);
        s_ << ' ' << t.style << ' ' << static_cast<int>(t.hAlign) << static_cast<int>(t.vAlign);
    }
    // The variant picks the matching G overload; a geometry kind without one does not compile, so
    // a new kind must be added here before it can be compared.
    void E(const Entity& e) {
        Attr(e.attributes);
        std::visit([&](const auto& g) { G(g); }, e.geometry);
        s_ << '\n';
    }
    void G(const Line& l) { s_ << " LINE", P(l.start), P(l.end); }
    void G(const Arc& a) { s_ << " ARC", P(a.center), Num(a.radius), Num(a.startAngle), Num(a.endAngle); }
    void G(const Circle& c) { s_ << " CIRCLE", P(c.center), Num(c.radius); }
    void G(const Ellipse& e) { s_ << " ELLIPSE", P(e.center), P(e.majorAxis), Num(e.ratio), Num(e.startParam), Num(e.endParam); }
    void G(const Polyline& p) {
        s_ << " POLYLINE closed=" << p.closed;
        Num(p.elevation);
        for (const Vertex& v : p.vertices) Num(v.x), Num(v.y), Num(v.bulge);
    }
    void G(const Text& t) { s_ << " TEXT", T(t); }
    void G(const Insert& i) {
        s_ << " INSERT " << i.block;
        P(i.position), Num(i.xScale), Num(i.yScale), Num(i.zScale), Num(i.rotation);
        s_ << ' ' << i.columns << 'x' << i.rows;
        Num(i.columnSpacing), Num(i.rowSpacing);
        for (const Attribute& a : i.attributes) s_ << " {" << a.tag, T(a.text), s_ << '}';
    }
    void G(const Solid& s) {
        s_ << " SOLID";
        for (const Point& p : s.corners) P(p);
    }
    // Prints all fields of an edge whatever its kind. A line edge's radius and ratio must
    // therefore come back from a read with their default values, too.
    void G(const Hatch& h) {
        s_ << " HATCH " << h.solid << ' ' << h.pattern;
        Num(h.patternAngle), Num(h.patternScale);
        for (const HatchLoop& l : h.loops) {
            s_ << " (";
            for (const Vertex& v : l.vertices) Num(v.x), Num(v.y), Num(v.bulge);
            for (const HatchEdge& e : l.edges) {
                s_ << " e" << static_cast<int>(e.kind);
                P(e.start), P(e.end), P(e.center), Num(e.radius), P(e.majorAxis), Num(e.ratio), Num(e.startAngle),
                    Num(e.endAngle);
                s_ << e.counterClockwise;
            }
            s_ << ")";
        }
    }
    // Prints tables, blocks and entities in their stored order, so a changed order counts as a
    // difference. The skipped counts are not printed and have to be checked separately.
    void D(const Drawing& d) {
        for (const Layer& l : d.layers) {
            s_ << "layer " << l.name;
            C(l.color);
            s_ << ' ' << l.on << l.locked << l.frozen << ' ' << l.lineType;
            Num(l.lineWidth);
            s_ << '\n';
        }
        for (const LineType& t : d.lineTypes) {
            s_ << "linetype " << t.name << " \"" << t.description << "\"";
            for (double v : t.dashes) Num(v);
            s_ << '\n';
        }
        for (const TextStyle& t : d.textStyles) {
            s_ << "style " << t.name << ' ' << t.font;
            Num(t.height), Num(t.widthFactor), Num(t.obliqueAngle);
            s_ << '\n';
        }
        for (const Block& b : d.blocks) {
            s_ << "block " << b.name;
            P(b.basePoint);
            s_ << '\n';
            for (const Entity& e : b.entities) s_ << "  ", E(e);
        }
        for (const Entity& e : d.entities) E(e);
        if (d.insertionBase) s_ << "base", P(*d.insertionBase), s_ << '\n';
    }

private:
    std::ostringstream s_;
};

std::string Print(const Drawing& d) {
    Printer p;
    p.D(d);
    return p.str();
}

Attributes Attr(const char* layer, Color c = Color::ByLayer(), const char* lt = kLineTypeByLayer, double lw = kLineWidthByLayer,
                double scale = 1.0) {
    return Attributes{layer, lt, c, lw, scale};
}

// The width factor of 0.8, the rotation of pi / 6 (30 degrees) and the style "Notes" are not what
// a reader would fill in by itself, so a field lost on the way shows up.
Text MakeText(std::string s, Point at, HAlign h = HAlign::Left, VAlign v = VAlign::Baseline) {
    Text t;
    t.text = std::move(s);
    t.position = at;
    t.height = 2.5;
    t.rotation = kPi / 6;
    t.widthFactor = 0.8;
    t.style = "Notes";
    t.hAlign = h;
    t.vAlign = v;
    return t;
}

// A drawing with every table and entity kind the model has.
Drawing EveryKind() {
    Drawing d;
    d.layers = {
        {"0", Color::Foreground(), true, false, false, "CONTINUOUS", kLineWidthDefault},
        {"Walls", Color::Rgb(12, 34, 56), true, true, false, "Dashed", 0.35},
        {"Hidden", Color::Rgb(255, 0, 0), false, false, true, "CONTINUOUS", kLineWidthDefault},
        {"Maße \u00e9l\u00e8ve", Color::Foreground(), true, false, false, "CONTINUOUS", 0.5},
    };
    // A positive length is a dash, a negative one a gap and 0 a dot.
    d.lineTypes = {{"Dashed", "Dashed __ __", {5.0, -2.5}}, {"DotDash", "", {0.0, -1.0, 4.0, -1.0}}};
    d.textStyles = {{"Standard", "txt", 0, 1, 0}, {"Notes", "DejaVuSans.ttf", 0, 0.8, kPi / 12}, {"Fixed", "simplex.shx", 3.5, 1.0, 0}};
    Block door{"Door", {1, 2, 0}, {}};
    door.entities.push_back({Attr("0", Color::ByBlock(), kLineTypeByBlock, kLineWidthByBlock), Line{{0, 0, 0}, {0, 10, 0}}});
    door.entities.push_back({Attr("0"), Arc{{0, 0, 0}, 10, 0, kPi / 2}});
    // Frame inserts Door, which gives one level of nesting; the block cycle case further down
    // relies on it.
    Block frame{"Frame", {0, 0, 0}, {}};
    Insert inner;
    inner.block = "Door";
    inner.position = {5, 5, 0};
    frame.entities.push_back({Attr("Walls"), inner});
    d.blocks = {door, frame};

    // Other tests use this order: the line must stay first and the arc second, and the independent
    // reader looks at the first circle, insert, hatch and polyline.
    auto& e = d.entities;
    e.push_back({Attr("Walls", Color::Rgb(1, 2, 3), "Dashed", 0.25, 2.0), Line{{0.1, 0.2, 0}, {100.5, -3.25, 1e-3}}});
    e.push_back({Attr("Walls", Color::Foreground()), Arc{{10, 20, 0}, 5, kPi / 4, 3 * kPi / 2}});
    e.push_back({Attr("Hidden", Color::ByBlock()), Circle{{-7, 8, 2}, 1.5}});
    e.push_back({Attr("0"), Ellipse{{0, 0, 0}, {10, 5, 0}, 0.5, 0.25, kPi}});
    // A full ellipse with a ratio of 1 has the shape of a circle but has to come back as an
    // ellipse.
    e.push_back({Attr("0"), Ellipse{{3, 3, 0}, {0, -4, 0}, 1.0, 0, 2 * kPi}});
    // The bulge is the tangent of a quarter of the arc's angle: -1 makes a half circle that runs
    // clockwise, 0.5 an arc of about 106 degrees.
    e.push_back({Attr("Walls", Color::Rgb(200, 100, 50), "DotDash"),
                 Polyline{{{0, 0, 0}, {10, 0, 0.5}, {10, 10, -1}, {0, 10, 0}}, true, 0}});
    e.push_back({Attr("0"), Polyline{{{0, 0, 0}, {5, 5, 0}}, false, 12.5}});
    e.push_back({Attr("0"), MakeText("Plain", {1, 2, 0})});
    e.push_back({Attr("0"), MakeText("  padded\tand spaced  ", {1, 3, 0})});
    e.push_back({Attr("0"), MakeText("Centred on top", {3, 4, 0}, HAlign::Center, VAlign::Top)});
    e.push_back({Attr("0"), MakeText("Right, middle", {5, 6, 0}, HAlign::Right, VAlign::Middle)});
    e.push_back({Attr("0"), MakeText("Bottom left", {5, 6, 0}, HAlign::Left, VAlign::Bottom)});
    // Mixes letters of the code page, characters outside it and literal percent signs, which must
    // not be read as "%%" codes.
    e.push_back({Attr("0"), MakeText("\u00c9t\u00e9 \u2300 20 %% 50% \u00b0 \U0001F600", {7, 8, 0})});
    // Line breaks make this an MTEXT, where braces and backslashes are formatting characters and
    // have to be escaped to come back as text.
    Text multi = MakeText("First line\nSecond {braced} \\ line\nThird \u00fc %%", {9, 9, 0}, HAlign::Center, VAlign::Middle);
    multi.wrapWidth = 40;
    e.push_back({Attr("0"), multi});
    // 600 + 1 + 300 characters without a line break. This one is written as an MTEXT too, which
    // gives the two MTEXT and six TEXT entities that the independent reader counts.
    Text wide = MakeText(std::string(600, 'x') + "\u00e9" + std::string(300, 'y'), {0, -20, 0}, HAlign::Right, VAlign::Top);
    e.push_back({Attr("0"), wide});
    Insert door1;
    door1.block = "Door";
    door1.position = {50, 60, 0};
    door1.xScale = 2, door1.yScale = -1.5, door1.zScale = 1;
    door1.rotation = kPi / 3;
    door1.attributes = {{"NUMBER", MakeText("D-17", {51, 61, 0})}, {"MAKER", MakeText("\u00d6hm & Co", {51, 58, 0}, HAlign::Center)}};
    e.push_back({Attr("Walls", Color::Rgb(0, 255, 0)), door1});
    Insert grid;
    grid.block = "Frame";
    grid.position = {-100, -100, 0};
    grid.columns = 3, grid.rows = 2;
    grid.columnSpacing = 25, grid.rowSpacing = 30;
    e.push_back({Attr("0"), grid});
    // Corners run round the outline. The file stores the last two the other way round, so the
    // writer and the reader both have to swap them.
    e.push_back({Attr("0"), Solid{{{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}}}});
    e.push_back({Attr("0"), Solid{{{10, 0, 0}, {14, 0, 0}, {12, 3, 0}}}});
    Hatch solid;
    solid.loops.push_back({{{0, 0, 0}, {10, 0, 1}, {10, 10, 0}, {0, 10, 0}}, {}});
    HatchEdge l1;
    l1.start = {20, 0, 0}, l1.end = {30, 0, 0};
    HatchEdge a1;
    a1.kind = HatchEdge::Kind::Arc;
    a1.center = {30, 5, 0};
    a1.radius = 5;
    // The start angle is negative and must come back so, not turned to 3 * pi / 2, or the printed
    // forms differ.
    a1.startAngle = -kPi / 2, a1.endAngle = kPi / 2;
    HatchEdge el;
    el.kind = HatchEdge::Kind::Ellipse;
    el.center = {25, 10, 0};
    el.majorAxis = {5, 0, 0};
    el.ratio = 0.4;
    el.startAngle = 0, el.endAngle = kPi;
    el.counterClockwise = false;
    HatchEdge l2;
    l2.start = {20, 10, 0}, l2.end = {20, 0, 0};
    // The four edges join end to end: the line to (30, 0), the arc round (30, 5) to (30, 10), the
    // half ellipse to (20, 10) and the line back to (20, 0).
    solid.loops.push_back({{}, {l1, a1, el, l2}});
    e.push_back({Attr("Walls", Color::Rgb(10, 20, 30)), solid});
    Hatch pattern;
    pattern.solid = false;
    pattern.pattern = "ANSI31";
    pattern.patternAngle = kPi / 4;
    pattern.patternScale = 2;
    pattern.loops.push_back({{{0, 0, 0}, {5, 0, 0}, {5, 5, 0}}, {}});
    e.push_back({Attr("0"), pattern});
    d.insertionBase = Point{10, 20, 0};
    return d;
}

// Goes from drawing to text to drawing to text: the first comparison finds what a read loses, the
// second finds a write that changes its own output.
TEST(Dxf, EveryKindSurvivesAWriteAndARead) {
    const Drawing d = EveryKind();
    std::string text;
    dxf::Status s = dxf::Write(d, &text);
    ASSERT_TRUE(s) << s.message;
    // Every line fits the readers' line buffers; characters outside the code page the
    // file names are escaped.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) ASSERT_LE(line.size(), 1000u);
    // U+2300 is not in the code page and so stands as an escape, while the accented letters below
    // stand as single bytes, C9 and E9.
    EXPECT_NE(text.find("\\U+2300"), std::string::npos);
    EXPECT_NE(text.find("\xc9t\xe9"), std::string::npos);
    Drawing back;
    s = dxf::Read(text, &back);
    ASSERT_TRUE(s) << s.message;
    // Compared as printed text, since angles turned to degrees and back may differ in the last
    // bits.
    EXPECT_EQ(Print(back), Print(d));
    EXPECT_TRUE(back.skipped.empty());
    // Writing what was read gives the same text.
    std::string again;
    ASSERT_TRUE(dxf::Write(back, &again));
    EXPECT_EQ(again, text);
}

// The drawing names the layer "Extra", the line type "Phantom" and the style "Other" without a
// table entry for any of them. The writer has to add the entries, or the file would refer to names
// it lacks.
TEST(Dxf, TablesThatEntitiesNameAreCompletedOnWrite) {
    Drawing d;
    d.entities.push_back({Attr("Extra", Color::ByLayer(), "Phantom"), Line{{0, 0, 0}, {1, 1, 0}}});
    Text t = MakeText("x", {0, 0, 0});
    t.style = "Other";
    d.entities.push_back({Attr("0"), t});
    std::string text;
    ASSERT_TRUE(dxf::Write(d, &text));
    Drawing back;
    ASSERT_TRUE(dxf::Read(text, &back));
    ASSERT_NE(back.FindLayer("0"), nullptr);
    ASSERT_NE(back.FindLayer("extra"), nullptr);  // names compare without case
    EXPECT_EQ(back.FindLayer("Extra")->color, Color::Foreground());
    // By-layer, which the text uses, is no real line type and must not come back in the table.
    ASSERT_EQ(back.lineTypes.size(), 1u);
    EXPECT_EQ(back.lineTypes[0].name, "Phantom");
    EXPECT_TRUE(back.lineTypes[0].dashes.empty());
    bool other = false;
    for (const TextStyle& s : back.textStyles) other |= s.name == "Other";
    EXPECT_TRUE(other);
}

TEST(Dxf, FilesAreWrittenWholeAndReadBack) {
    fs::path dir = TempDir("files");
    const Drawing d = EveryKind();
    fs::path file = dir / "drawing.dxf";
    ASSERT_TRUE(dxf::WriteFile(d, file.string()));
    Drawing back;
    dxf::Status s = dxf::ReadFile(file.string(), &back);
    ASSERT_TRUE(s) << s.message;
    EXPECT_EQ(Print(back), Print(d));
    // A helper file left beside the result would show up here.
    for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().filename(), "drawing.dxf");

    EXPECT_EQ(dxf::ReadFile((dir / "missing.dxf").string(), &back).error, dxf::Error::File);
    EXPECT_EQ(dxf::WriteFile(d, (dir / "no" / "such" / "dir.dxf").string()).error, dxf::Error::File);
}

// Foreign DXF as other programs write it: R12 without tables, a code page, entities in a
// mirrored plane, "%%" codes and escapes, MTEXT formatting, kinds the drawing lacks.
TEST(Dxf, ForeignDxfIsMappedOntoTheDrawing) {
    // Each pair of lines is a group: a code, then its value. Of the eleven entities, six are kept
    // and five are counted as skipped.
    const std::string text =
        "999\nwritten by hand\n"
        "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n9\n$DWGCODEPAGE\n3\nANSI_1252\n"
        "9\n$INSBASE\n10\n1.5\n20\n2.5\n30\n0\n0\nENDSEC\n"
        "0\nSECTION\n2\nENTITIES\n"
        // A circle and an arc in the mirrored plane: x turns round, the arc runs back.
        "0\nCIRCLE\n8\nA\n62\n1\n10\n3\n20\n4\n30\n0\n40\n2\n210\n0\n220\n0\n230\n-1\n"
        "0\nARC\n8\nA\n62\n5\n10\n3\n20\n4\n30\n0\n40\n2\n50\n0\n51\n90\n210\n0\n220\n0\n230\n-1\n"
        // Text with a code-page byte, an escape and "%%" codes.
        "0\nTEXT\n8\nB\n10\n1\n20\n1\n40\n2\n1\nCaf\xe9 \\U+263A 45%%d %%p1 %%c5 %%%\n"
        // MTEXT with formatting codes, a stacked fraction and a direction vector.
        "0\nMTEXT\n8\nB\n10\n0\n20\n0\n40\n3\n71\n5\n1\n{\\fArial|b1;Bold}\\Pnext \\S1/2; \\H2x;end\\~x\n11\n0\n21\n1\n"
        // An old-style polyline, closed, with bulges.
        "0\nPOLYLINE\n8\nC\n66\n1\n70\n1\n10\n0\n20\n0\n30\n0\n"
        "0\nVERTEX\n8\nC\n10\n0\n20\n0\n42\n1\n0\nVERTEX\n8\nC\n10\n4\n20\n0\n0\nVERTEX\n8\nC\n10\n4\n20\n4\n0\nSEQEND\n"
        // Kinds the drawing lacks, paper space, an insert of a missing block, bad values.
        "0\nPOINT\n8\n0\n10\n1\n20\n1\n"
        "0\nSPLINE\n8\n0\n70\n8\n71\n3\n72\n0\n73\n0\n74\n0\n"
        "0\nLINE\n8\n0\n67\n1\n10\n0\n20\n0\n11\n1\n21\n1\n"
        "0\nINSERT\n8\n0\n2\nNOWHERE\n10\n0\n20\n0\n"
        "0\nCIRCLE\n8\n0\n10\n0\n20\n0\n40\n-1\n"
        "0\nLINE\n8\n0\n62\n256\n10\n0\n20\n0\n30\n0\n11\n1\n21\n2\n31\n3\n"
        "0\nENDSEC\n0\nEOF\n";
    Drawing d;
    dxf::Status s = dxf::Read(text, &d);
    ASSERT_TRUE(s) << s.message;
    ASSERT_TRUE(d.insertionBase);
    EXPECT_EQ(*d.insertionBase, (Point{1.5, 2.5, 0}));
    ASSERT_EQ(d.entities.size(), 6u) << Print(d);

    auto* circle = std::get_if<Circle>(&d.entities[0].geometry);
    ASSERT_TRUE(circle);
    // The normal 0, 0, -1 turns the entity's x axis round and leaves y alone, so the centre 3, 4
    // lands at -3, 4.
    EXPECT_EQ(circle->center, (Point{-3, 4, 0}));
    EXPECT_EQ(d.entities[0].attributes.color, Color::Rgb(255, 0, 0));
    EXPECT_EQ(d.entities[0].attributes.layer, "A");

    auto* arc = std::get_if<Arc>(&d.entities[1].geometry);
    ASSERT_TRUE(arc);
    EXPECT_EQ(arc->center, (Point{-3, 4, 0}));
    // 0..90 degrees in the mirrored plane is 90..180 in the plain one.
    EXPECT_NEAR(arc->startAngle, kPi / 2, 1e-12);
    // An angle a becomes 180 - a and the ends change places, as mirroring reverses the direction:
    // start 180 - 90 = 90, end 180 - 0 = 180.
    EXPECT_NEAR(arc->endAngle, kPi, 1e-12);
    EXPECT_EQ(d.entities[1].attributes.color, Color::Rgb(0, 0, 255));

    auto* text1 = std::get_if<Text>(&d.entities[2].geometry);
    ASSERT_TRUE(text1);
    // Byte E9 is read through the code page, "\U+263A" as an escape, and "%%d", "%%p", "%%c" and
    // "%%%" as the degree, plus-minus, diameter and percent signs.
    EXPECT_EQ(text1->text, "Caf\u00e9 \u263a 45\u00b0 \u00b11 \u00d85 %");
    EXPECT_EQ(text1->style, "Standard");
    EXPECT_EQ(text1->position, (Point{1, 1, 0}));

    auto* text2 = std::get_if<Text>(&d.entities[3].geometry);
    ASSERT_TRUE(text2);
    // The font and height codes and the braces vanish, "\P" becomes a line break, "\~" a space,
    // and the stacked "\S1/2;" the plain text 1/2.
    EXPECT_EQ(text2->text, "Bold\nnext 1/2 end x");
    // Attachment point 5 in group 71 is the middle of the text both ways.
    EXPECT_EQ(text2->hAlign, HAlign::Center);
    EXPECT_EQ(text2->vAlign, VAlign::Middle);
    EXPECT_NEAR(text2->rotation, kPi / 2, 1e-12);  // from the direction vector

    auto* poly = std::get_if<Polyline>(&d.entities[4].geometry);
    ASSERT_TRUE(poly);
    EXPECT_TRUE(poly->closed);
    ASSERT_EQ(poly->vertices.size(), 3u);
    // Only the first VERTEX has a 42 group, so only its bulge is 1; the others get 0. SEQEND ends
    // the list and is no vertex.
    EXPECT_EQ(poly->vertices[0], (Vertex{0, 0, 1}));
    EXPECT_EQ(poly->vertices[2], (Vertex{4, 4, 0}));

    auto* line = std::get_if<Line>(&d.entities[5].geometry);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->end, (Point{1, 2, 3}));
    EXPECT_EQ(d.entities[5].attributes.color, Color::ByLayer());

    // Each entity left out is counted under a reason, and the read still succeeds. Even the circle
    // with radius -1 costs only itself, unlike the broken groups in the damaged cases.
    const std::map<std::string, std::size_t> skipped = {{"POINT", 1},
                                                        {"SPLINE", 1},
                                                        {"paper space", 1},
                                                        {"INSERT of a missing block", 1},
                                                        {"invalid CIRCLE", 1}};
    EXPECT_EQ(d.skipped, skipped);
}

TEST(Dxf, MirroredPlaneEntitiesKeepTheirPlace) {
    // An insert, a polyline and a solid drawn in the mirrored plane land where the
    // plain-plane forms put them: x negated, turns and bulges reversed.
    const std::string text =
        "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nB\n70\n0\n10\n0\n20\n0\n30\n0\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n0\n0\nENDBLK\n0\nENDSEC\n"
        "0\nSECTION\n2\nENTITIES\n"
        "0\nINSERT\n8\n0\n2\nB\n10\n2\n20\n3\n30\n0\n41\n2\n42\n3\n50\n30\n210\n0\n220\n0\n230\n-1\n"
        "0\nLWPOLYLINE\n8\n0\n90\n2\n70\n0\n38\n5\n10\n1\n20\n0\n42\n0.5\n10\n2\n20\n1\n210\n0\n220\n0\n230\n-1\n"
        "0\nSOLID\n8\n0\n10\n0\n20\n0\n11\n1\n21\n0\n12\n0\n22\n1\n13\n1\n23\n1\n210\n0\n220\n0\n230\n-1\n"
        "0\nCIRCLE\n8\n0\n10\n0\n20\n0\n40\n1\n210\n1\n220\n0\n230\n0\n"
        "0\nENDSEC\n0\nEOF\n";
    Drawing d;
    dxf::Status s = dxf::Read(text, &d);
    ASSERT_TRUE(s) << s.message;
    ASSERT_EQ(d.entities.size(), 3u) << Print(d);
    auto& ins = std::get<Insert>(d.entities[0].geometry);
    EXPECT_EQ(ins.position, (Point{-2, 3, 0}));
    // Mirroring after a turn by 30 degrees equals a turn by -30 after mirroring, so the x scale
    // changes its sign and the rotation becomes 360 - 30 = 330 degrees.
    EXPECT_DOUBLE_EQ(ins.xScale, -2);
    EXPECT_DOUBLE_EQ(ins.yScale, 3);
    EXPECT_NEAR(ins.rotation, 2 * kPi - kPi / 6, 1e-12);
    auto& poly = std::get<Polyline>(d.entities[1].geometry);
    // Mirroring reverses the side an arc bulges to, so 0.5 becomes -0.5.
    EXPECT_EQ(poly.vertices[0], (Vertex{-1, 0, -0.5}));
    EXPECT_EQ(poly.vertices[1], (Vertex{-2, 1, 0}));
    // The plane's z axis points down, so elevation 5 lies at -5.
    EXPECT_DOUBLE_EQ(poly.elevation, -5);
    auto& solid = std::get<Solid>(d.entities[2].geometry);
    // The file's corners (0, 0), (1, 0), (0, 1), (1, 1) become the outline (0, 0), (-1, 0), (-1,
    // 1), (0, 1).
    ASSERT_EQ(solid.corners.size(), 4u);
    EXPECT_EQ(solid.corners[1], (Point{-1, 0, 0}));
    EXPECT_EQ(solid.corners[2], (Point{-1, 1, 0}));  // outline order: corner 4 before 3
    // With the normal 1, 0, 0 the circle is seen edge-on; it is counted as skipped and not
    // flattened.
    EXPECT_EQ(d.skipped.at("CIRCLE out of the drawing plane"), 1u);
}

struct BadCase {
    const char* name;
    std::string text;
    dxf::Error error;
};

// Wraps the body in a complete section and end of file, so the body alone is at fault. A body has
// to end with a line break, or its last line would run into the closing group.
std::string Entities(const std::string& body) { return "0\nSECTION\n2\nENTITIES\n" + body + "0\nENDSEC\n0\nEOF\n"; }

TEST(Dxf, DamagedInputIsRefusedAndLeavesTheDrawingAlone) {
    const std::string line = "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n";
    // Damaged stands for input that breaks the format, TooLarge for input beyond a limit. A count
    // of -3 is Damaged, while 2147483647 fits 32 bits and is TooLarge, with no need for the
    // vertices to follow. The nul case passes its length, 13, because the literal would otherwise
    // end at the embedded zero.
    const BadCase cases[] = {
        {"empty", "", dxf::Error::Damaged},
        {"prose", "Dear reader,\nthis is not a drawing.\n", dxf::Error::Damaged},
        {"no end of file", "0\nSECTION\n2\nENTITIES\n" + line + "0\nENDSEC\n", dxf::Error::Damaged},
        {"cut inside a section", "0\nSECTION\n2\nENTITIES\n" + line, dxf::Error::Damaged},
        {"group without value", "0\nSECTION\n2\nENTITIES\n0\nLINE\n10", dxf::Error::Damaged},
        {"code not a number", Entities("0\nLINE\nten\n0\n"), dxf::Error::Damaged},
        {"code out of range", Entities("0\nLINE\n2000\nx\n"), dxf::Error::Damaged},
        {"negative code", Entities("0\nLINE\n-5\nx\n"), dxf::Error::Damaged},
        {"real not a number", Entities("0\nLINE\n10\nabc\n"), dxf::Error::Damaged},
        {"real not finite", Entities("0\nLINE\n10\nnan\n"), dxf::Error::Damaged},
        {"real infinite", Entities("0\nLINE\n10\ninf\n"), dxf::Error::Damaged},
        {"real overflowing", Entities("0\nLINE\n10\n1e999\n"), dxf::Error::Damaged},
        {"integer not an integer", Entities("0\nLINE\n62\n1.5\n"), dxf::Error::Damaged},
        {"integer beyond 32 bits", Entities("0\nLINE\n90\n99999999999\n"), dxf::Error::Damaged},
        {"control character", Entities("0\nTEXT\n1\na\x01z\n"), dxf::Error::Damaged},
        {"nul byte", Entities(std::string("0\nTEXT\n1\na\0z\n", 13)), dxf::Error::Damaged},
        {"section inside a section", "0\nSECTION\n2\nENTITIES\n0\nSECTION\n2\nBLOCKS\n0\nENDSEC\n0\nEOF\n", dxf::Error::Damaged},
        {"section without a name", "0\nSECTION\n8\nx\n0\nENDSEC\n0\nEOF\n", dxf::Error::Damaged},
        {"record outside a section", line + "0\nEOF\n", dxf::Error::Damaged},
        {"stray end of section", "0\nENDSEC\n0\nEOF\n", dxf::Error::Damaged},
        {"header variable in entities", Entities("9\n$ACADVER\n1\nAC1015\n"), dxf::Error::Damaged},
        {"polyline vertex before its count", Entities("0\nLWPOLYLINE\n10\n0\n20\n0\n90\n1\n"), dxf::Error::Damaged},
        {"polyline bulge before a vertex", Entities("0\nLWPOLYLINE\n90\n2\n42\n1\n10\n0\n20\n0\n"), dxf::Error::Damaged},
        {"more polyline vertices than counted", Entities("0\nLWPOLYLINE\n90\n1\n10\n0\n20\n0\n10\n1\n20\n1\n"), dxf::Error::Damaged},
        {"negative polyline count", Entities("0\nLWPOLYLINE\n90\n-3\n"), dxf::Error::Damaged},
        {"huge polyline count", Entities("0\nLWPOLYLINE\n90\n2147483647\n"), dxf::Error::TooLarge},
        {"huge spline count", Entities("0\nSPLINE\n73\n2000000000\n"), dxf::Error::TooLarge},
        {"negative leader count", Entities("0\nLEADER\n76\n-1\n"), dxf::Error::Damaged},
        {"line too long", Entities("0\nTEXT\n1\n" + std::string(5000, 'a') + "\n"), dxf::Error::TooLarge},
        {"block inside a block",
         "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nA\n0\nBLOCK\n2\nB\n0\nENDBLK\n0\nENDBLK\n0\nENDSEC\n0\nEOF\n",
         dxf::Error::Damaged},
        {"blocks inserting each other",
         "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nA\n0\nINSERT\n2\nB\n0\nENDBLK\n0\nBLOCK\n2\nB\n0\nINSERT\n2\nA\n0\nENDBLK\n"
         "0\nENDSEC\n0\nEOF\n",
         dxf::Error::Damaged},
        {"block inserting itself", "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nA\n0\nINSERT\n2\na\n0\nENDBLK\n0\nENDSEC\n0\nEOF\n",
         dxf::Error::Damaged},
        {"name too long", Entities("0\nLINE\n8\n" + std::string(300, 'L') + "\n"), dxf::Error::TooLarge},
    };
    const Drawing before = EveryKind();
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The target starts with content, so a reader that clears or fills it before it fails is
        // found out.
        Drawing d = before;
        dxf::Status s = dxf::Read(c.text, &d);
        EXPECT_EQ(s.error, c.error) << s.message;
        EXPECT_FALSE(s.message.empty());
        EXPECT_EQ(Print(d), Print(before));
    }
}

TEST(Dxf, BinaryDxfIsRefusedWithoutReadingIt) {
    // The length 22 is given because the sentinel ends with a zero byte, which a plain literal
    // would drop.
    std::string binary("AutoCAD Binary DXF\r\n\x1a\0", 22);
    std::mt19937 rng(3);
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>(rng());
    Drawing d;
    EXPECT_EQ(dxf::Read(binary, &d).error, dxf::Error::Binary);
    // Binary without its sentinel (or any long unbroken run) is refused too: dxflib alone
    // would loop for ever on a line longer than its buffer.
    std::string blob;
    for (int i = 0; i < 100000; ++i) blob += static_cast<char>('A' + rng() % 26);
    EXPECT_EQ(dxf::Read("0\n" + blob, &d).error, dxf::Error::TooLarge);
    EXPECT_NE(dxf::Read(binary.substr(22), &d).error, dxf::Error::None);
    fs::path dir = TempDir("binary");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read; binary mode keeps the sentinel's line end as it is.
    std::ofstream(dir / "b.dxf", std::ios::binary) << binary;
    EXPECT_EQ(dxf::ReadFile((dir / "b.dxf").string(), &d).error, dxf::Error::Binary);
}

// Each row lowers one limit below what the text needs and leaves the others at their defaults, so
// only that one can cause the refusal: 49 for 50 vertices, 2999 for 3000 characters, one byte less
// than the text has.
TEST(Dxf, LimitsBoundWhatIsRead) {
    Drawing many;
    for (int i = 0; i < 20; ++i) many.entities.push_back({Attr("0"), Circle{{double(i), 0, 0}, 1}});
    Polyline p;
    for (int i = 0; i < 50; ++i) p.vertices.push_back({double(i), 0, 0});
    many.entities.push_back({Attr("0"), p});
    Text t = MakeText(std::string(3000, 't'), {0, 0, 0});
    many.entities.push_back({Attr("0"), t});
    std::string text;
    ASSERT_TRUE(dxf::Write(many, &text));

    struct Row {
        const char* name;
        dxf::Limits limits;
    };
    dxf::Limits records, vertices, bytes, texts;
    records.maxRecords = 10;
    vertices.maxVertices = 49;
    bytes.maxBytes = text.size() - 1;
    texts.maxTextBytes = 2999;
    for (const Row& r : {Row{"records", records}, Row{"vertices", vertices}, Row{"bytes", bytes}, Row{"texts", texts}}) {
        SCOPED_TRACE(r.name);
        Drawing d;
        EXPECT_EQ(dxf::Read(text, &d, r.limits).error, dxf::Error::TooLarge);
        // Nothing of the entities read before the limit was met reaches the drawing.
        EXPECT_TRUE(d.entities.empty());
    }
    Drawing d;
    ASSERT_TRUE(dxf::Read(text, &d));
    EXPECT_EQ(d.entities.size(), 22u);

    // Nesting: a chain of blocks one deeper than allowed.
    Drawing deep;
    // B0 is empty and each later block inserts the one before, so B5 reaches B0 through five
    // inserts. That is why a nesting of 4 is refused and 5 accepted.
    for (int i = 0; i < 6; ++i) {
        Block b{"B" + std::to_string(i), {}, {}};
        if (i > 0) {
            Insert in;
            in.block = "B" + std::to_string(i - 1);
            b.entities.push_back({Attr("0"), in});
        }
        deep.blocks.push_back(b);
    }
    ASSERT_TRUE(dxf::Write(deep, &text));
    dxf::Limits nesting;
    nesting.maxNesting = 4;
    EXPECT_EQ(dxf::Read(text, &d, nesting).error, dxf::Error::TooLarge);
    nesting.maxNesting = 5;
    EXPECT_TRUE(dxf::Read(text, &d, nesting));
}

// Makes 300 damaged copies, 100 each of three kinds, from a fixed seed, so a failure can be
// repeated. A copy may fail or be read, but the drawing that comes from a read must be one the
// writer accepts.
TEST(Dxf, DamagedCopiesOfAWrittenFileNeverCrashTheReader) {
    std::string text;
    ASSERT_TRUE(dxf::Write(EveryKind(), &text));
    std::mt19937 rng(11);
    int read = 0;
    for (int i = 0; i < 300; ++i) {
        std::string v = text;
        switch (i % 3) {
        case 0:  // a cut
            v.resize(rng() % v.size());
            break;
        case 1:  // flipped bytes
            for (int k = 0; k < 4; ++k) v[rng() % v.size()] = static_cast<char>(rng());
            break;
        default: {  // a line swapped for another line of the file
            std::size_t a = v.find('\n', rng() % v.size()), b = v.find('\n', rng() % v.size());
            if (a != std::string::npos && b != std::string::npos && a != b) {
                std::size_t ae = v.find('\n', a + 1), be = v.find('\n', b + 1);
                // Demands that line a lies before line b with another line between them, as the
                // splice puts the text together in that order. Otherwise the copy stays as
                // written.
                if (ae != std::string::npos && be != std::string::npos && ae < b) {
                    // Each piece starts with its line break, so swapping keeps the lines whole.
                    std::string la = v.substr(a, ae - a), lb = v.substr(b, be - b);
                    v = v.substr(0, a) + lb + v.substr(ae, b - ae) + la + v.substr(be);
                }
            }
        }
        }
        Drawing d;
        dxf::Status s = dxf::Read(v, &d);
        if (s) {
            ++read;
            std::string out;
            dxf::Status w = dxf::Write(d, &out);
            EXPECT_TRUE(w) << "a drawing that was read can be written: " << w.message;
        }
    }
    // Both outcomes must occur: if all copies failed, the write above would not be tried, and if
    // all were read, the damage would be too mild to test a refusal.
    EXPECT_GT(read, 0);
    EXPECT_LT(read, 300);
}

TEST(Dxf, DrawingsThatCannotBeWrittenAreRefused) {
    struct Row {
        const char* name;
        // Changes one thing in a drawing that is otherwise written without error, so the refusal
        // has that one cause.
        std::function<void(Drawing&)> spoil;
    };
    // The cases reach into EveryKind by position: std::get needs the line at 0 and the arc at 1.
    // "WALLS" collides with "Walls" because names compare without case.
    const Row rows[] = {
        {"empty layer name", [](Drawing& d) { d.layers.push_back({""}); }},
        {"two layers of one name", [](Drawing& d) { d.layers.push_back({"WALLS"}); }},
        {"line break in a name", [](Drawing& d) { d.entities[0].attributes.layer = "a\nb"; }},
        {"not UTF-8", [](Drawing& d) { d.entities[0].attributes.layer = "\xff\xfe"; }},
        {"not finite", [](Drawing& d) { std::get<Line>(d.entities[0].geometry).end.x = NAN; }},
        {"infinite", [](Drawing& d) { std::get<Arc>(d.entities[1].geometry).radius = INFINITY; }},
        {"missing block", [](Drawing& d) {
             Insert in;
             in.block = "Nowhere";
             d.entities.push_back({Attr("0"), in});
         }},
        {"reserved block name", [](Drawing& d) { d.blocks.push_back({"*Model_Space", {}, {}}); }},
        {"block cycle", [](Drawing& d) {
             // Frame already inserts Door, the block at 0; inserting Frame there closes the
             // circle.
             Insert in;
             in.block = "Frame";
             d.blocks[0].entities.push_back({Attr("0"), in});
         }},
        {"line break in an attribute", [](Drawing& d) {
             // An attribute has to be a single line, whereas a text with a line break can be
             // written as MTEXT.
             for (Entity& e : d.entities)
                 if (auto* in = std::get_if<Insert>(&e.geometry); in && !in->attributes.empty()) in->attributes[0].text.text = "a\nb";
         }},
        {"solid of two corners", [](Drawing& d) { d.entities.push_back({Attr("0"), Solid{{{0, 0, 0}, {1, 1, 0}}}}); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Drawing d = EveryKind();
        r.spoil(d);
        std::string text = "untouched";
        dxf::Status s = dxf::Write(d, &text);
        EXPECT_EQ(s.error, dxf::Error::Invalid);
        EXPECT_FALSE(s.message.empty());
        EXPECT_EQ(text, "untouched");
    }
}

TEST(Dxf, IndexedColours) {
    EXPECT_EQ(dxf::IndexedColor(1), Color::Rgb(255, 0, 0).rgb);
    EXPECT_EQ(dxf::IndexedColor(5), Color::Rgb(0, 0, 255).rgb);
    EXPECT_EQ(dxf::IndexedColor(11), Color::Rgb(255, 127, 127).rgb);
    EXPECT_EQ(dxf::IndexedColor(21), Color::Rgb(255, 159, 127).rgb);
    EXPECT_EQ(dxf::IndexedColor(250), Color::Rgb(51, 51, 51).rgb);
    EXPECT_EQ(dxf::IndexedColor(0), 0u);
    EXPECT_EQ(dxf::NearestIndexedColor(Color::Rgb(255, 0, 0).rgb), 1);
    EXPECT_EQ(dxf::NearestIndexedColor(Color::Rgb(250, 5, 3).rgb), 1);
    EXPECT_NE(dxf::NearestIndexedColor(Color::Rgb(255, 255, 255).rgb), 7);  // 7 means the foreground
    for (int i = 1; i < 256; ++i) {
        if (i == 7) continue;
        // The palette may hold one colour at several indices, so n need not be i; only the colours
        // are compared.
        int n = dxf::NearestIndexedColor(dxf::IndexedColor(i));
        EXPECT_EQ(dxf::IndexedColor(n), dxf::IndexedColor(i)) << i;
    }
}

// An independent reader: ezdxf of the Debian package, run by the system's Python.
TEST(Dxf, WrittenFileReadsInAnIndependentReader) {
    // A non-zero exit status means that Python or the module is not there, and the test is
    // skipped, not failed.
    if (std::system("/usr/bin/python3 -c 'import ezdxf' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-ezdxf is not installed";
    fs::path dir = TempDir("ezdxf");
    fs::path file = dir / "every.dxf";
    ASSERT_TRUE(dxf::WriteFile(EveryKind(), file.string()));
    fs::path script = dir / "check.py";
    std::ofstream(script) << R"(import sys, math, ezdxf
doc = ezdxf.readfile(sys.argv[1])
auditor = doc.audit()
msp = doc.modelspace()
kinds = {}
for e in msp:
    kinds[e.dxftype()] = kinds.get(e.dxftype(), 0) + 1
print("kinds", sorted(kinds.items()))
print("errors", len(auditor.errors))
print("layers", sorted(l.dxf.name for l in doc.layers))
walls = doc.layers.get("Walls")
print("walls", walls.rgb, walls.is_locked(), walls.dxf.linetype)
print("hidden off", doc.layers.get("Hidden").is_off(), doc.layers.get("Hidden").is_frozen())
print("blocks", sorted(b.name for b in doc.blocks if not b.name.startswith("*")))
c = msp.query("CIRCLE")[0]
print("circle", c.dxf.center, c.dxf.radius)
t = [e for e in msp.query("TEXT") if e.plain_text().startswith("\u00c9")][0]
print("text", t.plain_text())
m = msp.query("MTEXT")[0]
print("mtext", repr(m.plain_text(split=False)))
i = msp.query("INSERT")[0]
print("insert", i.dxf.name, round(i.dxf.rotation, 6), [(a.dxf.tag, a.dxf.text) for a in i.attribs])
h = msp.query("HATCH")[0]
print("hatch", len(h.paths), h.dxf.solid_fill)
p = msp.query("LWPOLYLINE")[0]
print("poly", p.closed, [tuple(round(v, 6) for v in pt) for pt in p.get_points("xyb")])
print("insbase", tuple(doc.header["$INSBASE"]))
)";
    // The quotes keep a path with spaces together, and 2>&1 brings a Python traceback into the
    // output that the failed checks print.
    std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' 2>&1";
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[1024];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    // Called after the output is read to its end; a script that stopped with an exception gives a
    // non-zero status.
    EXPECT_EQ(pclose(pipe), 0) << out;
    auto has = [&](const std::string& s) { return out.find(s) != std::string::npos; };
    // Only model space is counted, so the entities inside Door and Frame are left out: one line,
    // not two. Of the eight texts, the one with line breaks and the one of 901 characters are the
    // two MTEXT.
    EXPECT_TRUE(has("kinds [('ARC', 1), ('CIRCLE', 1), ('ELLIPSE', 2), ('HATCH', 2), ('INSERT', 2), ('LINE', 1), "
                    "('LWPOLYLINE', 2), ('MTEXT', 2), ('SOLID', 2), ('TEXT', 6)]"))
        << out;
    EXPECT_TRUE(has("errors 0")) << out;
    // The exact RGB value comes back, so the colour is written in full and not only as the nearest
    // index.
    EXPECT_TRUE(has("walls (12, 34, 56) True Dashed")) << out;
    EXPECT_TRUE(has("hidden off True True")) << out;
    EXPECT_TRUE(has("blocks ['Door', 'Frame']")) << out;
    EXPECT_TRUE(has("circle (-7.0, 8.0, 2.0) 1.5")) << out;
    // (ezdxf of this version leaves "\U+XXXX" and "%%%" as they stand.)
    EXPECT_TRUE(has("text \u00c9t\u00e9 ")) << out;
    // The script prints the repr of the text, hence the doubled backslashes and the "\n" as two
    // characters.
    EXPECT_TRUE(has("mtext 'First line\\nSecond {braced} \\\\ line\\nThird \u00fc ")) << out;
    EXPECT_TRUE(has("insert Door 60.0 [('NUMBER', 'D-17'), ('MAKER', '\u00d6hm & Co')]")) << out;
    EXPECT_TRUE(has("hatch 2 1")) << out;
    EXPECT_TRUE(has("poly True [(0.0, 0.0, 0.0), (10.0, 0.0, 0.5), (10.0, 10.0, -1.0), (0.0, 10.0, 0.0)]")) << out;
    EXPECT_TRUE(has("insbase (10.0, 20.0, 0.0)")) << out;
    EXPECT_TRUE(has("'Ma\u00dfe \u00e9l\u00e8ve'")) << out;
}

}  // namespace
