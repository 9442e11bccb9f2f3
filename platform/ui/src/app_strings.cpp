// The string table, menus and dialog templates of the resource library "AppResources".
// Placeholders follow the class library's Format: %s takes a (wide) text, %d an integer.
#include <algorithm>
#include <iterator>

#include "qn/ui/resources.h"
#include "qn/ui/service.h"

namespace qn::ui {

namespace {
// Pairs an id with a text, the shape from which the strings, popup entries and some dialog
// captions of one resource module are built. FillAppResources takes an empty or partly filled
// module and puts dialogs, menus and strings into it; the two large print templates come from
// their own builder functions, and the smaller ones are written in place. The smart-plot template
// is derived from the print template, so a change to the latter reaches both. The module stores
// its own copies under numeric ids and a later entry with the same id replaces an earlier one, so
// ids must stay unique within each kind.
struct Entry {
    // A string id in kStrings, but a command id when the entry is passed to PopupMenu, and a
    // template id in the caption loop of FillAppResources. These are separate maps or menus, so
    // the same number may occur in more than one role.
    UINT id;
    // Points to a literal and is not owned. It must not be null, because each use turns it into a
    // std::wstring; an empty text is written as L"".
    const wchar_t* text;
};

// Grouped by subject, not sorted by id, since the module's map does the ordering. Texts are stored
// exactly as written, so trailing spaces, line ends and the order of placeholders matter: 5899
// takes two texts, and swapping them would swap the arguments. Chooser filters alternate
// description and pattern and end in a double bar; 5892 holds two such pairs, *.uic and *.uik.
constexpr Entry kStrings[] = {
    // Coordinate systems.
    {61, L"Specify the origin of the new coordinate system:"},
    {62, L"A coordinate system with this name already exists."},
    {63, L"Specify the direction of the X axis or enter an angle:"},
    {64, L"The name of a coordinate system cannot be empty."},
    {65, L"The name \"%s\" is reserved and cannot be used."},
    {66, L"The coordinate system \"%s\" cannot be deleted."},
    {129, L"Name"},
    {694, L"The coordinate system in use will be deleted. Continue?"},
    {5993, L"World"},
    {6589, L"Object UCS"},
    {6594, L"Select a curve, text or block reference to align the coordinate system with:"},
    // Application: interface style and configuration files.
    {433, L"Everything on the current sheet that can be cleared will be deleted. Continue?"},
    {600, L"The chosen file does not exist or cannot be read."},
    {5892, L"User interface files (*.uic)|*.uic|Keyboard files (*.uik)|*.uik||"},
    {5893, L"Load user interface"},
    {5894, L"Save user interface"},
    {7442, L"The user interface configuration was loaded. Some settings take effect after a restart."},
    {33191, L"Restore the default user interface?"},
    // Clipboard, paste, undo and redo.
    {679, L"Drawings that contain viewports cannot be pasted this way."},
    {5605, L"Select objects:"},
    {5879, L"Undo: enter a number of steps (digits only)."},
    {5885, L"Specify the insertion point:"},
    {5886, L"Redo: enter a number of steps (digits only)."},
    {6023, L"Region fill"},
    {6024, L"As block"},
    {6025, L"Explode"},
    {6026, L"Scale"},
    {6027, L"Specify the insertion point or choose an option:"},
    {6028, L"Specify the rotation angle:"},
    {6029, L"Specify the insertion point:"},
    {6030, L"Specify the base point:"},
    {6082, L"The object could not be inserted."},
    {6128, L"Change display colour"},
    {6587, L"Some pasted block definitions differ from those of the drawing. Check them?"},
    {6737, L"The drawing cannot be pasted into itself."},
    {6755, L"More than 300000 objects are selected. Copying them may take a long time. Stop?"},
    {6767, L"Some pasted objects were moved to a locked layer and cannot be edited."},
    {6882, L"More than 300000 objects are selected. Copying may take a long time. Stop?"},
    {7061, L"Keep layers"},
    {7224, L"Bitmap as image"},
    {61591, L"Drawing text"},
    // Display-change kinds.
    {5189, L"Block"},
    {5200, L"Dimension"},
    {5202, L"Hatch"},
    {5206, L"Leader"},
    {5207, L"Table"},
    {5208, L"Text"},
    {5209, L"Symbol"},
    {5215, L"Line style"},
    {5216, L"Multiline text"},
    {5218, L"Surface mark"},
    {5219, L"Tolerance"},
    {5221, L"Part"},
    {5222, L"Balloon"},
    {5224, L"Weld symbol"},
    {6222, L"Title block"},
    {6223, L"Frame"},
    {6612, L"Layer"},
    {6613, L"Text style"},
    {6614, L"Line type"},
    {6615, L"Dimension style"},
    {7229, L"Point style"},
    {7230, L"Centre mark"},
    {7231, L"Break line"},
    {7232, L"Table style"},
    // Sheets.
    {666, L"Model"},
    {5811, L"A sheet with this name already exists."},
    {5895, L"Drawings (*.nqf)|*.nqf|All files (*.*)|*.*||"},
    {5896, L"Insert sheets from drawing"},
    {6125, L"This sheet name is not allowed."},
    {6231, L"The last sheet cannot be deleted."},
    {6910, L"Sheet \"%s\" is current."},
    {33400, L"Sheet"},
    {33401, L"Unknown sheet"},
    {33402, L"No sheet has this name or number."},
    // Raster images and OLE objects.
    {804, L"An image with this name already exists."},
    {805, L"The image name cannot be empty."},
    {843, L"Select a closed curve:"},
    {844, L"Boundary"},
    {5239, L"Drag the grip to the new position:"},
    {5455, L"Specify the next point or press Enter to close:"},
    {5483, L"Enter a value between 0 and 100."},
    {5887, L"The image file cannot be inserted (it is missing or not a BMP, JPEG, GIF, PNG or TIFF file)"},
    {5888, L"Specify the insertion point:"},
    {5889, L"Specify the scale or a second point:"},
    {5890, L"Specify the rotation angle:"},
    {5897, L"No image"},
    {5898, L"No relative path"},
    {5899, L"The image \"%s\" cannot be read: %s"},
    {5900, L"Enter finite numbers; the scale must be greater than 0."},
    {5901, L"The image \"%s\" has no size and cannot be placed."},
    {5926, L"Name"},
    {5929, L"The image is on another drive than the drawing."},
    {5931, L"The drawing has not been saved yet."},
    {5932, L"No"},
    {5933, L"Yes"},
    {6550, L"Select an image:"},
    {6551, L"Clip"},
    {6552, L"Choose an option or specify the first corner:"},
    {6553, L"Remove the clip boundary of this image?"},
    {6554, L"Specify the opposite corner:"},
    {6555, L"Select images to adjust:"},
    {6684, L"Relative path"},
    {6692, L"Loaded"},
    {6693, L"Unloaded"},
    {6694, L"Not referenced"},
    {6695, L"File not found"},
    {7187, L"The image file does not exist."},
    {7233, L"Less than 100 MB of memory is free. Insert the image anyway?"},
    {7690, L"The image file does not exist and cannot be embedded."},
    {7691, L"The drawing has not been saved yet: a relative path needs its folder."},
    {7692, L"Embedded"},
    {7693, L"Relative"},
    {7694, L"Path"},
    {7695, L"Detach the image \"%s\"?"},
    {7696, L"Detach image"},
    {7697, L"The image is in use and cannot be detached."},
    {7698, L"The image is on another drive than the drawing: no relative path exists."},
    {7699, L"The file \"%s\" does not exist: without embedding, the image is no longer in the drawing. Continue?"},
    {33579, L"All images "},
    // PDF.
    {33214, L"Attach PDF file"},
    {33215, L"Select a PDF underlay:"},
    {33233, L"The PDF underlay was updated."},
    {33234, L"The file cannot be found at the new path."},
    {33243, L"The file could not be opened (error %d)."},
    {33244, L"The file is too large."},
    {33246, L"The chosen file is not a PDF file."},
    {33256, L"The PDF file has fewer pages than the underlay uses."},
    {33257, L"Choose a folder."},
    {33262, L"The scale must be greater than 0."},
    {33296, L"The page is empty and was not imported."},
    {33321, L"Select the PDF underlay to import:"},
    {33322, L"Select at least one page."},
    {33325, L"Importing PDF pages..."},
    {33379, L"No relative path exists to this file."},
    // The PDF underlay manager: its columns and properties.
    {6683, L"File name"},
    {6687, L"Status"},
    {6698, L"Date modified"},
    {6699, L"Size"},
    {6700, L"Saved path"},
    {32217, L"PDF file"},
    {32218, L"Saved path"},
    {33240, L"Page"},
    // Printing and plotting.
    {4744, L"Arial"},
    {4746, L"Choose watermark image"},
    {4807, L"Specify the print origin:"},
    {5291, L"Select the drawing frames to plot:"},
    {5312, L"Specify the opposite corner of the print area:"},
    {5642, L"Print styles (*.psf)|*.psf||"},
    {5644, L"Save print style"},
    {5645, L"Load print style"},
    {5722, L"The print style could not be loaded:"},
    {5891, L"Default"},
    {6135, L"OLE objects in the drawing are printed at screen resolution."},
    {7101, L" pixels"},
    {7105, L"Automatic"},
    {7106, L"Ready"},
    {7207, L"The print job could not be started."},
    {7208, L"The page could not be started."},
    {7209, L"Not calibrated"},
    {7210, L"Print the test page and measure the lines."},
    {7211, L"Nominal length"},
    {7212, L"Measured length"},
    {7213, L"%s cannot be 0.\n"},
    {7214, L"%s is larger than the printable area.\n"},
    {7215, L"%s cannot be 0.\n"},
    {7217, L"%s is larger than the printable area.\n"},
    {7218, L"The printer is not available."},
    {7219, L"Horizontal offset"},
    {7220, L"Vertical offset"},
    {7221, L"Calibrated on "},
    {33087, L"Calibrate"},
    {33307, L"No drawing frames were found."},
    {33314, L"The output folder does not exist."},
    {33443, L"The file \"%s\" exists. Overwrite it?"},
    {33519, L"No printer is installed."},
    {33582, L"The margins exceed the paper. Continue?"},
    // Groups.
    {33446, L"Select a member of the group to delete:"},
    {33448, L"None of the picked objects belongs to a group. Pick again?"},
    {33457, L"This group name is not valid."},
    {33458, L"Mode"},
    {33459, L"Select objects to add:"},
    {33460, L"Select objects to remove:"},
    {33461, L"Select a group:"},
    {33479, L"Select a group member:"},
    {33480, L"A group with this name already exists."},
    {33481, L"Name"},
    {33482, L"Description"},
    {33483, L"Selectable"},
    {33490, L"Status"},
    {33493, L"From (0 to %d):"},
    {33495, L"To (0 to %d):"},
    {33497, L"Number (1 to %d):"},
    {33499, L"The member order is reversed."},
    {33512, L"Member %d"},
    {33513, L"The start position is not valid."},
    {33514, L"The target position is not valid."},
    {33515, L"The number of members is not valid."},
    {33516, L"Members moved."},
    {33517, L"All picked objects already belong to groups. Create a new group anyway?"},
    {33518, L"Select objects for the group:"},
    {33520, L"Dialog"},
    {33527, L"The picked objects belong to no group."},
    // Bar codes and QR codes.
    {33060, L"The text contains characters that this bar code cannot encode."},
    {33070, L"The text is longer than 500 characters."},
    {33071, L"%d characters, version %d."},
    {33082, L"An EAN-13 code needs exactly 12 digits."},
    {33149, L"Select a text or a block with attributes:"},
    {33150, L"Enter a text to encode."},
    {33151, L"The text is too long for this bar code."},
    {33152, L"The text contains characters that this bar code cannot encode."},
    {33153, L"The check digit of this EAN-13 number is wrong."},
    {33154, L"Code 128 can encode only Latin-1 characters; this text has others."},
    {33155, L"The bar code could not be made from this text."},
    {33156, L"The text is too long for a QR code at the chosen error-correction level."},
    {33157, L"%d characters: too long for a QR code at this error-correction level."},
    {33906, L"Date"},
    {33907, L"Time"},
    {33908, L"File name"},
    {33909, L"Sheet name"},
    {33910, L"Author"},
    {33911, L"Page"},
    {33912, L"Page count"},
};
}  // namespace

// A menu of one popup (the form the watermark dialog's menu buttons load).
std::shared_ptr<const Menu> PopupMenu(UINT id, std::initializer_list<Entry> items) {
    // The inner menu holds the entries and gets no id of its own (it stays 0); only the outer menu
    // carries the id passed in.
    auto popup = std::make_shared<Menu>();
    // Entries appear in the order of the list, not by id. Append takes its text as a std::wstring,
    // so nothing refers to the temporary list after this function returns.
    for (const Entry& e : items) popup->Append(e.id, e.text);
    auto menu = std::make_shared<Menu>(id);
    // The outer menu has this one item, without text. A caller that wants the entries must go down
    // into the popup or use Menu::Find, which searches popups too; Count() on the outer menu gives
    // 1 whatever the number of entries.
    menu->AppendPopup(L"", popup);
    // Handed out as a pointer to const, because the module shares this one object. Code that wants
    // to grey or check entries works on the copy that Menu::Load makes.
    return menu;
}

// Appends one control, so the order of calls is the order of the controls in the template. The
// editable flag has no parameter here and stays false; a caller that needs it sets it on the new
// control afterwards.
static void AddControl(DialogTemplate& t, ControlKind kind, UINT id, const wchar_t* text, bool group) {
    TemplateControl c;
    c.kind = kind;
    c.id = id;
    c.text = text;
    // Set on the first radio button of a group only. The radios that follow belong to that group
    // until the next control with the flag.
    c.groupStart = group;
    t.controls.push_back(std::move(c));
}

// The print-setup dialog's own template (305): the controls beside the standard printer,
// paper and orientation controls.
DialogTemplate PrintSetupTemplate() {
    using K = ControlKind;
    DialogTemplate t;
    // AddDialog files a template under this field, so the id set here is the one FindDialog has to
    // be asked for.
    t.id = 305;
    t.caption = L"Print";
    // Supplies the defaults that the plain function lacks: no text and no group start. It captures
    // t by reference and is used only while t is alive in this function.
    auto add = [&](K kind, UINT id, const wchar_t* text = L"", bool group = false) { AddControl(t, kind, id, text, group); };
    add(K::Spin, 1838);
    add(K::Edit, 2296, L"1");
    add(K::Combo, 2083);
    // Starts a group of three: 2107, 2111 and 3061. The next group begins at 2118, where the flag
    // is set again.
    add(K::Radio, 2107, L"Everything", true);
    add(K::Radio, 2111, L"Without OLE objects");
    add(K::Radio, 3061, L"Without OLE objects, images and PDF underlays");
    add(K::Radio, 2118, L"Extents", true);
    add(K::Radio, 2120, L"Display");
    add(K::Radio, 2123, L"View window");
    add(K::Radio, 2142, L"Window");
    // A check box placed after the radios 2118 to 2142; it is set independently of them. The next
    // radio, 2147, opens its own group.
    add(K::Check, 2170, L"Pick the window anew");
    add(K::Radio, 2147, L"Fit", true);
    add(K::Radio, 2156, L"1:1");
    add(K::Radio, 2159, L"Custom");
    add(K::Combo, 2290);
    // Refers to the combo box 2290 added just above, so the two lines must stay together: a
    // control inserted between them would get the edit field instead.
    t.controls.back().editable = true;
    add(K::Radio, 2185, L"Centred", true);
    add(K::Radio, 2194, L"By offsets");
    add(K::Edit, 2197, L"0");
    add(K::Edit, 2199, L"0");
    add(K::Check, 2166, L"Use a print style");
    add(K::Radio, 2913, L"Colours as drawn", true);
    add(K::Radio, 2917, L"Grey");
    // The flag separates the style choice (2174, 2179) from the colour choice (2913, 2917)
    // directly before it. Without it the four radios would form one group, and choosing a style
    // would undo the choice of colour.
    add(K::Radio, 2174, L"Built-in style", true);
    add(K::Radio, 2179, L"Named style");
    add(K::Edit, 2182);
    add(K::Button, 2579, L"...");
    add(K::Button, 2079, L"Print style...");
    add(K::Button, 2292, L"Save style...");
    add(K::Button, 2294, L"Load style...");
    add(K::Button, 2203, L"Line widths...");
    add(K::Button, 2206, L"Preview");
    add(K::Check, 2227, L"Watermark");
    add(K::Button, 2212, L"Watermark...");
    add(K::Check, 2234, L"Frame");
    add(K::Check, 2407, L"Reverse order");
    add(K::Check, 2333, L"Black and white");
    add(K::Check, 2815, L"Corner marks");
    add(K::Check, 3056, L"Always portrait");
    add(K::Check, 33241, L"One file a sheet");
    add(K::Button, 2618, L"Calibrate");
    add(K::Static, 32779);
    // Five more static controls with empty text, each with its own id so that it can be addressed
    // later. They bring the template to 46 controls.
    for (UINT id : {2993u, 2995u, 2946u, 2947u, 2949u}) add(K::Static, id);
    return t;
}

// Smart plot's setup template (33301): the print template without its page range, window,
// print-style and one-file-a-sheet controls, with the frame count, the four plotting
// orders, select again, show the numbers, the output folder and name and the combined job.
DialogTemplate SmartPlotSetupTemplate() {
    using K = ControlKind;
    // Works on a fresh copy, so template 305 is not affected. A control added to the print
    // template turns up here as well unless its id is also put into the list below.
    DialogTemplate t = PrintSetupTemplate();
    // Must differ from 305: with the inherited id, the second AddDialog would replace the
    // print-setup template instead of adding another.
    t.id = 33301;
    t.caption = L"Smart plot";
    // Radio groups are listed whole (2118 to 2142, 2913 with 2917, 2174 with 2179). Listing only a
    // group's first radio would remove its start flag and leave the others attached to the group
    // before. The buttons 2079, 2292 and 2294 are not listed and therefore stay.
    const UINT absent[] = {2118, 2120, 2123, 2142, 2166, 2170, 2174, 2179, 2182, 2579, 2913, 2917, 33241};
    // Keeps the remaining controls in their order. An id that matches no control is passed over
    // silently, so a mistyped number shows only as a control that is still there. Here all 13 ids
    // match, which leaves 33 of 46; the 11 added below make 44.
    std::erase_if(t.controls, [&](const TemplateControl& c) { return std::find(std::begin(absent), std::end(absent), c.id) != std::end(absent); });
    auto add = [&](K kind, UINT id, const wchar_t* text = L"", bool group = false) { AddControl(t, kind, id, text, group); };
    add(K::Static, 33302, L"0");
    // Opens the group of the four plotting orders, 33297 to 33300. The flag keeps them apart from
    // the radios inherited from the print template, the last of which are 2185 and 2194.
    add(K::Radio, 33297, L"Rows, top down", true);
    add(K::Radio, 33298, L"Columns, left to right");
    add(K::Radio, 33299, L"Rows, bottom up");
    add(K::Radio, 33300, L"Columns, right to left");
    add(K::Button, 33305, L"Select frames...");
    add(K::Button, 33304, L"Show numbers");
    add(K::Edit, 33311);
    add(K::Edit, 33312);
    add(K::Button, 33313, L"...");
    add(K::Check, 33405, L"One PDF file for all frames", true);
    return t;
}

// Each Add call assigns by id, so filling the same module twice gives the same content, and the
// order of the calls matters only if an id is repeated within one kind.
void FillAppResources(ResourceModule& m) {
    m.AddDialog(PrintSetupTemplate());
    m.AddDialog(SmartPlotSetupTemplate());
    // The menu id is given twice: first as the key in the module, then as the id the menu reports
    // itself. The two must agree, here and in the menus below, or a menu found under one number
    // would name another.
    m.AddMenu(33573, PopupMenu(33573, {{33574, L"Printer calibration..."}, {33575, L"Margins..."}}));
    // Copies each text into the module. If an id occurred twice in the table, the later line would
    // win without any notice.
    for (const Entry& e : kStrings) m.AddString(e.id, e.text);
    // Captions of the coordinate-system dialogs (their classes add the controls).
    for (const Entry& e : {Entry{314, L"Coordinate systems"}, Entry{3800, L"Rename coordinate system"},
                           Entry{3901, L"Coordinate-system icon"}, Entry{3903, L"Icon appearance"}})
        m.AddDialog({e.id, e.text, {}});
    // The image commands: the file chooser's preview template, the name dialog's label,
    // the captions, and the image manager's context menu.
    m.AddDialog({320, L"", {{ControlKind::Check, 2081, L"Preview", false}, {ControlKind::Picture, 2453, L"", false}}});
    // The label's text ends with a space, which is stored as it stands. The braces fill kind, id,
    // text and groupStart in the order of their declaration; editable keeps its default, false.
    m.AddDialog({7700, L"Image name", {{ControlKind::Static, 7704, L"Name the image definition of ", false}}});
    // A caption with no controls is still a complete entry: FindDialog returns a template for it,
    // not null, with an empty control list.
    m.AddDialog({297, L"Insert image", {}});
    m.AddDialog({323, L"Image manager", {}});
    // Even a single command is wrapped in a popup, so this menu has the same two levels as the
    // longer ones.
    m.AddMenu(33011, PopupMenu(33011, {{33013, L"Detach"}}));
    // The PDF underlay manager, its context menu and the relocate action's folder dialog.
    m.AddDialog({32216, L"PDF underlays", {}});
    // The list sets the order shown: 33235 comes first although its number is the highest.
    m.AddMenu(32219, PopupMenu(32219, {{33235, L"Open"},
                                       {33220, L"Detach"},
                                       {33221, L"Unload"},
                                       {33222, L"Load"},
                                       {33223, L"Make path absolute"},
                                       {33224, L"Make path relative"},
                                       {33225, L"Replace file..."},
                                       {33226, L"Find in another folder..."}}));
    // Both labels have id 0, so they cannot be told apart by id; a label whose text is to change
    // at run time would need an id of its own.
    m.AddDialog({33227,
                 L"Find the PDF file in another folder",
                 {{ControlKind::Static, 0, L"The file is in:", false}, {ControlKind::Static, 0, L"Look in:", false}}});
    // The display-change check of a paste.
    m.AddDialog({4066, L"Changed display definitions", {}});
    // The watermark's position presets and its text fields.
    m.AddMenu(4121, PopupMenu(4121, {{32966, L"Centre"},
                                     {32967, L"Top left"},
                                     {32968, L"Top"},
                                     {32969, L"Top right"},
                                     {32970, L"Left"},
                                     {32971, L"Right"},
                                     {32972, L"Bottom left"},
                                     {32973, L"Bottom"},
                                     {32974, L"Bottom right"}}));
    // The seven entries have the same wording and order as strings 33906 to 33912, each id being
    // 57 lower (33849 and 33906 are both "Date"). Nothing in the code ties the two lists together,
    // so a new or renamed field has to be changed in both.
    m.AddMenu(33848, PopupMenu(33848, {{33849, L"Date"},
                                       {33850, L"Time"},
                                       {33851, L"File name"},
                                       {33852, L"Sheet name"},
                                       {33853, L"Author"},
                                       {33854, L"Page"},
                                       {33855, L"Page count"}}));
}

}  // namespace qn::ui
