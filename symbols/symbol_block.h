// Turns the symbol rectangles into host entities: filled rectangles gathered in an
// object collection, the bar-code label, and the block reference with the operation
// that adds its block definition. The command records the result in one transaction
// (a ScopedTransaction: begin; add the operation; ref->put_BlockDef(def); add the
// reference (0, -1); commit; then DrawDbObject(ref)), aborted when a step fails.
// Nothing made here reaches the drawing before that transaction.
#pragma once

#include <string>
#include <vector>

#include "qn/kernel/kernel.h"
#include "symbol_layout.h"

namespace qn::symbols {

// Builds the filled entities of one placement. The drawing's current layer and line type
// are read once; every rectangle takes them and its role's colour.
class SymbolEntityBuilder {
public:
    // cfl: the host's class-factory list (null: every call answers E_UNEXPECTED);
    // draft: the drawing's drafting database. Both borrowed.
    SymbolEntityBuilder(IQnClassFactoryList* cfl, IQnDbDraft* draft);

    // One filled rectangle appended to coll: a closed point curve through top left,
    // bottom left, bottom right, top right (z = 0) as the fill's boundary; the fill flag
    // of its role; the role's RGB colour, the current layer and line type.
    HRESULT AppendRect(IQnDbObjColl* coll, const FillRect& rect);

    // A new object collection: rects[0] (the background), then afterBackground when given
    // (the label), then the other rectangles in order.
    HRESULT BuildContent(const std::vector<FillRect>& rects, IQnDbObject* afterBackground,
                         IQnDbObjColl** content);

private:
    HRESULT Prepare();

    IQnClassFactoryList* cfl_;
    IQnDbDraft* draft_;
    bool prepared_ = false;
    ComPtr<IQnLayer> layer_;
    ComPtr<IQnLineType> lineType_;
    ComPtr<IQnColor> colour_[2];  // background, dark
    ComPtr<IXYZ> scratch_;
};

// Fills the bar-code label: the drawing's current text style, mode 6, the height, the
// escaped text (option 0), mode 0; colour by layer, the current layer and line type.
// Measures it: width and height of its box.
HRESULT FillBarCodeLabel(IQnClassFactoryList* cfl, IQnDbDraft* draft, IQnDbText* label,
                         const std::wstring& text, double textHeight, double* width, double* height);

// What one placement records.
struct SymbolPlacement {
    ComPtr<IQnDbBlockRef> reference;
    ComPtr<IQnDbOptAddBlockDef> operation;
    ComPtr<IQnDbBlockDef> definition;
};

// Makes the block reference at P with X and Y scale `scale` and the rotation, and the
// add-block-definition operation (database, the new empty definition with `content`,
// flags 1 and 0, base point P).
HRESULT PrepareSymbolBlock(IQnClassFactoryList* cfl, IQnDbDraft* draft, IQnDbObjColl* content,
                           const Point3& insertion, double scale, double rotation,
                           SymbolPlacement* placement);

}  // namespace qn::symbols
