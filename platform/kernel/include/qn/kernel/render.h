// Rendering a whole sheet of a drawing: previews, thumbnails, qnhost's SVG/PNG output.
#pragma once

#include "qn/kernel/gi.h"

struct IQnDbDraft;
struct IQnDbPaper;

namespace qn::gi {

// Points the device's camera (over its whole surface) at the sheet: the box of its live
// entities widened by `margin` (a fraction of the larger side, on every side). A sheet
// with nothing on it shows its view window. S_FALSE when neither gives an area.
HRESULT FitSheet(IQnDbPaper* sheet, IQnGiDevice* device, double margin);

// Draws each live entity of the sheet's space block, in order, through IQnDisplay::Draw,
// with the device's default pen restored around every entity. Entities draw their own
// pens and skip themselves when their layer is off. Nothing is cleared.
//
// Block references are walked here rather than through their own Draw, 32 levels deep
// as the kernel draws them, so that the work stays bounded by what the device shows:
// a reference whose box lies off the device is skipped, one whose box is below a pixel
// is drawn as a dot (default pen), a definition placed again exactly where it was drawn
// already (to 1/64 pixel) is not drawn again, and the content met inside
// references (entities drawn, references entered) is drawn up to a bound: eight items
// for each entity the drawing stores (the sheet's and those of the definitions it
// reaches), never fewer than 2^17. Past the bound the references still met are drawn as
// the outlines of their boxes (default pen) and the result is S_FALSE; what the sheet
// holds itself is always drawn.
HRESULT DrawSheet(IQnDbPaper* sheet, IQnGiDevice* device);

// Renders the sheet (null: the current sheet of the database) into a file of
// width x height pixels (PNG) or points (SVG, PDF): white background, black default pen,
// the sheet fitted with a 5 % margin. SVG is written as it is drawn (memory does not grow
// with the drawing). S_FALSE when the nested content met the bound of DrawSheet (the file
// is written all the same).
HRESULT RenderSheet(IQnDbDraft* db, IQnDbPaper* sheet, const wchar_t* path, QNGI_FORMAT format, LONG width,
                    LONG height);

// The same into a device of the caller (sized and configured as it is): clears it with
// its background colour, fits the sheet and draws it, draws the coordinate-system icon
// when the device shows one (IQnGiUcsIcon), then presents the frame (S_FALSE as
// DrawSheet).
HRESULT RenderSheetToDevice(IQnDbDraft* db, IQnDbPaper* sheet, IQnGiDevice* device);

}  // namespace qn::gi
