// The display-change check of a paste: which pasted display definitions look different
// from the drawing's definitions of the same identity, and the recolouring the user can
// choose for them.
//
// A display definition is one of six kinds of annotation style (qn/kernel/display.h),
// told apart by the interface it answers; DisplayKinds() lists them in the order every
// test of a kind runs. Two definitions "look the same" when their display data show the
// same text strings at the same places (SameDisplayTexts); definitions of the scaled
// kind (7232) also compare their values, each divided by its scale (SameScaledDefinition).
//
// Colour codes are the kernel's: -1 by block, -2 by layer, -4 foreground, else an RGB
// value (0x00BBGGRR).
#pragma once

#include <array>
#include <unordered_map>
#include <string>
#include <vector>

#include "qn/com.h"
#include "qn/kernel/display.h"
#include "qn/kernel/kernel.h"
#include "qn/os/window.h"

namespace qn::clip {

struct DisplayKindInfo {
    UINT stringId;              // the resource string naming the kind
    const GUID* iid;            // the interface the kind's objects answer
    int parts;                  // colour parts of its style
    std::array<LONG, 4> partProps;   // the property ids of those parts, in order
    bool listsName;             // the definition list shows its name after the kind
};
const std::array<DisplayKindInfo, 6>& DisplayKinds();

// The index in DisplayKinds() of the first kind the object answers; -1 for none.
int DisplayKindOf(IUnknown* obj);

// A new object collection of the objects of `in` (from the head) that are display
// definitions, in order; `in` is not changed.
HRESULT CollectDisplayDefinitions(IQnDbObjColl* in, IQnDbObjColl** out);

// The display list of an entity: the texts its display data show (an empty collection
// for an entity that is no display definition or has no display data).
ComPtr<IQnDbObjColl> GetDisplayList(IQnDbEntity* entity);

// Appends to `pieces` the line pieces of every text of the display list (a text of an
// empty string adds none; a block reference adds the pieces of its attribute texts),
// then drops the pieces that are blank or "-" once blanks are removed.
HRESULT CollectTextPieces(IQnDbObjColl* display, IQnDbEntColl* pieces);

// The strings of the texts, ordered by the maximum corners of their boxes: x descending,
// and by y descending where x differ by less than 1e-10. Texts that share a corner show
// once for every text at that corner (in collection order each time).
std::vector<std::wstring> SortedTextStrings(IQnDbObjColl* texts);

bool SameTextPieces(IQnDbObjColl* a, IQnDbObjColl* b);
// True when a's display list is empty, or when both display the same text pieces.
bool SameDisplayTexts(IQnDbObject* a, IQnDbObject* b);
// False unless both are of the scaled kind; then their values over their scales agree
// within the kernel's tolerance and they display the same texts.
bool SameScaledDefinition(IQnDbObject* a, IQnDbObject* b);

// The colour as one code: by block, by layer, foreground (tested in that order), else RGB.
LONG GetColorCode(IQnColor* color);
// Sets the colour from a code.
HRESULT SetColorFromCode(IQnColor* color, LONG code);
// The code of the colour combo's choice: row 0 by layer, row 1 by block, row 7 the
// foreground, any other row its colour value.
LONG ColorCodeOfChoice(int index, LONG value);

// Recolours one changed definition through the undo operations: a definition every
// colour part of which is by block changes its own colour (property 15) through the
// display-change operation; any other gets a copy whose parts that are not by block take
// the new colour, recorded as a modified pair by the modify operation. `newValue` holds
// the code (VT_I4); `colorProp` has key 15 and the definition's current value. The flags
// say which operation was given something (1); a definition of none of the six kinds
// changes nothing and sets neither.
HRESULT ApplyColorToDefinition(IQnDbObject* definition, const VARIANT& newValue, IQnDbOptDisplayChange* change,
                               IQnDbOptModify* modify, IQnDbProperty* colorProp, LONG* modifyUsed,
                               LONG* changeUsed);

// The definition list's text: "<kind>: <name>" for an object of one of the definition
// and style kinds the list knows, empty for any other.
std::wstring DescribeDefinition(IUnknown* obj);

// Widens the box (by 5 % on its tighter side) to the rectangle's aspect, centred; false
// and the box unchanged when it is under 1e-7 wide or high or the rectangle is empty.
bool FitBoxToAspect(const RECT& rect, IBox* box);

// Display definitions by persistent identifier, each identifier's in collection order:
// the check finds what a pasted object met by hashing, not by a walk of every definition.
class DefinitionsById {
public:
    explicit DefinitionsById(IQnDbObjColl* definitions);
    const std::vector<ComPtr<IQnDbObject>>& Find(LONG pid) const;

private:
    std::unordered_map<LONG, std::vector<ComPtr<IQnDbObject>>> byPid_;
};

// The process-wide switch of check box 1515: recolour on OK (1, the start value) or not.
int& DisplayApplyFlag();

}  // namespace qn::clip
