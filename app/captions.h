// Captions that always show whole, as labels that size themselves to their text do.
#pragma once

class QLabel;

namespace vh {

// Grows the label to its text, from its left and top: where the fonts are wider than the ones
// the layout was drawn with, the caption still shows whole. A label wider than its text keeps
// its width.
void GrowToText(QLabel* label);

}  // namespace vh
